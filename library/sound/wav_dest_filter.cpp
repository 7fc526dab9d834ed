// The WAV writer filter: byte positions for its samples and the header at the stop.
#include "library/sound/wav_dest_filter.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

inline constexpr CLSID CLSID_WavDest = {
    0x3C78B8E2, 0x6C4D, 0x11D1, {0xAD, 0xE2, 0x00, 0x00, 0xF8, 0x75, 0x4B, 0x99}};

const D_CFilterSetup kWavDestSetup = {&CLSID_WavDest, u"WAV Dest", 0x200000, 0};

// Writes the low byte first, the order RIFF sizes use, whatever the host's own order: 0x12345678
// becomes 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const D_CFactoryTemplate g_WavDestTemplate = {
    u"WAV Dest", &CLSID_WavDest, D_CWavDestFilter::CreateInstance, nullptr, &kWavDestSetup};

// ---- D_CWavDestFilter

D_CWavDestFilter* D_CWavDestFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
    // A failure inside the constructor still yields a non-null filter and shows only in *phr, so a
    // caller has to test both.
    return new (std::nothrow) D_CWavDestFilter(outer, phr);
}

D_CWavDestFilter::D_CWavDestFilter(IUnknown* outer, HRESULT* phr)
    : D_CTransformFilterBase(nullptr, outer, CLSID_WavDest, phr) {
    if (phr != nullptr && FAILED(*phr)) return;
    // The pins report into this local result, so their failure is noticed even when the caller
    // passes no phr. A pin is stored in its member only after its own constructor succeeded; one
    // that failed is deleted here.
    HRESULT hr = S_OK;
    auto* out = new (std::nothrow) D_CWavDestOutputPin(this, &hr);
    if (out == nullptr) {
        if (phr != nullptr) *phr = E_OUTOFMEMORY;
        return;
    }
    if (FAILED(hr)) {
        delete out;
        if (phr != nullptr) *phr = hr;
        return;
    }
    output_ = out;
    auto* in = new (std::nothrow) D_CTransformInputPin("Transform input pin", this, &hr, u"In");
    if (in == nullptr) {
        if (phr != nullptr) *phr = E_OUTOFMEMORY;
        return;
    }
    if (FAILED(hr)) {
        delete in;
        if (phr != nullptr) *phr = hr;
        return;
    }
    input_ = in;
}

HRESULT D_CWavDestFilter::CheckInputType(const AM_MEDIA_TYPE* type) {
    // Only the kind of format block matters, not its format tag: StopStreaming copies the block
    // byte for byte into the "fmt " chunk, so compressed audio is accepted as well as PCM.
    return type->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT D_CWavDestFilter::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE*) {
    HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT D_CWavDestFilter::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    // One type is offered, at position 0, and it is the one the output pin's CheckMediaType
    // accepts.
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (type == nullptr) return E_POINTER;
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_WAVE;
    return S_OK;
}

// The output buffer is sized from the input pin's allocator, because Transform copies each sample
// whole. The input therefore has to be connected first.
HRESULT D_CWavDestFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (input_ == nullptr || !input_->IsConnected()) return E_UNEXPECTED;
    if (allocator == nullptr || props == nullptr) return E_POINTER;
    IMemAllocator* upstream = nullptr;
    HRESULT hr = input_->GetAllocator(&upstream);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES theirs{};
    hr = upstream->GetProperties(&theirs);
    upstream->Release();
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES want{1, theirs.cbBuffer, 1, props->cbPrefix}, got{};
    hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // SetProperties may succeed and still grant less than was asked for, so the granted count and
    // size are compared as well.
    return got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT D_CWavDestFilter::StartStreaming() {
    data_count_ = 0;
    // 28 is the fixed part of the header: 12 bytes of RIFF, size and WAVE, 8 for the "fmt " chunk
    // header and 8 for the "data" one. An 18-byte format gives 46, so the first audio byte lands
    // at offset 46 and the space before it stays free for StopStreaming.
    header_length_ = input_->CurrentMediaType().cbFormat + 28;
    return S_OK;
}

HRESULT D_CWavDestFilter::Receive(IMediaSample* sample) {
    // Transform advances the count before the sample is delivered. Putting it back on any result
    // but S_OK, S_FALSE included, gives the next sample the same byte position, so the file gets
    // no gap.
    const uint32_t kept = data_count_;
    HRESULT hr = D_CTransformFilterBase::Receive(sample);
    if (hr != S_OK) data_count_ = kept;  // a delivery that failed leaves the count as it was
    return hr;
}

HRESULT D_CWavDestFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (in == nullptr || out == nullptr) return E_POINTER;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    in->GetPointer(&from);
    out->GetPointer(&to);
    const LONG length = in->GetActualDataLength();
    // Checked before the copy, which would otherwise run past the end of the output buffer.
    if (length > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(to, from, static_cast<size_t>(length));
    REFERENCE_TIME start, stop;
    if (in->GetTime(&start, &stop) >= 0) out->SetTime(&start, &stop);
    LONGLONG media_start, media_stop;
    if (in->GetMediaTime(&media_start, &media_stop) == S_OK)
        out->SetMediaTime(&media_start, &media_stop);
    AM_MEDIA_TYPE* type = nullptr;
    // S_OK means the sample carries a format change, handed over as an allocated copy that the
    // receiver has to free; with no change the result is S_FALSE.
    if (in->GetMediaType(&type) == S_OK) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    HRESULT hr = out->SetActualDataLength(length);
    if (FAILED(hr)) return hr;
    const uint64_t n = static_cast<uint32_t>(out->GetActualDataLength());
    // The RIFF size fields hold 32 bits, so header and data together must stay within 4294967295
    // bytes. The sum is made in 64 bits so that it cannot wrap past the test; with a 46-byte
    // header the data may reach 4294967249 bytes.
    if (uint64_t(header_length_) + data_count_ + n > 0xFFFFFFFFu) return E_FAIL;
    REFERENCE_TIME byte_start = static_cast<REFERENCE_TIME>(header_length_) + data_count_;
    REFERENCE_TIME byte_stop = byte_start + static_cast<REFERENCE_TIME>(n);
    data_count_ += static_cast<uint32_t>(n);
    // Replaces the clock times copied above with byte offsets, the stop being one past the last
    // byte. After a 46-byte header, a first sample of 4096 bytes is stamped 46 to 4142 and the
    // next one starts at 4142.
    out->SetTime(&byte_start, &byte_stop);
    return S_OK;
}

// The sizes are known only once all the data has passed, so the header is written last, over the
// space left at the start of the stream. It needs the output still connected to a pin that offers
// IStream.
HRESULT D_CWavDestFilter::StopStreaming() {
    IPin* downstream = output_ != nullptr ? output_->GetConnected() : nullptr;
    if (downstream == nullptr) return E_FAIL;
    void* unknown = nullptr;
    HRESULT hr = downstream->QueryInterface(IID_IStream, &unknown);
    if (FAILED(hr)) return hr;
    auto* stream = static_cast<IStream*>(unknown);
    const AM_MEDIA_TYPE& in_type = input_->CurrentMediaType();
    const uint32_t format_bytes = in_type.cbFormat;
    std::vector<uint8_t> header(header_length_, 0);
    // The header's length was fixed in StartStreaming while the format size is read afresh here;
    // the fields are filled in only if they fit in the buffer.
    if (header.size() >= 28 + size_t(format_bytes)) {
        std::memcpy(header.data(), "RIFF", 4);
        // The RIFF size leaves out its own 8 bytes of id and size, hence 20 rather than 28: 1000
        // data bytes with an 18-byte format give 1038 for a file of 1046.
        Put32(&header[4], data_count_ + format_bytes + 20);
        std::memcpy(&header[8], "WAVEfmt ", 8);
        Put32(&header[16], format_bytes);
        if (format_bytes > 0) std::memcpy(&header[20], in_type.pbFormat, format_bytes);
        std::memcpy(&header[20 + format_bytes], "data", 4);
        Put32(&header[24 + format_bytes], data_count_);
    }
    LARGE_INTEGER zero{};
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) {
        ULONG written = 0;
        hr = stream->Write(header.data(), static_cast<ULONG>(header.size()), &written);
    }
    stream->Release();
    return hr;
}

// ---- D_CWavDestOutputPin

D_CWavDestOutputPin::D_CWavDestOutputPin(D_CTransformFilterBase* filter, HRESULT* phr)
    : D_CTransformOutputPin(nullptr, filter, phr, u"Out") {}

HRESULT D_CWavDestOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    // A refusal is S_FALSE, which is a success code, so callers have to compare with S_OK rather
    // than use FAILED.
    return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_WAVE ? S_OK
                                                                                     : S_FALSE;
}

HRESULT D_CWavDestOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    // Names D_CPinBase outright, so any version in D_CTransformOutputPin is passed over.
    return D_CPinBase::EnumMediaTypes(types);
}
