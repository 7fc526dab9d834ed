// The MPEG audio parser and decoder: pulls an MPEG-1/2 audio byte stream through the upstream
// pin's IAsyncReader (queued requests, read by the reader's own thread) and pushes 16-bit PCM
// decoded by the feed decoder the compression manager's MP3 codec uses too, so both routes give
// the same PCM, on a streaming thread of its own.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/dshow/builtin_filters.h"
#include "platform/mpeg_audio/feed_decoder.h"
#include "platform/win32/kernel/kernel.h"

namespace dshow {
namespace {

// Turns an MPEG audio byte stream into timed PCM samples with a pulling input pin, an output pin
// and one worker thread. Connecting the input obtains the reader, probes the head of the stream
// for the PCM format and agrees on an allocator; the output pin has no type to offer before that.
// Pausing from stopped starts the thread, which decodes, pulls more bytes when the decoder runs
// dry, and delivers PCM until end, error or stop. The thread uses reader, allocator and format
// without the lock, so they must not change before Stop has joined it.
inline constexpr CLSID CLSID_MpegAudioDecoder = {
    0x6F4A1E10, 0x3B0C, 0x4D8E, {0x9A, 0x61, 0x2C, 0x50, 0x4D, 0x50, 0x33, 0x41}};

using Step = mpeg_audio::FeedDecoder::Step;

constexpr LONG kReadBytes = 16384;     // one pull request
constexpr LONG kOutputBytes = 32768;   // one PCM sample downstream
constexpr LONG kProbeBytes = 1 << 16;  // enough to find the first frames behind a tag

// The length of the MPEG audio frame whose header starts at `p`, or 0 when it is none.
size_t FrameLength(const uint8_t* p, size_t n) {
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    // The two layer bits count backwards: 3 is Layer I, 1 is Layer III, and 0 gives 4, a reserved
    // value rejected below.
    const int layer = 4 - ((p[1] >> 1) & 3);
    const int bitrate_index = p[2] >> 4, rate_index = (p[2] >> 2) & 3;
    // Bitrate index 0 means free format, whose length the header cannot give. The check also keeps
    // the table lookups below in range.
    if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return 0;
    static const int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    // The table holds MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
    // becomes 22050 or 11025.
    const int rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index] * 1000;
    const int padding = (p[2] >> 1) & 1;
    if (layer == 1) return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    // The factor is samples per frame / 8: 1152 samples give 144, and the 576 of low-rate Layer
    // III give 72. Header FF FB 90 00 is MPEG-1 Layer III at 128 kbit/s and 44100 Hz, so 144 *
    // 128000 / 44100 gives 417 bytes.
    const int factor = layer == 3 && !mpeg1 ? 72 : 144;
    return static_cast<size_t>(factor * bitrate / rate + padding);
}

// An MPEG audio stream starts, behind an optional ID3v2 tag, with a frame that is followed by
// another one (or by the end of the data).
bool LooksLikeMpegAudio(const uint8_t* p, size_t n) {
    size_t at = 0;
    if (n >= 10 && p[0] == 'I' && p[1] == 'D' && p[2] == '3') {
        // The tag size is stored as four bytes of seven bits each and leaves out the 10-byte
        // header: size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the audio starts at 267.
        at = 10 + (size_t(p[6] & 0x7F) << 21 | size_t(p[7] & 0x7F) << 14 |
                   size_t(p[8] & 0x7F) << 7 | size_t(p[9] & 0x7F));
        if (p[5] & 0x10) at += 10;
    }
    if (at >= n) return at > 0;  // a tag longer than what was read: libmpg123 decides
    const size_t first = FrameLength(p + at, n - at);
    if (first == 0) return false;
    if (at + first >= n) return at + first == n;
    return FrameLength(p + at + first, n - at - first) != 0;
}

class Decoder;

// Input pin that owns the counted references to the reader and allocator the decoder thread works
// with. They are taken while connecting and dropped in BreakConnect or the destructor.
class PullPin : public D_CPinBase {
  public:
    PullPin(Decoder* decoder, D_CCritSec* lock, HRESULT* phr);
    ~PullPin() override { Drop(reader_), Drop(allocator_); }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        if (!(type->majortype == MEDIATYPE_Stream)) return S_FALSE;
        // A GUID_NULL subtype passes here because CompleteConnect probes the bytes themselves.
        return type->subtype == MEDIASUBTYPE_MPEG1Audio || type->subtype == GUID_NULL ? S_OK
                                                                                      : S_FALSE;
    }
    // The upstream pin must be a reader; asking for it is part of the connection.
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = D_CPinBase::CheckConnect(pin);
        if (FAILED(hr)) return hr;
        void* reader = nullptr;
        hr = pin->QueryInterface(IID_IAsyncReader, &reader);
        if (FAILED(hr)) return hr;
        // A reader kept from an earlier attempt is released before the new reference from
        // QueryInterface replaces it.
        Drop(reader_);
        reader_ = static_cast<IAsyncReader*>(reader);
        return S_OK;
    }
    HRESULT CompleteConnect(IPin* receive_pin) override;
    HRESULT BreakConnect() override {
        Drop(reader_);
        Drop(allocator_);
        return S_OK;
    }
    HRESULT Active() override {
        return allocator_ != nullptr ? allocator_->Commit() : E_UNEXPECTED;
    }
    HRESULT Inactive() override { return allocator_ != nullptr ? allocator_->Decommit() : S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    IAsyncReader* reader_ = nullptr;
    IMemAllocator* allocator_ = nullptr;

  private:
    template <typename T>
    static void Drop(T*& p) {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    Decoder* decoder_;
};

class PcmPin : public D_CBaseOutputPin {
  public:
    PcmPin(Decoder* decoder, D_CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES request{4, kOutputBytes, 1, 0}, actual{};
        if (props != nullptr && props->cbAlign > 1) request.cbAlign = props->cbAlign;
        HRESULT hr = allocator->SetProperties(&request, &actual);
        if (FAILED(hr)) return hr;
        // An allocator may settle on other sizes than requested; smaller buffers are refused
        // because Stream sends up to kOutputBytes at a time.
        return actual.cBuffers >= 1 && actual.cbBuffer >= kOutputBytes ? S_OK : E_FAIL;
    }

  private:
    Decoder* decoder_;
};

// Owns both pins, the thread and the format. Pause and Stop run under lock_; stop_ is atomic
// because the thread reads it without the lock.
class Decoder : public D_CFilterBase {
  public:
    explicit Decoder(HRESULT* phr)
        : D_CFilterBase("MPEG Audio Decoder", nullptr, &lock_, CLSID_MpegAudioDecoder, phr),
          in_(this, &lock_, phr),
          out_(this, &lock_, phr) {
        CountFilter(1);
    }
    ~Decoder() override {
        // The thread uses the pins and this object, so it must have ended before the members are
        // destroyed.
        Stop();
        CountFilter(-1);
    }

    int GetPinCount() override { return 2; }
    D_CPinBase* GetPin(int n) override {
        return n == 0 ? static_cast<D_CPinBase*>(&in_) : n == 1 ? &out_ : nullptr;
    }

    HRESULT Pause() override {
        D_CAutoLock lock(&lock_);
        // Read before the base call, which may change state_. Going from running to paused must
        // not start a second thread.
        const bool starting = state_ == State_Stopped;
        HRESULT hr = D_CFilterBase::Pause();
        if (FAILED(hr) || !starting || !in_.IsConnected() || !out_.IsConnected()) return hr;
        // Cleared before the thread exists, since a value left from the last Stop would end its
        // loop at once.
        stop_ = false;
        thread_ = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
        return thread_ != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Stop() override {
        D_CAutoLock lock(&lock_);
        if (state_ == State_Stopped) return S_OK;
        // Set before anything is woken, so that the thread takes its failing calls as a stop and
        // reports no error.
        stop_ = true;
        if (in_.reader_ != nullptr) in_.reader_->BeginFlush();  // wakes a waiting read
        HRESULT hr = D_CFilterBase::Stop();                     // wakes a waiting delivery
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
        // Flushing ends only once the thread is gone, so it cannot slip in another read and block
        // again.
        if (in_.reader_ != nullptr) in_.reader_->EndFlush();
        return hr;
    }

    // The stream's PCM format, found from its first frames.
    bool Probe(IAsyncReader* reader) {
        LONGLONG total = 0, available = 0;
        if (FAILED(reader->Length(&total, &available)) || total <= 0) return false;
        const LONG n = total < kProbeBytes ? static_cast<LONG>(total) : kProbeBytes;
        std::vector<BYTE> head(static_cast<size_t>(n));
        if (FAILED(reader->SyncRead(0, n, head.data()))) return false;
        if (!LooksLikeMpegAudio(head.data(), head.size())) return false;
        auto mpeg = mpeg_audio::FeedDecoder::Open(0, 0);
        if (mpeg == nullptr) return false;
        bool found = false;
        if (mpeg->Feed(head.data(), head.size())) {
            std::vector<uint8_t> unused;
            // Steps until the decoder announces a format. Frames before that are skipped, and any
            // other step, such as needing more data, ends the probe without success.
            for (int i = 0; i < 64 && !found; ++i) {
                const Step step = mpeg->Next(unused);
                if (step == Step::kNewFormat) {
                    long rate = 0;
                    int channels = 0;
                    // With only mono and stereo accepted, nBlockAlign is 2 or 4 and divides
                    // kOutputBytes evenly.
                    found = mpeg->Format(&rate, &channels) && (channels == 1 || channels == 2);
                    if (found) {
                        format_ = {};
                        format_.wFormatTag = WAVE_FORMAT_PCM;
                        format_.nChannels = static_cast<WORD>(channels);
                        format_.nSamplesPerSec = static_cast<DWORD>(rate);
                        format_.wBitsPerSample = 16;
                        format_.nBlockAlign = static_cast<WORD>(channels * 2);
                        format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
                    }
                    break;
                }
                if (step != Step::kFrame) break;
            }
        }
        return found;
    }

    const WAVEFORMATEX& Format() const { return format_; }

  private:
    static DWORD WINAPI ThreadEntry(LPVOID self) {
        static_cast<Decoder*>(self)->Stream();
        return 0;
    }

    // Pulls, decodes and delivers until the input ends or the filter stops.
    void Stream() {
        // Decoder and position are new on each start, so playing again after a Stop begins at byte
        // 0.
        auto mpeg = mpeg_audio::FeedDecoder::Open(0, 0);
        IAsyncReader* reader = in_.reader_;
        LONGLONG total = 0, available = 0;
        if (mpeg == nullptr || reader == nullptr || FAILED(reader->Length(&total, &available))) {
            Fail(E_OUTOFMEMORY);
            return;
        }
        LONGLONG position = 0;
        bool input_done = total <= 0;
        bool failed = false;
        uint64_t frames_out = 0;
        std::vector<BYTE> pending;
        const size_t block = format_.nBlockAlign;
        while (!stop_) {
            const Step step = mpeg->Next(pending);
            if (step == Step::kFrame) {
                // PCM gathers in pending until it fills an output sample, and the rest stays for
                // the next. With stereo frames of 1152 * 4 = 4608 bytes, the eighth brings 36864,
                // so 32768 go out and 4096 stay.
                if (pending.size() >= static_cast<size_t>(kOutputBytes) &&
                    !DeliverPcm(pending, kOutputBytes / block * block, frames_out))
                    break;
                continue;
            }
            if (step == Step::kNewFormat) {
                long rate = 0;
                int channels = 0;
                // A stream that changes its format midway ends where it changes.
                if (!mpeg->Format(&rate, &channels) ||
                    rate != static_cast<long>(format_.nSamplesPerSec) ||
                    channels != format_.nChannels)
                    break;
                continue;
            }
            if (step != Step::kNeedMore) break;  // a stream libmpg123 cannot go on with
            if (input_done) break;
            if (!Pull(reader, position, total, *mpeg, &failed)) {
                // Pull returns false both at the end and on failure. Without a failure the decoder
                // gets another turn to give out what it still holds, and the next kNeedMore ends
                // the loop.
                if (failed || stop_) break;
                input_done = true;
            }
        }
        if (!stop_ && !failed) {
            DeliverPcm(pending, pending.size() / block * block, frames_out);
            out_.DeliverEndOfStream();
        } else if (failed && !stop_) {
            Fail(VFW_E_RUNTIME_ERROR);
        }
    }

    // One queued read fed to the decoder; false at the end of the input or on failure.
    bool Pull(IAsyncReader* reader, LONGLONG& position, LONGLONG total,
              mpeg_audio::FeedDecoder& mpeg, bool* failed) {
        if (position >= total) return false;
        IMediaSample* sample = nullptr;
        if (FAILED(in_.allocator_->GetBuffer(&sample, nullptr, nullptr, 0))) {
            *failed = !stop_;
            return false;
        }
        LONGLONG length = total - position < kReadBytes ? total - position : kReadBytes;
        // The reader takes byte offsets as sample times, scaled by kUnitsPerSecond. After two full
        // reads of a 40000-byte stream, the third starts at 32768 and is cut to the 7232 bytes
        // left.
        REFERENCE_TIME start = position * kUnitsPerSecond;
        REFERENCE_TIME stop = (position + length) * kUnitsPerSecond;
        sample->SetTime(&start, &stop);
        HRESULT hr = reader->Request(sample, 0);
        if (FAILED(hr)) {
            sample->Release();
            *failed = !stop_;
            return false;
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        hr = reader->WaitForNext(INFINITE, &done, &user);
        if (done == nullptr) done = sample;
        bool ok = false;
        if (SUCCEEDED(hr)) {
            BYTE* data = nullptr;
            done->GetPointer(&data);
            const LONG got = done->GetActualDataLength();
            // An empty read counts as the end of the input, while bytes the decoder refuses count
            // as a failure.
            if (got > 0 && mpeg.Feed(data, static_cast<size_t>(got))) {
                position += got;
                ok = true;
            } else {
                *failed = got > 0;
            }
        } else {
            *failed = !stop_;
        }
        done->Release();
        return ok;
    }

    // Sends the first `bytes` of `pending` downstream and drops them from it.
    bool DeliverPcm(std::vector<BYTE>& pending, size_t bytes, uint64_t& frames_out) {
        if (bytes == 0) {
            pending.clear();
            return true;
        }
        IMediaSample* sample = nullptr;
        if (FAILED(out_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return false;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // A sample smaller than needed is filled with whole PCM frames only; bytes that do not fit
        // stay in pending.
        if (static_cast<LONG>(bytes) > sample->GetSize())
            bytes =
                static_cast<size_t>(sample->GetSize()) / format_.nBlockAlign * format_.nBlockAlign;
        std::memcpy(data, pending.data(), bytes);
        sample->SetActualDataLength(static_cast<LONG>(bytes));
        const uint64_t frames = bytes / format_.nBlockAlign;
        // Times come from the running frame count, not from adding up durations, so rounding does
        // not build up and a start equals the previous stop. In stereo, 32768 bytes are 8192
        // frames, so at 44100 Hz the second sample starts at 8192 * kUnitsPerSecond / 44100.
        REFERENCE_TIME start =
            static_cast<REFERENCE_TIME>(frames_out * kUnitsPerSecond / format_.nSamplesPerSec);
        REFERENCE_TIME stop = static_cast<REFERENCE_TIME>((frames_out + frames) * kUnitsPerSecond /
                                                          format_.nSamplesPerSec);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(frames_out == 0);
        frames_out += frames;
        HRESULT hr = out_.Deliver(sample);
        sample->Release();
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes));
        // Deliver returns S_FALSE when downstream wants no more data, so a success code other than
        // S_OK ends the loop too.
        return hr == S_OK;
    }

    // Reports the abort to the graph and still ends the stream, so downstream does not wait for
    // more data.
    void Fail(HRESULT hr) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        out_.DeliverEndOfStream();
    }

    D_CCritSec lock_;
    PullPin in_;
    PcmPin out_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    WAVEFORMATEX format_{};
};

PullPin::PullPin(Decoder* decoder, D_CCritSec* lock, HRESULT* phr)
    : D_CPinBase("MPEG Audio Decoder input", decoder, lock, phr, u"Input", PINDIR_INPUT),
      decoder_(decoder) {}

HRESULT PullPin::CompleteConnect(IPin* receive_pin) {
    // CheckConnect has set reader_ by now. Probing here refuses streams that are not MPEG audio
    // and fills in the format the output pin offers.
    if (reader_ == nullptr || !decoder_->Probe(reader_)) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = S_OK;
    auto* preferred =
        new (std::nothrow) D_CMemoryAllocator("MPEG Audio Decoder input", nullptr, &hr);
    if (preferred == nullptr) return E_OUTOFMEMORY;
    // This reference keeps the allocator alive during RequestAllocator and is given back on
    // success and failure alike; if the reader chose it, the reference in actual keeps it.
    preferred->AddRef();
    ALLOCATOR_PROPERTIES props{2, kReadBytes, 1, 0};
    IMemAllocator* actual = nullptr;
    hr = reader_->RequestAllocator(preferred, &props, &actual);
    preferred->Release();
    if (FAILED(hr)) return hr;
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = actual;
    return D_CPinBase::CompleteConnect(receive_pin);
}

PcmPin::PcmPin(Decoder* decoder, D_CCritSec* lock, HRESULT* phr)
    : D_CBaseOutputPin("MPEG Audio Decoder output", decoder, lock, phr, u"Output"),
      decoder_(decoder) {}

HRESULT PcmPin::GetMediaType(int position, AM_MEDIA_TYPE* type) {
    if (position < 0) return E_INVALIDARG;
    // One type is offered, and none while the channel count is still 0, which means no probe has
    // succeeded yet.
    if (position > 0 || decoder_->Format().nChannels == 0) return VFW_S_NO_MORE_ITEMS;
    InitMediaType(type);
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->lSampleSize = decoder_->Format().nBlockAlign;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    // cbFormat is still 0 from InitMediaType here, so a failure leaves a type that FreeMediaType
    // can handle as usual.
    if (type->pbFormat == nullptr) return E_OUTOFMEMORY;
    type->cbFormat = sizeof(WAVEFORMATEX);
    std::memcpy(type->pbFormat, &decoder_->Format(), sizeof(WAVEFORMATEX));
    return S_OK;
}

HRESULT PcmPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
    return AcceptOwnTypeOnly(this, type);
}

}  // namespace

HRESULT CreateMpegAudioDecoder(IBaseFilter** out) {
    return NewFilter<Decoder>(out);
}

}  // namespace dshow
