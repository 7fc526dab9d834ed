// The main window through start-up, mode switches, deactivation and closing, on the scripted
// host.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "library/graphics/present_screen.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/main_window.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"

namespace {

// Log lines with the time stamps and indents taken off.
std::vector<std::string> StartupLogLines() {
    std::ifstream f("Log.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    static const std::regex stamp("^[0-9]+:\t*");
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
}

// True when `wanted` appear in the log in this order, each within a line (texts without a line
// break continue the line before them).
::testing::AssertionResult InOrder(const std::vector<std::string>& wanted) {
    auto lines = StartupLogLines();
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at].find(w) == std::string::npos) ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << w;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

class WindowStartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host().Reset();
        Host().SetDesktop(1280, 1024, 32);
    }
    void TearDown() override { ShutDownLibrary(); }
    static host::ScriptedHost& Host() { return host::ScriptedHost::Instance(); }
    static int HostId() { return win32::HostWindowOf(g_System.main_window); }
    // Pumps until the library reports the end, at most `passes` times.
    static int PumpUntilEnd(int passes) {
        for (int i = 0; i < passes; ++i)
            if (PumpWindowMessages() == -1) return -1;
        return 0;
    }
};

TEST_F(WindowStartupTest, WindowModeOpensCentredTitledWindowAndLogsInOrder) {
    SetWindowTitleText("ルヴェナ");
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    auto w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->title_utf8, reinterpret_cast<const char*>(u8"ルヴェナ"));  // the host gets UTF-8
    EXPECT_EQ(w->width, 640);
    EXPECT_EQ(w->height, 480);
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->borderless);
    EXPECT_NEAR(w->x, (1280 - 640) / 2, 8);
    EXPECT_NEAR(w->y, (1024 - 480) / 2, 16);
    EXPECT_EQ(std::string(g_System.window_class_name), "ルヴェナ");
    EXPECT_EQ(GetWindowLongA(g_System.main_window, GWL_STYLE) & ~WS_VISIBLE,
              static_cast<LONG>(0x80CA0000u));
    EXPECT_TRUE(InOrder({"ソフトの二重起動検査... 二重起動はされていませんでした",
                         "ウインドウクラスを登録します... 登録に成功しました",
                         "ウインドウモード起動用のウインドウを作成します",
                         "ウインドウの作成に成功しました", "ＩＭＥを無効にしました"}));
    ShutDownLibrary();
    EXPECT_TRUE(InOrder({"ウインドウを閉じようとしています", "ウインドウが破棄されようとしています",
                         "ソフトを終了する準備が整いました"}));
    EXPECT_TRUE(Host().WindowIds().empty());
}

TEST_F(WindowStartupTest, FullScreenByDefaultWithDefaultNames) {
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(std::string(g_System.window_class_name), "D123987X");
    EXPECT_EQ(std::string(g_System.window_text), "DoRiz");
    auto w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->borderless);
    EXPECT_TRUE(w->full_screen);
    EXPECT_EQ(w->width, 640);
    EXPECT_EQ(w->height, 480);
    EXPECT_FALSE(Host().CursorVisible());
    EXPECT_TRUE(InOrder({"フルスクリーンモード用のウインドウを作成します",
                         "ウインドウの作成に成功しました", "カーソルを不可視にしました"}));
}

TEST_F(WindowStartupTest, SecondStartOfTheSameClassIsRefused) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D123987X";
    RegisterClassA(&wc);
    HWND first = CreateWindowExA(0, "D123987X", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    // The log file is the running copy's: the refusal leaves it as it is and says so on stderr.
    {
        std::ofstream log("Log.txt", std::ios::binary | std::ios::trunc);
        log << "the first copy's lines\r\n";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(StartUpLibrary(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("already running"), std::string::npos);
    EXPECT_EQ(g_System.quit, 1);
    EXPECT_EQ(StartupLogLines(), std::vector<std::string>{"the first copy's lines"});
    EXPECT_TRUE(IsWindow(first));  // the running one is left alone
    DestroyWindow(first);
}

// The window goes with the shut-down: a setting made before the next start only sets the flag,
// as before any start, and does not act on the window that is gone.
TEST_F(WindowStartupTest, AfterShutDownSettingsDoNotReachTheClosedWindow) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(g_System.main_window, nullptr);
    ASSERT_EQ(SetScreenResolution(720, 400, 32, 0), 0);  // no such display mode
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(GetWindowModeFlag(), 0);
    SetScreenResolution(640, 480, 16, 0);
}

TEST_F(WindowStartupTest, ModeSwitchesBothWaysAndReturn) {
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(ChangeWindowMode(0), 0);  // already full screen: only the log line
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(GetWindowModeFlag(), 1);
    auto w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->borderless);
    EXPECT_FALSE(w->full_screen);
    EXPECT_EQ(w->width, 640);
    EXPECT_EQ(GetWindowLongA(g_System.main_window, GWL_EXSTYLE) & 0x300, 0x300);

    EXPECT_EQ(ChangeWindowMode(0), 0);
    w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->borderless);
    EXPECT_TRUE(w->full_screen);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    double sx = 0, sy = 0;
    g_System.window_scale_x = 2.0;
    GetWindowScale(&sx, &sy);
    EXPECT_EQ(sx, 1.0);  // full screen reports no scaling
    EXPECT_EQ(sy, 1.0);
    EXPECT_EQ(PumpWindowMessages(), 0);
}

TEST_F(WindowStartupTest, FullScreenRefusedForASizeTheDisplayLacks) {
    // The display offers 1280x1024 and 640x480 (always offered), not 800x600.
    Host().SetDisplayModes({{1280, 1024, 32, 60}});
    ASSERT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
    ASSERT_EQ(GetWindowModeFlag(), 0);
    // Start-up asked for full screen and falls back to window mode.
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(GetWindowModeFlag(), 1);
    auto w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->full_screen);
    EXPECT_FALSE(w->borderless);
    EXPECT_EQ(w->width, 800);
    EXPECT_EQ(w->height, 600);
    // Switching to full screen at that size is refused and changes nothing.
    EXPECT_EQ(ChangeWindowMode(0), -1);
    EXPECT_EQ(GetWindowModeFlag(), 1);
    w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->full_screen);
    EXPECT_FALSE(w->borderless);
    EXPECT_EQ(w->width, 800);
    EXPECT_FALSE(Host().CurrentDisplayMode().has_value());
    EXPECT_EQ(PumpWindowMessages(), 0);
}

TEST_F(WindowStartupTest, ClosingTheWindowEndsThePump) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(PumpWindowMessages(), 0);
    Host().PushEvent({host::EventType::Close, HostId()});
    EXPECT_EQ(PumpUntilEnd(10), -1);
    EXPECT_EQ(g_System.window_destroyed, 1);
    EXPECT_EQ(g_System.close_state, 4);
    EXPECT_EQ(PumpWindowMessages(), -1);
}

TEST_F(WindowStartupTest, DeactivationHoldsThePumpUntilReactivation) {
    ASSERT_EQ(StartUpLibrary(), 0);
    uint64_t activation_us = Host().PeekMicroseconds() + 2000000;
    Host().LoadScript(std::to_string(activation_us / 1000) + " activate\n");
    Host().PushEvent({host::EventType::FocusLost, HostId()});
    EXPECT_EQ(PumpWindowMessages(), 0);
    // The pump returned only once the scripted activation arrived.
    EXPECT_GE(Host().PeekMicroseconds(), activation_us);
    EXPECT_EQ(g_System.active, 1);
    auto w = Host().Window(HostId());
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->minimized);
}

TEST_F(WindowStartupTest, UnusableDisplayChangeClosesTheWindowOnce) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    PostMessageA(g_System.main_window, WM_DISPLAYCHANGE, 24, MAKELPARAM(1280, 1024));
    PostMessageA(g_System.main_window, WM_DISPLAYCHANGE, 16, MAKELPARAM(320, 200));
    EXPECT_EQ(PumpUntilEnd(10), -1);
    auto lines = StartupLogLines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します"),
        2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ウインドウを閉じようとしています"), 1);
}

}  // namespace

// Once the window has closed there is nothing to wait for: the pump returns at once and a wait
// takes its own time, so a program's loop that still pumps and waits ends as fast as it runs.
TEST_F(WindowStartupTest, AfterTheCloseThePumpAndWaitsTakeNoExtraTime) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    Host().PushEvent({host::EventType::Close, HostId()});
    ASSERT_EQ(PumpUntilEnd(10), -1);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        uint64_t begin = Host().PeekMicroseconds();
        EXPECT_EQ(PumpWindowMessages(), -1);
        EXPECT_LT(Host().PeekMicroseconds() - begin, 1000u);
        begin = Host().PeekMicroseconds();
        EXPECT_EQ(WaitMilliseconds(5), 0);
        EXPECT_GE(Host().PeekMicroseconds() - begin, 5000u);
        EXPECT_LT(Host().PeekMicroseconds() - begin, 6000u);
    }
}
