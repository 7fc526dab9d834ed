// The filter base classes that filters derive from: reference counting, filters and pins with
// media-type negotiation, media samples and memory allocators, push input and output pins,
// transform and in-place transform filters, and renderers that schedule samples against the
// graph's clock. A filter supplies its media-type checks and its sample work; the rest is here.
//
// Objects start with a reference count of 0: whoever keeps one (a graph's AddFilter, a
// creator) takes the first reference. Pins count their references on their filter. Outer
// objects (aggregation) are not supported: every constructor takes one for its signature's
// sake and it must be null.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/dshow/dshow.h"
#include "platform/win32/kernel/kernel.h"

#define VFW_S_NO_STOP_TIME static_cast<HRESULT>(0x00040270)
#define VFW_E_SAMPLE_TIME_NOT_SET static_cast<HRESULT>(0x80040249u)
#define VFW_E_MEDIA_TIME_NOT_SET static_cast<HRESULT>(0x80040251u)

// Flag of IMemAllocator::GetBuffer: fail with VFW_E_TIMEOUT instead of waiting for a sample.
constexpr DWORD AM_GBF_NOWAIT = 4;

// A recursive lock: a critical section, so that streaming threads that hold it while they wait
// still take turns on a virtual clock.
class D_CCritSec {
  public:
    D_CCritSec() { InitializeCriticalSection(&section_); }
    ~D_CCritSec() { DeleteCriticalSection(&section_); }
    D_CCritSec(const D_CCritSec&) = delete;
    D_CCritSec& operator=(const D_CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&section_); }
    void Unlock() { LeaveCriticalSection(&section_); }

  private:
    CRITICAL_SECTION section_;
};

class D_CAutoLock {
  public:
    explicit D_CAutoLock(D_CCritSec* lock) : lock_(lock) { lock_->Lock(); }
    ~D_CAutoLock() { lock_->Unlock(); }
    D_CAutoLock(const D_CAutoLock&) = delete;
    D_CAutoLock& operator=(const D_CAutoLock&) = delete;

  private:
    D_CCritSec* lock_;
};

// Hands out `unknown` with one more reference.
HRESULT GetInterface(IUnknown* unknown, void** out);
// A media type with every GUID null, fixed-size samples and a sample size of 1.
void InitMediaType(AM_MEDIA_TYPE* type);
// Equal major type, subtype and format type, and equal format blocks.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// Does `type` fit `pattern`, whose null GUIDs match anything?
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* pattern);

// ---- Reference counting
class D_CUnknownBase {
  public:
    explicit D_CUnknownBase(const char* object_name);
    virtual ~D_CUnknownBase() = default;
    D_CUnknownBase(const D_CUnknownBase&) = delete;
    D_CUnknownBase& operator=(const D_CUnknownBase&) = delete;

    // The class's own interfaces; this base knows none (E_NOINTERFACE).
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
    virtual ULONG NonDelegatingAddRef();
    // Deletes the object when the count reaches 0.
    virtual ULONG NonDelegatingRelease();
    const char* ObjectName() const { return object_name_; }

  protected:
    std::atomic<LONG> references_{0};

  private:
    const char* object_name_;
};

// The three IUnknown methods of every interface of a class, sent to its non-delegating ones.
#define DECLARE_D_IUNKNOWN                                     \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { \
        return NonDelegatingQueryInterface(riid, ppv);         \
    }                                                          \
    ULONG AddRef() override {                                  \
        return NonDelegatingAddRef();                          \
    }                                                          \
    ULONG Release() override {                                 \
        return NonDelegatingRelease();                         \
    }

class D_CPinBase;

// ---- Filters
class D_CFilterBase : public D_CUnknownBase, public IBaseFilter {
  public:
    D_CFilterBase(const char* object_name, IUnknown* outer, D_CCritSec* lock, REFCLSID clsid,
                  HRESULT* phr = nullptr);
    ~D_CFilterBase() override;
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    // Clock time minus the run's start; VFW_E_NO_CLOCK (E_FAIL here) without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME* time);
    virtual int GetPinCount() = 0;
    virtual D_CPinBase* GetPin(int n) = 0;

    // Reports an event to the graph the filter joined; E_NOTIMPL when it joined none.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    bool IsStopped() const { return state_ == State_Stopped; }
    bool IsActive() const { return state_ != State_Stopped; }
    FILTER_STATE State() const { return state_; }
    IFilterGraph* Graph() const { return graph_; }
    D_CCritSec* FilterLock() const { return lock_; }

  protected:
    D_CCritSec* lock_;
    FILTER_STATE state_ = State_Stopped;
    IReferenceClock* clock_ = nullptr;  // referenced
    REFERENCE_TIME start_ = 0;
    CLSID clsid_;
    IFilterGraph* graph_ = nullptr;    // not referenced
    IMediaEventSink* sink_ = nullptr;  // not referenced: the graph outlives its filters' use
    WCHAR name_[128] = {};
};

// ---- Pins
class D_CPinBase : public D_CUnknownBase, public IPin {
  public:
    D_CPinBase(const char* object_name, D_CFilterBase* filter, D_CCritSec* lock, HRESULT* phr,
               LPCWSTR name, PIN_DIRECTION direction);
    ~D_CPinBase() override;
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // S_OK accepts; anything else refuses.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    // Keeps a copy as the connection's type.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    // The peer must have the other direction.
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receive_pin);
    // The preferred types in order: S_OK, VFW_S_NO_MORE_ITEMS past the last; E_UNEXPECTED here.
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type);
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    // Breaks the connection without the state check. S_FALSE when there was none.
    virtual HRESULT DisconnectInternal();

    bool IsConnected() const { return connected_ != nullptr; }
    IPin* GetConnected() const { return connected_; }
    const AM_MEDIA_TYPE& CurrentMediaType() const { return type_; }
    D_CFilterBase* Filter() const { return filter_; }
    REFERENCE_TIME SegmentStart() const { return segment_start_; }
    REFERENCE_TIME SegmentStop() const { return segment_stop_; }
    double SegmentRate() const { return segment_rate_; }

  protected:
    HRESULT AgreeMediaType(IPin* receive_pin, const AM_MEDIA_TYPE* type);
    HRESULT TryMediaTypes(IPin* receive_pin, const AM_MEDIA_TYPE* type, IEnumMediaTypes* e);
    HRESULT AttemptConnection(IPin* receive_pin, const AM_MEDIA_TYPE* type);

    D_CFilterBase* filter_;
    D_CCritSec* lock_;
    WCHAR name_[128] = {};
    PIN_DIRECTION direction_;
    IPin* connected_ = nullptr;  // referenced
    AM_MEDIA_TYPE type_{};
    REFERENCE_TIME segment_start_ = 0;
    REFERENCE_TIME segment_stop_ = 0x7FFFFFFFFFFFFFFFLL;
    double segment_rate_ = 1.0;

  private:
    HRESULT TakeConnection(IPin* peer, const AM_MEDIA_TYPE* type, bool connecting);
};

// ---- Samples and allocators
class D_CBaseAllocator;

class D_CMediaSample : public IMediaSample2 {
  public:
    D_CMediaSample(const char* object_name, D_CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer,
                   LONG length);
    ~D_CMediaSample() override;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // At 0 the sample goes back to its allocator's free list.
    ULONG Release() override;
    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT GetProperties(DWORD size, BYTE* properties) override;
    HRESULT SetProperties(DWORD size, const BYTE* properties) override;

    // Used by allocators.
    void SetBuffer(BYTE* buffer, LONG length) { buffer_ = buffer, size_ = length; }
    D_CMediaSample* next_free = nullptr;
    void ResetForDelivery();

  private:
    D_CBaseAllocator* allocator_;
    std::atomic<LONG> references_{0};
    BYTE* buffer_;
    LONG size_;
    LONG actual_ = 0;
    DWORD flags_ = 0;  // AM_SAMPLE_*
    DWORD type_flags_ = 0;
    DWORD stream_id_ = AM_STREAM_MEDIA;
    REFERENCE_TIME start_ = 0, stop_ = 0;
    LONGLONG media_start_ = 0, media_stop_ = 0;
    AM_MEDIA_TYPE* media_type_ = nullptr;
};

class D_CBaseAllocator : public D_CUnknownBase, public IMemAllocator {
  public:
    D_CBaseAllocator(const char* object_name, IUnknown* outer, HRESULT* phr);
    ~D_CBaseAllocator() override;
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                      DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

  protected:
    // Makes the samples for the current properties: VFW_E_SIZENOTSET when a count, size or
    // alignment is below 1; S_FALSE when nothing changed since the last Alloc; else S_OK and
    // the derived class makes the samples.
    virtual HRESULT Alloc();
    // Called when the allocator is decommitted and every sample is back.
    virtual void Free() = 0;

    D_CCritSec lock_;
    D_CMediaSample* free_list_ = nullptr;
    LONG free_count_ = 0;
    LONG allocated_ = 0;  // samples made
    LONG count_ = 0, size_ = 0, alignment_ = 0, prefix_ = 0;
    bool changed_ = false;
    bool committed_ = false;
    bool decommit_pending_ = false;
    HANDLE
    available_;  // manual reset: set while a sample is free or the allocator is not committed
};

// Sample memory in one block of its own, kept until the allocator is destroyed.
class D_CMemoryAllocator : public D_CBaseAllocator {
  public:
    D_CMemoryAllocator(const char* object_name, IUnknown* outer, HRESULT* phr);
    ~D_CMemoryAllocator() override;
    // The alignment must be a power of two; the size is rounded so that size plus prefix is a
    // multiple of it.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override;
    // Deletes the free samples and the block (unless buffer_ was cleared first).
    void ReallyFree();

    BYTE* buffer_ = nullptr;
};

// ---- Push pins
class D_CBaseInputPin : public D_CPinBase, public IMemInputPin {
  public:
    D_CBaseInputPin(const char* object_name, D_CFilterBase* filter, D_CCritSec* lock, HRESULT* phr,
                    LPCWSTR name);
    ~D_CBaseInputPin() override;
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override { return D_CPinBase::NonDelegatingAddRef(); }
    ULONG NonDelegatingRelease() override { return D_CPinBase::NonDelegatingRelease(); }

    // A memory allocator of the pin's own unless one was notified.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Checks the streaming state and takes the sample's properties; the derived pin does the
    // work.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    // S_OK while samples may flow; S_FALSE while flushing; an error when not connected,
    // stopped or after a runtime error.
    virtual HRESULT CheckStreaming();
    bool IsFlushing() const { return flushing_; }
    bool IsReadOnly() const { return read_only_; }
    IMemAllocator* PeekAllocator() const { return allocator_; }
    const AM_SAMPLE2_PROPERTIES* SampleProps() const { return &sample_props_; }

  protected:
    IMemAllocator* allocator_ = nullptr;  // referenced
    bool read_only_ = false;
    bool flushing_ = false;
    bool runtime_error_ = false;
    AM_SAMPLE2_PROPERTIES sample_props_{};
};

class D_CBaseOutputPin : public D_CPinBase {
  public:
    D_CBaseOutputPin(const char* object_name, D_CFilterBase* filter, D_CCritSec* lock, HRESULT* phr,
                     LPCWSTR name);
    ~D_CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // Output pins receive no stream calls.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // The peer's allocator when it suits, else one of the pin's own.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* PeekAllocator() const { return allocator_; }
    // Replaces the pin's allocator (the in-place filters share one along the chain).
    void SetAllocator(IMemAllocator* allocator);
    IMemInputPin* ConnectedIMemInputPin() const { return input_pin_; }

  protected:
    IMemAllocator* allocator_ = nullptr;  // referenced
    IMemInputPin* input_pin_ = nullptr;   // referenced
};

// ---- Transform filters
class D_CTransformInputPin;
class D_CTransformOutputPin;

class D_CTransformFilterBase : public D_CFilterBase {
  public:
    D_CTransformFilterBase(const char* object_name, IUnknown* outer, REFCLSID clsid,
                           HRESULT* phr = nullptr);
    ~D_CTransformFilterBase() override;

    int GetPinCount() override { return 2; }
    // Makes the pins that are missing; 0 input, 1 output.
    D_CPinBase* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT AlterQuality();
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receive_pin);
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    D_CTransformInputPin* InputPinBase() const { return input_; }
    D_CTransformOutputPin* OutputPinBase() const { return output_; }

  protected:
    // Makes the pins on first use; a derived class may make its own first.
    virtual D_CTransformInputPin* MakeInputPin(HRESULT* phr);
    virtual D_CTransformOutputPin* MakeOutputPin(HRESULT* phr);
    // An output sample with the input's times and flags.
    HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

    D_CCritSec filter_lock_;
    D_CCritSec receive_lock_;  // held around every sample and stream call
    D_CTransformInputPin* input_ = nullptr;
    D_CTransformOutputPin* output_ = nullptr;
    bool eos_delivered_ = false;

    friend class D_CTransformInputPin;
};

class D_CTransformInputPin : public D_CBaseInputPin {
  public:
    D_CTransformInputPin(const char* object_name, D_CTransformFilterBase* filter, HRESULT* phr,
                         LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  protected:
    D_CTransformFilterBase* transform_;
};

class D_CTransformOutputPin : public D_CBaseOutputPin {
  public:
    D_CTransformOutputPin(const char* object_name, D_CTransformFilterBase* filter, HRESULT* phr,
                          LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;

  protected:
    D_CTransformFilterBase* transform_;
};

// ---- In-place transform filters: samples pass through one allocator shared along the chain,
// and are copied only when the two sides could not agree on one.
class D_CInPlaceInputPin;
class D_CInPlaceOutputPin;

class D_CInPlaceFilterBase : public D_CTransformFilterBase {
  public:
    D_CInPlaceFilterBase(const char* object_name, IUnknown* outer, REFCLSID clsid, HRESULT* phr,
                         bool modifies_data = true);

    // In place only: E_UNEXPECTED.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    virtual HRESULT Transform(IMediaSample* sample) = 0;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
    // The input allocator's properties.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    // The input's type only.
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    // Reconnects the other pin when its type differs from the new connection's.
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receive_pin) override;
    HRESULT Receive(IMediaSample* sample) override;

    bool ModifiesData() const { return modifies_data_; }
    D_CInPlaceInputPin* InputPin() const;
    D_CInPlaceOutputPin* OutputPin() const;

  protected:
    D_CTransformInputPin* MakeInputPin(HRESULT* phr) override;
    D_CTransformOutputPin* MakeOutputPin(HRESULT* phr) override;
    // A new output sample holding a copy of `source` (data, times and flags), or null.
    IMediaSample* Copy(IMediaSample* source);
    bool UsingDifferentAllocators() const;

    bool modifies_data_;
};

class D_CInPlaceInputPin : public D_CTransformInputPin {
  public:
    D_CInPlaceInputPin(const char* object_name, D_CInPlaceFilterBase* filter, HRESULT* phr,
                       LPCWSTR name);
    // Downstream's allocator while the output is connected.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    // Passes the allocator on downstream, so that the chain shares it.
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;

  protected:
    D_CInPlaceFilterBase* in_place_;
};

class D_CInPlaceOutputPin : public D_CTransformOutputPin {
  public:
    D_CInPlaceOutputPin(const char* object_name, D_CInPlaceFilterBase* filter, HRESULT* phr,
                        LPCWSTR name);
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;

  protected:
    D_CInPlaceFilterBase* in_place_;
};

// ---- Renderers: a sample is held until the graph's clock reaches its start time (at once
// without a clock), then rendered; while paused the first sample is rendered and the stream
// waits. End of stream is reported to the graph (EC_COMPLETE) once it comes while running.
class D_CRendererInputPin;
class D_CRendererPosPassThru;

class D_CRendererBase : public D_CFilterBase {
  public:
    D_CRendererBase(REFCLSID clsid, const char* object_name, IUnknown* outer, HRESULT* phr);
    ~D_CRendererBase() override;
    // IMediaSeeking passes through to the upstream filter.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    D_CPinBase* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT CompleteConnect(IPin* receive_pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual void OnRenderStart(IMediaSample* sample);
    virtual void OnRenderEnd(IMediaSample* sample);
    virtual HRESULT OnStartStreaming();
    virtual HRESULT OnStopStreaming();
    // Sends EC_COMPLETE once per stream.
    virtual HRESULT SendEndOfStream();
    // Waits until the sample's time has come, the state changes or a flush starts. S_OK to
    // render, S_FALSE to drop.
    virtual HRESULT WaitForRenderTime(IMediaSample* sample);
    virtual D_CRendererPosPassThru* GetMediaPositionInterface();

    D_CRendererInputPin* InputPin();

  protected:
    D_CCritSec interface_lock_;
    D_CCritSec render_lock_;
    D_CRendererInputPin* input_ = nullptr;
    D_CRendererPosPassThru* position_ = nullptr;
    HANDLE state_event_;  // auto reset: wakes a waiting sample on state changes and flushes
    bool eos_ = false;
    bool eos_sent_ = false;
    bool first_rendered_ = false;
    bool flushing_ = false;
    bool sample_waiting_ = false;
};

class D_CRendererInputPin : public D_CBaseInputPin {
  public:
    D_CRendererInputPin(D_CRendererBase* renderer, HRESULT* phr, LPCWSTR name);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT BreakConnect() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

  private:
    D_CRendererBase* renderer_;
};

class D_CVideoRendererBase : public D_CRendererBase {
  public:
    D_CVideoRendererBase(REFCLSID clsid, const char* object_name, IUnknown* outer, HRESULT* phr);
    // Frames rendered since streaming started.
    LONG FramesDrawn() const { return frames_drawn_; }

  protected:
    void OnRenderEnd(IMediaSample* sample) override;
    HRESULT OnStartStreaming() override;

    std::atomic<LONG> frames_drawn_{0};
};

// IMediaSeeking of a renderer: sent to the filter upstream of its input pin.
class D_CRendererPosPassThru : public D_CUnknownBase, public IMediaSeeking {
  public:
    D_CRendererPosPassThru(const char* object_name, IUnknown* owner, HRESULT* phr, IPin* pin);
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override { return owner_->AddRef(); }
    ULONG NonDelegatingRelease() override { return owner_->Release(); }

    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                         DWORD stop_flags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;

  private:
    HRESULT Upstream(IMediaSeeking** seeking);
    IUnknown* owner_;
    IPin* pin_;
};
