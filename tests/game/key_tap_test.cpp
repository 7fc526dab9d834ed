// Short taps of a key on a loaded machine: the game in a real X window (a virtual X server), its
// cores shared with busy loops, keys pressed and let go through the server's test extension.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/game/game_program.h"
#include "tests/game/x_display.h"

// The game's other window test has helpers of these names, and may share a unit with this file.
namespace key_tap {

using game_test::NowSeconds;
using game_test::PixelsOf;
using game_test::Shell;
using game_test::Spawn;
using game_test::TitleItem;
using game_test::WriteFrame;
using game_test::XDisplay;
using game_test::XServer;

void SleepUntil(double when) {
    const double left = when - NowSeconds();
    if (left > 0) usleep(static_cast<useconds_t>(left * 1e6));
}

// Two of the test's processors, which the programs it starts from now on inherit.
bool KeepToTwoProcessors(cpu_set_t& two) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &two);
        ++taken;
    }
    return CPU_COUNT(&two) >= 1 && sched_setaffinity(0, sizeof two, &two) == 0;
}

// Busy loops on the given processors as long as the object lives: a load of about `count`
// there, as a desktop sees while it builds.
class BusyLoops {
  public:
    BusyLoops(const cpu_set_t& processors, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
            pthread_setaffinity_np(threads_.back().native_handle(), sizeof processors, &processors);
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

constexpr uint32_t kChosen = 0xFFC864;  // the colour of a chosen entry
constexpr uint32_t kOther = 0x323232;   // and of the others

// Whether the entry written at `top` shows in the colour `rgb`.
bool EntryIn(const host::Frame& f, int top, uint32_t rgb) {
    return f.width == 640 && f.height == 480 && PixelsOf(f, rgb, 265, top, 440, top + 24) >= 40;
}

// The day menu's highlighted entry (0 終了 to 5 セーブ); -1 when the picture shows no menu.
int DayMenuEntry(const host::Frame& f) {
    int entry = -1;
    for (int i = 0; i < 6; ++i) {
        const int top = 120 + 30 * i;
        if (EntryIn(f, top, kOther)) continue;
        if (!EntryIn(f, top, kChosen) || entry != -1) return -1;
        entry = i;
    }
    return entry;
}

// Holds the key until a picture of the window shows `shown`; false after 20 seconds.
bool HoldKeyUntil(XDisplay& x, unsigned long window, const std::string& key,
                  const std::function<bool(const host::Frame&)>& shown) {
    x.Key(key, true);
    const double end = NowSeconds() + 20;
    bool seen = false;
    while (!(seen = shown(x.Picture(window))) && NowSeconds() < end) usleep(5000);
    x.Key(key, false);
    return seen;
}

// Presses the key for a fifth of a second, as a person does, until a picture of the window
// shows `shown` (for screens that wait for the key to be let go); false after three presses.
bool PressUntil(XDisplay& x, unsigned long window, const std::string& key,
                const std::function<bool(const host::Frame&)>& shown) {
    for (int tries = 0; tries < 3; ++tries) {
        x.Key(key, true);
        usleep(200000);
        x.Key(key, false);
        const double end = NowSeconds() + 10;
        do {
            if (shown(x.Picture(window))) return true;
            usleep(5000);
        } while (NowSeconds() < end);
    }
    return false;
}

struct Tap {
    bool sent = false;  // both events reached the server
    double held = 0;    // at most this long between them, as the server took them
};

// Presses the key and lets it go `ms` later, as a quick finger does.
Tap TapKey(XDisplay& x, const std::string& key, int ms) {
    Tap tap;
    const double start = NowSeconds();
    if (!x.Key(key, true)) return tap;
    SleepUntil(NowSeconds() + ms / 1000.0);
    tap.sent = x.Key(key, false);
    tap.held = NowSeconds() - start;
    return tap;
}

// Quick taps (40 and 80 ms) on the day menu while busy loops share the game's two processors:
// each moves the highlight by one entry, however long the game's frames take. A tap can fall
// between two of the menu's reads of its keys (it must count once), and a key let go must not
// move the highlight again when the menu reads its keys a move interval later.
TEST(KeyTap, EachShortTapMovesTheDayMenuOneEntryOnALoadedMachine) {
    cpu_set_t processors;
    ASSERT_TRUE(KeepToTwoProcessors(processors));
    XServer server;
    ASSERT_NO_FATAL_FAILURE(game_test::PrepareGameRun(server));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    XDisplay x(server.Display());
    ASSERT_TRUE(x.IsOpen()) << "no connection with the test extension to " << server.Display();
    const pid_t game = Spawn({DORIZ_GAME_PROGRAM});
    ASSERT_GT(game, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{game};

    unsigned long window = 0;
    const double shown_by = NowSeconds() + 40;
    while (window == 0 && NowSeconds() < shown_by) {
        Shell("xdotool search --onlyvisible --name 'Tarvolo K720' > windows.txt 2>/dev/null");
        std::ifstream list("windows.txt");
        for (std::string id; window == 0 && std::getline(list, id);)
            if (TitleItem(x.Picture(std::stoul(id))) == 0) window = std::stoul(id);
        if (window == 0) usleep(200000);
    }
    ASSERT_NE(window, 0u) << "the title did not show";
    Shell("xdotool windowfocus --sync " + std::to_string(window));
    auto keep = [&](const std::string& file) {
        WriteFrame(file, x.Picture(window));
        return "; the window is in " + file;
    };
    // ＳＴＡＲＴ, a new game, and the day menu on 打ちに行く.
    ASSERT_TRUE(PressUntil(x, window, "Return", [](const host::Frame& f) {
        return EntryIn(f, 180, kChosen) && EntryIn(f, 240, kOther);
    })) << keep("question.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, "Down", [](const host::Frame& f) {
        return EntryIn(f, 240, kChosen) && EntryIn(f, 180, kOther);
    })) << keep("new_game.png");
    ASSERT_TRUE(PressUntil(x, window, "Return", [](const host::Frame& f) {
        return DayMenuEntry(f) == 1;
    })) << keep("day_menu.png");

    constexpr int kTries = 20;  // of each length
    BusyLoops load(processors, 16);
    int entry = 1;
    for (const int ms : {40, 80}) {
        for (int counted = 0, voided = 0; counted < kTries;) {
            const bool down = entry == 1;
            const int want = entry + (down ? 1 : -1);
            // Every other tap comes while the game is stopped, as a machine under load stops
            // it for a while now and then: the game then takes the press and the release
            // together.
            const bool stopped = counted % 2 == 1;
            int status = 0;
            if (stopped) {
                ASSERT_EQ(kill(game, SIGSTOP), 0);
                ASSERT_EQ(waitpid(game, &status, WUNTRACED), game);
            }
            const Tap tap = TapKey(x, down ? "Down" : "Up", ms);
            if (stopped) {
                ASSERT_EQ(kill(game, SIGCONT), 0);
            }
            ASSERT_TRUE(tap.sent);
            // The move shows within a frame or two, and a second one would follow a move
            // interval after the first. Frames are slow under this load, the more so in an
            // instrumented build (seconds each): the bound is for a tap that is lost, and the
            // watch for a second move lasts as long as the first took to show.
            const double sent = NowSeconds();
            const double end = sent + 60;
            host::Frame f;
            // A picture that shows no whole menu is no answer yet.
            for (int shown = entry; (shown == entry || shown == -1) && NowSeconds() < end;) {
                f = x.Picture(window);
                shown = DayMenuEntry(f);
                if (shown == entry || shown == -1) usleep(2000);
            }
            const double took = NowSeconds() - sent;
            usleep(static_cast<useconds_t>(std::min(std::max(took, 0.4), 20.0) * 1e6));
            f = x.Picture(window);
            const int now = DayMenuEntry(f);
            ASSERT_GE(now, 0) << keep("no_menu.png");
            if (now != want && now != entry && !stopped && tap.held > 0.13) {
                // The machine held the test up until the tap was as long as a move interval.
                ++voided;
                ASSERT_LT(voided, kTries) << "the machine held the taps longer than they were sent";
            } else {
                ++counted;
                if (now != want) WriteFrame("moved.png", f);
                EXPECT_EQ(now, want)
                    << (down ? "Down" : "Up") << " tapped for " << ms << " ms (" << tap.held * 1000
                    << " ms as sent" << (stopped ? ", the game stopped" : "") << ") on entry "
                    << entry;
            }
            entry = now;
            if (entry != 1 && entry != 2) {
                // Back to where a tap either way shows a second move.
                ASSERT_TRUE(
                    HoldKeyUntil(x, window, entry < 1 ? "Down" : "Up",
                                 [](const host::Frame& f) { return DayMenuEntry(f) == 1; }));
                entry = 1;
            }
        }
    }
}

}  // namespace key_tap
