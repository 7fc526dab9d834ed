// What the device knows of each format: size, channels, and the conversions to and from the
// 0xAARRGGBB form in which the rasterizer and the copies work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

enum class FormatKind { Color, Block, Depth, Index, Yuv };

struct FormatInfo {
    D3DFORMAT format;
    const char* name;  // without the D3DFMT_ prefix
    FormatKind kind;
    int bytes;     // per pixel; per 4x4 block for Block formats
    bool alpha;    // carries an alpha channel
    bool texture;  // usable for textures and plain surfaces
    bool target;   // usable as a render target
    bool display;  // a display (adapter) format
};

// Null for a format the device does not know, or one switched off ("d3d9.format.off.NAME").
const FormatInfo* FindFormat(D3DFORMAT format);

// Bytes of one row of pixels (of blocks for Block formats), rounded up to 4 for pixels.
size_t RowPitch(const FormatInfo& info, uint32_t width);
// Rows of storage: the height, or the block rows.
uint32_t StorageRows(const FormatInfo& info, uint32_t height);

// Colour formats only.
uint32_t DecodePixel(D3DFORMAT format, const uint8_t* p);
void EncodePixel(D3DFORMAT format, uint8_t* p, uint32_t argb);

// Expands a whole level of DXT1 to DXT5 blocks into 0xAARRGGBB pixels (width x height).
void DecodeBlocks(D3DFORMAT format, const uint8_t* blocks, size_t pitch, uint32_t width,
                  uint32_t height, uint32_t* out);

}  // namespace d3d9
