// Rectangle fill, lines, line lists and the entry points built on them.
#include <cstring>
#include <set>
#include <utility>

#include "tests/softrender/softrender_fixture.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

class FlatTest : public SoftRenderTest {
  protected:
    // Pixels of a 32-bit target that differ from zero.
    static Pixels Drawn(const MEMIMG* m) {
        Pixels out;
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x)
                if (Get(m, x, y) != 0) out.insert({x, y});
        return out;
    }
    static Pixels Box(int x1, int y1, int x2, int y2) {
        Pixels out;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) out.insert({x, y});
        return out;
    }
};

TEST_F(FlatTest, FillOrdersCornersAndClipsToTheDrawArea) {
    MEMIMG* dst = Surface(16, 12, 32, -1);
    const int32_t reversed[4] = {10, 8, 2, 3};
    FillMemImg(dst, nullptr, 0);
    BlendFillRectMemImg(draw_, dst, reversed, 0xFF123456);
    EXPECT_EQ(Box(2, 3, 10, 8), Drawn(dst));

    SetArea(4, 2, 9, 11);
    FillMemImg(dst, nullptr, 0);
    BlendFillRectMemImg(draw_, dst, nullptr, 0xFF123456);
    EXPECT_EQ(Box(4, 2, 9, 11), Drawn(dst));

    const int32_t empty[4] = {5, 5, 5, 9}, outside[4] = {10, 0, 14, 4};
    FillMemImg(dst, nullptr, 0);
    BlendFillRectMemImg(draw_, dst, empty, 0xFF123456);
    BlendFillRectMemImg(draw_, dst, outside, 0xFF123456);
    EXPECT_TRUE(Drawn(dst).empty());

    MEMIMG* pal = Surface(4, 4, 32, reference::kPal);
    MEMIMG* alpha = Surface(4, 4, 32, reference::kAlpha);
    FillMemImg(pal, nullptr, 0);
    FillMemImg(alpha, nullptr, 0);
    SetArea(0, 0, 16, 12);
    BlendFillRectMemImg(draw_, pal, nullptr, 0xFFFFFFFF);
    BlendFillRectMemImg(draw_, alpha, nullptr, 0xFFFFFFFF);
    EXPECT_TRUE(Drawn(pal).empty());
    EXPECT_TRUE(Drawn(alpha).empty());
}

// The fill and the flat triangle against the reference, every mode and depth.
TEST_F(FlatTest, FlatRulesMatchReference) {
    const int32_t modes[] = {0, 1, 2, 3, 4, 10, 11, 7, 12, -1};
    const int32_t params[] = {0, 1, 4, 128, 254, 255};
    for (int depth : {16, 32}) {
        MEMIMG* dst = Surface(9, 9, depth, -1);
        reference::Picture start = Picture(9, 9);
        for (uint32_t& v : start.px) v = depth == 32 ? Rand() : Rand() & 0xFFFF;
        for (int32_t mode : modes)
            for (int32_t p : params)
                for (uint32_t bright : {0xFFFFFFu, 0x80C0FFu, 0x00FFFFFFu})
                    for (bool triangle : {false, true}) {
                        SetState(mode, p, bright);
                        uint32_t color = depth == 32 ? Rand() : Rand() & 0xFFFF;
                        Load(dst, start);
                        // Flat-top triangle: row y covers columns 0 to 8 - y.
                        const TriangleVertex v[3] = {{0, 0, 0, 0}, {8, 0, 0, 0}, {0, 8, 0, 0}};
                        if (triangle)
                            BlendTriangleMemImg(draw_, dst, nullptr, v, 1, nullptr, color);
                        else
                            BlendFillRectMemImg(draw_, dst, nullptr, color);
                        for (int y = 0; y < 9; ++y)
                            for (int x = 0; x < 9; ++x) {
                                uint32_t want = start.at(x, y);
                                if (!triangle || (y < 8 && x <= 8 - y))
                                    reference::FlatPixel(depth, mode, p, bright, triangle, color,
                                                         want, &want);
                                ASSERT_EQ(want, Get(dst, x, y))
                                    << depth << " mode " << mode << " p " << p << " bright "
                                    << std::hex << bright << " triangle " << triangle << " at "
                                    << std::dec << x << "," << y;
                            }
                    }
    }
}

// Rows of every width up to past two pages of bytes, in each whole-row form: one row alone, and
// rows one after another. Colours whose bytes all differ show a tail taken from anywhere else.
TEST_F(FlatTest, FillsOfEveryWidthCoverTheirRowsExactly) {
    constexpr int kWidest = 4100, kColumns = kWidest + 1;
    struct Blend {
        int32_t mode, p;
    };
    // The copy, the alpha that copies, and a blend over whole vectors with a tail of pixels.
    const Blend blends[] = {{0, 0}, {1, 255}, {2, 255}};
    for (int depth : {16, 32}) {
        const int bytes = depth / 8;
        const uint32_t color = depth == 32 ? 0xA1B2C3D4 : 0xF81F;
        const uint32_t back = depth == 32 ? 0x0F1E2D3C : 0x1234;
        MEMIMG* dst = Surface(kColumns, 4, depth, -1);
        SetArea(0, 0, kColumns, 4);
        std::vector<uint8_t> back_row(static_cast<size_t>(kColumns) * bytes);
        for (int x = 0; x < kColumns; ++x) std::memcpy(&back_row[x * bytes], &back, bytes);
        for (const Blend& b : blends) {
            int wrong = 0;  // rows
            SetState(b.mode, b.p, 0xFFFFFF);
            uint32_t want = back;
            ASSERT_TRUE(
                reference::FlatPixel(depth, b.mode, b.p, 0xFFFFFF, false, color, back, &want));
            std::vector<uint8_t> want_row(back_row.size());
            for (int x = 0; x < kColumns; ++x) std::memcpy(&want_row[x * bytes], &want, bytes);
            for (int y = 0; y < 4; ++y)
                std::memcpy(dst->pixels + y * dst->base->pitch, back_row.data(), back_row.size());
            for (int w = 1; w <= kWidest; ++w) {
                // Rows 0 and 1 together, row 3 alone; row 2 between them stays as it was.
                const int32_t two[4] = {0, 0, w, 2}, one[4] = {0, 3, w, 4};
                BlendFillRectMemImg(draw_, dst, two, color);
                BlendFillRectMemImg(draw_, dst, one, color);
                for (int y = 0; y < 4; ++y) {
                    const uint8_t* row = dst->pixels + y * dst->base->pitch;
                    const size_t filled = y == 2 ? 0 : static_cast<size_t>(w) * bytes;
                    if (std::memcmp(row, want_row.data(), filled) == 0 &&
                        std::memcmp(row + filled, back_row.data(), back_row.size() - filled) == 0)
                        continue;
                    int x = 0;
                    const auto expected = [&] {
                        return static_cast<size_t>(x) * bytes < filled ? want : back;
                    };
                    while (x + 1 < kColumns && Get(dst, x, y) == expected()) ++x;
                    if (++wrong <= 3)
                        ADD_FAILURE() << depth << "-bit mode " << b.mode << " p " << b.p
                                      << ", width " << w << ": pixel (" << x << ", " << y << ") is "
                                      << std::hex << Get(dst, x, y) << ", not " << expected();
                }
                for (int y = 0; y < 4; ++y)
                    std::memcpy(dst->pixels + y * dst->base->pitch, back_row.data(),
                                static_cast<size_t>(w) * bytes);
            }
            EXPECT_EQ(0, wrong) << depth << "-bit mode " << b.mode << " p " << b.p;
        }
    }
}

struct FlatExample {
    const char* what;
    int depth;
    int32_t mode, p;
    uint32_t bright;
    bool triangle;
    uint32_t color, d, want;
};

const FlatExample kFlatExamples[] = {
    {"copy writes the top byte", 32, 0, 0, 0xFFFFFF, false, 0xFF102030, 0x00FFFFFF, 0xFF102030},
    {"mode 1 keeps the top byte", 32, 1, 128, 0xFFFFFF, false, 0xFF0000FF, 0xAB000000, 0xAB00007F},
    {"mode 1 p 254", 32, 1, 254, 0xFFFFFF, false, 0xFF, 0, 0xFD},
    {"add: red carry into the top byte", 32, 2, 2, 0xFFFFFF, false, 0x00FF0000, 0x00FF0000,
     0x01FF0000},
    {"add: red q 1 saturates without carry", 32, 2, 1, 0xFFFFFF, false, 0x00FF0000, 0x00FF0000,
     0x00FF0000},
    {"subtract clears the top byte", 32, 3, 1, 0xFFFFFF, false, 0, 0xAB102030, 0x00112130},
    {"16-bit mode 1", 16, 1, 128, 0xFFFFFF, false, 0xF800, 0, 15 << 11},
    {"fill brightness shifts", 32, 0, 0, 0x808080, false, 0xFFFFFFFF, 0, 0xFF7F7F7F},
    {"triangle brightness uses the table", 32, 0, 0, 0x808080, true, 0xFFFFFFFF, 0, 0xFF808080},
};

TEST_F(FlatTest, WorkedExamples) {
    for (const FlatExample& e : kFlatExamples) {
        MEMIMG* dst = Surface(3, 3, e.depth, -1);
        SetState(e.mode, e.p, e.bright);
        Put(dst, 0, 0, e.d);
        const TriangleVertex v[3] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}};
        if (e.triangle)
            BlendTriangleMemImg(draw_, dst, nullptr, v, 0, nullptr, e.color);
        else
            BlendFillRectMemImg(draw_, dst, nullptr, e.color);
        EXPECT_EQ(e.want, Get(dst, 0, 0)) << e.what;
        uint32_t ref = e.d;
        reference::FlatPixel(e.depth, e.mode, e.p, e.bright, e.triangle, e.color, e.d, &ref);
        EXPECT_EQ(e.want, ref) << e.what;
    }
}

struct LineCase {
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> pixels;
};

TEST_F(FlatTest, LinesStopBeforeTheirEndPointAndClip) {
    const LineCase cases[] = {
        {3, 3, 4, 3, {{3, 3}}},
        {0, 0, 0, 0, {}},
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {-5, 3, 5, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
        {5, 5, 5, -40, {{5, 5}, {5, 4}, {5, 3}, {5, 2}, {5, 1}, {5, 0}}},
        {-10, -4, -1, 30, {}},
        {21, 0, 40, 10, {}},
        {0, -9, 19, -1, {}},
        {0, 20, 19, 30, {}},
        // Passes beside the top-left corner: no pixel may be drawn.
        {-10, 5, 5, -10, {}},
        {26, 14, 14, 26, {}},
    };
    // End points at the ends of the int range: only the part over the area is walked.
    std::vector<std::pair<int, int>> row, column, diagonal, shallow;
    for (int i = 0; i < 20; ++i) {
        row.push_back({i, 3});
        shallow.push_back({i, 10});
        column.push_back({7, i});
        diagonal.push_back({i, i});
    }
    const LineCase far_cases[] = {
        {INT32_MIN, 3, INT32_MAX, 3, row},
        {7, INT32_MAX, 7, INT32_MIN, column},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, diagonal},
        // 20 rows down over four thousand million columns: row 10 across the area.
        {-2000000000, 0, 2000000000, 20, shallow},
    };
    SetArea(0, 0, 20, 20);
    MEMIMG* dst = Surface(24, 24, 32, -1);
    for (const LineCase& c : far_cases) {
        FillMemImg(dst, nullptr, 0);
        BlendLineMemImg(draw_, dst, c.x1, c.y1, c.x2, c.y2, 0xFFFFFFFF);
        EXPECT_EQ(Pixels(c.pixels.begin(), c.pixels.end()), Drawn(dst))
            << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
    for (const LineCase& c : cases) {
        FillMemImg(dst, nullptr, 0);
        BlendLineMemImg(draw_, dst, c.x1, c.y1, c.x2, c.y2, 0xFFFFFFFF);
        EXPECT_EQ(Pixels(c.pixels.begin(), c.pixels.end()), Drawn(dst))
            << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
    // Long clipped lines: count, ends and the same pixels both ways but the end point.
    FillMemImg(dst, nullptr, 0);
    BlendLineMemImg(draw_, dst, 2, 2, 30, 16, 1);
    Pixels forward = Drawn(dst);
    EXPECT_EQ(18u, forward.size());
    EXPECT_TRUE(forward.count({19, 10}) && forward.count({2, 2}));
    FillMemImg(dst, nullptr, 0);
    BlendLineMemImg(draw_, dst, 30, 16, 2, 2, 1);
    Pixels back = Drawn(dst);
    EXPECT_EQ(17u, back.size());
    EXPECT_TRUE(back.count({19, 10}) && back.count({3, 3}) && !back.count({2, 2}));
}

// What a line clipped to `area` draws: the clip's pixels wherever the line itself crosses the
// area. Elsewhere it draws nothing: there the clip can only bring a point that lies beside a
// corner back onto the area's edge, off the line.
reference::Points ExpectedLine(int x1, int y1, int x2, int y2, const reference::Area& a) {
    return reference::LineCrossesArea(x1, y1, x2, y2, a) ? reference::LinePixels(x1, y1, x2, y2, a)
                                                         : reference::Points{};
}

TEST_F(FlatTest, ClippedLinesDrawTheClipsPixelsWhereverTheyMeetTheArea) {
    MEMIMG* dst = Surface(48, 48, 32, -1);
    FillMemImg(dst, nullptr, 0);
    const std::vector<uint8_t> clear(static_cast<size_t>(dst->width) * 4, 0);
    // Draws the line and takes its pixels off the target again; false when they differ.
    auto draws = [&](int x1, int y1, int x2, int y2, const reference::Area& a,
                     const reference::Points& want) {
        SetArea(a.left, a.top, a.right, a.bottom);
        BlendLineMemImg(draw_, dst, x1, y1, x2, y2, 0xFFFFFFFF);
        bool same = true;
        for (const auto& [x, y] : want) {
            same = same && Get(dst, x, y) == 0xFFFFFFFF;
            Put(dst, x, y, 0);
        }
        for (int y = 0; y < dst->height; ++y)
            if (std::memcmp(dst->pixels + y * dst->base->pitch, clear.data(), clear.size()) != 0) {
                same = false;
                std::memset(dst->pixels + y * dst->base->pitch, 0, clear.size());
            }
        return same;
    };
    // Columns x1 to x2 of row y, in that order.
    auto row = [](int x1, int x2, int y) {
        reference::Points out;
        for (int x = x1; x1 <= x2 ? x <= x2 : x >= x2; x += x1 <= x2 ? 1 : -1)
            out.push_back({x, y});
        return out;
    };

    const reference::Area area{10, 11, 30, 30}, square{0, 0, 20, 20}, corner{10, 10, 30, 30};
    struct Worked {
        reference::Area a;
        int x1, y1, x2, y2;
        reference::Points clip, want;
    };
    const Worked worked[] = {
        // Its first point clips to (10, 10), one row above the area, then down to row 11 at
        // x = 5; the line runs from y 10.87 to 10.5 over the area.
        {area, 5, 11, 40, 10, row(10, 29, 11), row(10, 29, 11)},
        // Shallow lines through an edge row, whose y there stays within half a pixel of it.
        {area, 26, 10, 8, 11, row(10, 25, 11), row(10, 25, 11)},
        {square, 33, 20, 10, 19, row(19, 11, 19), row(19, 11, 19)},
        {square, 10, 19, 33, 20, row(10, 19, 19), row(10, 19, 19)},
        {{4, 30, 44, 31}, -16, 31, 24, 30, row(4, 23, 30), row(4, 23, 30)},
        // A hair above the area's top edge all the way over it, y from 10.4999999976 to
        // 10.4999999926, whichever way it runs.
        {area, -2000000000, 11, 2000000000, 10, row(10, 29, 11), {}},
        {area, 2000000000, 10, -2000000000, 11, row(10, 29, 11), {}},
        // Pass beside a corner: the clip clamps onto it.
        {corner, 0, 12, 12, 0, {{10, 10}}, {}},
        {area, 11, -15, 52, 39, {{29, 11}}, {}},
        {area, -19, 23, 38, 45, {{10, 29}}, {}},
        // Touch a corner of the area's squares, and no more. The top-left corner is the top-left
        // pixel's; the others belong to pixels outside.
        {corner, 0, 19, 19, 0, {{10, 10}}, {{10, 10}}},
        {corner, 20, 0, 40, 20, {{29, 10}}, {}},
        {corner, 0, 20, 20, 40, {{10, 29}}, {}},
        {corner, 40, 19, 19, 40, {{29, 29}}, {}},
    };
    for (const Worked& w : worked) {
        const std::string line = std::to_string(w.x1) + "," + std::to_string(w.y1) + " to " +
                                 std::to_string(w.x2) + "," + std::to_string(w.y2);
        EXPECT_EQ(w.clip, reference::LinePixels(w.x1, w.y1, w.x2, w.y2, w.a)) << line;
        EXPECT_EQ(w.want, ExpectedLine(w.x1, w.y1, w.x2, w.y2, w.a)) << line;
        EXPECT_TRUE(draws(w.x1, w.y1, w.x2, w.y2, w.a, w.want)) << line;
    }

    struct Line {
        int x1, y1, x2, y2;
    };
    const Line edges[] = {
        // Along each edge, on it and just outside, both ways.
        {5, 11, 40, 11},
        {40, 11, 5, 11},
        {5, 10, 40, 10},
        {5, 29, 40, 29},
        {40, 30, 5, 30},
        {10, 0, 10, 40},
        {10, 40, 10, 0},
        {9, 0, 9, 40},
        {29, 40, 29, 0},
        {30, 0, 30, 40},
        {5, 10, 40, 12},
        {40, 29, 5, 31},
        {9, 5, 11, 40},
        {31, 40, 28, 0},
        // Through each corner and just beside it, and a corner pixel alone.
        {0, 1, 40, 41},
        {0, 0, 40, 40},
        {0, 2, 40, 42},
        {39, 1, 0, 40},
        {40, 1, 0, 41},
        {0, 39, 39, 0},
        {0, 40, 40, 0},
        {38, 38, 0, 0},
        {40, 39, 0, -1},
        {10, 11, 11, 12},
        {29, 29, 30, 30},
        {29, 11, 30, 10},
        {10, 29, 9, 30},
        // Steep and shallow, from inside to outside and across.
        {15, 20, 17, 45},
        {15, 20, 45, 22},
        {20, -5, 22, 45},
        {-5, 20, 45, 22},
        {45, 12, -5, 28},
        {28, 45, 12, -5},
        // Of no length, inside and outside.
        {15, 15, 15, 15},
        {5, 5, 5, 5},
        // Both ends outside on one side.
        {0, 0, 9, 40},
        {31, 0, 40, 40},
        {0, 5, 40, 10},
        {0, 31, 40, 45},
    };
    for (const Line& l : edges)
        EXPECT_TRUE(draws(l.x1, l.y1, l.x2, l.y2, area, ExpectedLine(l.x1, l.y1, l.x2, l.y2, area)))
            << l.x1 << "," << l.y1 << " to " << l.x2 << "," << l.y2;

    // Random lines about areas at the target's corner, inside it, and one pixel wide or high.
    const reference::Area areas[] = {area, {0, 0, 20, 20}, {21, 3, 22, 40}, {4, 30, 44, 31}};
    std::mt19937 rng(7321);
    int wrong = 0;
    for (int i = 0; i < 300000; ++i) {
        const reference::Area& a = areas[i % 4];
        auto x = [&] { return a.left - 20 + static_cast<int>(rng() % (a.right - a.left + 41)); };
        auto y = [&] { return a.top - 20 + static_cast<int>(rng() % (a.bottom - a.top + 41)); };
        const int x1 = x(), y1 = y(), x2 = x(), y2 = y();
        if (!draws(x1, y1, x2, y2, a, ExpectedLine(x1, y1, x2, y2, a)) && ++wrong <= 5)
            ADD_FAILURE() << x1 << "," << y1 << " to " << x2 << "," << y2 << " in " << a.left << ","
                          << a.top << "," << a.right << "," << a.bottom;
    }
    EXPECT_EQ(0, wrong);
}

TEST_F(FlatTest, BoxOutlineDrawsEveryOutlinePixelOnce) {
    MEMIMG* dst = Surface(20, 20, 32, -1);
    SetState(2, 255, 0xFFFFFF);
    FillMemImg(dst, nullptr, 0);
    SoftDrawBoxOutline(draw_, dst, 3, 4, 9, 8, 0x010101);
    Pixels outline = Box(3, 4, 9, 8);
    for (const auto& inner : Box(4, 5, 8, 7)) outline.erase(inner);
    EXPECT_EQ(outline, Drawn(dst));
    for (const auto& [x, y] : outline) EXPECT_EQ(0x010101u, Get(dst, x, y));

    // A 1 x 1 box draws nothing; a one-pixel-wide one draws its inner pixels twice.
    FillMemImg(dst, nullptr, 0);
    SoftDrawBoxOutline(draw_, dst, 10, 10, 11, 11, 0x010101);
    EXPECT_TRUE(Drawn(dst).empty());
    SoftDrawBoxOutline(draw_, dst, 2, 2, 3, 6, 0x000001);
    EXPECT_EQ(2u, Get(dst, 2, 3));
    EXPECT_EQ(2u, Get(dst, 2, 4));

    FillMemImg(dst, nullptr, 0);
    const LineRecord one{0, 0, 5, 0, 0x010101, 0};
    BlendLineListMemImg(draw_, dst, &one, 0);
    BlendLineListMemImg(draw_, dst, &one, -1);
    EXPECT_TRUE(Drawn(dst).empty());
}

TEST_F(FlatTest, QuadOutlineAndFill) {
    MEMIMG* dst = Surface(20, 20, 32, -1);
    FillMemImg(dst, nullptr, 0);
    SoftDrawQuad(draw_, dst, nullptr, 2, 2, 10, 2, 10, 8, 2, 8, 0xFF0000FF, 0);
    Pixels outline = Box(2, 2, 11, 9);
    for (const auto& inner : Box(3, 3, 10, 8)) outline.erase(inner);
    EXPECT_EQ(outline, Drawn(dst));

    // Corners in outline order fill the whole quadrilateral.
    FillMemImg(dst, nullptr, 0);
    SoftDrawQuad(draw_, dst, nullptr, 2, 2, 10, 2, 10, 8, 2, 8, 0xFF0000FF, 1);
    Pixels filled = Drawn(dst);
    for (const auto& p : Box(3, 3, 10, 8))
        EXPECT_TRUE(filled.count(p)) << p.first << "," << p.second;
    for (const auto& p : filled) EXPECT_TRUE(Box(2, 2, 11, 9).count(p));
}

}  // namespace
