/*
 * Tests the picture operations: clipped copy, stretch, mirror, half turn, halving and conversion
 * to a Windows DIB. Small pictures are built so that a pixel's value tells where it came from, an
 * operation runs on them, and the result is compared with hand-worked values or with a slow
 * reference computed in the test. Two tests put pixel blocks between guard bytes, so stray writes
 * show up beside wrong pixels. Return codes are part of what is checked: -1 means refused, 0 means
 * done, and the DIB conversion gives 1 when it made a new block.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "library/pictures/image_ops.h"
#include "library/system/memory.h"
#include "platform/win32/gdi/dib.h"
#include "tests/graphics/image_fixtures.h"

using namespace pictures_test;

namespace {

// A w x h X8R8G8B8 picture whose pixel (x, y) is 0x00YYXX01 plus `base`.
GraphImage Numbered(int w, int h, uint32_t base = 0) {
    // The caller owns the picture and releases it with FreeGraphImage. The low byte 1 keeps pixel
    // (0, 0) apart from a Blank one, and x and y must stay below 256 or their fields run together.
    // With no base, pixel (1, 1) is 0x010101.
    GraphImage image{};
    AllocXRGB8GraphImage(w, h, &image);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t v =
                base + (static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x) << 8 | 1);
            // Rows are stepped by the pitch the allocator chose, which need not be w * 4.
            std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, &v, 4);
        }
    }
    return image;
}

GraphImage Blank(int w, int h) {
    GraphImage image{};
    AllocXRGB8GraphImage(w, h, &image);
    // The whole pitch is cleared, row padding included.
    std::memset(image.pixels, 0, static_cast<size_t>(image.pitch) * h);
    return image;
}

// A block of exactly `bytes` between guard bytes: a write outside it changes a guard.
class Guarded {
  public:
    // The block itself also starts out as guard bytes. A size of 0 is allowed: data() then points
    // right between the two guards, so the first byte written there already counts as stray.
    explicit Guarded(size_t bytes) : bytes_(bytes), store_(bytes + 2 * kGuard, kGuardByte) {}
    uint8_t* data() { return store_.data() + kGuard; }
    bool GuardsIntact() const {
        // One pass checks both sides: index i runs through the front guard, while kGuard + bytes_
        // + i runs through the one directly after the block.
        for (size_t i = 0; i < kGuard; ++i)
            if (store_[i] != kGuardByte || store_[kGuard + bytes_ + i] != kGuardByte) return false;
        return true;
    }

  private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;
    size_t bytes_;
    std::vector<uint8_t> store_;
};

// Describes a picture on memory the caller keeps, so it must not go to FreeGraphImage. The pitch
// has no padding, which puts the byte after the last pixel directly against the guard.
GraphImage OnBlock(int w, int h, uint8_t* pixels) {
    GraphImage image{};
    image.format = X8R8G8B8();
    image.width = w;
    image.height = h;
    image.pitch = w * 4;
    image.pixels = pixels;
    return image;
}

struct BltArgs {
    int sx, sy, w, h, dx, dy;
};

// The clipping steps word for word, in 64 bits where nothing wraps; pixels row by row.
void ReferenceBlt(const BltArgs& a, const std::vector<uint32_t>& src, int src_w, int src_h,
                  std::vector<uint32_t>& dest, int dest_w, int dest_h) {
    // Widening comes first because steps such as dx -= sx with sx = INT_MIN would overflow an int.
    int64_t sx = a.sx, sy = a.sy, w = a.w, h = a.h, dx = a.dx, dy = a.dy;
    // Each line must use the negative start before zeroing it, and the source goes first because
    // it moves the destination start that is tested next. For example sx = -2, dx = -5, w = 10
    // becomes sx = 0, dx = -3, w = 8, and then dx = 0, sx = 3, w = 5.
    if (sx < 0) dx -= sx, w += sx, sx = 0;
    if (sy < 0) dy -= sy, h += sy, sy = 0;
    if (dx < 0) w += dx, sx -= dx, dx = 0;
    if (dy < 0) h += dy, sy -= dy, dy = 0;
    // Both starts are now at least 0, so what remains is the room to the right and below. A start
    // beyond the edge makes that room negative, and the test for w < 1 or h < 1 catches it along
    // with sizes that were negative from the outset.
    w = std::min(w, dest_w - dx);
    h = std::min(h, dest_h - dy);
    w = std::min(w, src_w - sx);
    h = std::min(h, src_h - sy);
    if (w < 1 || h < 1) return;
    // at() throws on a bad index, so a slip in the reference itself cannot quietly touch other
    // memory.
    for (int64_t j = 0; j < h; ++j)
        for (int64_t i = 0; i < w; ++i)
            dest.at((dy + j) * dest_w + dx + i) = src.at((sy + j) * src_w + sx + i);
}

}  // namespace

// Every argument from a table of extremes, then random ones: the copy and its result are what
// the clipping gives in exact integers, and nothing outside the two blocks is touched.
TEST(ImageOps, BltOfExtremeArgumentsCopiesWhatExactClippingGives) {
    // The middle values lie on and around the picture sides 3, 4 and 5; the outer ones make 32-bit
    // sums and differences overflow.
    const int values[] = {INT_MIN, INT_MIN + 1, -5, -1, 0, 1, 3, 4, 5, INT_MAX - 1, INT_MAX};
    constexpr int n = sizeof values / sizeof values[0];
    struct Sizes {
        int src_w, src_h, dest_w, dest_h;
    };
    // The second pair has a destination wider but shorter than the source, so the limiting picture
    // differs between the two directions.
    for (const Sizes& z : {Sizes{4, 4, 4, 4}, Sizes{4, 4, 5, 3}}) {
        std::vector<uint32_t> src(static_cast<size_t>(z.src_w) * z.src_h);
        // Each source pixel holds its own index and differs from the destination filler, so a
        // pixel fetched from the wrong place cannot pass as right.
        for (size_t i = 0; i < src.size(); ++i) src[i] = 0x00100000u + static_cast<uint32_t>(i);
        const std::vector<uint32_t> dest_before(static_cast<size_t>(z.dest_w) * z.dest_h,
                                                0x00EEEEEEu);
        Guarded src_block(src.size() * 4), dest_block(dest_before.size() * 4);
        std::memcpy(src_block.data(), src.data(), src.size() * 4);
        GraphImage source = OnBlock(z.src_w, z.src_h, src_block.data());
        GraphImage dest = OnBlock(z.dest_w, z.dest_h, dest_block.data());
        int failures = 0;
        // The destination is refilled before each call so cases stay independent. The source is
        // not refilled, as it is compared after each call and must not change. A call that clips
        // to nothing must still return 0.
        auto check = [&](const BltArgs& a) {
            std::memcpy(dest_block.data(), dest_before.data(), dest_before.size() * 4);
            const int result = BltGraphImage(a.sx, a.sy, a.w, a.h, a.dx, a.dy, &source, &dest);
            std::vector<uint32_t> want = dest_before;
            ReferenceBlt(a, src, z.src_w, z.src_h, want, z.dest_w, z.dest_h);
            const bool same = std::memcmp(dest_block.data(), want.data(), want.size() * 4) == 0 &&
                              std::memcmp(src_block.data(), src.data(), src.size() * 4) == 0;
            // The counter is raised just for failing cases, and the first five per size pair are
            // printed. The rest are still counted for the final check.
            if ((result != 0 || !same || !src_block.GuardsIntact() || !dest_block.GuardsIntact()) &&
                ++failures <= 5) {
                ADD_FAILURE() << "BltGraphImage(" << a.sx << ", " << a.sy << ", " << a.w << ", "
                              << a.h << ", " << a.dx << ", " << a.dy << ") on " << z.src_w << "x"
                              << z.src_h << " -> " << z.dest_w << "x" << z.dest_h << ": result "
                              << result << (same ? "" : ", pixels differ");
            }
        };
        int64_t cases = 1;
        for (int k = 0; k < 6; ++k) cases *= n;
        // The case number is read as six digits in base 11, lowest digit first, giving each
        // combination once: 11^6 = 1,771,561 calls per size pair. Case 12 has digits 1, 1, 0, 0,
        // 0, 0, so sx and sy are INT_MIN + 1 and the others INT_MIN.
        for (int64_t c = 0; c < cases; ++c) {
            int64_t k = c;
            int v[6];
            for (int& x : v) x = values[k % n], k /= n;
            check({v[0], v[1], v[2], v[3], v[4], v[5]});
        }
        // The fixed seed, set anew for each size pair, gives both the same arguments and makes a
        // failure repeatable.
        std::mt19937 rng(20240611);
        // Mixes table values, small numbers from -10 to 10, numbers within 10 of either int limit,
        // and the full 32-bit range. Uniform numbers alone would hardly ever hit such small
        // pictures.
        auto pick = [&]() -> int {
            switch (rng() % 5) {
                case 0:
                    return values[rng() % n];
                case 1:
                    return static_cast<int>(rng() % 21) - 10;
                case 2:
                    return INT_MIN + static_cast<int>(rng() % 11);
                case 3:
                    return INT_MAX - static_cast<int>(rng() % 11);
                default:
                    return static_cast<int>(rng());
            }
        };
        // Braces evaluate the pick() calls from left to right, so the order of random draws is
        // fixed.
        for (int c = 0; c < 200000; ++c) check({pick(), pick(), pick(), pick(), pick(), pick()});
        EXPECT_EQ(failures, 0);
    }
}

TEST(ImageOps, BltClipsAgainstBothPictures) {
    GraphImage src = Numbered(10, 2), dest = Blank(12, 2);
    // Starting 3 columns left of the source moves the destination start to 3 and cuts the width
    // from 10 to 7, so columns 3 to 9 are written and their neighbours stay 0.
    ASSERT_EQ(BltGraphImage(-3, 0, 10, 1, 0, 0, &src, &dest), 0);
    EXPECT_EQ(RawPixel(dest, 2, 0), 0u);
    EXPECT_EQ(RawPixel(dest, 3, 0), 0x0001u);  // source column 0
    EXPECT_EQ(RawPixel(dest, 9, 0), 0x0601u);  // source column 6: 7 columns copied
    EXPECT_EQ(RawPixel(dest, 10, 0), 0u);
    FreeGraphImage(&dest);

    dest = Blank(4, 4);
    // From (2, 3) a 4 x 4 picture has room for 2 columns and 1 row, so pixel (3, 3) receives
    // source (1, 0).
    ASSERT_EQ(BltGraphImage(0, 0, 10, 2, 2, 3, &src, &dest), 0);
    EXPECT_EQ(RawPixel(dest, 3, 3), 0x0101u);  // only 2 x 1 fits
    EXPECT_EQ(RawPixel(dest, 1, 3), 0u);
    EXPECT_EQ(BltGraphImage(0, 0, 10, 2, 4, 0, &src, &dest), 0);  // nothing fits
    // A destination start of (-1, -1) drops the first row and column, leaving a single pixel.
    EXPECT_EQ(BltGraphImage(0, 0, 2, 2, -1, -1, &src, &dest), 0);
    EXPECT_EQ(RawPixel(dest, 0, 0), 0x010101u);  // source (1, 1)
    FreeGraphImage(&dest);
    FreeGraphImage(&src);
}

TEST(ImageOps, StretchNearestBilinearAndRefusals) {
    GraphImage src = Numbered(2, 2), dest = Blank(4, 4);
    // The last argument selects the filter: 0 is nearest, 1 further down is bilinear. Doubling the
    // size makes each source pixel a 2 x 2 block, hence x / 2 and y / 2; the unused top byte is
    // masked off.
    ASSERT_EQ(StretchBltGraphImage(0, 0, 2, 2, &src, 0, 0, 4, 4, &dest, 0), 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(RawPixel(dest, x, y) & 0xFFFFFF, RawPixel(src, x / 2, y / 2) & 0xFFFFFF);
        }
    }
    // Unlike the plain copy, stretching refuses rather than clips. This one-column source
    // rectangle lies inside the picture and is still refused; the next two calls overrun the
    // source and then the destination by one column.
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

    // Mirroring swaps left and right, not top and bottom, so a one-column picture must come back
    // unchanged.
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
            // Pixel (x, y) must come from (2 - x, 2 - y); the odd side also covers the centre,
            // which maps to itself.
            uint32_t from =
                static_cast<uint32_t>(2 - y) << 16 | static_cast<uint32_t>(2 - x) << 8 | 1;
            EXPECT_EQ(RawPixel(square, x, y), from);
        }
    }
    FreeGraphImage(&square);

    // The pixel pointer stays null, so both calls must refuse on the description alone, before
    // touching any pixels.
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
    // A width of 3 is refused: a side must be even or exactly 1.
    EXPECT_EQ(ShrinkPixelsHalf(&f, &out, 2, src, 4, 3, 2), -1);
    ASSERT_EQ(ShrinkPixelsHalf(&f, &out, 2, src, 4, 2, 2), 0);
    // One white pixel and three black ones average per channel, rounded down: 31 / 4 = 7 for red
    // and blue, 63 / 4 = 15 for green.
    EXPECT_EQ(out, (7 << 11) | (15 << 5) | 7);

    ColorFormat argb = A8R8G8B8();
    uint32_t pair[2] = {0xFF204060, 0x01000000};
    uint32_t half = 0;
    ASSERT_EQ(ShrinkPixelsHalf(&argb, &half, 4, pair, 8, 2, 1), 0);  // a horizontal pair
    // The alpha sum 0xFF + 0x01 = 0x100 needs nine bits and must survive until it is halved to
    // 0x80. The colours halve from 0x204060 to 0x102030.
    EXPECT_EQ(half, 0x80102030u);
    uint32_t column[2] = {0x10, 0x30};
    ASSERT_EQ(ShrinkPixelsHalf(&argb, &half, 4, column, 4, 1, 2), 0);  // a vertical pair
    EXPECT_EQ(half, 0x20u);

    // 1 x 1 is copied whole, bits outside the masks included.
    ColorFormat x16 = X1R5G5B5(), x32 = X8R8G8B8();
    // The top bit lies outside the colour masks of this format, so it would be lost if a single
    // pixel went through the per-channel average.
    const uint16_t one16 = 0xD234;
    uint16_t out16 = 0;
    ASSERT_EQ(ShrinkPixelsHalf(&x16, &out16, 2, &one16, 2, 1, 1), 0);
    EXPECT_EQ(out16, 0xD234u);
    const uint32_t one32 = 0xAB123456;
    ASSERT_EQ(ShrinkPixelsHalf(&x32, &half, 4, &one32, 4, 1, 1), 0);
    EXPECT_EQ(half, 0xAB123456u);
}

// Sizes of 0 (either side) give an empty half; negative ones are refused. The source is a heap
// block of exactly its size (a sanitizer sees any read past it), the destination lies between
// guards. Written pixels match the per-channel averages worked out here.
TEST(ImageOps, ShrinkOfEmptyOddAndNegativeSizesTouchesOnlyItsBlocks) {
    const int sides[] = {0, 1, 2, 3, 4, 6};
    std::mt19937 rng(7);
    for (const ColorFormat& f : {R5G6B5(), A8R8G8B8()}) {
        const int bpp = f.bytes_per_pixel;
        for (int w : sides) {
            for (int h : sides) {
                const size_t count = static_cast<size_t>(w) * h;
                std::unique_ptr<uint8_t[]> src(new uint8_t[count * bpp]);
                std::vector<uint32_t> px(count);
                for (size_t i = 0; i < count; ++i) {
                    // Two-byte formats keep just the low 16 bits, so px holds exactly what was
                    // stored and can feed the expected average.
                    px[i] = static_cast<uint32_t>(rng()) & (bpp == 2 ? 0xFFFFu : 0xFFFFFFFFu);
                    std::memcpy(src.get() + i * bpp, &px[i], bpp);
                }
                // Zero is even and passes, giving an empty result, but an odd side such as 3 is
                // refused even when the other side is 0.
                const bool refused = (w != 1 && w % 2 != 0) || (h != 1 && h % 2 != 0);
                const int out_w = w == 1 ? 1 : w / 2, out_h = h == 1 ? 1 : h / 2;
                // A refused call gets an empty block, so anything it writes lands on a guard.
                const size_t out_bytes = refused ? 0 : static_cast<size_t>(out_w) * out_h * bpp;
                Guarded out(out_bytes);
                std::memset(out.data(), 0x5A, out_bytes);
                EXPECT_EQ(ShrinkPixelsHalf(&f, out.data(), out_w * bpp, src.get(), w * bpp, w, h),
                          refused ? -1 : 0)
                    << w << "x" << h;
                EXPECT_TRUE(out.GuardsIntact()) << w << "x" << h;
                if (refused) continue;
                const uint32_t masks[4] = {f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask};
                const int shifts[4] = {f.red_shift, f.green_shift, f.blue_shift, f.alpha_shift};
                // A side of 1 is not halved, so the averaged box is 1 wide or high there. For 1 x
                // 4 the box is 1 x 2, and output row 1 averages source rows 2 and 3.
                const int bw = w == 1 ? 1 : 2, bh = h == 1 ? 1 : 2;
                for (int y = 0; y < out_h; ++y) {
                    for (int x = 0; x < out_w; ++x) {
                        uint32_t want = 0;
                        if (w == 1 && h == 1) {
                            want = px[0];
                        } else {
                            for (int c = 0; c < 4; ++c) {
                                uint32_t sum = 0;
                                for (int j = 0; j < bh; ++j)
                                    for (int i = 0; i < bw; ++i)
                                        sum += (px[(y * bh + j) * w + x * bw + i] & masks[c]) >>
                                               shifts[c];
                                // Dividing before shifting back drops the remainder inside the
                                // channel, so it cannot leak into the channel below.
                                want |= ((sum / (bw * bh)) << shifts[c]) & masks[c];
                            }
                        }
                        // Starting from 0 leaves the upper half clear when a pixel has just two
                        // bytes.
                        uint32_t got = 0;
                        std::memcpy(&got, out.data() + (y * out_w + x) * bpp, bpp);
                        EXPECT_EQ(got, want) << w << "x" << h << " at " << x << "," << y;
                    }
                }
            }
        }
        // Nothing to read or write at all: an empty side with a huge other one, or a negative one.
        struct Case {
            int w, h, want;
        };
        // INT_MAX - 1 is even, so with an empty other side it succeeds; INT_MAX is odd and is
        // refused. The pointers passed are not null, so the answers have to follow from the sizes.
        for (const Case& c :
             {Case{INT_MAX - 1, 0, 0}, Case{0, INT_MAX - 1, 0}, Case{-2, 2, -1}, Case{2, -2, -1},
              Case{INT_MIN, 1, -1}, Case{1, INT_MIN, -1}, Case{INT_MAX, 2, -1}}) {
            std::unique_ptr<uint8_t[]> src(new uint8_t[0]);
            Guarded out(0);
            EXPECT_EQ(ShrinkPixelsHalf(&f, out.data(), 0, src.get(), 0, c.w, c.h), c.want)
                << c.w << "x" << c.h;
            EXPECT_TRUE(out.GuardsIntact()) << c.w << "x" << c.h;
        }
    }
}

TEST(ImageOps, DibRefusesNegativeSizes) {
    GraphImage pal{};
    SetColorFormatPal8(&pal.format);
    pal.pitch = 4;
    pal.pixels = AllocMemory(16);
    // Room for a 40-byte BITMAPINFOHEADER followed by 256 four-byte palette entries, aligned for
    // the cast to BITMAPINFO.
    alignas(4) uint8_t storage[40 + 256 * 4];
    auto* info = reinterpret_cast<BITMAPINFO*>(storage);
    struct Size {
        int w, h;
    };
    for (const Size& s : {Size{4, -1}, Size{4, INT_MIN}, Size{-1, 4}, Size{INT_MIN, 4}}) {
        pal.width = s.w;
        pal.height = s.h;
        // Reset for each case, so the check below shows that a refused call leaves the output
        // pointer alone.
        void* bits = nullptr;
        EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 0), -1) << s.w << "x" << s.h;
        EXPECT_EQ(bits, nullptr);
    }
    FreeGraphImage(&pal);
}

TEST(ImageOps, DibSharesOrCopiesTheBlock) {
    GraphImage pal{};
    SetColorFormatPal8(&pal.format);
    pal.format.palette[3][2] = 0x77;
    pal.width = 5;
    pal.height = 2;
    // DIB rows are padded to a multiple of 4 bytes, so 5 pixels need a pitch of 8. This picture
    // already has that layout, and its own block can be handed out.
    pal.pitch = 8;
    pal.pixels = AllocMemory(16);
    std::memset(pal.pixels, 3, 16);
    alignas(4) uint8_t storage[40 + 256 * 4];
    auto* info = reinterpret_cast<BITMAPINFO*>(storage);
    void* bits = nullptr;
    // A result of 0 means bits points at the picture's own pixels, which must not be freed
    // separately. A result of 1 means a new block that the caller releases with FreeMemory.
    EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, pal.pixels);
    EXPECT_EQ(info->bmiHeader.biBitCount, 8);
    // A negative height marks a DIB whose first row is the top one.
    EXPECT_EQ(info->bmiHeader.biHeight, -2);
    EXPECT_EQ(info->bmiColors[3].rgbRed, 0x77);

    // A pitch of 5 is not a multiple of 4, so the rows no longer fit the DIB layout and have to be
    // copied.
    pal.pitch = 5;
    EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 0), 1);
    EXPECT_NE(bits, pal.pixels);
    FreeMemory(bits);

    // Anything else becomes a new 24-bit block.
    EXPECT_EQ(GraphImageToDib(&pal, info, &bits, 0, 1), 1);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    // 24-bit pixels are stored blue, green, red, so byte 2 is the red of the first pixel, looked
    // up through palette entry 3.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[2], 0x77);
    FreeMemory(bits);
    FreeGraphImage(&pal);

    // The pixels are 0x300001 and 0x300101. Bytes 3 to 5 are the second one in blue, green, red
    // order, which also shows that the fourth source byte was dropped.
    GraphImage xrgb = Numbered(2, 1, 0x00300000);
    ASSERT_EQ(GraphImageToDib(&xrgb, info, &bits, 0, 0), 1);
    const uint8_t* b = static_cast<uint8_t*>(bits);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4], 0x01);
    EXPECT_EQ(b[5], 0x30);
    FreeMemory(bits);
    FreeGraphImage(&xrgb);
}
