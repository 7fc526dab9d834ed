#include "fuzz/sound_common.h"

// Only the MP3 route, so every input reaches the frame scan and the decoder behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[4] = {};
    std::memcpy(header, data, size < 4 ? size : 4);
    Mp3FrameHeader frame;
    ParseMp3FrameHeader(header, &frame);
    return FuzzSoundConverter(data, size, kDisablePcmWave | kDisableAcmWave | kDisableOggVorbis);
}
