// Joypads through DirectInput and through the multimedia joysticks, the keys mapped onto pad
// bits, vibration, and the start-up lines, on the scripted host's virtual pads.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/joypads.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace {

constexpr int kDownArrow = 81;  // SDL scancode

host::ScriptedHost& Host() {
    return host::ScriptedHost::Instance();
}

std::vector<std::string> LogLines() {
    return doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
}

// The log lines from `first` on, as many as `want` has.
std::vector<std::string> LinesFrom(const std::string& first, size_t count) {
    // The first match wins, and fewer than `count` lines come back when the log ends early. A line
    // that was never written gives an empty list, so the caller's comparison fails and shows what
    // was expected.
    std::vector<std::string> lines = LogLines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == first)
            return std::vector<std::string>(lines.begin() + i,
                                            lines.begin() + std::min(lines.size(), i + count));
    return {};
}

host::JoystickState PadWith(int axes, int buttons) {
    host::JoystickState s;
    s.axis_count = axes;
    s.button_count = buttons;
    return s;
}

// Pads and switches have to be in place before the library starts, because start-up is what lists
// and logs the pads. So SetUp only resets the host and each test calls Start() itself once its
// pads are plugged in.
class JoypadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host().Reset();
        g_Input.no_direct_input = 0;  // kept by input start-up: a test before may have set it
    }
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
    }
    // An ASSERT in a helper leaves only the helper, so a test body still runs on after a failed
    // start.
    static void Start() {
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
    }
    static void Frame() {
        Host().AdvanceMicroseconds(2000);
        ASSERT_EQ(PumpWindowMessages(), 0);
    }
};

TEST_F(JoypadTest, StartUpWithoutPadsWritesTheTwoLinesAroundTheEmptyList) {
    Start();
    EXPECT_EQ(
        LinesFrom("#:DirectInput関係初期化処理", 7),
        (std::vector<std::string>{
            "#:DirectInput関係初期化処理", "#:DirectInput7 の取得中... 成功",
            "#:引き続き初期化処理... 初期化成功", "#:ジョイパッドの初期化... ",
            "#:ジョイパッドの初期化は正常に終了しました", "#:マウスデバイスの初期化... 初期化成功",
            "#:キーボードデバイスの初期化... 初期化成功"}));
    EXPECT_EQ(GetJoypadCount(), 0);
    // A number with no pad behind it answers 0, like a pad at rest, and not -1.
    EXPECT_EQ(GetJoypadState(1), 0);
    EXPECT_EQ(GetJoypadState(5), 0);
}

TEST_F(JoypadTest, EachAttachedPadIsLoggedAndReadThroughDirectInput) {
    Host().AddJoystick("Pad One", PadWith(2, 30));
    Host().AddJoystick("Pad Two", PadWith(4, 4));
    Start();
    EXPECT_EQ(LinesFrom("#:ジョイパッドの初期化... ", 10),
              (std::vector<std::string>{
                  "#:ジョイパッドの初期化... ", "#:入力装置を見つけました",
                  "#:\tデバイスの登録名:Pad One", "#:\tデバイスの製品登録名:Pad One",
                  "#:ジョイパッドの追加は正常に終了しました", "#:入力装置を見つけました",
                  "#:\tデバイスの登録名:Pad Two", "#:\tデバイスの製品登録名:Pad Two",
                  "#:ジョイパッドの追加は正常に終了しました",
                  "#:ジョイパッドの初期化は正常に終了しました"}));
    ASSERT_EQ(GetJoypadCount(), 2);
    EXPECT_NE(g_Input.pads[0].constant_force, nullptr);
    EXPECT_NE(g_Input.pads[0].sine, nullptr);
    EXPECT_EQ(g_Input.pads[0].vibration_power, 10000);

    host::JoystickState s = PadWith(2, 30);
    s.axes[0] = -32768;                         // left
    // 32767 / 4 is 8191, a quarter of the way down, and must set no direction bit.
    s.axes[1] = 32767 / 4;                      // inside the dead zone
    s.buttons = 1u << 0 | 1u << 23 | 1u << 29;  // button 29 lies past the 24 a pad reports
    Host().SetJoystickState(0, s);
    Frame();
    // The low four bits are directions and buttons follow from bit 4: left is bit 1, button 0 is
    // bit 4 and button 23 is bit 4 + 23 = 27.
    EXPECT_EQ(GetJoypadState(1), 1 << 1 | 1 << 4 | 1 << 27);
    s.axes[0] = 0;
    s.axes[1] = 32767;  // down
    s.buttons = 0;
    Host().SetJoystickState(0, s);
    Frame();
    EXPECT_EQ(GetJoypadState(1), 1 << 0);
    EXPECT_EQ(GetJoypadState(2), 0);
    EXPECT_EQ(GetJoypadState(5), 0);  // beyond the pads
    EXPECT_EQ(PollAnyInput(2), -1);

    // Shutting down inside the test lets it check that the pad records are emptied. TearDown then
    // calls ShutDownLibrary a second time.
    ShutDownLibrary();
    EXPECT_EQ(GetJoypadCount(), 0);
    EXPECT_EQ(g_Input.pads[0].device, nullptr);
}

TEST_F(JoypadTest, APadThatRefusesItsXRangeIsNotAdded) {
    Host().AddJoystick("Pad", PadWith(2, 4));
    // The pad is found and its names are logged, but the refused property ends its addition: the
    // line for a finished addition is missing and the count stays 0, while the initialisation as a
    // whole still reports success.
    host::SetSwitch("dinput.property_fails", 1);
    Start();
    EXPECT_EQ(LinesFrom("#:入力装置を見つけました", 5),
              (std::vector<std::string>{"#:入力装置を見つけました", "#:\tデバイスの登録名:Pad",
                                        "#:\tデバイスの製品登録名:Pad",
                                        "#:ジョイパッドデバイスのＸ軸関係の設定に失敗しました",
                                        "#:ジョイパッドの初期化は正常に終了しました"}));
    EXPECT_EQ(GetJoypadCount(), 0);
}

TEST_F(JoypadTest, APadWithoutMotorsHasNoConstantForce) {
    int pad = Host().AddJoystick("Pad", PadWith(2, 4));
    Host().SetJoystickRumbleSupported(pad, false);
    Start();
    // Failing to create the effect is logged but does not reject the pad. It is still added and
    // counted, only with a null constant_force, so code that vibrates a pad has to expect that.
    EXPECT_EQ(LinesFrom("#:\tデバイスの製品登録名:Pad", 3),
              (std::vector<std::string>{"#:\tデバイスの製品登録名:Pad",
                                        "#:周期的エフェクトの作成に失敗しました。",
                                        "#:ジョイパッドの追加は正常に終了しました"}));
    EXPECT_EQ(GetJoypadCount(), 1);
    EXPECT_EQ(g_Input.pads[0].constant_force, nullptr);
}

TEST_F(JoypadTest, WithoutDirectInputTheMultimediaJoysticksServe) {
    // Both versions have to fail, since a refused version 7 is followed by a try at version 8.
    host::SetSwitch("dinput.create7_fails", 1);
    host::SetSwitch("dinput.create8_fails", 1);
    Host().AddJoystick("Pad", PadWith(4, 8));
    Start();
    EXPECT_EQ(
        LinesFrom("#:パッドの数は 1 個です", 2),
        (std::vector<std::string>{"#:パッドの数は 1 個です", "#:入力関連の初期化をしました"}));
    // The log reports the one pad attached, yet the count covers all ids, so a caller cannot take
    // the count as the number of real pads here.
    EXPECT_EQ(GetJoypadCount(), 16);  // every id is polled
    EXPECT_EQ(g_Input.pads[0].has_z_and_r, 1);

    // Host axes run -32768 .. 32767, the multimedia ones 0 .. 65535.
    struct Case {
        // Adding 32768 gives the multimedia value. From 0x4000 to 0xC001 the result is 0, and
        // outside that the rest of the travel is scaled to 1000: 0x2000 lies halfway between 0 and
        // 0x4000 and gives -500, 0xE000 halfway between 0xC000 and the top gives 500.
        int host;
        LONG want;
    } cases[] = {{0x2000 - 32768, -500}, {0x8000 - 32768, 0},    {0xE000 - 32768, 500},
                 {-32768, -1000},        {0x7FFF - 32768, 0},    {32767, 1000},
                 {0x4000 - 32768, 0},    {0xC000 - 32768 + 1, 0}};
    for (const Case& c : cases) {
        host::JoystickState s = PadWith(4, 8);
        // The fourth host axis must arrive as lRz, so both axes are checked against the same
        // expected value.
        s.axes[0] = s.axes[3] = c.host;
        s.buttons = 0x81;
        Host().SetJoystickState(0, s);
        Host().AdvanceMicroseconds(1000);
        // UpdateJoypadState counts pads from 0, while GetJoypadState counts from 1. Index 16 below
        // is therefore the first one past the sixteen pads.
        ASSERT_EQ(UpdateJoypadState(0), 0);
        EXPECT_EQ(g_Input.pads[0].state.lX, c.want) << c.host;
        EXPECT_EQ(g_Input.pads[0].state.lRz, c.want) << c.host;
        EXPECT_EQ(g_Input.pads[0].state.rgbButtons[7], 0x80);
    }
    // The shift drops the four direction bits and leaves the buttons: 0x81 is buttons 0 and 7.
    EXPECT_EQ(GetJoypadState(1) >> 4, 0x81);
    EXPECT_EQ(GetJoypadState(2), 0);  // no joystick answers there
    EXPECT_EQ(UpdateJoypadState(16), -1);
}

TEST_F(JoypadTest, MappedKeysJoinThePadBits) {
    Start();
    host::ScriptedHost::Instance().PushEvent(
        {host::EventType::KeyDown, win32::HostWindowOf(g_System.main_window), kDownArrow});
    Frame();
    // Bit 0x1000 asks for the mapped keys. Without it, as in the last of these four reads, the
    // held arrow does not show.
    EXPECT_EQ(GetJoypadState(0x1001), 1);  // pad 1's keys, without a pad
    EXPECT_EQ(GetJoypadState(0x1000), 1);  // pad number 0 reads pad 1's keys too
    EXPECT_EQ(GetJoypadState(0x1002), 0);  // pad 2 has no keys
    EXPECT_EQ(GetJoypadState(1), 0);
    // The mapping survives a restart of input.
    g_Input.joypad_keys.keys[1][5][2] = 0xD0;
    // The arrow key is still held, and the new entry puts it on bit 5 of pad 2 (index 1). The read
    // that restarts input knows no key yet and answers 0, so a frame has to pass before the bit
    // appears.
    ASSERT_EQ(TerminateInput(), 0);
    ASSERT_EQ(GetJoypadState(0x1002), 0);  // starts input again
    Frame();
    EXPECT_EQ(GetJoypadState(0x1002), 1 << 5);
}

// Numbers no pad can have are refused with a line each; pads that could be plugged in answer 0.
TEST_F(JoypadTest, NumbersNoPadCanHaveAreRefused) {
    Start();
    // The list mixes negative numbers, pad 17 with and without the key bit (17, 0x1011), and
    // numbers with bits beyond the pad number and 0x1000, such as 0x2001.
    for (int type : {INT_MIN, INT_MIN | 0x1000, -1, -0x1000, 17, 0x1011, 0x2001, INT_MAX}) {
        const size_t lines = LogLines().size();
        EXPECT_EQ(GetJoypadState(type), -1) << type;
        EXPECT_EQ(StopJoypadVibration(type), -1) << type;
        // Two refused calls, one line each.
        EXPECT_EQ(LogLines().size(), lines + 2) << type;
    }
    // 16 is the highest pad number accepted, and 0x1010 is the same pad with its keys.
    for (int type : {0, 1, 16, 0x1010}) {
        EXPECT_EQ(GetJoypadState(type), 0) << type;
        EXPECT_EQ(StopJoypadVibration(type), 0) << type;
    }
}

TEST_F(JoypadTest, VibrationIsTimedAndStoppedWhenInactive) {
    Host().AddJoystick("Pad", PadWith(2, 4));
    Start();
    ASSERT_EQ(GetJoypadCount(), 1);
    JoypadRecord& pad = g_Input.pads[0];
    // Nothing here turns vibration on: do what a caller would.
    pad.vibration_on = 1;
    // 8000 is above half of the full 10000, which is what brings in the sine effect beside the
    // constant force.
    pad.vibration_power = 8000;
    pad.vibration_time = 100;
    // The elapsed time is counted from this tick, so it has to be set to the present before the
    // first frame.
    pad.vibration_last_tick = static_cast<uint32_t>(GetTickCount());
    Frame();
    EXPECT_EQ(pad.constant_force_started, 1);
    EXPECT_EQ(pad.sine_started, 1);  // above half power
    ASSERT_FALSE(Host().RumbleCalls().empty());
    EXPECT_EQ(Host().RumbleCalls().back().strength, 10000);

    // Away and back: the pump holds the game while the window is inactive.
    const uint64_t now_ms = Host().PeekMicroseconds() / 1000;
    // Script times are absolute milliseconds on the host's clock, hence the offset from now.
    ASSERT_EQ(Host().LoadScript(std::to_string(now_ms + 5) + " deactivate\n" +
                                std::to_string(now_ms + 50) + " activate\n"),
              0);
    // The number of calls so far is the index of the next one, so calls[before] is the first call
    // made after the window went away.
    const size_t before = Host().RumbleCalls().size();
    for (int i = 0; i < 10 && Host().PendingScriptItems() > 0; ++i) Frame();
    auto calls = Host().RumbleCalls();
    ASSERT_GE(calls.size(), before + 2);
    EXPECT_EQ(calls[before].strength, 0);     // stopped while away
    EXPECT_EQ(calls.back().strength, 10000);  // and started again
    EXPECT_EQ(pad.constant_force_started, 1);

    // Sixty frames of 2 ms make 120 ms, enough to use up the 100 ms even if none had passed
    // before. The bound keeps a vibration that never ends from hanging the test.
    for (int i = 0; i < 60 && pad.vibration_on; ++i) Frame();
    EXPECT_EQ(pad.vibration_on, 0);  // its time ran out
    EXPECT_GE(pad.vibration_elapsed, 100);
    // Running out also puts the power back to the 10000 it has after start-up.
    EXPECT_EQ(pad.vibration_power, 10000);
    EXPECT_EQ(pad.constant_force_started, 0);
    EXPECT_EQ(Host().RumbleCalls().back().strength, 0);
}

}  // namespace
