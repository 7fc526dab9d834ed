// Masked drawing. Until a program's first mask call makes the mask screen, masking cannot be
// switched on and the brackets only count; the tests play the mask's creator to show that,
// once one exists, draws land only where the mask lets them through, on the device and in
// software, nested brackets copy and compose once, and the mask screen follows a restore.
#include "tests/graphics/gfx_fixture.h"
#include "tests/graphics/mask_fixture.h"

#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "library/graphics/device_formats.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/masks.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/text_draw.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace {

constexpr uint32_t kMaskBlue = 0x0000FF, kMaskRed = 0xFF0000;

TEST_F(GfxTest, WithoutAMaskScreenMaskingStaysOffAndTheBracketsOnlyCount) {
    StartWindowed(32);
    EXPECT_EQ(GetMaskUseFlag(), 1);
    EXPECT_EQ(EnableMaskDrawing(1), -1);
    EXPECT_EQ(EnableMaskDrawing(0), -1);
    EXPECT_EQ(GetMaskUseFlag(), 1);
    EXPECT_EQ(IsMaskDrawingActive(), 0);
    EXPECT_EQ(BeginMaskDraw(0, 0, 10, 10), 0);
    EXPECT_EQ(BeginMaskDraw(0, 0, 10, 10), 0);
    EXPECT_EQ(g_MaskScreen.nesting, 2);
    EXPECT_EQ(EndMaskDraw(0, 0, 10, 10), 0);
    EXPECT_EQ(EndMaskDraw(0, 0, 10, 10), 0);
    EXPECT_EQ(g_MaskScreen.nesting, 0);
    DrawRectangle(0, 0, 10, 10, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(ScreenPixel(5, 5), kMaskRed);
    // A restore finds no mask screen to build either.
    RestoreGraphicsAsIs();
    EXPECT_EQ(g_MaskScreen.bytes, nullptr);
    EXPECT_EQ(g_RenderCache.render_target, g_D3D.back_buffer);
}

TEST_F(GfxTest, TheDeviceGetsBothMaskFormats) {
    StartWindowed(32);
    EXPECT_EQ(g_DeviceFormats.entry[kFormatMaskColor], D3DFMT_X8R8G8B8);
    EXPECT_EQ(g_DeviceFormats.entry[kFormatMaskAlpha], D3DFMT_A8R8G8B8);
    ShutDownLibrary();
    host::SetSwitch("d3d9.format.off.A8R8G8B8", 1);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(g_DeviceFormats.entry[kFormatMaskAlpha], D3DFMT_A4R4G4B4);
}

enum class Mode { DeviceA8, DeviceA4, Software };

class MaskedDrawing : public GfxTest, public ::testing::WithParamInterface<Mode> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (GetParam() == Mode::DeviceA4) host::SetSwitch("d3d9.format.off.A8R8G8B8", 1);
        if (GetParam() == Mode::Software) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, GetParam() == Mode::Software ? 0 : 1);
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 255), 1);
        WriteFile("pic.png", PicturePng(40, 30));
        graph_ = LoadGraphFile("pic.png");
        ASSERT_GE(graph_, 0);
    }

    int graph_ = -1;
};

TEST_P(MaskedDrawing, DrawsLandOnlyWhereTheMaskLetsThrough) {
    DrawGraphAt(300, 300, graph_, 0);  // unmasked, as the device's formats give it
    PutMask([](int x, int) { return x >= 100; });
    EXPECT_EQ(IsMaskDrawingActive(), 1);
    DrawRectangle(0, 0, 200, 20, MakeColorValue(255, 0, 0), 1);
    DrawGraphAt(80, 30, graph_, 0);
    DrawSegment(0, 70, 200, 70, MakeColorValue(255, 0, 0), 1);
    DrawSegment(0, 90, 200, 90, MakeColorValue(255, 0, 0), 5);
    EXPECT_EQ(ScreenPixel(50, 10), kMaskRed);
    EXPECT_EQ(ScreenPixel(99, 10), kMaskRed);
    EXPECT_EQ(ScreenPixel(100, 10), kMaskBlue);
    EXPECT_EQ(ScreenPixel(150, 10), kMaskBlue);
    EXPECT_EQ(ScreenPixel(85, 35), ScreenPixel(305, 305));
    EXPECT_EQ(ScreenPixel(110, 35), kMaskBlue);
    EXPECT_EQ(ScreenPixel(50, 70), kMaskRed);
    EXPECT_EQ(ScreenPixel(150, 70), kMaskBlue);
    EXPECT_EQ(ScreenPixel(50, 90), kMaskRed);
    EXPECT_EQ(ScreenPixel(150, 90), kMaskBlue);
    EXPECT_EQ(g_MaskScreen.nesting, 0);
    // The reverse flag swaps the two meanings.
    g_MaskScreen.reverse = 1;
    DrawRectangle(0, 100, 200, 120, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(ScreenPixel(50, 110), kMaskBlue);
    EXPECT_EQ(ScreenPixel(150, 110), kMaskRed);
    g_MaskScreen.reverse = 0;
    // Clearing while masking clears the target itself.
    ClearDrawTarget(nullptr);
    EXPECT_EQ(ScreenPixel(150, 10), 0u);
    // Masking off: draws go straight to the target again.
    ASSERT_EQ(EnableMaskDrawing(0), 0);
    DrawRectangle(0, 0, 200, 20, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(ScreenPixel(150, 10), kMaskRed);
}

TEST_P(MaskedDrawing, AnOpenMaskLooksUnmaskedAndAClosedOneKeepsTheTarget) {
    DrawGraphAt(0, 0, graph_, 0);
    SetBlendState(1, 128);
    DrawRectangle(5, 5, 30, 20, MakeColorValue(255, 255, 0), 1);
    SetBlendState(0, 255);
    PutMask([](int, int) { return false; });
    DrawGraphAt(100, 0, graph_, 0);
    SetBlendState(1, 128);
    DrawRectangle(105, 5, 130, 20, MakeColorValue(255, 255, 0), 1);
    SetBlendState(0, 255);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(ScreenPixel(100 + x, y), ScreenPixel(x, y)) << x << "," << y;
    PutMask([](int, int) { return true; });
    DrawGraphAt(200, 0, graph_, 0);
    DrawRectangle(200, 40, 260, 60, MakeColorValue(255, 0, 0), 1);
    for (auto [x, y] : {std::pair{200, 0}, {239, 29}, {230, 50}})
        EXPECT_EQ(ScreenPixel(x, y), kMaskBlue);
}

TEST_P(MaskedDrawing, NestedBracketsCopyAndComposeOnce) {
    PutMask([](int x, int) { return x >= 100; });
    // Inside one outer bracket, the second box blends over the first on the mask screen: a
    // second copy of the target would have put blue back under it.
    ASSERT_EQ(BeginMaskDraw(0, 0, 200, 50), 0);
    DrawRectangle(0, 0, 200, 50, MakeColorValue(255, 0, 0), 1);
    SetBlendState(1, 128);
    DrawRectangle(0, 0, 200, 50, MakeColorValue(0, 255, 0), 1);
    SetBlendState(0, 255);
    EXPECT_EQ(g_MaskScreen.nesting, 1);
    ASSERT_EQ(EndMaskDraw(0, 0, 200, 50), 0);
    EXPECT_EQ(g_MaskScreen.nesting, 0);
    const uint32_t mixed = ScreenPixel(50, 25);
    EXPECT_GT((mixed >> 16) & 0xFF, 100u) << std::hex << mixed;
    EXPECT_GT((mixed >> 8) & 0xFF, 100u) << std::hex << mixed;
    EXPECT_EQ(mixed & 0xFF, 0u) << std::hex << mixed;
    EXPECT_EQ(ScreenPixel(150, 25), kMaskBlue);
    // A rectangle outside the draw area copies and composes nothing.
    SetClipRect(0, 0, 100, 100);
    EXPECT_EQ(BeginMaskDraw(300, 300, 400, 400), 0);
    EXPECT_EQ(EndMaskDraw(300, 300, 400, 400), 0);
    EXPECT_EQ(g_MaskScreen.nesting, 0);
    EXPECT_EQ(ScreenPixel(50, 25), mixed);
}

TEST_P(MaskedDrawing, TextIsMaskedToo) {
    const int font = CreateFontToHandle(nullptr, 24, 3, -1, -1, -1, 0, -1, -1);
    ASSERT_GE(font, 0);
    PutMask([](int x, int) { return x >= 100; });
    DrawRectangle(0, 0, 200, 40, MakeColorValue(0, 0, 0), 1);
    for (int i = 0; i < 20; ++i)
        DrawTextToHandle(i * 10, 5, "W", MakeColorValue(255, 255, 255), font, 0, 0);
    int lit_left = 0, lit_right = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (ScreenPixel(x, y) == 0xFFFFFFu) ++(x < 100 ? lit_left : lit_right);
    EXPECT_GT(lit_left, 50);
    EXPECT_EQ(lit_right, 0);
}

// Under a mask that lets everything through, text sets the pixels it sets unmasked, also the ink
// that hinting puts above the text's top (the full-width overline at size 16 inks the row above
// it in the plain and anti-aliased fonts).
TEST_P(MaskedDrawing, AnOpenMaskKeepsGlyphInkAboveTheText) {
    const char* overline = "\x81\x50";
    const uint32_t white = MakeColorValue(255, 255, 255);
    int types_with_ink_above = 0;
    for (int type : {0, 1, 2, 3}) {
        const int font = CreateFontToHandle(nullptr, 16, -1, type, -1, -1, 0, -1, -1);
        ASSERT_GE(font, 0);
        DrawRectangle(0, 0, 640, 100, MakeColorValue(0, 0, 0), 1);
        DrawTextToHandle(20, 50, overline, white, font, 0, 0);
        PutMask([](int, int) { return false; });
        DrawTextToHandle(220, 50, overline, white, font, 0, 0);
        ASSERT_EQ(EnableMaskDrawing(0), 0);
        bool above = false;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                ASSERT_EQ(ScreenPixel(200 + x, y), ScreenPixel(x, y))
                    << "type " << type << " at " << x << "," << y;
                above = above || (y < 50 && ScreenPixel(x, y) != 0u);
            }
        types_with_ink_above += above;
        DeleteFontToHandle(font);
    }
    EXPECT_GT(types_with_ink_above, 0);
}

// Under a mask that lets everything through, an outline, line or box sets exactly the pixels it
// sets unmasked, whatever order its corners come in: the brackets cover all it touches, also
// the rows and columns beside equal or reversed corners.
TEST_P(MaskedDrawing, AnOpenMaskKeepsEveryPixelOfOutlinesLinesAndBoxes) {
    const uint32_t color = MakeColorValue(255, 255, 0);
    struct Shape {
        const char* name;
        std::function<void(const std::array<int, 4>&)> draw;
    };
    const Shape shapes[] = {
        {"outline", [&](const auto& c) { DrawRectangle(c[0], c[1], c[2], c[3], color, 0); }},
        {"box", [&](const auto& c) { DrawRectangle(c[0], c[1], c[2], c[3], color, 1); }},
        {"line", [&](const auto& c) { DrawSegment(c[0], c[1], c[2], c[3], color, 1); }},
        {"thick line", [&](const auto& c) { DrawSegment(c[0], c[1], c[2], c[3], color, 3); }},
    };
    std::vector<std::array<int, 4>> corners = {
        {10, 100, 300, 100}, {315, 8, 302, 86}, {293, 292, 386, 276}, {60, 20, 60, 90},
        {70, 70, 70, 70},    {639, 479, 0, 0},  {-5, 470, 645, 485},
    };
    std::mt19937 rng(56);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (corners.size() < 48) {
        const int x1 = pick(-8, 647), y1 = pick(-8, 487);
        auto near = [&](int v, int lo, int hi) {
            const int how = pick(0, 3);
            return how == 0 ? v : how == 1 ? v + pick(-3, 3) : pick(lo, hi);
        };
        corners.push_back({x1, y1, near(x1, -8, 647), near(y1, -8, 487)});
    }
    PutMask([](int, int) { return false; });
    auto picture = [&](bool masked, const Shape& shape, const std::array<int, 4>& c) {
        EXPECT_EQ(EnableMaskDrawing(0), 0);
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 255), 1);
        EXPECT_EQ(EnableMaskDrawing(masked ? 1 : 0), 0);
        shape.draw(c);
        return ScreenPixels();
    };
    for (const Shape& shape : shapes)
        for (const auto& c : corners) {
            const std::vector<uint32_t> plain = picture(false, shape, c);
            const std::vector<uint32_t> masked = picture(true, shape, c);
            int set = 0, lost = 0;
            for (size_t i = 0; i < plain.size(); ++i) {
                set += plain[i] != kMaskBlue;
                lost += plain[i] != masked[i];
            }
            EXPECT_EQ(lost, 0) << shape.name << " (" << c[0] << ", " << c[1] << ", " << c[2] << ", "
                               << c[3] << ") sets " << set;
        }
}

// The mask covers the screen only: on a graph larger than the screen, draws inside the screen's
// part are masked and what lies beyond is left alone.
TEST_P(MaskedDrawing, ATargetLargerThanTheScreenIsMaskedInsideTheScreenPart) {
    SetCreateGraphDrawTargetFlag(1);
    const int big = MakeDrawableGraph(800, 600);
    SetCreateGraphDrawTargetFlag(0);
    ASSERT_GE(big, 0);
    PutMask([](int x, int) { return x >= 100; });
    ASSERT_EQ(SelectDrawTarget(big), 0);
    DrawRectangle(0, 0, 800, 600, MakeColorValue(0, 0, 255), 1);
    DrawRectangle(0, 0, 200, 20, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(g_MaskScreen.nesting, 0);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    ASSERT_EQ(EnableMaskDrawing(0), 0);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    DrawGraphAt(0, 0, big, 0);
    EXPECT_EQ(ScreenPixel(50, 10), kMaskRed);
    EXPECT_EQ(ScreenPixel(150, 10), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, MaskedDrawing,
                         ::testing::Values(Mode::DeviceA8, Mode::DeviceA4, Mode::Software),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param == Mode::DeviceA8   ? "DeviceA8"
                                                : info.param == Mode::DeviceA4 ? "DeviceA4"
                                                                               : "Software");
                         });

// A reset releases the mask screen and builds it again, empty: the mask does not survive it,
// but masking goes on.
TEST_F(GfxTest, ARestoreBuildsTheMaskScreenAgainWithAnEmptyMask) {
    StartWindowed(32);
    PutMask([](int x, int) { return x >= 100; });
    RestoreGraphicsAsIs();
    ASSERT_NE(g_MaskScreen.screen_surface, nullptr);
    EXPECT_EQ(IsMaskDrawingActive(), 1);
    EXPECT_EQ(g_RenderCache.render_target, g_MaskScreen.screen_surface);
    EXPECT_EQ(g_MaskScreen.bytes[150], 0);
    DrawRectangle(0, 0, 200, 20, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(ScreenPixel(150, 10), kMaskRed);
    // Shut-down releases it all (the fixture checks that no device object is left).
    const int live = CountLiveBlocks();
    ShutDownLibrary();
    EXPECT_EQ(g_MaskScreen.bytes, nullptr);
    EXPECT_EQ(g_MaskScreen.made, 0);
    EXPECT_LT(CountLiveBlocks(), live);
}

TEST_F(GfxTest, MaskHandlesAreCheckedAndReleased) {
    StartWindowed(32);
    const int live = CountLiveBlocks();
    for (int slot : {3, 7, 511}) {
        g_MaskTable[slot].check = static_cast<uint32_t>(slot + 1);
        g_MaskTable[slot].bytes = static_cast<uint8_t*>(AllocMemory(64));
        g_MaskTable[slot].in_use = 1;
    }
    const int handle3 = ((4 | 0x2800) << 16) | 3;
    EXPECT_EQ(ReleaseMaskHandle(((5 | 0x2800) << 16) | 3), -1);    // wrong check value
    EXPECT_EQ(ReleaseMaskHandle(((4 | 0x2800) << 16) | 4), -1);    // free slot
    EXPECT_EQ(ReleaseMaskHandle(0x08000000 | (4 << 16) | 3), -1);  // another kind
    EXPECT_EQ(ReleaseMaskHandle(((4 | 0x2800) << 16) | 600), -1);
    EXPECT_EQ(ReleaseMaskHandle(-1), -1);
    EXPECT_EQ(ReleaseMaskHandle(handle3), 0);
    EXPECT_EQ(ReleaseMaskHandle(handle3), -1);
    EXPECT_EQ(ReleaseAllMaskHandles(), 0);
    for (const MaskRecord& r : g_MaskTable) EXPECT_EQ(r.in_use, 0);
    EXPECT_EQ(CountLiveBlocks(), live);
}

}  // namespace
}  // namespace gfx_test
