#include "fuzz/image_common.h"

// The whole loader table, so that each loader also meets the others' kinds of data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageLoader(nullptr, data, size);
}
