// The memory stream, the reader filter and its pull pin.
#include "library/sound/memory_reader.h"

#include <cstring>

// ---- D_CMemStream

// A negative length would make every read's remainder a huge count: the stream is empty.
D_CMemStream::D_CMemStream(BYTE* data, LONGLONG length, DWORD rate)
    : data_(data), length_(length < 0 ? 0 : length), rate_(rate), start_time_(timeGetTime()) {
    InitializeCriticalSection(&lock_);
}

D_CMemStream::~D_CMemStream() {
    DeleteCriticalSection(&lock_);
}

// S_FALSE is a success code, so a caller must compare with S_OK to notice a refused seek, which
// leaves the old position in place. A position equal to the length is accepted, and the next read
// then gives 0 bytes. No lock is taken here: a seek and its read stay together only if the caller
// holds Lock() around both, which Read allows because the owning thread can enter a critical
// section again.
HRESULT D_CMemStream::SetPointer(LONGLONG position) {
    if (position < 0 || position > length_) return S_FALSE;
    position_ = position;
    return S_OK;
}

HRESULT D_CMemStream::Read(BYTE* buffer, DWORD count, BOOL, LPDWORD read) {
    EnterCriticalSection(&lock_);
    const DWORD now = timeGetTime();
    DWORD n = count;
    // Clips the read at the end of the data: with 100 bytes, position 90 and a count of 20, n
    // becomes 10.
    if (position_ + count > length_) n = static_cast<DWORD>(length_ - position_);
    // Data arrives at `rate` bytes a millisecond; a read of data not yet there waits for it.
    const DWORD arrival = rate_ == 0 ? 0 : static_cast<DWORD>(position_ + n) / rate_;
    // The unsigned difference stays right when timeGetTime wraps to 0. At 100 bytes a millisecond
    // the first 1000 bytes are due at 10 ms, so a read made 4 ms after the start sleeps for 6,
    // still holding the lock.
    const DWORD elapsed = now - start_time_;
    if (elapsed < arrival) Sleep(arrival - elapsed);
    if (n > 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    *read = n;
    LeaveCriticalSection(&lock_);
    return S_OK;
}

LONGLONG D_CMemStream::Size(LONGLONG* available) {
    if (available != nullptr) {
        // The product needs 64 bits, as both factors can fill 32. After 20 ms at 50 bytes a
        // millisecond 1000 bytes have arrived, and a stream of 800 bytes reports 800.
        const uint64_t arrived =
            static_cast<uint64_t>(timeGetTime() - start_time_) * static_cast<uint64_t>(rate_);
        *available =
            static_cast<uint64_t>(length_) < arrived ? length_ : static_cast<LONGLONG>(arrived);
    }
    return length_;
}

DWORD D_CMemStream::Alignment() {
    return 1;
}
void D_CMemStream::Lock() {
    EnterCriticalSection(&lock_);
}
void D_CMemStream::Unlock() {
    LeaveCriticalSection(&lock_);
}

// ---- D_CAsyncSourceFilter and D_CMemReader

inline constexpr CLSID CLSID_AsyncSourceFilter = {
    0xC553F2C0, 0x1529, 0x11D0, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

D_CAsyncSourceFilter::D_CAsyncSourceFilter(const char* name, IUnknown* outer,
                                           D_CAsyncStream* stream, HRESULT* phr)
    : D_CFilterBase(name, outer, &lock_, CLSID_AsyncSourceFilter, phr),
      queue_(stream),
      pin_(new (std::nothrow) D_CAsyncSourcePin(phr, this, &queue_, &lock_)) {
    // The filter exists without a pin in this case; the failure shows only in *phr and in the null
    // that GetPin returns.
    if (pin_ == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    InitMediaType(&offered_);
}

D_CAsyncSourceFilter::~D_CAsyncSourceFilter() {
    FreeMediaType(offered_);
    // The pin points at queue_ and lock_, so it is deleted here, while those members still exist.
    delete pin_;
}

D_CPinBase* D_CAsyncSourceFilter::GetPin(int n) {
    return n == 0 && GetPinCount() >= 1 ? pin_ : nullptr;
}

HRESULT D_CAsyncSourceFilter::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
    // The pin's own Connect calls this method, so calling it from here would recurse without end;
    // BaseConnect goes straight to the base pin. A derived filter can override this step.
    return pin_->BaseConnect(receive_pin, type);
}

D_CMemReader::D_CMemReader(D_CMemStream* stream, HRESULT* phr)
    : D_CAsyncSourceFilter("Mem Reader", nullptr, stream, phr) {}

D_CMemReader::~D_CMemReader() = default;

HRESULT D_CMemReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The setup interface lives in a nested object that forwards its reference counts to the
    // reader, so holding it keeps the reader referenced.
    if (riid == IID_IAMovieSetup) return GetInterface(&setup_, ppv);
    return D_CAsyncSourceFilter::NonDelegatingQueryInterface(riid, ppv);
}

D_CMemStream* CreateMemStream(BYTE* data, LONGLONG length, DWORD rate) {
    return new (std::nothrow) D_CMemStream(data, length, rate);
}

void DeleteMemStream(D_CMemStream* stream) {
    delete stream;
}

D_CMemReader* CreateMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* phr) {
    auto* reader = new (std::nothrow) D_CMemReader(stream, phr);
    if (reader == nullptr) {
        if (phr != nullptr) *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (type != nullptr) {
        // Frees the format block held so far, since the copy overwrites the pointer to it.
        FreeMediaType(*reader->MutableOfferedType());
        CopyMediaType(reader->MutableOfferedType(), type);
    }
    return reader;
}

void DeleteMemReader(D_CMemReader* reader) {
    delete reader;
}

// ---- D_CAsyncSourcePin

D_CAsyncSourcePin::D_CAsyncSourcePin(HRESULT* phr, D_CAsyncSourceFilter* filter,
                                     D_CAsyncReadQueue* queue, D_CCritSec* lock)
    : D_CPinBase(nullptr, filter, lock, phr, u"Output", PINDIR_OUTPUT),
      source_(filter),
      queue_(queue) {}

HRESULT D_CAsyncSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IAsyncReader) {
        // Remembers that the peer asked for the pull interface during this connection attempt.
        // CheckConnect clears the flag when an attempt begins, and CompleteConnect refuses the
        // connection if it is still clear.
        asked_ = TRUE;
        return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    }
    return D_CPinBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT D_CAsyncSourcePin::CheckConnect(IPin* pin) {
    asked_ = FALSE;
    return D_CPinBase::CheckConnect(pin);
}

HRESULT D_CAsyncSourcePin::BreakConnect() {
    asked_ = FALSE;
    return S_OK;
}

// A peer that does not pull through IAsyncReader cannot stay connected.
HRESULT D_CAsyncSourcePin::CompleteConnect(IPin* receive_pin) {
    if (!asked_) return E_FAIL;
    return D_CPinBase::CompleteConnect(receive_pin);
}

HRESULT D_CAsyncSourcePin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position < 0) return E_INVALIDARG;
    // One type is offered, at position 0. This success code ends an enumeration; it is not an
    // error.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr) return E_POINTER;
    if (source_ == nullptr) return E_UNEXPECTED;
    return CopyMediaType(type, source_->OfferedType());
}

HRESULT D_CAsyncSourcePin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    D_CAutoLock lock(lock_);
    const AM_MEDIA_TYPE* offered = source_->OfferedType();
    // The major types must match, while an offered subtype of GUID_NULL accepts every subtype. A
    // mismatch gives S_FALSE, which SUCCEEDED would take for acceptance.
    if (type->majortype == offered->majortype &&
        (offered->subtype == GUID_NULL || type->subtype == offered->subtype))
        return S_OK;
    return S_FALSE;
}

HRESULT D_CAsyncSourcePin::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
    return source_->Connect(receive_pin, type);
}

HRESULT D_CAsyncSourcePin::BeginFlush() {
    return queue_->BeginFlush();
}

HRESULT D_CAsyncSourcePin::EndFlush() {
    return queue_->EndFlush();
}

HRESULT D_CAsyncSourcePin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                            IMemAllocator** actual) {
    if (preferred == nullptr || props == nullptr || actual == nullptr) return E_POINTER;
    LONG alignment = 1;
    queue_->Alignment(&alignment);
    // The mask test works for alignments that are powers of two. With 4, a requested 6 leaves 2
    // under the mask and is replaced by 4, while 8 is kept.
    if (props->cbAlign == 0 || (props->cbAlign & (alignment - 1)) != 0) props->cbAlign = alignment;
    ALLOCATOR_PROPERTIES got{};
    HRESULT hr = preferred->SetProperties(props, &got);
    // An allocator may succeed and still settle on other properties than those asked for, so the
    // alignment it really took is tested before it is accepted.
    if (SUCCEEDED(hr) && (got.cbAlign & (alignment - 1)) == 0) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    HRESULT made = S_OK;
    auto* own = new (std::nothrow) D_CMemoryAllocator(nullptr, nullptr, &made);
    if (own == nullptr) return E_OUTOFMEMORY;
    if (FAILED(made)) {
        delete own;
        return made;
    }
    void* allocator = nullptr;
    // This query takes the first reference on the new allocator. Before it the object is deleted
    // directly; after it, Release must end its life.
    if (FAILED(own->NonDelegatingQueryInterface(IID_IMemAllocator, &allocator))) {
        delete own;
        return E_NOINTERFACE;
    }
    auto* mine = static_cast<IMemAllocator*>(allocator);
    hr = mine->SetProperties(props, &got);
    if (SUCCEEDED(hr) && (got.cbAlign & (alignment - 1)) == 0) {
        *actual = mine;
        return S_OK;
    }
    mine->Release();
    return FAILED(hr) ? hr : VFW_E_BADALIGN;
}

HRESULT D_CAsyncSourcePin::ReadRange(IMediaSample* sample, LONGLONG* position, LONG* length) {
    REFERENCE_TIME start = 0, stop = 0;
    // The sample's times carry byte offsets multiplied by kUnitsPerSecond: a start of 4096 units
    // and a stop of 6144 mean 2048 bytes from position 4096.
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) return hr;
    *position = start / kUnitsPerSecond;
    // The difference is taken unsigned, as no two times overflow it there, and the length stays
    // in 64 bits until it is known to fit the sample. A stop a byte or more before the start
    // would give a negative length, which the read takes as a huge count.
    const bool backwards = stop < start;
    const uint64_t apart = backwards ? static_cast<uint64_t>(start) - static_cast<uint64_t>(stop)
                                     : static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
    if (backwards && apart >= static_cast<uint64_t>(kUnitsPerSecond)) return E_INVALIDARG;
    LONGLONG bytes = backwards ? 0 : static_cast<LONGLONG>(apart / kUnitsPerSecond);
    LONGLONG total = 0, available = 0;
    queue_->Length(&total, &available);
    if (*position + bytes > total) {
        LONG alignment = 1;
        queue_->Alignment(&alignment);
        // An aligned read may run past the last byte to the end of its block. With 1000 bytes and
        // an alignment of 512 the limit becomes 1024, so 1024 bytes asked for at 512 are cut to
        // 512 and the sample's stop time is moved to match.
        total = (total + alignment - 1) / alignment * alignment;
        if (*position + bytes > total) {
            bytes = total - *position;
            stop = total * kUnitsPerSecond;
            sample->SetTime(&start, &stop);
        }
    }
    // A range that starts past the end reads nothing: the stream refuses its seek.
    if (bytes < 0) bytes = 0;
    // A range longer than the sample's buffer would be read past its end.
    if (bytes > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    *length = static_cast<LONG>(bytes);
    return S_OK;
}

HRESULT D_CAsyncSourcePin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (sample == nullptr) return E_POINTER;
    LONGLONG position = 0;
    LONG length = 0;
    HRESULT hr = ReadRange(sample, &position, &length);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    // The sample travels as the request's context, and WaitForNext gets it back from there. No
    // reference is added here, so the caller must keep the sample alive until then.
    return queue_->Request(position, length, TRUE, buffer, sample, user);
}

HRESULT D_CAsyncSourcePin::SyncReadAligned(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    LONGLONG position = 0;
    LONG length = 0;
    HRESULT hr = ReadRange(sample, &position, &length);
    if (FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr)) return hr;
    // Starts at 0 so that the sample is marked empty if the queue reports no count.
    LONG actual = 0;
    hr = queue_->SyncReadAligned(position, length, buffer, &actual, sample);
    sample->SetActualDataLength(actual);
    return hr;
}

HRESULT D_CAsyncSourcePin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    if (sample == nullptr) return E_POINTER;
    LPVOID context = nullptr;
    LONG actual = 0;
    DWORD_PTR scratch = 0;
    // The caller may pass no place for the user value, so the queue gets a scratch one. *sample is
    // set on failure as well: a sample whose read failed still returns to its owner, and null
    // means that none came back.
    HRESULT hr = queue_->WaitForNext(timeout, &context, user != nullptr ? user : &scratch, &actual);
    if (SUCCEEDED(hr) && context != nullptr)
        static_cast<IMediaSample*>(context)->SetActualDataLength(actual);
    *sample = static_cast<IMediaSample*>(context);
    return hr;
}

HRESULT D_CAsyncSourcePin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    return queue_->SyncRead(position, length, buffer);
}

HRESULT D_CAsyncSourcePin::Length(LONGLONG* total, LONGLONG* available) {
    return queue_->Length(total, available);
}
