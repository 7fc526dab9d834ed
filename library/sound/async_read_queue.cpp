// The read queue: a work list served by one worker thread, a done list handed back in
// completion order, synchronous reads on the caller's thread, and flushes. The list lock is
// never held while a read runs or while the stream's lock is taken.
#include "library/sound/async_read_queue.h"

// Carries reads from a caller to a worker thread and back. Request puts a D_CAsyncReadRequest on
// the work list and starts the thread on first use; the thread performs it with Complete and moves
// it to the done list, where WaitForNext collects it, reports it and deletes it. SyncRead and
// SyncReadAligned run Complete directly and touch neither list. list_lock_ guards both lists and
// the flush state, and the work and done events tell waiting threads that a list has items.
// Between BeginFlush and EndFlush new calls to Request are refused.
HRESULT D_CAsyncReadRequest::Init(D_CAsyncReadQueue* owner, D_CAsyncStream* source, LONGLONG at,
                                  LONG bytes, BOOL is_aligned, BYTE* into, LPVOID request_context,
                                  DWORD_PTR user_word) {
    queue = owner;
    stream = source;
    position = at;
    length = bytes;
    aligned = is_aligned;
    buffer = into;
    context = request_context;
    user = user_word;
    result = VFW_E_TIMEOUT;
    return S_OK;
}

// Seek and read stay under one hold of the stream's lock, because a synchronous read on another
// thread moves the same stream pointer. A short read stores the smaller count in length and yields
// S_FALSE.
HRESULT D_CAsyncReadRequest::Complete() {
    stream->Lock();
    HRESULT hr = stream->SetPointer(position);
    if (hr != S_OK) {
        length = 0;  // nothing read: the asked length would pass for bytes read
    } else {
        DWORD got = 0;
        hr = stream->Read(buffer, static_cast<DWORD>(length), aligned, &got);
        // The context must be an IMediaSample whenever the stream can answer OLE_S_FIRST. With a
        // null context that code, being a success, ends as S_OK or S_FALSE below.
        if (hr == OLE_S_FIRST && context != nullptr) {
            static_cast<IMediaSample*>(context)->SetDiscontinuity(TRUE);
            hr = S_OK;
        }
        if (SUCCEEDED(hr)) {
            if (static_cast<LONG>(got) != length) {
                length = static_cast<LONG>(got);
                hr = S_FALSE;
            } else {
                hr = S_OK;
            }
        }
    }
    stream->Unlock();
    result = hr;
    return hr;
}

// The work, done and stop events are manual-reset, so they stay signalled until the code resets
// them; all_done_event_ resets itself after releasing one wait.
D_CAsyncReadQueue::D_CAsyncReadQueue(D_CAsyncStream* stream)
    : stream_(stream),
      work_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      done_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      all_done_event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      stop_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    InitializeCriticalSection(&list_lock_);
}

// The order matters: the flush empties the work list and waits for a running read, the thread is
// then joined, and only after that can the done list and the events go, since the worker uses
// them.
D_CAsyncReadQueue::~D_CAsyncReadQueue() {
    BeginFlush();
    CloseThread();
    while (D_CAsyncReadRequest* r = done_.RemoveHead()) delete r;
    CloseHandle(stop_event_);
    CloseHandle(all_done_event_);
    CloseHandle(done_event_);
    CloseHandle(work_event_);
    DeleteCriticalSection(&list_lock_);
}

// The mask works for a power-of-two alignment: with 512, 1536 & 511 is 0 and passes, while 1000 &
// 511 is 488 and fails. An alignment of 1 accepts any value.
bool D_CAsyncReadQueue::IsAligned(LONGLONG value) const {
    const DWORD alignment = stream_->Alignment();
    return (static_cast<DWORD>(value) & (alignment - 1)) == 0;
}

HRESULT D_CAsyncReadQueue::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                                   LPVOID context, DWORD_PTR user) {
    // A negative length would reach the stream as a huge count.
    if (length < 0) return E_INVALIDARG;
    if (aligned && (!IsAligned(position) || !IsAligned(length) ||
                    !IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer)))))
        return VFW_E_BADALIGN;
    auto* request = new (std::nothrow) D_CAsyncReadRequest;
    if (request == nullptr) return E_OUTOFMEMORY;
    request->Init(this, stream_, position, length, aligned, buffer, context, user);
    HRESULT hr = PutWorkItem(request);
    if (FAILED(hr)) {
        EnterCriticalSection(&list_lock_);
        work_.Remove(request);
        if (work_.GetCount() == 0) ResetEvent(work_event_);
        LeaveCriticalSection(&list_lock_);
        delete request;
    }
    return hr;
}

// The flush test and the insertion share one hold of the lock, so no request can slip onto the
// work list after BeginFlush has emptied it.
HRESULT D_CAsyncReadQueue::PutWorkItem(D_CAsyncReadRequest* request) {
    EnterCriticalSection(&list_lock_);
    HRESULT hr;
    if (flushing_) {
        hr = VFW_E_WRONG_STATE;
    } else if (!work_.AddTail(request)) {
        hr = E_OUTOFMEMORY;
    } else {
        SetEvent(work_event_);
        hr = StartThread();
    }
    LeaveCriticalSection(&list_lock_);
    return hr;
}

// Null when the list is empty. Callers may already hold the list lock, as a critical section can
// be entered again by its owner.
D_CAsyncReadRequest* D_CAsyncReadQueue::TakeWorkItem() {
    EnterCriticalSection(&list_lock_);
    D_CAsyncReadRequest* r = work_.RemoveHead();
    if (work_.GetCount() == 0) ResetEvent(work_event_);
    LeaveCriticalSection(&list_lock_);
    return r;
}

// With the list lock held.
HRESULT D_CAsyncReadQueue::PutDoneItem(D_CAsyncReadRequest* request) {
    if (!done_.AddTail(request)) return E_OUTOFMEMORY;
    SetEvent(done_event_);
    return S_OK;
}

D_CAsyncReadRequest* D_CAsyncReadQueue::TakeDoneItem() {
    EnterCriticalSection(&list_lock_);
    D_CAsyncReadRequest* r = done_.RemoveHead();
    // During a flush that no longer waits the event stays set, so that WaitForNext never
    // blocks on an empty list.
    if (done_.GetCount() == 0 && (!flushing_ || waiting_)) ResetEvent(done_event_);
    LeaveCriticalSection(&list_lock_);
    return r;
}

HRESULT D_CAsyncReadQueue::StartThread() {
    if (thread_ != nullptr) return S_OK;
    // CloseThread leaves this event set, and a new thread would see it and exit at once.
    ResetEvent(stop_event_);
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &id);
    if (thread_ == nullptr) {
        const DWORD error = GetLastError();
        // Packs the system error into an HRESULT: error 8 becomes 0x80070008, which FAILED
        // recognises.
        return error == 0 ? 0 : static_cast<HRESULT>(0x80070000u + (error & 0xFFFF));
    }
    return S_OK;
}

HRESULT D_CAsyncReadQueue::CloseThread() {
    SetEvent(stop_event_);
    if (thread_ != nullptr) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return S_OK;
}

DWORD WINAPI D_CAsyncReadQueue::InitialThreadProc(LPVOID queue) {
    return static_cast<D_CAsyncReadQueue*>(queue)->ThreadLoop();
}

DWORD D_CAsyncReadQueue::ThreadLoop() {
    const HANDLE handles[2] = {stop_event_, work_event_};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        // When both events are signalled the wait reports the lower index, so a stop wins over
        // queued work.
        if (which != WAIT_OBJECT_0 + 1) return 0;
        ProcessRequests();
    }
}

void D_CAsyncReadQueue::ProcessRequests() {
    for (;;) {
        EnterCriticalSection(&list_lock_);
        D_CAsyncReadRequest* request = TakeWorkItem();
        if (request == nullptr) {
            LeaveCriticalSection(&list_lock_);
            return;
        }
        // Counted under the same hold of the lock that took the item off the list; otherwise a
        // flush could find an empty list and a zero count while a read was about to start.
        ++in_progress_;
        LeaveCriticalSection(&list_lock_);

        request->Complete();

        EnterCriticalSection(&list_lock_);
        if (FAILED(PutDoneItem(request))) delete request;  // no node: the read is lost
        // The finished read is on the done list before the count drops, so a flush that wakes here
        // leaves it ready to collect.
        if (--in_progress_ == 0 && waiting_) SetEvent(all_done_event_);
        LeaveCriticalSection(&list_lock_);
    }
}

// The timeout applies to each wait, not to the whole call, since a wake that finds the list empty
// loops round again. A request flushed before it ran comes back with the VFW_E_TIMEOUT that Init
// stored.
HRESULT D_CAsyncReadQueue::WaitForNext(DWORD timeout, LPVOID* context, DWORD_PTR* user,
                                       LONG* actual) {
    if (context == nullptr || user == nullptr || actual == nullptr) return E_POINTER;
    *context = nullptr;
    for (;;) {
        if (WaitForSingleObject(done_event_, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
        D_CAsyncReadRequest* request = TakeDoneItem();
        if (request != nullptr) {
            HRESULT hr = request->result;
            // With 5000 bytes of data, a read of 4096 at 4096 gets 904 and passes, as 4096 + 904
            // is 5000; getting 800 there gives E_FAIL.
            if (hr == S_FALSE) {
                // A short read is fine when it stopped at the end of the data.
                hr = request->position + request->length == stream_->Size() ? S_OK : E_FAIL;
            }
            *actual = request->length;
            *context = request->context;
            *user = request->user;
            delete request;
            return hr;
        }
        EnterCriticalSection(&list_lock_);
        const bool refuse = flushing_ && !waiting_;
        LeaveCriticalSection(&list_lock_);
        if (refuse) return VFW_E_WRONG_STATE;
    }
}

HRESULT D_CAsyncReadQueue::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer,
                                           LONG* actual, LPVOID context) {
    if (actual == nullptr) return E_POINTER;
    if (length < 0) return E_INVALIDARG;
    if (!IsAligned(position) || !IsAligned(length) ||
        !IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer))))
        return VFW_E_BADALIGN;
    // The request lives on the stack, as it never enters a list and Complete finishes before the
    // return. A short read reaches the caller as S_FALSE, without the end-of-data test of
    // WaitForNext.
    D_CAsyncReadRequest request;
    request.Init(this, stream_, position, length, TRUE, buffer, context, 0);
    HRESULT hr = request.Complete();
    *actual = request.length;
    return hr;
}

HRESULT D_CAsyncReadQueue::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (length < 0) return E_INVALIDARG;
    if (IsAligned(position) && IsAligned(length) &&
        IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(buffer)))) {
        LONG scratch = 0;
        return SyncReadAligned(position, length, buffer, &scratch, nullptr);
    }
    D_CAsyncReadRequest request;
    request.Init(this, stream_, position, length, FALSE, buffer, nullptr, 0);
    return request.Complete();
}

HRESULT D_CAsyncReadQueue::Length(LONGLONG* total, LONGLONG* available) {
    if (total == nullptr) return E_POINTER;
    *total = stream_->Size(available);
    return S_OK;
}

HRESULT D_CAsyncReadQueue::Alignment(LONG* alignment) {
    if (alignment == nullptr) return E_POINTER;
    *alignment = static_cast<LONG>(stream_->Alignment());
    return S_OK;
}

HRESULT D_CAsyncReadQueue::BeginFlush() {
    EnterCriticalSection(&list_lock_);
    flushing_ = TRUE;
    // Queued requests go to the done list unread, so their owners still get each context back
    // through WaitForNext.
    while (D_CAsyncReadRequest* r = TakeWorkItem()) {
        if (FAILED(PutDoneItem(r))) delete r;
    }
    if (in_progress_ > 0) {
        // While this is set, TakeDoneItem may reset the done event, so WaitForNext keeps waiting
        // for the read in progress instead of refusing.
        waiting_ = TRUE;
        LeaveCriticalSection(&list_lock_);
        for (;;) {
            WaitForSingleObject(all_done_event_, INFINITE);
            EnterCriticalSection(&list_lock_);
            if (in_progress_ == 0) {
                waiting_ = FALSE;
                // Leaves the loop with the lock still held; the shared exit below releases it.
                break;
            }
            LeaveCriticalSection(&list_lock_);
        }
    }
    // Wakes any WaitForNext even with nothing done, so that it can return VFW_E_WRONG_STATE.
    SetEvent(done_event_);
    LeaveCriticalSection(&list_lock_);
    return S_OK;
}

HRESULT D_CAsyncReadQueue::EndFlush() {
    EnterCriticalSection(&list_lock_);
    flushing_ = FALSE;
    // The flush forced the done event on, so it is matched to the list again; left set over an
    // empty list, it would wake WaitForNext for nothing.
    if (done_.GetCount() > 0) {
        SetEvent(done_event_);
    } else {
        ResetEvent(done_event_);
    }
    LeaveCriticalSection(&list_lock_);
    return S_OK;
}
