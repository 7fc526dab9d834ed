/*
 * Pins down the results of ConvertPixelFormatBlt, which copies a rectangle between pixel formats
 * with optional mirroring, colour key, skipping, dithering, palette remapping and a separate alpha
 * image. Buffer holds raw pixels, Options names the long tail of arguments, and Convert and
 * ConvertOne turn both into a call. The expected values differ by format pair because the routines
 * behind the call round, widen and fill alpha in their own ways. The processor switch in g_System
 * is shared state that one test changes to compare two routines. The last test runs each case
 * inside a single buffer against a run with a separate source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library/pictures/pixel_convert.h"
#include "library/system/system_data.h"
#include "tests/graphics/image_fixtures.h"

using namespace pictures_test;

namespace {

// A buffer of pixels in one format, written and read as raw little-endian values.
struct Buffer {
    ColorFormat format;
    // The members are initialised in this order, and bytes is sized from pitch, so pitch must stay
    // declared before it.
    int width, height, pitch;
    Bytes bytes;

    // Three bytes of padding end each row, so code that takes the width for the pitch lands on
    // wrong pixels from the second row on.
    Buffer(const ColorFormat& f, int w, int h, uint8_t fill = 0)
        : format(f),
          width(w),
          height(h),
          pitch(w * f.bytes_per_pixel + 3),  // odd padding
          bytes(static_cast<size_t>(pitch) * h, fill) {}
    // Writes the low byte first and only as many bytes as the format has, so higher bits of the
    // value are dropped. The coordinates are not checked.
    void Set(int x, int y, uint32_t v) {
        for (int i = 0; i < format.bytes_per_pixel; ++i) {
            bytes[y * pitch + x * format.bytes_per_pixel + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    uint32_t Get(int x, int y) const {
        uint32_t v = 0;
        for (int i = 0; i < format.bytes_per_pixel; ++i) {
            v |= uint32_t{bytes[y * pitch + x * format.bytes_per_pixel + i]} << (8 * i);
        }
        return v;
    }
};

// With everything at its default, a conversion is a plain copy without alpha image. The alpha
// pointer is borrowed, so that buffer must outlive the call.
struct Options {
    int mirror = 0, color_key = 0;
    uint32_t transparent = 0;
    int dither = 0, black = 0, blend = 0, skip = 0, remap = 0;
    const Buffer* alpha = nullptr;
};

// Converts the whole source to (dx, dy) in the destination. The rectangle is left, top, right,
// bottom with the last two exclusive. The result is passed on: 0 for an ordinary copy, the highest
// index for an 8-bit copy with equal palettes.
int Convert(Buffer& dest, const Buffer& src, const Options& o = {}, int dx = 0, int dy = 0) {
    const int32_t rect[4] = {0, 0, src.width, src.height};
    return ConvertPixelFormatBlt(dest.bytes.data(), dest.pitch, &dest.format, src.bytes.data(),
                                 src.pitch, &src.format, o.alpha ? o.alpha->bytes.data() : nullptr,
                                 o.alpha ? o.alpha->pitch : 0, o.alpha ? &o.alpha->format : nullptr,
                                 dx, dy, rect, o.mirror, o.color_key, o.transparent, o.dither,
                                 o.black, o.blend, o.skip, o.remap);
}

// Runs a single pixel through a 1 by 1 image, so only the format pair and the options decide the
// value.
uint32_t ConvertOne(const ColorFormat& to, const ColorFormat& from, uint32_t pixel,
                    const Options& o = {}) {
    Buffer src(from, 1, 1);
    src.Set(0, 0, pixel);
    Buffer dest(to, 1, 1);
    Convert(dest, src, o);
    return dest.Get(0, 0);
}

}  // namespace

TEST(ConvertPixels, EmptyRectangleFailsAndWritesNothing) {
    Buffer src(X8R8G8B8(), 4, 5), dest(X8R8G8B8(), 4, 5, 0x5A);
    // Left and right are both 2, so the width is 0 although the height is 5.
    const int32_t rect[4] = {2, 0, 2, 5};
    EXPECT_EQ(ConvertPixelFormatBlt(dest.bytes.data(), dest.pitch, &dest.format, src.bytes.data(),
                                    src.pitch, &src.format, nullptr, 0, nullptr, 0, 0, rect, 0, 0,
                                    0, 0, 0, 0, 0, 0),
              -1);
    // Covers the row padding too, since the fill value went into every byte.
    for (uint8_t b : dest.bytes) ASSERT_EQ(b, 0x5A);
}

// Every fast pair and the general path where the two differ: the results define behaviour.
TEST(ConvertPixels, FastPairsAndGeneralPathGiveTheirOwnValues) {
    ColorFormat pal = Pal8();  // entry 10: red 30, green 245, blue 10
    // Destination comes before source here, as in the call. The same white 565 pixel shows the two
    // kinds of path: the fast one into X8R8G8B8 only shifts and leaves the top byte 0, giving
    // 0x00F8FCF8, while the general one into A8R8G8B8 scales to full range and adds alpha, giving
    // 0xFFFFFFFF.
    struct Case {
        const char* name;
        ColorFormat to, from;
        uint32_t pixel;
        int color_key;
        // The key is given as 0xRRGGBB and compared at reduced precision. The 565 pixel 0xF81F
        // matches 0xFF00FF although it widens to 0xF800F8, and 0xF83F matches on the way to 15
        // bits because its lowest green bit is dropped.
        uint32_t transparent;
        // Worked for 0x00FF8040 into 565: red 31 << 11, green 32 << 5 and blue 8 add up to 0xFC08.
        // Into X1R5G5B5 green is 16 << 5 and the unused top bit is set, giving 0xFE08. From 15
        // bits to 565 the lowest green bit is repeated, so green 1 becomes 3, or 0x0060.
        uint32_t expected;
    } cases[] = {
        {"xrgb->565", R5G6B5(), X8R8G8B8(), 0x00FF8040, 0, 0, 0xFC08},
        {"xrgb->x555 general", X1R5G5B5(), X8R8G8B8(), 0x00FF8040, 0, 0, 0xFE08},
        {"565->rgb24", R8G8B8(), R5G6B5(), 0xFFFF, 0, 0, 0xF8FCF8},
        {"565->xrgb top byte 0", X8R8G8B8(), R5G6B5(), 0xFFFF, 0, 0, 0x00F8FCF8},
        {"565->argb general", A8R8G8B8(), R5G6B5(), 0xFFFF, 0, 0, 0xFFFFFFFF},
        {"565->x555", X1R5G5B5(), R5G6B5(), 0xFFFF, 0, 0, 0x7FFF},
        {"565->x555 green low bit", X1R5G5B5(), R5G6B5(), 0x0020, 0, 0, 0x0000},
        {"x555->565", R5G6B5(), X1R5G5B5(), 0x83E0 | 0x0001, 0, 0, 0x07E1},
        {"x555->565 repeat", R5G6B5(), X1R5G5B5(), 0x0020, 0, 0, 0x0060},
        {"pal->565", R5G6B5(), pal, 10, 0, 0, (30 >> 3) << 11 | (245 >> 2) << 5 | (10 >> 3)},
        {"pal->x555", X1R5G5B5(), pal, 10, 0, 0, 0x8000 | (30 >> 3) << 10 | (245 >> 3) << 5 | 1},
        {"pal->xrgb", X8R8G8B8(), pal, 10, 0, 0, 0xFF1EF50A},
        {"rgb24->565", R5G6B5(), R8G8B8(), 0xFF8040, 0, 0, 0xFC08},
        {"rgb24->x555", X1R5G5B5(), R8G8B8(), 0xFF8040, 0, 0, 0xFE08},
        {"rgb24->argb", A8R8G8B8(), R8G8B8(), 0x123456, 0, 0, 0xFF123456},
        {"a555->argb bit 1", A8R8G8B8(), A1R5G5B5(), 0xFC00, 0, 0, 0xFFFF0000},
        {"a555->argb bit 0", A8R8G8B8(), A1R5G5B5(), 0x7C00, 0, 0, 0x00FF0000},
        // Colour-keyed pairs: the matching pixel loses its alpha.
        {"key pal->a555", A1R5G5B5(), pal, 10, 1, 0x1EF50A, (30 >> 3) << 10 | (245 >> 3) << 5 | 1},
        {"key pal->a555 other", A1R5G5B5(), pal, 10, 1, 0x1EF50B,
         0x8000 | (30 >> 3) << 10 | (245 >> 3) << 5 | 1},
        {"key pal->argb", A8R8G8B8(), pal, 10, 1, 0x1EF50A, 0x001EF50A},
        {"key rgb24->a555", A1R5G5B5(), R8G8B8(), 0xFF00FF, 1, 0xFF00FF, 0x7C1F},
        {"key rgb24->argb", A8R8G8B8(), R8G8B8(), 0xFF00FF, 1, 0xFF00FF, 0x00FF00FF},
        {"key rgb24->argb other", A8R8G8B8(), R8G8B8(), 0xFF00FE, 1, 0xFF00FF, 0xFFFF00FE},
        {"key 565->a555", A1R5G5B5(), R5G6B5(), 0xF81F, 1, 0xFF00FF, 0x7C1F},
        {"key 565->a555 near", A1R5G5B5(), R5G6B5(), 0xF83F, 1, 0xFF00FF, 0x7C1F},
        {"key 565->argb", A8R8G8B8(), R5G6B5(), 0xF81F, 1, 0xFF00FF, 0x00F800F8},
        {"key 565->argb other", A8R8G8B8(), R5G6B5(), 0x001F, 1, 0xFF00FF, 0xFF0000F8},
        // The same layout with a key: 32-bit and (fixed) 16-bit pixels both match.
        {"key xrgb->argb", A8R8G8B8(), X8R8G8B8(), 0x00FF00FF, 1, 0xFF00FF, 0x00FF00FF},
        {"key xrgb->argb other", A8R8G8B8(), X8R8G8B8(), 0x00FF0000, 1, 0xFF00FF, 0xFFFF0000},
        {"key x555->a555", A1R5G5B5(), X1R5G5B5(), 0x7C1F, 1, 0xFF00FF, 0x7C1F},
        {"key x555->a555 other", A1R5G5B5(), X1R5G5B5(), 0x7C00, 1, 0xFF00FF, 0xFC00},
    };
    for (const Case& c : cases) {
        // Fresh options for each case, so a key cannot carry over into the next one.
        Options o;
        o.color_key = c.color_key;
        o.transparent = c.transparent;
        EXPECT_EQ(ConvertOne(c.to, c.from, c.pixel, o), c.expected) << c.name;
    }
}

TEST(ConvertPixels, SixteenBitPairsMatchWithAndWithoutWideSteps) {
    // An odd width leaves single pixels over after steps that take several at once, so the
    // handling of the row's end is exercised as well.
    Buffer src(R5G6B5(), 7, 2);
    // The largest value, 13 * 0x1357 + 0x20 = 0xFB8B, still fits 16 bits.
    for (int i = 0; i < 14; ++i) src.Set(i % 7, i / 7, static_cast<uint32_t>(i * 0x1357 + 0x20));
    Buffer wide(X1R5G5B5(), 7, 2), narrow(X1R5G5B5(), 7, 2);
    g_System.mmx = 1;
    Convert(wide, src);
    g_System.mmx = 0;
    Convert(narrow, src);
    // The whole buffers are compared, so the two routines must also leave the same bytes in the
    // padding.
    EXPECT_EQ(wide.bytes, narrow.bytes);
    for (int i = 0; i < 14; ++i) {
        uint32_t v = src.Get(i % 7, i / 7);
        // Red and the upper five green bits move down by one, the lowest green bit is lost and
        // blue stays. For example 0x1377 gives 0x09A0 | 0x17 = 0x09B7, with the top bit left 0.
        EXPECT_EQ(narrow.Get(i % 7, i / 7), ((v & 0xFFC0) >> 1) | (v & 0x1F));
    }
}

TEST(ConvertPixels, SameLayoutCopiesMirrorsAndSkips) {
    Buffer src(X8R8G8B8(), 3, 2);
    // Each pixel carries its own number: 0x001, 0x101, 0x201 in the first row and 0x301, 0x401,
    // 0x501 in the second.
    for (int i = 0; i < 6; ++i) src.Set(i % 3, i / 3, 0x100 * i + 1);
    Buffer plain(X8R8G8B8(), 3, 2);
    EXPECT_EQ(Convert(plain, src), 0);
    EXPECT_EQ(plain.Get(2, 1), 0x501u);

    Options mirror;
    mirror.mirror = 1;
    mirror.skip = 1;  // ignored under mirror
    mirror.transparent = 0x101;
    Buffer mirrored(X8R8G8B8(), 3, 2);
    Convert(mirrored, src, mirror);
    // Mirroring swaps columns within a row and keeps the rows, so (0, 0) gets the pixel of column
    // 2.
    EXPECT_EQ(mirrored.Get(0, 0), 0x201u);
    // The skip colour is copied here all the same, because mirroring takes precedence.
    EXPECT_EQ(mirrored.Get(1, 0), 0x101u);
    EXPECT_EQ(mirrored.Get(2, 1), 0x301u);

    Options skip;
    skip.skip = 1;
    skip.transparent = 0x101;
    // The fill value makes a pixel that was left alone distinguishable from one written as 0.
    Buffer skipped(X8R8G8B8(), 3, 2, 0xEE);
    Convert(skipped, src, skip);
    EXPECT_EQ(skipped.Get(1, 0), 0xEEEEEEEEu);
    EXPECT_EQ(skipped.Get(2, 0), 0x201u);

    // X8R8G8B8 into A8R8G8B8 skipping a colour: the rest gains full alpha.
    Buffer argb(A8R8G8B8(), 3, 2, 0xEE);
    Convert(argb, src, skip);
    EXPECT_EQ(argb.Get(1, 0), 0xEEEEEEEEu);
    EXPECT_EQ(argb.Get(2, 0), 0xFF000201u);
}

TEST(ConvertPixels, EightBitCopiesReturnTheHighestIndexAndRemapPalettes) {
    ColorFormat pal = Pal8();
    Buffer src(pal, 4, 1);
    const uint8_t indices[4] = {3, 200, 7, 0};
    for (int i = 0; i < 4; ++i) src.Set(i, 0, indices[i]);
    Buffer same(pal, 4, 1);
    Options remap;
    remap.remap = 1;
    // With equal palettes the indices are copied unchanged and the call returns the highest one it
    // met, so a result above 0 is not an error.
    EXPECT_EQ(Convert(same, src, remap), 200);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(same.Get(i, 0), indices[i]);

    // A palette in reverse order maps index i to 255 - i.
    ColorFormat reversed = pal;
    for (int i = 0; i < 256; ++i) std::memcpy(reversed.palette[i], pal.palette[255 - i], 4);
    Buffer remapped(reversed, 4, 1);
    // With different palettes the indices are looked up anew and the result is plain 0: index 3
    // becomes 252 and 200 becomes 55.
    EXPECT_EQ(Convert(remapped, src, remap), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(remapped.Get(i, 0), 255u - indices[i]);

    // Into a grey palette, a 16-bit full white finds the brightest entry.
    EXPECT_EQ(ConvertOne(Gray8(), R5G6B5(), 0xFFFF), 255u);
}

TEST(ConvertPixels, AlphaImageBlendAndBlackOptions) {
    Buffer src(R8G8B8(), 2, 1);
    src.Set(0, 0, 0x102030);
    src.Set(1, 0, 0x405060);
    ColorFormat gray = Gray8();
    Buffer alpha(gray, 2, 1);
    alpha.Set(0, 0, 0x11);
    alpha.Set(1, 0, 0xEE);
    Options with_alpha;
    with_alpha.alpha = &alpha;
    Buffer dest(A8R8G8B8(), 2, 1);
    Convert(dest, src, with_alpha);
    // The alpha byte comes from the alpha image at the same position, and the colours pass through
    // unchanged.
    EXPECT_EQ(dest.Get(0, 0), 0x11102030u);
    EXPECT_EQ(dest.Get(1, 0), 0xEE405060u);

    // Into 4-bit alpha the alpha image's 8 bits are narrowed with the colours.
    Buffer a4(*GetD3DFormatColorFormat(26), 2, 1);
    Convert(a4, src, with_alpha);
    // Each channel keeps its upper four bits: 0xEE, 0x40, 0x50, 0x60 become E, 4, 5, 6.
    EXPECT_EQ(a4.Get(1, 0), 0xE456u);

    Options blend;
    blend.blend = 1;
    // Blend derives the alpha from the colours and black then zeroes the colours. The pixel
    // 0x102030 becomes alpha 0x10, equal to its red, over black.
    blend.black = 1;
    Buffer blended(A8R8G8B8(), 2, 1);
    Convert(blended, src, blend);
    EXPECT_EQ(blended.Get(0, 0), 0x10000000u);
    EXPECT_EQ(blended.Get(1, 0), 0x40000000u);

    // Blend into a format without alpha writes no alpha into the colours.
    Buffer no_alpha(X8R8G8B8(), 2, 1);
    Convert(no_alpha, src, blend);
    // The top byte is the usual filling of unused bits; the derived 0x40 appears nowhere.
    EXPECT_EQ(no_alpha.Get(1, 0), 0xFF000000u);
}

TEST(ConvertPixels, GeneralPathWidensMirrorsAndDithers) {
    Buffer src(*GetD3DFormatColorFormat(26), 3, 1);  // A4R4G4B4
    src.Set(0, 0, 0xF000);
    src.Set(1, 0, 0x8421);
    src.Set(2, 0, 0x0FFF);
    Options mirror;
    mirror.mirror = 1;
    Buffer dest(A8R8G8B8(), 3, 1);
    Convert(dest, src, mirror);
    EXPECT_EQ(dest.Get(2, 0), 0xFF000000u);
    // Widening 4 bits to 8 multiplies by 17, which repeats the hex digit: 8, 4, 2, 1 become 88,
    // 44, 22, 11. The middle pixel stays in place under mirroring.
    EXPECT_EQ(dest.Get(1, 0), 0x88442211u);
    EXPECT_EQ(dest.Get(0, 0), 0x00FFFFFFu);

    // Error carry: a run of red 4 (lost bits 100 of 3) into 5 bits gains 1 every other pixel.
    Buffer reds(R8G8B8(), 4, 1);
    for (int i = 0; i < 4; ++i) reds.Set(i, 0, 0x040000);
    Options carry;
    // In this mode the bits lost from one pixel are added to the next. Red 4 gives 0 with 4 left
    // over, the next pixel has 4 + 4 = 8, which is one step of 5-bit red, and the remainder starts
    // again at 0.
    carry.dither = 2;
    Buffer out(X1R5G5B5(), 4, 1);
    Convert(out, reds, carry);
    // The mask picks out red, because the unused top bit of the format is set separately.
    EXPECT_EQ(out.Get(0, 0) & 0x7C00, 0u);
    EXPECT_EQ(out.Get(1, 0) & 0x7C00, 0x0400u);
    EXPECT_EQ(out.Get(2, 0) & 0x7C00, 0u);
    EXPECT_EQ(out.Get(3, 0) & 0x7C00, 0x0400u);
}

// Source and destination (and the alpha image) in one buffer, on every routine: the result
// must be the one that a separate copy of the buffer as source gives, whatever the shift.
TEST(ConvertPixels, CopyWithinOneBufferGivesWhatTheSourceHeldBefore) {
    ColorFormat pal = Pal8(), other_pal = Pal8(), gray = Gray8();
    // One changed entry makes the palettes unequal, so the remap case really looks colours up
    // instead of copying indices. 0x1F is one of the byte values the buffer is filled with, so the
    // changed entry is used.
    other_pal.palette[0x1F][0] ^= 0xFF;
    // Builds an Options from a small setter, so that each table row can name just the field it
    // changes.
    auto with = [](auto set) {
        Options o;
        set(o);
        return o;
    };
    struct Case {
        const char* name;
        ColorFormat to, from;
        Options o;
        bool alpha_image;
    } cases[] = {
        {"palette remap", other_pal, pal, with([](Options& o) { o.remap = 1; }), false},
        {"into a palette", pal, X8R8G8B8(), {}, false},
        {"8-bit bytes", pal, pal, {}, false},
        {"same layout 32", X8R8G8B8(), X8R8G8B8(), {}, false},
        {"same layout 16", R5G6B5(), R5G6B5(), {}, false},
        {"same layout 24", R8G8B8(), R8G8B8(), {}, false},
        {"same layout mirrored", X8R8G8B8(), X8R8G8B8(), with([](Options& o) { o.mirror = 1; }),
         false},
        {"same layout skipping", R5G6B5(), R5G6B5(), with([](Options& o) { o.skip = 1; }), false},
        {"skip into alpha", A8R8G8B8(), X8R8G8B8(), with([](Options& o) { o.skip = 1; }), false},
        {"colour key same layout", A8R8G8B8(), X8R8G8B8(),
         with([](Options& o) { o.color_key = 1; }), false},
        {"palette to 16", R5G6B5(), pal, {}, false},
        {"16 to 15 bits", X1R5G5B5(), R5G6B5(), {}, false},
        {"32 to 16 bits", R5G6B5(), X8R8G8B8(), {}, false},
        {"16 to 32 bits", X8R8G8B8(), R5G6B5(), {}, false},
        {"24 bits keyed", A8R8G8B8(), R8G8B8(), with([](Options& o) { o.color_key = 1; }), false},
        {"general, dithered", R5G6B5(), X8R8G8B8(), with([](Options& o) { o.dither = 1; }), false},
        {"general, blend image", A8R8G8B8(), R5G6B5(), with([](Options& o) { o.blend = 1; }),
         false},
        {"general, alpha image", A8R8G8B8(), R5G6B5(), {}, true},
    };
    // The 9 by 6 rectangle starts at (3, 3) with three pixels of margin on every side, so a shift
    // by one stays inside the buffer even at 4 bytes a pixel. The extra byte makes the pitch odd.
    constexpr int kW = 9, kH = 6, kPitch = 4 * (kW + 6) + 1, kRows = kH + 6;
    // Each direction needs its own copying order to keep unread source pixels intact. When the
    // pixel sizes differ, even no shift overlaps: the first 32-bit pixel written covers bytes 12
    // to 15, where the 16-bit source pixels 6 and 7 lie.
    const int shifts[][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}};
    for (const Case& c : cases) {
        for (const auto& shift : shifts) {
            SCOPED_TRACE(testing::Message() << c.name << " shift " << shift[0] << "," << shift[1]);
            // Few byte values, so that keys and skipped colours occur.
            Bytes before(static_cast<size_t>(kPitch) * kRows);
            // The fixed seed gives every case and shift the same contents, so a failure can be
            // repeated.
            uint32_t seed = 12345;
            for (uint8_t& b : before) {
                seed = seed * 1103515245 + 12345;
                // Takes two of the upper bits of the generator, since the low bits of such a
                // sequence repeat after a few steps.
                b = "\x00\x1F\xE0\x7C"[seed >> 29 & 3];
            }
            // Both buffers start from the same bytes, so everything outside the destination
            // rectangle has to match at the end too.
            Bytes buffer = before, expected = before;
            const int32_t rect[4] = {3, 3, 3 + kW, 3 + kH};
            // The alpha image, where a case has one, is the source buffer itself read as 8-bit
            // grey, so it overlaps the destination as well.
            auto run = [&](uint8_t* dest, const uint8_t* source) {
                return ConvertPixelFormatBlt(
                    dest, kPitch, &c.to, source, kPitch, &c.from, c.alpha_image ? source : nullptr,
                    kPitch, c.alpha_image ? &gray : nullptr, 3 + shift[0], 3 + shift[1], rect,
                    c.o.mirror, c.o.color_key, c.o.transparent, c.o.dither, c.o.black, c.o.blend,
                    c.o.skip, c.o.remap);
            };
            // The reference run reads from an untouched copy and sets both the expected bytes and
            // the expected return value.
            const int want = run(expected.data(), before.data());
            EXPECT_EQ(run(buffer.data(), buffer.data()), want);
            int wrong = 0;
            // Counting the differing bytes keeps a failure to one number instead of a dump of both
            // buffers.
            for (size_t i = 0; i < buffer.size(); ++i) wrong += buffer[i] != expected[i];
            EXPECT_EQ(wrong, 0);
        }
    }
}
