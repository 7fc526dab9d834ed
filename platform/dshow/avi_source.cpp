// A source for uncompressed AVI files: one RGB24 video stream (frames as the file stores them,
// bottom-up DIB rows) and an optional PCM audio stream, each pushed by a streaming thread of
// its own at its sample times, each seekable. The file is outside input: every size is checked
// against the file before it is used, and anything else fails with VFW_E_UNSUPPORTED_STREAM.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/dshow/builtin_filters.h"
#include "platform/win32/kernel/kernel.h"

namespace dshow {
namespace {

// Turns an AVI file into a filter with one output pin for each playable stream. CreateFileSource
// has ParseAvi walk the nested chunks and collect each stream's format and the places of its data.
// Source then makes a StreamPin per stream; they share one AviFile, whose index no longer changes
// and whose reads carry their own offset, so the streaming threads take no lock for it. Once a pin
// is active, its thread runs Push, which hands the chunks to Send as timed samples. A seek flushes
// downstream, joins the thread, moves the position and starts a new thread.
inline constexpr CLSID CLSID_AviSource = {
    0x6F4A1E12, 0x3B0C, 0x4D8E, {0x9A, 0x61, 0x2C, 0x50, 0x41, 0x56, 0x49, 0x53}};

// These limits bound what a file can make the source allocate: rows and columns, the bytes of a
// frame (64 MiB, so FrameBytes fits in 32 bits) and the index entries of a stream.
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxFrameBytes = 64u << 20;
constexpr size_t kMaxChunks = 1u << 20;
// A multiple of the possible block sizes 1, 2 and 4, so a full audio sample never splits a block.
constexpr LONG kAudioSampleBytes = 1 << 16;

// Packs the first character into the lowest byte, as Le32 does with file bytes, so the two results
// can be compared directly: "RIFF" gives 0x46464952 both ways.
uint32_t Fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Chunk {
    uint64_t offset;  // of the data
    uint32_t size;
};

// What the headers say of one stream, and where its data lies. Only one of `bitmap` and `wave` is
// filled, as `video` tells; the other stays zero. For video each chunk is one frame, so the index
// in `chunks` is the frame number.
struct StreamInfo {
    bool video = false;
    uint32_t scale = 0, rate = 0;  // a frame lasts scale / rate seconds
    BITMAPINFOHEADER bitmap{};
    WAVEFORMATEX wave{};
    std::vector<Chunk> chunks;
    uint64_t bytes = 0;  // audio: total data bytes
};

// Owns the descriptor and closes it with the last shared_ptr to it. It must be shared and not
// copied, as each copy would close the same descriptor.
struct AviFile {
    int fd = -1;
    uint64_t size = 0;
    std::vector<StreamInfo> streams;
    ~AviFile() {
        if (fd >= 0) close(fd);
    }
    // Reads exactly `bytes` or fails; the buffer may be partly filled by then. The range test
    // subtracts instead of adding, so that a huge offset or size cannot wrap round and pass.
    bool Read(uint64_t offset, void* buffer, size_t bytes) const {
        if (offset > size || bytes > size - offset) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        // pread may return fewer bytes than asked for, hence the loop. It leaves the file position
        // alone, which lets several streaming threads use one descriptor.
        while (bytes > 0) {
            const ssize_t n = pread(fd, out, bytes, static_cast<off_t>(offset));
            if (n <= 0) return false;
            out += n, offset += static_cast<uint64_t>(n), bytes -= static_cast<size_t>(n);
        }
        return true;
    }
};

// Walks the chunks of [begin, end); `visit` gets (id, data offset, size) and may recurse.
template <typename Visit>
bool WalkChunks(const AviFile& file, uint64_t begin, uint64_t end, Visit visit) {
    // Fewer than 8 bytes left cannot hold a chunk header and end the walk with success. False
    // means a failed read or a visitor that refused, and nested walks pass it outwards, so one
    // refusal ends them all.
    uint64_t at = begin;
    while (at + 8 <= end) {
        uint8_t head[8];
        if (!file.Read(at, head, 8)) return false;
        const uint32_t id = Le32(head);
        const uint64_t data = at + 8;
        // A chunk cut short by the end of its list or of the file is taken as far as it goes,
        // and ends the walk.
        const bool cut = Le32(head + 4) > end - data;
        const uint32_t size = cut ? static_cast<uint32_t>(end - data) : Le32(head + 4);
        if (!visit(id, data, size)) return false;
        if (cut) return true;
        // Chunks are padded to even sizes and the size field leaves the pad byte out: a chunk at
        // 12 with size 5 has its data at 20, and the next header is at 26.
        at = data + size + (size & 1);
    }
    return true;
}

// Fills `s` from one stream's header list; true only if the walk went through and both a header
// and a format of a known kind were found.
bool ParseStreamList(const AviFile& file, uint64_t begin, uint64_t end, StreamInfo* s) {
    bool have_header = false, have_format = false;
    const bool walked =
        WalkChunks(file, begin, end, [&](uint32_t id, uint64_t data, uint32_t size) {
            if (id == Fourcc("strh")) {
                // Zeroed first, as a header may be shorter than 56 bytes. The minimum of 36 covers
                // the last field read here, which ends at byte 28.
                uint8_t h[56] = {};
                if (size < 36 || !file.Read(data, h, size < 56 ? size : 56)) return false;
                const uint32_t type = Le32(h);
                // Another kind of stream leaves have_header false, so its format is passed over
                // too and the function returns false.
                if (type != Fourcc("vids") && type != Fourcc("auds")) return true;
                s->video = type == Fourcc("vids");
                s->scale = Le32(h + 20);
                s->rate = Le32(h + 24);
                have_header = true;
            } else if (id == Fourcc("strf") && have_header) {
                // The layout of the format depends on the kind of stream, so a format that comes
                // before its header is ignored.
                if (s->video) {
                    if (size < sizeof(BITMAPINFOHEADER) ||
                        !file.Read(data, &s->bitmap, sizeof(s->bitmap)))
                        return false;
                } else {
                    // PCM formats may be stored with 16 bytes, without the trailing cbSize. It is
                    // cleared in either case, because no extra format bytes are kept.
                    if (size < 16 || !file.Read(data, &s->wave, size < 18 ? size : 18))
                        return false;
                    s->wave.cbSize = 0;
                }
                have_format = true;
            }
            return true;
        });
    return walked && have_header && have_format;
}

// Whether the stream is one this source plays.
bool Playable(const StreamInfo& s) {
    if (s.video) {
        const BITMAPINFOHEADER& b = s.bitmap;
        // Widened before the sign is turned, since the lowest 32-bit value has no positive
        // counterpart in 32 bits.
        const uint64_t height =
            b.biHeight < 0 ? uint64_t(-int64_t(b.biHeight)) : uint64_t(b.biHeight);
        // Non-zero scale and rate keep the divisions in FrameTime and Push defined. Rows are
        // padded to 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3) / 4 * 4 = 16.
        return s.scale != 0 && s.rate != 0 && b.biCompression == 0 && b.biBitCount == 24 &&
               b.biWidth > 0 && uint64_t(b.biWidth) <= kMaxSide && height > 0 &&
               height <= kMaxSide &&
               (uint64_t(b.biWidth) * 3 + 3) / 4 * 4 * height <= kMaxFrameBytes;
    }
    const WAVEFORMATEX& w = s.wave;
    // The block size must agree with channels and bits, which makes it 1, 2 or 4. With the lower
    // bound on the rate, it keeps ByteTime from dividing by zero.
    return w.wFormatTag == WAVE_FORMAT_PCM && (w.nChannels == 1 || w.nChannels == 2) &&
           (w.wBitsPerSample == 8 || w.wBitsPerSample == 16) &&
           w.nBlockAlign == w.nChannels * w.wBitsPerSample / 8 && w.nSamplesPerSec >= 100 &&
           w.nSamplesPerSec <= 200000;
}

// Sets `out` only on success. On an early return the shared_ptr drops the AviFile, which closes
// the descriptor.
HRESULT ParseAvi(const std::string& path, std::shared_ptr<AviFile>* out) {
    auto file = std::make_shared<AviFile>();
    file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Whatever the reason open failed for, the caller gets this one code, apart from the one for
    // unsupported contents.
    if (file->fd < 0) return static_cast<HRESULT>(0x80070002u);
    const off_t end = lseek(file->fd, 0, SEEK_END);
    if (end < 12) return VFW_E_UNSUPPORTED_STREAM;
    file->size = static_cast<uint64_t>(end);
    uint8_t riff[12];
    if (!file->Read(0, riff, 12) || Le32(riff) != Fourcc("RIFF") ||
        Le32(riff + 8) != Fourcc("AVI "))
        return VFW_E_UNSUPPORTED_STREAM;
    // The stored size counts from byte 8, after the id and the size field itself.
    uint64_t riff_end = 8 + uint64_t(Le32(riff + 4));
    if (riff_end > file->size) riff_end = file->size;  // a truncated file plays what it holds
    std::vector<StreamInfo> streams;
    bool have_movi = false;
    const bool walked =
        WalkChunks(*file, 12, riff_end, [&](uint32_t id, uint64_t data, uint32_t size) {
            if (id != Fourcc("LIST") || size < 4) return true;
            uint8_t kind[4];
            if (!file->Read(data, kind, 4)) return false;
            if (Le32(kind) == Fourcc("hdrl")) {
                return WalkChunks(*file, data + 4, data + size,
                                  [&](uint32_t lid, uint64_t ld, uint32_t ls) {
                                      if (lid != Fourcc("LIST") || ls < 4) return true;
                                      uint8_t k[4];
                                      if (!file->Read(ld, k, 4)) return false;
                                      if (Le32(k) != Fourcc("strl")) return true;
                                      // A refusal here ends the outer walk as well, so a movi list
                                      // that comes after a seventeenth stream is not read.
                                      if (streams.size() >= 16) return false;
                                      StreamInfo s;
                                      if (!ParseStreamList(*file, ld + 4, ld + ls, &s))
                                          s.scale = s.rate = 0;
                                      // A stream that did not parse still takes its place, because
                                      // data chunks name their stream by number. Its zero scale
                                      // and rate make Playable turn down a video stream.
                                      streams.push_back(s);
                                      return true;
                                  });
            }
            if (Le32(kind) == Fourcc("movi")) {
                have_movi = true;
                // Chunk ids are "NNdb", "NNdc" or "NNwb"; LIST rec groups are walked into.
                std::function<bool(uint32_t, uint64_t, uint32_t)> take;
                // A std::function, since it has to name itself to walk into nested lists.
                take = [&](uint32_t cid, uint64_t cd, uint32_t cs) {
                    if (cid == Fourcc("LIST")) {
                        if (cs < 4) return true;
                        return WalkChunks(*file, cd + 4, cd + cs, take);
                    }
                    // The first character of an id is in its lowest byte: "01wb" gives tens 0 and
                    // ones 1, so stream 1. Ids without two leading digits are passed over, as are
                    // numbers with no header seen before them.
                    const int tens = int(cid & 0xFF) - '0', ones = int((cid >> 8) & 0xFF) - '0';
                    if (tens < 0 || tens > 9 || ones < 0 || ones > 9) return true;
                    const size_t n = size_t(tens * 10 + ones);
                    if (n >= streams.size()) return true;
                    StreamInfo& s = streams[n];
                    // A full index ends the walk, and the stream plays the chunks gathered up to
                    // there.
                    if (s.chunks.size() >= kMaxChunks) return false;
                    s.chunks.push_back({cd, cs});
                    s.bytes += cs;
                    return true;
                };
                return WalkChunks(*file, data + 4, data + size, take);
            }
            return true;
        });
    (void)walked;  // a damaged tail ends the index where the damage starts
    if (!have_movi) return VFW_E_UNSUPPORTED_STREAM;
    // Only now may streams be dropped: while the chunks were being sorted, positions in `streams`
    // had to match the numbers in the file.
    for (StreamInfo& s : streams)
        if (Playable(s) && !s.chunks.empty()) file->streams.push_back(std::move(s));
    if (file->streams.empty()) return VFW_E_UNSUPPORTED_STREAM;
    *out = std::move(file);
    return S_OK;
}

class Source;

// One stream's pin: its own thread pushes the stream from the seek position on.
class StreamPin : public D_CBaseOutputPin, public IMediaSeeking {
  public:
    StreamPin(Source* source, D_CCritSec* lock, HRESULT* phr, const StreamInfo* stream,
              std::shared_ptr<AviFile> file, LPCWSTR name);
    ~StreamPin() override { StopThread(); }

    // The filter base and IMediaSeeking both bring in the IUnknown methods; these overriders send
    // either path to the one reference count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return D_CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // Offers a single type, at position 0. The format block is allocated with CoTaskMemAlloc and
    // passes to the caller, who frees it with the type.
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        InitMediaType(type);
        if (stream_->video) {
            type->majortype = MEDIATYPE_Video;
            type->subtype = MEDIASUBTYPE_RGB24;
            type->formattype = FORMAT_VideoInfo;
            type->lSampleSize = FrameBytes();
            auto* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
            if (info == nullptr) return E_OUTOFMEMORY;
            std::memset(info, 0, sizeof(*info));
            info->AvgTimePerFrame = FrameTime(1);
            info->bmiHeader = stream_->bitmap;
            // Header size and image size are set from what was checked, not taken from the file.
            info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info->bmiHeader.biSizeImage = FrameBytes();
            type->pbFormat = reinterpret_cast<BYTE*>(info);
            type->cbFormat = sizeof(VIDEOINFOHEADER);
        } else {
            type->majortype = MEDIATYPE_Audio;
            type->subtype = MEDIASUBTYPE_PCM;
            type->formattype = FORMAT_WaveFormatEx;
            type->lSampleSize = stream_->wave.nBlockAlign;
            type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
            if (type->pbFormat == nullptr) return E_OUTOFMEMORY;
            WAVEFORMATEX w = stream_->wave;
            // Derived from block size and rate, as Playable does not check the file's own figure.
            // 44100 Hz with 4-byte blocks gives 176400.
            w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
            std::memcpy(type->pbFormat, &w, sizeof(w));
            type->cbFormat = sizeof(WAVEFORMATEX);
        }
        return S_OK;
    }

    // Accepts nothing but the file's own type, because Push sends the bytes unconverted. The type
    // built for the comparison owns a format block and has to be freed.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        AM_MEDIA_TYPE ours;
        if (GetMediaType(0, &ours) != S_OK) return S_FALSE;
        const bool same = MediaTypesEqual(*type, ours);
        FreeMediaType(ours);
        return same ? S_OK : S_FALSE;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        // Video asks for two buffers of a whole frame, audio for four of 64 KiB. An allocator that
        // grants smaller ones is refused; a larger alignment asked for by the other side is
        // honoured.
        ALLOCATOR_PROPERTIES request{stream_->video ? 2 : 4,
                                     stream_->video ? LONG(FrameBytes()) : kAudioSampleBytes, 1, 0};
        if (props != nullptr && props->cbAlign > 1) request.cbAlign = props->cbAlign;
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = allocator->SetProperties(&request, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer >= request.cbBuffer ? S_OK : E_FAIL;
    }

    HRESULT Active() override {
        HRESULT hr = D_CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        return StartThread(false);
    }

    HRESULT Inactive() override {
        stop_ = true;
        HRESULT hr = D_CBaseOutputPin::Inactive();  // wakes a thread waiting for a buffer
        // Joined only after the base call: a thread still blocked on a buffer would never end, and
        // the wait has no time limit.
        StopThread();
        return hr;
    }

    // ---- IMediaSeeking (times of this stream, 100 ns)
    HRESULT GetCapabilities(DWORD* capabilities) override {
        if (capabilities == nullptr) return E_POINTER;
        *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos |
                        AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    HRESULT GetDuration(LONGLONG* duration) override {
        if (duration == nullptr) return E_POINTER;
        *duration = Duration();
        return S_OK;
    }
    HRESULT GetStopPosition(LONGLONG* stop) override {
        if (stop == nullptr) return E_POINTER;
        *stop = StopPosition();
        return S_OK;
    }
    HRESULT GetCurrentPosition(LONGLONG* current) override {
        if (current == nullptr) return E_POINTER;
        *current = current_position_;
        return S_OK;
    }
    HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                         DWORD stop_flags) override {
        const DWORD cf = current_flags & AM_SEEKING_PositioningBitsMask;
        const DWORD sf = stop_flags & AM_SEEKING_PositioningBitsMask;
        if ((cf != AM_SEEKING_NoPositioning && current == nullptr) ||
            (sf != AM_SEEKING_NoPositioning && stop == nullptr))
            return E_POINTER;
        if (cf == AM_SEEKING_RelativePositioning || sf == AM_SEEKING_RelativePositioning)
            return E_INVALIDARG;
        // Stored before any restart below, because Push reads the stop position once, when it
        // begins. Changed alone during streaming, it takes effect with the next thread.
        if (sf == AM_SEEKING_AbsolutePositioning) stop_position_ = *stop;
        if (cf == AM_SEEKING_AbsolutePositioning) {
            // The handle stays set after Push has returned, so a seek also restarts a stream that
            // has already reached its end.
            const bool running = thread_ != nullptr;
            if (running) {
                // The flush comes first to free a thread blocked in a downstream filter. It ends
                // only after the join, so that no sample from the old position can follow it.
                DeliverBeginFlush();
                stop_ = true;
                StopThread();
                DeliverEndFlush();
            }
            // Negative positions become 0. One past the end is kept; Push then finds nothing to
            // send and reports the end of the stream at once.
            seek_position_ = *current < 0 ? 0 : LONGLONG(*current);
            current_position_ = seek_position_.load();
            if (running) return StartThread(true);
        }
        return S_OK;
    }
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
        if (current != nullptr) *current = current_position_;
        if (stop != nullptr) *stop = StopPosition();
        return S_OK;
    }

  private:
    uint32_t FrameBytes() const {
        const BITMAPINFOHEADER& b = stream_->bitmap;
        const uint32_t height = b.biHeight < 0 ? uint32_t(-b.biHeight) : uint32_t(b.biHeight);
        return (uint32_t(b.biWidth) * 3 + 3) / 4 * 4 * height;
    }
    // Reckoned from the frame number rather than by adding up durations, so rounding does not
    // build up. At 30000/1001 frames per second frame 1 is at 333666 and frame 3 at 1001000, not
    // 1000998.
    REFERENCE_TIME FrameTime(uint64_t frame) const {
        return static_cast<REFERENCE_TIME>(frame * stream_->scale * uint64_t(kUnitsPerSecond) /
                                           stream_->rate);
    }
    REFERENCE_TIME ByteTime(uint64_t byte) const {
        return static_cast<REFERENCE_TIME>(
            byte * uint64_t(kUnitsPerSecond) /
            (uint64_t(stream_->wave.nBlockAlign) * stream_->wave.nSamplesPerSec));
    }
    LONGLONG StopPosition() const {
        // A negative value, as at the start, means no stop was set and the stream plays to its
        // end.
        const LONGLONG stop = stop_position_;
        return stop < 0 ? Duration() : stop;
    }
    LONGLONG Duration() const {
        return stream_->video ? FrameTime(stream_->chunks.size()) : ByteTime(stream_->bytes);
    }

    HRESULT StartThread(bool new_segment) {
        if (thread_ != nullptr) return S_OK;
        // Cleared before the thread exists, or Push could see the old stop and leave. The new
        // segment also goes out first, so it precedes the samples that belong to it.
        stop_ = false;
        if (new_segment) DeliverNewSegment(seek_position_, StopPosition(), 1.0);
        thread_ = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
        return thread_ != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // Does nothing without a thread. It waits for Push to return, so it must not be called on the
    // streaming thread.
    void StopThread() {
        if (thread_ == nullptr) return;
        stop_ = true;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

    static DWORD WINAPI ThreadEntry(LPVOID self) {
        static_cast<StreamPin*>(self)->Push();
        return 0;
    }

    void Push() {
        const LONGLONG stop = StopPosition();
        if (stream_->video) {
            // Rounds down to the frame showing at the seek position: at 25 frames per second,
            // 1300000 gives 3.25 and so frame 3.
            const uint64_t first = static_cast<uint64_t>(
                seek_position_ * stream_->rate / (uint64_t(stream_->scale) * kUnitsPerSecond));
            for (uint64_t i = first; i < stream_->chunks.size() && !stop_; ++i) {
                if (FrameTime(i) >= stop) break;
                const Chunk& c = stream_->chunks[i];
                if (!Send(c.offset, c.size, FrameBytes(), FrameTime(i), FrameTime(i + 1),
                          i == first))
                    return;
            }
        } else {
            // Audio: the data of every chunk as one byte stream, cut into samples.
            const uint64_t align = stream_->wave.nBlockAlign;
            // Divides down to whole sample frames before turning them into bytes, so the target
            // falls on a block. At 44100 Hz with 4-byte blocks, 5000000 gives 22050 * 4 = 88200.
            uint64_t target = static_cast<uint64_t>(seek_position_) * stream_->wave.nSamplesPerSec /
                              kUnitsPerSecond * align;
            uint64_t base = 0;
            bool first = true;
            for (const Chunk& c : stream_->chunks) {
                if (stop_) break;
                // With target 88200 and chunks of 50000 bytes, the first chunk is passed over
                // whole and the second starts at 38200, which is stream byte 50000 + 38200 =
                // 88200.
                uint64_t skip = target > base ? target - base : 0;
                base += c.size;
                if (skip >= c.size) continue;
                for (uint64_t at = skip; at < c.size && !stop_;) {
                    const uint64_t start_byte = base - c.size + at;
                    // Leaves this chunk only; later chunks start later still and stop at this same
                    // test.
                    if (ByteTime(start_byte) >= stop) break;
                    uint64_t n = c.size - at;
                    if (n > uint64_t(kAudioSampleBytes)) n = kAudioSampleBytes;
                    n = n / align * align;
                    if (n == 0) break;
                    if (!Send(c.offset + at, static_cast<uint32_t>(n), static_cast<uint32_t>(n),
                              ByteTime(start_byte), ByteTime(start_byte + n), first))
                        return;
                    first = false;
                    at += n;
                }
            }
        }
        // A stopped thread stays silent, since a seek or a stop is not the end of the stream. A
        // refused sample has already returned above.
        if (!stop_) DeliverEndOfStream();
    }

    // One sample of `length` bytes: the chunk's bytes, zero-filled where the chunk is short.
    bool Send(uint64_t offset, uint32_t bytes, uint32_t length, REFERENCE_TIME start,
              REFERENCE_TIME stop, bool discontinuity) {
        IMediaSample* sample = nullptr;
        // May block until a buffer is free, and fails once the allocator is decommitted, which is
        // how Inactive gets the thread out.
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return false;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (static_cast<LONG>(length) > sample->GetSize())
            length = static_cast<uint32_t>(sample->GetSize());
        const uint32_t take = bytes < length ? bytes : length;
        // A failed read yields zeros instead of ending the stream, so the times of later samples
        // still hold.
        if (!file_->Read(offset, data, take)) std::memset(data, 0, take);
        std::memset(data + take, 0, length - take);
        sample->SetActualDataLength(static_cast<LONG>(length));
        // Sample times count from the seek position. The first video frame may start below zero:
        // frame 3 at 1200000 after a seek to 1300000 starts at -100000.
        REFERENCE_TIME s = start - seek_position_, e = stop - seek_position_;
        sample->SetTime(&s, &e);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(discontinuity);
        // Kept in stream time, not relative to the seek, as the seeking interface reports it.
        current_position_ = start;
        HRESULT hr = Deliver(sample);
        sample->Release();
        // A success code other than S_OK also ends the push, as downstream uses S_FALSE to say it
        // wants no more.
        return hr == S_OK;
    }

    // Points into the streams of `file_`, so the pin holds its own share of the file to keep it
    // alive.
    const StreamInfo* stream_;
    std::shared_ptr<AviFile> file_;
    HANDLE thread_ = nullptr;
    // Atomic because callers of the filter and the streaming thread both use them without a lock.
    std::atomic<bool> stop_{false};
    std::atomic<LONGLONG> seek_position_{0};
    std::atomic<LONGLONG> stop_position_{-1};
    std::atomic<LONGLONG> current_position_{0};
};

class Source : public D_CFilterBase {
  public:
    Source(std::shared_ptr<AviFile> file, HRESULT* phr)
        : D_CFilterBase("AVI Source", nullptr, &lock_, CLSID_AviSource, phr),
          file_(std::move(file)) {
        CountFilter(1);
        int video = 0, audio = 0;
        for (const StreamInfo& s : file_->streams) {
            const char16_t* name =
                s.video ? (video++ ? u"Video 2" : u"Video") : (audio++ ? u"Audio 2" : u"Audio");
            // The pin keeps the address of `s`, which holds because the streams vector does not
            // change after parsing. A failed allocation leaves a null entry and is reported
            // through `phr`.
            pins_.push_back(new (std::nothrow) StreamPin(this, &lock_, phr, &s, file_, name));
            if (pins_.back() == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
        }
    }
    ~Source() override {
        // Each pin's destructor joins its thread; deleting a null entry does nothing.
        for (StreamPin* p : pins_) delete p;
        CountFilter(-1);
    }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    D_CPinBase* GetPin(int n) override {
        return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)] : nullptr;
    }

  private:
    D_CCritSec lock_;
    std::shared_ptr<AviFile> file_;
    std::vector<StreamPin*> pins_;
};

StreamPin::StreamPin(Source* source, D_CCritSec* lock, HRESULT* phr, const StreamInfo* stream,
                     std::shared_ptr<AviFile> file, LPCWSTR name)
    : D_CBaseOutputPin("AVI stream", source, lock, phr, name),
      stream_(stream),
      file_(std::move(file)) {}

}  // namespace

HRESULT CreateFileSource(const std::string& linux_path, IBaseFilter** out) {
    std::shared_ptr<AviFile> file;
    HRESULT hr = ParseAvi(linux_path, &file);
    if (FAILED(hr)) return hr;
    hr = S_OK;
    auto* s = new (std::nothrow) Source(std::move(file), &hr);
    if (s == nullptr) return E_OUTOFMEMORY;
    // This reference becomes the caller's. If construction reported an error through `hr`,
    // releasing it drops the filter and `out` stays untouched.
    s->AddRef();
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    *out = s;
    return S_OK;
}

}  // namespace dshow
