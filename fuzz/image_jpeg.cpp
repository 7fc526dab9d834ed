/*
 * Calls the JPEG loader directly; a null loader would select the whole table.
 */
#include "fuzz/image_common.h"
#include "library/pictures/png_jpeg_loaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageLoader(ReadJpegImage, data, size);
}
