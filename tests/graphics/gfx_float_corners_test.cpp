// Corners that no int holds (NaN, infinities, 1e10) and corners at the ends of the int range:
// the software path truncates float corners to -2147483648 as it does every out-of-range
// value, the device draws the floats it is given, and both cut what reaches far beyond the
// screen to the screen instead of dropping it, looping or overflowing.
#include "tests/graphics/gfx_fixture.h"

#include <cmath>
#include <limits>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/pictures/graph_image.h"

namespace gfx_test {
namespace {

constexpr float kIntMin = -2147483648.0f;  // the truncation of every value out of range
constexpr int kW = 640, kH = 480;
constexpr uint32_t kGraphColor = 0xC86432;  // every pixel of the test graph

const float kBadValues[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e10f,
                            -1e10f};

// GetParam: true on the device, false on software surfaces.
class GfxFloatCorners : public GfxTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (!Device()) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, Device() ? 1 : 0);
        GraphImage image{};
        AllocXRGB8GraphImage(7, 5, &image);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) SetGraphImagePixel(&image, x, y, 200, 100, 50, 255);
        graph_ = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(graph_, 0);
    }

    static bool Device() { return GetParam(); }

    // The screen after `draw` over a plain background, as 0xRRGGBB pixels.
    std::vector<uint32_t> Drawn(const std::function<int()>& draw) {
        SetBlendState(0, 255);
        DrawRectangle(0, 0, kW, kH, MakeColorValue(0x20, 0x40, 0x60), 1);
        EXPECT_EQ(draw(), 0);
        return ScreenPixels();
    }

    static bool Changed(const std::vector<uint32_t>& s, int x, int y) {
        return s[static_cast<size_t>(y) * kW + x] != 0x204060u;
    }
    static uint32_t At(const std::vector<uint32_t>& s, int x, int y) {
        return s[static_cast<size_t>(y) * kW + x];
    }
    static bool Unchanged(const std::vector<uint32_t>& s) {
        return std::all_of(s.begin(), s.end(), [](uint32_t v) { return v == 0x204060u; });
    }

    int graph_ = -1;
};

// A quad from (20, 20), (60, 20) and (20, 60) to a bad bottom-right corner.
TEST_P(GfxFloatCorners, QuadWithABadCorner) {
    auto quad = [&](float v) {
        return [this, v] { return DrawGraphQuadF(20, 20, 60, 20, v, v, 20, 60, graph_, 0); };
    };
    // The corner at -2147483648: the second triangle reaches from the diagonal to far up and
    // left, between the lines through the top-right and bottom-left corners.
    const auto at_int_min = Drawn(quad(kIntMin));
    for (float v : kBadValues) {
        SCOPED_TRACE(v);
        const auto s = Drawn(quad(v));
        if (!Device()) {
            EXPECT_EQ(s, at_int_min);
        } else if (!std::isfinite(v)) {
            EXPECT_TRUE(Unchanged(s));
        } else if (v > 0) {
            // Convex, reaching to the screen's bottom right.
            EXPECT_EQ(At(s, 300, 300), kGraphColor);
            EXPECT_EQ(At(s, 460, 450), kGraphColor);
            EXPECT_FALSE(Changed(s, 300, 20));
            EXPECT_FALSE(Changed(s, 5, 5));
        }
    }
    if (!Device()) {
        EXPECT_EQ(At(at_int_min, 5, 5), kGraphColor);
        EXPECT_EQ(At(at_int_min, 30, 30), kGraphColor);
        EXPECT_FALSE(Changed(at_int_min, 5, 60));
        EXPECT_FALSE(Changed(at_int_min, 70, 70));
    }
    // With a blend graph the device takes the truncated corners too.
    ASSERT_EQ(SetBlendGraph(graph_, 128, 128), 0);
    const auto blended_at_int_min = Drawn(quad(kIntMin));
    for (float v : kBadValues) EXPECT_EQ(Drawn(quad(v)), blended_at_int_min) << v;
    SetBlendGraph(-1, 0, 0);
}

// A graph stretched from (10, 10) to a bad right edge, 50 down.
TEST_P(GfxFloatCorners, StretchToABadEdge) {
    auto stretch = [&](float v) {
        return [this, v] { return DrawGraphStretchedF(10, 10, v, 50, graph_, 0); };
    };
    // To -2147483648: mirrored, over everything left of x 10.
    const auto at_int_min = Drawn(stretch(kIntMin));
    EXPECT_EQ(At(at_int_min, 5, 30), kGraphColor);
    EXPECT_FALSE(Changed(at_int_min, 15, 30));
    EXPECT_FALSE(Changed(at_int_min, 5, 55));
    for (float v : kBadValues) {
        SCOPED_TRACE(v);
        const auto s = Drawn(stretch(v));
        if (!Device()) {
            EXPECT_EQ(s, at_int_min);
        } else if (!std::isfinite(v)) {
            EXPECT_TRUE(Unchanged(s));
        } else {
            EXPECT_EQ(At(s, 600, 30) == kGraphColor, v > 0);
            EXPECT_EQ(At(s, 5, 30) == kGraphColor, v < 0);
            EXPECT_FALSE(Changed(s, 300, 55));
        }
    }
}

// Caller vertices: the device draws the part of a huge triangle on the screen; software draws
// no vertex lists.
TEST_P(GfxFloatCorners, VertexListWithFarAndBadVertices) {
    auto list = [&](float far) {
        return [far] {
            DrawVertex v[3] = {{0, 0, 0, 0, 255, 255, 255, 255},
                               {far, 0, 0, 0, 255, 255, 255, 255},
                               {0, far, 0, 0, 255, 255, 255, 255}};
            return DrawPrimitiveVertices(v, 3, D3DPT_TRIANGLELIST, -5, 0, 0);
        };
    };
    const auto huge = Drawn(list(1e10f));
    EXPECT_EQ(Changed(huge, 639, 479), Device());
    EXPECT_EQ(Changed(huge, 0, 0), Device());
    for (float v : kBadValues) {
        if (v == 1e10f) continue;
        SCOPED_TRACE(v);
        const auto s = Drawn(list(v));
        if (!Device() || !std::isfinite(v)) EXPECT_TRUE(Unchanged(s));
    }
}

// Lines between points two thousand million pixels apart, through the screen.
TEST_P(GfxFloatCorners, LinesAcrossTheIntRange) {
    const uint32_t color = MakeColorValue(255, 255, 255);
    const auto thick =
        Drawn([&] { return DrawSegment(-2000000000, 100, 2000000000, 100, color, 5); });
    for (int x : {0, 320, 639}) {
        EXPECT_TRUE(Changed(thick, x, 100)) << x;
        EXPECT_FALSE(Changed(thick, x, 90)) << x;
        EXPECT_FALSE(Changed(thick, x, 110)) << x;
    }
    // From y 50 to y 60 over the whole range: 55 across the screen.
    const auto thin = Drawn([&] { return DrawSegment(-2000000000, 50, 2000000000, 60, color, 1); });
    for (int x : {0, 320, 639}) {
        int drawn = 0, row = -1;
        for (int y = 0; y < kH; ++y)
            if (Changed(thin, x, y)) ++drawn, row = y;
        EXPECT_EQ(drawn, 1) << x;
        EXPECT_NEAR(row, 55, 1) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, GfxFloatCorners, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Device" : "Software"; });

}  // namespace
}  // namespace gfx_test
