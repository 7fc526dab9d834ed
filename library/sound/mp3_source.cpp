// MP3 files: the frame header parser and the source that finds the frames between the ID3
// tags and hands them to the compression manager as MPEG Layer-3.
#include <cstring>

#include "library/sound/converter_sources.h"
#include "library/sound/sound_converter.h"
#include "library/system/memory.h"

namespace {

// kbit/s by [version][layer][index]; index 0 (free format) has no rate and is refused.
constexpr uint16_t kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

constexpr uint32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

constexpr uint32_t kId3v1Size = 128;
constexpr uint32_t kId3v2HeaderSize = 10;
// The format block when the compression manager does not say how large formats get.
constexpr uint32_t kLayer3FormatSize = sizeof(MPEGLAYER3WAVEFORMAT);
constexpr uint32_t kMaxFormatSize = 4096;
constexpr WORD kCodecDelay = 700;

// Reads a byte at `*position` unless it is at `end`.
bool NextByte(SoundConverter* conv, uint32_t* position, uint32_t end, uint8_t* byte) {
    if (*position >= end || ReadConverterStream(conv, byte, 1) != 1) return false;
    ++*position;
    return true;
}

struct FrameScan {
    uint32_t first = 0;
    uint32_t data_end = 0;
    uint64_t samples = 0;
    bool found = false;
};

// Walks the frames from `start`; -1 refuses the source (a bad header, a zero length, too
// many samples for 32 bits). Bytes between frames are skipped up to the next sync, and the
// scan never looks past the audio region, so a tag after it cannot pass for a frame.
int ScanFrames(SoundConverter* conv, uint32_t start, uint32_t region_end, FrameScan* scan) {
    uint32_t position = start;
    SeekConverterStream(conv, position);
    uint32_t last_end = 0;
    for (;;) {
        uint8_t header[4];
        if (!NextByte(conv, &position, region_end, &header[0])) break;
        if (header[0] != 0xFF) continue;
        if (!NextByte(conv, &position, region_end, &header[1])) break;
        if ((header[1] & 0xF0) != 0xF0) continue;
        if (ReadConverterStream(conv, header + 2, 2) != 2) break;
        position += 2;
        const uint32_t at = position - 4;
        Mp3FrameHeader frame;
        if (ParseMp3FrameHeader(header, &frame) != 0 || frame.FrameLength == 0) return -1;
        if (!scan->found) {
            scan->found = true;
            scan->first = at;
        }
        scan->samples += frame.SamplesPerFrame;
        if (scan->samples > 0x7FFFFFFF) return -1;
        const uint64_t next = static_cast<uint64_t>(at) + frame.FrameLength;
        if (next < region_end) {
            last_end = static_cast<uint32_t>(next);
            position = last_end;
            SeekConverterStream(conv, position);
            continue;
        }
        scan->data_end = region_end;
        return 0;
    }
    scan->data_end = last_end;
    return 0;
}

// Where the audio starts: after an ID3v2 tag (and its footer), else at 0.
uint32_t AudioStart(SoundConverter* conv) {
    uint8_t tag[kId3v2HeaderSize];
    if (ReadConverterStream(conv, tag, sizeof(tag)) != sizeof(tag) ||
        std::memcmp(tag, "ID3", 3) != 0)
        return 0;
    const uint32_t size = ((tag[6] & 0x7Fu) << 21) | ((tag[7] & 0x7Fu) << 14) |
                          ((tag[8] & 0x7Fu) << 7) | (tag[9] & 0x7Fu);
    uint32_t start = size + kId3v2HeaderSize;
    if (tag[3] == 4 && (tag[5] & 0x10)) start += kId3v2HeaderSize;
    return start;
}

// Where the audio ends: before an ID3v1 tag. A file of one tag's size or less holds none.
uint32_t AudioEnd(SoundConverter* conv, uint32_t size) {
    if (size <= kId3v1Size) return 0;
    uint8_t tag[3];
    SeekConverterStream(conv, size - kId3v1Size);
    const bool has_tag = ReadConverterStream(conv, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0;
    return has_tag ? size - kId3v1Size : size;
}

uint32_t Layer3FormatSize() {
    DWORD size = 0;
    if (g_Acm.Metrics == nullptr ||
        g_Acm.Metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != 0 || size < kLayer3FormatSize)
        return kLayer3FormatSize;
    return size < kMaxFormatSize ? size : kMaxFormatSize;
}

}  // namespace

int ParseMp3FrameHeader(const uint8_t header[4], Mp3FrameHeader* out) {
    const uint8_t b1 = header[1], b2 = header[2], b3 = header[3];
    if (header[0] != 0xFF || (b1 & 0xF0) != 0xF0) return -2;
    const uint8_t version = (b1 & 0x08) ? 0 : 1;
    const uint8_t layer_bits = (b1 >> 1) & 3;
    if (layer_bits == 0) return -1;
    const uint8_t layer = static_cast<uint8_t>(3 - layer_bits);
    const uint8_t bit_rate_index = b2 >> 4;
    const uint8_t sample_rate_index = (b2 >> 2) & 3;
    if (bit_rate_index == 15 || sample_rate_index == 3) return -1;
    // Free format: its frame length is not in the header, so the scan could not step over it.
    if (bit_rate_index == 0) return -1;
    out->Version = version;
    out->Layer = layer;
    out->BitRateIndex = bit_rate_index;
    out->SampleRateIndex = sample_rate_index;
    out->Padding = (b2 >> 1) & 1;
    out->Channels = (b3 >> 6) == 3 ? 1 : 2;
    out->BitRate = kBitRates[version][layer][bit_rate_index];
    out->SampleRate = kSampleRates[version][sample_rate_index];
    if (layer == 0) {
        out->FrameLength = (12000 * out->BitRate / out->SampleRate + out->Padding) * 4;
        out->SamplesPerFrame = 384;
    } else if (layer == 2 && version == 1) {
        out->FrameLength = 72000 * out->BitRate / out->SampleRate + out->Padding;
        out->SamplesPerFrame = 576;
    } else {
        out->FrameLength = 144000 * out->BitRate / out->SampleRate + out->Padding;
        out->SamplesPerFrame = 1152;
    }
    return 0;
}

int SetupMp3Source(SoundConverter* conv, uint32_t) {
    std::memset(&conv->Acm, 0, sizeof(conv->Acm));
    conv->Acm.TotalSamples = 0;
    const int stream_size = ConverterStreamSize(conv);
    if (stream_size < 0) return -1;
    const uint32_t size = static_cast<uint32_t>(stream_size);
    const uint32_t start = AudioStart(conv);
    const uint32_t region_end = AudioEnd(conv, size);
    FrameScan scan;
    if (ScanFrames(conv, start, region_end, &scan) != 0 || !scan.found) return -1;

    uint8_t header[4];
    Mp3FrameHeader first;
    SeekConverterStream(conv, scan.first);
    if (ReadConverterStream(conv, header, 4) != 4 || ParseMp3FrameHeader(header, &first) != 0)
        return -1;
    const uint32_t format_size = Layer3FormatSize();
    auto* format = static_cast<MPEGLAYER3WAVEFORMAT*>(AllocMemoryZeroed(format_size));
    if (format == nullptr) return -1;
    format->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format->wfx.nChannels = first.Channels;
    format->wfx.nSamplesPerSec = first.SampleRate;
    format->wfx.nAvgBytesPerSec = first.BitRate * 1000 / 8;
    format->wfx.nBlockAlign = 1;
    format->wfx.wBitsPerSample = 0;
    format->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    format->wID = MPEGLAYER3_ID_MPEG;
    format->fdwFlags = first.Padding ? MPEGLAYER3_FLAG_PADDING_ON : MPEGLAYER3_FLAG_PADDING_ISO;
    format->nBlockSize = static_cast<WORD>(first.FrameLength);
    format->nFramesPerBlock = 1;
    format->nCodecDelay = kCodecDelay;
    conv->Acm.SourceFormat = &format->wfx;
    conv->Acm.TotalSamples = static_cast<int32_t>(scan.samples);
    conv->DataPosition = scan.first;
    conv->DataSize = scan.data_end - scan.first;

    WAVEFORMATEX& out = conv->OutputFormat;
    std::memset(&out, 0, sizeof(out));
    out.wFormatTag = WAVE_FORMAT_PCM;
    if (g_Acm.FormatSuggest == nullptr ||
        g_Acm.FormatSuggest(nullptr, &format->wfx, &out, sizeof(out),
                            ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
        !UsablePcmOutput(out) || scan.samples * out.nBlockAlign > 0x7FFFFFFF) {
        CloseAcmConverter(conv);
        return -1;
    }
    conv->Acm.SourceSize = conv->DataSize;
    conv->Acm.SourcePosition = 0;
    conv->Acm.SourceData = static_cast<uint8_t*>(AllocMemory(conv->DataSize));
    SeekConverterStream(conv, conv->DataPosition);
    if (conv->Acm.SourceData == nullptr ||
        ReadConverterStream(conv, conv->Acm.SourceData, conv->DataSize) != conv->DataSize) {
        CloseAcmConverter(conv);
        return -1;
    }
    SeekConverterStream(conv, conv->DataPosition);
    conv->BlockSize = out.nAvgBytesPerSec * 4 / 3;
    if (OpenAcmSourceStreams(conv) != 0) {
        CloseAcmConverter(conv);
        return -1;
    }
    conv->Kind = kConverterAcm;
    return 0;
}
