/*
 * Runs each input of up to 1 MiB through the DDS loader alone.
 */
#include "fuzz/image_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageLoader(ReadDdsImage, data, size);
}
