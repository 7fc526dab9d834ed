#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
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

// Without a sound device the program plays on silent: the host says so once, in plain words,
// however often the sound is asked for.
TEST(SdlHost, MissingSoundDeviceIsToldOnce) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "no-such-folder/sound.raw", 1);
    // SDL is one per process: the audio an earlier test started would keep its driver.
    while (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    auto h = MakeSdlHost();
    testing::internal::CaptureStderr();
    AudioSpec obtained;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(h->OpenAudio({44100, 2, 512}, obtained, [](int16_t*, int) {}));
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string told = "No sound device could be opened (";
    const size_t at = said.find(told);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(told, at + 1), std::string::npos) << said;
    EXPECT_NE(said.find("); the program goes on without sound.\n", at), std::string::npos) << said;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The pixels of the window titled `title`, which the headless driver's software renderer
// draws into.
Picture WindowPicture(const char* title) {
    Picture p;
    for (Uint32 id = 1; id < 64; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w == nullptr || std::string(SDL_GetWindowTitle(w)) != title) continue;
        SDL_Surface* s = SDL_GetWindowSurface(w);
        if (s == nullptr) break;
        p.width = s->w;
        p.height = s->h;
        p.pixels.resize(static_cast<size_t>(s->w) * s->h);
        SDL_ConvertPixels(s->w, s->h, s->format->format, s->pixels, s->pitch,
                          SDL_PIXELFORMAT_RGB888, p.pixels.data(), s->w * 4);
        for (uint32_t& px : p.pixels) px &= 0xFFFFFF;
        break;
    }
    return p;
}

// Frames that change in a few rows, at the top and bottom edges, not at all, and in size, all
// end on the window as given (the rows are longer than the frame); an unchanged frame is drawn
// again after a resize; full screen keeps black bars.
TEST(SdlHost, WindowShowsEachFrameWhateverChanged) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto h = MakeSdlHost();
    constexpr int kW = 64, kH = 48, kPitch = 70;
    int id = h->CreateWindow({"frames", 0, 0, kW, kH, true, false});
    if (id == 0) GTEST_SKIP() << "SDL video cannot start here";
    std::vector<uint32_t> frame(kPitch * kH, 0x0000FF);
    auto expect_shown = [&](const char* step) {
        Picture shown = WindowPicture("frames");
        ASSERT_EQ(shown.width, kW) << step;
        ASSERT_EQ(shown.height, kH) << step;
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) wrong += shown.At(x, y) != frame[y * kPitch + x];
        EXPECT_EQ(wrong, 0) << step;
    };
    auto paint = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) frame[y * kPitch + x] = c;
    };
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("first frame");
    paint(5, 10, 15, 21, 0xFF0000);
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("a box");
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("the same frame again");
    paint(kW - 1, kH - 1, kW, kH, 0xFFFFFF);
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("the last row");
    paint(0, 0, kW, 1, 0x00FF00);
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("the first row");
    // Padding beyond the width is not part of the frame.
    for (int y = 0; y < kH; ++y) frame[y * kPitch + kW] = 0x123456;
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("padding changed");

    std::vector<uint32_t> small(32 * 24, 0x808000);
    h->PresentFrame(id, small.data(), 32, 24, 32);  // a new size: scaled to the client area
    Picture shown = WindowPicture("frames");
    ASSERT_EQ(shown.width, kW);
    EXPECT_EQ(shown.At(0, 0), 0x808000u);
    EXPECT_EQ(shown.At(kW - 1, kH - 1), 0x808000u);
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    expect_shown("back to the full size");

    h->SetWindowRect(id, 0, 0, 2 * kW, 2 * kH);
    h->PresentFrame(id, frame.data(), kW, kH, kPitch);
    shown = WindowPicture("frames");
    ASSERT_EQ(shown.width, 2 * kW);
    EXPECT_EQ(shown.At(0, 0), frame[0]);
    EXPECT_EQ(shown.At(2 * kW - 1, 2 * kH - 1), frame[(kH - 1) * kPitch + kW - 1]);

    h->SetWindowRect(id, 0, 0, kW, kW);  // square, so that the desktop shows bars beside it
    h->SetFullScreen(id, true);
    std::vector<uint32_t> square(kW * kW);
    for (uint32_t colour : {0x00FF00u, 0x0000FFu}) {
        std::fill(square.begin(), square.end(), colour);
        h->PresentFrame(id, square.data(), kW, kW, kW);
        shown = WindowPicture("frames");
        ASSERT_GT(shown.width, shown.height);
        const int mid = shown.height / 2;
        EXPECT_EQ(shown.At(shown.width / 2, mid), colour);
        EXPECT_EQ(shown.At(0, mid), 0u);
        EXPECT_EQ(shown.At(shown.width - 1, mid), 0u);
    }
    h->DestroyWindow(id);
}

// In full screen the mouse is reported in the frame's pixels, wherever the scaled frame lies
// on the screen (left of the frame's bars gives negative columns).
TEST(SdlHost, FullScreenMouseIsInFramePixels) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto h = MakeSdlHost();
    int id = h->CreateWindow({"mouse", 0, 0, 64, 64, true, false});
    if (id == 0) GTEST_SKIP() << "SDL video cannot start here";
    h->SetFullScreen(id, true);
    std::vector<uint32_t> frame(64 * 64, 0x336699);
    h->PresentFrame(id, frame.data(), 64, 64, 64);
    SDL_Window* window = nullptr;
    for (Uint32 i = 1; i < 64 && window == nullptr; ++i)
        if (SDL_Window* w = SDL_GetWindowFromID(i);
            w && std::strcmp(SDL_GetWindowTitle(w), "mouse") == 0)
            window = w;
    ASSERT_NE(window, nullptr);
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    ASSERT_GT(width, height);  // a square frame on a wide screen: bars left and right
    const int side = height, left = (width - side) / 2;
    Event e;
    while (h->PollEvent(e)) {
    }
    struct Case {
        int x, y, want_x, want_y;
    };
    const Case cases[] = {
        {left, 0, 0, 0},
        {left + side - 1, side - 1, 63, 63},
        {left + side / 2, side / 2, 32, 32},
        {left - side / 64 - 1, 0, -2, 0},
    };
    for (const Case& c : cases) {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.windowID = SDL_GetWindowID(window);
        motion.motion.x = c.x;
        motion.motion.y = c.y;
        SDL_PushEvent(&motion);
        ASSERT_TRUE(h->PollEvent(e));
        EXPECT_EQ(e.type, EventType::MouseMove);
        EXPECT_EQ(e.x, c.want_x) << c.x;
        EXPECT_EQ(e.y, c.want_y) << c.y;
    }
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

// Each wheel event turns as many notches as SDL reports, a flipped wheel the other way.
TEST(SdlHost, WheelNotchesAsTurned) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto h = MakeSdlHost();
    int id = h->CreateWindow({"wheel", 0, 0, 64, 48, true, false});
    if (id == 0) GTEST_SKIP() << "SDL video cannot start here";
    Event e;
    while (h->PollEvent(e)) {
    }
    struct Turn {
        Sint32 y;
        Uint32 direction;
        int notches;  // 0: no event
    };
    const Turn turns[] = {{1, SDL_MOUSEWHEEL_NORMAL, 1}, {-1, SDL_MOUSEWHEEL_NORMAL, -1},
                          {3, SDL_MOUSEWHEEL_NORMAL, 3}, {-2, SDL_MOUSEWHEEL_FLIPPED, 2},
                          {0, SDL_MOUSEWHEEL_NORMAL, 0}, {INT32_MIN, SDL_MOUSEWHEEL_FLIPPED, 1000}};
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.y);
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.y = t.y;
        wheel.wheel.direction = t.direction;
        SDL_PushEvent(&wheel);
        std::vector<Event> got;
        while (h->PollEvent(e)) got.push_back(e);
        if (t.notches == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, EventType::MouseWheel);
        EXPECT_EQ(got[0].wheel, t.notches);
    }
    // SDL's events queued one after another, the same way round, are one turn of at most 1000
    // notches; anything between them, or a turn the other way, starts another.
    struct Queued {
        std::vector<Sint32> events;  // wheel notches, 0 for a key
        std::vector<int> turns;      // the host's events: notches, 0 for the key
    };
    const Queued queued[] = {
        {{1, 1, 1}, {3}},
        {{1, 1, 0, 1}, {2, 0, 1}},
        {{2, -1, -1}, {2, -2}},
        {{600, 600}, {600, 600}},
    };
    for (const Queued& q : queued) {
        SCOPED_TRACE(testing::PrintToString(q.events));
        for (const Sint32 y : q.events) {
            SDL_Event event{};
            if (y == 0) {
                event.type = SDL_KEYDOWN;
                event.key.keysym.scancode = SDL_SCANCODE_A;
            } else {
                event.type = SDL_MOUSEWHEEL;
                event.wheel.y = y;
            }
            SDL_PushEvent(&event);
        }
        std::vector<int> got;
        while (h->PollEvent(e))
            if (e.type == EventType::MouseWheel || e.type == EventType::KeyDown)
                got.push_back(e.type == EventType::MouseWheel ? e.wheel : 0);
        EXPECT_EQ(got, q.turns);
    }
    h->DestroyWindow(id);
}

}  // namespace
}  // namespace host
