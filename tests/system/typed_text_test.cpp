// Text typed into key-input handles, and the mouse wheel, as a program sees them through doriz.h,
// with the input given as scripts of the scripted host.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"
#include "tests/support/system_log_text.h"

namespace {

// Part of the log line written for a character that CP932 lacks. Tests count the lines that hold
// it before and after some input.
constexpr char kDroppedLine[] = "CP932 にない文字";

// Starts the library anew for each test on the one shared scripted host. Play feeds input in, and
// Text and LogLines read back what came of it. Narrow literals are compared as CP932, where a kana
// takes two bytes, while u8 literals are UTF-8.
class TypedTextTest : public ::testing::Test {
  protected:
    static host::ScriptedHost& Host() { return host::ScriptedHost::Instance(); }
    // The host is reset before the library starts on it, so no input or time from an earlier test
    // carries over, and the window mode is chosen before start-up.
    void SetUp() override {
        Host().Reset();
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        SelectDrawTarget(-2);
    }
    // Clears the switches after the shut-down, so that one set by KeyInputDrawTest does not change
    // how the next test's library starts.
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
    }

    // Plays script lines ("verb args", one a line) 150 ms apart from now on, and pumps until
    // the last has been handled.
    static void Play(const char8_t* lines) {
        const std::string text = reinterpret_cast<const char*>(lines);
        // The clock is rounded down to whole milliseconds and 10 are added, so that the first line
        // still lies ahead. At 2500400 microseconds the lines are stamped 2510, 2660, 2810 and so
        // on.
        uint64_t ms = Host().PeekMicroseconds() / 1000 + 10;
        std::string script;
        // The last line has no line feed: its end becomes the text's size, and the next start, one
        // past it, ends the loop. A trailing line feed would add a line that has a time but no
        // verb.
        for (size_t at = 0; at <= text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            script += std::to_string(ms) + " " + text.substr(at, end - at) + "\n";
            ms += 150;
            at = end + 1;
        }
        // A result other than 0 means that a line was refused. A failed ASSERT here leaves only
        // Play, not the test that called it.
        ASSERT_EQ(Host().LoadScript(script), 0);
        while (Host().PendingScriptItems() > 0) ASSERT_EQ(WaitMilliseconds(10), 0);
        // An empty script does not yet mean that the library has handled the last event, so this
        // pumps a little longer.
        ASSERT_EQ(WaitMilliseconds(20), 0);
    }
    // The length returned leaves out the terminator. A negative result is recorded as a failure
    // and becomes an empty string, since cast to size_t it would ask for a huge one.
    static std::string Text(int handle) {
        char buffer[256];
        const int n = GetKeyInputText(handle, buffer, sizeof buffer);
        EXPECT_GE(n, 0);
        return n < 0 ? "" : std::string(buffer, static_cast<size_t>(n));
    }
    // Reads the log from the working folder afresh on each call, while the library is still
    // running, so callers can compare the lines before and after an action.
    static std::vector<std::string> LogLines() {
        return doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    }
    // Counts lines, not occurrences: a line that holds the part twice counts once.
    static int LinesWith(const std::vector<std::string>& lines, const char* part) {
        int n = 0;
        for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST_F(TypedTextTest, TypingEditingEndingAndTheHandlesLimits) {
    struct Case {
        const char* name;
        int max_length, cancel_allowed, single_byte_only, numeric_only;
        const char8_t* script;
        const char* text;  // CP932
        // 0 while the handle takes typing, 1 once Enter has ended it, 2 once Esc has cancelled it.
        int state;
        int dropped_lines;
    };
    // Lengths are in CP932 bytes. With a limit of 5, "abcあ" is full; い needs two bytes, so あ gives
    // way and "abcい" stays. With a limit of 4, あ after "abc" would make 5 bytes, so c gives way.
    // The single-byte handle drops か but keeps ｶ, which is one byte in CP932. The digits-only
    // handle takes one leading minus and one point, so "-1a2.5.６-3" becomes "-12.53".
    const Case cases[] = {
        {"ascii and Enter", 32, 1, 0, 0, u8"text abc\npress Return", "abc", 1, 0},
        {"japanese", 32, 1, 0, 0, u8"text あいう", "あいう", 0, 0},
        {"blanks kept", 32, 1, 0, 0, u8"text  a b ", " a b ", 0, 0},
        {"backspace over ascii", 32, 1, 0, 0, u8"text abc\npress Backspace", "ab", 0, 0},
        {"backspace over double-byte characters", 32, 1, 0, 0,
         u8"text aあい\npress Backspace\npress Backspace", "a", 0, 0},
        {"backspace on nothing", 32, 1, 0, 0, u8"press Backspace\ntext x", "x", 0, 0},
        {"Esc cancels where allowed", 32, 1, 0, 0, u8"text ab\npress Escape\ntext c", "ab", 2, 0},
        {"Esc ignored where not allowed", 32, 0, 0, 0, u8"text ab\npress Escape\ntext c", "abc", 0,
         0},
        {"nothing taken after Enter", 32, 0, 0, 0, u8"text ab\npress Return\ntext c", "ab", 1, 0},
        {"a full string gives up its last character", 5, 1, 0, 0, u8"text abcあい", "abcい", 0, 0},
        {"never half a character", 4, 1, 0, 0, u8"text abcあ", "abあ", 0, 0},
        {"two bytes never fit into one", 1, 1, 0, 0, u8"text あx", "x", 0, 0},
        {"single byte only", 32, 1, 1, 0, u8"text aかbｶ", "abｶ", 0, 0},
        {"digits only", 32, 1, 0, 1, u8"text -1a2.5.６-3", "-12.53", 0, 0},
        {"characters CP932 lacks", 32, 1, 0, 0, u8"text a😀bé", "ab", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log grows from case to case, so only the difference belongs to this one.
        const int before = LinesWith(LogLines(), kDroppedLine);
        const int h =
            MakeKeyInputHandle(c.max_length, c.cancel_allowed, c.single_byte_only, c.numeric_only);
        ASSERT_NE(h, -1);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        EXPECT_EQ(GetKeyInputState(h), 0);
        Play(c.script);
        EXPECT_EQ(Text(h), c.text);
        EXPECT_EQ(GetKeyInputState(h), c.state);
        EXPECT_EQ(LinesWith(LogLines(), kDroppedLine) - before, c.dropped_lines);
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
    // Only the last case types characters that CP932 lacks, so over the whole table each of its
    // two code points is logged once.
    EXPECT_EQ(LinesWith(LogLines(), "CP932 にない文字 U+1F600 を入力から外しました"), 1);
    EXPECT_EQ(LinesWith(LogLines(), "CP932 にない文字 U+00E9 を入力から外しました"), 1);
}

// The editing keys, as a person presses them (Shift and Ctrl held with other keys).
TEST_F(TypedTextTest, EditingKeysCopyCutPasteAndSelect) {
    struct Case {
        const char* name;
        const char8_t* script;     // after "text abc" with the cursor at the end
        const char* text;          // CP932
        const char8_t* clipboard;  // as the desktop then holds it
    };
    // The cursor starts after "abc". In "Delete at the cursor", Home and Delete leave "bc", Right
    // steps over b, and the second Delete takes c. In the last case Shift with Left selects c,
    // Ctrl-X cuts it to leave "ab", and Home and Ctrl-V, with Ctrl held throughout, put it in
    // front: "cab".
    const Case cases[] = {
        {"Home and End", u8"press Home\ntext 1\npress End\ntext 2", "1abc2", u8"-"},
        {"Delete at the cursor", u8"press Home\npress Delete\npress Right\npress Delete", "b",
         u8"-"},
        {"Shift with the arrows selects, typing replaces it",
         u8"down Left Shift\npress Left\npress Left\nup Left Shift\ntext z", "az", u8"-"},
        {"Shift with Home",
         u8"press Left\ndown Right Shift\npress Home\nup Right Shift\npress Delete", "c", u8"-"},
        {"Ctrl-C copies the selection",
         u8"down Left Shift\npress Left\npress Left\nup Left Shift\n"
         u8"down Left Ctrl\npress C\nup Left Ctrl",
         "abc", u8"bc"},
        {"Ctrl-X cuts it",
         u8"press Home\ndown Left Shift\npress Right\nup Left Shift\n"
         u8"down Left Ctrl\npress X\nup Left Ctrl",
         "bc", u8"a"},
        {"Ctrl-C and Ctrl-X copy nothing without a selection",
         u8"down Left Ctrl\npress C\npress X\nup Left Ctrl", "abc", u8"-"},
        {"Ctrl-V pastes at the cursor",
         u8"clipboard XY\npress Left\ndown Left Ctrl\npress V\n"
         u8"up Left Ctrl",
         "abXYc", u8"XY"},
        {"Ctrl-V over a selection replaces it",
         u8"clipboard あ\ndown Left Shift\npress Home\n"
         u8"up Left Shift\ndown Right Ctrl\npress V\nup Right Ctrl",
         "あ", u8"あ"},
        {"cut and paste back elsewhere",
         u8"down Left Shift\npress Left\nup Left Shift\n"
         u8"down Left Ctrl\npress X\npress Home\npress V\nup Left Ctrl",
         "cab", u8"c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A known clipboard text: a case that expects "-" afterwards shows that nothing was
        // copied.
        Host().SetClipboardText("-");
        const int h = MakeKeyInputHandle(32, 1, 0, 0);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        Play(u8"text abc");
        Play(c.script);
        EXPECT_EQ(Text(h), c.text);
        EXPECT_EQ(Host().ClipboardText(), reinterpret_cast<const char*>(c.clipboard));
        // None of these keys ends the input, so the handle still takes typing.
        EXPECT_EQ(GetKeyInputState(h), 0);
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
}

// A paste is text, not keys: it goes in as the same text typed would, up to its first line
// end and without control characters, whatever its length.
TEST_F(TypedTextTest, PastedTextGoesInAsTypedText) {
    std::string a600;
    for (int i = 0; i < 600; ++i) a600 += reinterpret_cast<const char*>(u8"あ");
    // あ takes three bytes in UTF-8, so cutting at 1500 bytes keeps 500 whole characters.
    const std::string a500 = a600.substr(0, 500 * 3);
    const std::string end = reinterpret_cast<const char*>(u8"末");
    struct Case {
        const char* name;
        int max_length, single_byte_only, numeric_only;
        // Null where the paste goes into an empty text.
        const char8_t* before;  // script lines played before the paste
        std::string clipboard;  // UTF-8
        const char* text;       // CP932
        int dropped_lines;
    };
    // Pasted characters follow the limits of typed ones. Sixteen bytes hold eight kana; each later
    // one replaces the last, so seven あ and the final 末 stay, whether 500 or 600 came before it.
    // With "abcd" full at 4 bytes and the cursor at the start, X pushes out d and Y pushes out c,
    // which leaves "XYab".
    const Case cases[] = {
        {"a line feed ends it", 32, 0, 0, nullptr, "AB\nCD", "AB", 0},
        {"a carriage return ends it", 32, 0, 0, nullptr, "AB\rCD\r\n", "AB", 0},
        {"Esc is left out", 32, 0, 0, nullptr,
         "A\x1b"
         "B",
         "AB", 0},
        {"control characters are left out", 32, 0, 0, nullptr,
         "A\x01"
         "B\x7f"
         "C\tD\x08",
         "ABCD", 0},
        {"characters CP932 lacks, each with a line", 32, 0, 0, nullptr,
         reinterpret_cast<const char*>(u8"a😀bé"), "ab", 2},
        {"a long paste keeps the handle's rule", 16, 0, 0, nullptr, a600 + end, "あああああああ末",
         0},
        {"as a shorter one does", 16, 0, 0, nullptr, a500 + end, "あああああああ末", 0},
        {"at the cursor of a full text", 4, 0, 0, u8"text abcd\npress Home", "XY", "XYab", 0},
        {"digits only", 16, 0, 1, nullptr, "-1a2.5.6", "-12.56", 0},
        {"a minus sign only at the start", 16, 0, 1, u8"text 7", "-8", "78", 0},
        {"single bytes only", 16, 1, 0, nullptr, reinterpret_cast<const char*>(u8"aかbｶ"), "abｶ",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int h = MakeKeyInputHandle(c.max_length, 1, c.single_byte_only, c.numeric_only);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        if (c.before != nullptr) Play(c.before);
        // Taken after the opening script, so that only lines caused by the paste are counted.
        const int lines = LinesWith(LogLines(), kDroppedLine);
        // The joined string is a temporary that lives until Play returns, so handing on its
        // pointer is enough.
        if (c.clipboard.find_first_of("\r\n") == std::string::npos)
            Play(reinterpret_cast<const char8_t*>(("clipboard " + c.clipboard).c_str()));
        else
            Host().SetClipboardText(c.clipboard);  // a script line cannot hold a line break
        Play(u8"down Left Ctrl\npress V\nup Left Ctrl");
        EXPECT_EQ(Text(h), c.text);
        EXPECT_EQ(GetKeyInputState(h), 0);
        EXPECT_EQ(LinesWith(LogLines(), kDroppedLine) - lines, c.dropped_lines);
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
}

// Activating a handle starts its typing afresh: what was typed before belongs to no handle, and
// an ended input takes typing again.
TEST_F(TypedTextTest, ActivationStartsTypingAfresh) {
    const int h = MakeKeyInputHandle(16, 1, 0, 0);
    Play(u8"text early\npress Return");  // before any handle is active
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    Play(u8"text ab\npress Return");
    EXPECT_EQ(Text(h), "ab");
    EXPECT_EQ(GetKeyInputState(h), 1);
    // Activating an ended handle again sets its state back to 0 but keeps its text, so the c typed
    // next makes "abc".
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    EXPECT_EQ(GetKeyInputState(h), 0);
    Play(u8"text c\npress Escape");
    // Esc ends the input but does not undo it: the text typed so far stays, and only the state
    // tells it from Enter.
    EXPECT_EQ(Text(h), "abc");
    EXPECT_EQ(GetKeyInputState(h), 2);
    ASSERT_EQ(SetActiveKeyInput(-1), 0);  // none: typing goes nowhere
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    EXPECT_EQ(GetKeyInputState(h), 0);
    Play(u8"text d");
    EXPECT_EQ(Text(h), "abcd");
}

TEST_F(TypedTextTest, SetTextKeepsTheHandlesLimitsAndTypingFollowsIt) {
    struct Case {
        int max_length, single_byte_only, numeric_only;
        const char* set;    // CP932
        const char* text;   // as set
        const char* typed;  // after typing "c"
    };
    // Setting cuts at the limit, while typing replaces the last character. With 3 bytes, "aあい" is
    // set as "aあ"; a typed c then pushes out あ and leaves "ac". The digits-only handle keeps
    // "12.34" of "x1-2.3.4", since the minus does not come first, and takes no c afterwards.
    const Case cases[] = {
        {32, 0, 0, "abあ", "abあ", "abあc"}, {32, 0, 0, "", "", "c"},
        {3, 0, 0, "aあい", "aあ", "ac"},  // cut after the last whole character
        {8, 1, 0, "aかb", "ab", "abc"},      {8, 0, 1, "x1-2.3.4", "12.34", "12.34"},
        {8, 0, 0, "a\x82", "a", "ac"},  // a lead byte without its second
        {8, 0, 0, "a\tb\r", "ab", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const int h = MakeKeyInputHandle(c.max_length, 1, c.single_byte_only, c.numeric_only);
        // A text set beforehand shows that the next call replaces it and does not add to it. For
        // the empty string that means clearing the handle.
        ASSERT_EQ(SetKeyInputText(h, "stale"), 0);
        ASSERT_EQ(SetKeyInputText(h, c.set), 0);
        EXPECT_EQ(Text(h), c.text);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        // Typing goes on at the end of the text that was set.
        Play(u8"text c");
        EXPECT_EQ(Text(h), c.typed);
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
}

// Every Ctrl letter, and the keys whose codes have no editing meaning, between "ab" and "c":
// each edits as its key does, or leaves the text alone.
TEST_F(TypedTextTest, CtrlLettersEditOrLeaveTheTextAlone) {
    struct Case {
        std::string keys;
        const char* text;
        int state;
    };
    std::vector<Case> cases;
    // A letter leaves "abc" alone unless it is named below. C and X need no exception: without a
    // selection they copy and cut nothing.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        Case c{std::string("down Left Ctrl\npress ") + letter + "\nup Left Ctrl", "abc", 0};
        if (letter == 'H') c.text = "ac";  // Backspace
        // Enter ends the input before the c is typed, so the text stays "ab" with state 1.
        if (letter == 'J' || letter == 'M') c = {c.keys, "ab", 1};  // a line end: Enter
        // The "-" on the clipboard is pasted between "ab" and the c typed after it.
        if (letter == 'V') c.text = "ab-c";
        cases.push_back(c);
    }
    cases.push_back({"press PageUp\npress PageDown", "abc", 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Host().SetClipboardText("-");
        const int h = MakeKeyInputHandle(32, 1, 0, 0);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        Play(reinterpret_cast<const char8_t*>(("text ab\n" + c.keys + "\ntext c").c_str()));
        EXPECT_EQ(Text(h), c.text);
        EXPECT_EQ(GetKeyInputState(h), c.state);
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
}

// Every control byte between "a" and "b", as typed text, as set text (also after a lead
// byte) and pasted: none reaches the text, and none acts as the key of its code.
TEST_F(TypedTextTest, NoRouteLeavesAControlByteInTheText) {
    std::vector<char> bytes;
    // Zero is left out, as it would end the C strings that the set and paste steps compare
    // against.
    for (int b = 0x01; b < 0x20; ++b) bytes.push_back(static_cast<char>(b));
    bytes.push_back('\x7f');
    for (const char b : bytes) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(b)));
        const std::string between = std::string("a") + b + "b";
        const int h = MakeKeyInputHandle(32, 1, 0, 0);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        // Pushed as an event and not played, since these bytes include line breaks, which would
        // split a script line.
        host::Event typed{host::EventType::TextInput};
        typed.text = between;
        Host().PushEvent(typed);
        ASSERT_EQ(WaitMilliseconds(20), 0);
        EXPECT_EQ(Text(h), "ab") << "typed";
        EXPECT_EQ(GetKeyInputState(h), 0) << "typed";

        ASSERT_EQ(SetKeyInputText(h, between.c_str()), 0);
        EXPECT_EQ(Text(h), "ab") << "set";
        // 0x81 opens a double-byte character and a control byte cannot be its second half. Both
        // must go, and the b behind them must stay.
        ASSERT_EQ(SetKeyInputText(h, (std::string("a\x81") + b + "b").c_str()), 0);
        EXPECT_EQ(Text(h), "ab") << "set after a lead byte";

        // Empties the handle first; otherwise the paste would be added to the "ab" already there.
        ASSERT_EQ(SetKeyInputText(h, ""), 0);
        Host().SetClipboardText(between);
        Play(u8"down Left Ctrl\npress V\nup Left Ctrl");
        // A line end closes a paste, so the b behind it is lost. The other control bytes are just
        // left out.
        EXPECT_EQ(Text(h), b == '\n' || b == '\r' ? "a" : "ab") << "pasted";
        EXPECT_EQ(GetKeyInputState(h), 0);
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
}

// Shift and an arrow pressed in one millisecond: the selection follows the order the keys
// went down in, whenever the keys are next read.
TEST_F(TypedTextTest, ShiftInTheSameMillisecondAsTheArrowSelectsByTheirOrder) {
    struct Case {
        const char* name;
        const char* keys;  // lines "ms-from-now verb key"
        const char* text;  // after Ctrl-X
        const char8_t* clipboard;
    };
    // With Shift first, Left selects う, and Ctrl-X cuts it and leaves two characters, four CP932
    // bytes. With the arrow first, the cursor only moves: nothing is selected, so Ctrl-X leaves
    // the text and the clipboard as they were.
    const Case cases[] = {
        {"Shift first", "0 down Left Shift\n0 down Left\n5 up Left\n5 up Left Shift",
         "\x82\xa0\x82\xa2", u8"う"},
        {"the arrow first", "0 down Left\n0 up Left\n0 down Left Shift\n5 up Left Shift",
         "\x82\xa0\x82\xa2\x82\xa4", u8"-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host().SetClipboardText("-");
        const int h = MakeKeyInputHandle(32, 1, 0, 0);
        ASSERT_EQ(SetActiveKeyInput(h), 0);
        Play(u8"text あいう");
        const uint64_t now = Host().PeekMicroseconds() / 1000 + 10;
        std::string script;
        std::istringstream lines(c.keys);
        for (std::string line; std::getline(lines, line);) {
            const size_t blank = line.find(' ');
            // Turns the offset into a time on the host's clock. With now at 2510, "5 up Left"
            // becomes "2510" plus 5, so "2515 up Left"; the rest of the line is taken from its
            // blank on.
            script += std::to_string(now + std::stoul(line.substr(0, blank))) +
                      line.substr(blank) + "\n";
        }
        ASSERT_EQ(Host().LoadScript(script), 0);
        while (Host().PendingScriptItems() > 0) ASSERT_EQ(WaitMilliseconds(10), 0);
        Play(u8"down Left Ctrl\npress X\nup Left Ctrl");
        EXPECT_EQ(Text(h), c.text);
        EXPECT_EQ(Host().ClipboardText(), reinterpret_cast<const char*>(c.clipboard));
        EXPECT_EQ(DeleteKeyInput(h), 0);
    }
}

TEST_F(TypedTextTest, TextIntoSmallBuffersIsCutAtACharacter) {
    const int h = MakeKeyInputHandle(16, 0, 0, 0);
    ASSERT_EQ(SetKeyInputText(h, "aあb"), 0);  // 4 bytes
    struct Case {
        int size;
        int result;
        const char* text;
    };
    // The size counts the terminator. Size 3 leaves two bytes for text, room for a and only half
    // of あ, so the result is 1; size 4 leaves three and takes both.
    const Case cases[] = {{1, 0, ""},    {2, 1, "a"},    {3, 1, "a"},
                          {4, 3, "aあ"}, {5, 4, "aあb"}, {64, 4, "aあb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Eight bytes beyond the size passed, filled with a marker, show up any write past the
        // end.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 'Z');
        ASSERT_EQ(GetKeyInputText(h, buffer.data(), c.size), c.result);
        EXPECT_STREQ(buffer.data(), c.text);
        // Starts just after the terminator, so the unused bytes inside the given size must be
        // untouched as well.
        for (size_t i = static_cast<size_t>(c.result) + 1; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 'Z') << "written at " << i;
    }
    char untouched = 'Z';
    EXPECT_EQ(GetKeyInputText(h, &untouched, 0), 0);
    EXPECT_EQ(untouched, 'Z');
    // A null buffer with size 0 asks for the length, here without the terminator: the table above
    // needs size 5 for the whole text.
    EXPECT_EQ(GetKeyInputText(h, nullptr, 0), 4);  // the length a program needs
}

TEST_F(TypedTextTest, BadHandlesAndArgumentsAreRefusedWithALogLine) {
    const int live = MakeKeyInputHandle(8, 0, 0, 0);
    const int deleted = MakeKeyInputHandle(8, 0, 0, 0);
    ASSERT_EQ(DeleteKeyInput(deleted), 0);
    // -1 is not among them, because SetActiveKeyInput takes it as "none". The last three are built
    // from the live handle: its upper half with 300 below, the handle with one upper bit flipped,
    // and its lower half under another upper half. A handle that matches only in part must be
    // refused too.
    const int bad_handles[] = {0,
                               1,
                               -2,
                               INT_MIN,
                               INT_MAX,
                               deleted,
                               (live & ~0xFFFF) | 300,
                               live ^ 0x00010000,
                               0x08000000 | (live & 0xFFFF)};
    char buffer[8];
    for (const int bad : bad_handles) {
        SCOPED_TRACE(bad);
        const std::function<int()> calls[] = {
            [&] { return GetKeyInputText(bad, buffer, sizeof buffer); },
            [&] { return SetKeyInputText(bad, "a"); },
            [&] { return GetKeyInputState(bad); },
            [&] { return DrawKeyInputText(0, 0, bad); },
            [&] { return SetActiveKeyInput(bad); },
            [&] { return DeleteKeyInput(bad); },
        };
        for (const auto& call : calls) {
            // Counted anew before each call, since each refusal must add exactly one line.
            const size_t lines = LogLines().size();
            EXPECT_EQ(call(), -1);
            EXPECT_EQ(LogLines().size(), lines + 1);
        }
    }
    // Null is refused with sizes 4 and -1, though with size 0 it is a valid question for the
    // length.
    const std::function<int()> bad_arguments[] = {
        [&] { return GetKeyInputText(live, nullptr, 4); },
        [&] { return GetKeyInputText(live, buffer, -1); },
        [&] { return GetKeyInputText(live, buffer, INT_MIN); },
        [&] { return GetKeyInputText(live, nullptr, -1); },
        [&] { return SetKeyInputText(live, nullptr); },
    };
    for (const auto& call : bad_arguments) {
        const size_t lines = LogLines().size();
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(LogLines().size(), lines + 1);
    }
    EXPECT_EQ(GetKeyInputState(live), 0);  // nothing was changed
}

// GetParam: true on the device, false on software surfaces.
class KeyInputDrawTest : public TypedTextTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The switch must be set before the base SetUp, which starts the library; set later, it would
    // not decide how the library starts, and both parameters would run alike.
    void SetUp() override {
        if (!GetParam()) host::SetSwitch("d3d9.fail.create_device", 1);
        TypedTextTest::SetUp();
    }
    // The picture shown after the screen is cleared to black and the handle drawn at (20, 30).
    static std::vector<uint32_t> Shown(int handle) {
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        // Handle 0 stands for no handle: the cleared screen alone, which the tests use to compare
        // against.
        if (handle != 0) {
            EXPECT_EQ(DrawKeyInputText(20, 30, handle), 0);
        }
        EXPECT_EQ(PresentBackScreen(), 0);
        // The expectation below does not leave the function, so a window that is not there gives
        // an empty picture and not a null access.
        auto w = Host().Window(Host().MainWindow());
        EXPECT_TRUE(w && w->last_frame.width == 640 && w->last_frame.height == 480);
        std::vector<uint32_t> pixels = w ? w->last_frame.pixels : std::vector<uint32_t>{};
        // Drops the top byte, so that pictures are compared by colour alone.
        for (uint32_t& p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    // Left and top are inside the box, right and bottom one past it, so their difference is the
    // width or height. With no difference at all the start values stay and count is 0.
    struct Box {
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, count = 0;
    };
    // Where two pictures differ.
    static Box Differ(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        Box box;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (a[i] == b[i]) continue;
            // Rows are 640 pixels wide: index 19220 is 30 rows and 20 pixels, so x is 20 and y is
            // 30.
            const int x = static_cast<int>(i % 640), y = static_cast<int>(i / 640);
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
            ++box.count;
        }
        return box;
    }
};

TEST_P(KeyInputDrawTest, TextAndACursorThatShowsWhileTyping) {
    const std::vector<uint32_t> cleared = Shown(0);
    const int h = MakeKeyInputHandle(16, 1, 0, 0);
    EXPECT_EQ(Differ(Shown(h), cleared).count, 0);  // nothing typed and not active
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    // The cursor alone: a bar two pixels wide and a line high at the text's start.
    const Box cursor = Differ(Shown(h), cleared);
    EXPECT_EQ(cursor.left, 20);
    EXPECT_EQ(cursor.right, 22);
    EXPECT_EQ(cursor.top, 30);
    EXPECT_GE(cursor.bottom - cursor.top, 12);
    // As many differing pixels as the box has room for: the bar is solid, without gaps.
    EXPECT_EQ(cursor.count, 2 * (cursor.bottom - cursor.top));

    Play(u8"text Aあ");
    const std::vector<uint32_t> typing = Shown(h);
    const Box text = Differ(typing, cleared);
    EXPECT_GT(text.count, cursor.count);
    EXPECT_GE(text.left, 20);
    EXPECT_GE(text.top, 30);
    // The same bar, after the text.
    ASSERT_EQ(SetActiveKeyInput(-1), 0);
    // Without an active handle the cursor goes and the text stays, so the two pictures differ only
    // by the bar.
    const std::vector<uint32_t> idle = Shown(h);
    const Box bar = Differ(typing, idle);
    EXPECT_GT(bar.left, 20 + 8);
    EXPECT_EQ(bar.right - bar.left, 2);
    EXPECT_EQ(bar.top, cursor.top);
    EXPECT_EQ(bar.bottom, cursor.bottom);
    EXPECT_EQ(bar.count, cursor.count);
    EXPECT_GT(Differ(idle, cleared).count, 0);  // the text without it

    // It blinks: out after half a second without typing, back after a second.
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    // Activating the handle again puts the cursor back after the text and starts its blinking with
    // the visible half.
    EXPECT_EQ(Differ(Shown(h), typing).count, 0);
    // 600 ms falls into the hidden half, and 500 more make 1100, in the next visible half. Both
    // checks lie about 100 ms past a change, so a small delay does not tip them.
    ASSERT_EQ(WaitMilliseconds(600), 0);
    EXPECT_EQ(Differ(Shown(h), idle).count, 0);
    ASSERT_EQ(WaitMilliseconds(500), 0);
    EXPECT_EQ(Differ(Shown(h), typing).count, 0);
    // Anywhere on or off the screen, without overflow.
    for (const int at : {INT_MIN, -100000, -5, 630, 100000, INT_MAX}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(DrawKeyInputText(at, 30, h), 0);
        EXPECT_EQ(DrawKeyInputText(30, at, h), 0);
        EXPECT_EQ(DrawKeyInputText(at, at, h), 0);
    }
    // An ended input shows no cursor.
    Play(u8"press Return");
    EXPECT_EQ(GetKeyInputState(h), 1);
    EXPECT_EQ(Differ(Shown(h), idle).count, 0);
}

// Shift with the cursor keys selects, and the selected characters stand on grey.
TEST_P(KeyInputDrawTest, ASelectionStandsOnGrey) {
    const int h = MakeKeyInputHandle(16, 1, 0, 0);
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    Play(u8"text ab");
    // Turns a picture into a mask of the pixels with exactly this grey. Compared with an empty
    // mask, Differ then gives the box of the selection alone.
    auto grey = [](const std::vector<uint32_t>& pixels) {
        std::vector<uint32_t> only(pixels.size(), 0);
        for (size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] == 0x808080) only[i] = 1;
        return only;
    };
    const std::vector<uint32_t> none(640 * 480, 0);
    // Neither the letters nor the cursor contain this grey, so what is found later comes from the
    // selection.
    EXPECT_EQ(Differ(grey(Shown(h)), none).count, 0);
    // Shift stays down when Play returns, so the next Left widens the selection from b to both
    // characters.
    Play(u8"down Left Shift\npress Left");
    const Box one = Differ(grey(Shown(h)), none);
    Play(u8"press Left");
    const Box two = Differ(grey(Shown(h)), none);
    Play(u8"up Left Shift\npress Right");  // without Shift: no selection
    EXPECT_EQ(Differ(grey(Shown(h)), none).count, 0);

    EXPECT_GT(one.count, 0);
    EXPECT_GT(one.left, 20);
    EXPECT_EQ(one.top, 30);
    EXPECT_EQ(two.left, 22);  // both characters, the cursor's bar over the first columns
    EXPECT_EQ(two.right, one.right);
    EXPECT_EQ(two.top, 30);
    EXPECT_EQ(two.bottom, one.bottom);
}

// Bool() gives false and true, so each KeyInputDrawTest runs on software surfaces and on the
// device.
INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, KeyInputDrawTest, ::testing::Bool());

TEST_F(TypedTextTest, WheelNotchesAddUpBetweenTakes) {
    struct Case {
        const char8_t* script;
        int steps;
    };
    const Case cases[] = {
        {u8"wheel 1", 1}, {u8"wheel -1", -1},          {u8"wheel 1\nwheel 1\nwheel 1", 3},
        {u8"wheel 4", 4}, {u8"wheel -3\nwheel 1", -2}, {u8"wheel 2\nwheel -2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(reinterpret_cast<const char*>(c.script));
        // The whole script is pumped before anything is taken, so the turns add up inside the
        // library: -3 and 1 give -2.
        Play(c.script);
        EXPECT_EQ(TakeMouseWheelSteps(), c.steps);
        EXPECT_EQ(TakeMouseWheelSteps(), 0);  // taken
    }
    // A script line that is no wheel turn is refused and turns nothing.
    for (const char* bad :
         {"wheel", "wheel 0", "wheel 1001", "wheel -1001", "wheel x", "wheel 1 2", "wheel 1.5"}) {
        SCOPED_TRACE(bad);
        // The refusal is printed to stderr with the number of the line, so the output is captured
        // to check it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Host().LoadScript(std::to_string(Host().PeekMicroseconds() / 1000 + 1) + " " +
                                    bad + "\n"),
                  1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("script line 1"), std::string::npos);
    }
    // Pumps before looking, so that a turn accepted by mistake would have had time to arrive.
    ASSERT_EQ(WaitMilliseconds(20), 0);
    EXPECT_EQ(TakeMouseWheelSteps(), 0);
}

// A turn reaches the program whole at the next frame, and the keys and text behind it in
// their turn: the queue holds a turn as one message, not one a notch. Frames are 16 ms waits,
// which pump as a program's loop does.
TEST_F(TypedTextTest, AWheelTurnArrivesWholeAndHoldsNothingBack) {
    constexpr int kSpace = 0x39;
    // The turn and the key one millisecond later both fall due within the first 16 ms frame, so
    // both must show in it. Nothing releases the key, so it stays down in all four frames.
    const uint64_t t = Host().PeekMicroseconds() / 1000 + 10;
    ASSERT_EQ(Host().LoadScript(std::to_string(t) + " wheel 1000\n" + std::to_string(t + 1) +
                                " down Space\n"),
              0);
    std::vector<int> steps, space;
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(WaitMilliseconds(16), 0);
        steps.push_back(TakeMouseWheelSteps());
        space.push_back(IsKeyDown(kSpace));
    }
    EXPECT_EQ(steps, (std::vector<int>{1000, 0, 0, 0}));
    EXPECT_EQ(space, (std::vector<int>{1, 1, 1, 1}));

    // Fifty turns, each followed by a typed character 1 ms later.
    const int h = MakeKeyInputHandle(64, 1, 0, 0);
    ASSERT_EQ(SetActiveKeyInput(h), 0);
    const uint64_t u = Host().PeekMicroseconds() / 1000 + 10;
    std::string script;
    // Turns fall on u, u + 2 and so on to u + 98, and characters on the odd milliseconds up to u +
    // 99. The handle's 64 bytes hold all fifty, so none pushes out another.
    for (uint64_t i = 0; i < 50; ++i)
        script += std::to_string(u + 2 * i) + " wheel -1000\n" + std::to_string(u + 2 * i + 1) +
                  " text x\n";
    ASSERT_EQ(Host().LoadScript(script), 0);
    int turned = 0;
    // Runs until the clock has passed the script's last line; the steps taken in each frame are
    // added up.
    while (Host().PeekMicroseconds() / 1000 <= u + 100) {
        ASSERT_EQ(WaitMilliseconds(16), 0);
        turned += TakeMouseWheelSteps();
    }
    ASSERT_EQ(WaitMilliseconds(16), 0);
    // Takes what came in with the last wait as well: fifty turns of -1000 make -50000.
    EXPECT_EQ(turned + TakeMouseWheelSteps(), -50000);
    EXPECT_EQ(Text(h), std::string(50, 'x'));

    // Nothing is left to arrive after the shut-down.
    ASSERT_EQ(
        Host().LoadScript(std::to_string(Host().PeekMicroseconds() / 1000 + 5) + " wheel 1000\n"),
        0);
    ASSERT_EQ(WaitMilliseconds(16), 0);
    EXPECT_EQ(TakeMouseWheelSteps(), 1000);
    ShutDownLibrary();
    EXPECT_EQ(TakeMouseWheelSteps(), 0);
    // Called with the library shut down, so its result is not checked; it only gives a late turn
    // time to arrive.
    WaitMilliseconds(16);
    EXPECT_EQ(TakeMouseWheelSteps(), 0);
}

}  // namespace
