// Key-input handles over the character ring, typed text from the host, the clipboard keys and
// the IME messages, on the scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/graphics/draw_api.h"
#include "library/frame/frame.h"
#include "library/system/key_input.h"
#include "library/system/key_input_ring.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"
#include "tests/system/windowed_library.h"

namespace {

constexpr int kLeft = 80, kRight = 79, kBack = 42, kReturn = 40, kEsc = 41, kLeftShift = 225,
              kLeftControl = 224, kC = 6, kV = 25, kX = 27;

class KeyInputTest : public WindowedLibraryTest {
  protected:
    // The host delivers text as UTF-8, while the input buffer holds Shift-JIS. Tests therefore
    // pass non-ASCII text as u8 literals, with a cast because u8 literals are char8_t from C++20
    // on, and compare the result with plain literals.
    static void Type(const char* utf8) {
        host::Event e{host::EventType::TextInput, HostId()};
        e.text = utf8;
        Host().PushEvent(e);
        Pump();
    }
    static void Key(int scancode, bool down) {
        // This only queues the event; nothing reaches the library until a Pump().
        Host().PushEvent(
            {down ? host::EventType::KeyDown : host::EventType::KeyUp, HostId(), scancode});
    }
    static void Press(int scancode) {
        // Both events go into one pass, so the press must take effect even though the key is
        // already up when the pump returns.
        Key(scancode, true);
        Key(scancode, false);
        Pump();
    }
    // A key pressed while another is held, each step its own pass.
    static void Chord(int held, int scancode) {
        Key(held, true);
        Pump();
        Press(scancode);
        Key(held, false);
        Pump();
    }
    // The numeric and single_byte parameters stand in the opposite order to MakeKeyInputHandle's,
    // so Active(16, 1) makes a numeric input and Active(16, 0, 1) a single-byte one.
    static int Active(int max_length, int numeric = 0, int single_byte = 0) {
        int handle = MakeKeyInputHandle(max_length, 1, single_byte, numeric);
        EXPECT_EQ(SetActiveKeyInput(handle), 0);
        return handle;
    }
    // The record is used without a null check, so the handle must still be alive. The text is
    // copied out and stays valid after later edits.
    static std::string Text(int handle) { return GetKeyInputRecord(handle)->buffer; }
};

TEST_F(KeyInputTest, StartUpWritesTheBufferLineAfterTheGraphics) {
    const std::vector<std::string> lines =
        doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    size_t at = 0;
    while (at < lines.size() &&
           lines[at] != "#:文字コードバッファの初期化を行います... 完了しました")
        ++at;
    ASSERT_LT(at, lines.size());
    // The order matters as well as the presence: the line before has to be the end of the font
    // start-up.
    EXPECT_EQ(lines[at - 1], "#:フォントの初期化は正常に終了しました");
    EXPECT_EQ(g_KeyInput.active_handle, -1);
    EXPECT_EQ(g_KeyInput.blink_period, 500);
    EXPECT_EQ(g_KeyInput.colors[14], MakeColorValue(128, 128, 128));
    EXPECT_EQ(g_KeyInput.colors[10], g_KeyInput.colors[2]);
}

TEST_F(KeyInputTest, RingCharactersWholeOrNotAtAll) {
    // All 1024 bytes fit and the next is refused. The ring is empty when read_pos equals
    // write_pos, so a full one must stop a position short of that.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(PutKeyInputChar('a'), 0);
    EXPECT_EQ(PutKeyInputChar('a'), -1);
    g_KeyInputRing.read_pos = g_KeyInputRing.write_pos;  // empty again

    uint8_t c[2];
    PutKeyInputChar(0x82);  // a lead byte alone
    // The lone lead byte is not handed out but stays in the ring: once 0xA0 follows, the same byte
    // comes back as the first half of a two-byte character.
    EXPECT_EQ(GetKeyInputChar(c, 1), 0);
    EXPECT_EQ(c[0], 0);
    PutKeyInputChar(0xA0);
    EXPECT_EQ(GetKeyInputChar(c, 0), 2);  // a peek leaves it
    EXPECT_EQ(GetKeyInputChar(c, 1), 2);
    EXPECT_EQ(c[0], 0x82);
    EXPECT_EQ(c[1], 0xA0);
    EXPECT_EQ(GetKeyInputChar(c, 1), 0);
    PutKeyInputChar(0x10);  // Delete's code is never a lead byte
    EXPECT_EQ(GetKeyInputChar(c, 1), 1);

    EXPECT_EQ(CountMultiByteChars("ああ", 4), 2);
    EXPECT_EQ(CountMultiByteChars("ああ", 3), 2);  // the second starts within three bytes
    EXPECT_EQ(CountMultiByteChars("aあb", 10), 3);
    EXPECT_EQ(CountMultiByteChars("ab", 0), 0);
    // 0x1D is the code the Left key puts into the ring. Backspace, 0x08, does not count as a
    // control code here although it edits too.
    EXPECT_EQ(IsKeyInputControlCode(0x1D), 1);
    EXPECT_EQ(IsKeyInputControlCode(0x08), 0);
}

TEST_F(KeyInputTest, TypedTextFromTheHostIsEdited) {
    int h = Active(32);
    EXPECT_TRUE(Host().TextInputOn());  // the IME stands for the host's text input
    Type(reinterpret_cast<const char*>(u8"abあc"));
    EXPECT_EQ(Text(h), "abあc");
    // The cursor counts bytes. The text is five bytes long, so the first Left goes from 5 to 4 and
    // the second skips both bytes of あ to 2. Backspace then removes b and leaves the cursor at 1,
    // and Right moves it past あ to 3.
    Press(kLeft);
    Press(kLeft);  // over the double-byte character
    EXPECT_EQ(GetKeyInputRecord(h)->cursor, 2);
    Press(kBack);
    EXPECT_EQ(Text(h), "aあc");
    Press(kRight);
    Press(kBack);  // both bytes go
    EXPECT_EQ(Text(h), "ac");
    Press(4);                  // A
    EXPECT_EQ(Text(h), "ac");  // with text input on, keys bring no printable characters
    Press(kReturn);
    EXPECT_EQ(GetKeyInputRecord(h)->ended, 1);
    Type("zz");
    EXPECT_EQ(Text(h), "ac");  // an ended input takes no more
    EXPECT_EQ(DeleteKeyInput(h), 0);
    EXPECT_FALSE(Host().TextInputOn());  // the last handle switched the IME off
}

TEST_F(KeyInputTest, ShiftSelectsAndTheControlKeysCopyCutAndPaste) {
    int h = Active(32);
    Type("hello");
    // This selects one character and lets Shift go. The next two steps left with Shift held again
    // must extend that selection and not start another.
    Chord(kLeftShift, kLeft);
    Key(kLeftShift, true);
    Pump();
    Press(kLeft);
    Press(kLeft);
    Key(kLeftShift, false);
    Pump();
    KeyInputRecord* r = GetKeyInputRecord(h);
    // The start stays where selecting began and the end follows the cursor, so the start is the
    // larger one after selecting leftwards. Code that copies or cuts has to take the range from 2
    // to 5 in either direction.
    EXPECT_EQ(r->selection_start, 5);
    EXPECT_EQ(r->selection_end, 2);
    Chord(kLeftControl, kC);
    EXPECT_EQ(Host().ClipboardText(), "llo");
    Chord(kLeftControl, kX);
    EXPECT_EQ(Text(h), "he");
    EXPECT_EQ(r->selection_start, -1);
    Host().SetClipboardText(reinterpret_cast<const char*>(u8"カナ"));
    Chord(kLeftControl, kV);
    EXPECT_EQ(Text(h), "heカナ");
    // Two bytes of "he" and two kana of two bytes each put the cursor at 6.
    EXPECT_EQ(r->cursor, 6);
}

TEST_F(KeyInputTest, LimitsAndFilters) {
    int full = Active(4);
    Type("abcd");
    Type("e");  // the last character makes room
    EXPECT_EQ(Text(full), "abce");
    // The limit is in bytes. With four of four used, the two-byte character needs both c and e
    // removed from the end.
    Type(reinterpret_cast<const char*>(u8"あ"));
    EXPECT_EQ(Text(full), "abあ");
    DeleteKeyInput(full);

    int one = Active(1);
    Type(reinterpret_cast<const char*>(u8"あx"));  // two bytes never fit into one
    EXPECT_EQ(Text(one), "x");
    DeleteKeyInput(one);

    int number = Active(16, 1);
    Type("1.5.-2a-");
    // The second point, the letter and both minus signs are dropped one by one while the rest is
    // kept. A minus is taken only at the very start, which is why the cursor goes back four places
    // before the next one is typed.
    EXPECT_EQ(Text(number), "1.52");
    Press(80);
    Press(80);
    Press(80);
    Press(80);  // Home would do as well
    Type("-");
    EXPECT_EQ(Text(number), "-1.52");
    DeleteKeyInput(number);

    int narrow = Active(16, 0, 1);
    Type(reinterpret_cast<const char*>(u8"aかb"));
    EXPECT_EQ(Text(narrow), "ab");
    Press(kEsc);
    // Esc sets both flags, so `ended` alone does not tell whether the input was confirmed.
    EXPECT_EQ(GetKeyInputRecord(narrow)->cancelled, 1);
    EXPECT_EQ(GetKeyInputRecord(narrow)->ended, 1);
}

TEST_F(KeyInputTest, HandlesAreCheckedAndFreed) {
    int h = MakeKeyInputHandle(8, 0, 0, 0);
    ASSERT_GE(h, 0);
    // These four bits carry the handle's kind, and the low 16 bits pick the slot. The calls below
    // spoil the check value, the slot and the kind in turn, and none of them may free the live
    // handle.
    EXPECT_EQ(h & 0x78000000, 0x38000000);
    EXPECT_EQ(DeleteKeyInput(-1), -1);
    EXPECT_EQ(DeleteKeyInput(h ^ 0x00010000), -1);  // another check value
    EXPECT_EQ(DeleteKeyInput((h & ~0xFFFF) | 300), -1);
    EXPECT_EQ(DeleteKeyInput(0x08000000 | (h & 0xFFFF)), -1);  // a graph's tag
    EXPECT_EQ(SetActiveKeyInput(h ^ 0x00010000), -1);
    // Neither handle is deleted by the test, so a block count of 0 shows that shutting down frees
    // them.
    MakeKeyInputHandle(8, 0, 0, 0);
    ShutDownLibrary();  // deletes both
    EXPECT_EQ(CountLiveBlocks(), 0);
}

TEST_F(KeyInputTest, ImeMessagesFollowTheComposition) {
    int h = Active(32);
    HWND w = g_System.main_window;
    HIMC imc = ImmGetContext(w);
    char comp[] = "かな";
    // Two characters of two bytes each, so the byte length passed on is 4.
    ASSERT_TRUE(ImmSetCompositionStringA(imc, SCS_SETSTR, comp, 4, nullptr, 0));
    SendMessageA(w, WM_IME_STARTCOMPOSITION, 0, 0);
    EXPECT_EQ(g_KeyInput.composition_active, 1);
    SendMessageA(w, WM_IME_COMPOSITION, 0,
                 GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
    EXPECT_STREQ(g_KeyInput.composition, "かな");
    EXPECT_EQ(g_KeyInput.composition_cursor, 2);  // characters, not bytes
    // Clause data lists the boundaries, so a single clause has two entries, its start and its end.
    // Attributes come one per byte, four for two kana.
    EXPECT_EQ(g_KeyInput.clause_count, 2);
    EXPECT_EQ(g_KeyInput.attribute_count, 4);

    // Completing hands the result over through the ring.
    ASSERT_TRUE(ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
    // The completed text waits in the ring until a pass moves it into the active input.
    Pump();
    EXPECT_EQ(Text(h), "かな");
    EXPECT_EQ(g_KeyInput.composition_active, 0);
    EXPECT_STREQ(g_KeyInput.composition, "");

    SendMessageA(w, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);  // there is never a list
    const std::string log = doriz_test::MaskLogStamps(doriz_test::ReadFileBytes("Log.txt"));
    EXPECT_NE(log.find("漢字変換候補のデータサイズが０でした  DefHWND:"), std::string::npos);
    EXPECT_EQ(g_KeyInput.candidate_list, nullptr);

    ImmSetOpenStatus(imc, TRUE);
    SendMessageA(w, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    EXPECT_EQ(g_KeyInput.ime_open, 1);

    // Coming back to the window resets an open IME and sets its composition again.
    ImmSetCompositionStringA(imc, SCS_SETSTR, comp, 2, nullptr, 0);
    SendMessageA(w, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    const uint64_t now_ms = Host().PeekMicroseconds() / 1000;
    Host().LoadScript(std::to_string(now_ms + 5) + " deactivate\n" + std::to_string(now_ms + 40) +
                      " activate\n");
    for (int i = 0; i < 10 && Host().PendingScriptItems() > 0; ++i) Pump();
    // One more pass after the last script item, since the reset must be finished, with
    // ime_reset_state back at 0, before the IME is looked at.
    Pump();
    EXPECT_EQ(g_KeyInput.ime_reset_state, 0);
    EXPECT_STREQ(g_KeyInput.saved_composition, "か");
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPSTR, nullptr, 0), 2);
    EXPECT_TRUE(ImmGetOpenStatus(imc));
    ImmReleaseContext(w, imc);
}

}  // namespace
