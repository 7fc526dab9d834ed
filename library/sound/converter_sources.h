// The converter's sources: the row each gives the try order, and what they share (reading the
// caller's stream, the ACM streams' set-up).
#pragma once

#include <cstdint>

#include "library/sound/sound_converter.h"

// The largest block a source may ask for: well above any real format's second of PCM, so a
// hostile rate cannot make the block buffer huge.
constexpr uint32_t kMaxConverterBlockSize = 1u << 24;

inline uint32_t ReadConverterStream(SoundConverter* conv, void* buffer, uint32_t bytes) {
    return conv->Stream.functions.read(buffer, 1, bytes, conv->Stream.data);
}
inline int SeekConverterStream(SoundConverter* conv, uint32_t position) {
    return conv->Stream.functions.seek(conv->Stream.data, static_cast<int>(position), 0);
}
inline int TellConverterStream(SoundConverter* conv) {
    return conv->Stream.functions.tell(conv->Stream.data);
}
// The stream's length, the stream left at 0; -1 when it cannot be told.
int ConverterStreamSize(SoundConverter* conv);

// True for a PCM format the converter can hand out: no zero fields a reader divides by.
bool UsablePcmOutput(const WAVEFORMATEX& format);

// Opens the playing and the spare ACM stream and the spare buffer of an ACM source whose
// SourceFormat, OutputFormat and BlockSize are set. 0 or -1.
int OpenAcmSourceStreams(SoundConverter* conv);

// PCM bytes from the start to `sample` frames, held to 32 bits.
inline uint32_t ConverterSampleBytes(const SoundConverter* conv, int sample) {
    const uint64_t bytes = static_cast<uint64_t>(sample) * conv->OutputFormat.nBlockAlign;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

// A total of PCM bytes as a source reports it, held to INT32_MAX.
inline int HeldConverterSize(uint64_t bytes) {
    return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes);
}

// One source in the converter's try order. A new codec is a file with these operations and a
// row in the table (sound_converter.cpp).
struct ConverterSource {
    int32_t DisableBit;  // the decoder-disable mask bit that skips the row
    // The stream goes back to 0 after a refusal: false where the rows after this one seek it
    // themselves.
    bool RewindAfterRefusal;
    // 0 with Kind, OutputFormat and BlockSize set; -1 holding nothing. Only a source that
    // decodes the whole stream here keeps to `decodeLimitSeconds` (0: no limit).
    int (*SetUp)(SoundConverter* conv, uint32_t decodeLimitSeconds);
    // Fills BlockBuffer: 0 with BlockBytesLeft set, or -1 at the end of the data.
    int (*Produce)(SoundConverter* conv);
    // The next block starts `sample` frames (0 or more) from the start. 0.
    int (*Seek)(SoundConverter* conv, int sample);
    // Total PCM bytes, at most INT32_MAX.
    int (*Size)(SoundConverter* conv);
    // Frees what SetUp took, never the stream; null when it holds nothing.
    int (*Release)(SoundConverter* conv);
};

// RIFF WAVE, PCM as it is.
int SetupPcmWaveSource(SoundConverter* conv, uint32_t decodeLimitSeconds);
int ReadPcmSourceBlock(SoundConverter* conv);
int SeekPcmSource(SoundConverter* conv, int sample);
int PcmSourceSize(SoundConverter* conv);
// Compressed RIFF WAVE and MP3 through the compression manager: their own set-ups, one set of
// operations.
int SetupAcmWaveSource(SoundConverter* conv, uint32_t decodeLimitSeconds);
int SetupMp3Source(SoundConverter* conv, uint32_t decodeLimitSeconds);
int ConvertAcmBlock(SoundConverter* conv);
int SeekAcmSource(SoundConverter* conv, int sample);
int AcmSourceSize(SoundConverter* conv);
int CloseAcmConverter(SoundConverter* conv);
// MP3 decoded whole through the filter graph, up to `limitSeconds` when it is not 0.
int ConvertMp3ToPcm(SoundConverter* conv, uint32_t limitSeconds);
int CopyDecodedBlock(SoundConverter* conv);
int SeekDecodedSource(SoundConverter* conv, int sample);
int DecodedSourceSize(SoundConverter* conv);
int ReleaseDecodedSource(SoundConverter* conv);
