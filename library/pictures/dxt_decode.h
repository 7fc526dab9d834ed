// Decoding of DXT1 to DXT5 block data into plain pixels, and the size of a chain of DXT levels.
#pragma once

#include <cstdint>

struct GraphImage;

// Replaces DXT blocks by an A8R8G8B8 image of the first level; 0 when not block data,
// -1 (image unchanged) when the new buffer cannot be had.
int DecodeDxtGraphImage(GraphImage* image);

// Bytes of one level: whole blocks covering every pixel (partial edge blocks included), at
// least one block. Level sizes halve each side (never below 1), so a non-square chain keeps
// its one-block floor. The loader and the texture upload both walk chains by this rule.
uint64_t GetDxtLevelBytes(int64_t width, int64_t height, uint32_t block_compression);
// The first `levels` levels (0 or 1 meaning one) of a chain starting at width x height.
uint64_t GetDxtChainBytes(int64_t width, int64_t height, uint32_t block_compression, int levels);
