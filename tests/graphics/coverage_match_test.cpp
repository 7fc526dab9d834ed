// The same draw on the device and on software surfaces must cover the same pixels: exactly where
// both place the same edges the same way, and within a pixel or two where their rounding differs.
#include "tests/graphics/gfx_fixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/pictures/graph_image.h"
#include "library/graphics/device_formats.h"

namespace gfx_test {
namespace {

using Pixel = std::pair<int, int>;  // x, y
using Cover = std::set<Pixel>;

enum class Shape { Graph, Stretch, StretchF, Quad, Box, Outline, Line, Thick };

// How the two covers must relate.
enum class Agree {
    Exact,
    // Both fill the same outline, but the device takes the pixel centres inside it (top-left
    // rule) while the software includes both span ends and relies on the texel bounds (or, for a
    // flat fill, on nothing) to cut the overhang, with texture gradients truncated toward zero:
    // only pixels on the rim of the shape may differ.
    Border,
    // As Border, and the software truncates float corners toward zero first, which moves an
    // edge by up to one more pixel.
    TruncatedBorder,
    // Both step one pixel per major-axis position from the start and leave out the end, but the
    // device rounds the minor coordinate to nearest and the software's error term truncates, so
    // the software may trail the device by one pixel across the line.
    Lag,
    // As Lag, and the software restarts its stepping from end points clipped to the draw area
    // and truncated toward zero, which can put it one more pixel off. Where the line crosses an
    // edge of the area running along it, the device keeps the pixels that round into the area
    // and the software stops at the exact crossing, so either may run on along that edge.
    ClipLag,
};

struct Draw {
    const char* name;
    Shape shape;
    float c[8];
    int thickness;
    bool clipped;  // drawn with the draw area narrowed to kArea
    Agree agree;
};

void PrintTo(const Draw& d, std::ostream* os) {
    *os << d.name;
}

constexpr int kArea[4] = {40, 30, 200, 150};
constexpr int kScreenW = 640, kScreenH = 480;  // the window mode's default screen
constexpr int kGraphW = 7, kGraphH = 5;

// Corners clockwise from the top-left of a w x h rectangle centred on (cx, cy), turned by deg.
// Whole-pixel corners keep the software's truncation out of the comparison unless `exact` asks
// for the float corners.
Draw Turned(const char* name, float cx, float cy, float w, float h, float deg, bool clipped,
            bool exact = false) {
    Draw d{name, Shape::Quad, {}, 0, clipped, exact ? Agree::TruncatedBorder : Agree::Border};
    const float a = deg * 3.14159265f / 180, ca = std::cos(a), sa = std::sin(a);
    const float ox[4] = {-w / 2, w / 2, w / 2, -w / 2}, oy[4] = {-h / 2, -h / 2, h / 2, h / 2};
    for (int i = 0; i < 4; ++i) {
        d.c[2 * i] = cx + ox[i] * ca - oy[i] * sa;
        d.c[2 * i + 1] = cy + ox[i] * sa + oy[i] * ca;
        if (!exact) {
            d.c[2 * i] = std::round(d.c[2 * i]);
            d.c[2 * i + 1] = std::round(d.c[2 * i + 1]);
        }
    }
    return d;
}

const Draw kDraws[] = {
    {"GraphInside", Shape::Graph, {50, 40}, 0, false, Agree::Exact},
    {"GraphOverTopLeftOfArea", Shape::Graph, {35, 27}, 0, true, Agree::Exact},
    {"GraphOverBottomRightOfArea", Shape::Graph, {196, 147}, 0, true, Agree::Exact},
    {"GraphOverScreenCorner", Shape::Graph, {-3, -2}, 0, false, Agree::Exact},
    {"GraphOutsideArea", Shape::Graph, {10, 10}, 0, true, Agree::Exact},

    {"StretchSameSize", Shape::Stretch, {50, 40, 57, 45}, 0, false, Agree::Exact},
    {"StretchEnlarge", Shape::Stretch, {50, 40, 73, 57}, 0, false, Agree::Exact},
    {"StretchShrink", Shape::Stretch, {50, 40, 54, 43}, 0, false, Agree::Exact},
    {"StretchMirrored", Shape::Stretch, {73, 40, 50, 57}, 0, false, Agree::Exact},
    {"StretchMirroredAndFlipped", Shape::Stretch, {73, 57, 50, 40}, 0, false, Agree::Exact},
    {"StretchOverArea", Shape::Stretch, {30, 20, 71, 61}, 0, true, Agree::Exact},
    // Float corners: the software truncates them, the device covers the centres inside.
    {"StretchFractional", Shape::StretchF, {50.7f, 40.7f, 72.2f, 56.2f}, 0, false, Agree::Border},

    {"QuadUnscaled", Shape::Quad, {60, 50, 67, 50, 67, 55, 60, 55}, 0, false, Agree::Exact},
    // The software's u gradient truncates below 7 / 40 texel per pixel, so the right corner's
    // column, which its span includes, still samples inside the graph and is drawn.
    {"QuadEnlarged", Shape::Quad, {60, 50, 100, 50, 100, 80, 60, 80}, 0, false, Agree::Border},
    // Mirrored, the column where u reaches the graph's width is the left one: the software
    // skips column 60 and draws column 100, the device the other way round.
    {"QuadMirrored", Shape::Quad, {100, 50, 60, 50, 60, 80, 100, 80}, 0, false, Agree::Border},
    Turned("QuadRotated30", 100, 80, 40, 30, 30, false),
    Turned("QuadRotated100", 100, 80, 40, 30, 100, false),
    Turned("QuadRotatedOverArea", 45, 35, 40, 30, 20, true),
    Turned("QuadRotatedFloatCorners", 100, 80, 40, 30, 20, false, true),
    Turned("QuadRotatedFloatCornersOverArea", 45, 35, 40, 30, 20, true, true),
    {"QuadSheared", Shape::Quad, {60, 50, 100, 50, 112, 80, 72, 80}, 0, false, Agree::Border},
    {"QuadTrapezium", Shape::Quad, {60, 50, 100, 50, 110, 80, 50, 80}, 0, false, Agree::Border},

    {"BoxInside", Shape::Box, {50, 40, 90, 70}, 0, false, Agree::Exact},
    {"BoxReversed", Shape::Box, {90, 70, 50, 40}, 0, false, Agree::Exact},
    {"BoxOverArea", Shape::Box, {30, 20, 100, 160}, 0, true, Agree::Exact},
    {"BoxOverScreenCorner", Shape::Box, {-10, -10, 20, 20}, 0, false, Agree::Exact},
    {"OutlineInside", Shape::Outline, {50, 40, 90, 70}, 0, false, Agree::Exact},
    {"OutlineOverArea", Shape::Outline, {30, 20, 100, 160}, 0, true, Agree::Exact},
    {"OutlineOneWide", Shape::Outline, {50, 40, 51, 60}, 0, false, Agree::Exact},
    {"OutlineOneHigh", Shape::Outline, {50, 40, 80, 41}, 0, false, Agree::Exact},
    // Reversed corners outline the same box as ordered ones, as they fill the same box.
    {"OutlineReversed", Shape::Outline, {90, 70, 50, 40}, 0, false, Agree::Exact},
    {"OutlineTwoByTwo", Shape::Outline, {50, 40, 52, 42}, 0, false, Agree::Exact},

    {"LineHorizontal", Shape::Line, {50, 40, 90, 40}, 1, false, Agree::Exact},
    {"LineHorizontalLeftwards", Shape::Line, {90, 40, 50, 40}, 1, false, Agree::Exact},
    {"LineVertical", Shape::Line, {50, 40, 50, 80}, 1, false, Agree::Exact},
    {"LineVerticalUpwards", Shape::Line, {50, 80, 50, 40}, 1, false, Agree::Exact},
    {"LineOnePixel", Shape::Line, {3, 3, 4, 3}, 1, false, Agree::Exact},
    {"LineZeroLength", Shape::Line, {50, 40, 50, 40}, 1, false, Agree::Exact},
    {"LineDiagonal", Shape::Line, {50, 40, 80, 70}, 1, false, Agree::Exact},
    {"LineDiagonalUpLeft", Shape::Line, {80, 70, 50, 40}, 1, false, Agree::Exact},
    {"LineShallow", Shape::Line, {50, 40, 90, 55}, 1, false, Agree::Lag},
    {"LineShallowUpLeft", Shape::Line, {90, 55, 50, 40}, 1, false, Agree::Lag},
    {"LineSteep", Shape::Line, {50, 40, 62, 90}, 1, false, Agree::Lag},
    {"LineSteepUpRight", Shape::Line, {50, 90, 62, 40}, 1, false, Agree::Lag},
    {"LineHorizontalThroughArea", Shape::Line, {20, 50, 250, 50}, 1, true, Agree::Exact},
    {"LineVerticalThroughArea", Shape::Line, {60, 10, 60, 200}, 1, true, Agree::Exact},
    {"LineShallowThroughSides", Shape::Line, {20, 40, 230, 110}, 1, true, Agree::ClipLag},
    {"LineShallowThroughSidesUpwards", Shape::Line, {230, 40, 20, 110}, 1, true, Agree::ClipLag},
    {"LineSteepThroughTopAndBottom", Shape::Line, {70, 10, 120, 190}, 1, true, Agree::ClipLag},
    {"LineSteepThroughTopAndBottomLeft", Shape::Line, {120, 10, 70, 190}, 1, true, Agree::ClipLag},
    {"LineSteepAcrossAreaSide", Shape::Line, {38, 40, 42, 140}, 1, true, Agree::ClipLag},
    {"LineSteepOverScreenCorner", Shape::Line, {-20, -50, 30, 100}, 1, false, Agree::ClipLag},
    {"LineMissingArea", Shape::Line, {10, 10, 30, 200}, 1, true, Agree::Exact},
    // Its box overlaps the area, the line itself passes above the area's corner.
    {"LineMissingAreaCorner", Shape::Line, {0, 40, 60, 0}, 1, true, Agree::Exact},

    // The software truncates the corners at half pixels and includes both ends of flat spans.
    {"ThickHorizontal", Shape::Thick, {50, 40, 90, 40}, 3, false, Agree::Border},
    {"ThickVertical", Shape::Thick, {50, 40, 50, 80}, 4, false, Agree::Border},
    {"ThickDiagonal", Shape::Thick, {50, 40, 90, 70}, 5, false, Agree::Border},
    {"ThickOverArea", Shape::Thick, {20, 60, 120, 20}, 3, true, Agree::Border},
};

class CoverageMatch : public GfxTest, public ::testing::WithParamInterface<std::tuple<Draw, int>> {
  protected:
    // Starts graphics on the device or on software surfaces, draws `d` over a plain background
    // and returns the pixels that changed; graphics are shut down again.
    Cover Run(const Draw& d, int bits, bool device) {
        Cover out;
        if (!device) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(bits);
        EXPECT_EQ(g_Graphics.hardware_active, device ? 1 : 0);
        int w = 0, h = 0;
        GetScreenSizeOrDefault(&w, &h);
        EXPECT_EQ(w, kScreenW);
        EXPECT_EQ(h, kScreenH);
        const uint32_t background = MakeColorValue(0x20, 0x40, 0x60);
        DrawRectangle(0, 0, w, h, background, 1);
        int graph = -1;
        if (d.shape <= Shape::Quad) {
            GraphImage image{};
            AllocXRGB8GraphImage(kGraphW, kGraphH, &image);
            for (int y = 0; y < kGraphH; ++y)
                for (int x = 0; x < kGraphW; ++x)
                    SetGraphImagePixel(&image, x, y, 200, 100, 50, 255);
            graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
            FreeGraphImage(&image);
            EXPECT_GE(graph, 0);
        }
        if (d.clipped) SetClipRect(kArea[0], kArea[1], kArea[2], kArea[3]);
        SetBlendState(0, 0);
        const uint32_t color = MakeColorValue(200, 100, 50);
        const float* c = d.c;
        auto i = [&](int k) { return static_cast<int>(c[k]); };
        switch (d.shape) {
            case Shape::Graph:
                EXPECT_EQ(DrawGraphAt(i(0), i(1), graph, 1), 0);
                break;
            case Shape::Stretch:
                EXPECT_EQ(DrawGraphStretched(i(0), i(1), i(2), i(3), graph, 1), 0);
                break;
            case Shape::StretchF:
                EXPECT_EQ(DrawGraphStretchedF(c[0], c[1], c[2], c[3], graph, 1), 0);
                break;
            case Shape::Quad:
                EXPECT_EQ(DrawGraphQuadF(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], graph, 1),
                          0);
                break;
            case Shape::Box:
            case Shape::Outline:
                EXPECT_EQ(DrawRectangle(i(0), i(1), i(2), i(3), color, d.shape == Shape::Box), 0);
                break;
            case Shape::Line:
            case Shape::Thick:
                EXPECT_EQ(DrawSegment(i(0), i(1), i(2), i(3), color, d.thickness), 0);
                break;
        }
        Capture(w, h, [&](int x, int y, uint32_t v) {
            if (v != background) out.insert({x, y});
        });
        ShutDownLibrary();
        host::ClearSwitches();
        return out;
    }

    // Calls f(x, y, raw pixel) for every pixel of the screen, 16-bit pixels zero-extended.
    template <class F>
    static void Capture(int w, int h, F f) {
        const uint8_t* bits;
        int pitch, bytes;
        IDirect3DSurface9* s = nullptr;
        if (g_Graphics.hardware_active) {
            FlushVertexBatch();
            s = g_D3D.back_buffer;
            D3DSURFACE_DESC desc;
            s->GetDesc(&desc);
            D3DLOCKED_RECT locked;
            ASSERT_EQ(s->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            bits = static_cast<const uint8_t*>(locked.pBits);
            pitch = locked.Pitch;
            bytes = desc.Format == D3DFMT_X8R8G8B8 ? 4 : 2;
        } else {
            const MEMIMG& m = g_SoftScreen.primary;
            bits = m.pixels;
            pitch = m.base->pitch;
            bytes = m.base->kind == kMemImg32 ? 4 : 2;
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, bits + y * pitch + x * bytes, bytes);
                f(x, y, v);
            }
        if (s) s->UnlockRect();
    }
};

std::string Show(const Cover& only) {
    std::string s;
    int n = 0;
    for (const Pixel& p : only) {
        if (++n > 24) return s + " ...";
        s += " (" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
    }
    return s;
}

Cover Minus(const Cover& a, const Cover& b) {
    Cover out;
    for (const Pixel& p : a)
        if (!b.count(p)) out.insert(p);
    return out;
}

// Pixels of `a` farther than `rim` pixels (in x or y) from anything outside `a`.
Cover Interior(const Cover& a, int rim) {
    Cover out;
    for (const Pixel& p : a) {
        bool inner = true;
        for (int dy = -rim; dy <= rim && inner; ++dy)
            for (int dx = -rim; dx <= rim && inner; ++dx)
                inner = a.count({p.first + dx, p.second + dy}) != 0;
        if (inner) out.insert(p);
    }
    return out;
}

bool Near(const Pixel& p, const Cover& c, int distance) {
    for (int dy = -distance; dy <= distance; ++dy)
        for (int dx = -distance; dx <= distance; ++dx)
            if (c.count({p.first + dx, p.second + dy})) return true;
    return false;
}

// The covers differ only within `rim` pixels of their edges.
void ExpectBorder(const Cover& device, const Cover& soft, int rim) {
    ASSERT_FALSE(device.empty());
    ASSERT_FALSE(soft.empty());
    EXPECT_TRUE(Minus(Interior(device, rim), soft).empty()) << "device interior not in software";
    EXPECT_TRUE(Minus(Interior(soft, rim), device).empty()) << "software interior not on device";
    for (const Pixel& p : Minus(device, soft))
        EXPECT_TRUE(Near(p, soft, rim)) << "device " << p.first << "," << p.second;
    for (const Pixel& p : Minus(soft, device))
        EXPECT_TRUE(Near(p, device, rim)) << "software " << p.first << "," << p.second;
}

void ExpectLineLag(const Draw& d, const Cover& device, const Cover& soft) {
    const int dx = static_cast<int>(d.c[2] - d.c[0]), dy = static_cast<int>(d.c[3] - d.c[1]);
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
    // The draw area's first and last pixel across the line.
    const int area[4] = {d.clipped ? kArea[0] : 0, d.clipped ? kArea[1] : 0,
                         d.clipped ? kArea[2] : kScreenW, d.clipped ? kArea[3] : kScreenH};
    const int minor_lo = x_major ? area[1] : area[0], minor_hi = (x_major ? area[3] : area[2]) - 1;
    // Major coordinate -> minor coordinate; a one-pixel line has one pixel per major step.
    auto runs = [&](const Cover& c, const char* side) {
        std::map<int, int> m;
        for (const Pixel& p : c) {
            const int major = x_major ? p.first : p.second, minor = x_major ? p.second : p.first;
            EXPECT_TRUE(m.emplace(major, minor).second) << side << " doubles major " << major;
        }
        return m;
    };
    const auto dm = runs(device, "device"), sm = runs(soft, "software");
    ASSERT_FALSE(dm.empty());
    ASSERT_FALSE(sm.empty());
    if (d.agree == Agree::Lag) {
        auto majors = [](const std::map<int, int>& m) {
            std::set<int> out;
            for (const auto& [major, minor] : m) out.insert(major);
            return out;
        };
        ASSERT_EQ(majors(dm), majors(sm));
    }
    for (const auto& [major, minor] : dm) {
        const auto s = sm.find(major);
        if (s == sm.end()) {
            // Where the line leaves across the area's edge, the device keeps the pixels that
            // round into the area and the software stops where the line crosses the edge.
            EXPECT_TRUE(minor == minor_lo || minor == minor_hi) << "device only at " << major;
            continue;
        }
        const int lag = minor - s->second;
        EXPECT_TRUE(d.agree == Agree::Lag ? lag == 0 || lag == minor_step : std::abs(lag) <= 2)
            << "major " << major << " device " << minor << " software " << s->second;
    }
    for (const auto& [major, minor] : sm) {
        if (dm.count(major)) continue;
        EXPECT_TRUE(minor == minor_lo || minor == minor_hi) << "software only at " << major;
    }
}

TEST_P(CoverageMatch, DeviceAndSoftwareCoverTheSamePixels) {
    const auto& [d, bits] = GetParam();
    const Cover device = Run(d, bits, true);
    const Cover soft = Run(d, bits, false);
    const Cover device_only = Minus(device, soft), soft_only = Minus(soft, device);
    SCOPED_TRACE(::testing::Message()
                 << "device " << device.size() << " software " << soft.size()
                 << "; device only:" << Show(device_only) << "; software only:" << Show(soft_only));
    switch (d.agree) {
        case Agree::Exact:
            EXPECT_TRUE(device_only.empty() && soft_only.empty());
            break;
        case Agree::Border:
            ExpectBorder(device, soft, 1);
            break;
        case Agree::TruncatedBorder:
            ExpectBorder(device, soft, 2);
            break;
        case Agree::Lag:
        case Agree::ClipLag:
            ExpectLineLag(d, device, soft);
            break;
    }
}

// A 1 x 1 outline is one pixel on the device (its top strip) and nothing in software, where all
// four of its lines have no length.
TEST_F(GfxTest, OnePixelOutlineIsDrawnOnlyOnTheDevice) {
    for (bool device : {true, false}) {
        if (!device) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(32);
        DrawRectangle(0, 0, 16, 16, MakeColorValue(0, 0, 0), 1);
        DrawRectangle(5, 6, 6, 7, MakeColorValue(255, 255, 255), 0);
        EXPECT_EQ(ScreenPixel(5, 6), device ? 0xFFFFFFu : 0u) << device;
        ShutDownLibrary();
        host::ClearSwitches();
    }
}

std::string Name(const ::testing::TestParamInfo<std::tuple<Draw, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Draws, CoverageMatch,
                         ::testing::Combine(::testing::ValuesIn(kDraws), ::testing::Values(16, 32)),
                         Name);

}  // namespace
}  // namespace gfx_test
