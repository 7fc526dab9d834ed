// What the converter's sources share: reading the caller's stream and the ACM streams' set-up.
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
