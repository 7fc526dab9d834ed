/*
 * Describes the surface formats the device knows and converts their texels to and from 32-bit
 * ARGB, with alpha in the top byte. FindFormat is the gate to the table and applies the host's
 * switches; RowPitch and StorageRows take an entry from it to size a surface. DecodePixel and
 * EncodePixel handle the uncompressed colour formats one pixel at a time. DecodeBlocks expands
 * whole DXT images, building each 4 by 4 block from a colour part and, except for DXT1, a separate
 * alpha part.
 */
#include "platform/d3d9/formats.h"

#include <cstring>
#include <string>

#include "platform/d3d9/pixel_math.h"
#include "platform/host/host.h"

namespace d3d9 {
namespace {

using K = FormatKind;

// Every format the device knows; anything else is refused as not available.
constexpr FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, "A8R8G8B8", K::Color, 4, true, true, true, false},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", K::Color, 4, false, true, true, true},
    {D3DFMT_R5G6B5, "R5G6B5", K::Color, 2, false, true, true, true},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", K::Color, 2, false, true, true, true},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", K::Color, 2, true, true, true, false},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", K::Color, 2, true, true, true, false},
    {D3DFMT_DXT1, "DXT1", K::Block, 8, true, true, false, false},
    {D3DFMT_DXT2, "DXT2", K::Block, 16, true, true, false, false},
    {D3DFMT_DXT3, "DXT3", K::Block, 16, true, true, false, false},
    {D3DFMT_DXT4, "DXT4", K::Block, 16, true, true, false, false},
    {D3DFMT_DXT5, "DXT5", K::Block, 16, true, true, false, false},
    {D3DFMT_D16, "D16", K::Depth, 2, false, false, false, false},
    {D3DFMT_D24X8, "D24X8", K::Depth, 4, false, false, false, false},
    {D3DFMT_D32, "D32", K::Depth, 4, false, false, false, false},
    {D3DFMT_INDEX16, "INDEX16", K::Index, 2, false, false, false, false},
    {D3DFMT_INDEX32, "INDEX32", K::Index, 4, false, false, false, false},
    {D3DFMT_YV12, "YV12", K::Yuv, 1, false, false, false, false},
    {D3DFMT_YUY2, "YUY2", K::Yuv, 2, false, false, false, false},
    {D3DFMT_UYVY, "UYVY", K::Yuv, 2, false, false, false, false},
};

// Nothing is masked, so each channel must already be within 0 to 255 or it would spill into its
// neighbour.
uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

uint32_t From565(uint16_t v) {
    return Pack(255, px::From5(v >> 11), px::From6((v >> 5) & 63), px::From5(v & 31));
}

void DecodeColorBlock(const uint8_t* b, bool four_colors, uint32_t out[16]) {
    uint16_t c0 = static_cast<uint16_t>(b[0] | (b[1] << 8));
    uint16_t c1 = static_cast<uint16_t>(b[2] | (b[3] << 8));
    uint32_t p[4];
    p[0] = From565(c0);
    p[1] = From565(c1);
    // Blends the two endpoints channel by channel, truncating, and forces the result opaque. For
    // channel values 255 and 0, weights 2 and 1 give 170, and weights 1 and 2 give 85.
    auto mix = [&](int w0, int w1, int div) {
        uint32_t r = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t a = (p[0] >> shift) & 255, c = (p[1] >> shift) & 255;
            r |= ((a * w0 + c * w1) / div) << shift;
        }
        return r | 0xFF000000u;
    };
    // In DXT1 the order of the endpoints selects the mode: c0 > c1 means four opaque colours,
    // otherwise index 3 is transparent black, equal endpoints included. The other DXT formats
    // carry alpha elsewhere and always use four colours.
    if (four_colors || c0 > c1) {
        p[2] = mix(2, 1, 3);
        p[3] = mix(1, 2, 3);
    } else {
        p[2] = mix(1, 1, 2);
        p[3] = 0;
    }
    // The last byte is widened before the shift because as an int its top bit would land in the
    // sign bit.
    uint32_t bits = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    // Two bits per texel, lowest first, row by row. If b[4] is 0xE4, the first row takes p[0],
    // p[1], p[2] and p[3] in turn.
    for (int i = 0; i < 16; ++i) out[i] = p[(bits >> (2 * i)) & 3];
}

void DecodeInterpolatedAlpha(const uint8_t* b, uint32_t out[16]) {
    uint32_t a[8];
    a[0] = b[0];
    a[1] = b[1];
    // The order of the endpoints again selects the mode. 255 and 0 give six steps between them,
    // from 218 down to 36; 0 and 255 give four, from 51 up to 204, plus fixed entries for 0 and
    // 255.
    if (a[0] > a[1]) {
        for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7;
    } else {
        for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The sixteen 3-bit indices cross byte boundaries, texel 2 using bits 6 to 8, so all 48 bits
    // are gathered into one integer first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
    // Replaces the alpha and keeps the colour, so the colour block must have been decoded into out
    // beforehand.
    for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0x00FFFFFFu) | (a[(bits >> (3 * i)) & 7] << 24);
}

}  // namespace

// Null means unknown or switched off, and callers can't tell which. A returned pointer refers to
// the static table, so it stays valid and must not be freed.
const FormatInfo* FindFormat(D3DFORMAT format) {
    for (const auto& f : kFormats) {
        if (f.format != format) continue;
        if (host::GetSwitch(std::string("d3d9.format.off.") + f.name) != 0) return nullptr;
        // YUV formats work the other way round from the rest: they are refused until a switch
        // turns them on.
        if (f.kind == FormatKind::Yuv && host::GetSwitch("d3d9.yuv_surfaces") == 0) return nullptr;
        return &f;
    }
    return nullptr;
}

size_t RowPitch(const FormatInfo& info, uint32_t width) {
    // For block formats, bytes is the size of a 4 by 4 block and the pitch covers one row of
    // blocks: DXT1 at width 5 needs 2 blocks, 16 bytes.
    if (info.kind == FormatKind::Block) return static_cast<size_t>((width + 3) / 4) * info.bytes;
    // Other rows are rounded up to a multiple of four bytes: three R5G6B5 pixels take 6 bytes and
    // get a pitch of 8.
    return (static_cast<size_t>(width) * info.bytes + 3) & ~static_cast<size_t>(3);
}

uint32_t StorageRows(const FormatInfo& info, uint32_t height) {
    // YV12: the Y rows, then the Cr and the Cb plane, each half high at half the pitch.
    if (info.format == D3DFMT_YV12) return height + (height + 1) / 2;
    return info.kind == FormatKind::Block ? (height + 3) / 4 : height;
}

uint32_t DecodePixel(D3DFORMAT format, const uint8_t* p) {
    switch (format) {
        case D3DFMT_A8R8G8B8: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case D3DFMT_X8R8G8B8: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            // The unused byte may hold anything, so it is overwritten to make the pixel opaque.
            return v | 0xFF000000u;
        }
        case D3DFMT_R5G6B5:
            return From565(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            uint32_t v = p[0] | (p[1] << 8);
            // The same bit is alpha in one format and padding in the other, where it is ignored.
            uint32_t a = format == D3DFMT_A1R5G5B5 ? px::From1(v >> 15) : 255;
            return Pack(a, px::From5((v >> 10) & 31), px::From5((v >> 5) & 31), px::From5(v & 31));
        }
        case D3DFMT_A4R4G4B4: {
            uint32_t v = p[0] | (p[1] << 8);
            return Pack(px::From4(v >> 12), px::From4((v >> 8) & 15), px::From4((v >> 4) & 15),
                        px::From4(v & 15));
        }
        // Block, depth, index and YUV formats end here as transparent black; DXT data has to go
        // through DecodeBlocks.
        default:
            return 0;
    }
}

void EncodePixel(D3DFORMAT format, uint8_t* p, uint32_t argb) {
    uint32_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    uint32_t v;
    switch (format) {
        case D3DFMT_A8R8G8B8:
            std::memcpy(p, &argb, 4);
            return;
        case D3DFMT_X8R8G8B8:
            // Padding bits are stored as ones, here and in X1R5G5B5, so the same memory read as
            // the matching alpha format is opaque.
            v = argb | 0xFF000000u;
            std::memcpy(p, &v, 4);
            return;
        case D3DFMT_R5G6B5:
            v = (px::To5(r) << 11) | (px::To6(g) << 5) | px::To5(b);
            break;
        case D3DFMT_X1R5G5B5:
            v = 0x8000 | (px::To5(r) << 10) | (px::To5(g) << 5) | px::To5(b);
            break;
        case D3DFMT_A1R5G5B5:
            v = (px::To1(a) << 15) | (px::To5(r) << 10) | (px::To5(g) << 5) | px::To5(b);
            break;
        case D3DFMT_A4R4G4B4:
            v = (px::To4(a) << 12) | (px::To4(r) << 8) | (px::To4(g) << 4) | px::To4(b);
            break;
        default:
            // Leaves the destination untouched for a format with no single-pixel encoding.
            return;
    }
    // Low byte first, the order in which DecodePixel reassembles 16-bit values.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Takes pitch as the bytes per row of blocks, not per row of pixels, and writes out without row
// padding, so out needs room for width times height values. A format other than DXT1, DXT2 or DXT3
// is decoded as DXT5 is.
void DecodeBlocks(D3DFORMAT format, const uint8_t* blocks, size_t pitch, uint32_t width,
                  uint32_t height, uint32_t* out) {
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            uint32_t texels[16];
            if (format == D3DFMT_DXT1) {
                DecodeColorBlock(blocks + by * pitch + bx * 8, false, texels);
            } else {
                const uint8_t* b = blocks + by * pitch + bx * 16;
                // In 16-byte blocks the alpha occupies the first eight bytes and the colour the
                // last eight. Colour goes first because both alpha paths patch the texels it
                // writes.
                DecodeColorBlock(b + 8, true, texels);
                if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
                    for (int i = 0; i < 16; ++i) {
                        // Two texels share a byte, low half first: texel 5 is the high half of
                        // b[2].
                        uint32_t a4 = (b[i / 2] >> (4 * (i & 1))) & 15;
                        texels[i] = (texels[i] & 0x00FFFFFFu) | (px::From4(a4) << 24);
                    }
                } else {
                    DecodeInterpolatedAlpha(b, texels);
                }
            }
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < 4; ++x) {
                    uint32_t ox = bx * 4 + x, oy = by * 4 + y;
                    // Partial blocks at the right and bottom edges are still stored whole. A 5 by
                    // 5 image has 2 by 2 blocks, and the texels beyond column or row 4 are
                    // dropped.
                    if (ox < width && oy < height) out[oy * width + ox] = texels[y * 4 + x];
                }
            }
        }
    }
}

}  // namespace d3d9
