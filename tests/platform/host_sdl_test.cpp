#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <SDL2/SDL.h>

#include <cstring>

#include "platform/host/sdl/sdl_host.h"

namespace host {
namespace {

// Runs on SDL's headless drivers, so it needs no display or sound card.
TEST(SdlHost, HeadlessWindowFrameEventsAndAudio) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto h = MakeSdlHost();
    EXPECT_STREQ(h->Name(), "sdl");

    uint64_t t0 = h->NowMicroseconds();
    h->SleepMicroseconds(2000);
    EXPECT_GE(h->NowMicroseconds() - t0, 2000u);
    EXPECT_GE(h->ProcessorCount(), 1);
    EXPECT_GT(h->TotalMemoryBytes(), 0u);
    int year, month, day, hour, minute, second, ms, weekday;
    h->LocalTime(year, month, day, hour, minute, second, ms, weekday);
    EXPECT_GE(year, 2020);
    EXPECT_TRUE(month >= 1 && month <= 12 && weekday >= 0 && weekday <= 6 && ms < 1000);

    int id = h->CreateWindow({"smoke", 0, 0, 64, 48, true, false});
    if (id == 0) GTEST_SKIP() << "SDL video cannot start here";

    int bits = h->DesktopBits();
    EXPECT_TRUE(bits == 16 || bits == 32) << bits;
    auto modes = h->DisplayModes();
    for (DisplayMode want : {DisplayMode{640, 480, 16, 0}, DisplayMode{640, 480, 32, 0},
                             DisplayMode{800, 600, 32, 0}, DisplayMode{1024, 768, 16, 0}}) {
        bool found = false;
        for (auto& m : modes)
            found |= m.width == want.width && m.height == want.height && m.bits == want.bits;
        EXPECT_TRUE(found) << want.width << "x" << want.height << "x" << want.bits;
    }
    DisplayMode vga{640, 480, 32, 0};
    EXPECT_TRUE(h->SetDisplayMode(&vga));
    EXPECT_EQ(h->DesktopWidth(), 640);
    EXPECT_TRUE(h->SetDisplayMode(nullptr));

    std::vector<uint32_t> frame(32 * 24, 0x336699);
    h->PresentFrame(id, frame.data(), 32, 24, 32);  // scaled up to the 64 x 48 client area
    h->SetWindowTitle(id, "smoke 2");
    h->SetWindowRect(id, 10, 10, 80, 60);
    h->PresentFrame(id, frame.data(), 32, 24, 32);
    Event e;
    for (int i = 0; i < 100 && h->PollEvent(e); ++i) {
    }

    AudioSpec obtained;
    std::atomic<int> calls{0};
    if (h->OpenAudio({44100, 2, 512}, obtained, [&](int16_t*, int) { ++calls; })) {
        EXPECT_EQ(obtained.channels, 2);
        h->PauseAudio(false);
        h->LockAudio();
        h->UnlockAudio();
        h->CloseAudio();
    }
    EXPECT_GE(h->JoystickCount(), 0);
    h->DestroyWindow(id);
}

// Typed text, dropped files, moves and the clipboard as SDL reports them.
TEST(SdlHost, TextDropsMovesAndClipboard) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto h = MakeSdlHost();
    int id = h->CreateWindow({"extras", 0, 0, 64, 48, true, false});
    if (id == 0) GTEST_SKIP() << "SDL video cannot start here";
    Event e;
    while (h->PollEvent(e)) {
    }
    Uint32 sdl_window = 0;  // the SDL window behind the host's
    for (Uint32 i = 1; i < 64; ++i)
        if (SDL_Window* w = SDL_GetWindowFromID(i);
            w && std::strcmp(SDL_GetWindowTitle(w), "extras") == 0)
            sdl_window = i;
    ASSERT_NE(sdl_window, 0u);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = sdl_window;
    std::strcpy(text.text.text, reinterpret_cast<const char*>(u8"あa"));
    SDL_PushEvent(&text);
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = sdl_window;
    drop.drop.file = SDL_strdup("/tmp/x.txt");
    SDL_PushEvent(&drop);
    SDL_Event moved{};
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_MOVED;
    moved.window.windowID = sdl_window;
    moved.window.data1 = 30;
    moved.window.data2 = 40;
    SDL_PushEvent(&moved);
    std::vector<Event> got;
    while (h->PollEvent(e)) got.push_back(e);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, EventType::TextInput);
    EXPECT_EQ(got[0].text, reinterpret_cast<const char*>(u8"あa"));
    EXPECT_EQ(got[0].window, id);
    EXPECT_EQ(got[1].type, EventType::DropFile);
    EXPECT_EQ(got[1].text, "/tmp/x.txt");
    EXPECT_EQ(got[2].type, EventType::Moved);
    EXPECT_EQ(got[2].x, 30);
    EXPECT_EQ(got[2].y, 40);

    EXPECT_TRUE(h->SetClipboardText(reinterpret_cast<const char*>(u8"クリップ")));
    EXPECT_EQ(h->ClipboardText(), reinterpret_cast<const char*>(u8"クリップ"));
    h->DestroyWindow(id);
}

}  // namespace
}  // namespace host
