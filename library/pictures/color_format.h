// How the bits of one pixel carry red, green, blue and alpha (or index a palette, or form
// DXT blocks), and the per-pixel functions that read, write, pack and split pixels.
#pragma once

#include <cstdint>

struct GraphImage;

// Block compression kinds; DXT data decodes to A8R8G8B8.
enum : uint32_t {
    kBlockNone = 0,
    kBlockDxt1 = 1,
    kBlockDxt2 = 2,
    kBlockDxt3 = 3,
    kBlockDxt4 = 4,
    kBlockDxt5 = 5,
};

struct ColorFormat {
    uint16_t bit_depth;        // 8, 16, 24, 32; 4 (DXT1) or 8 (DXT2-5) for block data
    uint16_t bytes_per_pixel;  // 1 to 4; 4 for block data (the decoded layout)
    uint8_t red_width, green_width, blue_width, alpha_width;
    uint8_t red_shift, green_shift, blue_shift, alpha_shift;
    uint32_t red_mask, green_mask, blue_mask, alpha_mask;
    uint32_t no_channel_mask;  // bits below the depth that carry no channel
    uint8_t palette[256][4];   // blue, green, red, fourth byte; used at 1 byte per pixel
    uint8_t no_channel_shift;
    uint8_t no_channel_width;
    uint32_t block_compression;  // kBlock*
};

// The library's 14 texture formats of graphs.
enum TextureFormatIndex : int {
    kTexFormat16 = 0,
    kTexFormat32 = 1,
    kTexFormat16Alpha = 2,
    kTexFormat32Alpha = 3,
    kTexFormat16AlphaTest = 4,
    kTexFormat32AlphaTest = 5,
    kTexFormatDxt1 = 6,
    kTexFormatDxt2 = 7,
    kTexFormatDxt3 = 8,
    kTexFormatDxt4 = 9,
    kTexFormatDxt5 = 10,
    kTexFormatDraw16 = 11,
    kTexFormatDraw32 = 12,
    kTexFormatDrawAlpha = 13,
    kTextureFormatCount = 14,
};

// All return 0 unless a result is named.
int MakeColorFormat(ColorFormat* format, int bit_depth, uint32_t red_mask, uint32_t green_mask,
                    uint32_t blue_mask, uint32_t alpha_mask);
int SetColorFormatPal8(ColorFormat* format);
int SetColorFormatGray8(ColorFormat* format);
int SetColorFormatRGB8(ColorFormat* format);
int SetColorFormatXRGB8(ColorFormat* format);
int SetColorFormatARGB8(ColorFormat* format);

// Static, built on first use; null for a code or index not described. Never write through them.
const ColorFormat* GetD3DFormatColorFormat(int d3d_format);
const ColorFormat* GetTextureFormatColorFormat(int index);

// Nearest palette index for a 1-byte format, else the packed value (no-channel bits set).
uint32_t MakeColorFormatPixel(const ColorFormat* format, int red, int green, int blue, int alpha);
// Each output optional; channels come out as 0..255.
int SplitColorFormatPixel(const ColorFormat* format, uint32_t value, uint32_t* red, uint32_t* green,
                          uint32_t* blue, uint32_t* alpha);
int UpdateColorFormatUnusedMask(ColorFormat* format);
