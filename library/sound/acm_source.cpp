// The compression manager's side of a source: the whole compressed data in memory, a playing
// stream that converts it a chunk at a time, and a spare stream that has consumed nothing, so
// that a backward seek never has to rewind a codec.
#include <cstring>

#include "library/sound/converter_sources.h"
#include "library/sound/sound_converter.h"
#include "library/system/memory.h"

namespace {

// Source bytes handed over per conversion.
constexpr uint32_t kSourceChunk = 2048;
// The spare stream pre-rolls only while it lags its target by more than this.
constexpr uint32_t kPrerollSlack = 10240;

bool AcmAvailable() {
    return g_Acm.StreamOpen != nullptr && g_Acm.StreamClose != nullptr &&
           g_Acm.StreamPrepareHeader != nullptr && g_Acm.StreamConvert != nullptr &&
           g_Acm.StreamUnprepareHeader != nullptr;
}

HACMSTREAM OpenStream(SoundConverter* conv) {
    HACMSTREAM stream = nullptr;
    if (g_Acm.StreamOpen(&stream, nullptr, conv->Acm.SourceFormat, &conv->OutputFormat, nullptr, 0,
                         0, ACM_STREAMOPENF_NONREALTIME) != 0)
        return nullptr;
    return stream;
}

void CloseStream(HACMSTREAM* stream) {
    if (*stream != nullptr) g_Acm.StreamClose(*stream, 0);
    *stream = nullptr;
}

// A codec whose blocks are longer than the usual chunk still gets one whole block per call;
// a shorter chunk would convert to nothing and end the sound at its start.
uint32_t ChunkSize(const SoundConverter* conv) {
    const uint32_t block = conv->Acm.SourceFormat->nBlockAlign;
    return block > kSourceChunk ? block : kSourceChunk;
}

// One conversion of the source from `position` into `dest`; the bytes used and made.
bool ConvertChunk(SoundConverter* conv, HACMSTREAM stream, uint32_t position, uint8_t* dest,
                  uint32_t dest_size, uint32_t* used, uint32_t* made) {
    *used = *made = 0;
    if (stream == nullptr) return false;
    uint32_t length = conv->Acm.SourceSize - position;
    if (length > ChunkSize(conv)) length = ChunkSize(conv);
    ACMSTREAMHEADER header;
    std::memset(&header, 0, sizeof(header));
    header.cbStruct = sizeof(header);
    header.pbSrc = conv->Acm.SourceData + position;
    header.cbSrcLength = length;
    header.pbDst = dest;
    header.cbDstLength = dest_size;
    if (g_Acm.StreamPrepareHeader(stream, &header, 0) != 0) return false;
    g_Acm.StreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
    // Held to what was handed over, whatever the codec reports.
    *used = header.cbSrcLengthUsed < length ? header.cbSrcLengthUsed : length;
    *made = header.cbDstLengthUsed < dest_size ? header.cbDstLengthUsed : dest_size;
    g_Acm.StreamUnprepareHeader(stream, &header, 0);
    return true;
}

void ReopenSpare(SoundConverter* conv) {
    CloseStream(&conv->Acm.AcmStreams[1]);
    conv->Acm.AcmStreams[1] = OpenStream(conv);
    conv->Acm.SpareSourcePosition = 0;
    conv->Acm.SpareOutputBytes = 0;
}

void PrerollSpare(SoundConverter* conv) {
    auto& a = conv->Acm;
    if (a.SpareOutputBytes > conv->PrerollTarget) ReopenSpare(conv);
    if (a.SpareOutputBytes + kPrerollSlack < conv->PrerollTarget &&
        a.SpareSourcePosition < a.SourceSize) {
        uint32_t room = conv->PrerollTarget - a.SpareOutputBytes;
        if (room > conv->BlockSize) room = conv->BlockSize;
        uint32_t used, made;
        ConvertChunk(conv, a.AcmStreams[1], a.SpareSourcePosition, a.SpareBuffer, room, &used,
                     &made);
        a.SpareSourcePosition += used;
        a.SpareOutputBytes += made;
    }
}

void TakeFromBlock(SoundConverter* conv, uint32_t target) {
    const uint32_t step = target - conv->OutputPosition;
    conv->BlockReadOffset += step;
    conv->BlockBytesLeft -= step;
    conv->OutputPosition = target;
}

}  // namespace

int OpenAcmSourceStreams(SoundConverter* conv) {
    if (!AcmAvailable() || !UsablePcmOutput(conv->OutputFormat) ||
        conv->BlockSize > kMaxConverterBlockSize)
        return -1;
    conv->Acm.AcmStreams[0] = OpenStream(conv);
    conv->Acm.AcmStreams[1] = OpenStream(conv);
    if (conv->Acm.AcmStreams[0] == nullptr || conv->Acm.AcmStreams[1] == nullptr) return -1;
    conv->Acm.SpareBuffer = static_cast<uint8_t*>(AllocMemory(conv->BlockSize));
    return conv->Acm.SpareBuffer != nullptr ? 0 : -1;
}

int ConvertAcmBlock(SoundConverter* conv) {
    PrerollSpare(conv);
    auto& a = conv->Acm;
    if (a.SourcePosition >= a.SourceSize) return -1;
    uint32_t used, made;
    if (!ConvertChunk(conv, a.AcmStreams[0], a.SourcePosition, conv->BlockBuffer, conv->BlockSize,
                      &used, &made))
        return -1;
    conv->BlockBytesLeft = made;
    a.SourcePosition += used;
    if (made == 0) {
        a.SourcePosition = a.SourceSize;
        return -1;
    }
    return 0;
}

int SeekAcmSource(SoundConverter* conv, int sample) {
    const uint32_t target = ConverterSampleBytes(conv, sample);
    auto& a = conv->Acm;
    if (target >= conv->OutputPosition && target - conv->OutputPosition <= conv->BlockBytesLeft) {
        TakeFromBlock(conv, target);
        return 0;
    }
    if (target < conv->OutputPosition) {
        if (target < a.SpareOutputBytes) {
            CloseStream(&a.AcmStreams[0]);
            a.AcmStreams[0] = OpenStream(conv);
            a.SourcePosition = 0;
            conv->OutputPosition = 0;
        } else {
            HACMSTREAM used = a.AcmStreams[0];
            a.AcmStreams[0] = a.AcmStreams[1];
            a.AcmStreams[1] = used;
            a.SourcePosition = a.SpareSourcePosition;
            conv->OutputPosition = a.SpareOutputBytes;
            ReopenSpare(conv);
        }
        // The block held output of the old position: delivering it now would repeat it.
        conv->BlockBytesLeft = 0;
        conv->BlockReadOffset = 0;
    }
    while (conv->OutputPosition + conv->BlockBytesLeft < target) {
        conv->OutputPosition += conv->BlockBytesLeft;
        conv->BlockBytesLeft = 0;
        conv->BlockReadOffset = 0;
        if (ConvertAcmBlock(conv) != 0) {
            conv->BlockBytesLeft = 0;
            conv->EndReached = 1;
            return 0;
        }
    }
    TakeFromBlock(conv, target);
    return 0;
}

// A compressed WAVE states no sample count: the compression manager estimates its PCM.
int AcmSourceSize(SoundConverter* conv) {
    if (conv->Acm.TotalSamples >= 0)
        return HeldConverterSize(static_cast<uint64_t>(conv->Acm.TotalSamples) *
                                 conv->OutputFormat.nBlockAlign);
    DWORD estimate = 0;
    if (g_Acm.StreamSize != nullptr && g_Acm.StreamSize(conv->Acm.AcmStreams[0], conv->DataSize,
                                                        &estimate, ACM_STREAMSIZEF_SOURCE) == 0)
        return HeldConverterSize(estimate);
    return 0;
}

int CloseAcmConverter(SoundConverter* conv) {
    auto& a = conv->Acm;
    FreeMemory(a.SourceFormat);
    a.SourceFormat = nullptr;
    FreeMemory(a.SpareBuffer);
    a.SpareBuffer = nullptr;
    CloseStream(&a.AcmStreams[0]);
    CloseStream(&a.AcmStreams[1]);
    FreeMemory(a.SourceData);
    a.SourceData = nullptr;
    return 0;
}
