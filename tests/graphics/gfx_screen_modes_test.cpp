// Screen modes after start-up: the 320x240 emulation's present scaling, the switch between
// full screen and a window, and the modes a program asks for, made or refused before anything
// is torn down; on the device and on software surfaces.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>
#include <climits>

#include "library/doriz.h"

#include "library/graphics/blend_table.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"
#include "library/system/time_wait.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/masks.h"

namespace gfx_test {
namespace {

// GetParam: true on the device, false on software surfaces.
class GfxScreenModes : public GfxTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (!GetParam()) host::SetSwitch("d3d9.fail.create_device", 1);
        Host().SetDisplayModes({{640, 480, 16, 60}, {640, 480, 32, 60}, {800, 600, 32, 60}});
    }
};

TEST_P(GfxScreenModes, Emulated320x240IsShownTwiceAsLargeFromTheTopLeftQuarter) {
    ChangeWindowMode(0);
    SetScreenResolution(320, 240, 32, 0);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(g_Graphics.hardware_active, GetParam() ? 1 : 0);
    SelectDrawTarget(-2);
    EXPECT_EQ(g_Graphics.screen_width, 640);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 255), 1);
    DrawRectangle(0, 0, 320, 240, MakeColorValue(0, 0, 0), 1);
    DrawRectangle(3, 5, 4, 6, MakeColorValue(255, 0, 0), 1);
    DrawRectangle(319, 239, 320, 240, MakeColorValue(0, 255, 0), 1);
    ASSERT_EQ(PresentBackScreen(), 0);
    // Each pixel of the quarter becomes a 2 x 2 block; the rest of the picture is not shown.
    for (int y = 10; y < 12; ++y)
        for (int x = 6; x < 8; ++x) EXPECT_EQ(WindowPixel(x, y), 0xFF0000u) << x << "," << y;
    for (auto [x, y] : {std::pair{5, 10}, {8, 10}, {6, 9}, {6, 12}})
        EXPECT_EQ(WindowPixel(x, y), 0u) << x << "," << y;
    EXPECT_EQ(WindowPixel(638, 478), 0x00FF00u);
    EXPECT_EQ(WindowPixel(639, 479), 0x00FF00u);
    EXPECT_EQ(WindowPixel(637, 477), 0u);
    EXPECT_EQ(WindowPixel(400, 300), 0u);  // blue only outside the quarter, never shown
}

// A mode change ends graphics and starts it again: graphs made before are gone (their handles
// fail cleanly) and graphs loaded afterwards draw their pixels at the new depth.
TEST_P(GfxScreenModes, SwitchBetweenFullScreenAndWindowKeepsDrawing) {
    Host().SetDesktop(1280, 1024, 32);
    ChangeWindowMode(0);
    SetScreenResolution(640, 480, 16, 0);
    ASSERT_EQ(StartUpLibrary(), 0);
    WriteFile("pic.img", PicturePng(10, 10));
    const int before = LoadGraphFile("pic.img");
    ASSERT_GE(before, 0);
    EXPECT_EQ(GetColorBitDepth(), 16);
    for (int mode : {1, 0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(ChangeWindowMode(mode), 0);
        EXPECT_EQ(g_Graphics.hardware_active, GetParam() ? 1 : 0);
        // A window on the device takes the desktop's depth; software surfaces keep theirs.
        if (mode == 1 && GetParam()) {
            EXPECT_EQ(GetColorBitDepth(), 32);
        }
        EXPECT_EQ(DrawGraphAt(0, 0, before, 0), -1);
        const int graph = LoadGraphFile("pic.img");
        ASSERT_GE(graph, 0);
        SelectDrawTarget(-2);
        ASSERT_EQ(DrawGraphAt(2, 3, graph, 0), 0);
        const int bits = GetColorBitDepth();
        // Graphs in 16-bit textures keep five bits of each channel.
        uint32_t want = PicturePixel(4, 4);
        if (bits == 16 && GetParam()) {
            auto five = [](uint32_t c) { return ((c >> 3) << 3) | (c >> 5); };
            want =
                (five(want >> 16 & 0xFF) << 16) | (five(want >> 8 & 0xFF) << 8) | five(want & 0xFF);
        }
        EXPECT_EQ(ScreenPixel(6, 7), Quantize(want, bits));
        ASSERT_EQ(PresentBackScreen(), 0);
        EXPECT_EQ(WindowPixel(6, 7), Quantize(want, bits));
    }
}

// Fonts go with the device, but the default font comes back at the size and thickness it had.
TEST_P(GfxScreenModes, DefaultFontSizeAndThicknessSurviveAModeChange) {
    StartWindowed(32);
    SetDefaultFontSize(24);
    SetDefaultFontThickness(9);
    const int own = CreateFontToHandle(nullptr, 12, 3, -1, -1, -1, 0, -1, -1);
    ASSERT_EQ(CheckFontHandleValid(own), 1);
    ASSERT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
    EXPECT_EQ(CheckFontHandleValid(own), 0);
    const int font = GetDefaultFontHandle();
    ASSERT_EQ(CheckFontHandleValid(font), 1);
    int size = 0, thickness = 0;
    ASSERT_EQ(GetFontStateToHandle(nullptr, &size, &thickness, font), 0);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(thickness, 9);
    // The settings themselves were carried, so the next text call keeps the font.
    RefreshDefaultFont();
    EXPECT_EQ(GetDefaultFontHandle(), font);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    ASSERT_EQ(GetFontStateToHandle(nullptr, &size, &thickness, GetDefaultFontHandle()), 0);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(thickness, 9);
}

// A new size makes the graphics anew: graphs and masks go with the fonts; soft images, which
// are no graphics, stay.
TEST_P(GfxScreenModes, AModeChangeTakesGraphsMasksAndFontsButKeepsSoftImages) {
    StartWindowed(32);
    const int graph = MakeDrawableGraph(8, 8);
    const int mask = CreateMaskHandle(4, 4);
    const int font = CreateFontToHandle(nullptr, 12, 3, -1, -1, -1, 0, -1, -1);
    const int soft = CreateSoftImage(2, 2);
    ASSERT_GE(graph, 0);
    ASSERT_GE(mask, 0);
    ASSERT_EQ(CheckFontHandleValid(font), 1);
    ASSERT_GE(soft, 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    ASSERT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
    EXPECT_NE(IsGraphHandleValid(graph), 1);
    EXPECT_EQ(GetMaskSize(mask, nullptr, nullptr), -1);
    EXPECT_EQ(CheckFontHandleValid(font), 0);
    EXPECT_EQ(EnableMaskDrawing(1), -1);
    int w = 0;
    EXPECT_EQ(GetSoftImageSize(soft, &w, nullptr), 0);
    EXPECT_EQ(w, 2);
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, GfxScreenModes, ::testing::Values(true, false));

// Entering and leaving full screen on the device changes the display mode, whose
// WM_DISPLAYCHANGE ends the switch's wait at once instead of at its one-second bound.
TEST_F(GfxTest, ASwitchOnTheDeviceEndsOnTheDisplayChangeItCauses) {
    Host().SetDesktop(1280, 1024, 32);
    ChangeWindowMode(0);
    SetScreenResolution(640, 480, 16, 0);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(g_Graphics.hardware_active, 1);
    for (int mode : {1, 0, 1}) {
        SCOPED_TRACE(mode);
        const int32_t start = GetTickMilliseconds();
        ASSERT_EQ(ChangeWindowMode(mode), 0);
        EXPECT_EQ(g_System.display_changed, 1);
        EXPECT_LT(GetTickMilliseconds() - start, 700);
    }
}

TEST_F(GfxTest, BuiltInWhiteTextureComesBackAfterGraphsAreDeleted) {
    StartWindowed(32);
    SetTransparentColor(1, 2, 3);
    DrawRectangle(0, 0, 16, 16, MakeColorValue(0, 0, 0), 1);
    SetBlendState(13, 255);
    DrawRectangle(0, 0, 4, 4, MakeColorValue(40, 20, 10), 1);  // add, colour times four
    EXPECT_EQ(ScreenPixel(1, 1), 0xA05028u);
    const int white = g_RenderCache.white_graph;
    ASSERT_NE(GetGraphRecord(white), nullptr);
    EXPECT_EQ(g_DrawState.transparent_color, 0x010203u);  // put back after the creation
    DeleteAllGraphs();
    EXPECT_EQ(g_RenderCache.white_graph, 0);
    DrawRectangle(8, 8, 12, 12, MakeColorValue(40, 20, 10), 1);
    EXPECT_EQ(ScreenPixel(9, 9), 0xA05028u);
    EXPECT_NE(GetGraphRecord(g_RenderCache.white_graph), nullptr);
    SetBlendState(0, 0);
}

int LogLines() {
    const std::string log = LogText();
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// GetParam: true on the device, false on software surfaces.
class ScreenModeRequests : public GfxTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (!GetParam()) host::SetSwitch("d3d9.fail.create_device", 1);
        Host().SetDisplayModes({{640, 480, 16, 60}, {640, 480, 32, 60}, {800, 600, 32, 60}});
    }

    void Start(int window_mode, int bits) {
        ChangeWindowMode(window_mode);
        ASSERT_EQ(SetScreenResolution(640, 480, bits, 60), 0);
        ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_EQ(GetHardwareActiveFlag(), GetParam() ? 1 : 0);
        SelectDrawTarget(-2);
    }
};

// The layer is the screen's size; a device whose largest texture is smaller cannot hold it.
TEST_P(ScreenModeRequests, MaskCallsOnAScreenOfAnyAllowedSizeWorkOrFailWithALine) {
    Start(1, 32);
    struct Case {
        int width, height;
    };
    const Case kSizes[] = {{4096, 100}, {100, 4096}, {8192, 100}, {2048, 2048}};
    for (const Case& c : kSizes) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(SetScreenResolution(c.width, c.height, 32, 60), 0);
        const bool fits = !GetParam() || (c.width <= 2048 && c.height <= 2048);
        const int lines = LogLines();
        const int fill = FillMaskLayer(0);
        const int mask = CreateMaskHandle(4, 4);
        const int put = PutMaskOnLayer(0, 0, mask, 0);
        if (fits) {
            EXPECT_EQ(fill, 0);
            EXPECT_GE(mask, 0);
            EXPECT_EQ(put, 0);
            EXPECT_EQ(LogLines(), lines);
            ASSERT_EQ(EnableMaskDrawing(1), 0);
            // The closed layer keeps a draw off the screen.
            DrawRectangle(0, 0, 8, 8, MakeColorValue(255, 0, 0), 1);
            EXPECT_NE(ScreenPixel(2, 2), 0xFF0000u);
            EnableMaskDrawing(0);
        } else {
            EXPECT_EQ(fill, -1);
            EXPECT_EQ(mask, -1);
            EXPECT_EQ(put, -1);
            EXPECT_EQ(LogLines(), lines + 3);
            EXPECT_NE(LogText().find("マスク用イメージテクスチャの作成に失敗しました"),
                      std::string::npos);
        }
        // The program goes on drawing.
        EXPECT_EQ(DrawRectangle(0, 0, 8, 8, MakeColorValue(0, 255, 0), 1), 0);
        EXPECT_EQ(ScreenPixel(2, 2), 0x00FF00u);
        EXPECT_EQ(PresentBackScreen(), 0);
    }
}

// Requests that cannot be made, after start-up in a window and in full screen.
TEST_P(ScreenModeRequests, ARefusedRequestAfterStartUpKeepsEveryHandleAndLogsOneLine) {
    struct Case {
        const char* name;
        int window_mode, width, height, bits;
    };
    const Case kCases[] = {
        {"TooWide", 1, 8193, 100, 32},
        {"MinusOne", 1, -1, -1, 32},
        {"Huge", 1, 100000, 100000, 32},
        {"IntMin", 1, INT_MIN, 480, 32},
        {"EightBits", 1, 640, 480, 8},
        {"NoDepth", 1, 640, 480, 0},
        // A window has the desktop's 32 bits.
        {"WindowAt16", 1, 320, 240, 16},
        {"FullScreenTooWide", 0, 8193, 100, 16},
        {"FullScreenMinusOne", 0, -1, -1, 16},
        {"FullScreenEightBits", 0, 640, 480, 8},
        // The display lists 800x600 at 32 bits only.
        {"FullScreenDepthNotListed", 0, 800, 600, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Start(c.window_mode, 16);
        WriteFile("pic.img", PicturePng(10, 10));
        const int graph = LoadGraphFile("pic.img");
        const int font = CreateFontToHandle(nullptr, 12, 3, -1, -1, -1, 0, -1, -1);
        const int mask = CreateMaskHandle(4, 4);
        ASSERT_GE(graph, 0);
        ASSERT_EQ(CheckFontHandleValid(font), 1);
        ASSERT_GE(mask, 0);
        int w = 0, h = 0, bits = 0;
        GetScreenState(&w, &h, &bits);
        const int lines = LogLines();

        EXPECT_EQ(SetScreenResolution(c.width, c.height, c.bits, 60), -1);
        EXPECT_EQ(LogLines(), lines + 1);
        EXPECT_EQ(IsGraphHandleValid(graph), 1);
        EXPECT_EQ(CheckFontHandleValid(font), 1);
        EXPECT_EQ(GetMaskSize(mask, nullptr, nullptr), 0);
        EXPECT_EQ(GetWindowModeFlag(), c.window_mode);
        int now_w = 0, now_h = 0, now_bits = 0;
        GetScreenState(&now_w, &now_h, &now_bits);
        EXPECT_EQ(now_w, w);
        EXPECT_EQ(now_h, h);
        EXPECT_EQ(now_bits, bits);
        SelectDrawTarget(-2);
        EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        ShutDownLibrary();
        g_Graphics = GraphicsSystemState{};
    }
}

// What a request gets when it can be made; in full screen a size the display lacks goes on in
// a window, as it does at start-up.
TEST_P(ScreenModeRequests, ARequestAfterStartUpIsMadeAsAtStartUp) {
    struct Case {
        const char* name;
        int window_mode, width, height, bits;
        int window_after;
    };
    const Case kCases[] = {
        {"WindowAt32", 1, 320, 240, 32, 1},     {"FullScreenListed", 0, 800, 600, 32, 0},
        {"FullScreenHd", 0, 1920, 1080, 32, 1}, {"FullScreenSmall", 0, 100, 100, 32, 1},
        {"FullScreenOnePixel", 0, 1, 1, 32, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Start(c.window_mode, 32);
        EXPECT_EQ(SetScreenResolution(c.width, c.height, c.bits, 60), 0);
        EXPECT_EQ(GetWindowModeFlag(), c.window_after);
        int w = 0, h = 0, bits = 0;
        GetScreenState(&w, &h, &bits);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(bits, c.bits);
        SelectDrawTarget(-2);
        EXPECT_EQ(DrawRectangle(0, 0, 1, 1, MakeColorValue(255, 0, 0), 1), 0);
        EXPECT_EQ(ScreenPixel(0, 0), 0xFF0000u);
        EXPECT_EQ(PresentBackScreen(), 0);
        ShutDownLibrary();
        g_Graphics = GraphicsSystemState{};
    }
}

// A setting the library could not start with, or that GetWindowModeFlag could not answer, is
// refused when it is made, before start-up and after.
TEST_P(ScreenModeRequests, SettersRefuseWhatCannotBeUsed) {
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const Case kCases[] = {
        {"EightBits", [] { return SetScreenResolution(640, 480, 8, 60); }},
        {"ZeroWidth", [] { return SetScreenResolution(0, 480, 16, 60); }},
        {"WindowModeMinusOne", [] { return ChangeWindowMode(-1); }},
        {"WindowModeTwo", [] { return ChangeWindowMode(2); }},
        {"WindowModeIntMax", [] { return ChangeWindowMode(INT_MAX); }},
    };
    // Before start-up there is no log file to count lines in.
    ChangeWindowMode(0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(GetWindowModeFlag(), 0);
    }
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(GetWindowModeFlag(), 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " after start-up");
        const int lines = LogLines();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(LogLines(), lines + 1);
        EXPECT_EQ(GetWindowModeFlag(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, ScreenModeRequests, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Device" : "Software"; });

}  // namespace
}  // namespace gfx_test
