// The asynchronous read queue of the memory reader: reads queued as requests and performed one
// by one by a worker thread against a stream, handed back in completion order; synchronous reads
// performed at once on the caller's thread; a flush that hands back queued work unperformed and
// waits for the read in progress.
#pragma once

#include <cstdint>
#include <new>

#include "platform/dshow/base_classes.h"
#include "platform/win32/win32.h"

// The stream the queue reads: positions and lengths in bytes.
class D_CAsyncStream {
  public:
    virtual ~D_CAsyncStream() = default;
    // S_FALSE for a position outside the data.
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    virtual HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, LPDWORD read) = 0;
    virtual LONGLONG Size(LONGLONG* available = nullptr) = 0;
    virtual DWORD Alignment() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// A first-in first-out list of pointers whose nodes may fail to be made.
template <typename T>
class D_CNodeList {
  public:
    ~D_CNodeList() {
        while (RemoveHead() != nullptr) {
        }
    }
    // False when no node can be had.
    bool AddTail(T* item) {
        Node* n = new (std::nothrow) Node{item, nullptr};
        if (n == nullptr) return false;
        (tail_ != nullptr ? tail_->next : head_) = n;
        tail_ = n;
        ++count_;
        return true;
    }
    T* RemoveHead() {
        Node* n = head_;
        if (n == nullptr) return nullptr;
        head_ = n->next;
        if (head_ == nullptr) tail_ = nullptr;
        T* item = n->item;
        delete n;
        --count_;
        return item;
    }
    // Takes `item` out wherever it is; false when it is not listed.
    bool Remove(T* item) {
        for (Node **link = &head_, *prev = nullptr; *link != nullptr;
             prev = *link, link = &(*link)->next) {
            if ((*link)->item != item) continue;
            Node* n = *link;
            *link = n->next;
            if (tail_ == n) tail_ = prev;
            delete n;
            --count_;
            return true;
        }
        return false;
    }
    int GetCount() const { return count_; }

  private:
    struct Node {
        T* item;
        Node* next;
    };
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int count_ = 0;
};

class D_CAsyncReadQueue;

class D_CAsyncReadRequest {
  public:
    HRESULT Init(D_CAsyncReadQueue* queue, D_CAsyncStream* stream, LONGLONG position, LONG length,
                 BOOL aligned, BYTE* buffer, LPVOID context, DWORD_PTR user);
    // Performs the read under the stream's lock; stores and returns the result.
    HRESULT Complete();

    D_CAsyncReadQueue* queue = nullptr;
    D_CAsyncStream* stream = nullptr;
    LONGLONG position = 0;
    BOOL aligned = FALSE;
    LONG length = 0;  // after the read: the bytes read
    BYTE* buffer = nullptr;
    LPVOID context = nullptr;
    DWORD_PTR user = 0;
    HRESULT result = VFW_E_TIMEOUT;
};

class D_CAsyncReadQueue {
  public:
    explicit D_CAsyncReadQueue(D_CAsyncStream* stream);
    ~D_CAsyncReadQueue();

    HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LPVOID context,
                    DWORD_PTR user);
    HRESULT WaitForNext(DWORD timeout, LPVOID* context, DWORD_PTR* user, LONG* actual);
    HRESULT SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual,
                            LPVOID context);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT Alignment(LONG* alignment);
    HRESULT BeginFlush();
    HRESULT EndFlush();

  private:
    bool IsAligned(LONGLONG value) const;
    HRESULT PutWorkItem(D_CAsyncReadRequest* request);
    D_CAsyncReadRequest* TakeWorkItem();
    HRESULT PutDoneItem(D_CAsyncReadRequest* request);
    D_CAsyncReadRequest* TakeDoneItem();
    HRESULT StartThread();
    HRESULT CloseThread();
    void ProcessRequests();
    DWORD ThreadLoop();
    static DWORD WINAPI InitialThreadProc(LPVOID queue);

    D_CAsyncStream* stream_;
    CRITICAL_SECTION list_lock_;
    BOOL flushing_ = FALSE;
    D_CNodeList<D_CAsyncReadRequest> work_;
    D_CNodeList<D_CAsyncReadRequest> done_;
    HANDLE work_event_;
    HANDLE done_event_;
    LONG in_progress_ = 0;
    BOOL waiting_ = FALSE;
    HANDLE all_done_event_;
    HANDLE stop_event_;
    HANDLE thread_ = nullptr;
};
