// Matrix builders, rectangle clipping, tile splitting, brightness maximising, and the blend
// modes' pixels on the device.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/math3d.h"
#include "library/softrender/clip_rect.h"

namespace gfx_test {
namespace {

// Feeds fixed inputs to the rectangle, matrix, brightness and tile-splitting functions and
// compares their results with worked-out numbers, then draws with four blend modes and reads the
// pixels back. The rectangle, matrix and brightness tests call their functions without any
// start-up. The tile test starts the library and then overwrites the global texture limit that the
// splitter works from. The blend test sets its host switch first, starts the screen, builds a
// graph, draws it over a grey ground and checks one pixel inside the picture and one outside.
TEST(GfxMath, ClipRectCollapsesOntoTheNearestEdge) {
    struct Case {
        int32_t rect[4], clip[4], want[4];
    } cases[] = {
        {{-10, -10, 50, 50}, {0, 0, 40, 30}, {0, 0, 40, 30}},
        {{700, 10, 800, 20}, {0, 0, 640, 480}, {640, 10, 640, 20}},
        {{50, 50, 10, 10}, {0, 0, 640, 480}, {50, 50, 50, 50}},
    };
    // The loop variable is not const because ClipRect writes its result over c.rect. A rectangle
    // wholly to the right, 700 to 800 against a clip ending at 640, becomes 640 to 640, empty but
    // still inside the clip. A reversed one, 50 to 10, collapses onto its left and top instead of
    // being swapped.
    for (Case& c : cases) {
        ClipRect(c.rect, c.clip);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.rect[i], c.want[i]);
    }
}

TEST(GfxMath, BuildersGiveTheirMatricesOrRefuse) {
    float m[16];
    // The angle is a third of pi, so m[5] = 1 / tan(30 degrees) = 1.7320508 and m[0] is that times
    // 0.75. Depth gives m[10] = 10000 / (10000 - 10) = 1.001001 and m[14] = -10 * m[10].
    ASSERT_EQ(MakePerspectiveMatrix(m, 1.0471976f, 10, 10000, 0.75f), 0);
    EXPECT_NEAR(m[0], 1.2990381, 1e-5);
    EXPECT_NEAR(m[5], 1.7320508, 1e-5);
    EXPECT_NEAR(m[10], 1.001001, 1e-6);
    EXPECT_EQ(m[11], 1.0f);
    EXPECT_NEAR(m[14], -10.01001, 1e-4);
    float keep[16];
    std::memcpy(keep, m, sizeof m);
    // Equal near and far planes leave no depth range to divide by, and a zero angle has a zero
    // tangent. Both calls must return -1 and leave the earlier matrix in m untouched, which the
    // comparison with keep proves.
    EXPECT_EQ(MakePerspectiveMatrix(m, 1.0f, 10, 10, 0.75f), -1);
    EXPECT_EQ(MakePerspectiveMatrix(m, 0.0f, 10, 100, 0.75f), -1);
    EXPECT_EQ(std::memcmp(keep, m, sizeof m), 0);
    // A diagonal matrix whose determinant is the product 0.00000005: not zero, yet small enough to
    // be refused.
    float tiny[16] = {};
    tiny[0] = 0.00000005f;
    tiny[5] = tiny[10] = tiny[15] = 1;
    EXPECT_EQ(MakeInverseMatrix(m, tiny), -1);
    float id[16], inv[16];
    MakeIdentityMatrix(id);
    ASSERT_EQ(MakeInverseMatrix(inv, id), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], id[i]) << i;
}

TEST(GfxMath, BrightnessIsMaximisedKeepingHue) {
    struct Case {
        int in[3], out[3];
    } cases[] = {{{0, 0, 0}, {255, 255, 255}},
                 {{200, 200, 200}, {255, 255, 255}},
                 {{100, 50, 0}, {255, 127, 0}},
                 {{10, 20, 40}, {64, 128, 255}}};
    // For (10, 20, 40) the spread is 30, so S = 30 * 255 / 40 = 191. The middle channel has f = 10
    // * 255 / 30 = 85 and ends at 255 - 170 * 191 / 255 = 128; the smallest has f = 0 and ends at
    // 64.
    for (const Case& c : cases) {
        uint8_t r, g, b;
        MaximizeColorBrightness(c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_EQ(r, c.out[0]);
        EXPECT_EQ(g, c.out[1]);
        EXPECT_EQ(b, c.out[2]);
    }
}

// Every channel from 0 up, against the rule written out plainly: clamp to 255; white when
// all are 0 or equal; else each channel x gives 255 - (255 - f) * S / 255, with
// S = (M - m) * 255 / M and f = (x - m) * 255 / (M - m).
TEST(GfxMath, BrightnessMatchesTheRuleForEveryChannelFromZeroUp) {
    auto reference = [](int r, int g, int b, int out[3]) {
        const int c[3] = {std::min(r, 255), std::min(g, 255), std::min(b, 255)};
        const int big = std::max({c[0], c[1], c[2]}), small = std::min({c[0], c[1], c[2]});
        // Decided before any division: equal channels make big - small zero, and black makes big
        // zero as well. The conditional expressions below evaluate only the chosen branch, so
        // neither divisor is touched for white.
        const bool white = c[0] + c[1] + c[2] == 0 || (c[0] == c[1] && c[1] == c[2]);
        const int s = white ? 0 : (big - small) * 255 / big;
        for (int i = 0; i < 3; ++i)
            out[i] = white ? 255 : 255 - (255 - (c[i] - small) * 255 / (big - small)) * s / 255;
    };
    std::vector<int> values;
    for (int v = 0; v < 256; ++v) values.push_back(v);
    // Values above a byte must act as 255; INT_MAX would overflow the multiplication by 255 if it
    // were not clamped first.
    for (int v : {256, 1000, INT_MAX}) values.push_back(v);
    // The loops cover 259 * 259 * 259 triples, over 17 million, so mismatches are counted and only
    // the first is printed; the total is checked once at the end.
    int wrong = 0;
    for (int r : values)
        for (int g : values)
            for (int b : values) {
                uint8_t got[3];
                int want[3];
                MaximizeColorBrightness(r, g, b, &got[0], &got[1], &got[2]);
                reference(r, g, b, want);
                if ((got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) && ++wrong == 1)
                    ADD_FAILURE() << "first wrong: " << r << ", " << g << ", " << b;
            }
    EXPECT_EQ(wrong, 0);
}

// A negative channel counts as 0: never a division by zero nor a result outside a byte.
TEST(GfxMath, BrightnessTakesNegativeChannelsAsZero) {
    struct Case {
        int in[3], out[3];
    } cases[] = {{{0, 0, -1}, {255, 255, 255}},
                 {{-1, -1, -1}, {255, 255, 255}},
                 {{INT_MIN, INT_MIN, 0}, {255, 255, 255}},
                 {{-5, 10, 10}, {0, 255, 255}},
                 {{INT_MIN, 0, 255}, {0, 0, 255}},
                 {{INT_MAX, INT_MIN, -7}, {255, 0, 0}},
                 {{-10, 100, 50}, {0, 255, 127}},
                 {{INT_MIN, INT_MAX, INT_MIN}, {0, 255, 0}}};
    // Clamping has to come before the arithmetic, since INT_MAX - INT_MIN does not fit an int.
    // (-10, 100, 50) is treated as (0, 100, 50), whose last channel gives 50 * 255 / 100 = 127.
    for (const Case& c : cases) {
        uint8_t r, g, b;
        MaximizeColorBrightness(c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.out[0], c.out[1], c.out[2]}))
            << c.in[0] << ", " << c.in[1] << ", " << c.in[2];
    }
}

TEST_F(GfxTest, TextureTilesSplitLengthsAsSpecified) {
    struct Case {
        int max, length;
        std::vector<int> tiles;
    } cases[] = {{2048, 640, {512, 128}},
                 {2048, 480, {512}},
                 {256, 1000, {256, 256, 256, 256}},
                 {256, 300, {256, 32, 16}},
                 {512, 700, {512, 128, 64}},
                 {2048, 2100, {2048, 32, 16, 8}},
                 {2048, 5, {8}}};
    StartWindowed();
    // Tiles are powers of two no larger than the limit, and together they may overshoot the
    // length: 300 under a limit of 256 gives 256 + 32 + 16 = 304.
    for (const Case& c : cases) {
        g_DeviceCaps.max_texture_size = c.max;
        int out[256];
        const int n = SplitTextureSize(c.length, out, 0);
        EXPECT_EQ(std::vector<int>(out, out + n), c.tiles) << c.length;
    }
    g_DeviceCaps.max_texture_size = 2048;
    int out[4];
    // A last argument of 1 asks for a single tile that covers the whole length, so 640 gives 1024
    // where splitting gave 512 and 128.
    EXPECT_EQ(SplitTextureSize(640, out, 1), 1);
    EXPECT_EQ(out[0], 1024);

    // 256 tiles at most: a length they cannot cover is refused.
    g_DeviceCaps.max_texture_size = 16;
    // The array has exactly 256 slots. At 16 pixels a tile they reach 4096, so 4097 would need a
    // 257th.
    int many[256];
    EXPECT_EQ(SplitTextureSize(4096, many, 0), 256);
    EXPECT_EQ(many[255], 16);
    EXPECT_EQ(SplitTextureSize(4097, many, 0), -1);
    EXPECT_EQ(SplitTextureSize(INT_MAX, many, 1), -1);
}

// Destination 0x404040, source from a 1x1 picture of (200, 100, 50), parameter 128.
struct BlendCase {
    int mode;
    // False runs the case with the host's no_blendop switch set; subtract is listed both ways and
    // must give the same pixel.
    bool blend_op;
    uint32_t want;  // from the device's factors: per channel
};

class GfxBlend : public GfxTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(GfxBlend, ModeGivesTheDeviceArithmetic) {
    if (!GetParam().blend_op) host::SetSwitch("d3d9.caps.no_blendop", 1);
    StartWindowed(32);
    GraphImage image{};
    // All sixteen pixels get one colour, so the pixel read back does not depend on which source
    // pixel lands there.
    AllocXRGB8GraphImage(4, 4, &image);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) SetGraphImagePixel(&image, x, y, 200, 100, 50, 255);
    const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
    // Freed before the handle is checked, so a failed creation that ends the test does not leak
    // the image.
    FreeGraphImage(&image);
    ASSERT_GE(graph, 0);
    DrawRectangle(0, 0, 16, 16, MakeColorValue(0x40, 0x40, 0x40), 1);
    SetBlendState(GetParam().mode, 128);
    DrawGraphAt(2, 2, graph, 0);
    SetBlendState(0, 0);
    const uint32_t got = ScreenPixel(3, 3), want = GetParam().want;
    // Channels are compared one by one, within 2, to allow for rounding in the blend. Alpha red is
    // 64 + (200 - 64) * 128 / 255 = 132, or 0x84; subtract red is 64 - 100, which stops at 0.
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                    static_cast<int>((want >> shift) & 0xFF), 2)
            << std::hex << got << " " << want;
    // This pixel lies in the grey rectangle but outside the picture drawn at (2, 2), so blending
    // must leave it alone.
    EXPECT_EQ(ScreenPixel(1, 1), 0x404040u);
}

// Alpha a = 128/255: alpha d + (s - d) a; add d + s a; subtract d - s a; multiply s d / 255.
INSTANTIATE_TEST_SUITE_P(Modes, GfxBlend,
                         ::testing::Values(BlendCase{1, true, 0x845239},
                                           BlendCase{2, true, 0xA47259},
                                           BlendCase{3, true, 0x000E27},
                                           BlendCase{3, false, 0x000E27},
                                           BlendCase{4, true, 0x32190C}));

}  // namespace
}  // namespace gfx_test
