// Graph draws through a blend graph on the device: the blend graph's alpha decides which pixels
// of the drawn graph show, for draws at a point and for quads, and a deleted blend graph stops
// taking part.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/render_state_cache.h"

namespace gfx_test {
namespace {

constexpr int kSide = 32;
constexpr uint32_t kRed = 0xFF0000;

class GfxBlendGraph : public GfxTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(GetParam());
        ASSERT_EQ(g_Graphics.hardware_active, 1);
        // Blend graph: alpha 0 in the left half of the graph, 255 in the right half.
        GraphImage image{};
        ASSERT_EQ(AllocARGB8GraphImage(kSide, kSide, &image), 0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                SetGraphImagePixel(&image, x, y, 255, 255, 255, x < kSide / 2 ? 0 : 255);
        blend_ = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(blend_, 0);
        ASSERT_EQ(AllocXRGB8GraphImage(kSide, kSide, &image), 0);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) SetGraphImagePixel(&image, x, y, 255, 0, 0, 255);
        red_ = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(red_, 0);
        ClearToBlack();
    }

    void ClearToBlack() { DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1); }

    // Quad corners clockwise from the top-left, as DrawGraphQuadF takes them.
    int DrawQuad(const float (&p)[8]) {
        return DrawGraphQuadF(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], red_, 0);
    }

    int blend_ = -1, red_ = -1;
};

TEST_P(GfxBlendGraph, BlendGraphAlphaCutsTheDrawnGraph) {
    // Width 0 makes a hard threshold at the position.
    ASSERT_EQ(SetBlendGraph(blend_, 128, 0), 0);
    ASSERT_EQ(DrawGraphAt(10, 10, red_, 0), 0);
    EXPECT_EQ(ScreenPixel(12, 20), 0u);
    EXPECT_EQ(ScreenPixel(10 + kSide / 2 - 1, 20), 0u);
    EXPECT_EQ(ScreenPixel(10 + kSide / 2, 20), kRed);
    EXPECT_EQ(ScreenPixel(10 + kSide - 1, 20), kRed);

    struct QuadCase {
        const char* name;
        float corners[8];
        // Screen points that show graph columns from the left half (hidden) and the right half.
        int hidden[2][2];
        int shown[2][2];
    };
    const QuadCase cases[] = {
        // Sheared by 8 pixels over the height: a parallelogram.
        {"sheared",
         {100, 50, 132, 50, 140, 82, 108, 82},
         {{102, 51}, {110, 80}},
         {{128, 51}, {136, 80}}},
        // A trapezium, wider at the bottom.
        {"trapezium",
         {200, 50, 232, 50, 240, 82, 192, 82},
         {{203, 52}, {196, 80}},
         {{229, 52}, {236, 80}}},
        // Mirrored: the graph's left half lands on the right of the screen.
        {"mirrored",
         {332, 50, 300, 50, 300, 82, 332, 82},
         {{329, 52}, {329, 80}},
         {{302, 52}, {302, 80}}},
    };
    for (const QuadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DrawQuad(c.corners), 0);
        for (auto& p : c.hidden) EXPECT_EQ(ScreenPixel(p[0], p[1]), 0u) << p[0] << "," << p[1];
        for (auto& p : c.shown) EXPECT_EQ(ScreenPixel(p[0], p[1]), kRed) << p[0] << "," << p[1];
    }
    SetBlendGraph(-1, 0, 0);
}

// With a blend graph the quad's corners are whole pixels: fractions change nothing.
TEST_P(GfxBlendGraph, QuadCornersAreTruncatedWhileABlendGraphIsSet) {
    ASSERT_EQ(SetBlendGraph(blend_, 128, 0), 0);
    auto capture = [] {
        std::vector<uint32_t> pixels;
        for (int y = 45; y < 90; ++y)
            for (int x = 95; x < 150; ++x) pixels.push_back(ScreenPixel(x, y));
        return pixels;
    };
    ASSERT_EQ(DrawQuad({100, 50, 132, 50, 140, 82, 108, 82}), 0);
    const std::vector<uint32_t> whole = capture();
    ClearToBlack();
    ASSERT_EQ(DrawQuad({100.7f, 50.6f, 132.9f, 50.5f, 140.8f, 82.7f, 108.6f, 82.9f}), 0);
    EXPECT_EQ(capture(), whole);
    EXPECT_NE(std::count(whole.begin(), whole.end(), kRed), 0);
    SetBlendGraph(-1, 0, 0);
}

TEST_P(GfxBlendGraph, DeletedBlendGraphNoLongerApplies) {
    ASSERT_EQ(SetBlendGraph(blend_, 128, 0), 0);
    // Still in the batch when the blend graph goes: it must be drawn with it first.
    ASSERT_EQ(DrawGraphAt(10, 10, red_, 0), 0);
    ASSERT_EQ(DeleteGraph(blend_), 0);
    EXPECT_EQ(g_DrawState.blend_graph, -1);
    EXPECT_EQ(g_PendingBlend.blend_texture, nullptr);
    EXPECT_EQ(ScreenPixel(12, 20), 0u);
    EXPECT_EQ(ScreenPixel(40, 20), kRed);
    ASSERT_EQ(DrawGraphAt(60, 10, red_, 0), 0);
    ASSERT_EQ(DrawQuad({100, 50, 132, 50, 140, 82, 108, 82}), 0);
    EXPECT_EQ(ScreenPixel(62, 20), kRed);
    EXPECT_EQ(ScreenPixel(110, 80), kRed);
    EXPECT_EQ(SetBlendGraph(blend_, 128, 0), -1);

    // Deleting every graph clears it as well.
    const int again = MakeSubGraph(0, 0, kSide, kSide, red_);
    ASSERT_GE(again, 0);
    ASSERT_EQ(SetBlendGraph(again, 10, 0), 0);
    DeleteAllGraphs();
    EXPECT_EQ(g_DrawState.blend_graph, -1);
    EXPECT_EQ(g_PendingBlend.blend_texture, nullptr);
}

TEST_P(GfxBlendGraph, SmallerBlendGraphRefusesTheDraw) {
    const int small = MakeSubGraph(0, 0, kSide / 2, kSide, blend_);
    ASSERT_GE(small, 0);
    ASSERT_EQ(SetBlendGraph(small, 128, 0), 0);
    EXPECT_EQ(DrawGraphAt(10, 10, red_, 0), -1);
    EXPECT_EQ(DrawQuad({100, 50, 132, 50, 140, 82, 108, 82}), -1);
    EXPECT_EQ(ScreenPixel(40, 20), 0u);
    SetBlendGraph(-1, 0, 0);
}

// A blend graph at position 255 holds its draws back, and only while it is set.
TEST_P(GfxBlendGraph, DrawsShowAgainOnceAHidingBlendGraphIsSwitchedOff) {
    ASSERT_EQ(SetBlendGraph(blend_, 255, 128), 0);
    ASSERT_EQ(DrawGraphAt(10, 10, red_, 0), 0);
    EXPECT_EQ(ScreenPixel(40, 20), 0u);
    ASSERT_EQ(SetBlendGraph(-1, 0, 0), 0);
    ASSERT_EQ(DrawGraphAt(100, 100, red_, 0), 0);
    EXPECT_EQ(ScreenPixel(110, 110), kRed);
}

INSTANTIATE_TEST_SUITE_P(Depths, GfxBlendGraph, ::testing::Values(16, 32));

}  // namespace
}  // namespace gfx_test
