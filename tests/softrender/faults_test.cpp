// Inputs at the edges of the arithmetic: empty sources, huge rectangles and sources, positions
// near the end of the integer range.
#include <climits>

#include "tests/softrender/softrender_fixture.h"

namespace {

TEST_F(SoftRenderTest, StretchOfAnEmptySourceDrawsNothing) {
    MEMIMG* src = Surface(4, 4, 32);
    MEMIMG* dst = Surface(8, 8, 32, -1);
    SetArea(0, 0, 8, 8);
    FillMemImg(dst, nullptr, 0);
    MEMIMG empty{};
    DeriveMemImg(&empty, src, 1, 1, 0, 3);
    ASSERT_EQ(1, IsValidMemImg(&empty));
    const int32_t rect[4] = {0, 0, 8, 8};
    BlendStretchMemImg(draw_, dst, &empty, rect, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(0u, Get(dst, x, y));
    ReleaseMemImg(&empty);
}

TEST_F(SoftRenderTest, StretchMappingsWithHugeRectanglesAndSources) {
    MEMIMG* dst = Surface(20, 2, 32, -1);
    SetArea(0, 0, 20, 2);
    // A rectangle 80000 wide: its scale factor needs more than 32 bits.
    MEMIMG* four = Surface(4, 1, 32);
    for (int x = 0; x < 4; ++x) Put(four, x, 0, 0xFF000000 | x);
    const int32_t wide[4] = {-40000, 0, 40000, 1};
    BlendStretchMemImg(draw_, dst, four, wide, 0, nullptr);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(0xFF000002u, Get(dst, x, 0)) << x;

    // Sources so wide that the 16.16 scale is 0 or 1 stay inside their rows.
    MEMIMG* huge = Surface(100000, 1, 32);
    FillMemImg(huge, nullptr, 0xFF0000AA);
    Put(huge, 99999, 0, 0xFF0000BB);
    const int32_t three[4] = {0, 1, 3, 2}, one[4] = {5, 1, 6, 2};
    BlendStretchMemImg(draw_, dst, huge, three, 0, nullptr);
    BlendStretchMemImg(draw_, dst, huge, one, 0, nullptr);
    EXPECT_EQ(0xFF0000AAu, Get(dst, 0, 1));
    EXPECT_EQ(0xFF0000AAu, Get(dst, 1, 1));
    EXPECT_EQ(0xFF0000BBu, Get(dst, 2, 1));
    EXPECT_EQ(0xFF0000AAu, Get(dst, 5, 1));
}

TEST_F(SoftRenderTest, StretchWorkedMappings) {
    struct Case {
        int src_width;
        int32_t rect[4];
        int area_left;
        std::vector<int> columns;  // source column of target columns area_left, ...
    };
    const Case cases[] = {
        {8, {8, 0, 0, 1}, 0, {7, 6, 5, 4, 3, 2, 1, 0}},
        {3, {0, 0, 8, 1}, 0, {0, 0, 0, 1, 1, 1, 2, 2}},
        {8, {0, 0, 4, 1}, 0, {0, 2, 4, 6}},
        {8, {0, 0, 4, 1}, 1, {2, 4, 6}},
        {3, {0, 0, 5, 1}, 0, {0, 0, 1, 1, 2}},
        {3, {0, 0, 5, 1}, 2, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        MEMIMG* src = Surface(c.src_width, 1, 32);
        MEMIMG* dst = Surface(10, 1, 32, -1);
        for (int x = 0; x < c.src_width; ++x) Put(src, x, 0, 0xFF000000 | x);
        FillMemImg(dst, nullptr, 0);
        SetArea(c.area_left, 0, 10, 1);
        BlendStretchMemImg(draw_, dst, src, c.rect, 0, nullptr);
        for (size_t i = 0; i < c.columns.size(); ++i)
            EXPECT_EQ(0xFF000000u | c.columns[i], Get(dst, c.area_left + static_cast<int>(i), 0))
                << c.src_width << " into " << c.rect[2] - c.rect[0] << " column " << i;
        EXPECT_EQ(0u, Get(dst, c.area_left + static_cast<int>(c.columns.size()), 0));
    }
}

TEST_F(SoftRenderTest, BlitNearTheEndOfTheRangeDrawsNothing) {
    MEMIMG* src = Surface(8, 8, 32);
    MEMIMG* dst = Surface(8, 8, 32, -1);
    SetArea(0, 0, 8, 8);
    FillMemImg(src, nullptr, 0xFFFFFFFF);
    FillMemImg(dst, nullptr, 0);
    BlendBlitMemImg(draw_, dst, src, INT_MAX - 3, 0, 0, nullptr);
    BlendBlitMemImg(draw_, dst, src, 0, INT_MIN + 2, 0, nullptr);
    const int32_t far[4] = {INT_MAX - 3, 0, INT_MAX - 1, 8};
    BlendStretchMemImg(draw_, dst, src, far, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(0u, Get(dst, x, y));
    // Mirrored across the whole range: every visible pixel takes a source pixel.
    const int32_t all[4] = {INT_MAX - 3, 0, INT_MIN + 2, 8};
    BlendStretchMemImg(draw_, dst, src, all, 0, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(0xFFFFFFFFu, Get(dst, x, y));
}

// The blend graph is read at the source's pixels: a blit whose drawn part reaches past it is
// refused whole, as the graph draws refuse a blend graph smaller than the graph.
TEST_F(SoftRenderTest, BlitPastTheBlendGraphDrawsNothing) {
    SetMemImgBlendGraphParam(128, 255);
    MEMIMG* src = Surface(8, 4, 32);
    MEMIMG* dst = Surface(8, 4, 32, -1);
    MEMIMG* graph = Surface(4, 4, 8, -1);
    FillMemImg(src, nullptr, 0xFFFFFFFF);
    FillMemImg(graph, nullptr, 0xFF);
    SetArea(0, 0, 8, 4);
    // Source columns 0-7, 2-7 and 4-7 would be drawn: past the graph's four.
    for (int left : {0, -2, -4}) {
        FillMemImg(dst, nullptr, 0);
        BlendBlitMemImg(draw_, dst, src, left, 0, 0, graph);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(0u, Get(dst, x, y)) << left << " " << x << "," << y;
    }
    // Columns 0-3, whether the target or the draw area cuts the rest: drawn.
    BlendBlitMemImg(draw_, dst, src, 4, 0, 0, graph);
    EXPECT_NE(0u, Get(dst, 4, 0));
    EXPECT_NE(0u, Get(dst, 7, 3));
    SetArea(0, 0, 4, 4);
    BlendBlitMemImg(draw_, dst, src, 0, 0, 0, graph);
    EXPECT_NE(0u, Get(dst, 3, 3));
    EXPECT_EQ(Get(dst, 4, 0), Get(dst, 3, 3));
}

}  // namespace
