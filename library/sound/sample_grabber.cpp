// The sample grabber filter, its input pin and its private allocator.
#include "library/sound/sample_grabber.h"

#include <cstring>
#include <new>

#include "platform/win32/win32.h"

namespace {

inline constexpr CLSID CLSID_SampleGrabber = {
    0x2FA4F053, 0x6D60, 0x4CB0, {0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73}};

}  // namespace

// Null comes back only when the filter itself cannot be allocated. A failure inside the
// constructor is reported through phr while the pointer is still non-null, so a caller has to look
// at both.
D_CSampleGrabber* CreateSampleGrabber(IUnknown* outer, HRESULT* phr) {
    auto* grabber = new (std::nothrow) D_CSampleGrabber(outer, phr, false);
    if (grabber == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return grabber;
}

// ---- D_CSampleGrabber

D_CSampleGrabber::D_CSampleGrabber(IUnknown* outer, HRESULT* phr, bool modifies_data)
    : D_CInPlaceFilterBase("SampleGrabber", outer, CLSID_SampleGrabber, phr, modifies_data) {
    InitializeCriticalSection(&lock_);
    // All-null GUIDs accept any type, and FreeMediaType later finds no format block to free.
    std::memset(&accepted_type_, 0, sizeof(accepted_type_));
    input_ = new (std::nothrow) SampleGrabberInputPin(this, phr);
    if (input_ == nullptr) {
        if (phr != nullptr) *phr = E_OUTOFMEMORY;
        return;
    }
    GetPin(1);  // the base makes its output pin and keeps this input pin
}

D_CSampleGrabber::~D_CSampleGrabber() {
    DeleteCriticalSection(&lock_);
    FreeMediaType(accepted_type_);
}

HRESULT D_CSampleGrabber::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ISampleGrabberControl)
        return GetInterface(static_cast<ISampleGrabberControl*>(this), ppv);
    return D_CInPlaceFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT D_CSampleGrabber::GetMediaType(int, AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}

// A null GUID in the accepted type accepts everything from its level down.
HRESULT D_CSampleGrabber::CheckInputType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // Keeps SetAcceptedMediaType from freeing or replacing the type during the comparison.
    EnterCriticalSection(&lock_);
    HRESULT hr = S_OK;
    // The levels nest: with a major type set and a null subtype, any subtype of that major type
    // passes and the format type is not looked at, even if one is set.
    if (!(accepted_type_.majortype == GUID_NULL)) {
        if (!(accepted_type_.majortype == type->majortype)) {
            hr = VFW_E_INVALID_MEDIA_TYPE;
        } else if (!(accepted_type_.subtype == GUID_NULL)) {
            if (!(accepted_type_.subtype == type->subtype)) {
                hr = VFW_E_INVALID_MEDIA_TYPE;
            } else if (!(accepted_type_.formattype == GUID_NULL) &&
                       !(accepted_type_.formattype == type->formattype)) {
                hr = VFW_E_INVALID_MEDIA_TYPE;
            }
        }
    }
    LeaveCriticalSection(&lock_);
    return hr;
}

HRESULT D_CSampleGrabber::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    // Samples of other streams, such as control data, bypass the callback and go straight
    // downstream, or are dropped with S_OK when nothing is connected.
    if (InputPin()->SampleProps()->dwStreamId != AM_STREAM_MEDIA) {
        if (OutputPin()->IsConnected()) return OutputPin()->Deliver(sample);
        return S_OK;
    }
    IMediaSample* copy = nullptr;
    // When the two pins use different allocators, the data must move into a sample of the output
    // side. The callback and the delivery then both see the copy, whose reference is released
    // below; the original stays the caller's.
    if (UsingDifferentAllocators()) {
        copy = Copy(sample);
        if (copy == nullptr) return E_UNEXPECTED;
        sample = copy;
    }
    HRESULT hr = Transform(sample);
    if (FAILED(hr)) {
        if (copy != nullptr) copy->Release();
        return hr;
    }
    // Only S_OK passes the sample on. Another success code from the callback, such as S_FALSE,
    // withholds it and is returned upstream unchanged.
    if (hr == S_OK) hr = OutputPin()->Deliver(sample);
    if (copy != nullptr) copy->Release();
    return hr;
}

HRESULT D_CSampleGrabber::Transform(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    EnterCriticalSection(&lock_);
    if (callback_ == nullptr) {
        // With no callback set the filter simply lets samples through.
        LeaveCriticalSection(&lock_);
        return S_OK;
    }
    // Zeroed because a sample without time stamps may leave them unset.
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    // Sample times count from the start of the segment. With a segment start of 50000000 (5
    // seconds in 100 ns units), a sample at 10000000 is reported as 60000000, or 6 seconds.
    const REFERENCE_TIME segment = InputPin()->SegmentStart();
    start += segment;
    stop += segment;
    auto* pin = static_cast<SampleGrabberInputPin*>(InputPin());
    // Called with the lock held, so a SetCallback from another thread waits for a running call to
    // finish. A slow callback therefore holds up the other methods that take this lock.
    HRESULT hr = callback_(sample, &start, &stop, pin->media_type_changed_, user_);
    // A type change is reported to one callback call only. With no callback set the flag stays up,
    // so one installed later still learns of the change.
    pin->media_type_changed_ = FALSE;
    LeaveCriticalSection(&lock_);
    return hr;
}

HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
    EnterCriticalSection(&lock_);
    // The old format block is freed before the fields are cleared, since clearing first would lose
    // the pointer to it. A null type leaves the cleared state, which accepts everything. A
    // connection already made is not checked again.
    FreeMediaType(accepted_type_);
    std::memset(&accepted_type_, 0, sizeof(accepted_type_));
    HRESULT hr = type == nullptr ? S_OK : CopyMediaType(&accepted_type_, type);
    LeaveCriticalSection(&lock_);
    return hr;
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    // On success the caller owns the format block in the returned type and must free it.
    if (input_ == nullptr || !input_->IsConnected()) return VFW_E_NOT_CONNECTED;
    return input_->ConnectionMediaType(type);
}

HRESULT D_CSampleGrabber::SetCallback(SampleGrabberCallback callback, void* user) {
    // The function and its user pointer change together, so Transform never calls one with the
    // other's partner.
    EnterCriticalSection(&lock_);
    callback_ = callback;
    user_ = user;
    LeaveCriticalSection(&lock_);
    return S_OK;
}

HRESULT D_CSampleGrabber::SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE* buffer) {
    if (input_ == nullptr || output_ == nullptr) return E_POINTER;
    // The allocator is agreed on while pins connect, so the buffer can be set only before either
    // side is connected.
    if (input_->IsConnected() || output_->IsConnected()) return E_INVALIDARG;
    return static_cast<SampleGrabberInputPin*>(input_)->SetDeliveryBuffer(props, buffer);
}

// ---- SampleGrabberInputPin

SampleGrabberInputPin::SampleGrabberInputPin(D_CSampleGrabber* filter, HRESULT* phr)
    : D_CInPlaceInputPin("SampleGrabberInputPin", filter, phr, u"Input"), grabber_(filter) {}

SampleGrabberInputPin::~SampleGrabberInputPin() {
    if (private_allocator_ != nullptr) private_allocator_->Release();
}

HRESULT SampleGrabberInputPin::SetMediaType(const AM_MEDIA_TYPE* type) {
    // Picked up and cleared by the next Transform that has a callback.
    media_type_changed_ = TRUE;
    return D_CInPlaceInputPin::SetMediaType(type);
}

HRESULT SampleGrabberInputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // One type is offered, at position 0, with only the major type filled in; that is a null GUID
    // while no accepted type is set.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    std::memset(type, 0, sizeof(*type));
    type->majortype = grabber_->accepted_type_.majortype;
    return S_OK;
}

HRESULT SampleGrabberInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    D_CPinBase* out = grabber_->OutputPin();
    // Samples pass through with their type unchanged, so once the output is connected the types
    // worth offering are those of the downstream pin.
    if (out != nullptr && out->IsConnected()) return out->GetConnected()->EnumMediaTypes(types);
    return D_CPinBase::EnumMediaTypes(types);
}

HRESULT SampleGrabberInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
    if (private_allocator_ != nullptr) {
        // With a delivery buffer set, samples must land in the caller's memory, so an upstream pin
        // that settles on another allocator is refused.
        if (allocator != static_cast<IMemAllocator*>(private_allocator_)) return E_FAIL;
        if (read_only && grabber_->ModifiesData()) return E_FAIL;
    }
    return D_CInPlaceInputPin::NotifyAllocator(allocator, read_only);
}

HRESULT SampleGrabberInputPin::GetAllocator(IMemAllocator** allocator) {
    if (private_allocator_ == nullptr) return D_CInPlaceInputPin::GetAllocator(allocator);
    if (allocator == nullptr) return E_POINTER;
    *allocator = private_allocator_;
    // This reference is for the caller, who releases it.
    private_allocator_->AddRef();
    return S_OK;
}

HRESULT SampleGrabberInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (props == nullptr) return E_POINTER;
    if (private_allocator_ == nullptr) return D_CInPlaceInputPin::GetAllocatorRequirements(props);
    *props = delivery_props_;
    return S_OK;
}

HRESULT SampleGrabberInputPin::SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE* buffer) {
    // The caller supplies a single block, so just one sample can be in flight.
    if (props.cBuffers != 1) return E_INVALIDARG;
    if (buffer == nullptr) return E_POINTER;
    // Only the pointer is kept: the caller still owns the memory, which must outlive its use by
    // the allocator.
    delivery_buffer_ = buffer;
    delivery_props_ = props;
    if (private_allocator_ != nullptr) {
        private_allocator_->Release();
        private_allocator_ = nullptr;
    }
    HRESULT hr = S_OK;
    private_allocator_ = new (std::nothrow) SampleGrabberAllocator(this, &hr);
    if (private_allocator_ == nullptr) return E_OUTOFMEMORY;
    // The pin's own reference, released by the destructor or by the next SetDeliveryBuffer.
    private_allocator_->AddRef();
    return hr;
}

// ---- SampleGrabberAllocator

SampleGrabberAllocator::SampleGrabberAllocator(SampleGrabberInputPin* pin, HRESULT* phr)
    : D_CMemoryAllocator("SampleGrabberAllocator", nullptr, phr), pin_(pin) {}

// The buffer is the caller's: forget it before the memory allocator frees what it holds.
SampleGrabberAllocator::~SampleGrabberAllocator() {
    buffer_ = nullptr;
}

HRESULT SampleGrabberAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                              ALLOCATOR_PROPERTIES* actual) {
    HRESULT hr = D_CMemoryAllocator::SetProperties(request, actual);
    if (FAILED(hr)) return hr;
    const ALLOCATOR_PROPERTIES& d = pin_->DeliveryProperties();
    if (request->cbAlign != d.cbAlign) return VFW_E_BADALIGN;
    if (request->cbPrefix != d.cbPrefix) return E_FAIL;
    // Asking for less is fine, more is not: with a 4096-byte delivery buffer a request for 1000
    // succeeds and gets 4096, while 5000 fails.
    if (request->cbBuffer > d.cbBuffer || request->cBuffers > d.cBuffers) return E_FAIL;
    *actual = d;
    // Replaces what the base call took from the request, so that Alloc works with the delivery
    // buffer's real layout.
    count_ = d.cBuffers;
    size_ = d.cbBuffer;
    alignment_ = d.cbAlign;
    prefix_ = d.cbPrefix;
    return S_OK;
}

HRESULT SampleGrabberAllocator::Alloc() {
    D_CAutoLock lock(&lock_);
    HRESULT hr = D_CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // S_FALSE from the base means nothing has changed since the last allocation, so the existing
    // samples stay in use.
    if (hr == S_FALSE) return S_OK;
    if (allocated_ > 0) {
        // Only the sample objects are deleted; the memory they point to belongs to the caller.
        while (free_list_ != nullptr) {
            D_CMediaSample* s = free_list_;
            free_list_ = s->next_free;
            delete s;
        }
        free_count_ = 0;
        allocated_ = 0;
    }
    // The distance from one sample to the next is rounded up to the alignment: size 1000 with
    // prefix 10 and alignment 16 gives 1010, rounded to 1024.
    LONG aligned = size_ + prefix_;
    if (alignment_ > 1) aligned = (aligned + alignment_ - 1) / alignment_ * alignment_;
    buffer_ = pin_->DeliveryBuffer();
    if (buffer_ == nullptr) return E_OUTOFMEMORY;
    // The data of each sample starts after the prefix, so the caller's block must hold the prefix
    // as well as the buffer size.
    for (; allocated_ < count_; ++allocated_) {
        auto* s = new (std::nothrow)
            D_CMediaSample(nullptr, this, &hr, buffer_ + prefix_ + allocated_ * aligned, size_);
        if (s == nullptr) return E_OUTOFMEMORY;
        s->next_free = free_list_;
        free_list_ = s;
        ++free_count_;
    }
    // Cleared only after every sample exists, so an Alloc that ran out of memory halfway is done
    // afresh next time.
    changed_ = false;
    return S_OK;
}
