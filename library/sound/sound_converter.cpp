// The converter's dispatchers: set-up through the sources in their try order, block delivery,
// seeking, sizes, whole conversion and the end of a converter.
#include "library/sound/sound_converter.h"

#include <algorithm>
#include <cstring>

#include "library/sound/converter_sources.h"
#include "library/system/memory.h"

int32_t g_SoundDecoderDisableMask = 0;
AcmEntryPoints g_Acm = {};
const char* const kAcmEntryPointNames[8] = {
    "acmFormatSuggest",       "acmStreamOpen",    "acmStreamClose",           "acmMetrics",
    "acmStreamPrepareHeader", "acmStreamConvert", "acmStreamUnprepareHeader", "acmStreamSize"};

namespace {

// Seeks closer than this to the current position are ignored, so a refill that seeks to where
// it already is costs nothing.
constexpr uint32_t kSeekTolerance = 16;
// Where a whole conversion's block starts when the decoder's total is larger.
constexpr uint32_t kFirstWholeBlock = 1u << 20;

void ReleaseSource(SoundConverter* conv) {
    switch (conv->Kind) {
        case kConverterAcm:
            CloseAcmConverter(conv);
            break;
        case kConverterOggVorbis:
            CloseOggVorbisDecoder(conv);
            break;
        case kConverterDecodedMp3:
            FreeMemory(conv->Decoded.DecodedData);
            conv->Decoded.DecodedData = nullptr;
            break;
        default:
            break;
    }
}

int ProduceBlock(SoundConverter* conv) {
    switch (conv->Kind) {
        case kConverterPcmWave:
            return ReadPcmSourceBlock(conv);
        case kConverterAcm:
            return ConvertAcmBlock(conv);
        case kConverterOggVorbis:
            return DecodeOggVorbisBlock(conv);
        case kConverterDecodedMp3:
            return CopyDecodedBlock(conv);
        default:
            return -1;
    }
}

void RewindStream(SoundConverter* conv) {
    SeekConverterStream(conv, 0);
}

}  // namespace

int SetupSoundConverter(const StreamData* stream, SoundConverter* conv,
                        uint32_t decodeLimitSeconds) {
    if (stream == nullptr || conv == nullptr) return -1;
    std::memset(conv, 0, sizeof(*conv));
    conv->Stream = *stream;
    conv->PrerollTarget = 0;
    RewindStream(conv);

    const int32_t mask = g_SoundDecoderDisableMask;
    bool accepted = false;
    if (!(mask & kDisablePcmWave)) {
        accepted = SetupPcmWaveSource(conv) == 0;
        if (!accepted) RewindStream(conv);
    }
    if (!accepted && !(mask & kDisableAcmWave)) {
        accepted = SetupAcmWaveSource(conv) == 0;
        if (!accepted) RewindStream(conv);
    }
    if (!accepted && !(mask & kDisableOggVorbis)) {
        accepted = OpenOggVorbisDecoder(conv) == 0;
        if (!accepted) RewindStream(conv);
    }
    if (!accepted && !(mask & kDisableMp3Acm)) accepted = SetupMp3Source(conv) == 0;
    if (!accepted && !(mask & kDisableMp3DirectShow))
        accepted = ConvertMp3ToPcm(conv, decodeLimitSeconds) == 0;
    if (!accepted) {
        std::memset(conv, 0, sizeof(*conv));
        return -1;
    }

    conv->EndReached = 0;
    conv->BlockBuffer = conv->BlockSize != 0 && conv->BlockSize <= kMaxConverterBlockSize
                            ? static_cast<uint8_t*>(AllocMemory(conv->BlockSize))
                            : nullptr;
    if (conv->BlockBuffer == nullptr) {
        ReleaseSource(conv);
        std::memset(conv, 0, sizeof(*conv));
        return -1;
    }
    conv->BlockBytesLeft = 0;
    conv->BlockReadOffset = 0;
    conv->OutputPosition = 0;
    conv->IsSetUp = 1;
    return 0;
}

int ReadSoundConverterBlock(SoundConverter* conv, void* dest, int bytes) {
    if (conv == nullptr || !conv->IsSetUp) return -1;
    if (conv->EndReached) return 0;
    auto* out = static_cast<uint8_t*>(dest);
    int copied = 0;
    while (copied < bytes) {
        if (conv->BlockBytesLeft == 0) {
            conv->BlockReadOffset = 0;
            // A producer that gives an empty block has nothing more either.
            if (ProduceBlock(conv) != 0 || conv->BlockBytesLeft == 0) {
                conv->BlockBytesLeft = 0;
                conv->EndReached = 1;
                break;
            }
        }
        uint32_t n = static_cast<uint32_t>(bytes - copied);
        if (n > conv->BlockBytesLeft) n = conv->BlockBytesLeft;
        std::memcpy(out + copied, conv->BlockBuffer + conv->BlockReadOffset, n);
        conv->BlockBytesLeft -= n;
        conv->BlockReadOffset += n;
        conv->OutputPosition += n;
        copied += static_cast<int>(n);
    }
    return copied;
}

int SeekSoundConverter(SoundConverter* conv, int sample) {
    if (conv == nullptr || !conv->IsSetUp) return -1;
    conv->EndReached = 0;
    if (sample < 0) sample = 0;
    uint64_t wide = static_cast<uint64_t>(sample) * conv->OutputFormat.nBlockAlign;
    const uint32_t target = wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(wide);
    const uint32_t distance = target > conv->OutputPosition ? target - conv->OutputPosition
                                                            : conv->OutputPosition - target;
    if (distance < kSeekTolerance) return 0;
    switch (conv->Kind) {
        case kConverterPcmWave:
            SeekPcmSource(conv, target);
            break;
        case kConverterAcm:
            SeekAcmSource(conv, target);
            break;
        case kConverterOggVorbis:
            SeekOggVorbisDecoder(conv, sample);
            break;
        case kConverterDecodedMp3: {
            const uint32_t at =
                target < conv->Decoded.DecodedSize ? target : conv->Decoded.DecodedSize;
            conv->Decoded.DecodedPosition = at;
            conv->OutputPosition = at;
            conv->BlockBytesLeft = 0;
            conv->BlockReadOffset = 0;
            break;
        }
        default:
            break;
    }
    return 0;
}

int GetSoundConverterFormat(SoundConverter* conv, WAVEFORMATEX* out) {
    std::memcpy(out, &conv->OutputFormat, sizeof(WAVEFORMATEX));
    return 0;
}

int GetSoundConverterDestSize(SoundConverter* conv) {
    uint64_t size = 0;
    switch (conv->Kind) {
        case kConverterPcmWave:
            size = conv->DataSize;
            break;
        case kConverterAcm:
            if (conv->Acm.TotalSamples >= 0) {
                size =
                    static_cast<uint64_t>(conv->Acm.TotalSamples) * conv->OutputFormat.nBlockAlign;
            } else {
                DWORD estimate = 0;
                if (g_Acm.StreamSize != nullptr &&
                    g_Acm.StreamSize(conv->Acm.AcmStreams[0], conv->DataSize, &estimate,
                                     ACM_STREAMSIZEF_SOURCE) == 0)
                    size = estimate;
            }
            break;
        case kConverterOggVorbis:
            return GetOggSoundConverterDestSize(conv);
        case kConverterDecodedMp3:
            size = conv->Decoded.DecodedSize;
            break;
        default:
            break;
    }
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

bool SoundConverterSizeIsStated(const SoundConverter* conv) {
    return conv->Kind != kConverterAcm || conv->Acm.TotalSamples >= 0;
}

int ConvertWholeSoundToPcm(SoundConverter* conv, WAVEFORMATEX* formatOut, void** dataOut,
                           int* bytesOut, uint32_t limitBytes) {
    if (conv == nullptr || !conv->IsSetUp) return -1;
    int total = GetSoundConverterDestSize(conv);
    if (total < 0) total = 0;
    const uint32_t size = std::min(static_cast<uint32_t>(total), limitBytes);
    SeekSoundConverter(conv, 0);
    uint8_t* data = nullptr;
    uint32_t got = 0;
    if (conv->Kind == kConverterPcmWave) {
        // The data chunk lies in the stream whole, so its size is what is read. What the read
        // delivered is reported, so that a short stream never hands out unwritten memory.
        data = static_cast<uint8_t*>(AllocMemory(size));
        if (data == nullptr) return -1;
        got = ReadConverterStream(conv, data, size);
    } else {
        // A decoder's stated total may be far more than its data holds (an Ogg's last granule
        // can say anything): the block starts small and doubles while the decoder fills it.
        uint32_t capacity = std::min(size, kFirstWholeBlock);
        data = static_cast<uint8_t*>(AllocMemory(capacity));
        if (data == nullptr) return -1;
        for (;;) {
            const int n =
                ReadSoundConverterBlock(conv, data + got, static_cast<int>(capacity - got));
            if (n > 0) got += static_cast<uint32_t>(n);
            if (n <= 0 || got < capacity || capacity == size) break;
            const uint32_t grown = capacity > size / 2 ? size : capacity * 2;
            auto* bigger = static_cast<uint8_t*>(ReallocMemory(data, grown));
            if (bigger == nullptr) {
                FreeMemory(data);
                return -1;
            }
            data = bigger;
            capacity = grown;
        }
        if (got < capacity && got != 0) {
            if (void* fitted = ReallocMemory(data, got)) data = static_cast<uint8_t*>(fitted);
        }
    }
    if (got > size) got = size;
    std::memcpy(formatOut, &conv->OutputFormat, sizeof(WAVEFORMATEX));
    *dataOut = data;
    *bytesOut = static_cast<int>(got);
    return 0;
}

int TerminateSoundConverter(SoundConverter* conv) {
    if (conv == nullptr || !conv->IsSetUp) return -1;
    FreeMemory(conv->BlockBuffer);
    conv->BlockBuffer = nullptr;
    ReleaseSource(conv);
    conv->IsSetUp = 0;
    return 0;
}

int CopyDecodedBlock(SoundConverter* conv) {
    auto& d = conv->Decoded;
    if (d.DecodedPosition >= d.DecodedSize) return -1;
    uint32_t n = d.DecodedSize - d.DecodedPosition;
    if (n > conv->BlockSize) n = conv->BlockSize;
    if (n == 0) return -1;
    std::memcpy(conv->BlockBuffer, d.DecodedData + d.DecodedPosition, n);
    d.DecodedPosition += n;
    conv->BlockBytesLeft = n;
    return 0;
}

int ConverterStreamSize(SoundConverter* conv) {
    if (conv->Stream.functions.seek(conv->Stream.data, 0, 2) != 0) {
        RewindStream(conv);
        return -1;
    }
    const int size = TellConverterStream(conv);
    RewindStream(conv);
    return size;
}

bool UsablePcmOutput(const WAVEFORMATEX& f) {
    return f.nChannels != 0 && f.nBlockAlign != 0 && f.nAvgBytesPerSec != 0 &&
           f.nAvgBytesPerSec <= kMaxConverterBlockSize;
}
