// Triangle set-up and scan conversion, graphs on four corners, and the textured triangle's
// agreement with the scaled blit.
#include <algorithm>
#include <map>
#include <set>

#include "tests/softrender/softrender_fixture.h"

namespace {

class TriangleTest : public SoftRenderTest {
  protected:
    // Row y -> the columns drawn, from a flat triangle on a zeroed 32-bit target.
    std::map<int, std::pair<int, int>> Spans(const TriangleVertex v[3], int size = 16) {
        MEMIMG* dst = Surface(size, size, 32, -1);
        SetArea(0, 0, size, size);
        FillMemImg(dst, nullptr, 0);
        BlendTriangleMemImg(draw_, dst, nullptr, v, 0, nullptr, 0xFFFFFFFF);
        std::map<int, std::pair<int, int>> rows;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                if (Get(dst, x, y) == 0) continue;
                auto it = rows.find(y);
                if (it == rows.end())
                    rows[y] = {x, x};
                else
                    it->second.second = x;
            }
        return rows;
    }
};

TEST_F(TriangleTest, SpansOfTheWorkedExamples) {
    const TriangleVertex flat_top[3] = {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}};
    std::map<int, std::pair<int, int>> want = {{0, {0, 4}}, {1, {0, 3}}, {2, {0, 2}}, {3, {0, 1}}};
    EXPECT_EQ(want, Spans(flat_top));
    const TriangleVertex general[3] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {4, 4, 0, 0}};
    want = {{0, {2, 2}}, {1, {1, 3}}, {2, {0, 3}}, {3, {2, 4}}};
    EXPECT_EQ(want, Spans(general));
    // Any argument order covers the same pixels.
    int order[3] = {0, 1, 2};
    do {
        const TriangleVertex v[3] = {general[order[0]], general[order[1]], general[order[2]]};
        EXPECT_EQ(want, Spans(v));
    } while (std::next_permutation(order, order + 3));

    const TriangleVertex line[3] = {{0, 0, 0, 0}, {2, 2, 0, 0}, {5, 5, 0, 0}};
    const TriangleVertex twice[3] = {{3, 1, 0, 0}, {3, 1, 0, 0}, {8, 6, 0, 0}};
    const TriangleVertex row[3] = {{0, 3, 0, 0}, {4, 3, 0, 0}, {9, 3, 0, 0}};
    EXPECT_TRUE(Spans(line).empty());
    EXPECT_TRUE(Spans(twice).empty());
    EXPECT_TRUE(Spans(row).empty());
}

// A graph on its own rectangle moved to (px, py): target (px + i, py + j) takes texel (i, j),
// also where the corners lie at negative coordinates or left of the draw area.
TEST_F(TriangleTest, QuadOnTheGraphRectangleTakesEachTexelOnce) {
    struct Case {
        int px, py, area_left;
    };
    for (const Case& c : {Case{3, 2, 0}, Case{-3, -2, 0}, Case{-5, 1, 0}, Case{1, 3, 4}}) {
        MEMIMG* src = Surface(6, 5, 32, reference::kDirect);
        MEMIMG* dst = Surface(16, 16, 32, -1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) Put(src, x, y, 0xFF000000 | (y + 1) << 8 | (x + 1));
        FillMemImg(dst, nullptr, 0);
        SetArea(c.area_left, 0, 16, 16);
        SoftDrawMemImgQuad(draw_, dst, nullptr, src, 6, 5, c.px, c.py, c.px + 6, c.py, c.px,
                           c.py + 5, c.px + 6, c.py + 5, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                int i = x - c.px, j = y - c.py;
                bool inside = i >= 0 && i < 6 && j >= 0 && j < 5 && x >= c.area_left;
                uint32_t want = inside ? 0xFF000000 | (j + 1) << 8 | (i + 1) : 0;
                ASSERT_EQ(want, Get(dst, x, y))
                    << "quad at " << c.px << "," << c.py << " pixel " << x << "," << y;
            }
    }
}

TEST_F(TriangleTest, HugeCornersAreClippedWithoutOverflowOrEndlessRows) {
    MEMIMG* dst = Surface(16, 16, 32, -1);
    SetArea(0, 0, 16, 16);
    const TriangleVertex spans[][3] = {
        {{-100000, -100000, 0, 0}, {100000, -100000, 0, 0}, {0, 100000, 0, 0}},
        {{-2000000000, -2000000000, 0, 0}, {2000000000, -2000000000, 0, 0}, {0, 2000000000, 0, 0}},
    };
    for (const auto& v : spans) {
        FillMemImg(dst, nullptr, 0);
        BlendTriangleMemImg(draw_, dst, nullptr, v, 0, nullptr, 0xFFFFFFFF);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(0xFFFFFFFFu, Get(dst, x, y)) << x << "," << y;
    }
    // Textured, with a 2 x 2 source stretched over a huge triangle: texels stay in range.
    MEMIMG* src = Surface(2, 2, 32, reference::kDirect);
    FillMemImg(src, nullptr, 0xFF00FF00);
    const TriangleVertex tex[3] = {
        {-30000, -30000, 0, 0}, {90000, -30000, 2, 0}, {-30000, 90000, 0, 2}};
    FillMemImg(dst, nullptr, 0);
    BlendTriangleMemImg(draw_, dst, src, tex, 0, nullptr, 0);
    EXPECT_EQ(0xFF00FF00u, Get(dst, 0, 0));
    EXPECT_EQ(0xFF00FF00u, Get(dst, 15, 15));
}

// A corner thousands of millions of pixels away (a float corner truncated to the end of the int
// range gives one) leaves the texture where the triangle's plane puts it on the target.
TEST_F(TriangleTest, FarCornerKeepsTheTextureInPlace) {
    MEMIMG* src = Surface(16, 16, 32, reference::kDirect);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) Put(src, x, y, 0xFF000000 | (y + 1) << 8 | (x + 1));
    MEMIMG* dst = Surface(16, 16, 32, -1);
    SetArea(0, 0, 16, 16);
    FillMemImg(dst, nullptr, 0);
    // u = 16 x / 17 and v = 16 y / 17; the far corner is the leftmost.
    const TriangleVertex v[3] = {{-17, 17 << 26, -16, 1 << 30}, {0, 0, 0, 0}, {17, 0, 16, 0}};
    BlendTriangleMemImg(draw_, dst, src, v, 0, nullptr, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t p = Get(dst, x, y);
            ASSERT_NE(p, 0u) << x << "," << y;
            const int i = static_cast<int>(p & 0xFF) - 1, j = static_cast<int>(p >> 8 & 0xFF) - 1;
            EXPECT_NEAR(i, 16.0 * x / 17, 1) << x << "," << y;
            EXPECT_NEAR(j, 16.0 * y / 17, 1) << x << "," << y;
        }
}

// A sliver whose texture position changes by more than 8192 texels a pixel: the gradient is
// beyond 32 bits, and the pixel on a vertex still takes that vertex's texel.
TEST_F(TriangleTest, GradientBeyondThirtyTwoBitsKeepsTheVertexTexel) {
    MEMIMG* src = Surface(16, 1, 32, reference::kDirect);
    for (int x = 0; x < 16; ++x) Put(src, x, 0, 0xFF000000 | (x + 1));
    MEMIMG* dst = Surface(4, 4, 32, -1);
    SetArea(0, 0, 4, 4);
    for (int u : {5, 15}) {
        FillMemImg(dst, nullptr, 0);
        const TriangleVertex v[3] = {{0, 0, -8190, 0}, {1, 0, u, 0}, {0, 1, -8190, 0}};
        BlendTriangleMemImg(draw_, dst, src, v, 0, nullptr, 0);
        EXPECT_EQ(Get(dst, 0, 0), 0u);
        EXPECT_EQ(Get(dst, 1, 0), 0xFF000000u | (u + 1)) << u;
    }
}

// The textured triangle applies the scaled blit's pixel rules: where it draws, a twofold
// stretch of the same source gives the same pixel.
TEST_F(TriangleTest, TexturedPixelsEqualTheScaledBlit) {
    for (int depth : {16, 32})
        for (int kind : {reference::kPal, reference::kDirect, reference::kAlpha})
            for (int32_t mode : {0, 1, 2, 3, 4, 10, 11})
                for (bool bg : {false, true})
                    for (bool trans : {false, true}) {
                        uint32_t key = kind == reference::kPal ? 2 : 0;
                        MEMIMG* src = Surface(5, 4, depth, kind, key);
                        MEMIMG* graph = Surface(5, 4, 8, -1);
                        MEMIMG* a = Surface(12, 10, depth, -1);
                        MEMIMG* b = Surface(12, 10, depth, -1);
                        MEMIMG* cover = Surface(12, 10, 32, -1);
                        uint32_t palette[16];
                        for (uint32_t& e : palette) e = depth == 32 ? Rand() : Rand() & 0xFFFF;
                        if (kind == reference::kPal) SetPalette(src, palette, 16, depth);
                        for (int y = 0; y < 4; ++y)
                            for (int x = 0; x < 5; ++x) {
                                uint32_t r = Rand();
                                Put(src, x, y, kind == reference::kPal ? r % 4 : r);
                                Put(graph, x, y, Rand());
                            }
                        reference::Picture start = Picture(12, 10);
                        for (uint32_t& v : start.px) v = Rand();
                        Load(a, start);
                        Load(b, start);
                        FillMemImg(cover, nullptr, 0);
                        SetMemImgBlendGraphParam(30, 200);
                        SetState(mode, 200, 0xFFFFFF ^ (mode & 1) * 0x302010);
                        const int32_t rect[4] = {1, 1, 11, 9};
                        BlendStretchMemImg(draw_, a, src, rect, trans, bg ? graph : nullptr);
                        const TriangleVertex v[3] = {{1, 1, 0, 0}, {11, 1, 5, 0}, {1, 9, 0, 4}};
                        BlendTriangleMemImg(draw_, b, src, v, trans, bg ? graph : nullptr, 0);
                        SetState(0, 0, 0xFFFFFF);
                        BlendTriangleMemImg(draw_, cover, nullptr, v, 0, nullptr, 1);
                        for (int y = 0; y < 10; ++y)
                            for (int x = 0; x < 12; ++x) {
                                bool covered = Get(cover, x, y) != 0 && x < 11 && y < 9;
                                uint32_t was = start.at(x, y) & (depth == 32 ? ~0u : 0xFFFFu);
                                ASSERT_EQ(covered ? Get(a, x, y) : was, Get(b, x, y))
                                    << depth << " kind " << kind << " mode " << mode << " graph "
                                    << bg << " trans " << trans << " at " << x << "," << y;
                            }
                    }
}

}  // namespace
