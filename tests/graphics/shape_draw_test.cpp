// Circles, ellipses, triangles and points through doriz.h, on the device and on software
// surfaces: every pixel of the target against plain references written from the shapes' rules,
// for a table of centres, sizes and clips, from small to the ends of the int range.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/graphics/mask_fixture.h"
#include "tests/graphics/public_draw_fixture.h"

namespace shape_test {
namespace {

using public_draw::LogLines;
using public_draw::Mode;
using public_draw::ModeName;
using public_draw::Picture;
using public_draw::PublicDrawTest;
using public_draw::ReadTarget;
using Wide = __int128;

constexpr int kTriangleList = 4;  // DrawPrimitiveVertices' primitive kind

// The rectangle is half open: x2 and y2 are the first column and row outside it. {101, 53, 390,
// 301} holds (389, 300) but neither (390, 300) nor (389, 301).
struct Clip {
    int x1, y1, x2, y2;
    bool Holds(int64_t x, int64_t y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
};

// ---- References, from the rules' words

bool InCircle(int64_t cx, int64_t cy, int64_t r, int64_t px, int64_t py) {
    // A negative radius is the empty set, and squaring it below would lose the sign. Radius 0
    // leaves just the centre pixel.
    if (r < 0) return false;
    // With a centre at INT_MIN each difference passes 2^31, so the sum of the two squares passes
    // 2^63 and would overflow 64 bits.
    const Wide dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= Wide{r} * r;
}

// The ellipse rule is multiplied out by both squared radii, so nothing is divided or rounded. Even
// with both radii at INT_MAX and the centre at INT_MIN, the terms stay near 2^124 and fit in 128
// bits.
bool InEllipse(int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t px, int64_t py) {
    if (rx < 0 || ry < 0) return false;
    const Wide dx = px - cx, dy = py - cy;
    // With rx 0 the general inequality shrinks to dx == 0 and no longer limits dy, so the column
    // needs bounds of its own. Centre (320, 240) with radii 0 and 9 gives column 320, rows 231 to
    // 249. The next line does the same for a level line.
    if (rx == 0 && (px != cx || dy > ry || dy < -ry)) return false;
    if (ry == 0 && (py != cy || dx > rx || dx < -rx)) return false;
    // A flat ellipse that gets here has passed its own bounds; the inequality below has nothing to
    // add.
    if (rx == 0 || ry == 0) return true;
    return dx * dx * ry * ry + dy * dy * rx * rx <= Wide{rx} * rx * ry * ry;
}

// Not filled: the pixels of the set with a 4-neighbour outside it.
bool OnOutline(const std::function<bool(int64_t, int64_t)>& in, int64_t px, int64_t py) {
    // The neighbours are tested in the unclipped set, so where a clip cuts through a shape no
    // outline appears along the cut. A single pixel has all its neighbours outside and is
    // therefore its own outline.
    return in(px, py) && (!in(px - 1, py) || !in(px + 1, py) || !in(px, py - 1) || !in(px, py + 1));
}

// The centre of pixel (px, py) is where a rectangle from (px, py) starts: inside each edge, or
// on one that is a top edge (level, the triangle below it) or a left edge (the triangle to its
// right).
bool InTriangle(const int64_t X[3], const int64_t Y[3], int64_t px, int64_t py) {
    // This is twice the signed area. Zero means the corners lie on one line, as in (0,0) (10,10)
    // (20,20): 10 * 20 - 10 * 20, and then no pixel is inside. Corner differences can reach 2^32,
    // so their products need more than 64 bits.
    const Wide area = Wide{X[1] - X[0]} * (Y[2] - Y[0]) - Wide{Y[1] - Y[0]} * (X[2] - X[0]);
    if (area == 0) return false;
    for (int i = 0; i < 3; ++i) {
        // Each pass takes the edge from i to j, with k as the corner opposite it.
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        // Which side of the line through i and j the point lies, against the third corner's.
        auto side = [&](int64_t x, int64_t y) {
            // The sign of this cross product tells the side. It is compared with the sign for the
            // third corner instead of a fixed one, so corners given clockwise and counterclockwise
            // describe the same pixels.
            const Wide c = Wide{X[j] - X[i]} * (y - Y[i]) - Wide{Y[j] - Y[i]} * (x - X[i]);
            return c > 0 ? 1 : c < 0 ? -1 : 0;
        };
        // `inner` cannot be 0 here, because the area is not. An `s` of 0 means that the point is
        // exactly on the line, and only then do the edge rules below decide.
        const int s = side(px, py), inner = side(X[k], Y[k]);
        if (s == inner) continue;
        if (s != 0) return false;
        // Rows grow downwards, so a level edge whose third corner has a smaller Y is at the bottom
        // and loses its pixels; a level top edge keeps them.
        if (Y[i] == Y[j]) {
            if (Y[k] < Y[i]) return false;  // a bottom edge
        } else {
            // The third corner right of the edge where the edge passes its row.
            const Wide dy = Y[j] - Y[i];
            // This is the third corner's distance to the right of the edge, multiplied by dy to
            // avoid a division; the next line undoes the sign when dy is negative. For (0,0)
            // (639,0) (0,479), the edge from the last corner to the first has dy -479 and gives
            // 639 * -479 = -306081. Negated that is positive, so this is a left edge and column 0
            // is kept.
            const Wide right = (Wide{X[k] - X[i]} * dy - Wide{X[j] - X[i]} * (Y[k] - Y[i]));
            if ((dy > 0 ? right : -right) < 0) return false;
        }
    }
    // The point has passed all three edges. A corner pixel lies on two of them and needs both to
    // be top or left edges: in (0,0) (639,0) (0,479) the first corner is inside, while (639,0)
    // fails on the slanted edge.
    return true;
}

// ---- The fixture

class ShapeTest : public PublicDrawTest {
  protected:
    // Paints the target black, draws under `clip`, and holds every pixel of the target to
    // `want` inside the clip (black elsewhere).
    void Check(int width, int height, const Clip& clip, const std::function<int()>& draw,
               const std::function<bool(int64_t, int64_t)>& want, const std::string& what) {
        // Blending and the clip are reset before the black fill, since both may be left over from
        // an earlier check. With the old clip still set, the fill would miss pixels outside it and
        // earlier shapes would be counted as drawn.
        SetBlendState(0, 255);
        SetClipRect(0, 0, width, height);
        DrawRectangle(0, 0, width, height, MakeColorValue(0, 0, 0), 1);
        SetClipRect(clip.x1, clip.y1, clip.x2, clip.y2);
        // The call has to report success even when the shape is empty or wholly outside the clip,
        // as with a negative radius.
        EXPECT_EQ(draw(), 0) << what;
        const Picture p = ReadTarget(width, height);
        // A picture of the wrong size ends the check before the loops index into it. This returns
        // from Check alone; the calling test goes on.
        ASSERT_EQ(p.pixels.size(), static_cast<size_t>(width) * height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Coverage alone is judged: whatever is not black counts as drawn, so a wrong
                // colour would pass here. The blend tests compare colours.
                const bool drawn = p.At(x, y) != 0;
                const bool expected = clip.Holds(x, y) && want(x, y);
                // `wrong` goes up only on a mismatch, because && stops before it otherwise. The
                // first three pixels are described and the rest just counted, so a shape that is
                // wholly wrong does not flood the output.
                if (drawn != expected && wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") "
                                  << (drawn ? "drawn" : "not drawn");
            }
        EXPECT_EQ(wrong, 0) << what;
    }
};

// Whole screen, a window with odd edges, the bottom-right corner.
const Clip kClips[] = {{0, 0, 640, 480}, {101, 53, 390, 301}, {600, 440, 640, 480}};

// Circles use `rx` alone; their tables repeat it in `ry`.
struct Round {
    int x, y, rx, ry;
};

// Several entries touch the screen at exactly one point. Radius 400 about (320, 240) reaches pixel
// (0, 0), as 320² + 240² = 400². A centre at x INT_MAX with radius INT_MAX has only (0, 240) in
// column 0, yet covers all of column 1 on the screen. The mirrored centre at -INT_MAX reaches (0,
// 240) and nothing further right.
const Round kCircles[] = {
    {320, 240, 0, 0},
    {320, 240, 1, 1},
    {320, 240, 2, 2},
    {320, 240, 7, 7},
    {321, 239, 8, 8},
    {100, 100, 57, 57},
    {0, 0, 30, 30},
    {639, 479, 31, 31},
    {-20, 240, 50, 50},
    {660, -10, 45, 45},
    {320, 240, 400, 400},
    {320, 240, 100000, 100000},
    {320, 240, INT_MAX, INT_MAX},
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
    {INT_MAX, 240, INT_MAX, INT_MAX},
    {-INT_MAX, 240, INT_MAX, INT_MAX},
    {320, 240, -1, -1},
    {320, 240, INT_MIN, INT_MIN},
    {INT_MAX, INT_MAX, 5, 5},
};

// Zero radii give lines or a point, and negative ones nothing. The entry centred on INT_MIN with
// rx INT_MAX ends at column -1, so it misses the screen by a single column.
const Round kEllipses[] = {
    {320, 240, 0, 0},        {320, 240, 5, 0},        {320, 240, 0, 9},
    {320, 240, 1, 1},        {320, 240, 2, 3},        {320, 240, 30, 7},
    {320, 240, 7, 30},       {301, 222, 200, 100},    {-50, 200, 120, 80},
    {320, 240, 1000000, 20}, {320, 240, 20, 1000000}, {320, 240, INT_MAX, INT_MAX},
    {320, 240, INT_MAX, 1},  {320, 240, 1, INT_MAX},  {INT_MIN, 240, INT_MAX, 300},
    {320, 240, -1, 5},       {320, 240, 5, -1},       {320, 240, 0, INT_MAX},
};

TEST_P(ShapeTest, CirclesHoldTheirRule) {
    for (const Clip& clip : kClips)
        for (const Round& c : kCircles)
            for (int fill = 0; fill < 2; ++fill) {
                // This is the whole shape without the clip, which Check applies itself. The
                // lambdas hold references to the loop variables, which is sound because Check has
                // finished with them before it returns.
                auto in = [&](int64_t px, int64_t py) { return InCircle(c.x, c.y, c.rx, px, py); };
                Check(
                    640, 480, clip, [&] { return DrawCircleAt(c.x, c.y, c.rx, white_, fill); },
                    [&](int64_t px, int64_t py) {
                        return fill ? in(px, py) : OnOutline(in, px, py);
                    },
                    "circle " + std::to_string(c.x) + "," + std::to_string(c.y) + " r " +
                        std::to_string(c.rx) + " fill " + std::to_string(fill) + " clip " +
                        std::to_string(clip.x1));
            }
}

TEST_P(ShapeTest, EllipsesHoldTheirRule) {
    for (const Clip& clip : kClips)
        for (const Round& e : kEllipses)
            for (int fill = 0; fill < 2; ++fill) {
                // The same set serves both fill states: as it is when filled, and through
                // OnOutline when not.
                auto in = [&](int64_t px, int64_t py) {
                    return InEllipse(e.x, e.y, e.rx, e.ry, px, py);
                };
                Check(
                    640, 480, clip,
                    [&] { return DrawEllipseAt(e.x, e.y, e.rx, e.ry, white_, fill); },
                    [&](int64_t px, int64_t py) {
                        return fill ? in(px, py) : OnOutline(in, px, py);
                    },
                    "ellipse " + std::to_string(e.x) + "," + std::to_string(e.y) + " r " +
                        std::to_string(e.rx) + "," + std::to_string(e.ry) + " fill " +
                        std::to_string(fill) + " clip " + std::to_string(clip.x1));
            }
}

// Three corners, stored as x and y in turn.
struct Corners {
    int v[6];
};

// The first two entries are one triangle with its corners in opposite orders, and must give the
// same pixels. The entries on one line or one point have no area and fill nothing. The flat-topped
// and flat-bottomed ones try both level edge rules: row 50 is drawn for the first, row 120 is not
// for the second.
const Corners kTriangles[] = {
    {{10, 10, 100, 20, 40, 90}},
    {{10, 10, 40, 90, 100, 20}},
    {{0, 0, 639, 0, 0, 479}},
    {{320, 10, 630, 470, 10, 470}},
    {{50, 50, 150, 50, 100, 150}},
    {{100, 20, 50, 120, 150, 120}},
    {{0, 0, 639, 1, 0, 2}},
    {{600, 100, 200, 101, 400, 400}},
    {{0, 0, 10, 10, 20, 20}},
    {{5, 5, 5, 5, 5, 5}},
    {{-100000, -100000, 100000, -50, 320, 479}},
    {{INT_MIN, INT_MIN, INT_MAX, 0, 0, INT_MAX}},
    {{INT_MAX, INT_MAX, INT_MIN, INT_MAX, 0, INT_MIN}},
    {{INT_MIN, 0, INT_MAX, 1, INT_MIN, 2}},
};

TEST_P(ShapeTest, FilledTrianglesHoldTheTopLeftRule) {
    for (const Clip& clip : kClips)
        for (const Corners& t : kTriangles) {
            // The corners are widened before InTriangle subtracts them: INT_MAX - INT_MIN does not
            // fit in an int.
            const int64_t X[3] = {t.v[0], t.v[2], t.v[4]}, Y[3] = {t.v[1], t.v[3], t.v[5]};
            Check(
                640, 480, clip,
                [&] {
                    return DrawTriangleAt(t.v[0], t.v[1], t.v[2], t.v[3], t.v[4], t.v[5], white_,
                                          1);
                },
                [&](int64_t px, int64_t py) { return InTriangle(X, Y, px, py); },
                "triangle " + std::to_string(t.v[0]) + "," + std::to_string(t.v[1]) + " " +
                    std::to_string(t.v[2]) + "," + std::to_string(t.v[3]) + " " +
                    std::to_string(t.v[4]) + "," + std::to_string(t.v[5]) + " clip " +
                    std::to_string(clip.x1));
        }
}

// Two triangles that share an edge cover each pixel of it once: a blended second draw shows.
TEST_P(ShapeTest, TrianglesSharingAnEdgeNeitherOverlapNorLeaveAGap) {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    // The blend lets black show through, so a pixel painted twice comes out different from one
    // painted once. Opaque white would hide an overlap.
    SetBlendState(2, 100);
    // The first pair shares the slanted edge from (200, 30) to (50, 200). The second pair makes a
    // rectangle cut along the line from (500, 10) to (300, 200).
    DrawTriangleAt(10, 10, 200, 30, 50, 200, white_, 1);
    DrawTriangleAt(200, 30, 220, 210, 50, 200, white_, 1);
    DrawTriangleAt(300, 10, 500, 10, 300, 200, white_, 1);
    DrawTriangleAt(500, 10, 500, 200, 300, 200, white_, 1);
    SetBlendState(0, 255);
    const Picture p = ReadTarget(640, 480);
    // Each row holds the X and Y arrays of one triangle, then those of the other, in the order
    // InTriangle takes them.
    const int64_t quads[2][4][3] = {
        {{10, 200, 50}, {10, 30, 200}, {200, 220, 50}, {30, 210, 200}},
        {{300, 500, 300}, {10, 10, 200}, {500, 500, 300}, {10, 200, 200}}};
    uint32_t once = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            bool in = false;
            for (const auto& q : quads)
                in = in || InTriangle(q[0], q[1], x, y) || InTriangle(q[2], q[3], x, y);
            if (!in) {
                ASSERT_EQ(p.At(x, y), 0u) << x << "," << y;
                continue;
            }
            // The first covered pixel sets the value that the others must match. A gap shows as 0
            // and an overlap as a different value; the check against 0 catches a gap at that very
            // first pixel.
            if (once == 0) once = p.At(x, y);
            ASSERT_NE(once, 0u);
            ASSERT_EQ(p.At(x, y), once) << x << "," << y;
        }
}

TEST_P(ShapeTest, TriangleOutlinesAreTheirThreeSegments) {
    for (const Clip& clip : kClips)
        for (const Corners& t : kTriangles) {
            // The clip is opened for each black fill and narrowed again afterwards, so that both
            // pictures start from a fully black target and are drawn under the same clip.
            SetClipRect(0, 0, 640, 480);
            DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
            SetClipRect(clip.x1, clip.y1, clip.x2, clip.y2);
            EXPECT_EQ(DrawTriangleAt(t.v[0], t.v[1], t.v[2], t.v[3], t.v[4], t.v[5], white_, 0), 0);
            const Picture ours = ReadTarget(640, 480);
            SetClipRect(0, 0, 640, 480);
            DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
            SetClipRect(clip.x1, clip.y1, clip.x2, clip.y2);
            // The segments run round the corners and close at the first one. Unlike a filled
            // triangle, corners on one line still give visible segments here, so those table
            // entries do test something.
            DrawSegment(t.v[0], t.v[1], t.v[2], t.v[3], white_, 1);
            DrawSegment(t.v[2], t.v[3], t.v[4], t.v[5], white_, 1);
            DrawSegment(t.v[4], t.v[5], t.v[0], t.v[1], white_, 1);
            const Picture segments = ReadTarget(640, 480);
            EXPECT_TRUE(ours.pixels == segments.pixels) << t.v[0] << "," << t.v[1];
        }
}

TEST_P(ShapeTest, PointsLandOnTheirPixelInsideTheClip) {
    // The list straddles the limits of the clip {101, 53, 390, 301}: (101, 53) and (389, 300) are
    // its first and last pixels, (100, 53) and (390, 300) lie one column outside. (-1, 5) and
    // (640, 479) do the same for the screen.
    const int points[][2] = {{0, 0},    {639, 479}, {320, 240}, {101, 53},  {389, 300},
                             {100, 53}, {390, 300}, {-1, 5},    {640, 479}, {INT_MIN, INT_MAX}};
    for (const Clip& clip : kClips)
        for (const auto& pt : points)
            Check(
                640, 480, clip, [&] { return DrawPointAt(pt[0], pt[1], white_); },
                [&](int64_t px, int64_t py) { return px == pt[0] && py == pt[1]; },
                "point " + std::to_string(pt[0]) + "," + std::to_string(pt[1]));
}

// Every shape at the ends of the int range: answered at once, exact on a small clip.
TEST_P(ShapeTest, ExtremeArgumentsStayExact) {
    const int values[] = {INT_MIN, -1, 0, 3, INT_MAX};
    // Check looks at every pixel of its target, so an area of 8 by 8 keeps the thousands of
    // combinations below affordable.
    const Clip clip{0, 0, 8, 8};
    for (int x : values)
        for (int y : values)
            for (int rx : values)
                for (int ry : values)
                    for (int fill = 0; fill < 2; ++fill) {
                        auto in = [&](int64_t px, int64_t py) {
                            return InEllipse(x, y, rx, ry, px, py);
                        };
                        Check(
                            8, 8, clip, [&] { return DrawEllipseAt(x, y, rx, ry, white_, fill); },
                            [&](int64_t px, int64_t py) {
                                return fill ? in(px, py) : OnOutline(in, px, py);
                            },
                            "ellipse " + std::to_string(x) + "," + std::to_string(y) + " r " +
                                std::to_string(rx) + "," + std::to_string(ry));
                        // One failing combination is enough; going on would bury it under those
                        // that follow.
                        if (HasFailure()) return;
                    }
    const int corners[] = {INT_MIN, 0, 5, INT_MAX};
    int v[6];
    for (int i = 0; i < 4 * 4 * 4 * 4 * 4 * 4; ++i) {
        // The base 4 digits of `i`, lowest first, choose the six coordinates, so 4096 passes cover
        // every combination. The failure text gives just `i`: 27 has the digits 3, 2, 1, 0, 0, 0
        // and stands for INT_MAX, 5, 0 and then INT_MIN three times.
        for (int k = 0, n = i; k < 6; ++k, n /= 4) v[k] = corners[n % 4];
        const int64_t X[3] = {v[0], v[2], v[4]}, Y[3] = {v[1], v[3], v[5]};
        Check(
            8, 8, clip,
            [&] { return DrawTriangleAt(v[0], v[1], v[2], v[3], v[4], v[5], white_, 1); },
            [&](int64_t px, int64_t py) { return InTriangle(X, Y, px, py); },
            "triangle " + std::to_string(i));
        // For outlines only the result is tested here, not the pixels.
        EXPECT_EQ(DrawTriangleAt(v[0], v[1], v[2], v[3], v[4], v[5], white_, 0), 0);
        if (HasFailure()) return;
    }
}

// Blend mode and tint as DrawRectangle applies them, on every pixel of each shape.
TEST_P(ShapeTest, ShapesBlendAndTintAsRectangles) {
    struct Setting {
        int mode, param, r, g, b;
    };
    const Setting settings[] = {
        {1, 128, 255, 255, 255}, {2, 200, 255, 128, 0}, {3, 180, 200, 255, 255}};
    for (const Setting& s : settings) {
        const uint32_t back = MakeColorValue(0, 40, 200), ink = MakeColorValue(250, 120, 30);
        // Blending and tint go back to neutral before the background is painted, or the previous
        // setting would colour it.
        SetBlendState(0, 255);
        SetTintRGB(255, 255, 255);
        DrawRectangle(0, 0, 640, 480, back, 1);
        SetBlendState(s.mode, s.param);
        SetTintRGB(s.r, s.g, s.b);
        // The shapes stand apart from one another, so no pixel is blended twice and a single
        // expected colour serves them all.
        DrawCircleAt(100, 100, 40, ink, 1);
        DrawEllipseAt(250, 100, 60, 30, ink, 0);
        DrawTriangleAt(350, 50, 450, 60, 380, 150, ink, 1);
        DrawPointAt(500, 100, ink);
        // This rectangle, drawn under the same settings, supplies the expected colour. It lies
        // outside the 600 by 300 area compared below.
        DrawRectangle(600, 400, 610, 410, ink, 1);
        SetBlendState(0, 255);
        SetTintRGB(255, 255, 255);
        const Picture p = ReadTarget(640, 480);
        const uint32_t blended = p.At(605, 405), plain = p.At(0, 0);
        // If the blended colour equalled the background, the comparison would pass whether or not
        // anything was drawn.
        ASSERT_NE(blended, plain);
        const int64_t T[2][3] = {{350, 450, 380}, {50, 60, 150}};
        auto in_ellipse = [](int64_t px, int64_t py) {
            return InEllipse(250, 100, 60, 30, px, py);
        };
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 600; ++x) {
                const bool in = InCircle(100, 100, 40, x, y) || OnOutline(in_ellipse, x, y) ||
                                InTriangle(T[0], T[1], x, y) || (x == 500 && y == 100);
                ASSERT_EQ(p.At(x, y), in ? blended : plain) << s.mode << ": " << x << "," << y;
            }
    }
}

// Programs cannot make a mask yet: the test puts one as the mask tests do.
TEST_P(ShapeTest, ShapesLandOnlyWhereTheMaskIsOpen) {
    // The black goes down before the mask is set, so the blocked squares start out black whatever
    // the later fills in Check reach.
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    // A chequerboard of 8-pixel squares, blocked where the sum of the square numbers is odd. Pixel
    // (9, 9) is in square (1, 1) and open; (9, 1) is in square (1, 0) and blocked.
    auto blocked = [](int64_t x, int64_t y) { return (x / 8 + y / 8) % 2 == 1; };
    gfx_test::PutMask([&](int x, int y) { return blocked(x, y); });
    // A fatal failure inside PutMask returns only from PutMask, so the test has to stop here by
    // itself.
    if (HasFatalFailure()) return;
    const int64_t X[3] = {300, 630, 20}, Y[3] = {5, 300, 470};
    auto circle = [](int64_t px, int64_t py) { return InCircle(200, 200, 150, px, py); };
    struct Case {
        std::function<int()> draw;
        std::function<bool(int64_t, int64_t)> in;
    };
    // Each case pairs a draw with its unmasked set; the loop below takes the blocked squares out.
    // The point case adds two results, so one call returning -1 beside a 0 shows as a failure.
    const Case cases[] = {
        {[&] { return DrawCircleAt(200, 200, 150, white_, 1); }, circle},
        {[&] { return DrawCircleAt(200, 200, 150, white_, 0); },
         [&](int64_t px, int64_t py) { return OnOutline(circle, px, py); }},
        {[&] { return DrawEllipseAt(400, 240, 230, 90, white_, 1); },
         [](int64_t px, int64_t py) { return InEllipse(400, 240, 230, 90, px, py); }},
        {[&] { return DrawTriangleAt(300, 5, 630, 300, 20, 470, white_, 1); },
         [&](int64_t px, int64_t py) { return InTriangle(X, Y, px, py); }},
        {[&] { return DrawPointAt(9, 9, white_) + DrawPointAt(9, 1, white_); },
         [](int64_t px, int64_t py) { return px == 9 && (py == 9 || py == 1); }},
    };
    int n = 0;
    for (const Case& c : cases)
        Check(
            640, 480, {0, 0, 640, 480}, c.draw,
            [&](int64_t px, int64_t py) { return c.in(px, py) && !blocked(px, py); },
            "masked case " + std::to_string(n++));
    EXPECT_EQ(EnableMaskDrawing(0), 0);
}

TEST_P(ShapeTest, ShapesOnADrawableGraph) {
    constexpr int kW = 97, kH = 61;
    // The flag is on only while the graph is made, so that graphs created later are not affected.
    SetCreateGraphDrawTargetFlag(1);
    const int graph = MakeDrawableGraph(kW, kH);
    SetCreateGraphDrawTargetFlag(0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    const Clip clips[] = {{0, 0, kW, kH}, {13, 7, 60, 50}};
    for (const Clip& clip : clips) {
        // On a graph of 97 by 61 the last pixel is (96, 60). The second circle is therefore
        // centred on the bottom-left pixel, and the third is just the top-right one, which the
        // narrower clip removes.
        for (const Round& c : {Round{48, 30, 20, 20}, Round{0, 60, 33, 33}, Round{96, 0, 0, 0}}) {
            auto in = [&](int64_t px, int64_t py) { return InCircle(c.x, c.y, c.rx, px, py); };
            Check(
                kW, kH, clip, [&] { return DrawCircleAt(c.x, c.y, c.rx, white_, 0); },
                [&](int64_t px, int64_t py) { return OnOutline(in, px, py); }, "graph circle");
        }
        Check(
            kW, kH, clip, [&] { return DrawEllipseAt(50, 31, 45, 12, white_, 1); },
            [&](int64_t px, int64_t py) { return InEllipse(50, 31, 45, 12, px, py); },
            "graph ellipse");
        // The corners lie beyond the left, right and bottom sides of the graph, so the triangle is
        // cut by the target as well as by the clip.
        const int64_t X[3] = {-5, 100, 40}, Y[3] = {3, 20, 70};
        Check(
            kW, kH, clip, [&] { return DrawTriangleAt(-5, 3, 100, 20, 40, 70, white_, 1); },
            [&](int64_t px, int64_t py) { return InTriangle(X, Y, px, py); }, "graph triangle");
    }
    // The last check left the clip at {13, 7, 60, 50}, which would keep the point below from
    // reaching the bottom-right pixel.
    SetClipRect(0, 0, kW, kH);
    // White's ColorValue is all ones on a 32-bit target, as outside is: a colour of its own.
    DrawPointAt(kW - 1, kH - 1, MakeColorValue(10, 20, 30));
    EXPECT_EQ(ReadScreenPixel(kW - 1, kH - 1), MakeColorValue(10, 20, 30));
    EXPECT_EQ(ReadScreenPixel(kW, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ReadScreenPixel(0, kH), 0xFFFFFFFFu);
    // Another target is selected first, so the graph is not the current one when it is deleted.
    SelectDrawTarget(-2);
    DeleteGraph(graph, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ShapeTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         ModeName);

// The device's own triangles (vertices drawn as they are) cover the same pixels.
// The software mode draws no vertex lists: this holds on the device alone.
class DeviceTriangleTest : public ShapeTest {};

TEST_P(DeviceTriangleTest, FilledTrianglesMatchTheDevicesTriangles) {
    for (const Corners& t : kTriangles) {
        // Floats hold these corners exactly.
        if (std::any_of(t.v, t.v + 6, [](int c) { return c < -100000 || c > 100000; })) continue;
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        DrawTriangleAt(t.v[0], t.v[1], t.v[2], t.v[3], t.v[4], t.v[5], white_, 1);
        const Picture ours = ReadTarget(640, 480);
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        DrawVertex v[3];
        // The whole-number corners are passed without a half-pixel shift, so equal pictures show
        // that both paths place pixel centres alike.
        for (int i = 0; i < 3; ++i)
            v[i] = {static_cast<float>(t.v[2 * i]),
                    static_cast<float>(t.v[2 * i + 1]),
                    0,
                    0,
                    255,
                    255,
                    255,
                    255};
        DrawPrimitiveVertices(v, 3, kTriangleList, -5, 0, 0);
        const Picture device = ReadTarget(640, 480);
        EXPECT_TRUE(ours.pixels == device.pixels) << t.v[0] << "," << t.v[1] << " ...";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceTriangleTest, ::testing::Values(Mode::kDevice), ModeName);

// A device without blend operations subtracts in passes of its own round each draw.
class NoBlendOpShapeTest : public ShapeTest {
  protected:
    void SetUp() override {
        // The switch is set before the base SetUp runs, so that whatever is started there already
        // sees a device without blend operations.
        host::SetSwitch("d3d9.caps.no_blendop", 1);
        ShapeTest::SetUp();
    }
};

TEST_P(NoBlendOpShapeTest, ShapesSubtractAsRectangles) {
    const uint32_t back = MakeColorValue(90, 200, 250), ink = MakeColorValue(60, 10, 255);
    DrawRectangle(0, 0, 640, 480, back, 1);
    SetBlendState(3, 255);
    DrawCircleAt(100, 100, 40, ink, 1);
    DrawTriangleAt(350, 50, 450, 60, 380, 150, ink, 1);
    // As in the blend test, a rectangle outside the compared area gives the expected colour, and
    // the two shapes do not overlap, so each pixel is subtracted from once.
    DrawRectangle(600, 400, 610, 410, ink, 1);
    SetBlendState(0, 255);
    const Picture p = ReadTarget(640, 480);
    const uint32_t subtracted = p.At(605, 405), plain = p.At(0, 0);
    ASSERT_NE(subtracted, plain);
    const int64_t T[2][3] = {{350, 450, 380}, {50, 60, 150}};
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const bool in = InCircle(100, 100, 40, x, y) || InTriangle(T[0], T[1], x, y);
            ASSERT_EQ(p.At(x, y), in ? subtracted : plain) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, NoBlendOpShapeTest, ::testing::Values(Mode::kDevice), ModeName);

// ---- Reading pixels back

class ScreenPixelTest : public ShapeTest {};

TEST_P(ScreenPixelTest, ReadsDrawsStillInTheBatch) {
    // The last colour stops one short of white, whose value on a 32-bit target is the same as the
    // answer for a pixel outside.
    const int colors[][3] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},
                             {0, 0, 255}, {12, 200, 77}, {255, 255, 254}};
    int x = 0;
    for (const auto& c : colors) {
        const uint32_t value = MakeColorValue(c[0], c[1], c[2]);
        // No present and no lock between the draw and the read.
        DrawRectangle(x, 10, x + 3, 13, value, 1);
        EXPECT_EQ(ReadScreenPixel(x + 1, 11), value) << c[0] << "," << c[1] << "," << c[2];
        DrawPointAt(x + 5, 20, value);
        EXPECT_EQ(ReadScreenPixel(x + 5, 20), value);
        // Each colour gets its own columns, so a read cannot be satisfied by what an earlier
        // colour left behind.
        x += 10;
    }
    DrawCircleAt(320, 240, 10, MakeColorValue(1, 2, 3), 1);
    // The radius is inclusive: 240 + 10 is the last row drawn in the centre column, and row 251 is
    // still black.
    EXPECT_EQ(ReadScreenPixel(320, 250), MakeColorValue(1, 2, 3));
    EXPECT_EQ(ReadScreenPixel(320, 251), MakeColorValue(0, 0, 0));
}

TEST_P(ScreenPixelTest, OutsideTheTargetReadsAllOnes) {
    const int outside[][2] = {{-1, 0},           {0, -1},      {640, 0},     {0, 480},
                              {INT_MAX, 0},      {0, INT_MAX}, {INT_MIN, 0}, {INT_MAX, INT_MAX},
                              {INT_MIN, INT_MIN}};
    // Reads outside the target must not write to the log either, so the line count is compared
    // around them.
    const int before = LogLines();
    for (const auto& p : outside) EXPECT_EQ(ReadScreenPixel(p[0], p[1]), 0xFFFFFFFFu);
    EXPECT_EQ(LogLines(), before);
    // A clip narrows drawing, not reading.
    DrawPointAt(639, 479, MakeColorValue(9, 9, 9));
    SetClipRect(0, 0, 10, 10);
    EXPECT_EQ(ReadScreenPixel(639, 479), MakeColorValue(9, 9, 9));
}

TEST_P(ScreenPixelTest, TheFrontScreenIsADrawTargetToo) {
    ASSERT_EQ(SelectDrawTarget(-4), 0);
    const uint32_t c = MakeColorValue(200, 100, 50);
    EXPECT_EQ(DrawCircleAt(100, 100, 5, c, 1), 0);
    EXPECT_EQ(DrawTriangleAt(200, 200, 210, 200, 200, 210, c, 1), 0);
    EXPECT_EQ(ReadScreenPixel(100, 105), c);
    // (200, 200) lies on a top edge and a left edge and is drawn. (210, 200) is on the top edge
    // too, but also on the slanted right one, and stays black.
    EXPECT_EQ(ReadScreenPixel(200, 200), c);
    EXPECT_EQ(ReadScreenPixel(210, 200), MakeColorValue(0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenPixelTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         ModeName);

// A 16-bit screen: the read value is the ColorValue MakeColorValue gives for the colour.
class ScreenPixel16Test : public ShapeTest {
  protected:
    void SetUp() override {
        // The depth has to be chosen before the base SetUp runs, as that is what uses it.
        bits_ = 16;
        ShapeTest::SetUp();
    }
};

TEST_P(ScreenPixel16Test, ReadsTheScreensOwnColorValue) {
    const int colors[][3] = {{255, 255, 255}, {255, 0, 0}, {8, 4, 8}, {200, 100, 50}};
    for (const auto& c : colors) {
        // The expected value is the converted one, so whatever precision a colour loses at 16 bits
        // is lost on both sides of the comparison.
        const uint32_t value = MakeColorValue(c[0], c[1], c[2]);
        DrawPointAt(5, 5, value);
        EXPECT_EQ(ReadScreenPixel(5, 5), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenPixel16Test,
                         ::testing::Values(Mode::kDevice, Mode::kSoftware), ModeName);

}  // namespace
}  // namespace shape_test

namespace shape_test {
namespace {

// There is no fixture here, so nothing starts the library. Drawing then returns -1, for both fill
// states of the triangle, while reading a pixel gives the same all-ones value as a position
// outside the target.
TEST(ShapesBeforeStart, AreRefusedAndReadOutside) {
    EXPECT_EQ(DrawCircleAt(10, 10, 5, 0, 1), -1);
    EXPECT_EQ(DrawEllipseAt(10, 10, 5, 3, 0, 0), -1);
    EXPECT_EQ(DrawTriangleAt(0, 0, 10, 0, 0, 10, 0, 1), -1);
    EXPECT_EQ(DrawTriangleAt(0, 0, 10, 0, 0, 10, 0, 0), -1);
    EXPECT_EQ(DrawPointAt(1, 1, 0), -1);
    EXPECT_EQ(ReadScreenPixel(1, 1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace shape_test
