// Draw calls with arguments at the ends of the int range: positions whose sum with a size leaves
// the range, box edges one beside INT_MIN or INT_MAX, line bounds, and a vertex count whose size
// in bytes passes 32 bits. Each call draws exactly what the nearest call within the range draws
// (a far corner pulled in to 5000), or nothing at all, on the device and in software, at 16 and
// 32 bits, plainly, through a blend graph, and masked with the subtract emulation.
#include "tests/graphics/gfx_fixture.h"

#include <climits>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/masks.h"
#include "library/system/memory.h"
#include "tests/graphics/mask_fixture.h"

namespace gfx_test {
namespace {

constexpr int kLowest = INT_MIN, kHighest = INT_MAX;

enum class ExtremeState { kPlain, kBlendGraph, kMaskedSubtract };

struct ExtremeParam {
    bool device;
    int bits;
    ExtremeState state;
};

using ExtremeCall = std::function<int(int graph, uint32_t color)>;

struct ExtremeCase {
    const char* name;
    ExtremeCall call;
    ExtremeCall like;  // the call within the range that draws the same; none: nothing is drawn
    bool refused_on_device = false;  // -1 on the device (software draws no vertex lists: 0)
};

int ThreeVerticesAs(int count) {
    DrawVertex v[3] = {{10, 10, 0, 0, 255, 255, 255, 255},
                       {100, 10, 0, 0, 255, 255, 255, 255},
                       {10, 100, 0, 0, 255, 255, 255, 255}};
    return DrawPrimitiveVertices(v, count, D3DPT_TRIANGLELIST, -5, 0, 0);
}

const ExtremeCase kExtremeCases[] = {
    // A graph at a point, mirrored, and in part (the graph is 7 x 5).
    {"AtIntMinAndNearIntMax",
     [](int g, uint32_t) { return DrawGraphAt(kLowest, kHighest - 1, g, 0); }},
    {"AtIntMax", [](int g, uint32_t) { return DrawGraphAt(kHighest, kHighest, g, 1); }},
    {"AtNearIntMaxOnScreenRows",
     [](int g, uint32_t) { return DrawGraphAt(kHighest - 3, 100, g, 0); }},
    {"MirroredAtIntMax", [](int g, uint32_t) { return DrawGraphMirrored(kHighest, 100, g, 0); }},
    {"MirroredBelowIntMax",
     [](int g, uint32_t) { return DrawGraphMirrored(100, kHighest - 2, g, 0); }},
    {"MirroredAtIntMin", [](int g, uint32_t) { return DrawGraphMirrored(kLowest, kLowest, g, 1); }},
    {"PartAtIntMin",
     [](int g, uint32_t) { return DrawGraphPart(kLowest, kLowest, 0, 0, 7, 5, g, 0, 0); }},
    {"MirroredPartAtIntMin",
     [](int g, uint32_t) { return DrawGraphPart(kLowest, 10, 3, 0, 7, 5, g, 0, 1); }},
    {"PartFromIntMin",
     [](int g, uint32_t) { return DrawGraphPart(10, 20, kLowest, kLowest, 7, 5, g, 0, 0); }},
    {"MirroredPartFromIntMin",
     [](int g, uint32_t) { return DrawGraphPart(10, 20, kLowest, kLowest, 7, 5, g, 1, 1); }},
    {"MirroredPartFromIntMax",
     [](int g, uint32_t) { return DrawGraphPart(10, 20, kHighest, 0, 7, 5, g, 0, 1); }},
    {"PartNearIntMax",
     [](int g, uint32_t) {
         return DrawGraphPart(kHighest - 1, kHighest - 1, 0, 0, 7, 5, g, 0, 0);
     }},
    {"PartOfIntMaxSize",
     [](int g, uint32_t) { return DrawGraphPart(10, 20, 2, 1, kHighest, kHighest, g, 0, 0); },
     [](int g, uint32_t) { return DrawGraphPart(10, 20, 2, 1, 5000, 5000, g, 0, 0); }},
    {"MirroredPartOfIntMaxSize",
     [](int g, uint32_t) { return DrawGraphPart(10, 20, 2, 1, 5, kHighest, g, 0, 1); },
     [](int g, uint32_t) { return DrawGraphPart(10, 20, 2, 1, 5, 5000, g, 0, 1); }},
    {"PartOfIntMinSize",
     [](int g, uint32_t) { return DrawGraphPart(5, 5, 0, 0, kLowest, kLowest, g, 0, 0); }},
    {"PartAllExtreme",
     [](int g, uint32_t) {
         return DrawGraphPart(kLowest, kLowest, kHighest, kHighest, kHighest, kHighest, g, 1, 1);
     }},
    // Box outlines and a filled box.
    {"OutlineAtIntMin",
     [](int, uint32_t c) { return DrawRectangle(kLowest, kLowest, kLowest, kLowest, c, 0); }},
    {"OutlineAtIntMax",
     [](int, uint32_t c) { return DrawRectangle(kHighest, kHighest, kHighest, kHighest, c, 0); }},
    {"OutlineOverTheWholeRange",
     [](int, uint32_t c) { return DrawRectangle(kLowest, kLowest, kHighest, kHighest, c, 0); }},
    {"OutlineReversedOverTheWholeRange",
     [](int, uint32_t c) { return DrawRectangle(kHighest, kHighest, kLowest, kLowest, c, 0); }},
    {"OutlineToIntMax",
     [](int, uint32_t c) { return DrawRectangle(20, 30, kHighest, kHighest, c, 0); },
     [](int, uint32_t c) { return DrawRectangle(20, 30, 5000, 5000, c, 0); }},
    {"OutlineFromIntMin",
     [](int, uint32_t c) { return DrawRectangle(kLowest, kLowest, 100, 50, c, 0); },
     [](int, uint32_t c) { return DrawRectangle(-5000, -5000, 100, 50, c, 0); }},
    {"OutlineReversedAcrossTheScreen",
     [](int, uint32_t c) { return DrawRectangle(kHighest, 50, kLowest, 40, c, 0); },
     [](int, uint32_t c) { return DrawRectangle(5000, 50, -5000, 40, c, 0); }},
    {"FilledOverTheWholeRange",
     [](int, uint32_t c) { return DrawRectangle(kLowest, kLowest, kHighest, kHighest, c, 1); },
     [](int, uint32_t c) { return DrawRectangle(0, 0, 640, 480, c, 1); }},
    // Thin lines.
    {"LineAlongIntMin",
     [](int, uint32_t c) { return DrawSegment(kLowest, kLowest, kHighest, kLowest, c, 1); }},
    {"VerticalLineAtIntMin",
     [](int, uint32_t c) { return DrawSegment(kLowest, kLowest, kLowest, kHighest, c, 1); }},
    {"PointAtIntMax",
     [](int, uint32_t c) { return DrawSegment(kHighest, kHighest, kHighest, kHighest, c, 1); }},
    {"LineAcrossTheRange",
     [](int, uint32_t c) { return DrawSegment(kLowest, 100, kHighest, 100, c, 1); },
     [](int, uint32_t c) { return DrawSegment(-5000, 100, 5000, 100, c, 1); }},
    {"VerticalLineAcrossTheRange",
     [](int, uint32_t c) { return DrawSegment(200, kHighest, 200, kLowest, c, kLowest); },
     [](int, uint32_t c) { return DrawSegment(200, 5000, 200, -5000, c, 0); }},
    // Vertex lists of 153391690 and INT_MAX vertices: 28 bytes each pass 32 bits, the first
    // wrapping to 24. Only three vertices exist; none may be read.
    {"VertexCountWrappingTo24Bytes", [](int, uint32_t) { return ThreeVerticesAs(153391690); },
     nullptr, true},
    {"VertexCountIntMax", [](int, uint32_t) { return ThreeVerticesAs(kHighest); }, nullptr, true},
};

class GfxExtremeArgs : public GfxTest, public ::testing::WithParamInterface<ExtremeParam> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (!GetParam().device) host::SetSwitch("d3d9.fail.create_device", 1);
        // Subtract on the device then runs as two inverting passes over the draw's bounds.
        if (GetParam().state == ExtremeState::kMaskedSubtract)
            host::SetSwitch("d3d9.caps.no_blendop", 1);
        StartWindowed(GetParam().bits);
        ASSERT_EQ(g_Graphics.hardware_active, GetParam().device ? 1 : 0);
        ASSERT_EQ(GetColorBitDepth(), GetParam().bits);
        GraphImage image{};
        ASSERT_EQ(AllocXRGB8GraphImage(7, 5, &image), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) SetGraphImagePixel(&image, x, y, 30 * x, 50 * y, 200, 255);
        graph_ = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(graph_, 0);
        if (GetParam().state == ExtremeState::kMaskedSubtract)
            PutMask([](int x, int) { return x == 12 || x == 13; });
    }

    // The screen after `call` over a plain background, drawn in the state of the parameter.
    std::vector<uint32_t> After(const ExtremeCall& call, int want) {
        const ExtremeState state = GetParam().state;
        if (state == ExtremeState::kMaskedSubtract) EnableMaskDrawing(0);
        SetBlendGraph(-1, 0, 0);
        SetBlendState(0, 255);
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0x20, 0x80, 0x60), 1);
        if (state == ExtremeState::kBlendGraph) EXPECT_EQ(SetBlendGraph(graph_, 128, 128), 0);
        if (state == ExtremeState::kMaskedSubtract) {
            EnableMaskDrawing(1);
            SetBlendState(3, 200);
        }
        const int blocks = CountLiveBlocks(), graphs = g_GraphTable.count;
        EXPECT_EQ(call(graph_, MakeColorValue(255, 255, 255)), want);
        EXPECT_EQ(CountLiveBlocks(), blocks);
        EXPECT_EQ(g_GraphTable.count, graphs);
        return ScreenPixels();
    }

    int graph_ = -1;
};

TEST_P(GfxExtremeArgs, DrawsWhatTheCallWithinTheRangeDraws) {
    const std::vector<uint32_t> plain = After([](int, uint32_t) { return 0; }, 0);
    for (const ExtremeCase& c : kExtremeCases) {
        SCOPED_TRACE(c.name);
        const int want = c.refused_on_device && GetParam().device ? -1 : 0;
        const std::vector<uint32_t> got = After(c.call, want);
        if (c.like) {
            const std::vector<uint32_t> like = After(c.like, 0);
            EXPECT_NE(like, plain);  // the case shows something
            EXPECT_TRUE(got == like);
        } else {
            EXPECT_TRUE(got == plain);
        }
    }
}

std::vector<ExtremeParam> AllExtremeParams() {
    std::vector<ExtremeParam> out;
    for (bool device : {true, false})
        for (int bits : {16, 32})
            for (ExtremeState s :
                 {ExtremeState::kPlain, ExtremeState::kBlendGraph, ExtremeState::kMaskedSubtract})
                out.push_back({device, bits, s});
    return out;
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, GfxExtremeArgs, ::testing::ValuesIn(AllExtremeParams()),
                         [](const auto& info) {
                             const ExtremeParam& p = info.param;
                             const char* state = p.state == ExtremeState::kPlain ? "Plain"
                                                 : p.state == ExtremeState::kBlendGraph
                                                     ? "BlendGraph"
                                                     : "MaskedSubtract";
                             return std::string(p.device ? "Device" : "Software") +
                                    std::to_string(p.bits) + state;
                         });

}  // namespace
}  // namespace gfx_test
