#include <gtest/gtest.h>

#include "library/pictures/image_ops.h"
#include "library/system/memory.h"
#include "platform/win32/gdi/dib.h"
#include "tests/graphics/image_fixtures.h"

using namespace pictures_test;

namespace {

// A w x h X8R8G8B8 picture whose pixel (x, y) is 0x00YYXX01 plus `base`.
GraphImage Numbered(int w, int h, uint32_t base = 0) {
    GraphImage image{};
    AllocXRGB8GraphImage(w, h, &image);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t v =
                base + (static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x) << 8 | 1);
            std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, &v, 4);
        }
    }
    return image;
}

GraphImage Blank(int w, int h) {
    GraphImage image{};
    AllocXRGB8GraphImage(w, h, &image);
    std::memset(image.pixels, 0, static_cast<size_t>(image.pitch) * h);
    return image;
}

}  // namespace

TEST(ImageOps, BltClipsAgainstBothPictures) {
    GraphImage src = Numbered(10, 2), dest = Blank(12, 2);
    ASSERT_EQ(BltGraphImage(-3, 0, 10, 1, 0, 0, &src, &dest), 0);
    EXPECT_EQ(RawPixel(dest, 2, 0), 0u);
    EXPECT_EQ(RawPixel(dest, 3, 0), 0x0001u);  // source column 0
    EXPECT_EQ(RawPixel(dest, 9, 0), 0x0601u);  // source column 6: 7 columns copied
    EXPECT_EQ(RawPixel(dest, 10, 0), 0u);
    FreeGraphImage(&dest);

    dest = Blank(4, 4);
    ASSERT_EQ(BltGraphImage(0, 0, 10, 2, 2, 3, &src, &dest), 0);
    EXPECT_EQ(RawPixel(dest, 3, 3), 0x0101u);  // only 2 x 1 fits
    EXPECT_EQ(RawPixel(dest, 1, 3), 0u);
    EXPECT_EQ(BltGraphImage(0, 0, 10, 2, 4, 0, &src, &dest), 0);  // nothing fits
    EXPECT_EQ(BltGraphImage(0, 0, 2, 2, -1, -1, &src, &dest), 0);
    EXPECT_EQ(RawPixel(dest, 0, 0), 0x010101u);  // source (1, 1)
    FreeGraphImage(&dest);
    FreeGraphImage(&src);
}

TEST(ImageOps, StretchNearestBilinearAndRefusals) {
    GraphImage src = Numbered(2, 2), dest = Blank(4, 4);
    ASSERT_EQ(StretchBltGraphImage(0, 0, 2, 2, &src, 0, 0, 4, 4, &dest, 0), 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(RawPixel(dest, x, y) & 0xFFFFFF, RawPixel(src, x / 2, y / 2) & 0xFFFFFF);
        }
    }
    EXPECT_EQ(StretchBltGraphImage(1, 0, 1, 2, &src, 0, 0, 4, 4, &dest, 0), -1);
    EXPECT_EQ(StretchBltGraphImage(0, 0, 3, 2, &src, 0, 0, 4, 4, &dest, 0), -1);
    EXPECT_EQ(StretchBltGraphImage(0, 0, 2, 2, &src, 0, 0, 5, 4, &dest, 0), -1);

    // A flat white picture scaled up bilinearly stays flat (254 by the weights), edges too.
    GraphImage white{};
    AllocARGB8GraphImage(3, 3, &white);
    std::memset(white.pixels, 0xFF, static_cast<size_t>(white.pitch) * 3);
    GraphImage big{};
    AllocARGB8GraphImage(7, 7, &big);
    ASSERT_EQ(StretchBltGraphImage(0, 0, 3, 3, &white, 0, 0, 7, 7, &big, 1), 0);
    EXPECT_EQ(RawPixel(big, 6, 6), 0xFEFEFEFEu);
    EXPECT_EQ(RawPixel(big, 0, 0), 0xFEFEFEFEu);
    FreeGraphImage(&big);
    FreeGraphImage(&white);
    FreeGraphImage(&dest);
    FreeGraphImage(&src);
}

TEST(ImageOps, MirrorAndHalfTurn) {
    GraphImage row = Numbered(3, 1);
    ASSERT_EQ(MirrorGraphImage(&row), 0);
    EXPECT_EQ(RawPixel(row, 0, 0), 0x0201u);
    EXPECT_EQ(RawPixel(row, 1, 0), 0x0101u);
    EXPECT_EQ(RawPixel(row, 2, 0), 0x0001u);
    FreeGraphImage(&row);

    GraphImage column = Numbered(1, 2);
    ASSERT_EQ(MirrorGraphImage(&column), 0);
    EXPECT_EQ(RawPixel(column, 0, 1), 0x010001u);
    FreeGraphImage(&column);

    GraphImage empty{};
    EXPECT_EQ(MirrorGraphImage(&empty), -1);

    GraphImage square = Numbered(3, 3);
    ASSERT_EQ(RotateGraphImage180(&square), 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            uint32_t from =
                static_cast<uint32_t>(2 - y) << 16 | static_cast<uint32_t>(2 - x) << 8 | 1;
            EXPECT_EQ(RawPixel(square, x, y), from);
        }
    }
    FreeGraphImage(&square);

    GraphImage dxt{};
    dxt.format.block_compression = kBlockDxt1;
    dxt.width = dxt.height = 4;
    EXPECT_EQ(MirrorGraphImage(&dxt), -1);
    EXPECT_EQ(RotateGraphImage180(&dxt), -1);
}

TEST(ImageOps, ShrinkAveragesPerChannel) {
    ColorFormat f = R5G6B5();
    uint16_t src[4] = {0xFFFF, 0, 0, 0};
    uint16_t out = 0xAAAA;
    EXPECT_EQ(ShrinkPixelsHalf(&f, &out, 2, src, 4, 3, 2), -1);
    ASSERT_EQ(ShrinkPixelsHalf(&f, &out, 2, src, 4, 2, 2), 0);
    EXPECT_EQ(out, (7 << 11) | (15 << 5) | 7);

    ColorFormat argb = A8R8G8B8();
    uint32_t pair[2] = {0xFF204060, 0x01000000};
    uint32_t half = 0;
    ASSERT_EQ(ShrinkPixelsHalf(&argb, &half, 4, pair, 8, 2, 1), 0);  // a horizontal pair
    EXPECT_EQ(half, 0x80102030u);
    uint32_t column[2] = {0x10, 0x30};
    ASSERT_EQ(ShrinkPixelsHalf(&argb, &half, 4, column, 4, 1, 2), 0);  // a vertical pair
    EXPECT_EQ(half, 0x20u);

    // 1 x 1 is copied whole, bits outside the masks included.
    ColorFormat x16 = X1R5G5B5(), x32 = X8R8G8B8();
    const uint16_t one16 = 0xD234;
    uint16_t out16 = 0;
    ASSERT_EQ(ShrinkPixelsHalf(&x16, &out16, 2, &one16, 2, 1, 1), 0);
    EXPECT_EQ(out16, 0xD234u);
    const uint32_t one32 = 0xAB123456;
    ASSERT_EQ(ShrinkPixelsHalf(&x32, &half, 4, &one32, 4, 1, 1), 0);
    EXPECT_EQ(half, 0xAB123456u);
}

TEST(ImageOps, DibSharesOrCopiesTheBlock) {
    GraphImage pal{};
    SetColorFormatPal8(&pal.format);
    pal.format.palette[3][2] = 0x77;
    pal.width = 5;
    pal.height = 2;
    pal.pitch = 8;
    pal.pixels = AllocMemory(16);
    std::memset(pal.pixels, 3, 16);
    alignas(4) uint8_t storage[40 + 256 * 4];
    auto* info = reinterpret_cast<BITMAPINFO*>(storage);
    void* bits = nullptr;
    EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, pal.pixels);
    EXPECT_EQ(info->bmiHeader.biBitCount, 8);
    EXPECT_EQ(info->bmiHeader.biHeight, -2);
    EXPECT_EQ(info->bmiColors[3].rgbRed, 0x77);

    pal.pitch = 5;
    EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 0), 1);
    EXPECT_NE(bits, pal.pixels);
    FreeMemory(bits);

    // Anything else becomes a new 24-bit block.
    EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 1), 1);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[2], 0x77);
    FreeMemory(bits);
    FreeGraphImage(&pal);

    GraphImage xrgb = Numbered(2, 1, 0x00300000);
    ASSERT_EQ(GraphImageToDib(&xrgb, info, &bits, 0, 0), 1);
    const uint8_t* b = static_cast<uint8_t*>(bits);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4], 0x01);
    EXPECT_EQ(b[5], 0x30);
    FreeMemory(bits);
    FreeGraphImage(&xrgb);
}
