// The program as people run it: the SDL host in a real X window (a virtual X server), keys
// typed into that window, and SDL's own audio output written to a file by its disk driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/game/game_program.h"
#include "tests/game/menu_music.h"
#include "tests/game/x_display.h"

namespace {

using game_test::LitPixels;
using game_test::NowSeconds;
using game_test::PixelsOf;
using game_test::PrepareGameRun;
using game_test::ReadFileBytes;
using game_test::ReadFrame;
using game_test::Shell;
using game_test::ShowsDayMenu;
using game_test::ShowsNewGameChosen;
using game_test::ShowsQuestion;
using game_test::Spawn;
using game_test::TitleItem;
using game_test::WaitFor;
using game_test::WriteFrame;
using game_test::XDisplay;
using game_test::XServer;
using namespace game_test::music;

// The title's background covers the whole window.
bool ShowsTitle(const host::Frame& f) {
    return f.width == 640 && LitPixels(f, 0, 0, 640, 480) > 640 * 480 * 9 / 10;
}

// How many of the frame's pixels the screen shows scaled over all of it, each looked up where
// the centre of its area lands. Pixels are compared as bright or dark only: a full-screen
// title is drawn at 16 bits and its colours differ a little from the window's.
int PixelsShownScaled(const host::Frame& screen, const host::Frame& frame) {
    if (screen.width <= 0 || frame.width <= 0) return 0;
    auto bright = [](uint32_t rgb) {
        return (rgb >> 16 & 255) >= 128 || (rgb >> 8 & 255) >= 128 || (rgb & 255) >= 128;
    };
    int shown = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const int sx = (2 * x + 1) * screen.width / (2 * frame.width);
            const int sy = (2 * y + 1) * screen.height / (2 * frame.height);
            shown += bright(screen.pixels[sy * screen.width + sx]) ==
                     bright(frame.pixels[y * frame.width + x]);
        }
    }
    return shown;
}

// The visible windows named as the game's, found by xdotool.
std::vector<std::string> GameWindows() {
    Shell("xdotool search --onlyvisible --name 'Tarvolo K720' > windows.txt 2>/dev/null");
    std::ifstream list("windows.txt");
    std::vector<std::string> ids;
    for (std::string id; std::getline(list, id);) ids.push_back(id);
    return ids;
}

// Takes pictures of the whole screen until it shows `title` scaled over all of it (the game's
// cursor may stand on another item); then the game's window, `window`, covers the screen
// exactly.
void ExpectTitleCoversTheScreen(XDisplay& x, const host::Frame& title, const std::string& keep_as,
                                unsigned long& window) {
    // The window is made again for full screen; on a loaded machine that takes many seconds.
    const double end = NowSeconds() + 40;
    host::Frame screen;
    int shown = 0;
    do {
        usleep(300000);
        screen = x.Picture(0);
        shown = PixelsShownScaled(screen, title);
    } while (shown < 640 * 480 * 99 / 100 && NowSeconds() < end);
    WriteFrame(keep_as, screen);
    EXPECT_GE(shown, 640 * 480 * 99 / 100) << "of 307200 pixels; the screen is in " << keep_as;
    const std::vector<std::string> windows = GameWindows();
    ASSERT_EQ(windows.size(), 1u);
    Shell("xdotool getwindowgeometry " + windows[0] + " > geometry.txt");
    const std::string geometry = ReadFileBytes("geometry.txt");
    EXPECT_NE(geometry.find("Position: 0,0 "), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 1024x768"), std::string::npos) << geometry;
    window = std::stoul(windows[0]);
}

// What the game shows in its window at its own 640x480: a full-screen window's picture is
// taken back to that size, each pixel from where the centre of its area lands.
host::Frame Shown(XDisplay& x, unsigned long window) {
    host::Frame f = x.Picture(window);
    if (f.width <= 640 || f.height <= 480) return f;
    host::Frame shown;
    shown.width = 640;
    shown.height = 480;
    shown.pixels.resize(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            shown.pixels[y * 640 + x] =
                f.pixels[(2 * y + 1) * f.height / 960 * f.width + (2 * x + 1) * f.width / 1280];
    return shown;
}

// A picture of the window that differs from `last`, as soon as the game draws again; empty
// after `seconds`, or when the window is gone.
host::Frame NextPicture(XDisplay& x, unsigned long window, const host::Frame& last,
                        double seconds) {
    const double end = NowSeconds() + seconds;
    do {
        host::Frame f = Shown(x, window);
        if (f.width == 0 || f.pixels != last.pixels) return f;
        usleep(2000);
    } while (NowSeconds() < end);
    return {};
}

// The title once its menu has read the keys as they are now: it reads them before each frame
// and each frame moves, so the second frame drawn after this call was begun after it.
host::Frame SettledTitle(XDisplay& x, unsigned long window) {
    host::Frame f = Shown(x, window);
    for (int i = 0; i < 2 && f.width != 0; ++i) f = NextPicture(x, window, f, 10);
    return f;
}

constexpr int kOptionRowTop[] = {130, 180, 230};  // back, sound, screen mode

// The option screen's highlighted row (an index of kOptionRowTop), written in blue; -1 when
// the picture shows no option rows.
int OptionRow(const host::Frame& f) {
    if (f.width != 640 || f.height != 480) return -1;
    int row = -1;
    for (int i = 0; i < 3; ++i) {
        if (PixelsOf(f, 0x0000FF, 290, kOptionRowTop[i], 470, kOptionRowTop[i] + 24) < 50) continue;
        if (row != -1) return -1;
        row = i;
    }
    return row;
}

// The screen mode's row highlighted with "full" in force.
bool ShowsFullScreenChosen(const host::Frame& f) {
    return OptionRow(f) == 2 && PixelsOf(f, 0x0000FF, 295, 230, 365, 254) >= 50;
}

// The screen mode's row highlighted with "window" in force.
bool ShowsWindowChosen(const host::Frame& f) {
    return OptionRow(f) == 2 && PixelsOf(f, 0x0000FF, 365, 230, 450, 254) >= 50;
}

// The option screen's white panel, down to its bottom rows, where wiping it out begins.
bool ShowsOptionPanel(const host::Frame& f) {
    return f.width == 640 && f.height == 480 &&
           PixelsOf(f, 0xFFFFFF, 85, 290, 245, 300) == (245 - 85) * (300 - 290);
}

// Moves the title's highlight to `item`. The menu reads its keys once a frame and moves again
// after 140 ms of a held key, and a frame can take longer than that on a loaded machine: a key
// held until the move shows may move twice. So each key is tapped for less than 140 ms less a
// frame's wait, which cannot move twice; a tap between two reads goes unseen and is tapped
// again, and where the highlight stands is read once the menu has seen the key let go.
bool ChooseTitleItem(XDisplay& x, unsigned long window, int item) {
    host::Frame shown = SettledTitle(x, window);
    for (const double end = NowSeconds() + 60; NowSeconds() < end;) {
        const int at = TitleItem(shown);
        if (at < 0) return false;
        if (at == item) return true;
        const std::string key = at < item ? "Down" : "Up";
        x.Key(key, true);
        usleep(60000);
        x.Key(key, false);
        shown = SettledTitle(x, window);
    }
    return false;
}

// Enters the title's highlighted item, which is ＯＰＴＩＯＮ. The option screen draws nothing
// until Enter is let go: Enter is held until the title stands still for a second (the menu
// took it), and pressed again if the title moves on once it is let go (it was never seen).
bool EnterOptionScreen(XDisplay& x, unsigned long window) {
    for (int tries = 0; tries < 5; ++tries) {
        x.Key("Return", true);
        host::Frame still = Shown(x, window);
        double still_since = NowSeconds();
        const double end = still_since + 20;
        while (NowSeconds() - still_since < 1 && NowSeconds() < end) {
            usleep(10000);
            host::Frame f = Shown(x, window);
            if (f.pixels == still.pixels) continue;
            still = std::move(f);
            still_since = NowSeconds();
        }
        x.Key("Return", false);
        // The screen may show an older frame once as it leaves the title; a title that goes
        // on drawing new frames never took the key.
        const double shown_by = NowSeconds() + 20;
        int title_frames = 0;
        for (host::Frame last = still; title_frames < 3;) {
            host::Frame f = Shown(x, window);
            if (OptionRow(f) == 0) return true;
            if (NowSeconds() > shown_by) return false;
            if (TitleItem(f) >= 0 && f.pixels != last.pixels) {
                ++title_frames;
                last = std::move(f);
            }
            usleep(10000);
        }
    }
    return false;
}

// Holds the key until a picture of the window `shows` the change, for keys that a long hold
// cannot overdo (a move to the last row, a value already chosen).
bool HoldKeyUntil(XDisplay& x, unsigned long window, const std::string& key,
                  const std::function<bool(const host::Frame&)>& shows) {
    x.Key(key, true);
    bool shown = false;
    const double end = NowSeconds() + 15;
    while (!(shown = shows(Shown(x, window))) && NowSeconds() < end) usleep(2000);
    x.Key(key, false);
    return shown;
}

// Keeps the options with Enter. The screen shows nothing until Enter is let go and then wipes
// its panel out from the bottom: Enter is held for half a second, which the screen's reads
// every 25 ms do not miss unless the machine stops the game, and pressed again when no wipe
// follows.
bool LeaveOptionScreen(XDisplay& x, unsigned long window) {
    for (int tries = 0; tries < 3; ++tries) {
        x.Key("Return", true);
        usleep(500000);
        x.Key("Return", false);
        const double end = NowSeconds() + 10;
        do {
            if (!ShowsOptionPanel(Shown(x, window))) return true;
            usleep(5000);
        } while (NowSeconds() < end);
    }
    return false;
}

// Ends the program with Esc on its title, held until the program is gone: the title reads its
// keys once a frame, and a full-screen frame is slow on a loaded machine.
int QuitFromTitle(XDisplay& x, pid_t game) {
    x.Key("Escape", true);
    const int code = WaitFor(game, 20);
    x.Key("Escape", false);
    return code;
}

// A window of the game's own size that shows the whole title; 0 when none does within
// `seconds`. The title is kept in `title` when asked for.
unsigned long WaitForTitleWindow(XDisplay& x, double seconds, host::Frame* title = nullptr) {
    const double end = NowSeconds() + seconds;
    do {
        for (const std::string& id : GameWindows()) {
            host::Frame f = x.Picture(std::stoul(id));
            if (f.height != 480 || !ShowsTitle(f)) continue;
            if (title != nullptr) *title = std::move(f);
            return std::stoul(id);
        }
        usleep(200000);
    } while (NowSeconds() < end);
    return 0;
}

// The title's menu (the day menu's background lights the window as the title's does).
bool ShowsTitleMenu(const host::Frame& f) {
    return TitleItem(f) >= 0;
}

// The day menu with 終了 chosen.
bool ShowsLeaveChosen(const host::Frame& f) {
    return ShowsDayMenu(f) && PixelsOf(f, 0xFFC864, 270, 120, 400, 144) >= 50;
}

// Taps the key until the window `shows` the screen it leads to. A tap the game did not read
// (its frames are slow on a loaded machine) leaves it on the screen that `before` shows, and
// the key is tapped again once that has stood for five seconds since the key was let go (the
// next screen may take seconds to load). Held instead, a key read on the next screen as well
// would act there too.
bool TapUntil(XDisplay& x, unsigned long window, const std::string& key,
              const std::function<bool(const host::Frame&)>& shows,
              const std::function<bool(const host::Frame&)>& before) {
    const double end = NowSeconds() + 60;
    while (NowSeconds() < end) {
        x.Key(key, true);
        usleep(100000);
        x.Key(key, false);
        for (double since = NowSeconds();; usleep(10000)) {
            const host::Frame f = Shown(x, window);
            if (shows(f)) return true;
            if (!before(f)) since = NowSeconds();
            if (NowSeconds() - since > 5 || NowSeconds() > end) break;
        }
    }
    return false;
}

TEST(GameWindow, InAnXWindowTheDayMenuPlaysItsMusicThroughSdlAndEscOnTheTitleEnds) {
    XServer server;
    ASSERT_NO_FATAL_FAILURE(PrepareGameRun(server));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "audio.raw", 1);
    XDisplay x(server.Display());
    ASSERT_TRUE(x.IsOpen()) << "no connection with the test extension to " << server.Display();
    const pid_t game = Spawn({DORIZ_GAME_PROGRAM});
    const game_test::StopOnExit stop(game);
    ASSERT_GT(game, 0);

    host::Frame title;
    const unsigned long window = WaitForTitleWindow(x, 30, &title);
    ASSERT_NE(window, 0u) << "the title did not show";
    WriteFrame("title.png", title);
    Shell("xdotool windowfocus --sync " + std::to_string(window));
    auto keep = [&](const std::string& file) {
        WriteFrame(file, x.Picture(window));
        return "; the window is in " + file;
    };

    // ＳＴＡＲＴ, a new game, and the day menu.
    ASSERT_TRUE(TapUntil(x, window, "Return", ShowsQuestion, ShowsTitleMenu))
        << keep("title_left.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, "Down", ShowsNewGameChosen)) << keep("question.png");
    ASSERT_TRUE(TapUntil(x, window, "Return", ShowsDayMenu, ShowsNewGameChosen))
        << keep("menu.png");
    // The music plays for a while; then 終了 back to the title.
    usleep(1500000);
    ASSERT_TRUE(HoldKeyUntil(x, window, "Up", ShowsLeaveChosen)) << keep("leave.png");
    ASSERT_TRUE(TapUntil(x, window, "Return", ShowsTitleMenu, ShowsLeaveChosen))
        << keep("left.png");
    EXPECT_EQ(QuitFromTitle(x, game), 0);

    const std::string log = ReadFileBytes("Log.txt");
    EXPECT_NE(log.find("\tTotal size:0(0.000kb)  Alloc num:0\r\n"), std::string::npos);

    // SDL's output plays the menu music sample for sample for a second or more: found by the
    // first stretch of sound that the music holds, followed from where the music began.
    const std::string raw = ReadFileBytes("audio.raw");
    std::vector<int16_t> audio(raw.size() / 2);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                        static_cast<uint8_t>(raw[2 * i + 1]) << 8);
    const std::vector<int16_t> music = DecodeMenuMusic();
    ASSERT_FALSE(music.empty());
    const long frames = static_cast<long>(audio.size() / 2);
    long start = -1;
    for (long at = 0; at + kRate < frames && start < 0; at += kRate / 10) {
        const std::vector<int16_t> probe(audio.begin() + 2 * at, audio.begin() + 2 * (at + 256));
        if (Silent(probe)) continue;
        const long place = PlaceInMusic(music, audio, at);
        if (place >= 0) start = at - place;
    }
    ASSERT_GE(start, 0) << "the menu music is not in SDL's output";
    // From just after its first notes (where the select sound joins in) for one second.
    std::vector<int16_t> heard(audio.begin() + 2 * (start + kRate / 4),
                               audio.begin() + 2 * std::min(frames, start + kRate * 5 / 4));
    EXPECT_EQ(heard.size(), static_cast<size_t>(2 * kRate));
    EXPECT_EQ(FramesOffTheLoop(music, heard, -kRate / 4, 0), 0);
}

// Whether the window gets the keyboard's focus within `seconds`.
bool WaitForFocus(XDisplay& x, unsigned long window, double seconds) {
    const double end = NowSeconds() + seconds;
    while (x.Focus() != window && NowSeconds() < end) usleep(50000);
    return x.Focus() == window;
}

// From the title: ＯＰＴＩＯＮ, the screen mode's row turned to the mode that `chosen` shows,
// and the options kept.
void ChooseScreenMode(XDisplay& x, unsigned long window, const std::string& key,
                      const std::function<bool(const host::Frame&)>& chosen) {
    auto keep = [&](const std::string& file) {
        WriteFrame(file, x.Picture(window));
        return "; the window is in " + file;
    };
    ASSERT_TRUE(ChooseTitleItem(x, window, 1)) << keep("title_menu.png");
    ASSERT_TRUE(EnterOptionScreen(x, window)) << keep("options.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, "Down", [](const host::Frame& f) {
        return OptionRow(f) == 2;
    })) << keep("screen_mode_row.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, key, chosen)) << keep("mode.png");
    ASSERT_TRUE(LeaveOptionScreen(x, window)) << keep("kept.png");
}

// With no window manager on the server (nothing but Xvfb), full screen chosen in the option
// screen and full screen at the next start both show the whole title over the whole screen.
TEST(GameWindow, FullScreenOnAServerWithoutAWindowManagerCoversTheScreen) {
    XServer server;
    ASSERT_NO_FATAL_FAILURE(PrepareGameRun(server));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    XDisplay x(server.Display());
    ASSERT_TRUE(x.IsOpen()) << "no connection with the test extension to " << server.Display();
    pid_t game = Spawn({DORIZ_GAME_PROGRAM});
    const game_test::StopOnExit stop(game);
    ASSERT_GT(game, 0);

    host::Frame title;
    unsigned long window = WaitForTitleWindow(x, 30, &title);
    ASSERT_NE(window, 0u) << "the title did not show";
    WriteFrame("title.png", title);
    Shell("xdotool windowfocus --sync " + std::to_string(window));

    ASSERT_NO_FATAL_FAILURE(ChooseScreenMode(x, window, "Left", ShowsFullScreenChosen));
    ExpectTitleCoversTheScreen(x, title, "chosen.png", window);
    Shell("xdotool windowfocus --sync " + std::to_string(window));
    EXPECT_EQ(QuitFromTitle(x, game), 0);
    EXPECT_EQ(game_test::ReadWords("kidou.dat"), (std::vector<int32_t>{1, 0}));

    game = Spawn({DORIZ_GAME_PROGRAM});
    ASSERT_GT(game, 0);
    ExpectTitleCoversTheScreen(x, title, "started.png", window);
    Shell("xdotool windowfocus --sync " + std::to_string(window));
    EXPECT_EQ(QuitFromTitle(x, game), 0);
}

// A window manager on the server, as on a desktop, stopped with the object.
class WindowManager {
  public:
    explicit WindowManager(XDisplay& x) {
        pid_ = Spawn({"openbox", "--sm-disable"});
        const double end = NowSeconds() + 20;
        while (pid_ > 0 && !x.WindowManagerRunning() && NowSeconds() < end) usleep(50000);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// Under a window manager the game's window is made again for full screen and for a window
// (with and without a border): each time the new one covers the screen or shows at the game's
// size, visible and with the keys' focus. Nothing here focuses a window: the manager does.
TEST(GameWindow, FullScreenUnderAWindowManagerTakesTheKeysAndGoesBackToAWindow) {
    XServer server;
    ASSERT_NO_FATAL_FAILURE(PrepareGameRun(server));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    XDisplay x(server.Display());
    ASSERT_TRUE(x.IsOpen()) << "no connection with the test extension to " << server.Display();
    WindowManager manager(x);
    ASSERT_TRUE(manager.Started() && x.WindowManagerRunning()) << "openbox did not start";
    pid_t game = Spawn({DORIZ_GAME_PROGRAM});
    const game_test::StopOnExit stop(game);
    ASSERT_GT(game, 0);

    host::Frame title;
    unsigned long window = WaitForTitleWindow(x, 30, &title);
    ASSERT_NE(window, 0u) << "the title did not show";
    WriteFrame("title.png", title);
    ASSERT_TRUE(WaitForFocus(x, window, 10)) << "the window has no focus";

    // Full screen chosen: the title covers the screen and its menu takes the keys back to a
    // window.
    ASSERT_NO_FATAL_FAILURE(ChooseScreenMode(x, window, "Left", ShowsFullScreenChosen));
    ASSERT_NO_FATAL_FAILURE(ExpectTitleCoversTheScreen(x, title, "chosen.png", window));
    ASSERT_TRUE(WaitForFocus(x, window, 10)) << "the full-screen window has no focus";
    ASSERT_NO_FATAL_FAILURE(ChooseScreenMode(x, window, "Right", ShowsWindowChosen));
    window = WaitForTitleWindow(x, 40);
    if (window == 0) WriteFrame("windowed.png", x.Picture(0));
    ASSERT_NE(window, 0u) << "no window of the game's size shows the title; the screen is in "
                             "windowed.png";
    EXPECT_TRUE(WaitForFocus(x, window, 10)) << "the window has no focus";
    EXPECT_EQ(QuitFromTitle(x, game), 0);
    // Sound on, and a window.
    EXPECT_EQ(game_test::ReadWords("kidou.dat"), (std::vector<int32_t>{1, 1}));

    // Full screen from the start.
    game_test::WriteWords("kidou.dat", {1, 0});
    game = Spawn({DORIZ_GAME_PROGRAM});
    ASSERT_GT(game, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectTitleCoversTheScreen(x, title, "started.png", window));
    EXPECT_TRUE(WaitForFocus(x, window, 10)) << "the full-screen window has no focus";
    EXPECT_EQ(QuitFromTitle(x, game), 0);
}

}  // namespace
