// RIFF WAVE sources: the chunk walk both readers share, PCM read as it is, and compressed
// WAVE handed to the compression manager.
#include <cstring>

#include "library/sound/converter_sources.h"
#include "library/sound/sound_converter.h"
#include "library/system/memory.h"

namespace {

// The fields every format chunk must hold, up to wBitsPerSample.
constexpr uint32_t kMinFormatChunk = 16;

// WAVE_FORMAT_EXTENSIBLE: after cbSize come the valid bits (2 bytes), the channel mask (4) and
// the sub-format, a GUID whose first two bytes are the format tag it stands for.
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kExtensibleChunk = 40;
constexpr uint32_t kExtensibleExtra = 22;
constexpr uint32_t kSubFormatOffset = 24;
// The sub-format GUID after its tag: {xxxxxxxx-0000-0010-8000-00AA00389B71}.
constexpr uint8_t kSubFormatTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsId(const uint8_t* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

bool ReadChunkHeader(SoundConverter* conv, uint8_t header[8], uint64_t* position) {
    if (ReadConverterStream(conv, header, 8) != 8) return false;
    *position += 8;
    return true;
}

// 1 when the byte at `position` is a pad byte, 0 when a chunk header starts there: a chunk id
// is four printable characters, a pad byte zero.
uint32_t PadByteAt(SoundConverter* conv, uint64_t position, uint64_t size) {
    if (position >= size) return 0;
    SeekConverterStream(conv, static_cast<uint32_t>(position));
    uint8_t byte = 1;
    return ReadConverterStream(conv, &byte, 1) == 1 && byte == 0 ? 1 : 0;
}

// The bits a device plays.
bool PlayableBits(uint32_t bits) {
    return bits == 8 || bits == 16;
}

// A PCM frame is a sample a channel. A 16-byte chunk takes its bits from its frame where that
// frame gives bits a device plays; then the frame follows from the bits, as the byte rate does:
// a block-align field that says otherwise would make every buffer refuse the sound.
void SettlePcmFrame(WAVEFORMATEX* f, uint32_t chunk_size) {
    if (f->nChannels == 0) return;
    if (chunk_size == 16) {
        const uint32_t from_frame = f->nBlockAlign / f->nChannels * 8u;
        if (PlayableBits(from_frame) || !PlayableBits(f->wBitsPerSample))
            f->wBitsPerSample = static_cast<WORD>(from_frame);
        f->cbSize = 0;
    }
    if (PlayableBits(f->wBitsPerSample) && f->nChannels * (f->wBitsPerSample / 8u) <= 0xFFFFu)
        f->nBlockAlign = static_cast<WORD>(f->nChannels * (f->wBitsPerSample / 8u));
}

// An EXTENSIBLE format whose sub-format is PCM is plain PCM in a container of wBitsPerSample
// bits: it becomes that, with no extra bytes, so both readers take it as they take PCM.
void UnwrapExtensiblePcm(uint8_t* format, uint32_t format_size) {
    if (Le16(format) != kFormatExtensible || format_size < kExtensibleChunk ||
        Le16(format + 16) < kExtensibleExtra || Le16(format + kSubFormatOffset) != WAVE_FORMAT_PCM ||
        std::memcmp(format + kSubFormatOffset + 2, kSubFormatTail, sizeof(kSubFormatTail)) != 0)
        return;
    format[0] = WAVE_FORMAT_PCM;
    format[1] = 0;
    format[16] = 0;
    format[17] = 0;
}

// Walks "RIFF" "WAVE" ... "fmt " ... "data" and fills FormatChunkPosition and -Size,
// DataPosition and DataSize. The format chunk comes back in new memory of at least
// `min_block` bytes, zero past the chunk. Every size is held to the stream's length, so a
// chunk that claims more than the file holds ends the walk instead of a huge allocation or
// a seek that wraps; only the data chunk, which may be a recording cut short, keeps what the
// file holds of it.
int WalkWaveChunks(SoundConverter* conv, uint32_t min_block, uint8_t** format_out) {
    *format_out = nullptr;
    const int stream_size = ConverterStreamSize(conv);
    if (stream_size < 0) return -1;
    const uint64_t size = static_cast<uint64_t>(stream_size);
    uint8_t header[8];
    uint64_t position = 0;
    if (!ReadChunkHeader(conv, header, &position) || !IsId(header, "RIFF")) return -1;
    if (ReadConverterStream(conv, header, 4) != 4 || !IsId(header, "WAVE")) return -1;
    position += 4;
    if (!ReadChunkHeader(conv, header, &position)) return -1;
    // Recorders and editors put chunks of their own (JUNK, LIST, bext) before "fmt ", passed by
    // the even size RIFF gives them. Some writers leave the pad out after an odd "bext", as it
    // was always read: there the pad is taken only when it is there.
    while (!IsId(header, "fmt ")) {
        const uint32_t chunk_size = Le32(header + 4);
        position += chunk_size;
        if (chunk_size & 1u) position += IsId(header, "bext") ? PadByteAt(conv, position, size) : 1;
        if (position > size) return -1;
        SeekConverterStream(conv, static_cast<uint32_t>(position));
        if (!ReadChunkHeader(conv, header, &position)) return -1;
    }
    const uint32_t format_size = Le32(header + 4);
    if (format_size < kMinFormatChunk || format_size > size - position) return -1;
    const uint32_t block_size = format_size > min_block ? format_size : min_block;
    auto* format = static_cast<uint8_t*>(AllocMemoryZeroed(block_size));
    if (format == nullptr) return -1;
    conv->FormatChunkPosition = static_cast<uint32_t>(position);
    conv->FormatChunkSize = format_size;
    if (ReadConverterStream(conv, format, format_size) != format_size) {
        FreeMemory(format);
        return -1;
    }
    UnwrapExtensiblePcm(format, format_size);
    position += format_size;
    if (conv->Stream.functions.eof(conv->Stream.data)) {
        FreeMemory(format);
        return -1;
    }
    for (;;) {
        if (!ReadChunkHeader(conv, header, &position)) {
            FreeMemory(format);
            return -1;
        }
        const uint32_t chunk_size = Le32(header + 4);
        if (IsId(header, "data")) {
            const uint64_t held = size - position;
            conv->DataPosition = static_cast<uint32_t>(position);
            conv->DataSize = chunk_size > held ? static_cast<uint32_t>(held) : chunk_size;
            *format_out = format;
            return 0;
        }
        position += static_cast<uint64_t>(chunk_size) + (chunk_size & 1u);
        if (position > size) {
            FreeMemory(format);
            return -1;
        }
        SeekConverterStream(conv, static_cast<uint32_t>(position));
    }
}

}  // namespace

int SetupPcmWaveSource(SoundConverter* conv, uint32_t) {
    uint8_t* format;
    if (WalkWaveChunks(conv, sizeof(WAVEFORMATEX), &format) != 0) return -1;
    WAVEFORMATEX& out = conv->OutputFormat;
    std::memset(&out, 0, sizeof(out));
    std::memcpy(&out, format,
                conv->FormatChunkSize < sizeof(out) ? conv->FormatChunkSize : sizeof(out));
    FreeMemory(format);
    if (out.wFormatTag != WAVE_FORMAT_PCM) return -1;
    SettlePcmFrame(&out, conv->FormatChunkSize);
    // The byte rate is the sample rate times the frame: a stated field that says otherwise
    // would size every block and stream ring wrong. Too large a product is refused below.
    const uint64_t rate = uint64_t{out.nSamplesPerSec} * out.nBlockAlign;
    out.nAvgBytesPerSec = rate <= kMaxConverterBlockSize ? static_cast<DWORD>(rate) : 0;
    // Zero channels or block size would divide by zero here and in every seek.
    if (!UsablePcmOutput(out)) return -1;
    // Part of a frame at the end, stated or left by a cut, would shift every frame a stream
    // writes after it.
    conv->DataSize -= conv->DataSize % out.nBlockAlign;
    conv->BlockSize = out.nAvgBytesPerSec;
    conv->Kind = kConverterPcmWave;
    return 0;
}

int ReadPcmSourceBlock(SoundConverter* conv) {
    const int tell = TellConverterStream(conv);
    if (tell < static_cast<int>(conv->DataPosition)) return -1;
    const uint32_t position = static_cast<uint32_t>(tell) - conv->DataPosition;
    if (position >= conv->DataSize) return -1;
    uint32_t n = conv->DataSize - position;
    if (n > conv->BlockSize) n = conv->BlockSize;
    const uint32_t got = ReadConverterStream(conv, conv->BlockBuffer, n);
    if (got == 0) return -1;
    conv->BlockBytesLeft = got < n ? got : n;
    return 0;
}

int SeekPcmSource(SoundConverter* conv, int sample) {
    uint32_t target = ConverterSampleBytes(conv, sample);
    if (target > conv->DataSize) target = conv->DataSize;
    SeekConverterStream(conv, conv->DataPosition + target);
    conv->OutputPosition = target;
    conv->BlockBytesLeft = 0;
    conv->BlockReadOffset = 0;
    return 0;
}

int PcmSourceSize(SoundConverter* conv) {
    return HeldConverterSize(conv->DataSize);
}

int SetupAcmWaveSource(SoundConverter* conv, uint32_t) {
    std::memset(&conv->Acm, 0, sizeof(conv->Acm));
    conv->Acm.TotalSamples = -1;
    conv->Acm.SpareSourcePosition = 0;
    conv->Acm.SpareOutputBytes = 0;
    uint8_t* format;
    if (WalkWaveChunks(conv, sizeof(WAVEFORMATEX), &format) != 0) return -1;
    auto* source = reinterpret_cast<WAVEFORMATEX*>(format);
    const uint32_t block_size =
        conv->FormatChunkSize > sizeof(WAVEFORMATEX) ? conv->FormatChunkSize : sizeof(WAVEFORMATEX);
    if (source->wFormatTag == WAVE_FORMAT_PCM) SettlePcmFrame(source, conv->FormatChunkSize);
    // The compression manager reads cbSize extra bytes: never more than the chunk holds.
    if (source->cbSize > block_size - sizeof(WAVEFORMATEX))
        source->cbSize = static_cast<WORD>(block_size - sizeof(WAVEFORMATEX));
    conv->Acm.SourceFormat = source;

    WAVEFORMATEX& out = conv->OutputFormat;
    std::memset(&out, 0, sizeof(out));
    out.wFormatTag = WAVE_FORMAT_PCM;
    if (g_Acm.FormatSuggest == nullptr ||
        g_Acm.FormatSuggest(nullptr, source, &out, sizeof(out), ACM_FORMATSUGGESTF_WFORMATTAG) !=
            0 ||
        !UsablePcmOutput(out)) {
        CloseAcmConverter(conv);
        return -1;
    }
    conv->Acm.SourceSize = conv->DataSize;
    conv->Acm.SourcePosition = 0;
    conv->Acm.SourceData = static_cast<uint8_t*>(AllocMemory(conv->DataSize));
    if (conv->Acm.SourceData == nullptr ||
        ReadConverterStream(conv, conv->Acm.SourceData, conv->DataSize) != conv->DataSize) {
        CloseAcmConverter(conv);
        return -1;
    }
    SeekConverterStream(conv, conv->DataPosition);
    conv->BlockSize = out.nAvgBytesPerSec;
    if (OpenAcmSourceStreams(conv) != 0) {
        CloseAcmConverter(conv);
        return -1;
    }
    conv->Kind = kConverterAcm;
    return 0;
}
