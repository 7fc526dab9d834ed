#include "fuzz/sound_common.h"

// Every source in the library's try order; WAVE inputs stop at the readers of RIFF files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzSoundConverter(data, size, 0);
}
