// Start-up and shut-down of the whole library on the scripted host, and the message pump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/text_draw.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/fatal_error.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace {

using doriz_test::MaskedLogLines;
using doriz_test::ReadFileBytes;

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test is its own process in its own directory: keep its window registry there
        // so a parallel test's window is never taken for a second start.
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
        host_ = &host::ScriptedHost::Instance();
        SetWindowTitleText("frame test");
    }

    std::vector<std::string> LogLines() { return MaskedLogLines(ReadFileBytes("Log.txt")); }

    static int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    }

    // Escape goes down at the main window.
    void PushEscapeDown() {
        host::Event down{host::EventType::KeyDown};
        down.window = host_->MainWindow();
        down.scancode = 41;
        host_->PushEvent(down);
    }

    int QueuedForMainWindow() {
        int n = 0;
        MSG msg;
        while (PeekMessageA(&msg, g_System.main_window, 0, 0, PM_REMOVE)) ++n;
        return n;
    }

    host::ScriptedHost* host_ = nullptr;
};

TEST_F(FrameTest, StartUpAndShutDownWriteTheirLinesInOrder) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(ShutDownLibrary(), 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 12u);

    // The system information comes first, indented by one TAB; machine figures vary.
    EXPECT_EQ(lines[0], "#:システムの情報を出力します");
    EXPECT_EQ(lines[1], "#:\tROvevar Ver3.05");
    EXPECT_EQ(lines[2], "#:\t論理プロセッサの数 : 2");
    EXPECT_EQ(lines[3], "#:\tＯＳ  Windows7 ( Build 7601 Service Pack 1 )");
    const int com = IndexOf(lines, "#:ＣＯＭの初期化... 成功しました");
    ASSERT_GT(com, 3);
    for (int i = 4; i < com; ++i) EXPECT_EQ(lines[i].substr(0, 3), "#:\t") << lines[i];
    EXPECT_NE(IndexOf(lines, "#:\tＭＭＸ命令を使用します"), -1);
    // The window is made after COM.
    EXPECT_EQ(lines[com + 1].find("#:メモリ総量:"), 0u);

    // Shut-down: COM is left (its flag survives the window's clear of the block), then the
    // empty leak dump closes the log.
    const int com_end = IndexOf(lines, "#:ＣＯＭを終了... 完了");
    ASSERT_GT(com_end, com);
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"#:", "#:Alloc memory dump",
                                              "#:\tTotal size:0(0.000kb)  Alloc num:0", "#:"}));
    EXPECT_EQ(g_System.started, 0);
    EXPECT_EQ(g_System.api_lock.initialised, 0);
}

// A second start in the same process while the library runs is refused with a line, as one in
// another process is, and leaves the running library as it was; after the shut-down the next
// start runs.
TEST_F(FrameTest, SecondStartUpIsRefusedAndChangesNothing) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    HWND first = g_System.main_window;
    EXPECT_EQ(StartUpLibrary(), -1);
    EXPECT_NE(IndexOf(LogLines(), "#:StartUpLibrary: ライブラリは既に起動しています"), -1);
    EXPECT_EQ(g_System.main_window, first);
    EXPECT_EQ(host_->WindowIds().size(), 1u);
    ShutDownLibrary();
    EXPECT_TRUE(host_->WindowIds().empty());
    EXPECT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(ShutDownLibrary(), 0);
}

// A session ended by a WM_QUIT keeps its window through the shut-down's pump, so the shut-down
// destroys it itself; a later start-up in the same process still starts afresh.
TEST_F(FrameTest, StartUpAfterASessionEndedByAQuitMessageRunsAfresh) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    PostQuitMessage(0);
    EXPECT_EQ(PumpWindowMessages(), -1);
    ASSERT_EQ(ShutDownLibrary(), 0);
    EXPECT_TRUE(host_->WindowIds().empty());

    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(GetWindowClosedFlag(), 0);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(PumpWindowMessages(), 0);
    ShutDownLibrary();
    EXPECT_TRUE(host_->WindowIds().empty());
}

// The host's time-stamp counter runs at 2 GHz; the start-up measures it over 100 ms of the
// millisecond tick, also when the tick (masked to 31 bits, or the whole 32) wraps meanwhile.
TEST_F(FrameTest, ProcessorClockSpansTheTickWrap) {
    ChangeWindowMode(1);
    for (uint64_t wrap_ms : {uint64_t{0}, uint64_t{1} << 31, uint64_t{1} << 32}) {
        SCOPED_TRACE(wrap_ms);
        const uint64_t start_us = (wrap_ms > 50 ? wrap_ms - 50 : 0) * 1000;
        const uint64_t now = host_->PeekMicroseconds();
        if (start_us > now) host_->AdvanceMicroseconds(start_us - now);
        ASSERT_EQ(StartUpLibrary(), 0);
        EXPECT_NEAR(g_System.cpu_speed_mhz, 2000, 1);
        EXPECT_NEAR(static_cast<double>(g_System.cpu_clock), 2e9, 1e7);
        ASSERT_EQ(ShutDownLibrary(), 0);
    }
}

TEST_F(FrameTest, TwentyFourBitVisualStartsAsThirtyTwoBits) {
    // A 24-bit X visual holds 32-bit pixels: the desktop counts as 32 bits, not as the
    // 24-bit colour the library refuses.
    host_->SetDesktop(1280, 1024, 24);
    ChangeWindowMode(1);
    EXPECT_EQ(StartUpLibrary(), 0);
    ShutDownLibrary();
}

TEST_F(FrameTest, FatalErrorDuringStartUpStillShutsDown) {
    ChangeWindowMode(1);
    EXPECT_EXIT(
        {
            StartUpLibrary();
            // As if start-up had not reached its end yet.
            g_System.started = 0;
            g_System.starting = 1;
            FatalErrorExit("致命的なエラー");
        },
        ::testing::ExitedWithCode(255), "");
    const std::vector<std::string> lines = LogLines();
    const int fatal = IndexOf(lines, "#:致命的なエラー");
    ASSERT_NE(fatal, -1);
    EXPECT_GT(IndexOf(lines, "#:ＣＯＭを終了... 完了"), fatal);
    EXPECT_EQ(lines[lines.size() - 3], "#:Alloc memory dump");
}

// A thread that is not the window's cannot take the window's messages: while the window's
// thread waits for it, its fatal error does the rest of the shut-down and ends the process.
TEST_F(FrameTest, FatalErrorFromAnotherThreadEndsTheProcess) {
    ChangeWindowMode(1);
    EXPECT_EXIT(
        {
            StartUpLibrary();
            HANDLE failing = CreateThread(
                nullptr, 0, [](LPVOID) -> DWORD { FatalErrorExit("致命的なエラー"); }, nullptr, 0,
                nullptr);
            WaitForSingleObject(failing, INFINITE);
            std::exit(1);
        },
        ::testing::ExitedWithCode(255), "");
    const std::vector<std::string> lines = LogLines();
    const int fatal = IndexOf(lines, "#:致命的なエラー");
    ASSERT_NE(fatal, -1);
    for (const char* line :
         {"#:DirectSound の終了処理は正常に終了しました", "#:ＣＯＭを終了... 完了"})
        EXPECT_GT(IndexOf(lines, line), fatal) << line;
    EXPECT_EQ(lines[lines.size() - 3], "#:Alloc memory dump");
}

TEST_F(FrameTest, PumpDispatchesAtMostFiveMessagesPerCall) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    // The front screen's present timer would take a slot whenever other threads move the clock.
    KillTimer(g_System.main_window, kFrontScreenTimerId);
    while (PumpWindowMessages() == 0 && QueuedForMainWindow() > 0) {
    }
    for (int i = 0; i < 7; ++i) PostMessageA(g_System.main_window, WM_NULL, 0, 0);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(QueuedForMainWindow(), 2);

    // Nothing is dispatched from inside text-input processing.
    PostMessageA(g_System.main_window, WM_NULL, 0, 0);
    g_System.key_input_guard = 1;
    EXPECT_EQ(ProcessWindowMessages(), 0);
    g_System.key_input_guard = 0;
    EXPECT_EQ(QueuedForMainWindow(), 1);

    PostQuitMessage(0);
    EXPECT_EQ(PumpWindowMessages(), -1);
    EXPECT_EQ(PumpWindowMessages(), -1);
    ShutDownLibrary();
}

TEST_F(FrameTest, InactiveWindowHoldsThePumpUntilReactivated) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    PumpWindowMessages();
    host::Event lost{host::EventType::FocusLost};
    lost.window = host_->MainWindow();
    host_->PushEvent(lost);
    // The script counts whole milliseconds: the activation comes at the next one after 500.
    const uint64_t activation_ms = host_->PeekMicroseconds() / 1000 + 500;
    host_->LoadScript(std::to_string(activation_ms) + " activate\n");
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(g_System.active, 1);
    // Each inactive pass sleeps 1 ms and 24 ms, so the pump was held until the activation.
    EXPECT_GE(host_->PeekMicroseconds(), activation_ms * 1000);

    // Painting never waits.
    g_System.painting = 1;
    g_System.active = 0;
    WaitWhileInactive();
    g_System.painting = 0;
    g_System.active = 1;
    ShutDownLibrary();
}

// Without a main window nothing can make the program active, so the calls that wait for it
// answer at once, before start-up and after shut-down alike: the key queries start input and
// give its result, the draws have no surface and fail, the loads refuse.
TEST_F(FrameTest, CallsThatWaitWhileInactiveAnswerWithoutAMainWindow) {
    struct Case {
        const char* call;
        int (*run)();
        int result;
    };
    static uint8_t keys[256];
    const Case cases[] = {
        {"IsKeyDown", [] { return IsKeyDown(1); }, 0},
        {"ReadAllKeyStates", [] { return ReadAllKeyStates(keys); }, 0},
        {"PollAnyInput", [] { return PollAnyInput(7); }, 0},
        // Refused before the wait: start-up would reset the setting.
        {"SetBlendState 0", [] { return SetBlendState(0, 0); }, -1},
        {"SetBlendState 255", [] { return SetBlendState(0, 255); }, -1},
        {"SelectDrawTarget", [] { return SelectDrawTarget(-2); }, -1},
        {"DrawRectangle filled", [] { return DrawRectangle(0, 0, 10, 10, 0xFFFF, 1); }, -1},
        {"DrawRectangle outline", [] { return DrawRectangle(0, 0, 10, 10, 0xFFFF, 0); }, -1},
        {"DrawSegment", [] { return DrawSegment(0, 0, 10, 10, 0xFFFF, 1); }, -1},
        {"DrawSegment thick", [] { return DrawSegment(0, 0, 10, 10, 0xFFFF, 3); }, -1},
        {"DrawTextAt", [] { return DrawTextAt(0, 0, "abc", 0xFFFF, 0); }, -1},
        {"LoadGraphFile", [] { return LoadGraphFile("cg\\none.img"); }, -1},
    };
    auto answers = [&](const char* when) {
        for (const Case& c : cases) EXPECT_EQ(c.run(), c.result) << c.call << " " << when;
    };
    ASSERT_EQ(g_System.main_window, nullptr);
    answers("before start-up");
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(ShutDownLibrary(), 0);
    ASSERT_EQ(g_System.main_window, nullptr);
    answers("after shut-down");
}

// Input that a key query started before the window exists still takes the window's keys.
TEST_F(FrameTest, InputStartedBeforeStartUpTakesTheWindowsKeys) {
    ASSERT_EQ(IsKeyDown(1), 0);
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    PushEscapeDown();
    host_->AdvanceMicroseconds(2000);
    ASSERT_EQ(PumpWindowMessages(), 0);
    host_->AdvanceMicroseconds(2000);
    EXPECT_EQ(IsKeyDown(1), 1);
    ShutDownLibrary();
}

TEST_F(FrameTest, WaitForAnyKeyWaitsForAHeldKeyToBeReleasedFirst) {
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    PushEscapeDown();
    PumpWindowMessages();
    const uint64_t start_ms = host_->PeekMicroseconds() / 1000;
    host_->LoadScript(std::to_string(start_ms + 200) + " up Escape\n" +
                      std::to_string(start_ms + 400) + " down Return\n");
    EXPECT_NE(WaitForAnyKey(), 0);
    EXPECT_GE(host_->PeekMicroseconds() / 1000, start_ms + 400);

    // A closed window ends the wait with 0.
    host::Event close{host::EventType::Close};
    close.window = host_->MainWindow();
    host_->LoadScript(std::to_string(host_->PeekMicroseconds() / 1000 + 100) + " up Return\n");
    host_->PushEvent(close);
    EXPECT_EQ(WaitForAnyKey(), 0);
    ShutDownLibrary();
}

// Outside the library's life the multimedia timer is not loaded: the clocks read the
// platform's own and a wait takes its time. Each case runs in a child that a real-time alarm
// kills, so that a wait that never returns fails here instead of holding up the run. The
// children start afresh rather than forked: a fork keeps no thread but the caller, while the
// threads that earlier tests of this process left (an archive's reader) stay in the turn
// scheduler's round.
TEST_F(FrameTest, ClocksAndWaitsWorkBeforeStartUpAndAfterShutDown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // What the clocks and a wait of 10 ms show on the host's clock; empty when all is right.
    auto clock_faults = [this]() {
        std::string faults;
        host_->AdvanceMicroseconds(5000000);
        const uint64_t now = host_->PeekMicroseconds();
        const int64_t ms = GetTickMilliseconds();
        if (ms < static_cast<int64_t>(now / 1000) || ms > static_cast<int64_t>(now / 1000) + 1)
            faults += "GetTickMilliseconds " + std::to_string(ms) + " at " + std::to_string(now) +
                      " us\n";
        const uint64_t us = GetTickMicroseconds(0);
        if (us < now || us > now + 100)
            faults += "GetTickMicroseconds " + std::to_string(us) + " at " + std::to_string(now) +
                      " us\n";
        const uint64_t begin = host_->PeekMicroseconds();
        WaitMilliseconds(10);
        const uint64_t waited = host_->PeekMicroseconds() - begin;
        if (waited < 10000 || waited >= 11000)
            faults += "WaitMilliseconds(10) took " + std::to_string(waited) + " us\n";
        return faults;
    };
    auto report = [](const std::string& faults) {
        std::fputs(faults.c_str(), stderr);
        std::exit(faults.empty() ? 0 : 1);
    };

    EXPECT_EXIT(
        {
            alarm(30);
            if (g_System.started != 0 || g_System.winmm.timeGetTime != nullptr)
                report("not a fresh process\n");
            report(clock_faults());
        },
        ::testing::ExitedWithCode(0), "")
        << "before start-up";

    EXPECT_EXIT(
        {
            alarm(30);
            ChangeWindowMode(1);
            if (StartUpLibrary() != 0 || ShutDownLibrary() != 0) report("start-up failed\n");
            // As the timer test leaves it when the multimedia timer moves more often.
            g_System.use_performance_counter = 0;
            report(clock_faults());
        },
        ::testing::ExitedWithCode(0), "")
        << "after shut-down";
}

// Before start-up no window takes keys: a wait for a key is refused with a line, however the
// keys go, rather than never returning. The child starts afresh, before any start-up.
TEST(WaitForAnyKeyOutsideTheLibrary, IsRefusedBeforeStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            host::ScriptedHost::Instance().LoadScript("10 down Space\n20 press A\n300 up Space\n");
            std::exit(WaitForAnyKey() == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
