// Software surfaces: a MEMIMG is a view onto a shared, reference-counted MemImgBase that owns
// the pixels, the palette and the optional alpha layer and transparency run table. The
// kernels read these records directly, so their layouts are fixed.
#pragma once

#include <cstdint>

struct ColorFormat;
struct GraphImage;

constexpr uint32_t kMemImgMagic = 0x12345678;

// 0: R5G6B5 (4 bytes with alpha: colour, alpha in the third byte); 1: X8R8G8B8 (A8R8G8B8 with
// alpha); 2: one byte per pixel (blend graphs); 3: one 16-bit value per pixel.
enum MemImgPixelKind : int32_t {
    kMemImg16 = 0,
    kMemImg32 = 1,
    kMemImgValue8 = 2,
    kMemImgValue16 = 3,
};

// Run bytes: kind in the top two bits, length - 1 in the low six; 0xC0 ends a row.
enum : uint8_t {
    kRunTransparent = 0x00,
    kRunOpaque = 0x40,
    kRunTranslucent = 0x80,
    kRunRowEnd = 0xC0,
};

struct MemImgBase {
    int32_t ref_count;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t pitch_shift;  // log2 of a power-of-two pitch, else -1
    const ColorFormat* format;
    uint32_t transparent_color;  // a pixel value, or a palette index when palettized
    int32_t kind;                // MemImgPixelKind
    int32_t palettized;
    int32_t palette_count;
    int32_t alpha;
    int32_t alpha_valid;
    int32_t run_table_valid;
    int32_t caller_pixels;
    uint8_t* palette;  // 2048-byte block: palette, then its copy
    uint8_t* palette_copy;
    uint8_t* pixels;
    uint8_t* alpha_layer;
    uint8_t* run_table;  // MemImgRunTable: (width + 5) bytes per row
};

struct MEMIMG {
    uint32_t magic;
    int32_t width;
    int32_t height;
    uint8_t* pixels;
    uint8_t* alpha;
    MemImgBase* base;
};

int CreateMemImgWithOptions(MEMIMG* view, int width, int height, int pitch,
                            uint32_t transparentColor, int kind, int palettized, int alpha,
                            int sideBuffers, void* pixels);
int CreateMemImg(MEMIMG* view, int width, int height, int kind);
// Leaves `view` untouched when the rectangle does not lie inside `source`.
void DeriveMemImg(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height);
int IsValidMemImg(const MEMIMG* view);
void ReleaseMemImg(MEMIMG* view);
const ColorFormat* GetMemImgColorFormat(int kind, int alpha, int palettized);
// `rect` is left, top, right, bottom or null for the whole view; `value` is a ready pixel.
void FillMemImg(MEMIMG* view, const int* rect, uint32_t value);
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const int* sourceRect, int x, int y);
// Negative when the conversion fails.
int TransferGraphImageToMemImg(const GraphImage* image, const GraphImage* alphaImage, MEMIMG* dest,
                               int sourceX, int sourceY, int width, int height, int destX,
                               int destY, int transparentToAlpha);

// Bytes per pixel of a view's base, as every kernel addresses it.
int MemImgBytesPerPixel(const MemImgBase* base);
