/*
 * Turns 4 x 4 DXT blocks into 32-bit pixels and counts the bytes that DXT levels take.
 * DecodeDxtGraphImage walks the blocks row by row: the colour half fills sixteen pixels, an alpha
 * half, where the kind has one, then replaces their alpha, and the part of the block inside the
 * picture is copied out. The image gets its new buffer and format only after every block is
 * decoded, so a failure leaves it as it was.
 */
#include "library/pictures/dxt_decode.h"

#include <cstring>

#include "library/pictures/graph_image.h"
#include "library/system/memory.h"

namespace {

// Channels are 0..255 but held in 32 bits, so that products such as r * 255 fit without casts.
struct Rgba {
    uint32_t r, g, b, a;
};

uint32_t ReadU16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Takes a 5-6-5 value and scales each field so that its maximum becomes 255, rounding down.
Rgba ExpandColour(uint32_t c) {
    return {((c >> 11) & 31) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31, 255};
}

// The colour block's four colours and the sixteen pixels it selects.
void DecodeColourBlock(const uint8_t* block, bool dxt1, Rgba out[16]) {
    uint32_t c0 = ReadU16(block), c1 = ReadU16(block + 2);
    Rgba table[4];
    table[0] = ExpandColour(c0);
    table[1] = ExpandColour(c1);
    const Rgba& a = table[0];
    const Rgba& b = table[1];
    // DXT1 uses the order of the two raw values as a mode switch: c0 above c1 means four opaque
    // colours, otherwise the fourth is transparent. The other kinds carry alpha apart and use four
    // colours in either order.
    if (!dxt1 || c0 > c1) {
        // Thirds of the way between the ends: 255 and 0 give 170 here and 85 in the next entry.
        table[2] = {(2 * a.r + b.r) / 3, (2 * a.g + b.g) / 3, (2 * a.b + b.b) / 3, 255};
        table[3] = {(a.r + 2 * b.r) / 3, (a.g + 2 * b.g) / 3, (a.b + 2 * b.b) / 3, 255};
    } else {
        table[2] = {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 255};
        table[3] = table[2];
        table[3].a = 0;
    }
    uint32_t indices = ReadU32(block + 4);
    // Two bits per pixel, lowest first and row by row: pixel 0 uses bits 0 and 1, pixel 5 bits 10
    // and 11.
    for (int i = 0; i < 16; ++i) out[i] = table[(indices >> (2 * i)) & 3];
}

void DecodeExplicitAlpha(const uint8_t* block, Rgba out[16]) {
    for (int i = 0; i < 16; ++i) {
        // Even pixels take the low half of a byte, odd ones the high half. A nibble of 8 becomes
        // 136, and 15 becomes 255.
        uint32_t nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
        out[i].a = nibble * 255 / 15;
    }
}

void DecodeInterpolatedAlpha(const uint8_t* block, Rgba out[16]) {
    uint32_t a0 = block[0], a1 = block[1];
    uint32_t table[8] = {a0, a1};
    // The order of the two ends selects the table. With 255 and 0 six steps lie between them, the
    // first being 6 * 255 / 7 = 218; otherwise there are four steps, and the last two entries are
    // fixed at 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
    // The 48 index bits are read as two halves of 24, eight pixels of three bits each, so each
    // half fits in 32 bits.
    uint32_t low = block[2] | block[3] << 8 | block[4] << 16;
    uint32_t high = block[5] | block[6] << 8 | block[7] << 16;
    for (int i = 0; i < 8; ++i) {
        out[i].a = table[(low >> (3 * i)) & 7];
        out[i + 8].a = table[(high >> (3 * i)) & 7];
    }
}

// Premultiplied colours divided back by alpha. A pixel of alpha 0 carries no colour, and a
// colour above its alpha would overflow the channel, so those come out black and at most 255.
void Unpremultiply(Rgba out[16]) {
    for (int i = 0; i < 16; ++i) {
        Rgba& p = out[i];
        if (p.a == 0) {
            p.r = p.g = p.b = 0;
            continue;
        }
        // For example 64 at alpha 128 becomes 127, while 200 at alpha 100 would be 510 and is cut
        // to 255.
        uint32_t r = p.r * 255 / p.a, g = p.g * 255 / p.a, b = p.b * 255 / p.a;
        p.r = r > 255 ? 255 : r;
        p.g = g > 255 ? 255 : g;
        p.b = b > 255 ? 255 : b;
    }
}

uint64_t BlockBytes(uint32_t block_compression) {
    return block_compression == kBlockDxt1 ? 8 : 16;
}

}  // namespace

uint64_t GetDxtLevelBytes(int64_t width, int64_t height, uint32_t block_compression) {
    // Rounds up to whole blocks, so a width of 5 takes 2.
    uint64_t bw = width > 0 ? (static_cast<uint64_t>(width) + 3) / 4 : 0;
    uint64_t bh = height > 0 ? (static_cast<uint64_t>(height) + 3) / 4 : 0;
    if (bw == 0) bw = 1;
    if (bh == 0) bh = 1;
    return bw * bh * BlockBytes(block_compression);
}

uint64_t GetDxtChainBytes(int64_t width, int64_t height, uint32_t block_compression, int levels) {
    uint64_t total = 0;
    if (levels < 1) levels = 1;
    // An 8 x 2 DXT1 chain of three levels takes 16 + 8 + 8 = 32 bytes: the later levels are 4 x 1
    // and 2 x 1, one block each.
    for (int i = 0; i < levels; ++i) {
        total += GetDxtLevelBytes(width, height, block_compression);
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return total;
}

int DecodeDxtGraphImage(GraphImage* image) {
    uint32_t kind = image->format.block_compression;
    if (kind < kBlockDxt1 || kind > kBlockDxt5) return 0;
    int width = image->width, height = image->height;
    // Checks the decoded size, which also keeps the 32-bit product below from wrapping.
    if (width < 0 || height < 0 || !IsGraphImageSizeAllowed(width, height, int64_t{width} * 4)) {
        return -1;
    }
    uint32_t size = static_cast<uint32_t>(width) * 4 * static_cast<uint32_t>(height);
    uint8_t* out = static_cast<uint8_t*>(AllocMemory(size ? size : 1, "", 0));
    if (!out) return -1;
    // With no blocks to read the picture becomes all zero, and the null block pointer then keeps
    // the loop from running.
    if (!image->pixels) std::memset(out, 0, size);

    // Partial blocks at the right and bottom edges are decoded too, so no pixel is left
    // unwritten when a side is not a multiple of 4.
    const uint8_t* block = static_cast<const uint8_t*>(image->pixels);
    int blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
    size_t step = BlockBytes(kind);
    bool dxt1 = kind == kBlockDxt1;
    for (int by = 0; block && by < blocks_y; ++by) {
        for (int bx = 0; bx < blocks_x; ++bx, block += step) {
            Rgba pixels[16];
            const uint8_t* colour = dxt1 ? block : block + 8;
            DecodeColourBlock(colour, dxt1, pixels);
            // The order matters: the colour decoder has just set alpha itself, and Unpremultiply
            // needs the final alpha.
            if (kind == kBlockDxt2 || kind == kBlockDxt3) DecodeExplicitAlpha(block, pixels);
            if (kind == kBlockDxt4 || kind == kBlockDxt5) DecodeInterpolatedAlpha(block, pixels);
            if (kind == kBlockDxt2 || kind == kBlockDxt4) Unpremultiply(pixels);
            // Cuts edge blocks to the picture: at width 6 the second block of a row gives only its
            // first two columns.
            for (int y = 0; y < 4 && by * 4 + y < height; ++y) {
                uint8_t* row = out + (static_cast<size_t>(by * 4 + y) * width + bx * 4) * 4;
                for (int x = 0; x < 4 && bx * 4 + x < width; ++x) {
                    const Rgba& p = pixels[y * 4 + x];
                    row[x * 4 + 0] = static_cast<uint8_t>(p.b);
                    row[x * 4 + 1] = static_cast<uint8_t>(p.g);
                    row[x * 4 + 2] = static_cast<uint8_t>(p.r);
                    row[x * 4 + 3] = static_cast<uint8_t>(p.a);
                }
            }
        }
    }
    // Only now, because block pointed into the old data during the loop.
    if (image->pixels) FreeMemory(image->pixels);
    // Also resets the compression to none, so a second call returns 0 at the top and callers may
    // call freely.
    SetColorFormatARGB8(&image->format);
    image->pixels = out;
    image->pitch = width * 4;
    image->mip_count = 0;
    return 0;
}
