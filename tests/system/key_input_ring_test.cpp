// What the main window puts into the text-input ring, and that a full ring loses nothing.
#include <gtest/gtest.h>

#include <string>

#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/key_input_ring.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"

namespace {

class KeyInputRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
    }
    void TearDown() override { ShutDownLibrary(); }
    static void Send(UINT message, WPARAM wparam) {
        SendMessageA(g_System.main_window, message, wparam, 0);
    }
    // The bytes waiting in the ring, oldest first.
    static std::string Waiting() {
        const KeyInputRing& r = g_KeyInputRing;
        std::string out;
        for (int32_t i = r.read_pos; i != r.write_pos; i = (i + 1) % kKeyInputRingSize)
            out += static_cast<char>(r.bytes[i]);
        return out;
    }
};

TEST_F(KeyInputRingTest, CharactersAndEditingKeysReachTheRing) {
    Send(WM_CHAR, 'a');
    Send(WM_KEYDOWN, VK_LEFT);
    Send(WM_KEYDOWN, 'A');  // not an editing key: its WM_CHAR brings it
    Send(WM_CHAR, 10);      // a line feed arrives as Enter
    Send(WM_CHAR, 2);       // a control character the ring does not take
    Send(WM_KEYDOWN, VK_NEXT);
    EXPECT_EQ(Waiting(), std::string("a\x1D\r\x15"));
}

TEST_F(KeyInputRingTest, AFullRingKeepsWhatItHolds) {
    for (int i = 0; i < kKeyInputRingSize - 1; ++i) Send(WM_CHAR, 'a' + i % 26);
    const std::string full = Waiting();
    ASSERT_EQ(full.size(), static_cast<size_t>(kKeyInputRingSize - 1));
    EXPECT_EQ(KeyInputRingHasRoom(), 0);
    const KeyInputRing before = g_KeyInputRing;
    Send(WM_KEYDOWN, VK_DELETE);
    Send(WM_KEYDOWN, VK_LEFT);
    Send(WM_CHAR, 'z');
    EXPECT_EQ(Waiting(), full);
    EXPECT_EQ(g_KeyInputRing.write_pos, before.write_pos);
    EXPECT_EQ(PutKeyInputChar('z'), -1);
    // Taking one byte makes room for exactly one more.
    g_KeyInputRing.read_pos = (g_KeyInputRing.read_pos + 1) % kKeyInputRingSize;
    Send(WM_KEYDOWN, VK_LEFT);
    Send(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(Waiting(), full.substr(1) + "\x1D");
}

// A double-byte character is kept or dropped whole when the ring has room for one byte.
TEST_F(KeyInputRingTest, AFullRingTakesNoHalfCharacter) {
    for (int i = 0; i < kKeyInputRingSize - 2; ++i) Send(WM_CHAR, 'a');
    const std::string almost = Waiting();
    Send(WM_CHAR, 0x82);  // あ
    Send(WM_CHAR, 0xA0);
    EXPECT_EQ(Waiting(), almost);
    g_KeyInputRing.read_pos = g_KeyInputRing.write_pos;  // the program took it all
    Send(WM_CHAR, 'c');
    EXPECT_EQ(Waiting(), "c");
    Send(WM_CHAR, 0x82);
    Send(WM_CHAR, 0xA0);
    EXPECT_EQ(Waiting(), "c\x82\xA0");
    Send(WM_CHAR, 0x82);  // a lead byte that no second byte follows is no character
    Send(WM_CHAR, 8);
    EXPECT_EQ(Waiting(), "c\x82\xA0\x08");
}

}  // namespace
