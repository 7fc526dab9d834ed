/*
 * Allocates, frees and clears pictures and reads or writes single pixels through their
 * ColorFormat. The allocating functions set the format and pitch and leave the limits and the
 * allocation to AllocPixels. GetGraphImagePixelRGBA and SetGraphImagePixel first decode DXT data
 * in place and check the position, while GetGraphImagePixel and ClearGraphImageRect compute the
 * address straight away and rely on the caller for both.
 */
#include "library/pictures/graph_image.h"

#include <cstring>

#include "library/pictures/dxt_decode.h"
#include "library/system/memory.h"

namespace {

// The fields are set before any test, so after a failure pixels is null and FreeGraphImage can
// still be called on the image.
int AllocPixels(int width, int height, int pitch, GraphImage* image) {
    image->width = width;
    image->height = height;
    image->pitch = pitch;
    image->pixels = nullptr;
    image->mip_count = 0;
    if (width < 0 || height < 0 || !IsGraphImageSizeAllowed(width, height, pitch)) return -1;
    // The limit just checked keeps this 32-bit product at 64 MiB or less.
    image->pixels =
        AllocMemory(static_cast<uint32_t>(pitch) * static_cast<uint32_t>(height), "", 0);
    return image->pixels ? 0 : -1;
}

// A channel moved to the top of its byte lane; narrow channels keep their low bits empty.
uint32_t WidenToLane(uint32_t value, uint32_t mask, int shift, int width, int lane_top) {
    uint32_t v = (value & mask) >> shift;
    // Shifts without scaling: a full 5-bit channel gives 31 << 3 = 248, where
    // SplitColorFormatPixel would give 255. A 10-bit channel loses its two low bits.
    return width <= lane_top ? v << (lane_top - width) : v >> (width - lane_top);
}

bool InsideImage(const GraphImage* image, int x, int y) {
    // As unsigned values negative positions become huge, so one comparison covers both ends.
    return static_cast<uint32_t>(x) < static_cast<uint32_t>(image->width) &&
           static_cast<uint32_t>(y) < static_cast<uint32_t>(image->height);
}

}  // namespace

bool IsGraphImageSizeAllowed(int64_t width, int64_t height, int64_t row_bytes) {
    if (width < 0 || height < 0 || row_bytes < 0) return false;
    if (width > kMaxGraphImageSide || height > kMaxGraphImageSide) return false;
    // The limit itself is allowed: 4096 x 4096 at 4 bytes is exactly 64 MiB.
    return static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(height) <= kMaxGraphImageBytes;
}

int CreateGraphImageLike(int width, int height, const GraphImage* source, GraphImage* image) {
    image->format = source->format;
    // Worked out in 64 bits, so a huge width cannot wrap into a small pitch. Five pixels of 3
    // bytes make 15, rounded up to 16.
    int64_t pitch = (static_cast<int64_t>(width) * source->format.bytes_per_pixel + 3) & ~3LL;
    // A pitch of 0 is only a stand-by that fits an int: a width this large fails the side limit in
    // AllocPixels.
    if (pitch > INT32_MAX) pitch = 0;
    return AllocPixels(width, height, static_cast<int>(pitch), image);
}

int AllocARGB8GraphImage(int width, int height, GraphImage* image) {
    ColorFormat& f = image->format;
    f.bit_depth = 32;
    f.bytes_per_pixel = 4;
    f.red_mask = 0xFF0000;
    f.green_mask = 0xFF00;
    f.blue_mask = 0xFF;
    f.red_shift = 16;
    f.green_shift = 8;
    f.blue_shift = 0;
    f.red_width = f.green_width = f.blue_width = 8;
    f.alpha_mask = 0xFF000000;
    f.alpha_shift = 24;
    f.alpha_width = 8;
    f.no_channel_mask = 0;
    f.block_compression = kBlockNone;
    // Rows of 4-byte pixels are a multiple of 4 already and need no rounding.
    int64_t pitch = static_cast<int64_t>(width) * 4;
    return AllocPixels(width, height, pitch > INT32_MAX ? 0 : static_cast<int>(pitch), image);
}

int AllocXRGB8GraphImage(int width, int height, GraphImage* image) {
    SetColorFormatXRGB8(&image->format);
    int64_t pitch = static_cast<int64_t>(width) * 4;
    return AllocPixels(width, height, pitch > INT32_MAX ? 0 : static_cast<int>(pitch), image);
}

int FreeGraphImage(GraphImage* image) {
    if (image->pixels) FreeMemory(image->pixels);
    // Clears the pointer as well, so a second call finds nothing to free.
    std::memset(image, 0, sizeof(*image));
    return 0;
}

int ClearGraphImageRect(GraphImage* image, int x, int y, int width, int height) {
    int bpp = image->format.bytes_per_pixel;
    uint8_t* row = static_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
                   static_cast<intptr_t>(x) * bpp;
    for (int i = 0; i < height; ++i, row += image->pitch) {
        // Zero bytes, not a colour: in a palette picture this selects entry 0. Bytes beside the
        // rectangle are left alone.
        std::memset(row, 0, static_cast<size_t>(width) * bpp);
    }
    return 0;
}

uint32_t GetGraphImagePixel(const GraphImage* image, int x, int y) {
    if (!image->pixels) return 0;
    const ColorFormat& f = image->format;
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) +
                       static_cast<intptr_t>(y) * image->pitch +
                       static_cast<intptr_t>(x) * f.bytes_per_pixel;
    // A palette picture's byte only selects an entry; the entry is then read as a 4-byte value, to
    // which the format's masks apply.
    uint32_t value = f.bytes_per_pixel == 1 ? ReadRawPixel(f.palette[p[0]], 4)
                                            : ReadRawPixel(p, f.bytes_per_pixel);
    uint32_t result = WidenToLane(value, f.blue_mask, f.blue_shift, f.blue_width, 8) |
                      WidenToLane(value, f.green_mask, f.green_shift, f.green_width, 8) << 8 |
                      WidenToLane(value, f.red_mask, f.red_shift, f.red_width, 8) << 16;
    if (f.alpha_width != 0) {
        result |= WidenToLane(value, f.alpha_mask, f.alpha_shift, f.alpha_width, 8) << 24;
    }
    return result;
}

int GetGraphImagePixelRGBA(GraphImage* image, int x, int y, uint32_t* red, uint32_t* green,
                           uint32_t* blue, uint32_t* alpha) {
    // May replace the picture's pixels, pitch and format, so it must come before the address is
    // computed. This is also why the image is not const.
    if (DecodeDxtGraphImage(image) != 0) return -1;
    if (!InsideImage(image, x, y)) return -1;
    const ColorFormat& f = image->format;
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) +
                       static_cast<intptr_t>(y) * image->pitch +
                       static_cast<intptr_t>(x) * f.bytes_per_pixel;
    // Entries are stored blue first, hence the indices 2, 1, 0. They are full bytes and need no
    // scaling.
    if (f.bytes_per_pixel == 1) {
        const uint8_t* entry = f.palette[p[0]];
        if (red) *red = entry[2];
        if (green) *green = entry[1];
        if (blue) *blue = entry[0];
        if (alpha) *alpha = entry[3];
        return 0;
    }
    return SplitColorFormatPixel(&f, ReadRawPixel(p, f.bytes_per_pixel), red, green, blue, alpha);
}

int SetGraphImagePixel(GraphImage* image, int x, int y, int red, int green, int blue, int alpha) {
    if (DecodeDxtGraphImage(image) != 0) return -1;
    if (!InsideImage(image, x, y)) return -1;
    const ColorFormat& f = image->format;
    // In a palette picture this is the index of the nearest entry, so the stored colour can differ
    // from the one asked for and alpha is ignored.
    uint32_t value = MakeColorFormatPixel(&f, red, green, blue, alpha);
    uint8_t* p = static_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
                 static_cast<intptr_t>(x) * f.bytes_per_pixel;
    // Low byte first, the order in which ReadRawPixel puts the bytes together again.
    for (int i = 0; i < f.bytes_per_pixel; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    return 0;
}
