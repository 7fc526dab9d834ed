// Graphics start-up on the device, on software surfaces and not at all, and the present.
#include "tests/graphics/gfx_fixture.h"

#include <climits>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/present_screen.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace {

TEST_F(GfxTest, WindowModeStartsOnTheDeviceWithTheDesktopDepth) {
    StartWindowed(32);
    EXPECT_EQ(g_Graphics.hardware_active, 1);
    EXPECT_EQ(GetColorBitDepth(), 32);  // 16 requested, the desktop's format wins
    EXPECT_EQ(g_DeviceFormats.back_buffer, D3DFMT_X8R8G8B8);
    const std::string log = LogText();
    for (const char* line :
         {"DirectDraw オブジェクトの取得を行います....  成功", "初期化に成功しました",
          "IDirect3D9Ex オブジェクトを取得します.... ", "ソフトウエア頂点演算を使用します",
          "画面のフォーマットは D3DFMT_X8R8G8B8 です", "Ｚバッファのフォーマットは D3DFMT_D16 です",
          "16bit カラーフォーマットは D_D3DFMT_R5G6B5 です",
          "アルファテスト用 32bit カラーフォーマットは D_D3DFMT_A8R8G8B8 です",
          "ＤＸＴ１テクスチャフォーマットは D_D3DFMT_DXT1 です",
          "描画用 32bit カラーフォーマットは D_D3DFMT_X8R8G8B8 です",
          "Ｚバッファを作成します.... 成功"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // 640 x 480 gives a 1024 x 512 depth surface.
    D3DSURFACE_DESC desc;
    g_D3D.depth_surface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1024u);
    EXPECT_EQ(desc.Height, 512u);
}

// The depth surface's sides are the smallest powers of two from 1 not below the screen's; a
// side that no int power of two reaches is refused like a surface the device cannot make.
TEST_F(GfxTest, DepthSurfaceSidesArePowersOfTwoForAnyScreenSize) {
    struct Case {
        int width, height;
        UINT want_width, want_height;  // 0: refused
    } cases[] = {
        {640, 480, 1024, 512},
        {1, 1, 1, 1},
        {1025, 2, 2048, 2},
        {16384, 3, 16384, 4},
        {INT_MIN, 0, 1, 1},
        {-1, -2, 1, 1},
        // Larger than the device makes, then larger than an int's powers of two.
        {16385, 1, 0, 0},
        {(1 << 30) + 1, 1, 0, 0},
        {1, INT_MAX, 0, 0},
    };
    StartWindowed();
    const int kept_width = g_Graphics.screen_width, kept_height = g_Graphics.screen_height;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        g_Graphics.screen_width = c.width;
        g_Graphics.screen_height = c.height;
        const int result = CreateZBuffer();
        if (c.want_width == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(g_D3D.depth_surface, nullptr);
            EXPECT_TRUE(LogText().ends_with(
                "Ｚバッファを作成します.... Ｚバッファの作成に失敗しました\r\n"));
            continue;
        }
        EXPECT_EQ(result, 0);
        if (result != 0) continue;
        D3DSURFACE_DESC desc;
        g_D3D.depth_surface->GetDesc(&desc);
        EXPECT_EQ(desc.Width, c.want_width);
        EXPECT_EQ(desc.Height, c.want_height);
    }
    g_Graphics.screen_width = kept_width;
    g_Graphics.screen_height = kept_height;
    EXPECT_EQ(CreateZBuffer(), 0);
}

TEST_F(GfxTest, SixteenBitDesktopGivesASixteenBitBackBuffer) {
    StartWindowed(16);
    EXPECT_EQ(GetColorBitDepth(), 16);
    EXPECT_EQ(g_DeviceFormats.back_buffer, D3DFMT_R5G6B5);
    EXPECT_EQ(MakeColorValue(128, 128, 128), 0x8410u);
    int r, g, b;
    SplitColorValue(0x8410, &r, &g, &b);
    EXPECT_EQ(r, 131);
    EXPECT_EQ(g, 129);
    EXPECT_EQ(b, 131);
}

// Each argument is a byte: only its low eight bits count, and nothing reaches the next channel
// or the bits that carry no channel.
TEST_F(GfxTest, ColorValueTakesTheLowByteOfEachArgument) {
    const int args[] = {0,   1,  127,  128,  255,        256,       257,
                        511, -1, -128, -256, 0x12345678, INT32_MAX, INT32_MIN};
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        StartWindowed(bits);
        ASSERT_EQ(GetColorBitDepth(), bits);
        auto reference = [bits](int r, int g, int b) {
            const uint32_t r8 = r & 0xFF, g8 = g & 0xFF, b8 = b & 0xFF;
            return bits == 16 ? (r8 >> 3) << 11 | (g8 >> 2) << 5 | b8 >> 3
                              : 0xFF000000u | r8 << 16 | g8 << 8 | b8;
        };
        int wrong = 0;
        for (int r : args)
            for (int g : args)
                for (int b : args)
                    if (MakeColorValue(r, g, b) != reference(r, g, b) && ++wrong == 1)
                        ADD_FAILURE() << "first wrong: " << r << ", " << g << ", " << b;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(MakeColorValue(255, 255, 256), bits == 16 ? 0xFFE0u : 0xFFFFFF00u);
        ShutDownLibrary();
    }
}

TEST_F(GfxTest, FullScreenStartsAtTheRequestedDepth) {
    ChangeWindowMode(0);
    for (int bits : {16, 32}) {
        SetScreenResolution(640, 480, bits, 0);
        ASSERT_EQ(StartUpLibrary(), 0) << bits;
        EXPECT_EQ(g_Graphics.hardware_active, 1);
        EXPECT_EQ(g_DeviceFormats.back_buffer, bits == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
        EXPECT_EQ(MakeColorValue(128, 128, 128), bits == 16 ? 0x8410u : 0xFF808080u);
        ShutDownLibrary();
        EXPECT_EQ(d3d9::LiveObjectCount(), baseline_);
    }
}

TEST_F(GfxTest, WithoutADeviceGraphicsRunOnSoftwareSurfacesAndPresentThroughGdi) {
    host::SetSwitch("d3d9.fail.create_device", 1);
    StartWindowed(32);
    EXPECT_EQ(g_Graphics.hardware_active, 0);
    EXPECT_TRUE(IsValidMemImg(&g_SoftScreen.primary));
    EXPECT_NE(LogText().find("Direct3DDevice9Ex の作成に失敗しました"), std::string::npos);
    DrawRectangle(10, 10, 20, 20, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(ScreenPixel(10, 10), 0xFF0000u);
    EXPECT_EQ(ScreenPixel(20, 20), 0u);  // right and bottom exclusive
    ASSERT_EQ(PresentBackScreen(), 0);
    EXPECT_EQ(WindowPixel(15, 15), 0xFF0000u);
    EXPECT_EQ(WindowPixel(5, 5), 0u);
}

TEST_F(GfxTest, ForbiddenHardwareStillNeedsTheLibraries) {
    EXPECT_EQ(SetHardwareRenderFlag(0), 0);
    StartWindowed(32);
    EXPECT_EQ(g_Graphics.hardware_active, 0);
    EXPECT_EQ(g_D3D.d3d, nullptr);
    EXPECT_NE(g_D3D.ddraw, nullptr);
    EXPECT_EQ(SetHardwareRenderFlag(1), -1);  // too late once started
    EXPECT_EQ(GetHardwareRenderFlag(), 0);
    ShutDownLibrary();
    SetHardwareRenderFlag(1);
}

struct MissingLibrary {
    const char* sw;
    const char* line;
};

class GfxMissingLibraryTest : public GfxTest,
                              public ::testing::WithParamInterface<MissingLibrary> {};

TEST_P(GfxMissingLibraryTest, NothingStarts) {
    host::SetSwitch(GetParam().sw, 1);
    ChangeWindowMode(1);
    EXPECT_EQ(StartUpLibrary(), -1);
    EXPECT_NE(LogText().find(GetParam().line), std::string::npos);
    // The failed start takes its window with it, so a later start is not refused as a second
    // copy of the program.
    EXPECT_EQ(g_System.main_window, nullptr);
    EXPECT_EQ(FindWindowA(g_System.window_class_name, nullptr), nullptr);
    host::ClearSwitches();
    StartWindowed(32);
    EXPECT_EQ(g_Graphics.hardware_active, 1);
}

INSTANTIATE_TEST_SUITE_P(
    D3d9AndDirectDraw, GfxMissingLibraryTest,
    ::testing::Values(MissingLibrary{"win32.missing.d3d9", "d3d9.dll の読み込みに失敗しました"},
                      MissingLibrary{"ddraw.fail.create", "オブジェクトの取得に失敗しました"}));

TEST_F(GfxTest, FrontScreenIsShownByTheWindowTimer) {
    StartWindowed(32);
    SelectDrawTarget(-4);
    DrawRectangle(0, 0, 8, 8, MakeColorValue(0, 255, 0), 1);
    for (int i = 0; i < 10 && WindowPixel(2, 2) != 0x00FF00u; ++i) {
        Host().AdvanceMicroseconds(40000);
        PumpWindowMessages();
    }
    EXPECT_EQ(WindowPixel(2, 2), 0x00FF00u);
    // Back to the back screen: the timer ends by itself and shows nothing new.
    SelectDrawTarget(-2);
    DrawRectangle(0, 0, 8, 8, MakeColorValue(0, 0, 255), 1);
    for (int i = 0; i < 5; ++i) {
        Host().AdvanceMicroseconds(40000);
        PumpWindowMessages();
    }
    EXPECT_EQ(WindowPixel(2, 2), 0x00FF00u);
    PresentBackScreen();
    EXPECT_EQ(WindowPixel(2, 2), 0x0000FFu);
}

TEST_F(GfxTest, ScreenResolutionBeforeStartOnlyStores) {
    EXPECT_EQ(SetScreenResolution(0, 480, 16, 0), -1);
    EXPECT_EQ(SetScreenResolution(640, 480, 24, 0), -1);
    EXPECT_EQ(SetScreenResolution(800, 600, 32, 60), 0);
    int w, h, bits;
    GetScreenState(&w, &h, &bits);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(bits, 32);
    SetScreenResolution(640, 480, 16, 0);
}

TEST_F(GfxTest, ScreenResolutionFallsBackAndKeepsDrawing) {
    Host().SetDisplayModes(
        {{320, 240, 16, 60}, {640, 480, 16, 60}, {800, 600, 32, 60}, {1024, 768, 32, 60}});
    ChangeWindowMode(0);
    SetScreenResolution(640, 480, 16, 0);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
    EXPECT_EQ(GetColorBitDepth(), 32);
    // A mode the display lacks: the previous mode comes back.
    EXPECT_EQ(SetScreenResolution(1024, 768, 16, 0), -1);
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    EXPECT_EQ(w, 800);
    // Neither it nor the previous mode: 640 x 480 at 16 bits.
    Host().SetDisplayModes({{320, 240, 16, 60}, {640, 480, 16, 60}});
    EXPECT_EQ(SetScreenResolution(1024, 768, 32, 0), -2);
    EXPECT_EQ(GetColorBitDepth(), 16);
    // The 320x240 request runs as 640x480 with emulation.
    EXPECT_EQ(SetScreenResolution(320, 240, 16, 0), -1);
    int bits;
    GetScreenState(&w, &h, &bits);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(g_Graphics.screen_width, 640);
    EXPECT_EQ(g_Graphics.emulation320, 1);
    DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 255, 255), 1);
    EXPECT_EQ(ScreenPixel(1, 1), 0xFFFFFFu);
}

}  // namespace
}  // namespace gfx_test
