// The game ended from outside, in a real X window (a virtual X server without a window
// manager): the window's close as a window manager sends it, SIGTERM, SIGINT (Ctrl-C in the
// terminal), the window destroyed by another program, the connection to the X server cut. Each
// ends the program as the close does: status 0, the options written, no saved game, and the
// library's close and shut-down in its log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "game/slot_counters.h"
#include "tests/game/game_program.h"
#include "tests/game/slot_frames.h"
#include "tests/game/x_display.h"

// Its own names: test programs compile several files as one unit.
namespace game_close_test {
namespace {

using game_test::NowSeconds;
using game_test::Shell;
using game_test::ShowsDayMenu;
using game_test::ShowsNewGameChosen;
using game_test::ShowsQuestion;
using game_test::XDisplay;

enum class Ending { Close, Terminate, Interrupt, DestroyWindow, CutConnection };

struct Case {
    const char* name;
    Ending ending;
    bool at_machine;  // else at the title
    // SDL's renderer, as the program uses on a graphics card (SDL makes its window again for
    // one); none: frames straight into the window, as on a server that draws on the CPU.
    const char* render_driver = nullptr;
};

std::string PrintCase(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The title's background covers the whole window.
bool ShowsTitle(const host::Frame& f) {
    return f.width == 640 && game_test::LitPixels(f, 0, 0, 640, 480) > 640 * 480 * 9 / 10;
}

// The machine at its lever: the 50 medals lent for the first game.
bool ShowsMachine(const host::Frame& f) {
    return f.width == 640 && game_test::ReadCounter(f, kCounterMedals) == 50;
}

// The visible window named as the game's that shows the title; 0 after `seconds`.
unsigned long TitleWindow(XDisplay& x, double seconds) {
    const double end = NowSeconds() + seconds;
    do {
        Shell("xdotool search --onlyvisible --name 'Tarvolo K720' > windows.txt 2>/dev/null");
        std::ifstream list("windows.txt");
        for (std::string id; std::getline(list, id);)
            if (ShowsTitle(x.Picture(std::stoul(id)))) return std::stoul(id);
        usleep(200000);
    } while (NowSeconds() < end);
    return 0;
}

// Holds the key until a picture of the window `shows` the change, then lets it go.
bool HoldKeyUntil(XDisplay& x, unsigned long window, const std::string& key,
                  bool (*shows)(const host::Frame&)) {
    x.Key(key, true);
    const double end = NowSeconds() + 30;
    bool shown = false;
    while (!(shown = shows(x.Picture(window))) && NowSeconds() < end) usleep(5000);
    x.Key(key, false);
    return shown;
}

bool WaitForPicture(XDisplay& x, unsigned long window, bool (*shows)(const host::Frame&)) {
    const double end = NowSeconds() + 30;
    while (!shows(x.Picture(window))) {
        if (NowSeconds() > end) return false;
        usleep(20000);
    }
    return true;
}

// Enter on the title's ＳＴＡＲＴ. The question shows only once Enter is let go, so Enter is
// held until the title stands still for a second (the menu took it).
bool EnterFromTitle(XDisplay& x, unsigned long window) {
    x.Key("Return", true);
    host::Frame still = x.Picture(window);
    double still_since = NowSeconds();
    const double end = still_since + 30;
    while (NowSeconds() - still_since < 1 && NowSeconds() < end) {
        usleep(10000);
        host::Frame f = x.Picture(window);
        if (f.pixels == still.pixels) continue;
        still = std::move(f);
        still_since = NowSeconds();
    }
    x.Key("Return", false);
    return WaitForPicture(x, window, ShowsQuestion);
}

// From the title to the machine: ＳＴＡＲＴ, a new game, and 打ちに行く, which the day menu
// highlights at first. Each key is held until the screen answers: the day menu and the
// machine are not drawn before the key that left the last screen is let go.
void GoToTheMachine(XDisplay& x, unsigned long window) {
    auto keep = [&](const std::string& file) {
        game_test::WriteFrame(file, x.Picture(window));
        return "; the window is in " + file;
    };
    ASSERT_TRUE(EnterFromTitle(x, window)) << keep("question.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, "Down", ShowsNewGameChosen)) << keep("new_game.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, "Return", [](const host::Frame& f) {
        return !ShowsQuestion(f);
    })) << keep("question_left.png");
    ASSERT_TRUE(WaitForPicture(x, window, ShowsDayMenu)) << keep("day_menu.png");
    ASSERT_TRUE(HoldKeyUntil(x, window, "Return", [](const host::Frame& f) {
        return !ShowsDayMenu(f);
    })) << keep("day_menu_left.png");
    ASSERT_TRUE(WaitForPicture(x, window, ShowsMachine)) << keep("machine.png");
}

void End(XDisplay& x, pid_t game, unsigned long window, Ending ending) {
    const std::string id = std::to_string(window);
    switch (ending) {
        case Ending::Close:
            ASSERT_TRUE(x.Close(window));
            break;
        case Ending::Terminate:
            ASSERT_EQ(kill(game, SIGTERM), 0);
            break;
        case Ending::Interrupt:
            ASSERT_EQ(kill(game, SIGINT), 0);
            break;
        case Ending::DestroyWindow:
            ASSERT_EQ(Shell("xdotool windowclose " + id), 0);
            break;
        case Ending::CutConnection:
            // The server closes the game's connection, as when the server itself goes away.
            ASSERT_EQ(Shell("xdotool windowkill " + id), 0);
            break;
    }
}

class GameClose : public testing::TestWithParam<Case> {};

TEST_P(GameClose, EndsTheProgramAsTheWindowsCloseDoes) {
    game_test::XServer server;
    ASSERT_NO_FATAL_FAILURE(game_test::PrepareGameRun(server));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (GetParam().render_driver != nullptr)
        setenv("SDL_RENDER_DRIVER", GetParam().render_driver, 1);
    else
        unsetenv("SDL_RENDER_DRIVER");
    XDisplay x(server.Display());
    ASSERT_TRUE(x.IsOpen()) << "no connection with the test extension to " << server.Display();
    const pid_t game = game_test::Spawn({DORIZ_GAME_PROGRAM});
    ASSERT_GT(game, 0);
    const unsigned long window = TitleWindow(x, 30);
    if (window == 0) game_test::WaitFor(game, 0);
    ASSERT_NE(window, 0u) << "the title did not show";
    Shell("xdotool windowfocus --sync " + std::to_string(window));
    if (GetParam().at_machine) {
        GoToTheMachine(x, window);
        if (HasFatalFailure()) game_test::WaitFor(game, 0);
        ASSERT_FALSE(HasFatalFailure());
    }

    End(x, game, window, GetParam().ending);
    EXPECT_EQ(game_test::WaitFor(game, 30), 0);
    // The options as the game found them (none: sound on, a window); the day menu ends without
    // saving.
    EXPECT_EQ(game_test::ReadWords("kidou.dat"), (std::vector<int32_t>{1, 1}));
    EXPECT_NE(access("saboten.dat", F_OK), 0);
    const std::string log = game_test::ReadFileBytes("Log.txt");
    const size_t closing = log.find("ウインドウを閉じようとしています\r\n");
    const size_t destroyed = log.find("ウインドウが破棄されようとしています\r\n");
    // The shut-down's last line: everything the library took is given back.
    const size_t shut_down = log.find("\tTotal size:0(0.000kb)  Alloc num:0\r\n");
    EXPECT_NE(closing, std::string::npos);
    EXPECT_LT(closing, destroyed);
    EXPECT_NE(shut_down, std::string::npos);
    EXPECT_LT(destroyed, shut_down);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GameClose,
    testing::Values(Case{"CloseAtTheTitle", Ending::Close, false},
                    Case{"TermAtTheTitle", Ending::Terminate, false},
                    Case{"IntAtTheTitle", Ending::Interrupt, false},
                    Case{"WindowDestroyedAtTheTitle", Ending::DestroyWindow, false},
                    Case{"WindowDestroyedAtTheTitleWithOpenGl", Ending::DestroyWindow, false,
                         "opengl"},
                    Case{"ConnectionCutAtTheTitle", Ending::CutConnection, false},
                    Case{"TermAtTheMachine", Ending::Terminate, true},
                    Case{"IntAtTheMachine", Ending::Interrupt, true},
                    Case{"WindowDestroyedAtTheMachine", Ending::DestroyWindow, true}),
    PrintCase);

}  // namespace
}  // namespace game_close_test
