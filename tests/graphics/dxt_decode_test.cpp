/*
 * Builds small DXT pictures block by block in memory, decodes them in place to 32-bit pixels and
 * compares single pixels with values worked out by hand. Each block is written as bytes, alpha
 * half first where the kind has one, then wrapped in a GraphImage, decoded, read back and freed.
 * Expected values depend on exact rounding, so a decoder that rounds differently fails. The last
 * test decodes nothing and checks only the byte size computed for a chain of mip levels.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library/pictures/dxt_decode.h"
#include "library/pictures/graph_image.h"
#include "library/system/memory.h"
#include "tests/graphics/image_fixtures.h"

using namespace pictures_test;

namespace {

// A block-compressed GraphImage over a copy of `blocks`.
GraphImage DxtImage(uint32_t kind, int width, int height, const Bytes& blocks) {
    GraphImage image{};
    // The masks describe a 32-bit ARGB layout; the two lines below then override the kind and
    // depth, so they must come after this call.
    MakeColorFormat(&image.format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    image.format.block_compression = kind;
    // A DXT1 block packs 16 pixels into 8 bytes, 4 bits each; the other kinds take 16 bytes, 8
    // bits each.
    image.format.bit_depth = kind == kBlockDxt1 ? 4 : 8;
    image.width = width;
    image.height = height;
    // The image needs its own buffer because the tests release it with FreeGraphImage, while
    // `blocks` is often a temporary.
    image.pixels = AllocMemory(static_cast<uint32_t>(blocks.size()));
    std::memcpy(image.pixels, blocks.data(), blocks.size());
    return image;
}

// Lays out the 8-byte colour half: two 5-6-5 endpoints, then 2 bits of index per pixel with pixel
// 0 in the lowest bits. The order of c0 and c1 matters, as it selects the DXT1 mode.
Bytes ColourBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
    Bytes b;
    Put16(b, c0);
    Put16(b, c1);
    Put32(b, indices);
    return b;
}

// Pixel i of a decoded image as 0xAARRGGBB.
uint32_t At(const GraphImage& image, int x, int y) {
    return RawPixel(image, x, y);
}

}  // namespace

TEST(DxtDecode, Dxt1FourAndThreeColourModes) {
    // Pixels 0..3 of row 0 take indices 0, 1, 2, 3.
    GraphImage four = DxtImage(kBlockDxt1, 4, 4, ColourBlock(0xF800, 0x001F, 0xE4));
    ASSERT_EQ(DecodeDxtGraphImage(&four), 0);
    EXPECT_EQ(At(four, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(four, 1, 0), 0xFF0000FFu);
    // c0 is greater than c1, so indices 2 and 3 are thirds: red is 2 * 255 / 3 = 170 (0xAA) and
    // blue 255 / 3 = 85 (0x55).
    EXPECT_EQ(At(four, 2, 0), 0xFFAA0055u);
    EXPECT_EQ(At(four, 3, 0), 0xFF5500AAu);
    EXPECT_EQ(At(four, 3, 3), 0xFFFF0000u);  // index 0
    FreeGraphImage(&four);

    // With c0 not above c1, index 2 is the midpoint, 255 / 2 = 127 (0x7F), and index 3 is
    // transparent.
    GraphImage three = DxtImage(kBlockDxt1, 4, 4, ColourBlock(0x001F, 0xF800, 0xE4));
    ASSERT_EQ(DecodeDxtGraphImage(&three), 0);
    EXPECT_EQ(At(three, 2, 0), 0xFF7F007Fu);
    EXPECT_EQ(At(three, 3, 0), 0x007F007Fu);  // transparent, not black
    FreeGraphImage(&three);

    // Equal endpoints also count as three-colour mode; 0xC0 gives pixel 3 index 3.
    GraphImage equal = DxtImage(kBlockDxt1, 4, 4, ColourBlock(0x1234, 0x1234, 0xC0));
    ASSERT_EQ(DecodeDxtGraphImage(&equal), 0);
    EXPECT_EQ(At(equal, 3, 0) >> 24, 0u);
    FreeGraphImage(&equal);
}

// With a0 above a1 the table has six steps between them, index 2 being 6 * 255 / 7 = 218 rounded
// down. Otherwise it has four, index 2 being 255 / 5 = 51, and indices 6 and 7 are fixed at 0 and
// 255.
TEST(DxtDecode, InterpolatedAndExplicitAlpha) {
    struct Case {
        uint8_t a0, a1;
        uint32_t table[8];
    } cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
    };
    for (const Case& c : cases) {
        // Pixel i uses alpha index i for i < 8.
        Bytes b = {c.a0, c.a1};
        uint32_t low = 0;
        // Indices are 3 bits each and cross byte borders: pixel 2 takes bits 6 to 8. Eight of them
        // fill exactly three bytes.
        for (uint32_t i = 0; i < 8; ++i) low |= i << (3 * i);
        Put8(b, low);
        Put8(b, low >> 8);
        Put8(b, low >> 16);
        Put8(b, 0);
        Put8(b, 0);
        Put8(b, 0);
        Bytes colour = ColourBlock(0xFFFF, 0xFFFF, 0);
        b.insert(b.end(), colour.begin(), colour.end());
        GraphImage image = DxtImage(kBlockDxt5, 4, 4, b);
        ASSERT_EQ(DecodeDxtGraphImage(&image), 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(At(image, i % 4, i / 4) >> 24, c.table[i]) << i;
        FreeGraphImage(&image);
    }

    Bytes b;
    // Explicit alpha is 4 bits per pixel, low bits first, widened by 17: 7 becomes 119 and 15
    // becomes 255.
    Put16(b, 0xF7);  // pixel 0: 7, pixel 1: 15
    for (int i = 0; i < 3; ++i) Put16(b, 0);
    Bytes colour = ColourBlock(0xFFFF, 0xFFFF, 0);
    b.insert(b.end(), colour.begin(), colour.end());
    GraphImage image = DxtImage(kBlockDxt3, 4, 4, b);
    ASSERT_EQ(DecodeDxtGraphImage(&image), 0);
    EXPECT_EQ(At(image, 0, 0) >> 24, 119u);
    EXPECT_EQ(At(image, 1, 0) >> 24, 255u);
    EXPECT_EQ(At(image, 2, 0) >> 24, 0u);
    FreeGraphImage(&image);
}

TEST(DxtDecode, PremultipliedColoursAreDividedBackSafely) {
    // Explicit alpha: pixel 0 alpha 0 (value 0), pixels 1 and 2 alpha 0x88 (value 8).
    // Colour 0x4208 is (65, 64, 65); colour 0xFFFF is white, above every alpha below 255.
    auto dxt2 = [](uint16_t colour, uint16_t alpha_word) {
        Bytes b;
        Put16(b, alpha_word);
        for (int i = 0; i < 3; ++i) Put16(b, 0);
        Bytes c = ColourBlock(colour, colour, 0);
        b.insert(b.end(), c.begin(), c.end());
        return DxtImage(kBlockDxt2, 4, 4, b);
    };
    // The word 0x0880 holds 0, 8, 8, 0 for pixels 0 to 3, and 8 * 17 is 136 (0x88).
    GraphImage grey = dxt2(0x4208, 0x0880);
    ASSERT_EQ(DecodeDxtGraphImage(&grey), 0);
    EXPECT_EQ(At(grey, 0, 0), 0x00000000u);  // alpha 0: no colour to recover
    EXPECT_EQ(At(grey, 2, 0), 0x88797879u);  // 65 * 255 / 136 = 121, 64 -> 120
    FreeGraphImage(&grey);

    GraphImage white = dxt2(0xFFFF, 0x0880);
    ASSERT_EQ(DecodeDxtGraphImage(&white), 0);
    // 255 * 255 / 136 is 478, which would wrap to 0xDE if cut to a byte.
    EXPECT_EQ(At(white, 2, 0), 0x88FFFFFFu);  // clamped, not wrapped
    FreeGraphImage(&white);
}

TEST(DxtDecode, EdgeBlocksFillEveryPixelAndTheResultIsOneLevel) {
    // 5 x 3 needs 2 x 1 blocks; the second block's colour must reach column 4.
    Bytes b = ColourBlock(0xF800, 0xF800, 0);
    Bytes second = ColourBlock(0x001F, 0x001F, 0);
    b.insert(b.end(), second.begin(), second.end());
    for (int i = 0; i < 64; ++i) b.push_back(0xAB);  // further mip levels
    GraphImage image = DxtImage(kBlockDxt1, 5, 3, b);
    // The extra levels must be ignored: only the top one is decoded and the count drops to 0.
    image.mip_count = 3;
    ASSERT_EQ(DecodeDxtGraphImage(&image), 0);
    EXPECT_EQ(image.pitch, 20);
    EXPECT_EQ(image.format.bit_depth, 32);
    EXPECT_EQ(image.format.block_compression, kBlockNone);
    EXPECT_EQ(image.mip_count, 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(At(image, x, y), x < 4 ? 0xFFFF0000u : 0xFF0000FFu) << x << "," << y;
        }
    }
    FreeGraphImage(&image);

    // A picture smaller than a block still stores a whole one.
    GraphImage tiny = DxtImage(kBlockDxt1, 2, 1, ColourBlock(0x07E0, 0x07E0, 0));
    ASSERT_EQ(DecodeDxtGraphImage(&tiny), 0);
    EXPECT_EQ(At(tiny, 1, 0), 0xFF00FF00u);
    FreeGraphImage(&tiny);

    GraphImage plain{};
    ASSERT_EQ(AllocARGB8GraphImage(2, 2, &plain), 0);
    void* before = plain.pixels;
    // An image with no block compression succeeds and keeps its pixel buffer.
    EXPECT_EQ(DecodeDxtGraphImage(&plain), 0);
    EXPECT_EQ(plain.pixels, before);
    FreeGraphImage(&plain);
}

// Sides halve per level down to 1 and round up to whole blocks, so 4x4, 2x2 and 1x1 each cost a
// full block. Zero levels counts as one.
TEST(DxtDecode, ChainSizesUseWholeBlocksPerLevel) {
    struct Case {
        int width, height;
        uint32_t kind;
        int levels;
        uint64_t bytes;
    } cases[] = {
        {64, 64, kBlockDxt1, 7, 2048 + 512 + 128 + 32 + 8 + 8 + 8},
        {64, 64, kBlockDxt5, 7, 4096 + 1024 + 256 + 64 + 16 + 16 + 16},
        {64, 64, kBlockDxt1, 0, 2048},
        {16, 4, kBlockDxt1, 3, 32 + 16 + 8},  // 16x4, 8x2, 4x1
        {16, 4, kBlockDxt3, 5, 64 + 32 + 16 + 16 + 16},
        {6, 6, kBlockDxt1, 1, 4 * 8},  // partial blocks count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetDxtChainBytes(c.width, c.height, c.kind, c.levels), c.bytes)
            << c.width << "x" << c.height << " kind " << c.kind;
    }
}
