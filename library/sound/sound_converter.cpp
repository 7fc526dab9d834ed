// The converter over its table of sources: set-up through them in their try order, block
// delivery, seeking, sizes, whole conversion and the end of a converter.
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

// The sources in the order they are offered a stream: the WAVE readers first, as only they can
// tell a RIFF header for sure, and the filter graph last, as it decodes the whole file at once.
const ConverterSource kConverterSources[] = {
    {kDisablePcmWave, true, SetupPcmWaveSource, ReadPcmSourceBlock, SeekPcmSource, PcmSourceSize,
     nullptr},
    {kDisableAcmWave, true, SetupAcmWaveSource, ConvertAcmBlock, SeekAcmSource, AcmSourceSize,
     CloseAcmConverter},
    {kDisableOggVorbis, true, OpenOggVorbisDecoder, DecodeOggVorbisBlock, SeekOggVorbisDecoder,
     GetOggSoundConverterDestSize, CloseOggVorbisDecoder},
    {kDisableMp3Acm, false, SetupMp3Source, ConvertAcmBlock, SeekAcmSource, AcmSourceSize,
     CloseAcmConverter},
    {kDisableMp3DirectShow, false, ConvertMp3ToPcm, CopyDecodedBlock, SeekDecodedSource,
     DecodedSourceSize, ReleaseDecodedSource},
};

// Seeks to the current position, or closer than this ahead of it, are ignored, so a refill that
// seeks to where it already is costs nothing.
constexpr uint32_t kSeekTolerance = 16;
// Where a whole conversion's block starts when the decoder's total is larger.
constexpr uint32_t kFirstWholeBlock = 1u << 20;

void ReleaseSource(SoundConverter* conv) {
    if (conv->Source != nullptr && conv->Source->Release != nullptr) conv->Source->Release(conv);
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
    for (const ConverterSource& source : kConverterSources) {
        if (mask & source.DisableBit) continue;
        if (source.SetUp(conv, decodeLimitSeconds) == 0) {
            conv->Source = &source;
            break;
        }
        if (source.RewindAfterRefusal) RewindStream(conv);
    }
    if (conv->Source == nullptr) {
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
            if (conv->Source->Produce(conv) != 0 || conv->BlockBytesLeft == 0) {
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
    const uint32_t target = ConverterSampleBytes(conv, sample);
    // A seek back is always made: skipping it would drop what the caller wants to hear again,
    // and at the end of the data, where a seek past the end also leaves a source, that is all
    // there is.
    if (target >= conv->OutputPosition && target - conv->OutputPosition < kSeekTolerance) return 0;
    conv->Source->Seek(conv, sample);
    return 0;
}

int GetSoundConverterFormat(SoundConverter* conv, WAVEFORMATEX* out) {
    std::memcpy(out, &conv->OutputFormat, sizeof(WAVEFORMATEX));
    return 0;
}

int GetSoundConverterDestSize(SoundConverter* conv) {
    return conv->Source != nullptr ? conv->Source->Size(conv) : 0;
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
