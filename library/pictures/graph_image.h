// A decoded picture in memory and the functions that allocate, free and touch its pixels.
#pragma once

#include <cstring>

#include <cstdint>

#include "library/pictures/color_format.h"

struct GraphImage {
    ColorFormat format;
    int32_t width;
    int32_t height;
    int32_t pitch;      // bytes per row; 0 for DXT block data
    void* pixels;       // top row first; DXT blocks for block data
    int32_t mip_count;  // levels stored one after another; 0 for a single level
};

// The largest picture the library makes or loads: each side at most this many pixels and any
// one pixel block (decoded DXT data included) at most this many bytes. Loaders check a
// picture against it in 64 bits before they allocate.
constexpr int32_t kMaxGraphImageSide = 16384;
constexpr uint64_t kMaxGraphImageBytes = 64ull << 20;
// True when a width x height picture of rows of `row_bytes` bytes fits both limits.
bool IsGraphImageSizeAllowed(int64_t width, int64_t height, int64_t row_bytes);

// Copies the source's whole format; pitch rounded up to a multiple of 4; mip count 0.
int CreateGraphImageLike(int width, int height, const GraphImage* source, GraphImage* image);
int AllocARGB8GraphImage(int width, int height, GraphImage* image);
int AllocXRGB8GraphImage(int width, int height, GraphImage* image);
// Frees the pixel block and zeroes the record; harmless on a zeroed record.
int FreeGraphImage(GraphImage* image);

// No clipping: the caller's rectangle must lie inside the image.
int ClearGraphImageRect(GraphImage* image, int x, int y, int width, int height);
// 0x00RRGGBB, or 0xAARRGGBB with an alpha channel; no bounds check.
uint32_t GetGraphImagePixel(const GraphImage* image, int x, int y);
// Decode DXT data first when needed; -1 outside the image or when that decode fails.
int GetGraphImagePixelRGBA(GraphImage* image, int x, int y, uint32_t* red, uint32_t* green,
                           uint32_t* blue, uint32_t* alpha);
int SetGraphImagePixel(GraphImage* image, int x, int y, int red, int green, int blue, int alpha);

// A little-endian pixel of 1 to 4 bytes; 0 for any other size.
inline uint32_t ReadRawPixel(const uint8_t* p, int bytes_per_pixel) {
    switch (bytes_per_pixel) {
        case 1:
            return p[0];
        case 2:
            return static_cast<uint32_t>(p[0] | p[1] << 8);
        case 3:
            return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return 0;
    }
}

inline void WriteRawPixel(uint8_t* p, int bytes_per_pixel, uint32_t value) {
    switch (bytes_per_pixel) {
        case 1:
            p[0] = static_cast<uint8_t>(value);
            break;
        case 2:
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            break;
        case 3:
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
            break;
        case 4:
            std::memcpy(p, &value, 4);
            break;
        default:
            break;
    }
}
