// The restore on the SDL host: a full-screen window that loses the focus and gets it back
// makes its device again and shows its pictures in the game's display mode. SDL's headless
// driver stands in for a display; the focus changes are SDL's own window events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/present_screen.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/d3d9/d3d9_testing.h"
#include "tests/graphics/image_writers.h"
#include "tests/support/sdl_host_for_test.h"

namespace {

void PushFocus(Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = event;
    // The library's only window is SDL's first.
    e.window.windowID = 1;
    SDL_PushEvent(&e);
}

TEST(DeviceRestoreSdl, FullScreenFocusRegainedMakesTheDeviceAgain) {
    doriz_test::SdlHostForTest sdl;

    pictures_test::PngSpec spec;
    spec.width = 40;
    spec.height = 30;
    const std::vector<uint8_t> png = pictures_test::WritePng(spec);
    std::FILE* f = std::fopen("pic.png", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);

    ChangeWindowMode(0);
    SetScreenResolution(640, 480, 32, 0);
    if (StartUpLibrary() != 0 || !g_System.main_window) GTEST_SKIP() << "no SDL video here";
    ASSERT_EQ(g_Graphics.hardware_active, 1);
    if (!SDL_GetWindowFromID(1)) {
        ShutDownLibrary();
        GTEST_SKIP() << "no SDL window";
    }
    SelectDrawTarget(-2);
    const int graph = LoadGraphFile("pic.png");
    ASSERT_GE(graph, 0);

    std::mutex mutex;
    uint32_t shown = 0;
    d3d9::SetPresentHook([&](HWND, const host::Frame& frame) {
        std::lock_guard<std::mutex> lock(mutex);
        shown = frame.pixels[3 * frame.width + 3] & 0xFFFFFF;
    });
    const uint32_t want = (pictures_test::Sample(3, 3, 0, 8) << 16) |
                          (pictures_test::Sample(3, 3, 1, 8) << 8) |
                          pictures_test::Sample(3, 3, 2, 8);

    host::SetSwitch("d3d9.device_lost", 1);
    EXPECT_EQ(PresentBackScreen(), -1);
    host::SetSwitch("d3d9.device_lost", 0);
    // Both at once: the message pump holds while the window is inactive.
    PushFocus(SDL_WINDOWEVENT_FOCUS_LOST);
    PushFocus(SDL_WINDOWEVENT_FOCUS_GAINED);
    for (int i = 0; i < 4; ++i) PumpWindowMessages();
    EXPECT_EQ(g_System.active, 1);
    EXPECT_EQ(sdl.Sdl().DesktopWidth(), 640);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, graph, 0);
    ASSERT_EQ(PresentBackBufferNow(), 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(shown, want);
    }
    d3d9::SetPresentHook({});

    std::ifstream log("Log.txt", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("グラフィックを復帰します"), std::string::npos);
    ShutDownLibrary();
    EXPECT_EQ(d3d9::LiveObjectCount(), 0);
    host::ClearSwitches();
}

}  // namespace
