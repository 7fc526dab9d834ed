// Rows long enough for the kernels' block forms (several pixels per step, whole-row and
// whole-block moves, repeated scaled rows) against the plain reference, with tails of every
// length and pixels that are skipped, opaque and translucent inside one block. Each runs with
// the base vector level and, where the processor has it, the wide one.
#include <algorithm>
#include <string>

#include "library/softrender/blend_tables.h"
#include "library/softrender/kernel_set.h"
#include "library/system/memory.h"
#include "tests/softrender/softrender_fixture.h"

namespace {

using softrender::VectorLevel;

class WideRows : public SoftRenderTest, public ::testing::WithParamInterface<SweepParam> {
  protected:
    void SetUp() override {
        SoftRenderTest::SetUp();
        VectorLevel level = std::get<2>(GetParam());
        if (softrender::LimitVectorLevel(level) != level)
            GTEST_SKIP() << "the processor lacks this vector level";
    }
    int depth() const { return std::get<0>(GetParam()); }
    int kind() const { return std::get<1>(GetParam()); }
    uint32_t Key() const {
        return kind() == reference::kPal ? 3 : depth() == 32 ? 0x00123456 : 0x1234;
    }
    uint32_t SourcePixel() {
        uint32_t r = Rand();
        if (r % 5 == 0) return Key();
        if (kind() == reference::kPal) return Rand() % 16;
        if (kind() == reference::kDirect) return depth() == 32 ? Rand() : Rand() & 0xFFFF;
        static const uint32_t kAlphas[] = {0, 255, 128, 1, 254, 0, 255, 77};
        uint32_t a = kAlphas[Rand() % 8];
        return depth() == 32 ? (Rand() & 0xFFFFFF) | a << 24 : (Rand() & 0xFF00FFFF) | a << 16;
    }
    reference::Picture Random(int w, int h) {
        reference::Picture p = Picture(w, h);
        for (uint32_t& v : p.px) v = depth() == 32 ? Rand() : Rand() & 0xFFFF;
        return p;
    }
};

struct WideCase {
    bool stretch;
    int rect[4];  // blit: x, y in the first two
};

// Source 45 x 6 onto 160 x 20: blits with every tail length, and scalings that repeat rows and
// sample runs of more than 64 columns, mirrored and clipped, and that shrink to two thirds and to
// less than half.
const WideCase kCases[] = {
    {false, {0, 0}},           {false, {3, 1}},         {false, {-5, 2}},
    {false, {120, 3}},         {true, {0, 0, 150, 18}}, {true, {150, 0, 1, 18}},
    {true, {-7, -3, 140, 20}}, {true, {2, 19, 131, 2}}, {true, {1, 1, 46, 7}},
    {true, {2, 1, 32, 5}},     {true, {40, 3, 10, 12}}, {true, {0, 0, 14, 3}},
};

TEST_P(WideRows, MatchReferenceBitForBit) {
    const uint32_t key = Key();
    MEMIMG* src = Surface(45, 6, depth(), kind(), key);
    MEMIMG* dst = Surface(160, 20, depth(), -1);
    MEMIMG* graph = Surface(45, 6, 8, -1);
    uint32_t palette[16];
    for (uint32_t& e : palette) e = depth() == 32 ? Rand() : Rand() & 0xFFFF;
    if (kind() == reference::kPal) SetPalette(src, palette, 16, depth());
    reference::Picture sp = Picture(45, 6), gp = Picture(45, 6);
    for (uint32_t& v : sp.px) v = SourcePixel();
    for (uint32_t& v : gp.px) v = Rand() & 0xFF;
    Load(src, sp);
    Load(graph, gp);
    SetMemImgBlendGraphParam(40, 100);
    const reference::Picture start = Random(160, 20);

    int failures = 0;
    for (int32_t mode : {0, 1, 2, 3, 4, 10, 11})
        for (int32_t p : {1, 100, 128, 254, 255})
            for (uint32_t bright : {0xFFFFFFu, 0x40C8FFu})
                for (bool bg : {false, true})
                    for (bool trans : {false, true})
                        for (const WideCase& c : kCases) {
                            if (failures >= 5) return;
                            SetState(mode, p, bright);
                            SetArea(0, 0, 160, 20);
                            Load(dst, start);
                            reference::Draw d{depth(), kind(), mode,    p,  bright, bg,
                                              trans,   key,    palette, 40, 100};
                            reference::Picture expect = start;
                            if (c.stretch) {
                                BlendStretchMemImg(draw_, dst, src, c.rect, trans,
                                                   bg ? graph : nullptr);
                                reference::Stretch(expect, sp, c.rect, bg ? &gp : nullptr, d,
                                                   Area());
                            } else {
                                BlendBlitMemImg(draw_, dst, src, c.rect[0], c.rect[1], trans,
                                                bg ? graph : nullptr);
                                reference::Blit(expect, sp, c.rect[0], c.rect[1],
                                                bg ? &gp : nullptr, d, Area());
                            }
                            reference::Picture got = Read(dst);
                            for (size_t i = 0; i < got.px.size(); ++i) {
                                if (got.px[i] == expect.px[i]) continue;
                                ++failures;
                                ADD_FAILURE() << "mode " << mode << " p " << p << " bright "
                                              << std::hex << bright << std::dec << " graph " << bg
                                              << " trans " << trans << " stretch " << c.stretch
                                              << " rect " << c.rect[0] << "," << c.rect[1]
                                              << " pixel " << i % 160 << "," << i / 160 << std::hex
                                              << ": got " << got.px[i] << " want " << expect.px[i];
                                break;
                            }
                        }
}

// Plain and keyed copies of rows hundreds of pixels long: a gap-free block (target and source of
// one width) and rows apart, from the first pixel and from an odd one, onto rows that start at
// many places within a cache line.
TEST_P(WideRows, LongCopiesMatchTheReference) {
    const uint32_t key = Key();
    uint32_t palette[16];
    for (uint32_t& e : palette) e = depth() == 32 ? Rand() : Rand() & 0xFFFF;
    MEMIMG* src = Surface(300, 3, depth(), kind(), key);
    if (kind() == reference::kPal) SetPalette(src, palette, 16, depth());
    reference::Picture sp = Picture(300, 3);
    for (uint32_t& v : sp.px) v = SourcePixel();
    Load(src, sp);
    for (int dst_width : {300, 331})
        for (int at : {0, 3})
            for (bool trans : {false, true}) {
                MEMIMG* dst = Surface(dst_width, 4, depth(), -1);
                SetState(0, 0, 0xFFFFFF);
                SetArea(0, 0, dst_width, 4);
                const reference::Picture start = Random(dst_width, 4);
                Load(dst, start);
                BlendBlitMemImg(draw_, dst, src, at, at / 3, trans, nullptr);
                reference::Draw d{depth(), kind(), 0,       0, 0xFFFFFF, false,
                                  trans,   key,    palette, 0, 0};
                reference::Picture expect = start;
                reference::Blit(expect, sp, at, at / 3, nullptr, d, Area());
                reference::Picture got = Read(dst);
                for (size_t i = 0; i < got.px.size(); ++i)
                    ASSERT_EQ(expect.px[i], got.px[i])
                        << "target width " << dst_width << " at " << at << " keyed " << trans
                        << ", pixel " << i % dst_width << "," << i / dst_width;
            }
}

// Run tables with runs of every length up to the longest, each kind next to each other kind, on
// rows narrower than a half register, than a register, a few registers wide and many: pictures
// of short runs and of long ones.
TEST_P(WideRows, RunTablesMatchTheirRules) {
    const int h = 4;
    const uint32_t key = Key();
    uint32_t palette[16];
    for (uint32_t& e : palette) e = depth() == 32 ? Rand() : Rand() & 0xFFFF;
    auto cls_of = [&](uint32_t v) -> int {
        if (kind() != reference::kAlpha) return v == key ? 0 : 1;
        uint32_t a = depth() == 32 ? v >> 24 : (v >> 16) & 0xFF;
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    };
    for (int w : {5, 12, 21, 150})
        for (int longest : {8, 70, 400}) {
            MEMIMG* src = Surface(w, h, depth(), kind(), key);
            MEMIMG* dst = Surface(w, h, depth(), -1);
            if (kind() == reference::kPal) SetPalette(src, palette, 16, depth());
            reference::Picture sp = Picture(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w;) {
                    // A run of one class: 0 skipped, 1 opaque, 2 translucent.
                    int len = 1 + static_cast<int>(Rand() % longest);
                    uint32_t cls = Rand() % (kind() == reference::kAlpha ? 3 : 2);
                    for (; len > 0 && x < w; --len, ++x) {
                        uint32_t v;
                        do v = SourcePixel();
                        while (cls_of(v) != static_cast<int>(cls));
                        sp.at(x, y) = v;
                    }
                }
            Load(src, sp);
            uint8_t* table = static_cast<uint8_t*>(AllocMemory((w + 5) * h));
            uint8_t* out = table;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w;) {
                    int n = 1;
                    while (x + n < w && n < 64 && cls_of(sp.at(x + n, y)) == cls_of(sp.at(x, y)))
                        ++n;
                    *out++ = static_cast<uint8_t>(cls_of(sp.at(x, y)) << 6 | (n - 1));
                    x += n;
                }
                *out++ = kRunRowEnd;
            }
            src->base->run_table = table;
            src->base->run_table_valid = 1;
            const reference::Picture start = Random(w, h);
            for (int32_t mode : {0, 1, 2, 3, 4, 10, 11})
                for (int32_t p : {200, 255})
                    for (uint32_t bright : {0xFFFFFFu, 0x40C8FFu}) {
                        SetState(mode, mode == 0 ? 0 : p, bright);
                        SetArea(0, 0, w, h);
                        Load(dst, start);
                        BlendBlitMemImg(draw_, dst, src, 0, 0, 1, nullptr);
                        reference::Draw d{depth(), kind(), mode, draw_.blend_param,
                                          bright,  false,  true, key,
                                          palette, 0,      0};
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                uint32_t want = start.at(x, y);
                                reference::SourcedPixel(d, reference::Kernel::kSourced, sp.at(x, y),
                                                        0, want, &want);
                                ASSERT_EQ(want, Get(dst, x, y))
                                    << "width " << w << " runs up to " << longest << " mode "
                                    << mode << " p " << p << " bright " << std::hex << bright
                                    << std::dec << " at " << x << "," << y;
                            }
                    }
        }
}

INSTANTIATE_TEST_SUITE_P(DepthsKindsAndLevels, WideRows, DepthsKindsAndLevelsValues(),
                         SweepParamName);

// A 16-bit picture's key above 0xFFFF matches none of its pixels, not even the one that equals
// the key's low half: keyed copies draw every pixel, per pixel and from a run table, at every
// level, on rows with and without a tail.
TEST_F(SoftRenderTest, SixteenBitKeyAboveTheRangeDrawsEveryPixel) {
    const uint32_t key = 0x12345;
    for (VectorLevel level :
         {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (int w : {64, 70})
            for (bool runs : {false, true}) {
                MEMIMG* src = Surface(w, 3, 16, reference::kDirect, key);
                MEMIMG* dst = Surface(w, 3, 16, -1);
                reference::Picture sp = Picture(w, 3);
                for (uint32_t& v : sp.px) v = Rand() % 3 == 0 ? (key & 0xFFFF) : Rand() & 0xFFFF;
                Load(src, sp);
                if (runs) {
                    // Every pixel opaque, as the picture transfer classifies them.
                    uint8_t* table = static_cast<uint8_t*>(AllocMemory((w + 5) * 3));
                    uint8_t* out = table;
                    for (int y = 0; y < 3; ++y) {
                        for (int x = 0; x < w; x += 64)
                            *out++ = static_cast<uint8_t>(kRunOpaque | (std::min(64, w - x) - 1));
                        *out++ = kRunRowEnd;
                    }
                    src->base->run_table = table;
                    src->base->run_table_valid = 1;
                }
                SetArea(0, 0, w, 3);
                Load(dst, Picture(w, 3, 0x0F0F));
                BlendBlitMemImg(draw_, dst, src, 0, 0, 1, nullptr);
                reference::Picture got = Read(dst);
                for (size_t i = 0; i < got.px.size(); ++i)
                    ASSERT_EQ(sp.px[i], got.px[i]) << "level " << level << " width " << w
                                                   << " runs " << runs << " pixel " << i;
            }
    }
}

// Fills over rows with and without gaps between them, of every tail length, with colours whose
// bytes are all alike and colours whose bytes differ.
TEST_F(SoftRenderTest, WideFillsCoverExactlyTheirRectangle) {
    for (int depth : {16, 32})
        for (int width : {8, 37, 40, 64})
            for (uint32_t color : {0x33333333u, 0xFF336699u}) {
                MEMIMG* dst = Surface(width, 9, depth, -1);
                SetArea(0, 0, width, 9);
                const int32_t rects[][4] = {{0, 0, width, 9}, {1, 2, width - 2, 7}, {3, 4, 4, 5}};
                for (const auto& r : rects) {
                    FillMemImg(dst, nullptr, 0);
                    BlendFillRectMemImg(draw_, dst, r, color);
                    uint32_t want = depth == 32 ? color : color & 0xFFFF;
                    for (int y = 0; y < 9; ++y)
                        for (int x = 0; x < width; ++x) {
                            bool inside = x >= r[0] && x < r[2] && y >= r[1] && y < r[3];
                            ASSERT_EQ(inside ? want : 0u, Get(dst, x, y))
                                << depth << " width " << width << " at " << x << "," << y;
                        }
                }
            }
}

// Blended fills of every mode over rectangles narrower than a register, with each tail length
// after whole registers, and over long rows, with and without a brightness, at each vector level.
TEST_F(SoftRenderTest, WideBlendedFillsMatchTheReference) {
    const int32_t rects[][4] = {{0, 0, 160, 20}, {3, 1, 150, 19}, {5, 2, 12, 6},
                                {1, 1, 18, 3},   {2, 3, 41, 5},   {7, 4, 30, 6}};
    for (VectorLevel level : {softrender::kVectorBase, softrender::kVectorWide}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (int depth : {16, 32}) {
            MEMIMG* dst = Surface(160, 20, depth, -1);
            reference::Picture start = Picture(160, 20);
            for (uint32_t& v : start.px) v = depth == 32 ? Rand() : Rand() & 0xFFFF;
            for (int32_t mode : {1, 2, 3, 4, 10, 11})
                for (int32_t p : {1, 100, 128, 254})
                    for (uint32_t bright : {0xFFFFFFu, 0x40C8FFu})
                        for (const auto& r : rects) {
                            SetState(mode, p, bright);
                            SetArea(0, 0, 160, 20);
                            Load(dst, start);
                            const uint32_t color = depth == 32 ? Rand() : Rand() & 0xFFFF;
                            BlendFillRectMemImg(draw_, dst, r, color);
                            for (int y = 0; y < 20; ++y)
                                for (int x = 0; x < 160; ++x) {
                                    uint32_t want = start.at(x, y);
                                    if (x >= r[0] && x < r[2] && y >= r[1] && y < r[3])
                                        reference::FlatPixel(depth, mode, p, bright, false, color,
                                                             want, &want);
                                    ASSERT_EQ(want, Get(dst, x, y))
                                        << "level " << level << " depth " << depth << " mode "
                                        << mode << " p " << p << " bright " << std::hex << bright
                                        << std::dec << " rect " << r[0] << "," << r[1] << " at "
                                        << x << "," << y;
                                }
                        }
        }
    }
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

// Gap-free plain copies just under, at and over the size from which the wide levels hand a block
// to the library's block move, at both depths: every pixel of the block lands, and the target's
// rows below it are left alone.
TEST_F(SoftRenderTest, GapFreeCopiesAroundTheBlockMoveSize) {
    for (VectorLevel level :
         {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (int depth : {16, 32})
            for (int bytes : {32 * 1024 - 256, 32 * 1024, 32 * 1024 + 256}) {
                const int w = 256 / (depth / 8), h = bytes / 256;
                MEMIMG* src = Surface(w, h, depth);
                MEMIMG* dst = Surface(w, h + 2, depth, -1);
                reference::Picture sp = Picture(w, h), start = Picture(w, h + 2);
                for (reference::Picture* p : {&sp, &start})
                    for (uint32_t& v : p->px) v = depth == 32 ? Rand() : Rand() & 0xFFFF;
                Load(src, sp);
                Load(dst, start);
                SetArea(0, 0, w, h + 2);
                BlendBlitMemImg(draw_, dst, src, 0, 0, 0, nullptr);
                for (int y = 0; y < h + 2; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(y < h ? sp.at(x, y) : start.at(x, y), Get(dst, x, y))
                            << "level " << level << " depth " << depth << " block " << bytes
                            << " at " << x << "," << y;
            }
    }
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

// 16-bit alpha pictures through run tables, each of a shape that the choice between run by run
// and pixel by pixel sends one way: long opaque runs between wide transparent margins, runs of a
// pixel or two, and one too small to be counted; at each level, with bytes after the table's end
// that look like runs and row ends.
TEST_F(SoftRenderTest, SixteenBitAlphaRunTablesMatchTheirRulesEitherWay) {
    struct Shape {
        int w, h, longest;
        bool margins;
    };
    const Shape shapes[] = {{256, 24, 0, true}, {96, 24, 2, false}, {12, 6, 4, false}};
    auto cls_of = [](uint32_t v) {
        uint32_t a = (v >> 16) & 0xFF;
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    };
    for (VectorLevel level :
         {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (const Shape& s : shapes) {
            MEMIMG* src = Surface(s.w, s.h, 16, reference::kAlpha);
            MEMIMG* dst = Surface(s.w, s.h, 16, -1);
            reference::Picture sp = Picture(s.w, s.h);
            for (int y = 0; y < s.h; ++y) {
                uint32_t cls = 0;
                for (int x = 0, left = 0; x < s.w; ++x, --left) {
                    const int m = s.w / 4;
                    if (s.margins)  // a translucent pixel at each edge of the opaque middle
                        cls = x < m - 1 || x > s.w - m ? 0 : x == m - 1 || x == s.w - m ? 2 : 1;
                    else if (left == 0)
                        cls = Rand() % 3, left = 1 + static_cast<int>(Rand() % s.longest);
                    const uint32_t a = cls == 0 ? 0 : cls == 1 ? 255 : 1 + Rand() % 254;
                    sp.at(x, y) = (Rand() & 0xFFFF) | a << 16;
                }
            }
            Load(src, sp);
            const size_t size = static_cast<size_t>(s.w + 5) * s.h;
            uint8_t* table = static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(size)));
            // Look-alikes of row ends and opaque runs after the rows.
            for (size_t i = 0; i < size; ++i)
                table[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xC0u : 0x40u | i % 64);
            uint8_t* out = table;
            for (int y = 0; y < s.h; ++y) {
                for (int x = 0; x < s.w;) {
                    int n = 1;
                    while (x + n < s.w && n < 64 && cls_of(sp.at(x + n, y)) == cls_of(sp.at(x, y)))
                        ++n;
                    *out++ = static_cast<uint8_t>(cls_of(sp.at(x, y)) << 6 | (n - 1));
                    x += n;
                }
                *out++ = kRunRowEnd;
            }
            src->base->run_table = table;
            src->base->run_table_valid = 1;
            reference::Picture start = Picture(s.w, s.h);
            for (uint32_t& v : start.px) v = Rand() & 0xFFFF;
            SetState(0, 0, 0xFFFFFF);
            SetArea(0, 0, s.w, s.h);
            Load(dst, start);
            BlendBlitMemImg(draw_, dst, src, 0, 0, 1, nullptr);
            reference::Draw d{16, reference::kAlpha, 0, 0, 0xFFFFFF, false, true, 0, nullptr, 0, 0};
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    uint32_t want = start.at(x, y);
                    reference::SourcedPixel(d, reference::Kernel::kSourced, sp.at(x, y), 0, want,
                                            &want);
                    ASSERT_EQ(want, Get(dst, x, y))
                        << "level " << level << " width " << s.w << " at " << x << "," << y;
                }
        }
    }
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

}  // namespace
