// The game started where no display can be reached: no X or Wayland session, an X server
// that refuses or never answers, a video driver forced through SDL_VIDEODRIVER that cannot
// start. It must not play in a window nobody sees: it ends on its own with the library's
// failed start-up, says on stderr why and what to do, and leaves the player's files alone.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/game/game_program.h"

// Its own names: test programs compile several files as one unit.
namespace no_display_test {
namespace {

enum class Server { None, Refuses, Silent };

struct Case {
    const char* name;
    Server server;
    const char* forced_driver;  // SDL_VIDEODRIVER; nullptr: unset
    const char* reason;         // how stderr's reason begins, {display} for DISPLAY's value
};

std::string PrintCase(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// An X display over TCP on this machine that nobody serves: the port is taken but refuses
// connections, or takes them and never says a word.
class DeadServer {
  public:
    explicit DeadServer(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (listening && listen(fd_, 8) != 0))
            return;
        // X serves display n at port 6000 + n.
        const int port = ntohs(address.sin_port);
        if (port > 6000) display_ = "127.0.0.1:" + std::to_string(port - 6000);
    }
    ~DeadServer() {
        if (fd_ >= 0) close(fd_);
    }
    const std::string& Display() const { return display_; }

  private:
    int fd_ = -1;
    std::string display_;
};

class GameWithoutDisplay : public testing::TestWithParam<Case> {};

TEST_P(GameWithoutDisplay, EndsSayingWhyAndLeavesTheFilesAlone) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(game_test::PrepareGameFolder());
    const std::vector<int32_t> options = {0, 1};
    std::vector<int32_t> record;
    for (int32_t i = 1; i <= 21; ++i) record.push_back(i * 1000 + 7);
    game_test::WriteWords("kidou.dat", options);
    game_test::WriteWords("saboten.dat", record);
    const std::string options_bytes = game_test::ReadFileBytes("kidou.dat");
    const std::string record_bytes = game_test::ReadFileBytes("saboten.dat");

    DeadServer server(c.server == Server::Silent);
    if (c.server == Server::None) {
        unsetenv("DISPLAY");
    } else {
        ASSERT_FALSE(server.Display().empty()) << "no free port for a display";
        setenv("DISPLAY", server.Display().c_str(), 1);
    }
    // Without its runtime folder, Wayland's default socket cannot be found either, whatever
    // desktop the tests run on.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
    if (c.forced_driver != nullptr)
        setenv("SDL_VIDEODRIVER", c.forced_driver, 1);
    else
        unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("DORIZ_HOST", "sdl", 1);

    const pid_t game = game_test::Spawn({DORIZ_GAME_PROGRAM}, "stderr.txt");
    ASSERT_GT(game, 0);
    // A game that plays on where nobody sees it is stopped and fails here.
    EXPECT_EQ(game_test::WaitFor(game, 60), 255);

    const std::string log = game_test::ReadFileBytes("Log.txt");
    EXPECT_NE(log.find("ウインドウの作成に失敗しました\r\n"), std::string::npos);
    EXPECT_EQ(log.find("ウインドウの作成に成功しました"), std::string::npos);
    EXPECT_EQ(game_test::ReadFileBytes("kidou.dat"), options_bytes);
    EXPECT_EQ(game_test::ReadFileBytes("saboten.dat"), record_bytes);

    const std::string said = game_test::ReadFileBytes("stderr.txt");
    std::string reason = c.reason;
    if (const size_t at = reason.find("{display}"); at != std::string::npos)
        reason.replace(at, 9, server.Display());
    EXPECT_NE(
        said.find("No display could be opened, so the program has no window to show: " + reason),
        std::string::npos)
        << said;
    for (const char* advice : {"Run it in an X or Wayland session", "xvfb-run -a",
                               "DORIZ_HOST=scripted runs a program on the scripted host"})
        EXPECT_NE(said.find(advice), std::string::npos) << advice << " missing from:\n" << said;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GameWithoutDisplay,
    testing::Values(
        Case{"NoSession", Server::None, nullptr,
             "DISPLAY is not set and WAYLAND_DISPLAY is not set."},
        Case{"ServerRefuses", Server::Refuses, nullptr,
             "the X server at DISPLAY={display} could not be reached and WAYLAND_DISPLAY is not "
             "set."},
        Case{"ServerSilent", Server::Silent, nullptr,
             "the X server at DISPLAY={display} does not answer and WAYLAND_DISPLAY is not set."},
        Case{"ForcedDriverWithoutSession", Server::None, "x11",
             "the video driver that SDL_VIDEODRIVER=x11 names did not start (DISPLAY is not "
             "set)."},
        Case{"ForcedDriverAtSilentServer", Server::Silent, "x11",
             "the video driver that SDL_VIDEODRIVER=x11 names did not start (the X server at "
             "DISPLAY={display} does not answer)."},
        Case{"ForcedDriverUnknown", Server::None, "x12",
             "SDL has no video driver \"x12\" (SDL_VIDEODRIVER=x12; its drivers are "}),
    PrintCase);

}  // namespace
}  // namespace no_display_test
