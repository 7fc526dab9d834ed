/*
 * Checks how a pixel layout is described and used, then the image records built on it. A
 * ColorFormat gives each channel a mask, width and shift, and packing and splitting pixels rely on
 * those values. A GraphImage joins such a format to allocated rows of pixels: it is created like
 * another image or in a fixed layout, accessed through bounds-checked calls and then freed, which
 * zeroes it.
 */
#include <gtest/gtest.h>

#include "library/pictures/color_format.h"
#include "library/pictures/graph_image.h"
#include "tests/graphics/image_fixtures.h"

using namespace pictures_test;

TEST(ColorFormat, MakeColorFormatDerivesWidthsShiftsAndUnusedBits) {
    ColorFormat x = X8R8G8B8();
    EXPECT_EQ(x.bytes_per_pixel, 4);
    EXPECT_EQ(x.red_width, 8);
    EXPECT_EQ(x.alpha_width, 0);
    EXPECT_EQ(x.red_shift, 16);
    EXPECT_EQ(x.green_shift, 8);
    // The bits no channel claims. Three 8-bit channels in 32 bits leave the top byte, hence shift
    // 24 and width 8.
    EXPECT_EQ(x.no_channel_mask, 0xFF000000u);
    EXPECT_EQ(x.no_channel_shift, 24);
    EXPECT_EQ(x.no_channel_width, 8);

    ColorFormat r = R5G6B5();
    EXPECT_EQ(r.red_width, 5);
    EXPECT_EQ(r.green_width, 6);
    EXPECT_EQ(r.blue_width, 5);
    EXPECT_EQ(r.red_shift, 11);
    EXPECT_EQ(r.green_shift, 5);
    // 5 + 6 + 5 uses all 16 bits, so nothing is left over.
    EXPECT_EQ(r.no_channel_mask, 0u);

    ColorFormat rgb = R8G8B8();
    EXPECT_EQ(rgb.bytes_per_pixel, 3);
    EXPECT_EQ(rgb.no_channel_mask, 0u);

    // A mask with a hole is described by its lowest run.
    ColorFormat holed = Format(16, 0x0F0F, 0, 0, 0);
    EXPECT_EQ(holed.red_shift, 0);
    EXPECT_EQ(holed.red_width, 4);
}

TEST(ColorFormat, StaticTables) {
    // A format number without an entry gives null, so callers must check before reading the
    // result.
    EXPECT_EQ(GetD3DFormatColorFormat(28), nullptr);
    EXPECT_EQ(GetD3DFormatColorFormat(34), nullptr);
    EXPECT_EQ(GetD3DFormatColorFormat(19), nullptr);
    ASSERT_NE(GetD3DFormatColorFormat(27), nullptr);
    EXPECT_EQ(GetD3DFormatColorFormat(27)->bytes_per_pixel, 1);
    const ColorFormat* a2 = GetD3DFormatColorFormat(35);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(a2->red_width, 10);
    EXPECT_EQ(a2->red_shift, 20);
    EXPECT_EQ(a2->alpha_width, 2);

    const ColorFormat* dxt1 = GetTextureFormatColorFormat(kTexFormatDxt1);
    ASSERT_NE(dxt1, nullptr);
    // DXT1 packs 4 by 4 pixels into 8 bytes, which makes 4 bits a pixel, and DXT5 uses 16 bytes,
    // which makes 8. For such formats bytes_per_pixel does not follow from the bit depth.
    EXPECT_EQ(dxt1->bit_depth, 4);
    EXPECT_EQ(dxt1->bytes_per_pixel, 4);
    EXPECT_EQ(dxt1->block_compression, kBlockDxt1);
    EXPECT_EQ(GetTextureFormatColorFormat(kTexFormatDxt5)->bit_depth, 8);
    EXPECT_EQ(GetTextureFormatColorFormat(kTexFormatDxt5)->block_compression, kBlockDxt5);
    EXPECT_EQ(GetTextureFormatColorFormat(kTexFormat16AlphaTest)->alpha_mask, 0x8000u);
    EXPECT_EQ(GetTextureFormatColorFormat(14), nullptr);
}

// Narrowing drops low bits: red 7 into 5 bits is 7 >> 3 = 0, and alpha 0x7F into 1 bit is 0.
// Widening shifts and leaves low zeros: red 255 into 10 bits is 0x3FC, which at shift 20 with full
// alpha gives 0xFFC00000. Where the format has no alpha, the given alpha is dropped and the unused
// bits are set.
TEST(ColorFormat, PackingTruncatesAndSetsUnusedBits) {
    struct Case {
        ColorFormat format;
        int r, g, b, a;
        uint32_t expected;
    } cases[] = {
        {R5G6B5(), 255, 255, 255, 0, 0xFFFF},
        {R5G6B5(), 7, 0, 0, 0, 0},
        {X8R8G8B8(), 255, 255, 255, 0, 0xFFFFFFFF},
        {X8R8G8B8(), 0, 0, 0, 0x80, 0xFF000000},
        {A8R8G8B8(), 255, 255, 255, 0x80, 0x80FFFFFF},
        {A1R5G5B5(), 255, 0, 0, 0x7F, 0x7C00},
        {*GetD3DFormatColorFormat(35), 255, 0, 0, 255, 0xFFC00000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeColorFormatPixel(&c.format, c.r, c.g, c.b, c.a), c.expected) << c.expected;
    }
}

TEST(ColorFormat, NearestPaletteIndexPrefersTheLowerOnTies) {
    ColorFormat gray = Gray8();
    EXPECT_EQ(MakeColorFormatPixel(&gray, 10, 20, 30, 0), 20u);
    ColorFormat two{};
    SetColorFormatPal8(&two);
    std::memset(two.palette, 0, sizeof(two.palette));
    // Palette entries hold blue, green, red, so byte 2 is red. Red 20 is 10 away from both entries
    // while the black ones are 20 away, and index 5 wins over 9.
    two.palette[5][2] = 10;  // red 10
    two.palette[9][2] = 30;  // red 30
    EXPECT_EQ(MakeColorFormatPixel(&two, 20, 0, 0, 0), 5u);
}

TEST(ColorFormat, SplitScalesNarrowChannels) {
    ColorFormat r = R5G6B5();
    // Alpha starts at 99 to show that a format without alpha writes 0 instead of leaving the
    // output alone.
    uint32_t red = 0, green = 0, blue = 0, alpha = 99;
    SplitColorFormatPixel(&r, 0xFFFF, &red, &green, &blue, &alpha);
    EXPECT_EQ(red, 255u);
    EXPECT_EQ(green, 255u);
    EXPECT_EQ(blue, 255u);
    EXPECT_EQ(alpha, 0u);
    SplitColorFormatPixel(&r, 16u << 11, &red, nullptr, nullptr, nullptr);
    // Scaled by 255 / 31 and cut off: 16 * 255 / 31 = 131.6. Repeating the high bits would give
    // 132. Null outputs are skipped.
    EXPECT_EQ(red, 131u);
    ColorFormat a = A8R8G8B8();
    SplitColorFormatPixel(&a, 0x80123456, &red, &green, &blue, &alpha);
    EXPECT_EQ(alpha, 0x80u);
    EXPECT_EQ(red, 0x12u);
    EXPECT_EQ(blue, 0x56u);
}

TEST(ColorFormat, UnusedMaskFollowsChannelWidths) {
    ColorFormat f = X8R8G8B8();
    f.no_channel_mask = 0;
    UpdateColorFormatUnusedMask(&f);
    EXPECT_EQ(f.no_channel_mask, 0xFF000000u);
    f = A8R8G8B8();
    // A stale value must go: the four channels cover all 32 bits, so the recomputed mask is 0.
    f.no_channel_mask = 0x12;
    UpdateColorFormatUnusedMask(&f);
    EXPECT_EQ(f.no_channel_mask, 0u);
}

TEST(GraphImage, AllocationRoundsPitchAndFreeZeroes) {
    GraphImage source{};
    source.format = R8G8B8();
    GraphImage image{};
    ASSERT_EQ(CreateGraphImageLike(3, 2, &source, &image), 0);
    // Rows are rounded up to a multiple of 4 bytes: 3 pixels of 3 bytes make 9, rounded to 12. The
    // 16-bit image below goes from 6 to 8.
    EXPECT_EQ(image.pitch, 12);
    EXPECT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.mip_count, 0);
    FreeGraphImage(&image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
    FreeGraphImage(&image);  // a zeroed record again

    source.format = R5G6B5();
    ASSERT_EQ(CreateGraphImageLike(3, 2, &source, &image), 0);
    EXPECT_EQ(image.pitch, 8);
    FreeGraphImage(&image);

    ASSERT_EQ(AllocXRGB8GraphImage(3, 1, &image), 0);
    EXPECT_EQ(image.pitch, 12);
    EXPECT_EQ(image.format.no_channel_mask, 0xFF000000u);
    FreeGraphImage(&image);
}

// Refusals come from the side length, the total size and negative sides. The pixel pointer stays
// null, so a failed image needs no freeing.
TEST(GraphImage, PictureSizeLimitRefusesHugeAllocations) {
    GraphImage image{};
    EXPECT_EQ(AllocARGB8GraphImage(kMaxGraphImageSide + 1, 1, &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(AllocARGB8GraphImage(16384, 16384, &image), -1);  // 1 GiB
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(AllocARGB8GraphImage(-4, 2, &image), -1);
    EXPECT_TRUE(IsGraphImageSizeAllowed(640, 480, 640 * 4));
}

TEST(GraphImage, PixelsReadAndWriteWithinBounds) {
    GraphImage image{};
    GraphImage like{};
    like.format = R5G6B5();
    ASSERT_EQ(CreateGraphImageLike(2, 2, &like, &image), 0);
    ClearGraphImageRect(&image, 0, 0, 2, 2);
    ASSERT_EQ(SetGraphImagePixel(&image, 1, 1, 255, 255, 255, 0), 0);
    // This getter only shifts the channels up: 31 << 3 is 0xF8 and 63 << 2 is 0xFC. The RGBA
    // getter below scales instead and returns 255 for the same pixel.
    EXPECT_EQ(GetGraphImagePixel(&image, 1, 1), 0x00F8FCF8u);
    // In a 2 by 2 image the valid coordinates are 0 and 1, so 2 and -1 are the nearest values
    // outside on either side.
    EXPECT_EQ(SetGraphImagePixel(&image, 2, 0, 1, 1, 1, 0), -1);
    EXPECT_EQ(SetGraphImagePixel(&image, -1, 0, 1, 1, 1, 0), -1);
    EXPECT_EQ(SetGraphImagePixel(&image, 0, 2, 1, 1, 1, 0), -1);
    EXPECT_EQ(RawPixel(image, 0, 0), 0u);
    EXPECT_EQ(RawPixel(image, 1, 0), 0u);
    uint32_t r = 0;
    EXPECT_EQ(GetGraphImagePixelRGBA(&image, 0, -1, &r, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GetGraphImagePixelRGBA(&image, 1, 1, &r, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r, 255u);
    FreeGraphImage(&image);

    GraphImage none{};
    // A zeroed record has no pixels, and reading from it gives 0.
    EXPECT_EQ(GetGraphImagePixel(&none, 0, 0), 0u);

    // A palettized pixel reads its palette entry; alpha comes only with an alpha channel.
    GraphImage pal{};
    like.format = Pal8();
    ASSERT_EQ(CreateGraphImageLike(1, 1, &like, &pal), 0);
    // Stores the palette index itself; entry 10 is red 30, green 245, blue 10, which reads back as
    // 0x1EF50A.
    static_cast<uint8_t*>(pal.pixels)[0] = 10;
    EXPECT_EQ(GetGraphImagePixel(&pal, 0, 0), 0x001EF50Au);
    FreeGraphImage(&pal);
}
