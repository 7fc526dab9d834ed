// Renderers: samples held until their time on the graph's clock, the first one shown while
// paused, end of stream reported once running, and seeking passed upstream.
#include <new>

#include "platform/dshow/base_classes.h"
#include "platform/win32/kernel/kernel.h"

// ---- D_CRendererBase

D_CRendererBase::D_CRendererBase(REFCLSID clsid, const char* object_name, IUnknown* outer,
                                 HRESULT* phr)
    : D_CFilterBase(object_name, outer, &interface_lock_, clsid, phr),
      state_event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    // The event is auto-reset and starts unsignalled. A SetEvent with nobody waiting is kept and
    // ends the next wait at once, which does no harm because WaitForRenderTime reads the state
    // again after waking.
    if (state_event_ == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

D_CRendererBase::~D_CRendererBase() {
    // The position object goes first because it keeps a bare pointer to the input pin.
    delete position_;
    delete input_;
    if (state_event_ != nullptr) CloseHandle(state_event_);
}

HRESULT D_CRendererBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking) {
        // The seeking object is built on first request. Null here means that it, or the pin it
        // needs, could not be created.
        D_CRendererPosPassThru* position = GetMediaPositionInterface();
        if (position == nullptr) return (*ppv = nullptr), E_OUTOFMEMORY;
        return position->NonDelegatingQueryInterface(riid, ppv);
    }
    return D_CFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

D_CRendererPosPassThru* D_CRendererBase::GetMediaPositionInterface() {
    // InputPin takes this same lock again on the same thread, so the lock has to be re-entrant.
    D_CAutoLock lock(&interface_lock_);
    if (position_ == nullptr && InputPin() != nullptr) {
        HRESULT hr = S_OK;
        position_ = new (std::nothrow) D_CRendererPosPassThru(
            "Renderer PosPassThru", static_cast<IBaseFilter*>(this), &hr, InputPin());
    }
    return position_;
}

D_CRendererInputPin* D_CRendererBase::InputPin() {
    D_CAutoLock lock(&interface_lock_);
    if (input_ == nullptr) {
        HRESULT hr = S_OK;
        input_ = new (std::nothrow) D_CRendererInputPin(this, &hr, u"In");
        // A pin whose constructor reported failure is dropped and the pointer cleared, so the next
        // call tries again.
        if (input_ != nullptr && FAILED(hr)) {
            delete input_;
            input_ = nullptr;
        }
    }
    return input_;
}

D_CPinBase* D_CRendererBase::GetPin(int n) {
    return n == 0 ? InputPin() : nullptr;
}

HRESULT D_CRendererBase::Stop() {
    D_CAutoLock lock(&interface_lock_);
    if (state_ == State_Stopped) return S_OK;
    HRESULT hr = D_CFilterBase::Stop();
    // The signal comes after the base class has stopped the filter. A thread held in
    // WaitForRenderTime then wakes, takes the lock once Stop lets go of it, finds State_Stopped
    // and gives up its sample.
    SetEvent(state_event_);
    OnStopStreaming();
    return hr;
}

HRESULT D_CRendererBase::Pause() {
    D_CAutoLock lock(&interface_lock_);
    const FILTER_STATE before = state_;
    // These flags are reset only when leaving the stopped state. A pause from running keeps them,
    // so an end of stream already reported is not reported again on the next Run.
    if (before == State_Stopped) {
        eos_ = false;
        eos_sent_ = false;
        first_rendered_ = false;
        flushing_ = false;
        // The hook runs before the base class changes state, so a failure here leaves the filter
        // stopped.
        HRESULT hr = OnStartStreaming();
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = D_CFilterBase::Pause();
    SetEvent(state_event_);
    // Without an input connection no sample will come: the stream has ended already.
    if (before == State_Stopped && (input_ == nullptr || !input_->IsConnected())) eos_ = true;
    return hr;
}

HRESULT D_CRendererBase::Run(REFERENCE_TIME start) {
    D_CAutoLock lock(&interface_lock_);
    HRESULT hr = D_CFilterBase::Run(start);
    if (FAILED(hr)) return hr;
    SetEvent(state_event_);
    // eos_ may have been set while paused, either by EndOfStream or by a Pause without a
    // connection. The report was held back until this point.
    if (eos_ && !eos_sent_) SendEndOfStream();
    return S_OK;
}

// This and the next few hooks succeed without doing anything. The input pin forwards its
// connection steps to them, and a failure from an override of SetMediaType or CompleteConnect is
// passed back to the pin's caller.
HRESULT D_CRendererBase::SetMediaType(const AM_MEDIA_TYPE*) {
    return S_OK;
}
HRESULT D_CRendererBase::CompleteConnect(IPin*) {
    return S_OK;
}
HRESULT D_CRendererBase::BreakConnect() {
    return S_OK;
}
void D_CRendererBase::OnRenderStart(IMediaSample*) {}
void D_CRendererBase::OnRenderEnd(IMediaSample*) {}
HRESULT D_CRendererBase::OnStartStreaming() {
    return S_OK;
}
HRESULT D_CRendererBase::OnStopStreaming() {
    return S_OK;
}

HRESULT D_CRendererBase::SendEndOfStream() {
    if (eos_sent_) return S_OK;
    // The flag is set before the event is sent, so a second call does nothing even if NotifyEvent
    // failed. Run and EndOfStream both call this with interface_lock_ held, which protects the
    // flag.
    eos_sent_ = true;
    return NotifyEvent(EC_COMPLETE, S_OK,
                       reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

// Returns S_OK when the sample should be drawn now and S_FALSE when it should be dropped. The lock
// covers the decision but not the wait; otherwise Stop, Run and BeginFlush could not get in to
// change the state and signal the event.
HRESULT D_CRendererBase::WaitForRenderTime(IMediaSample* sample) {
    for (;;) {
        DWORD wait_ms;
        {
            D_CAutoLock lock(&interface_lock_);
            if (flushing_ || state_ == State_Stopped) return S_FALSE;
            if (state_ == State_Paused) {
                // While paused, one sample passes at once whatever its time stamp. The following
                // one waits without a timeout until a state change or a flush signals the event.
                if (!first_rendered_) {
                    first_rendered_ = true;
                    return S_OK;
                }
                wait_ms = INFINITE;
            } else {
                REFERENCE_TIME start = 0, stop = 0, now = 0;
                // Without a clock, a time stamp or a stream time there is nothing to wait for, and
                // a late sample is drawn rather than dropped. The test is for negative results
                // because GetTime also succeeds when just the stop time is absent.
                if (clock_ == nullptr || sample->GetTime(&start, &stop) < 0 ||
                    FAILED(StreamTime(&now)) || start <= now)
                    return S_OK;
                // Times are in units of 100 ns, 10000 to the millisecond, and the division rounds
                // up. With 15000 units left the wait is 24999 / 10000 = 2 ms. With 1 unit left it
                // is 1 ms, where rounding down would give 0 and make the loop spin.
                wait_ms = static_cast<DWORD>((start - now + 9999) / 10000);
            }
        }
        WaitForSingleObject(state_event_, wait_ms);
    }
}

HRESULT D_CRendererBase::Receive(IMediaSample* sample) {
    // render_lock_ is held through both the wait and the drawing, so samples are handled one at a
    // time. It is separate from interface_lock_ so that state changes can still reach a waiting
    // sample.
    D_CAutoLock render(&render_lock_);
    HRESULT hr = WaitForRenderTime(sample);
    // A sample dropped by a stop or a flush is reported upstream as success.
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    OnRenderStart(sample);
    hr = DoRenderSample(sample);
    OnRenderEnd(sample);
    return hr;
}

HRESULT D_CRendererBase::EndOfStream() {
    D_CAutoLock lock(&interface_lock_);
    if (flushing_ || state_ == State_Stopped) return S_OK;
    eos_ = true;
    // While paused the end is just remembered in eos_, and Run reports it later.
    if (state_ == State_Running) SendEndOfStream();
    return S_OK;
}

HRESULT D_CRendererBase::BeginFlush() {
    D_CAutoLock lock(&interface_lock_);
    // The flag must be set before the event, so that the woken thread sees the flush and returns
    // instead of waiting again.
    flushing_ = true;
    SetEvent(state_event_);
    return S_OK;
}

HRESULT D_CRendererBase::EndFlush() {
    D_CAutoLock lock(&interface_lock_);
    flushing_ = false;
    // Clearing both flags lets the data that follows the flush reach its own end and report
    // completion again.
    eos_ = false;
    eos_sent_ = false;
    return S_OK;
}

// ---- D_CRendererInputPin

D_CRendererInputPin::D_CRendererInputPin(D_CRendererBase* renderer, HRESULT* phr, LPCWSTR name)
    : D_CBaseInputPin("Renderer pin", renderer, renderer->FilterLock(), phr, name),
      renderer_(renderer) {}

HRESULT D_CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    return renderer_->CheckMediaType(type);
}

HRESULT D_CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* type) {
    HRESULT hr = D_CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return renderer_->SetMediaType(type);
}

HRESULT D_CRendererInputPin::CompleteConnect(IPin* receive_pin) {
    // The renderer is asked first and can refuse the connection before the base class completes
    // it.
    HRESULT hr = renderer_->CompleteConnect(receive_pin);
    if (FAILED(hr)) return hr;
    return D_CBaseInputPin::CompleteConnect(receive_pin);
}

HRESULT D_CRendererInputPin::BreakConnect() {
    renderer_->BreakConnect();
    return D_CBaseInputPin::BreakConnect();
}

HRESULT D_CRendererInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = D_CBaseInputPin::Receive(sample);
    // Any result other than S_OK, S_FALSE included, goes back to the caller without the sample
    // reaching the renderer.
    if (hr != S_OK) return hr;
    return renderer_->Receive(sample);
}

HRESULT D_CRendererInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return renderer_->EndOfStream();
}

HRESULT D_CRendererInputPin::BeginFlush() {
    // The pin's base class enters the flush before the renderer wakes its waiting sample. EndFlush
    // goes the other way round, so the renderer has left its flush before the pin does.
    D_CBaseInputPin::BeginFlush();
    return renderer_->BeginFlush();
}

HRESULT D_CRendererInputPin::EndFlush() {
    renderer_->EndFlush();
    return D_CBaseInputPin::EndFlush();
}

// ---- D_CVideoRendererBase

D_CVideoRendererBase::D_CVideoRendererBase(REFCLSID clsid, const char* object_name, IUnknown* outer,
                                           HRESULT* phr)
    : D_CRendererBase(clsid, object_name, outer, phr) {}

void D_CVideoRendererBase::OnRenderEnd(IMediaSample*) {
    // Receive calls this after DoRenderSample whatever its result, so failed draws count too.
    ++frames_drawn_;
}

HRESULT D_CVideoRendererBase::OnStartStreaming() {
    // Pause calls this when leaving the stopped state, so the count carries on across a pause and
    // a later Run.
    frames_drawn_ = 0;
    return S_OK;
}

// ---- D_CRendererPosPassThru

D_CRendererPosPassThru::D_CRendererPosPassThru(const char* object_name, IUnknown* owner, HRESULT*,
                                               IPin* pin)
    : D_CUnknownBase(object_name), owner_(owner), pin_(pin) {}

HRESULT D_CRendererPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    // Everything but IMediaSeeking is answered by the owner. The owner sends IMediaSeeking back
    // here, so answering it above is what keeps the two from calling each other endlessly.
    return owner_->QueryInterface(riid, ppv);
}

// Looks up the connected pin afresh on each call, so a reconnection needs no update here. On
// success the caller owns a reference to the returned interface and must release it.
HRESULT D_CRendererPosPassThru::Upstream(IMediaSeeking** seeking) {
    *seeking = nullptr;
    IPin* peer = nullptr;
    if (FAILED(pin_->ConnectedTo(&peer))) return VFW_E_NOT_CONNECTED;
    void* s = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, &s);
    peer->Release();
    if (FAILED(hr)) return E_NOTIMPL;
    *seeking = static_cast<IMediaSeeking*>(s);
    return S_OK;
}

// The macro declares locals and returns, so it has to be the last thing in a method body. It
// releases the upstream interface before handing back the result of the call.
#define PASS_UPSTREAM(call)            \
    IMediaSeeking* upstream = nullptr; \
    HRESULT hr = Upstream(&upstream);  \
    if (FAILED(hr)) return hr;         \
    hr = upstream->call;               \
    upstream->Release();               \
    return hr

HRESULT D_CRendererPosPassThru::GetCapabilities(DWORD* capabilities) {
    PASS_UPSTREAM(GetCapabilities(capabilities));
}
HRESULT D_CRendererPosPassThru::GetDuration(LONGLONG* duration) {
    PASS_UPSTREAM(GetDuration(duration));
}
HRESULT D_CRendererPosPassThru::GetStopPosition(LONGLONG* stop) {
    PASS_UPSTREAM(GetStopPosition(stop));
}
HRESULT D_CRendererPosPassThru::GetCurrentPosition(LONGLONG* current) {
    PASS_UPSTREAM(GetCurrentPosition(current));
}
HRESULT D_CRendererPosPassThru::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                             DWORD stop_flags) {
    PASS_UPSTREAM(SetPositions(current, current_flags, stop, stop_flags));
}
HRESULT D_CRendererPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
    PASS_UPSTREAM(GetPositions(current, stop));
}
