// Every blend mode on the device, textured and untextured, at 16 and 32 bits: the pixels must be
// what the device's blend factors and texture-stage operations give for the mode's row.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/pictures/graph_image.h"
#include "library/graphics/render_state_cache.h"

namespace gfx_test {
namespace {

// Draws a box or a small graph over a known background in a given blend mode, reads one pixel back
// and compares it with a value worked out on the CPU. The mode table names the arithmetic for each
// mode, AllModes crosses it with depth and texturing, and Expected turns a row, a source and a
// destination into the wanted colour. A second fixture takes the blend-operation capability away
// from the device and holds mode 3 to the same arithmetic.
constexpr uint32_t kBackground = 0x406080;
constexpr uint32_t kSource = 0xC86432;  // (200, 100, 50)
constexpr int kParam = 128;

enum class Rule { Copy, Alpha, Add, Subtract, Multiply, Keep, InvertDest, Variant1 };

struct ModeCase {
    int mode;
    Rule rule;
    // The 1 in mode 11's row has no step of its own in Expected; the Variant1 rule does that work.
    int variant;  // colour operation of the stage: 0 plain, 2 inverted, 3 times four
};

// The device's table for a device with the blend-operation capability.
const ModeCase kModes[] = {
    {0, Rule::Copy, 0},      {1, Rule::Alpha, 0},      {2, Rule::Add, 0},
    {3, Rule::Subtract, 0},  {4, Rule::Multiply, 0},   {5, Rule::Add, 0},
    {6, Rule::Copy, 0},      {7, Rule::Add, 0},  // factors left by a mode 2 draw
    {8, Rule::Keep, 0},      {9, Rule::InvertDest, 0}, {10, Rule::Alpha, 2},
    {11, Rule::Variant1, 1}, {12, Rule::Alpha, 3},     {13, Rule::Add, 3},
    {14, Rule::Subtract, 0},
};

double Channel(uint32_t c, int shift) {
    return static_cast<double>((c >> shift) & 0xFF);
}

// Works channel by channel on the 0 to 255 scale. In mode 1, red 200 over 64 gives 200 x 0.502 +
// 64 x 0.498 = 132.3, so 132; in mode 3 it gives 64 - 100.4, cut to 0.
uint32_t Expected(const ModeCase& m, uint32_t src, uint32_t dst) {
    const double a = m.mode == 0 ? 1.0 : kParam / 255.0;
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        double s = Channel(src, shift), d = Channel(dst, shift);
        if (m.variant == 2) s = 255 - s;
        // The limit applies before the alpha weighting: red 200 becomes 255, not 800, and so adds
        // 128 in mode 13 instead of 402.
        if (m.variant == 3) s = std::min(255.0, 4 * s);
        double r = 0;
        switch (m.rule) {
            case Rule::Copy:
                r = s;
                break;
            case Rule::Alpha:
                r = s * a + d * (1 - a);
                break;
            case Rule::Add:
                r = d + s * a;
                break;
            case Rule::Subtract:
                r = d - s * a;
                break;
            case Rule::Multiply:
                r = d * s / 255;
                break;
            case Rule::Keep:
                r = d;
                break;
            case Rule::InvertDest:
                r = s * (255 - d) / 255;
                break;
            case Rule::Variant1:
                // Alpha fades the source towards white before it multiplies the destination: red
                // 200 becomes 227.4, and 64 x 227.4 / 255 gives 57.
                r = d * (s * a + 255 * (1 - a)) / 255;
                break;
        }
        // Adding 0.5 after the clamp rounds to nearest; the largest value, 255.5, still truncates
        // to 255, so no channel spills into the next.
        out |= static_cast<uint32_t>(std::clamp(r, 0.0, 255.0) + 0.5) << shift;
    }
    return out;
}

struct Param {
    ModeCase m;
    int bits;
    bool textured;
};

class GfxBlendModes : public GfxTest, public ::testing::WithParamInterface<Param> {};

TEST_P(GfxBlendModes, PixelsFollowTheDeviceArithmetic) {
    const Param& p = GetParam();
    StartWindowed(p.bits);
    int graph = -1;
    uint32_t src = Quantize(kSource, p.bits);
    if (p.textured) {
        GraphImage image{};
        AllocXRGB8GraphImage(4, 4, &image);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) SetGraphImagePixel(&image, x, y, 200, 100, 50, 255);
        graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(graph, 0);
        if (p.bits == 16) {
            // 16-bit graphs keep five bits per channel.
            auto five = [](uint32_t c) { return ((c >> 3) << 3) | (c >> 5); };
            // The top three bits refill the low ones, so (200, 100, 50) becomes (206, 99, 49).
            src = (five(200) << 16) | (five(100) << 8) | five(50);
        }
    }
    const uint32_t color = MakeColorValue(200, 100, 50);
    DrawRectangle(0, 0, 32, 32, MakeColorValue(0x40, 0x60, 0x80), 1);
    // The destination is read back, not assumed, so at 16 bits the expected value starts from what
    // the screen really holds.
    const uint32_t dst = ScreenPixel(4, 4);
    EXPECT_EQ(dst, Quantize(kBackground, p.bits));
    // Mode 7's result depends on the draw before it, so a mode 2 box goes first, well away from
    // the pixels checked below.
    if (p.m.mode == 7) {
        SetBlendState(2, kParam);
        DrawRectangle(20, 20, 24, 24, color, 1);
    }
    SetBlendState(p.m.mode, kParam);
    if (p.textured)
        ASSERT_EQ(DrawGraphAt(2, 2, graph, 0), 0);
    else
        ASSERT_EQ(DrawRectangle(2, 2, 6, 6, color, 1), 0);
    SetBlendState(0, 0);
    const uint32_t got = ScreenPixel(3, 3), want = Expected(p.m, src, dst);
    // One step of a five-bit channel is 8 or 9 levels once widened to eight bits; at 32 bits only
    // small rounding differences are allowed.
    const int tolerance = p.bits == 16 ? 9 : 2;
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(Channel(got, shift), Channel(want, shift), tolerance)
            << std::hex << "got " << got << " want " << want << " shift " << std::dec << shift;
    EXPECT_EQ(ScreenPixel(1, 1), dst);  // outside the drawn rectangle
}

std::vector<Param> AllModes() {
    std::vector<Param> out;
    for (int bits : {16, 32})
        for (bool textured : {true, false})
            for (const ModeCase& m : kModes) out.push_back({m, bits, textured});
    return out;
}

// GoogleTest needs unique names of letters, digits and underscores, such as Mode3_16_Graph.
std::string BlendModeName(const ::testing::TestParamInfo<Param>& info) {
    return "Mode" + std::to_string(info.param.m.mode) + "_" + std::to_string(info.param.bits) +
           (info.param.textured ? "_Graph" : "_Box");
}

INSTANTIATE_TEST_SUITE_P(All, GfxBlendModes, ::testing::ValuesIn(AllModes()), BlendModeName);

// Without the blend-operation capability a graph or a box in mode 3 takes three passes
// (invert, add, invert) and still gives destination minus source.
class GfxSubtractWithoutBlendOp : public GfxTest, public ::testing::WithParamInterface<int> {};

TEST_P(GfxSubtractWithoutBlendOp, GivesTheSameResult) {
    // The switch comes before StartWindowed so that the device already lacks the capability when
    // it is made.
    host::SetSwitch("d3d9.caps.no_blendop", 1);
    const int bits = GetParam();
    StartWindowed(bits);
    GraphImage image{};
    AllocXRGB8GraphImage(4, 4, &image);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) SetGraphImagePixel(&image, x, y, 200, 100, 50, 255);
    const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
    FreeGraphImage(&image);
    ASSERT_GE(graph, 0);
    DrawRectangle(0, 0, 32, 32, MakeColorValue(0x40, 0x60, 0x80), 1);
    const uint32_t dst = ScreenPixel(4, 4);
    SetBlendState(3, kParam);
    DrawGraphAt(2, 2, graph, 0);
    // The graph, this box and the outline below do not overlap, so no checked pixel is subtracted
    // from twice.
    DrawRectangle(20, 20, 24, 24, MakeColorValue(200, 100, 50), 1);
    // Exchanged on the device, these corners stay reversed in y: the outline's top edge lies
    // on row 12 and its bottom edge on row 3, outside the ordered rectangle.
    DrawRectangle(28, 4, 22, 12, MakeColorValue(200, 100, 50), 0);
    SetBlendState(0, 0);
    uint32_t src = kSource;
    if (bits == 16) {
        auto five = [](uint32_t c) { return ((c >> 3) << 3) | (c >> 5); };
        src = (five(200) << 16) | (five(100) << 8) | five(50);
    }
    const int tolerance = bits == 16 ? 9 : 2;
    const uint32_t graph_want = Expected({3, Rule::Subtract, 0}, src, dst);
    // At 16 bits the box colour is reduced by Quantize and the graph's by its own five-bit
    // texture, so each needs its own expected value.
    const uint32_t box_want = Expected({3, Rule::Subtract, 0}, Quantize(kSource, bits), dst);
    for (int shift : {16, 8, 0}) {
        EXPECT_NEAR(Channel(ScreenPixel(3, 3), shift), Channel(graph_want, shift), tolerance);
        EXPECT_NEAR(Channel(ScreenPixel(21, 21), shift), Channel(box_want, shift), tolerance);
        for (int y : {3, 12})
            EXPECT_NEAR(Channel(ScreenPixel(25, y), shift), Channel(box_want, shift), tolerance)
                << y;
    }
    EXPECT_EQ(ScreenPixel(25, 8), dst);
    EXPECT_EQ(ScreenPixel(8, 8), dst);  // the inversions stay inside the graph's rectangle
}

INSTANTIATE_TEST_SUITE_P(Depths, GfxSubtractWithoutBlendOp, ::testing::Values(16, 32));

}  // namespace
}  // namespace gfx_test
