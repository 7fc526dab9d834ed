// The memory reader: a source filter that offers a block of bytes as a pull-model stream
// through one output pin with IAsyncReader, over a memory stream that can hold its data back to
// simulate a transfer rate, with the reads performed by the read queue.
#pragma once

#include "library/sound/async_read_queue.h"
#include "platform/dshow/base_classes.h"

class D_CMemStream : public D_CAsyncStream {
  public:
    // `data` stays the caller's; `rate` bytes arrive per millisecond from now on.
    D_CMemStream(BYTE* data, LONGLONG length, DWORD rate);
    ~D_CMemStream() override;
    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, LPDWORD read) override;
    LONGLONG Size(LONGLONG* available = nullptr) override;
    DWORD Alignment() override;
    void Lock() override;
    void Unlock() override;

  private:
    CRITICAL_SECTION lock_;
    BYTE* data_;
    LONGLONG length_;
    LONGLONG position_ = 0;
    DWORD rate_;
    DWORD start_time_;
};

class D_CAsyncSourceFilter;

class D_CAsyncSourcePin : public IAsyncReader, public D_CPinBase {
  public:
    D_CAsyncSourcePin(HRESULT* phr, D_CAsyncSourceFilter* filter, D_CAsyncReadQueue* queue,
                      D_CCritSec* lock);
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override { return D_CPinBase::NonDelegatingAddRef(); }
    ULONG NonDelegatingRelease() override { return D_CPinBase::NonDelegatingRelease(); }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    // IPin
    HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;

    // The base pin's Connect (the filter's Connect comes here).
    HRESULT BaseConnect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
        return D_CPinBase::Connect(receive_pin, type);
    }
    BOOL AskedForReader() const { return asked_; }

  private:
    // The byte range of a sample's times, fitted to the data and to the sample's buffer.
    HRESULT ReadRange(IMediaSample* sample, LONGLONG* position, LONG* length);

    D_CAsyncSourceFilter* source_;
    D_CAsyncReadQueue* queue_;
    BOOL asked_ = FALSE;
};

class D_CAsyncSourceFilter : public D_CFilterBase {
  public:
    D_CAsyncSourceFilter(const char* name, IUnknown* outer, D_CAsyncStream* stream, HRESULT* phr);
    ~D_CAsyncSourceFilter() override;
    int GetPinCount() override { return 1; }
    D_CPinBase* GetPin(int n) override;
    virtual HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type);
    const AM_MEDIA_TYPE* OfferedType() const { return &offered_; }
    AM_MEDIA_TYPE* MutableOfferedType() { return &offered_; }

  protected:
    D_CCritSec lock_;
    D_CAsyncReadQueue queue_;
    D_CAsyncSourcePin* pin_;
    AM_MEDIA_TYPE offered_{};
};

class D_CMemReader : public D_CAsyncSourceFilter {
  public:
    D_CMemReader(D_CMemStream* stream, HRESULT* phr);
    ~D_CMemReader() override;
    // Registration is answered with S_OK and does nothing.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  private:
    class Setup : public IAMovieSetup {
      public:
        explicit Setup(D_CMemReader* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return owner_->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return owner_->NonDelegatingAddRef(); }
        ULONG Release() override { return owner_->NonDelegatingRelease(); }
        HRESULT Register() override { return S_OK; }
        HRESULT Unregister() override { return S_OK; }

      private:
        D_CMemReader* owner_;
    } setup_{this};
};

// Null when no memory was had.
D_CMemStream* CreateMemStream(BYTE* data, LONGLONG length, DWORD rate);
void DeleteMemStream(D_CMemStream* stream);
// Offers a copy of *type; null (and *phr = E_OUTOFMEMORY) when no memory was had. The reader
// starts with no reference.
D_CMemReader* CreateMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* phr);
// Deletes the reader whatever references remain; call it once no graph holds it.
void DeleteMemReader(D_CMemReader* reader);
