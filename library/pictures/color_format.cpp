/*
 * Builds and applies ColorFormat records, which say by mask, shift and width where each channel
 * sits in a pixel. The presets and MakeColorFormat fill a record; the two lookup functions build
 * their static records from the mask rows on the first call and then hand out pointers into them.
 * MakeColorFormatPixel packs channel values into one pixel value and SplitColorFormatPixel takes a
 * value apart again. Both work from the stored shift and width, so these must agree with the mask,
 * and a width of 0 stands for a channel the format lacks.
 */
#include "library/pictures/color_format.h"

#include <cstring>

namespace {

// Lowest set bit and the length of the run of ones from there; a gap ends the run.
void DescribeMask(uint32_t mask, uint8_t* shift, uint8_t* width) {
    *shift = 0;
    *width = 0;
    // An empty mask has no lowest bit for the loop below to find, so shift and width stay 0, which
    // the other functions read as an absent channel.
    if (mask == 0) return;
    int s = 0;
    while (!(mask & (1u << s))) ++s;
    // For 0x07E0 the first loop stops at s = 5 and this one counts 6 ones. The test against 32
    // keeps the shift legal for masks that reach the top bit, such as 0xFF000000 (24 and 8).
    int w = 0;
    while (s + w < 32 && (mask & (1u << (s + w)))) ++w;
    *shift = static_cast<uint8_t>(s);
    *width = static_cast<uint8_t>(w);
}

uint32_t DepthMask(int bit_depth) {
    if (bit_depth <= 0) return 0;
    // Shifting a 32-bit value by 32 is undefined, so full depth has its own constant. A depth of
    // 16 gives 0xFFFF.
    return bit_depth >= 32 ? 0xFFFFFFFFu : (1u << bit_depth) - 1;
}

// Sets only the colour fields and the compression. Depth, alpha and the no-channel fields keep
// their old contents, so every preset must fill those itself.
void SetPresetColours(ColorFormat* format) {
    format->block_compression = kBlockNone;
    format->red_mask = 0xFF0000;
    format->green_mask = 0xFF00;
    format->blue_mask = 0xFF;
    format->red_shift = 16;
    format->green_shift = 8;
    format->blue_shift = 0;
    format->red_width = format->green_width = format->blue_width = 8;
}

void SetNoAlpha(ColorFormat* format) {
    format->alpha_mask = 0;
    format->alpha_shift = 0;
    format->alpha_width = 0;
}

// Shifts and widths are left out because MakeColorFormat derives them. Only the D3D lookup
// compares code; the texture table is addressed by position.
struct MaskRow {
    int code;
    int depth;
    uint32_t red, green, blue, alpha;
};

// Found by code, so gaps and any row order are fine, but g_d3d_formats holds its records in this
// same order, index for index.
constexpr MaskRow kD3DFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x07E0, 0x001F, 0},
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0},
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x03, 0},
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00},
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
};
constexpr int kD3DFormatCount = sizeof(kD3DFormats) / sizeof(kD3DFormats[0]);

// Indexed by TextureFormatIndex; the DXT rows get their depth and compression afterwards.
constexpr MaskRow kTextureFormats[kTextureFormatCount] = {
    {0, 16, 0xF800, 0x07E0, 0x001F, 0},           {1, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {2, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},      {3, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {4, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},      {5, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {6, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},  {7, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},  {9, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {10, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {11, 16, 0xF800, 0x07E0, 0x001F, 0},
    {12, 32, 0xFF0000, 0xFF00, 0xFF, 0},          {13, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
};

// Filled whole on the first lookup. The pointers handed out lead into these arrays and are shared
// by all callers, so a write through one would change the format for everyone.
ColorFormat g_d3d_formats[kD3DFormatCount];
bool g_d3d_formats_built;
ColorFormat g_texture_formats[kTextureFormatCount];
bool g_texture_formats_built;

// Channel value scaled to 0..255; a zero-width channel reads as 0.
uint32_t ScaleChannel(uint32_t value, uint32_t mask, int shift, int width) {
    // Without this, max would be 0 and the division below would fail.
    if (width == 0) return 0;
    uint32_t max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    // The product is taken in 64 bits because a wide channel times 255 passes 32 bits. A 5-bit 16
    // gives 16 * 255 / 31 = 131, and a full channel gives exactly 255.
    return static_cast<uint32_t>(static_cast<uint64_t>((value & mask) >> shift) * 255 / max);
}

// An 8-bit channel value cut (or, for the 10-bit formats, widened) to a channel's width.
uint32_t NarrowChannel(int value, int width, int shift) {
    // Values are cut to their low byte, not clamped: 256 packs as 0.
    uint32_t v = static_cast<uint32_t>(value) & 0xFF;
    // For a 5-bit channel 200 becomes 25; at shift 11 that is 0xC800. For a 10-bit channel 255
    // becomes 1020, with the two new low bits left 0.
    v = width >= 8 ? v << (width - 8) : v >> (8 - width);
    return v << shift;
}

}  // namespace

// Derives every shift and width from the masks, so a caller cannot let them disagree. The palette
// is not touched.
int MakeColorFormat(ColorFormat* format, int bit_depth, uint32_t red_mask, uint32_t green_mask,
                    uint32_t blue_mask, uint32_t alpha_mask) {
    format->bit_depth = static_cast<uint16_t>(bit_depth);
    // Whole bytes only, so the depth must be the storage size: the 5-5-5 formats pass 16, since 15
    // would give 1 byte.
    format->bytes_per_pixel = static_cast<uint16_t>(bit_depth / 8);
    format->block_compression = kBlockNone;
    format->red_mask = red_mask;
    format->green_mask = green_mask;
    format->blue_mask = blue_mask;
    format->alpha_mask = alpha_mask;
    // What the depth covers and no channel claims. Code 22 leaves 0xFF000000 and code 24 leaves
    // 0x8000.
    format->no_channel_mask =
        DepthMask(bit_depth) & ~(red_mask | green_mask | blue_mask | alpha_mask);
    DescribeMask(red_mask, &format->red_shift, &format->red_width);
    DescribeMask(green_mask, &format->green_shift, &format->green_width);
    DescribeMask(blue_mask, &format->blue_shift, &format->blue_width);
    DescribeMask(alpha_mask, &format->alpha_shift, &format->alpha_width);
    DescribeMask(format->no_channel_mask, &format->no_channel_shift, &format->no_channel_width);
    return 0;
}

// The masks describe a palette entry read as a 32-bit value with blue in the low byte, not the
// index byte in the picture. The palette itself is left for the caller to fill.
int SetColorFormatPal8(ColorFormat* format) {
    SetPresetColours(format);
    SetNoAlpha(format);
    format->bit_depth = 8;
    format->bytes_per_pixel = 1;
    format->no_channel_mask = 0xFF000000;
    return 0;
}

// Entry i is the gray level i, so the pixel bytes can be used as brightness directly.
int SetColorFormatGray8(ColorFormat* format) {
    SetColorFormatPal8(format);
    for (int i = 0; i < 256; ++i) {
        format->palette[i][0] = format->palette[i][1] = format->palette[i][2] =
            static_cast<uint8_t>(i);
        format->palette[i][3] = 0;
    }
    return 0;
}

int SetColorFormatRGB8(ColorFormat* format) {
    SetPresetColours(format);
    SetNoAlpha(format);
    format->bit_depth = 24;
    format->bytes_per_pixel = 3;
    format->no_channel_mask = 0;
    return 0;
}

// The top byte belongs to no channel, and MakeColorFormatPixel therefore sets it to 0xFF in each
// value it packs.
int SetColorFormatXRGB8(ColorFormat* format) {
    SetPresetColours(format);
    SetNoAlpha(format);
    format->bit_depth = 32;
    format->bytes_per_pixel = 4;
    format->no_channel_mask = 0xFF000000;
    format->no_channel_shift = 24;
    format->no_channel_width = 8;
    return 0;
}

int SetColorFormatARGB8(ColorFormat* format) {
    SetPresetColours(format);
    format->bit_depth = 32;
    format->bytes_per_pixel = 4;
    format->alpha_mask = 0xFF000000;
    format->alpha_shift = 24;
    format->alpha_width = 8;
    format->no_channel_mask = 0;
    return 0;
}

const ColorFormat* GetD3DFormatColorFormat(int d3d_format) {
    if (!g_d3d_formats_built) {
        for (int i = 0; i < kD3DFormatCount; ++i) {
            const MaskRow& row = kD3DFormats[i];
            MakeColorFormat(&g_d3d_formats[i], row.depth, row.red, row.green, row.blue, row.alpha);
        }
        g_d3d_formats_built = true;
    }
    for (int i = 0; i < kD3DFormatCount; ++i) {
        if (kD3DFormats[i].code == d3d_format) return &g_d3d_formats[i];
    }
    return nullptr;
}

const ColorFormat* GetTextureFormatColorFormat(int index) {
    if (!g_texture_formats_built) {
        for (int i = 0; i < kTextureFormatCount; ++i) {
            const MaskRow& row = kTextureFormats[i];
            MakeColorFormat(&g_texture_formats[i], row.depth, row.red, row.green, row.blue,
                            row.alpha);
        }
        // Runs after MakeColorFormat, which would reset the compression to kBlockNone. The 32-bit
        // masks and 4 bytes per pixel stay, as they describe the decoded pixels.
        for (int i = kTexFormatDxt1; i <= kTexFormatDxt5; ++i) {
            g_texture_formats[i].bit_depth = i == kTexFormatDxt1 ? 4 : 8;
            // Both enumerations count up in step: kTexFormatDxt3 is 8, so 1 + (8 - 6) gives
            // kBlockDxt3.
            g_texture_formats[i].block_compression = kBlockDxt1 + (i - kTexFormatDxt1);
        }
        g_texture_formats_built = true;
    }
    if (index >= kTextureFormatCount) return nullptr;
    return &g_texture_formats[index];
}

uint32_t MakeColorFormatPixel(const ColorFormat* format, int red, int green, int blue, int alpha) {
    if (format->bytes_per_pixel == 1) {
        // Above the largest distance between two colours of 0..255, 3 * 255 * 255 = 195075, so
        // some entry is sure to be taken.
        uint32_t best = 0xFFFFFF;
        uint32_t best_index = 0;
        for (int i = 0; i < 256; ++i) {
            const uint8_t* entry = format->palette[i];
            int dr = entry[2] - red, dg = entry[1] - green, db = entry[0] - blue;
            uint32_t score = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
            // The strict comparison keeps the lowest index among equally near entries. Alpha plays
            // no part in the choice.
            if (score < best) {
                best = score;
                best_index = static_cast<uint32_t>(i);
            }
        }
        return best_index;
    }
    // The fields do not overlap, so adding them works like an OR. White in 5-6-5 gives 0x1F +
    // 0x7E0 + 0xF800 = 0xFFFF.
    uint32_t value = NarrowChannel(blue, format->blue_width, format->blue_shift) +
                     NarrowChannel(green, format->green_width, format->green_shift) +
                     NarrowChannel(red, format->red_width, format->red_shift) +
                     format->no_channel_mask;
    if (format->alpha_width != 0) {
        value += NarrowChannel(alpha, format->alpha_width, format->alpha_shift);
    }
    return value;
}

int SplitColorFormatPixel(const ColorFormat* format, uint32_t value, uint32_t* red, uint32_t* green,
                          uint32_t* blue, uint32_t* alpha) {
    // Channels of 8 bits are already 0..255, so the common formats skip the scaling and its
    // divisions.
    if (format->red_width == 8 && format->green_width == 8 && format->blue_width == 8) {
        if (red) *red = (value & format->red_mask) >> format->red_shift;
        if (green) *green = (value & format->green_mask) >> format->green_shift;
        if (blue) *blue = (value & format->blue_mask) >> format->blue_shift;
        if (alpha && format->alpha_width == 8) {
            *alpha = (value & format->alpha_mask) >> format->alpha_shift;
        } else if (alpha && format->alpha_width != 0) {
            *alpha =
                ScaleChannel(value, format->alpha_mask, format->alpha_shift, format->alpha_width);
        }
        return 0;
    }
    if (red) *red = ScaleChannel(value, format->red_mask, format->red_shift, format->red_width);
    if (green) {
        *green = ScaleChannel(value, format->green_mask, format->green_shift, format->green_width);
    }
    if (blue) {
        *blue = ScaleChannel(value, format->blue_mask, format->blue_shift, format->blue_width);
    }
    if (alpha) {
        *alpha = ScaleChannel(value, format->alpha_mask, format->alpha_shift, format->alpha_width);
    }
    return 0;
}

// For use after a caller has changed the channel fields; only the mask is worked out again.
int UpdateColorFormatUnusedMask(ColorFormat* format) {
    int channel_bits =
        format->red_width + format->green_width + format->blue_width + format->alpha_width;
    // Widths that add up to the depth leave no bit over: 5 + 6 + 5 = 16. With 5 + 5 + 5 the other
    // branch finds 0x8000.
    if (channel_bits == format->bit_depth) {
        format->no_channel_mask = 0;
    } else {
        format->no_channel_mask =
            DepthMask(format->bit_depth) &
            ~(format->red_mask | format->green_mask | format->blue_mask | format->alpha_mask);
    }
    return 0;
}
