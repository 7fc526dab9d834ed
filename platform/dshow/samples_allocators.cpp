// Media samples and the allocators that hand them out: a free list, a commit state and, for the
// memory allocator, one block that holds every sample's bytes.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dshow/base_classes.h"
#include "platform/win32/kernel/kernel.h"

// ---- D_CMediaSample

D_CMediaSample::D_CMediaSample(const char*, D_CBaseAllocator* allocator, HRESULT*, BYTE* buffer,
                               LONG length)
    : allocator_(allocator), buffer_(buffer), size_(length) {}

D_CMediaSample::~D_CMediaSample() {
    // Just the media type belongs to the sample. The bytes at buffer_ are not freed here; in
    // D_CMemoryAllocator they are a slice of its shared block.
    DeleteMediaType(media_type_);
}

HRESULT D_CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown)
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG D_CMediaSample::AddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG D_CMediaSample::Release() {
    // The count is kept in a local because, once the sample is handed back or deleted, its members
    // may no longer be read.
    const LONG left = --references_;
    if (left == 0) {
        if (allocator_ != nullptr) {
            // The reset has to come before ReleaseBuffer. As soon as the sample is on the free
            // list, another thread can take it and start filling it in.
            ResetForDelivery();
            allocator_->ReleaseBuffer(this);
        } else {
            delete this;
        }
    }
    return static_cast<ULONG>(left);
}

void D_CMediaSample::ResetForDelivery() {
    // Clearing the flags is enough to invalidate the stored times: GetTime and GetMediaTime check
    // their flag before reading the values.
    flags_ = 0;
    type_flags_ = 0;
    stream_id_ = AM_STREAM_MEDIA;
    actual_ = 0;
    DeleteMediaType(media_type_);
    media_type_ = nullptr;
}

HRESULT D_CMediaSample::GetPointer(BYTE** buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
}

LONG D_CMediaSample::GetSize() {
    return size_;
}

HRESULT D_CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    // With a start time alone, the stop is given as one unit later and the result is a success
    // code other than S_OK. A start of 400 yields a stop of 401 with VFW_S_NO_STOP_TIME, so
    // callers that compare with S_OK treat it differently from those that use FAILED.
    if (flags_ & AM_SAMPLE_STOPVALID) {
        *stop = stop_;
        return S_OK;
    }
    *stop = start_ + 1;
    return VFW_S_NO_STOP_TIME;
}

HRESULT D_CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    // Both flags are dropped first, so a null start clears the times altogether, and a stop given
    // without a start is ignored.
    flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (start != nullptr) {
        start_ = *start;
        flags_ |= AM_SAMPLE_TIMEVALID;
        if (stop != nullptr) {
            stop_ = *stop;
            flags_ |= AM_SAMPLE_STOPVALID;
        }
    }
    return S_OK;
}

HRESULT D_CMediaSample::IsSyncPoint() {
    return (flags_ & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

HRESULT D_CMediaSample::SetSyncPoint(BOOL sync) {
    flags_ = sync ? (flags_ | AM_SAMPLE_SPLICEPOINT) : (flags_ & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}

HRESULT D_CMediaSample::IsPreroll() {
    return (flags_ & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

HRESULT D_CMediaSample::SetPreroll(BOOL preroll) {
    flags_ = preroll ? (flags_ | AM_SAMPLE_PREROLL) : (flags_ & ~AM_SAMPLE_PREROLL);
    return S_OK;
}

LONG D_CMediaSample::GetActualDataLength() {
    return actual_;
}

HRESULT D_CMediaSample::SetActualDataLength(LONG length) {
    // The length may equal the buffer size but not exceed it, and a rejected value leaves the old
    // length in place.
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
}

HRESULT D_CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    // S_FALSE with a null type means that the format has not changed since the previous sample.
    // Otherwise the caller receives its own copy and has to free it.
    if (!(flags_ & AM_SAMPLE_TYPECHANGED) || media_type_ == nullptr) return S_FALSE;
    *type = CreateMediaType(media_type_);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT D_CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(media_type_);
    media_type_ = nullptr;
    // A null type withdraws the format change. For any other type, the flag is set once the copy
    // has been made.
    if (type == nullptr) {
        flags_ &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    media_type_ = CreateMediaType(type);
    if (media_type_ == nullptr) return E_OUTOFMEMORY;
    flags_ |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT D_CMediaSample::IsDiscontinuity() {
    return (flags_ & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

HRESULT D_CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    flags_ = discontinuity ? (flags_ | AM_SAMPLE_DATADISCONTINUITY)
                           : (flags_ & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

HRESULT D_CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (start == nullptr || stop == nullptr) return E_POINTER;
    if (!(flags_ & AM_SAMPLE_MEDIATIMEVALID)) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = media_start_;
    *stop = media_stop_;
    return S_OK;
}

HRESULT D_CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    // The two media times are valid only as a pair, so leaving out either one clears them.
    if (start == nullptr || stop == nullptr) {
        flags_ &= ~AM_SAMPLE_MEDIATIMEVALID;
        return S_OK;
    }
    media_start_ = *start;
    media_stop_ = *stop;
    flags_ |= AM_SAMPLE_MEDIATIMEVALID;
    return S_OK;
}

HRESULT D_CMediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (properties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    // The copy is cut to the caller's size, and cbData says how many bytes were written. A size of
    // 12 yields the first three DWORD fields: cbData, the type-specific flags and the sample
    // flags.
    p.cbData = size < sizeof(p) ? size : sizeof(p);
    p.dwTypeSpecificFlags = type_flags_;
    p.dwSampleFlags = flags_;
    p.lActual = actual_;
    p.tStart = start_;
    p.tStop = stop_;
    p.dwStreamId = stream_id_;
    // This is the sample's own pointer, not a copy as in GetMediaType. The caller must not free
    // it, and it goes stale when the type is replaced or the sample is recycled.
    p.pMediaType = (flags_ & AM_SAMPLE_TYPECHANGED) ? media_type_ : nullptr;
    p.pbBuffer = buffer_;
    p.cbBuffer = size_;
    std::memcpy(properties, &p, p.cbData);
    return S_OK;
}

HRESULT D_CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
    if (properties == nullptr) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    std::memcpy(&p, properties, size < sizeof(p) ? size : sizeof(p));
    // The length is checked before any member changes, so a rejected call leaves the sample as it
    // was. The buffer pointer and size in the structure are ignored, since those are fixed at
    // construction.
    if (p.lActual < 0 || p.lActual > size_) return VFW_E_BUFFER_OVERFLOW;
    type_flags_ = p.dwTypeSpecificFlags;
    // The type-changed flag is held back here and set by SetMediaType once the new type has been
    // copied.
    flags_ = p.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED;
    actual_ = p.lActual;
    start_ = p.tStart;
    stop_ = p.tStop;
    stream_id_ = p.dwStreamId;
    if (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) return SetMediaType(p.pMediaType);
    return S_OK;
}

// ---- D_CBaseAllocator

D_CBaseAllocator::D_CBaseAllocator(const char* object_name, IUnknown*, HRESULT* phr)
    : D_CUnknownBase(object_name), available_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
    // The event is manual-reset and starts signalled. One signal therefore wakes all threads
    // waiting in GetBuffer, and each of them checks the state again under the lock.
    if (available_ == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

D_CBaseAllocator::~D_CBaseAllocator() {
    if (available_ != nullptr) CloseHandle(available_);
}

HRESULT D_CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMemAllocator || riid == IID_IUnknown)
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return D_CUnknownBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT D_CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                        ALLOCATOR_PROPERTIES* actual) {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    D_CAutoLock lock(&lock_);
    // Sizes can change only while decommitted and with every sample back on the free list. The
    // values are merely recorded here; changed_ tells the next Alloc that the existing memory no
    // longer fits them.
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (allocated_ != free_count_) return VFW_E_BUFFERS_OUTSTANDING;
    *actual = *request;
    count_ = request->cBuffers;
    size_ = request->cbBuffer;
    alignment_ = request->cbAlign;
    prefix_ = request->cbPrefix;
    changed_ = true;
    return S_OK;
}

HRESULT D_CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (props == nullptr) return E_POINTER;
    D_CAutoLock lock(&lock_);
    props->cBuffers = count_;
    props->cbBuffer = size_;
    props->cbAlign = alignment_;
    props->cbPrefix = prefix_;
    return S_OK;
}

HRESULT D_CBaseAllocator::Commit() {
    D_CAutoLock lock(&lock_);
    if (committed_) return S_OK;
    // Samples from before the decommit are still in use, so their memory still exists, and
    // SetProperties has refused new sizes in the meantime. Calling off the pending decommit is
    // therefore enough, and Alloc is not needed.
    if (decommit_pending_) {
        decommit_pending_ = false;
        committed_ = true;
        return S_OK;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    committed_ = true;
    if (free_count_ == 0) ResetEvent(available_);
    return S_OK;
}

HRESULT D_CBaseAllocator::Decommit() {
    D_CAutoLock lock(&lock_);
    if (!committed_) return S_OK;
    // Clearing this first stops further samples from being handed out. If some are still in use,
    // Free is put off until ReleaseBuffer takes back the last one.
    committed_ = false;
    SetEvent(available_);  // waiters in GetBuffer see the decommit
    if (free_count_ == allocated_) {
        Free();
    } else {
        decommit_pending_ = true;
    }
    return S_OK;
}

HRESULT D_CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                    DWORD flags) {
    if (sample == nullptr) return E_POINTER;
    *sample = nullptr;
    for (;;) {
        {
            // The lock ends with this inner block, before the wait. ReleaseBuffer and Decommit
            // need the same lock to signal the event, so waiting while holding it would never end.
            D_CAutoLock lock(&lock_);
            if (!committed_) return VFW_E_NOT_COMMITTED;
            if (free_list_ != nullptr) {
                D_CMediaSample* s = free_list_;
                free_list_ = s->next_free;
                s->next_free = nullptr;
                --free_count_;
                // Taking the last sample clears the event under the same lock that ReleaseBuffer
                // holds when setting it, so a sample returned in between cannot go unnoticed.
                if (free_list_ == nullptr) ResetEvent(available_);
                NonDelegatingAddRef();  // an outstanding sample keeps its allocator
                // A sample on the free list has a count of zero. This makes it one, so the
                // caller's final Release brings it back to zero and returns it to the list.
                s->AddRef();
                *sample = s;
                return S_OK;
            }
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        }
        WaitForSingleObject(available_, INFINITE);
    }
}

HRESULT D_CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    {
        D_CAutoLock lock(&lock_);
        // The cast goes through IMediaSample2 to the concrete class without a check, so the sample
        // must be a D_CMediaSample. Its next_free link forms the list, with the most recently
        // returned sample handed out first.
        auto* s = static_cast<D_CMediaSample*>(static_cast<IMediaSample2*>(sample));
        s->next_free = free_list_;
        free_list_ = s;
        ++free_count_;
        SetEvent(available_);
        if (decommit_pending_ && free_count_ == allocated_) {
            decommit_pending_ = false;
            Free();
        }
    }
    // This gives back the reference taken in GetBuffer. It must come after the lock's scope has
    // closed, since it may be the last reference and destroy the allocator along with its lock.
    NonDelegatingRelease();
    return S_OK;
}

HRESULT D_CBaseAllocator::Alloc() {
    if (count_ < 1 || size_ < 1 || alignment_ < 1) return VFW_E_SIZENOTSET;
    // S_FALSE counts as success and tells a derived allocator that the sizes are unchanged, so it
    // may keep the memory it has.
    if (!changed_) return S_FALSE;
    return S_OK;
}

// ---- D_CMemoryAllocator

D_CMemoryAllocator::D_CMemoryAllocator(const char* object_name, IUnknown* outer, HRESULT* phr)
    : D_CBaseAllocator(object_name, outer, phr) {}

D_CMemoryAllocator::~D_CMemoryAllocator() {
    // Decommit alone leaves the block in place because Free is empty here, so the memory is
    // released by the explicit ReallyFree.
    Decommit();
    ReallyFree();
}

HRESULT D_CMemoryAllocator::SetProperties(ALLOCATOR_PROPERTIES* request,
                                          ALLOCATOR_PROPERTIES* actual) {
    if (request == nullptr || actual == nullptr) return E_POINTER;
    const LONG align = request->cbAlign;
    // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, while 12 &
    // 11 is 8 and is refused.
    if (align < 1 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    ALLOCATOR_PROPERTIES adjusted = *request;
    // Prefix and data together are rounded up to a multiple of the alignment, and the data size
    // absorbs the difference. For 100 bytes, a prefix of 4 and an alignment of 16, 104 becomes 112
    // and the data size 108. The sums use 64 bits so that large requests cannot overflow before
    // the limit check.
    const int64_t whole = int64_t(request->cbBuffer) + request->cbPrefix;
    const int64_t rounded = (whole + align - 1) / align * align;
    if (rounded - request->cbPrefix > 0x7FFFFFFF) return E_OUTOFMEMORY;
    adjusted.cbBuffer = static_cast<LONG>(rounded - request->cbPrefix);
    return D_CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT D_CMemoryAllocator::Alloc() {
    D_CAutoLock lock(&lock_);
    HRESULT hr = D_CBaseAllocator::Alloc();
    if (FAILED(hr)) return hr;
    // With unchanged sizes, the block and samples from the previous commit are used again.
    if (hr == S_FALSE && buffer_ != nullptr) return S_OK;
    ReallyFree();
    const int64_t aligned = int64_t(size_) + prefix_;
    // The product is formed in 64 bits and capped at the largest positive LONG before it is used
    // as a size.
    const int64_t total = aligned * count_;
    if (total > 0x7FFFFFFF) return E_OUTOFMEMORY;
    buffer_ = static_cast<BYTE*>(std::malloc(static_cast<size_t>(total)));
    if (buffer_ == nullptr) return E_OUTOFMEMORY;
    for (LONG i = 0; i < count_; ++i) {
        // Each sample points just past its own prefix. With 108 data bytes and a prefix of 4, the
        // samples start at offsets 4, 116 and 228. Pushing at the head means that the highest one
        // is handed out first.
        auto* s = new (std::nothrow) D_CMediaSample("Default memory media sample", this, &hr,
                                                    buffer_ + aligned * i + prefix_, size_);
        // Samples made so far stay on the free list and changed_ stays true, so the next Alloc
        // clears them away and starts over.
        if (s == nullptr) return E_OUTOFMEMORY;
        s->next_free = free_list_;
        free_list_ = s;
        ++free_count_;
        ++allocated_;
    }
    changed_ = false;
    SetEvent(available_);
    return S_OK;
}

// Doing nothing here lets the block and its samples outlive a decommit, so a later Commit with the
// same sizes needs no new allocation.
void D_CMemoryAllocator::Free() {}

// Deletes the samples on the free list and then the block they point into. Samples still in use
// would not be found here, so all of them must have come back first. An empty list and a null
// block are fine, which lets Alloc call this before the first allocation.
void D_CMemoryAllocator::ReallyFree() {
    while (free_list_ != nullptr) {
        D_CMediaSample* s = free_list_;
        free_list_ = s->next_free;
        delete s;
    }
    free_count_ = 0;
    allocated_ = 0;
    std::free(buffer_);
    buffer_ = nullptr;
}
