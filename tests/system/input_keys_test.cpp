// Keys and mouse buttons through both routes: GetKeyboardState (Windows 7) and the
// DirectInput keyboard (a pre-Vista version), on the scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"

namespace {

constexpr int kEscape = 41, kA = 4, kCapsLock = 57, kRightShift = 229;

std::string LogText() {
    std::ifstream f("Log.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Route {
    const char* name;
    int os_major, os_minor;  // what the machine reports
    bool direct_input;       // whether the keys come from the DirectInput keyboard
};

class InputKeysTest : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        host::SetSwitch("win32.os_major", GetParam().os_major);
        host::SetSwitch("win32.os_minor", GetParam().os_minor);
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_EQ(g_System.os_version >= kOsVista, !GetParam().direct_input);
    }
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
    }
    static void Key(bool down, int scancode) {
        host::ScriptedHost::Instance().PushEvent(
            {down ? host::EventType::KeyDown : host::EventType::KeyUp,
             win32::HostWindowOf(g_System.main_window), scancode});
    }
    // A frame of the game: the pump (which refreshes the keys on either route), a little time.
    static void Frame() {
        host::ScriptedHost::Instance().AdvanceMicroseconds(2000);
        ASSERT_EQ(PumpWindowMessages(), 0);
        host::ScriptedHost::Instance().AdvanceMicroseconds(2000);
    }
};

TEST_P(InputKeysTest, HostKeyReachesIsKeyDown) {
    EXPECT_EQ(IsKeyDown(0x01), 0);
    Key(true, kEscape);
    Frame();
    EXPECT_EQ(IsKeyDown(0x01), 1);
    Key(false, kEscape);
    Frame();
    EXPECT_EQ(IsKeyDown(0x01), 0);
    EXPECT_EQ(IsKeyDown(0x1000), 0);  // out of range is never down
}

// The program reads its keys once a frame, and a frame on a loaded machine can outlast a quick
// tap: a key that went down and up between two reads (both in one pump, or in two) is answered
// as down by the next read of any kind, once. A press that no read takes up within half a
// second is dropped.
TEST_P(InputKeysTest, ATapBetweenTwoReadsIsAnsweredOnce) {
    const struct {
        const char* name;
        std::function<int()> read;  // 1 when it answers Escape as down
    } kReads[] = {
        {"IsKeyDown", [] { return IsKeyDown(0x01); }},
        {"ReadAllKeyStates",
         [] {
             uint8_t all[256];
             return ReadAllKeyStates(all) == 0 ? all[0x01] : -1;
         }},
        {"PollAnyInput", [] { return PollAnyInput(1) == 0x01 ? 1 : 0; }},
    };
    for (const auto& r : kReads) {
        for (const bool one_pump : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (one_pump ? ", one pump" : ", two pumps"));
            Key(true, kEscape);
            if (!one_pump) Frame();
            Key(false, kEscape);
            Frame();
            Frame();
            EXPECT_EQ(r.read(), 1);
            Frame();
            EXPECT_EQ(r.read(), 0);
        }
    }
    Key(true, kEscape);
    Key(false, kEscape);
    Frame();
    host::ScriptedHost::Instance().AdvanceMicroseconds(600 * 1000);
    Frame();
    EXPECT_EQ(IsKeyDown(0x01), 0);
}

TEST_P(InputKeysTest, RightShiftAndPollAnyInput) {
    Key(true, kCapsLock);
    Frame();
    EXPECT_EQ(PollAnyInput(1), 0);  // Caps Lock stays down on Japanese keyboards
    Key(true, kA);
    Key(true, kRightShift);
    Frame();
    EXPECT_EQ(PollAnyInput(1), 0x1E);
    EXPECT_EQ(IsKeyDown(0x36), 1);
    uint8_t all[256];
    ASSERT_EQ(ReadAllKeyStates(all), 0);
    int down = 0;
    for (uint8_t b : all) {
        EXPECT_LE(b, 1);
        down += b;
    }
    EXPECT_EQ(down, 3);
}

// Every 0 comes with 256 written bytes: the call that starts input again knows no key yet, and
// with the window closing the state is answered as it stands.
TEST_P(InputKeysTest, ReadAllKeyStatesWritesTheBufferOnEveryZero) {
    Key(true, kEscape);
    Frame();
    uint8_t all[256];
    ASSERT_EQ(ReadAllKeyStates(all), 0);
    ASSERT_EQ(all[0x01], 1);

    ASSERT_EQ(TerminateInput(), 0);
    std::memset(all, 0xAA, sizeof all);
    ASSERT_EQ(ReadAllKeyStates(all), 0);  // starts input
    EXPECT_NE(g_Input.direct_input, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(all[i], 0) << i;

    ASSERT_EQ(TerminateInput(), 0);
    g_System.close_requested = 1;
    std::memset(all, 0xAA, sizeof all);
    ASSERT_EQ(ReadAllKeyStates(all), 0);
    EXPECT_EQ(g_Input.direct_input, nullptr);  // not started again while closing
    for (int i = 0; i < 256; ++i) ASSERT_LE(all[i], 1) << i;
    g_System.close_requested = 0;
}

TEST_P(InputKeysTest, LeftButtonIsBitZero) {
    host::ScriptedHost::Instance().PushEvent(
        {host::EventType::MouseDown, win32::HostWindowOf(g_System.main_window), 0, 5, 5, 1});
    Frame();
    EXPECT_EQ(GetMouseButtons() & 1, 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, InputKeysTest,
                         ::testing::Values(Route{"KeyboardState", 6, 1, false},
                                           Route{"DirectInput", 5, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputStartTest, WithoutDirectInputTheKeyboardStateServes) {
    host::ScriptedHost::Instance().Reset();
    host::SetSwitch("dinput.create7_fails", 1);
    host::SetSwitch("dinput.create8_fails", 1);
    host::SetSwitch("win32.os_major", 5);  // a pre-Vista machine still has no DirectInput
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(g_Input.no_direct_input, 1);
    std::string log = LogText();
    EXPECT_NE(log.find("DirectInput7 の取得中... 取得に失敗。\r\n"), std::string::npos);
    EXPECT_NE(log.find("エラーコード 0x80040154\r\n"), std::string::npos);
    // Version 8 has texts of its own: no line break after its failure and no error code.
    EXPECT_NE(
        log.find("DirectInput8 の取得を試みます...取得に失敗。DirectInput を使用しません。\r\n"),
        std::string::npos);
    EXPECT_EQ(log.find("エラーコード"), log.rfind("エラーコード"));
    EXPECT_NE(log.find("入力関連の初期化をしました\r\n"), std::string::npos);
    host::ScriptedHost::Instance().PushEvent(
        {host::EventType::KeyDown, win32::HostWindowOf(g_System.main_window), kEscape});
    host::ScriptedHost::Instance().AdvanceMicroseconds(2000);
    PumpWindowMessages();
    EXPECT_EQ(IsKeyDown(0x01), 1);
    ShutDownLibrary();
    EXPECT_NE(LogText().find("入力関連の終了処理... 完了\r\n"), std::string::npos);
    host::ClearSwitches();
}

TEST(InputStartTest, DirectInput7StartsAndStops) {
    host::ScriptedHost::Instance().Reset();
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(g_Input.direct_input8, 0);
    EXPECT_NE(g_Input.keyboard, nullptr);
    std::string log = LogText();
    for (const char* line :
         {"DirectInput関係初期化処理\r\n", "DirectInput7 の取得中... 成功\r\n",
          "引き続き初期化処理... 初期化成功\r\n", "マウスデバイスの初期化... 初期化成功\r\n",
          "キーボードデバイスの初期化... 初期化成功\r\n",
          "DirectInput 関連の初期化は正常に終了しました\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    ShutDownLibrary();
    EXPECT_NE(LogText().find("DirectInput 関連の終了処理... 完了\r\n"), std::string::npos);
    EXPECT_EQ(g_Input.direct_input, nullptr);
}

TEST(InputStartTest, RefusedKeyboardNotificationFailsStartUp) {
    host::ScriptedHost::Instance().Reset();
    host::SetSwitch("dinput.notify_fails", 1);
    ChangeWindowMode(1);
    EXPECT_EQ(StartUpLibrary(), -1);
    EXPECT_NE(LogText().find("キーボードイベントのセットアップが失敗しました\r\n"),
              std::string::npos);
    EXPECT_EQ(g_Input.startup_guard, 0);  // a later start can try again
    host::ClearSwitches();
}

}  // namespace
