// Transform filters (one output sample made for each input sample) and in-place transform
// filters (the sample itself passes on, through an allocator shared along the chain).
#include <cstring>
#include <new>

#include "platform/dshow/base_classes.h"

// ---- D_CTransformFilterBase

D_CTransformFilterBase::D_CTransformFilterBase(const char* object_name, IUnknown* outer,
                                               REFCLSID clsid, HRESULT* phr)
    : D_CFilterBase(object_name, outer, &filter_lock_, clsid, phr) {}

// The filter owns both pins. Either may still be null here, because pins are made by GetPin and
// not by the constructor.
D_CTransformFilterBase::~D_CTransformFilterBase() {
    delete input_;
    delete output_;
}

// D_CInPlaceFilterBase has its own version that makes its own pin types. The nothrow form turns a
// failed allocation into null, which GetPin checks before it looks at the HRESULT.
D_CTransformInputPin* D_CTransformFilterBase::MakeInputPin(HRESULT* phr) {
    return new (std::nothrow) D_CTransformInputPin("Transform input pin", this, phr, u"XForm In");
}

D_CTransformOutputPin* D_CTransformFilterBase::MakeOutputPin(HRESULT* phr) {
    return new (std::nothrow)
        D_CTransformOutputPin("Transform output pin", this, phr, u"XForm Out");
}

// Makes both pins on the first call, whatever n is, so that asking for pin 0 also brings the
// output pin into being. Until then input_ and output_ are null, which is why other methods test
// them.
D_CPinBase* D_CTransformFilterBase::GetPin(int n) {
    HRESULT hr = S_OK;
    if (input_ == nullptr) {
        input_ = MakeInputPin(&hr);
        // Allocation can succeed while the constructor reports failure through hr. Such a pin is
        // deleted and the pointer cleared, so nobody sees it and the next GetPin tries again.
        if (input_ != nullptr && FAILED(hr)) {
            delete input_;
            input_ = nullptr;
        }
    }
    // The output pin is tried only once an input pin exists, so a non-null output_ implies a
    // non-null input_.
    if (input_ != nullptr && output_ == nullptr) {
        hr = S_OK;
        output_ = MakeOutputPin(&hr);
        if (output_ != nullptr && FAILED(hr)) {
            delete output_;
            output_ = nullptr;
        }
    }
    if (n == 0) return input_;
    if (n == 1) return output_;
    return nullptr;
}

// Locks are taken in the order filter_lock_, then receive_lock_, as in Pause. Code that holds
// receive_lock_ must not wait for filter_lock_, or the two threads can block each other.
HRESULT D_CTransformFilterBase::Stop() {
    D_CAutoLock lock(&filter_lock_);
    if (state_ == State_Stopped) return S_OK;
    // Pause never called StartStreaming for a filter with a side unconnected, so there is no
    // streaming to end and only the state is reset.
    if (input_ == nullptr || !input_->IsConnected() || output_ == nullptr ||
        !output_->IsConnected()) {
        state_ = State_Stopped;
        eos_delivered_ = false;
        return S_OK;
    }
    input_->Inactive();  // samples in flight now fail
    // Waits for a Receive or EndOfStream already running, since the input pin holds this lock
    // throughout both. StopStreaming therefore cannot overlap a Transform.
    D_CAutoLock receive(&receive_lock_);
    output_->Inactive();
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, state_ keeps its old value, so a later Stop goes through the whole
    // sequence again instead of returning early.
    if (SUCCEEDED(hr)) {
        state_ = State_Stopped;
        eos_delivered_ = false;
    }
    return hr;
}

HRESULT D_CTransformFilterBase::Pause() {
    D_CAutoLock lock(&filter_lock_);
    if (state_ == State_Paused) return S_OK;
    HRESULT hr = S_OK;
    if (input_ == nullptr || !input_->IsConnected()) {
        // Nothing will come: downstream hears the end at once.
        if (output_ != nullptr && output_->IsConnected() && !eos_delivered_) {
            // eos_delivered_ limits this to one end of stream per run: pausing again from the
            // running state sends nothing more, and Stop clears the flag for the next run.
            output_->DeliverEndOfStream();
            eos_delivered_ = true;
        }
        state_ = State_Paused;
        return S_OK;
    }
    if (output_ == nullptr || !output_->IsConnected()) {
        state_ = State_Paused;
        return S_OK;
    }
    // Streaming starts only on the way up from stopped. Going from running back to paused must not
    // call StartStreaming a second time.
    if (state_ == State_Stopped) {
        D_CAutoLock receive(&receive_lock_);
        hr = StartStreaming();
        // Leaves before the base Pause, so a failed start does not move the filter out of the
        // stopped state.
        if (FAILED(hr)) return hr;
    }
    return D_CFilterBase::Pause();
}

// A filter that relies on the Receive of this class has to supply its own Transform; with this
// default each media sample ends in E_UNEXPECTED.
HRESULT D_CTransformFilterBase::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}
// Called by Pause with both filter_lock_ and receive_lock_ held, before the base class pauses. An
// override can prepare its state here without a sample arriving meanwhile, and a failure code
// cancels the pause.
HRESULT D_CTransformFilterBase::StartStreaming() {
    return S_OK;
}
HRESULT D_CTransformFilterBase::StopStreaming() {
    return S_OK;
}
HRESULT D_CTransformFilterBase::AlterQuality() {
    return S_FALSE;
}
HRESULT D_CTransformFilterBase::SetMediaType(PIN_DIRECTION, const AM_MEDIA_TYPE*) {
    return S_OK;
}
HRESULT D_CTransformFilterBase::CheckConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
HRESULT D_CTransformFilterBase::BreakConnect(PIN_DIRECTION) {
    return S_OK;
}
HRESULT D_CTransformFilterBase::CompleteConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}

// Gets an empty sample from the output pin and gives it the times and flags of the input sample;
// the data is left to Transform. On success the caller owns the reference in *out.
HRESULT D_CTransformFilterBase::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
    *out = nullptr;
    const AM_SAMPLE2_PROPERTIES* props = input_->SampleProps();
    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    // Without a valid start time, null is passed for both times and SetTime is skipped, so a stale
    // tStart never reaches the output sample.
    const bool timed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    HRESULT hr =
        output_->GetDeliveryBuffer(out, timed ? &start : nullptr, timed ? &stop : nullptr, 0);
    if (FAILED(hr)) return hr;
    IMediaSample* o = *out;
    // A sample may have a start but no stop. With only AM_SAMPLE_TIMEVALID set, the stop is passed
    // as null and the output sample is also left without one.
    if (timed) o->SetTime(&start, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
    // These queries answer no with S_FALSE, which is a success code, so they are compared with
    // S_OK; SUCCEEDED would turn each no into a yes.
    o->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    o->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    o->SetPreroll(sample->IsPreroll() == S_OK);
    LONGLONG mstart, mstop;
    if (sample->GetMediaTime(&mstart, &mstop) == S_OK) o->SetMediaTime(&mstart, &mstop);
    return S_OK;
}

// Runs on the streaming thread with receive_lock_ held by the input pin, which has already passed
// the sample through its base Receive. The input sample still belongs to the caller and is not
// released here.
HRESULT D_CTransformFilterBase::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES* props = input_->SampleProps();
    // Anything other than the media stream is passed on untouched, without a new output sample or
    // a Transform.
    if (props->dwStreamId != AM_STREAM_MEDIA) return output_->Deliver(sample);
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, out);
    // Transform has three outcomes: S_OK delivers, S_FALSE drops the sample, and anything else
    // goes back to the sender as it is. S_FALSE must not leak out, because a sender takes S_FALSE
    // from Receive as a request to stop sending.
    if (hr == S_OK) {
        hr = output_->Deliver(out);
    } else if (hr == S_FALSE) {
        hr = S_OK;  // the transform dropped it
    }
    // Gives up this method's own reference on every path, delivered or not. A downstream filter
    // that keeps the sample longer holds a reference of its own.
    out->Release();
    return hr;
}

// With no output pin there is nobody to tell, which counts as success. BeginFlush and EndFlush
// follow the same rule.
HRESULT D_CTransformFilterBase::EndOfStream() {
    if (output_ == nullptr) return S_OK;
    return output_->DeliverEndOfStream();
}

HRESULT D_CTransformFilterBase::BeginFlush() {
    if (output_ == nullptr) return S_OK;
    return output_->DeliverBeginFlush();
}

HRESULT D_CTransformFilterBase::EndFlush() {
    if (output_ == nullptr) return S_OK;
    return output_->DeliverEndFlush();
}

HRESULT D_CTransformFilterBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (output_ == nullptr || !output_->IsConnected()) return S_OK;
    return output_->DeliverNewSegment(start, stop, rate);
}

// ---- D_CTransformInputPin

D_CTransformInputPin::D_CTransformInputPin(const char* object_name, D_CTransformFilterBase* filter,
                                           HRESULT* phr, LPCWSTR name)
    : D_CBaseInputPin(object_name, filter, filter->FilterLock(), phr, name), transform_(filter) {}

// The filter can refuse the peer before the base pin runs its own checks. Both must agree for the
// connection to go on.
HRESULT D_CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = transform_->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return D_CBaseInputPin::CheckConnect(pin);
}

// The filter hears of the break first, while the pin still has its connection, and its result is
// ignored so that it cannot prevent a disconnect.
HRESULT D_CTransformInputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_INPUT);
    return D_CBaseInputPin::BreakConnect();
}

HRESULT D_CTransformInputPin::CompleteConnect(IPin* receive_pin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_INPUT, receive_pin);
    if (FAILED(hr)) return hr;
    return D_CBaseInputPin::CompleteConnect(receive_pin);
}

HRESULT D_CTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    HRESULT hr = transform_->CheckInputType(type);
    // Tests for S_OK and not FAILED, so that a CheckInputType answering S_FALSE also counts as a
    // refusal.
    if (hr != S_OK) return hr;
    D_CTransformOutputPin* out = transform_->OutputPinBase();
    // Once the output is connected, a new input type must also work with the type already agreed
    // downstream. Before that, the input type is judged alone.
    if (out != nullptr && out->IsConnected())
        return transform_->CheckTransform(type, &out->CurrentMediaType());
    return S_OK;
}

HRESULT D_CTransformInputPin::SetMediaType(const AM_MEDIA_TYPE* type) {
    HRESULT hr = D_CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return transform_->SetMediaType(PINDIR_INPUT, type);
}

// Holds receive_lock_ across the transform and the delivery, so samples are handled one at a time
// and Stop can wait for the current one.
HRESULT D_CTransformInputPin::Receive(IMediaSample* sample) {
    D_CAutoLock lock(&transform_->receive_lock_);
    HRESULT hr = D_CBaseInputPin::Receive(sample);
    // S_FALSE from the base pin also ends the call here, so a sample it turned away never reaches
    // the filter.
    if (hr != S_OK) return hr;
    return transform_->Receive(sample);
}

HRESULT D_CTransformInputPin::EndOfStream() {
    // The same lock as Receive, so the end of stream cannot overtake a sample still being
    // transformed.
    D_CAutoLock lock(&transform_->receive_lock_);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return transform_->EndOfStream();
}

HRESULT D_CTransformInputPin::BeginFlush() {
    // Takes the filter lock and not receive_lock_. A Receive may be blocked in a downstream
    // delivery while it holds receive_lock_, and the flush is what frees it; waiting for that lock
    // here would deadlock.
    D_CAutoLock lock(transform_->FilterLock());
    // This pin enters the flush before downstream does, so no new sample slips through behind the
    // flush. EndFlush reverses the order: downstream leaves the flush first, and only then does
    // this pin accept samples again.
    HRESULT hr = D_CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return transform_->BeginFlush();
}

HRESULT D_CTransformInputPin::EndFlush() {
    D_CAutoLock lock(transform_->FilterLock());
    HRESULT hr = transform_->EndFlush();
    if (FAILED(hr)) return hr;
    return D_CBaseInputPin::EndFlush();
}

HRESULT D_CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The base pin's result is ignored; the caller gets the answer from downstream, or S_OK when
    // no output is connected.
    D_CBaseInputPin::NewSegment(start, stop, rate);
    return transform_->NewSegment(start, stop, rate);
}

// ---- D_CTransformOutputPin

D_CTransformOutputPin::D_CTransformOutputPin(const char* object_name,
                                             D_CTransformFilterBase* filter, HRESULT* phr,
                                             LPCWSTR name)
    : D_CBaseOutputPin(object_name, filter, filter->FilterLock(), phr, name), transform_(filter) {}

// The output connects only after the input, because its types are checked against the input's
// current type. The filter is asked next and the base pin last.
HRESULT D_CTransformOutputPin::CheckConnect(IPin* pin) {
    D_CTransformInputPin* in = transform_->InputPinBase();
    if (in == nullptr || !in->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = transform_->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return D_CBaseOutputPin::CheckConnect(pin);
}

HRESULT D_CTransformOutputPin::BreakConnect() {
    transform_->BreakConnect(PINDIR_OUTPUT);
    return D_CBaseOutputPin::BreakConnect();
}

HRESULT D_CTransformOutputPin::CompleteConnect(IPin* receive_pin) {
    HRESULT hr = transform_->CompleteConnect(PINDIR_OUTPUT, receive_pin);
    if (FAILED(hr)) return hr;
    return D_CBaseOutputPin::CompleteConnect(receive_pin);
}

HRESULT D_CTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    D_CTransformInputPin* in = transform_->InputPinBase();
    if (in == nullptr || !in->IsConnected()) return E_INVALIDARG;
    // The pair is always passed as input type, then output type, the same order the input pin
    // uses, so one CheckTransform serves both directions.
    return transform_->CheckTransform(&in->CurrentMediaType(), type);
}

HRESULT D_CTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE* type) {
    HRESULT hr = D_CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return transform_->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT D_CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                                ALLOCATOR_PROPERTIES* props) {
    return transform_->DecideBufferSize(allocator, props);
}

HRESULT D_CTransformOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    D_CTransformInputPin* in = transform_->InputPinBase();
    // Without a connected input there is no type to derive from, so the list is simply empty.
    if (in == nullptr || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return transform_->GetMediaType(position, type);
}

// ---- D_CInPlaceFilterBase

D_CInPlaceFilterBase::D_CInPlaceFilterBase(const char* object_name, IUnknown* outer, REFCLSID clsid,
                                           HRESULT* phr, bool modifies_data)
    : D_CTransformFilterBase(object_name, outer, clsid, phr), modifies_data_(modifies_data) {}

D_CTransformInputPin* D_CInPlaceFilterBase::MakeInputPin(HRESULT* phr) {
    return new (std::nothrow) D_CInPlaceInputPin("TransInPlace input pin", this, phr, u"Input");
}

D_CTransformOutputPin* D_CInPlaceFilterBase::MakeOutputPin(HRESULT* phr) {
    return new (std::nothrow) D_CInPlaceOutputPin("TransInPlace output pin", this, phr, u"Output");
}

// The cast holds because MakeInputPin of this class makes a D_CInPlaceInputPin. A subclass that
// replaces MakeInputPin must return that type or one derived from it. The result is null until
// GetPin has run.
D_CInPlaceInputPin* D_CInPlaceFilterBase::InputPin() const {
    return static_cast<D_CInPlaceInputPin*>(input_);
}

D_CInPlaceOutputPin* D_CInPlaceFilterBase::OutputPin() const {
    return static_cast<D_CInPlaceOutputPin*>(output_);
}

// The Receive of this class calls the one-sample Transform, so the two-sample form is not part of
// its path.
HRESULT D_CInPlaceFilterBase::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

// Accepts any pair, because the in-place pins do the matching themselves: each asks the filter and
// the peer on the other side, and CompleteConnect reconnects when the types differ.
HRESULT D_CInPlaceFilterBase::CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) {
    return S_OK;
}

// Sizes an output allocator from the input's allocator and the caller's request, taking the larger
// value field by field. With 4 buffers of 1000 bytes on the input and a request for 2 of 4096, it
// asks for 4 of 4096, so a copied input sample fits.
HRESULT D_CInPlaceFilterBase::DecideBufferSize(IMemAllocator* allocator,
                                               ALLOCATOR_PROPERTIES* props) {
    ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
    if (input_ != nullptr && input_->IsConnected() && input_->PeekAllocator() != nullptr) {
        HRESULT hr = input_->PeekAllocator()->GetProperties(&request);
        if (FAILED(hr)) return hr;
    }
    if (props != nullptr) {
        if (props->cBuffers > request.cBuffers) request.cBuffers = props->cBuffers;
        if (props->cbBuffer > request.cbBuffer) request.cbBuffer = props->cbBuffer;
        if (props->cbAlign > request.cbAlign) request.cbAlign = props->cbAlign;
        if (props->cbPrefix > request.cbPrefix) request.cbPrefix = props->cbPrefix;
    }
    // GetProperties overwrites the starting values, and an allocator not yet set up can report
    // zeros; count, size and alignment are raised to at least 1. A prefix of 0 is valid and stays.
    if (request.cBuffers < 1) request.cBuffers = 1;
    if (request.cbBuffer < 1) request.cbBuffer = 1;
    if (request.cbAlign < 1) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(&request, &actual);
}

// Offers exactly one type, the input's current one, at position 0.
HRESULT D_CInPlaceFilterBase::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (input_ == nullptr || !input_->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &input_->CurrentMediaType());
}

HRESULT D_CInPlaceFilterBase::CompleteConnect(PIN_DIRECTION direction, IPin*) {
    // The two sides must carry one type: reconnect the other one when it differs.
    D_CPinBase* self = direction == PINDIR_INPUT ? static_cast<D_CPinBase*>(input_)
                                                 : static_cast<D_CPinBase*>(output_);
    D_CPinBase* other = direction == PINDIR_INPUT ? static_cast<D_CPinBase*>(output_)
                                                  : static_cast<D_CPinBase*>(input_);
    if (other == nullptr || !other->IsConnected() || graph_ == nullptr) return S_OK;
    // This also ends the recursion: ConnectDirect below leads back here for the other pin, which
    // by then carries the wanted type.
    if (MediaTypesEqual(self->CurrentMediaType(), other->CurrentMediaType())) return S_OK;
    IPin* peer = other->GetConnected();
    // Disconnecting makes the pins drop their references to each other, so the peer is held until
    // it has been reconnected.
    peer->AddRef();
    AM_MEDIA_TYPE wanted;
    HRESULT hr = CopyMediaType(&wanted, &self->CurrentMediaType());
    if (SUCCEEDED(hr)) {
        // Disconnect breaks only the end it is given, so both ends are named.
        graph_->Disconnect(other);
        graph_->Disconnect(peer);
        // ConnectDirect wants the output pin first. When our input has just connected, the other
        // pin is our output and leads; otherwise the upstream peer does.
        hr = direction == PINDIR_INPUT ? graph_->ConnectDirect(other, peer, &wanted)
                                       : graph_->ConnectDirect(peer, other, &wanted);
        FreeMediaType(wanted);
    }
    peer->Release();
    return hr;
}

// Compares identity, not properties: two allocators with equal sizes still count as different.
// Both pins must exist.
bool D_CInPlaceFilterBase::UsingDifferentAllocators() const {
    return input_->PeekAllocator() != output_->PeekAllocator();
}

// Duplicates data, times, flags and any attached media type into a sample from the output pin's
// allocator. The caller owns the result and must release it; null means that no buffer was
// available or the data did not fit.
IMediaSample* D_CInPlaceFilterBase::Copy(IMediaSample* source) {
    const AM_SAMPLE2_PROPERTIES* props = input_->SampleProps();
    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    const bool timed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    IMediaSample* out = nullptr;
    if (FAILED(
            output_->GetDeliveryBuffer(&out, timed ? &start : nullptr, timed ? &stop : nullptr, 0)))
        return nullptr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    source->GetPointer(&from);
    out->GetPointer(&to);
    const LONG length = source->GetActualDataLength();
    // The output allocator may have smaller buffers: 4096 bytes of data for a 2048-byte buffer
    // gives null, and Receive then reports E_UNEXPECTED.
    if (length > out->GetSize() || from == nullptr || to == nullptr) {
        out->Release();
        return nullptr;
    }
    std::memcpy(to, from, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    if (timed) out->SetTime(&start, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
    out->SetSyncPoint(source->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(source->IsDiscontinuity() == S_OK);
    out->SetPreroll(source->IsPreroll() == S_OK);
    LONGLONG mstart, mstop;
    if (source->GetMediaTime(&mstart, &mstop) == S_OK) out->SetMediaTime(&mstart, &mstop);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a type change. It has to travel with the copy, or downstream
    // would read the new data in the old format. The returned type belongs to this method, hence
    // the DeleteMediaType.
    if (source->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    return out;
}

// With one shared allocator the upstream sample itself is transformed and passed on. Otherwise the
// work is done on a copy and the upstream buffer stays unchanged.
HRESULT D_CInPlaceFilterBase::Receive(IMediaSample* sample) {
    IMediaSample* copy = nullptr;
    if (UsingDifferentAllocators()) {
        copy = Copy(sample);
        if (copy == nullptr) return E_UNEXPECTED;
        sample = copy;
    }
    HRESULT hr = Transform(sample);
    if (hr == S_OK) {
        hr = output_->Deliver(sample);
    } else if (hr == S_FALSE) {
        hr = S_OK;
    }
    // Only the copy is released; the incoming sample still belongs to the caller.
    if (copy != nullptr) copy->Release();
    return hr;
}

// ---- D_CInPlaceInputPin

D_CInPlaceInputPin::D_CInPlaceInputPin(const char* object_name, D_CInPlaceFilterBase* filter,
                                       HRESULT* phr, LPCWSTR name)
    : D_CTransformInputPin(object_name, filter, phr, name), in_place_(filter) {}

// Hands upstream the allocator of the downstream pin when there is one, so that a single allocator
// can serve the whole chain and Receive need not copy.
HRESULT D_CInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    D_CInPlaceOutputPin* out = in_place_->OutputPin();
    if (out != nullptr && out->IsConnected() && out->ConnectedIMemInputPin() != nullptr)
        return out->ConnectedIMemInputPin()->GetAllocator(allocator);
    return D_CTransformInputPin::GetAllocator(allocator);
}

HRESULT D_CInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
    if (allocator == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    HRESULT hr = D_CTransformInputPin::NotifyAllocator(allocator, read_only);
    if (FAILED(hr)) return hr;
    D_CInPlaceOutputPin* out = in_place_->OutputPin();
    if (out != nullptr && out->IsConnected() && out->ConnectedIMemInputPin() != nullptr) {
        // Downstream takes the same allocator when it can; otherwise samples are copied.
        const BOOL downstream_read_only = read_only && !in_place_->ModifiesData();
        // The output pin switches allocators only after downstream agrees, which makes
        // UsingDifferentAllocators false. A refusal is not an error: the output keeps its own
        // allocator and the method still returns S_OK.
        if (SUCCEEDED(
                out->ConnectedIMemInputPin()->NotifyAllocator(allocator, downstream_read_only)))
            out->SetAllocator(allocator);
    }
    return S_OK;
}

// Upstream sees the needs of the downstream pin, as its buffers may end up there. E_NOTIMPL tells
// it that there are no special requirements.
HRESULT D_CInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (props == nullptr) return E_POINTER;
    D_CInPlaceOutputPin* out = in_place_->OutputPin();
    if (out != nullptr && out->IsConnected() && out->ConnectedIMemInputPin() != nullptr)
        return out->ConnectedIMemInputPin()->GetAllocatorRequirements(props);
    return E_NOTIMPL;
}

HRESULT D_CInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    HRESULT hr = in_place_->CheckInputType(type);
    if (hr != S_OK) return hr;
    D_CInPlaceOutputPin* out = in_place_->OutputPin();
    // The data leaves in the format it came in, so a connected downstream pin has to accept the
    // same type.
    if (out != nullptr && out->IsConnected())
        return out->GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT D_CInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    D_CInPlaceOutputPin* out = in_place_->OutputPin();
    // Lists what downstream prefers, so that upstream can choose a type that suits both sides at
    // once.
    if (out != nullptr && out->IsConnected()) return out->GetConnected()->EnumMediaTypes(types);
    return D_CTransformInputPin::EnumMediaTypes(types);
}

// ---- D_CInPlaceOutputPin

D_CInPlaceOutputPin::D_CInPlaceOutputPin(const char* object_name, D_CInPlaceFilterBase* filter,
                                         HRESULT* phr, LPCWSTR name)
    : D_CTransformOutputPin(object_name, filter, phr, name), in_place_(filter) {}

HRESULT D_CInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    D_CInPlaceInputPin* in = in_place_->InputPin();
    // Null until upstream has settled on an allocator; the base negotiation is then used instead.
    IMemAllocator* shared = in != nullptr ? in->PeekAllocator() : nullptr;
    if (shared != nullptr) {
        const BOOL read_only = in->IsReadOnly() && !in_place_->ModifiesData();
        if (SUCCEEDED(pin->NotifyAllocator(shared, read_only))) {
            *allocator = shared;
            // The caller gets a reference of its own, separate from the one the input pin keeps.
            shared->AddRef();
            return S_OK;
        }
    }
    // Reached when downstream refuses the shared allocator too. The two pins then usually have
    // different allocators and Receive copies each sample.
    return D_CTransformOutputPin::DecideAllocator(pin, allocator);
}

HRESULT D_CInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    D_CInPlaceInputPin* in = in_place_->InputPin();
    if (in == nullptr || !in->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = in_place_->CheckInputType(type);
    if (hr != S_OK) return hr;
    // The input's present type needs no further question. Any other type must suit the upstream
    // peer, because CompleteConnect will reconnect the input with it.
    if (MediaTypesEqual(*type, in->CurrentMediaType())) return S_OK;
    return in->GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT D_CInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    D_CInPlaceInputPin* in = in_place_->InputPin();
    // The mirror of the input pin: downstream is shown the types that the upstream peer offers.
    if (in != nullptr && in->IsConnected()) return in->GetConnected()->EnumMediaTypes(types);
    return D_CTransformOutputPin::EnumMediaTypes(types);
}
