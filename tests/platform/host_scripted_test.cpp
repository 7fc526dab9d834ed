/*
 * Tests drive a host whose clock, screen, windows, input, audio and joysticks are all simulated,
 * so that results can be checked to the exact microsecond, pixel and sample. Time moves only when
 * a test reads the clock, sleeps or advances it. That movement makes script lines due and audio
 * periods ready; an event poll or a presented frame then runs the due lines, while audio periods
 * are pulled from the callback as the clock passes their ends. Tests build their own host, but the
 * switches set by name and the files written to the working directory outlive it, so switches are
 * cleared again and files such as first.wav are written by several tests in turn.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/scripted_host.h"

namespace host {
namespace {

// Polls until the queue is empty and keeps only the types, so a test can compare a whole run of
// events in one check. Polling also runs the script lines that are due, and does not move the
// clock, so nothing that falls due later slips in while it loops.
std::vector<EventType> DrainTypes(ScriptedHost& h) {
    std::vector<EventType> types;
    Event e;
    while (h.PollEvent(e)) types.push_back(e.type);
    return types;
}

// ---- Clock.

TEST(ScriptedHostClock, ReadsStepAndSleepsAdvanceExactly) {
    ScriptedHost h;
    // A read returns the time before its own step of 1 us: 0, then 1, which leaves the clock at 2.
    // The sleep adds exactly 16667, so the next read gives 16669 and leaves 16670 for the peeks.
    EXPECT_EQ(h.NowMicroseconds(), 0u);
    EXPECT_EQ(h.NowMicroseconds(), 1u);
    h.SleepMicroseconds(16667);
    EXPECT_EQ(h.NowMicroseconds(), 16669u);
    EXPECT_EQ(h.PeekMicroseconds(), 16670u);
    EXPECT_EQ(h.PeekMicroseconds(), 16670u);  // peeking does not step

    // A busy wait on the clock alone ends.
    uint64_t until = h.NowMicroseconds() + 50;
    // The empty body is enough because the condition itself moves the clock by 1 us a turn; with a
    // clock that stood still between reads this loop would hang.
    while (h.NowMicroseconds() < until) {
    }
}

TEST(ScriptedHostClock, ConcurrentSleepsAndReadsAreAllCounted) {
    ScriptedHost h;
    constexpr int kThreads = 4, kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&h, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The sleep length differs by thread so that a lost update shows up as a wrong
                // total whichever thread it came from.
                h.SleepMicroseconds(10 + t);
                h.NowMicroseconds();
            }
        });
    }
    for (auto& t : threads) t.join();
    uint64_t slept = 0;
    for (int t = 0; t < kThreads; ++t) slept += uint64_t(10 + t) * kRounds;
    // The sleeps add (10 + 11 + 12 + 13) * 5000 = 230000 us and the 20000 reads add 1 us apiece,
    // so the clock must stand at 250000. Peeking keeps the check itself out of the count.
    EXPECT_EQ(h.PeekMicroseconds(), slept + kThreads * kRounds);
}

TEST(ScriptedHostClock, LocalTimeFollowsTheVirtualDate) {
    struct Case {
        int date[6];
        uint64_t advance_us;
        int want[8];  // y m d h mi s ms weekday
    };
    // The rows cover no advance, a full day plus 1.5 s (second 5 becomes 6 with 500 ms), the turn
    // of a year, and the step into 29 February of a leap year. Weekdays count from Sunday as 0, so
    // Saturday 2 January 2010 is 6.
    const Case cases[] = {
        {{2010, 1, 2, 3, 4, 5}, 0, {2010, 1, 2, 3, 4, 5, 0, 6}},
        {{2010, 1, 2, 3, 4, 5}, 86400ull * 1000000 + 1500000, {2010, 1, 3, 3, 4, 6, 500, 0}},
        {{2011, 12, 31, 23, 59, 59}, 2000000, {2012, 1, 1, 0, 0, 1, 0, 0}},
        {{2012, 2, 28, 23, 0, 0}, 3600ull * 1000000, {2012, 2, 29, 0, 0, 0, 0, 3}},
    };
    for (const Case& c : cases) {
        // A fresh host starts its clock at 0, so the advance is the whole distance from the date
        // that was set.
        ScriptedHost h;
        h.SetLocalDate(c.date[0], c.date[1], c.date[2], c.date[3], c.date[4], c.date[5]);
        h.AdvanceMicroseconds(c.advance_us);
        int got[8];
        h.LocalTime(got[0], got[1], got[2], got[3], got[4], got[5], got[6], got[7]);
        EXPECT_EQ(std::vector<int>(got, got + 8), std::vector<int>(c.want, c.want + 8))
            << "from " << c.date[0] << "-" << c.date[1] << "-" << c.date[2];
    }
}

// ---- Machine figures and display modes.

TEST(ScriptedHostFigures, DefaultsAndSettings) {
    ScriptedHost h;
    EXPECT_EQ(h.ProcessorCount(), 2);
    // Sizes are in bytes: 2 << 30 is 2 GiB here, and 512 << 20 further down is 512 MiB.
    EXPECT_EQ(h.TotalMemoryBytes(), 2ull << 30);
    EXPECT_EQ(h.AvailableMemoryBytes(), 1ull << 30);
    EXPECT_EQ(h.DesktopWidth(), 1280);
    EXPECT_EQ(h.DesktopHeight(), 1024);
    EXPECT_EQ(h.DesktopBits(), 32);
    EXPECT_EQ(h.DesktopRefresh(), 60);

    h.SetProcessorCount(8);
    h.SetMemory(512ull << 20, 100ull << 20);
    h.SetDesktop(800, 600, 16);
    EXPECT_EQ(h.ProcessorCount(), 8);
    EXPECT_EQ(h.TotalMemoryBytes(), 512ull << 20);
    EXPECT_EQ(h.AvailableMemoryBytes(), 100ull << 20);
    EXPECT_EQ(h.DesktopBits(), 16);
    // The desktop reports 24 bits as set, although the list of display modes shows such a desktop
    // as 32.
    h.SetDesktop(1024, 768, 24);
    EXPECT_EQ(h.DesktopBits(), 24);

    // Reset must undo every setter used above; the processor count and the depth stand for the
    // rest.
    h.Reset();
    EXPECT_EQ(h.ProcessorCount(), 2);
    EXPECT_EQ(h.DesktopBits(), 32);
}

TEST(ScriptedHostFigures, DefaultModeListHasTheUsualModes) {
    ScriptedHost h;
    auto modes = h.DisplayModes();
    // The lambda holds modes by reference, so after modes is assigned again below, the same lambda
    // searches the new list.
    auto has = [&](int w, int hh, int bits) {
        for (auto& m : modes)
            if (m.width == w && m.height == hh && m.bits == bits && m.refresh == 60) return true;
        return false;
    };
    for (int bits : {16, 32}) {
        EXPECT_TRUE(has(640, 480, bits)) << bits;
        EXPECT_TRUE(has(800, 600, bits)) << bits;
        EXPECT_TRUE(has(1024, 768, bits)) << bits;
    }
    EXPECT_TRUE(has(320, 240, 32));
    EXPECT_TRUE(has(1280, 1024, 32));

    // The list follows the desktop (a 24-bit desktop lists as 32) until a test sets its own.
    h.SetDesktop(1600, 1200, 24);
    modes = h.DisplayModes();
    EXPECT_TRUE(has(1600, 1200, 32));
    // The old desktop size was listed only because it was the desktop, so it goes when the desktop
    // changes.
    EXPECT_FALSE(has(1280, 1024, 32));
    h.SetDisplayModes({{640, 480, 16, 60}});
    h.SetDesktop(1920, 1080, 32);
    // The list set by the test stays as it is although the desktop changed after it, which shows
    // that an explicit list cuts the tie to the desktop.
    EXPECT_EQ(h.DisplayModes(), (std::vector<DisplayMode>{{640, 480, 16, 60}}));
}

TEST(ScriptedHostFigures, SetDisplayModeChangesWhatTheScreenReports) {
    ScriptedHost h;
    DisplayMode vga16{640, 480, 16, 60};
    ASSERT_TRUE(h.SetDisplayMode(&vga16));
    EXPECT_EQ(h.CurrentDisplayMode(), vga16);
    // While a mode is set, the desktop figures report that mode and not the desktop configured for
    // the host.
    EXPECT_EQ(h.DesktopWidth(), 640);
    EXPECT_EQ(h.DesktopHeight(), 480);
    EXPECT_EQ(h.DesktopBits(), 16);

    // A refresh of 0 asks for any rate. The mode that is then reported carries the rate of the
    // listed entry, 60, not the 0 that was asked for.
    DisplayMode any_rate{800, 600, 32, 0};
    ASSERT_TRUE(h.SetDisplayMode(&any_rate));
    EXPECT_EQ(h.CurrentDisplayMode(), (DisplayMode{800, 600, 32, 60}));

    // One differs from a listed mode in width alone and the other in refresh alone, so a match
    // must take in both size and rate.
    DisplayMode unlisted{641, 480, 32, 60}, bad_rate{640, 480, 32, 75};
    EXPECT_FALSE(h.SetDisplayMode(&unlisted));
    EXPECT_FALSE(h.SetDisplayMode(&bad_rate));
    EXPECT_EQ(h.DesktopWidth(), 800);  // a failed change keeps the mode

    // A null mode gives up the change: no current mode is left, and the figures go back to the
    // 1280 x 1024 desktop at 32 bits.
    ASSERT_TRUE(h.SetDisplayMode(nullptr));
    EXPECT_FALSE(h.CurrentDisplayMode().has_value());
    EXPECT_EQ(h.DesktopWidth(), 1280);
    EXPECT_EQ(h.DesktopBits(), 32);
}

TEST(ScriptedHostFigures, DisplayModeSwitchFailsChangesButNotRestore) {
    ScriptedHost h;
    DisplayMode vga{640, 480, 32, 60};
    ASSERT_TRUE(h.SetDisplayMode(&vga));
    // The switch is set after the first change has succeeded, so the test can tell "keeps the old
    // mode" from "never had a mode".
    SetSwitch("host.display_mode_fails", 1);
    DisplayMode svga{800, 600, 32, 60};
    EXPECT_FALSE(h.SetDisplayMode(&svga));
    EXPECT_EQ(h.CurrentDisplayMode(), vga);
    // Going back to the desktop has to work even under the switch, or a program could not leave
    // the mode it is in.
    EXPECT_TRUE(h.SetDisplayMode(nullptr));
    // The switch is not part of the host and would make later tests fail. The checks since it was
    // set are EXPECTs, which do not return early, so this line is reached even when one of them
    // fails.
    ClearSwitches();
}

// ---- Windows and frames.

TEST(ScriptedHostWindows, RecordsFollowTheCalls) {
    ScriptedHost h;
    // 0 means that there is no window, which is why real ids are checked to be greater than 0.
    EXPECT_EQ(h.MainWindow(), 0);
    int a = h.CreateWindow({"main", 10, 20, 640, 480, false, false});
    int b = h.CreateWindow({"tool", 0, 0, 100, 50, true, true});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    EXPECT_EQ(h.WindowIds(), (std::vector<int>{a, b}));
    // The main window is the oldest one still there, while the top window is the one created or
    // raised last.
    EXPECT_EQ(h.MainWindow(), a);
    EXPECT_EQ(h.TopWindow(), b);

    h.SetWindowTitle(a, "タイトル");
    h.SetWindowRect(a, 5, 6, 800, 600);
    h.ShowWindow(a, true);
    h.SetFullScreen(a, true);
    h.MinimizeWindow(a);
    // Raising brings the window to the top but does not restore it: it is still minimized in the
    // record read next, until RestoreWindow.
    h.RaiseWindow(a);
    auto w = h.Window(a);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->title_utf8, "タイトル");
    EXPECT_EQ((std::vector<int>{w->x, w->y, w->width, w->height}),
              (std::vector<int>{5, 6, 800, 600}));
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->full_screen);
    EXPECT_TRUE(w->minimized);
    EXPECT_EQ(h.TopWindow(), a);
    EXPECT_TRUE(h.Window(b)->borderless);

    h.RestoreWindow(a);
    EXPECT_FALSE(h.Window(a)->minimized);

    h.DestroyWindow(a);
    EXPECT_FALSE(h.Window(a).has_value());
    // With the first window gone, the next oldest takes over as the main window.
    EXPECT_EQ(h.MainWindow(), b);
    // Calls on a gone window are ignored.
    h.SetWindowTitle(a, "x");
    uint32_t px = 1;
    h.PresentFrame(a, &px, 1, 1, 1);
    EXPECT_EQ(h.WindowIds(), (std::vector<int>{b}));
}

TEST(ScriptedHostWindows, PresentKeepsTheLastFrameAndCounts) {
    ScriptedHost h;
    int id = h.CreateWindow({"w", 0, 0, 4, 2, true, false});
    // Rows of 3 pixels with a pitch of 4: the padding must not reach the frame.
    const uint32_t first[] = {1, 2, 3, 0xdead, 4, 5, 6, 0xdead};
    const uint32_t second[] = {7, 8, 9, 0xdead, 10, 11, 12, 0xdead};
    h.PresentFrame(id, first, 3, 2, 4);
    h.PresentFrame(id, second, 3, 2, 4);
    auto w = h.Window(id);
    EXPECT_EQ(w->frames_presented, 2u);
    EXPECT_EQ(w->last_frame.width, 3);
    EXPECT_EQ(w->last_frame.height, 2);
    EXPECT_EQ(w->last_frame.pixels, (std::vector<uint32_t>{7, 8, 9, 10, 11, 12}));
    // Frames are counted from the start, but the full history is kept only once it is asked for,
    // so the two presents so far leave it empty.
    EXPECT_TRUE(h.AllFrames(id).empty());

    h.KeepAllFrames(true);
    h.PresentFrame(id, first, 3, 2, 4);
    h.PresentFrame(id, second, 3, 2, 4);
    auto all = h.AllFrames(id);
    // Only the two frames presented since KeepAllFrames are held, not the two before it.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));

    // Malformed presents change nothing.
    h.PresentFrame(id, nullptr, 3, 2, 4);
    // A pitch of 2 is shorter than the row of 3 pixels, so the rows would overlap; the present is
    // dropped like those with null pixels or zero width.
    h.PresentFrame(id, first, 3, 2, 2);
    h.PresentFrame(id, first, 0, 2, 4);
    // Two presents before the history was switched on and two after it make 4; the three malformed
    // ones add nothing.
    EXPECT_EQ(h.Window(id)->frames_presented, 4u);
}

// ---- Events and scripts.

TEST(ScriptedHostEvents, PushedEventsComeBackInOrder) {
    ScriptedHost h;
    Event e{EventType::MouseMove};
    e.x = 33;
    e.y = 44;
    h.PushEvent(e);
    h.PushEvent(Event{EventType::FocusLost});
    Event out;
    ASSERT_TRUE(h.PollEvent(out));
    EXPECT_EQ(out.type, EventType::MouseMove);
    int x, y;
    // The reported mouse position agrees with the move event that has just been polled.
    h.MousePosition(x, y);
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 44);
    ASSERT_TRUE(h.PollEvent(out));
    EXPECT_EQ(out.type, EventType::FocusLost);
    EXPECT_FALSE(h.PollEvent(out));
}

TEST(ScriptedHostEvents, ScriptEventsArriveWhenDue) {
    ScriptedHost h;
    int win = h.CreateWindow({"w", 0, 0, 640, 480, true, false});
    // LoadScript returns the number of lines it refused. Comments, empty lines, leading blanks and
    // a carriage return before the line end are all accepted, so the result is 0.
    ASSERT_EQ(h.LoadScript("# a comment\n"
                           "\n"
                           "100 down Return\n"
                           "100 up Return\r\n"
                           "  250 press escape\n"
                           "200 deactivate\n"
                           "300 activate\n"
                           "400 minimize\n"
                           "500 close\n"),
              0);
    Event e;
    // Script times are in milliseconds and the clock is in microseconds: at 99999 us the lines for
    // 100 ms are still 1 us away.
    h.AdvanceMicroseconds(99999);
    EXPECT_FALSE(h.PollEvent(e));

    h.AdvanceMicroseconds(1);
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::KeyDown);
    EXPECT_EQ(e.scancode, 40);  // Return
    // The script names no window, so its events are addressed to the one there is.
    EXPECT_EQ(e.window, win);
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::KeyUp);
    EXPECT_FALSE(h.PollEvent(e));

    // Lines out of time order are delivered in time order.
    h.AdvanceMicroseconds(150000);  // 250 ms
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::FocusLost);
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::KeyDown);
    EXPECT_EQ(e.scancode, 41);  // Escape, names match without regard to case
    EXPECT_FALSE(h.PollEvent(e));

    // press lets go 100 ms later, after the activate at 300 ms.
    h.AdvanceMicroseconds(99999);
    EXPECT_EQ(DrainTypes(h), (std::vector<EventType>{EventType::FocusGained}));
    h.AdvanceMicroseconds(1);
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::KeyUp);
    EXPECT_EQ(e.scancode, 41);

    // This takes the clock from 350 ms to 550 ms, past both the minimize at 400 and the close at
    // 500.
    h.AdvanceMicroseconds(200000);
    // One minimize line gives two events, Minimized and then FocusLost.
    EXPECT_EQ(DrainTypes(h), (std::vector<EventType>{EventType::Minimized, EventType::FocusLost,
                                                     EventType::Close}));
    EXPECT_TRUE(h.Window(win)->minimized);
    // The release that a press adds counts as an item of its own, so 0 also shows that no key is
    // left held down.
    EXPECT_EQ(h.PendingScriptItems(), 0u);
}

TEST(ScriptedHostEvents, BadLinesAreReportedWithTheirNumberAndSkipped) {
    ScriptedHost h;
    testing::internal::CaptureStderr();
    int bad = h.LoadScript(
        "10 down H\n"
        "x down H\n"
        "20 down NoSuchKey\n"
        "30 jump\n"
        "40 press\n"
        "50 close now\n"
        "-5 down H\n"
        "60\n"
        "70 capture\n"
        "80 down Up F4\n"
        "90 up F4\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad, 9);
    for (int line = 2; line <= 10; ++line)
        EXPECT_NE(err.find("line " + std::to_string(line) + ":"), std::string::npos) << line;
    EXPECT_EQ(err.find("line 1:"), std::string::npos);
    EXPECT_EQ(err.find("line 11:"), std::string::npos);

    h.AdvanceMicroseconds(1000000);
    Event e;
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::KeyDown);
    EXPECT_EQ(e.scancode, 11);  // H
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::KeyUp);
    EXPECT_EQ(e.scancode, 61);  // F4
    EXPECT_FALSE(h.PollEvent(e));
}

// A key's name is the rest of the line, as SDL names keys: with blanks, in any case.
TEST(ScriptedHostEvents, KeyNamesWithBlanks) {
    struct Case {
        const char* line;
        int scancode;  // 0: refused
    };
    // "Left" is a key by itself (80), yet "Left Ctr" has to be refused and not cut down to it. A
    // tab counts as a blank inside a name, and blanks at the end are dropped.
    const Case cases[] = {
        {"down Left Ctrl", 224},   {"up left shift", 225},
        {"press Right Alt", 230},  {"down RIGHT CTRL ", 228},
        {"down Left\tShift", 225}, {"down Keypad Enter", 88},
        {"down Left Ctr", 0},      {"down Left", 80},
        {"down Up F4", 0},         {"down", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new host for each row keeps the release of a press line, still to come 100 ms later,
        // out of the next row.
        ScriptedHost h;
        h.CreateWindow({"w", 0, 0, 640, 480, true, false});
        testing::internal::CaptureStderr();
        EXPECT_EQ(h.LoadScript(std::string("10 ") + c.line + "\n"), c.scancode == 0 ? 1 : 0);
        // This ends the capture and drops the text: the refusals are expected here and need not
        // reach the test's output.
        testing::internal::GetCapturedStderr();
        h.AdvanceMicroseconds(10000);
        Event e;
        if (c.scancode == 0) {
            EXPECT_FALSE(h.PollEvent(e));
            continue;
        }
        ASSERT_TRUE(h.PollEvent(e));
        EXPECT_EQ(e.scancode, c.scancode);
    }
}

TEST(ScriptedHostEvents, TextClipboardDropsAndPositions) {
    ScriptedHost h;
    int win = h.CreateWindow({"w", 100, 50, 640, 480, true, false});
    // Scripts are UTF-8 files.
    const std::string script = reinterpret_cast<const char*>(
        u8"10 text  two  words \n"
        u8"10 clipboard クリップ ボード\n"
        u8"20 drop /tmp/a b.txt \n"
        u8"30 mouse 12 -3\n"
        u8"40 move 300 200\n"
        u8"50 text\n"
        u8"50 mouse 1\n"
        u8"50 move 1 2 3\n");
    testing::internal::CaptureStderr();
    // The three refused lines are those at 50 ms: text with nothing to type, mouse with one
    // number, and move with three.
    ASSERT_EQ(h.LoadScript(script), 3);
    testing::internal::GetCapturedStderr();
    // The clipboard line takes effect at its time, not when the script is loaded.
    EXPECT_EQ(h.ClipboardText(), "");
    h.AdvanceMicroseconds(10000);
    Event e;
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::TextInput);
    EXPECT_EQ(e.text, " two  words ");  // one blank separates; the rest is typed
    EXPECT_EQ(e.window, win);
    EXPECT_EQ(h.ClipboardText(), reinterpret_cast<const char*>(u8"クリップ ボード"));

    // The clock is now at 40 ms, so the drop, the mouse and the move lines are all due and come
    // out one by one. The clipboard line queued no event of its own.
    h.AdvanceMicroseconds(30000);
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::DropFile);
    // Unlike typed text, a dropped path loses the blank at its end but keeps the one inside it.
    EXPECT_EQ(e.text, "/tmp/a b.txt");
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::MouseMove);
    EXPECT_EQ(e.x, 12);
    EXPECT_EQ(e.y, -3);
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::Moved);
    EXPECT_EQ(e.x, 300);
    EXPECT_EQ(e.y, 200);
    EXPECT_EQ(h.Window(win)->x, 300);  // the record follows what the user did
    EXPECT_EQ(h.Window(win)->y, 200);
    EXPECT_FALSE(h.PollEvent(e));

    EXPECT_TRUE(h.SetClipboardText("x"));
    EXPECT_EQ(h.ClipboardText(), "x");
    h.MoveWindowByUser(win, 7, 8);
    // A move by the user is reported as an event and also changes the window's record, as the move
    // line does.
    ASSERT_TRUE(h.PollEvent(e));
    EXPECT_EQ(e.type, EventType::Moved);
    EXPECT_EQ(h.Window(win)->x, 7);
}

// A script run pulls audio as its clock moves, and keeps it only for the audio lines still to
// come: a long run holds no more than the stretch since its last line.
TEST(ScriptedHostEvents, ScriptFromTheEnvironmentAlsoPullsAudio) {
    {
        // The inner block closes the stream, so the script is fully written before the host opens
        // it.
        std::ofstream f("run.script");
        f << "0 press Up\n20 audio first.wav\n";
    }
    // The variable is read while the host is constructed. It is removed straight after, so that
    // hosts in later tests do not load this script too.
    setenv("DORIZ_SCRIPT", "run.script", 1);
    ScriptedHost h;
    unsetenv("DORIZ_SCRIPT");
    // press counts as two items, down and up, and the audio line is the third.
    EXPECT_EQ(h.PendingScriptItems(), 3u);

    AudioSpec obtained;
    // 480 frames at 48000 Hz make a period of 10 ms. Automatic pulling is not asked for here: the
    // script from the environment has turned it on.
    ASSERT_TRUE(h.OpenAudio({48000, 2, 480}, obtained, [](int16_t* out, int frames) {
        for (int i = 0; i < frames * 2; ++i) out[i] = 7;
    }));
    h.PauseAudio(false);
    h.SleepMicroseconds(10000);
    // At 10 ms exactly one period has ended: 480 frames of two samples.
    EXPECT_EQ(h.CapturedAudio().size(), 480u * 2);
    h.SleepMicroseconds(20000);
    Event e;
    while (h.PollEvent(e)) {
    }
    // The periods that ended by the line's time, 20 ms; the one after it has no line left.
    std::ifstream written("first.wav", std::ios::binary | std::ios::ate);
    // Opened at the end of the file, tellg gives its size: a 44-byte header, then two periods of
    // 480 frames with 2 channels of 2 bytes.
    EXPECT_EQ(static_cast<size_t>(written.tellg()), 44u + 960 * 2 * 2);
    EXPECT_TRUE(h.CapturedAudio().empty());
    h.SleepMicroseconds(10000);
    EXPECT_TRUE(h.CapturedAudio().empty()) << "no line is left to write it";
}

// Reads a PNG back as 0x00RRGGBB pixels.
bool ReadPng(const char* path, int& w, int& h, std::vector<uint32_t>& pixels) {
    // libpng's simplified interface needs a zeroed structure with the version filled in before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE works from the width, height and format, so the header must have been read
    // and the format chosen before the buffer is sized.
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which lets the loop below walk the bytes three
    // at a time without any padding.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    w = image.width;
    h = image.height;
    pixels.clear();
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        pixels.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return true;
}

TEST(ScriptedHostEvents, CaptureWritesTheFrameBeforeItsTime) {
    ScriptedHost h;
    int id = h.CreateWindow({"w", 0, 0, 3, 2, true, false});
    ASSERT_EQ(h.LoadScript("50 capture shot.png\n60 capture none.png\n"), 0);
    const uint32_t before[] = {0xff0000, 0x00ff00, 0x0000ff, 0x000000, 0xffffff, 0x123456};
    const uint32_t after[] = {0, 0, 0, 0, 0, 0};
    h.PresentFrame(id, before, 3, 2, 3);
    // 55 ms lies past the first capture and before the second, so one line is due when the next
    // frame is presented.
    h.AdvanceMicroseconds(55000);
    // The game presents again before it polls: the capture still gets the frame shown at 50 ms.
    h.PresentFrame(id, after, 3, 2, 3);
    int w = 0, hh = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(ReadPng("shot.png", w, hh, px));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(hh, 2);
    EXPECT_EQ(px, std::vector<uint32_t>(before, before + 6));

    h.DestroyWindow(id);
    // The second capture falls due with no window left. It is reported with its file name, writes
    // no file, and is used up and not tried again.
    h.AdvanceMicroseconds(10000);
    testing::internal::CaptureStderr();
    Event e;
    EXPECT_FALSE(h.PollEvent(e));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("none.png"), std::string::npos);
    EXPECT_FALSE(std::ifstream("none.png").good());
    EXPECT_EQ(h.PendingScriptItems(), 0u);
}

TEST(ScriptedHostEvents, AudioLinesWriteWhatWasCapturedSinceTheLastOne) {
    ScriptedHost h;
    ASSERT_EQ(h.LoadScript("20 audio first.wav\n50 audio second.wav\n60 audio empty.wav\n"), 0);
    AudioSpec obtained;
    int16_t next = 0;
    // The samples are numbered from 0 without a break, so the files show exactly where one ends
    // and the next begins. Periods of 40 frames at 8000 Hz last 5 ms.
    ASSERT_TRUE(h.OpenAudio({8000, 2, 40}, obtained, [&](int16_t* out, int frames) {
        for (int i = 0; i < frames * 2; ++i) out[i] = next++;
    }));
    h.PauseAudio(false);
    h.SetAutoAudio(true);
    Event e;
    h.SleepMicroseconds(20000);  // 160 frames
    h.PollEvent(e);
    h.SleepMicroseconds(30000);  // 240 more
    h.PollEvent(e);
    h.SleepMicroseconds(10000);
    h.PauseAudio(true);
    // The last 10 ms added two more periods before the pause; clearing them lets the third line
    // meet an empty capture.
    h.ClearCapturedAudio();  // nothing since the last line is left
    h.PollEvent(e);

    // The 44-byte header of 16-bit stereo PCM at 8000 Hz, then the samples.
    auto wave = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        // A missing file reads as an empty string, so the size checks that follow also show
        // whether the file was written.
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = wave("first.wav"), second = wave("second.wav");
    ASSERT_EQ(first.size(), 44u + 160 * 4);
    ASSERT_EQ(second.size(), 44u + 240 * 4);
    EXPECT_EQ(first.substr(0, 4), "RIFF");
    EXPECT_EQ(first.substr(8, 8), "WAVEfmt ");
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    // Numbers are little-endian: 40 1f is 0x1f40, or 8000.
    EXPECT_EQ(first.substr(20, 4), std::string("\x01\x00\x02\x00", 4));  // PCM, 2 channels
    EXPECT_EQ(first.substr(24, 4), std::string("\x40\x1f\x00\x00", 4));  // 8000 Hz
    EXPECT_EQ(first.substr(34, 2), std::string("\x10\x00", 2));          // 16 bits
    EXPECT_EQ(first.substr(36, 4), "data");
    auto sample = [](const std::string& w, size_t i) {
        // The low byte comes first. Without the casts to uint8_t, a byte of 0x80 or more would be
        // sign-extended and spoil the other half of the sample.
        return static_cast<int16_t>(static_cast<uint8_t>(w[44 + 2 * i]) |
                                    static_cast<uint8_t>(w[45 + 2 * i]) << 8);
    };
    EXPECT_EQ(sample(first, 0), 0);
    // 160 stereo frames are 320 samples, so the last one has index 319.
    EXPECT_EQ(sample(first, 319), 319);
    EXPECT_EQ(sample(second, 0), 320);  // goes on where the first ended
    // An audio line with nothing to write still makes a file, holding only the header.
    EXPECT_EQ(wave("empty.wav").size(), 44u);
}

// ---- Audio.

TEST(ScriptedHostAudio, OpenFailsUnderTheSwitch) {
    ScriptedHost h;
    AudioSpec obtained;
    auto cb = [](int16_t*, int) {};
    SetSwitch("host.audio_fails", 1);
    EXPECT_FALSE(h.OpenAudio({}, obtained, cb));
    EXPECT_FALSE(h.AudioOpen());
    ClearSwitches();
    // The same host opens its device once the switch is off, so a failed opening leaves nothing
    // behind that blocks the next. A newly opened device is paused.
    EXPECT_TRUE(h.OpenAudio({22050, 1, 256}, obtained, cb));
    EXPECT_EQ(obtained.rate, 22050);
    EXPECT_EQ(obtained.channels, 1);
    EXPECT_TRUE(h.AudioPaused());
}

TEST(ScriptedHostAudio, PullRunsTheCallbackAndSilenceWhilePaused) {
    ScriptedHost h;
    EXPECT_EQ(h.PullAudio(10), 0);  // no device
    int next = 0;
    AudioSpec obtained;
    ASSERT_TRUE(h.OpenAudio({44100, 2, 1024}, obtained, [&](int16_t* out, int frames) {
        // The count starts at 1, so that what the callback wrote cannot be mistaken for silence.
        for (int i = 0; i < frames * 2; ++i) out[i] = static_cast<int16_t>(++next);
    }));
    EXPECT_EQ(h.PullAudio(2), 2);  // paused: silence, no callback
    h.PauseAudio(false);
    EXPECT_EQ(h.PullAudio(3), 3);
    // Two paused frames give the four zeros and three running frames give 1 to 6: silence is
    // captured as well, and the callback did not run during it.
    EXPECT_EQ(h.CapturedAudio(), (std::vector<int16_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    h.ClearCapturedAudio();
    h.CloseAudio();
    EXPECT_EQ(h.PullAudio(3), 0);
    EXPECT_TRUE(h.CapturedAudio().empty());
}

// The callback's frames as a running count, so that a capture shows any frame lost or repeated.
struct CountingDevice {
    int next = 0;
    int calls = 0;
    std::vector<int> sizes;
    AudioCallback Callback() {
        return [this](int16_t* out, int frames) {
            ++calls;
            sizes.push_back(frames);
            for (int i = 0; i < frames; ++i)
                out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(next++);
        };
    }
};

// Both samples of frame i / 2 must hold its number, cut to 16 bits just as the callback cuts it,
// so runs beyond 32767 frames still compare equal. An empty capture passes, so callers check the
// size as well.
bool CountsUp(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != static_cast<int16_t>(i / 2)) return false;
    return true;
}

// 1024-frame periods at 44100 Hz end at 23220 us, 46440 us (rounded up), ...
TEST(ScriptedHostAudio, WholePeriodsArePulledAsTheClockPassesTheirEndsHoweverItMoves) {
    struct Mover {
        const char* name;
        std::function<void(ScriptedHost&)> step;
    };
    // One entry for each way of moving the clock; they differ in step, so the ends of periods are
    // met exactly by some and stepped over by others.
    const Mover movers[] = {
        {"reads", [](ScriptedHost& h) { h.NowMicroseconds(); }},
        {"sleeps", [](ScriptedHost& h) { h.SleepMicroseconds(7); }},
        {"advances", [](ScriptedHost& h) { h.AdvanceMicroseconds(3); }},
        {"time stamps", [](ScriptedHost& h) { h.TimeStampCounter(); }},
    };
    for (const Mover& m : movers) {
        SCOPED_TRACE(m.name);
        ScriptedHost h;
        h.AdvanceMicroseconds(500);  // auto pulling counts from the device's opening
        CountingDevice device;
        AudioSpec obtained;
        ASSERT_TRUE(h.OpenAudio({44100, 2, 1024}, obtained, device.Callback()));
        EXPECT_EQ(obtained.buffer_frames, 1024);
        h.PauseAudio(false);
        h.SetAutoAudio(true);
        while (h.PeekMicroseconds() < 500 + 23219) m.step(h);
        // The loop may overshoot. Sleeps of 7 us land exactly on 23219 after the opening (3317
        // steps), before the end of the period, while advances of 3 us reach 23220 and have
        // already pulled it.
        EXPECT_EQ(device.calls, h.PeekMicroseconds() >= 500 + 23220 ? 1 : 0);
        while (h.PeekMicroseconds() < 500 + 1000000) m.step(h);
        // 1 s holds 43 whole periods and part of the 44th.
        EXPECT_EQ(device.sizes, std::vector<int>(43, 1024));
        const std::vector<int16_t> captured = h.CapturedAudio();
        // 43 * 1024 = 44032 frames, more than a 16-bit sample can count, so the comparison below
        // also runs through the wrap.
        EXPECT_EQ(captured.size(), 43u * 1024 * 2);
        EXPECT_TRUE(CountsUp(captured));
    }
}

TEST(ScriptedHostAudio, TheDeviceMayGrantAnotherPeriod) {
    ScriptedHost h;
    // The period is set before the device is opened, and the caller learns of it only through
    // obtained, whatever it asked for.
    h.SetAudioPeriod(441);
    CountingDevice device;
    AudioSpec obtained;
    ASSERT_TRUE(h.OpenAudio({44100, 2, 1024}, obtained, device.Callback()));
    EXPECT_EQ(obtained.buffer_frames, 441);
    h.PauseAudio(false);
    h.SetAutoAudio(true);
    h.SleepMicroseconds(30000);
    // 441 frames at 44100 Hz last 10 ms, so 30 ms hold three periods.
    EXPECT_EQ(device.sizes, std::vector<int>(3, 441));
}

// A callback that reads the clock, as the MIDI synth's notification does, is not entered again
// from inside itself; a thread that holds the device lock, or a lock the callback takes, leaves
// its periods to the clock's next move outside.
TEST(ScriptedHostAudio, PullsAreNeverNestedAndWaitForTheLocksTheCallbackTakes) {
    ScriptedHost h;
    int depth = 0, deepest = 0, calls = 0;
    AudioSpec obtained;
    ASSERT_TRUE(h.OpenAudio({44100, 2, 1024}, obtained, [&](int16_t*, int) {
        // A nested call would raise depth to 2 before the outer call had lowered it, and deepest
        // keeps that peak for the check later.
        deepest = std::max(deepest, ++depth);
        for (int i = 0; i < 100; ++i) h.NowMicroseconds();
        h.JoystickCount();  // takes the host's own lock
        ++calls;
        --depth;
    }));
    h.PauseAudio(false);
    h.SetAutoAudio(true);
    // The first period ends at 23220 us, so 1 us is still missing.
    h.SleepMicroseconds(23219);
    EXPECT_EQ(calls, 0);
    // The first pull, 50 us before the second period ends: its own reads pass that end, and the
    // second period follows once the first is done.
    h.AdvanceMicroseconds(46440 - 50 - 23219);
    // The advance stops at 46390. The first callback's 100 reads take the clock to 46490, past
    // 46440, and so make the second period due while the first is still running.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(deepest, 1);

    h.LockAudio();
    h.SleepMicroseconds(100000);
    EXPECT_EQ(calls, 2);
    h.UnlockAudio();
    {
        // Unlocking has pulled nothing by itself, and while this object lives a clock read on this
        // thread pulls nothing either.
        AudioPullsHeld held;
        h.NowMicroseconds();
        EXPECT_EQ(calls, 2);
    }
    h.NowMicroseconds();
    // Nothing was lost while the pulls were held back: the four periods that ended in the meantime
    // are made up in one go by this read.
    EXPECT_EQ(calls, 6);  // 146.5 ms: six whole periods
    EXPECT_EQ(h.CapturedAudio().size(), 6u * 1024 * 2);
}

// Free threads that read the clock at once: each period is pulled once, in order, and whoever
// finds another thread pulling leaves the periods due to it.
TEST(ScriptedHostAudio, ThreadsReadingTogetherPullEveryPeriodOnceInOrder) {
    ScriptedHost h;
    CountingDevice device;
    AudioSpec obtained;
    ASSERT_TRUE(h.OpenAudio({44100, 2, 256}, obtained, device.Callback()));
    h.PauseAudio(false);
    h.SetAutoAudio(true);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&h] {
            for (int i = 0; i < 200000; ++i) h.NowMicroseconds();
        });
    for (std::thread& t : readers) t.join();
    // A thread that found another one pulling may have left periods behind and then finished; this
    // read, with no rival, collects them.
    h.NowMicroseconds();
    // 800001 reads put the clock at 800001 us, which is 35280 whole frames and so 137 whole
    // periods.
    const uint64_t periods = h.PeekMicroseconds() * 44100 / 1000000 / 256;
    EXPECT_EQ(device.sizes, std::vector<int>(periods, 256));
    const std::vector<int16_t> captured = h.CapturedAudio();
    EXPECT_EQ(captured.size(), periods * 256 * 2);
    EXPECT_TRUE(CountsUp(captured));
}

// A line runs at the next event poll or frame after its time: what played after its time goes
// to the next line.
TEST(ScriptedHostEvents, AnAudioLineRunLateWritesWhatEndedByItsTime) {
    ScriptedHost h;
    ASSERT_EQ(h.LoadScript("20 audio first.wav\n45 audio second.wav\n"), 0);
    CountingDevice device;
    AudioSpec obtained;
    ASSERT_TRUE(h.OpenAudio({8000, 2, 40}, obtained, device.Callback()));  // 5 ms periods
    h.PauseAudio(false);
    h.SetAutoAudio(true);
    Event e;
    // At 32 ms six periods, or 240 frames, have been pulled, but only the 160 that ended by 20 ms
    // belong to the first line.
    h.SleepMicroseconds(32000);
    h.PollEvent(e);
    h.SleepMicroseconds(30000);
    h.PollEvent(e);
    auto wave = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = wave("first.wav"), second = wave("second.wav");
    EXPECT_EQ(first.size(), 44u + 160 * 4);   // 20 ms, though 30 ms had played when it ran
    ASSERT_EQ(second.size(), 44u + 200 * 4);  // from there to 45 ms
    // This is the low byte of the first sample. The device writes its frame number, so 160 shows
    // that the second file starts right where the first stopped.
    EXPECT_EQ(static_cast<uint8_t>(second[44]), 160);
}

// ---- Joysticks.

TEST(ScriptedHostJoysticks, VirtualPadsAndRumble) {
    ScriptedHost h;
    EXPECT_EQ(h.JoystickCount(), 0);
    JoystickState s;
    s.axis_count = 2;
    s.axes[0] = -32768;
    s.button_count = 4;
    s.buttons = 0b0101;
    int pad = h.AddJoystick("Pad", s);
    int bare = h.AddJoystick("Bare", {});
    h.SetJoystickRumbleSupported(bare, false);
    EXPECT_EQ(h.JoystickCount(), 2);
    EXPECT_EQ(h.JoystickName(pad), "Pad");
    // An index with no joystick gives an empty name, and further down a false result for state and
    // rumble.
    EXPECT_EQ(h.JoystickName(5), "");

    JoystickState got;
    ASSERT_TRUE(h.JoystickState(pad, got));
    EXPECT_EQ(got.axes[0], -32768);
    EXPECT_EQ(got.buttons, 0b0101u);
    // The host works from its own copy: the change to s counts only once SetJoystickState hands it
    // over.
    s.hat = 9000;
    h.SetJoystickState(pad, s);
    ASSERT_TRUE(h.JoystickState(pad, got));
    EXPECT_EQ(got.hat, 9000);
    EXPECT_FALSE(h.JoystickState(-1, got));

    EXPECT_TRUE(h.JoystickRumble(pad, 5000, 200));
    EXPECT_FALSE(h.JoystickRumble(bare, 5000, 200));
    EXPECT_FALSE(h.JoystickRumble(7, 5000, 200));
    auto calls = h.RumbleCalls();
    // Only the rumble that was accepted is recorded; the pad without support and the unknown index
    // leave no entry.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, pad);
    EXPECT_EQ(calls[0].strength, 5000);
    EXPECT_EQ(calls[0].duration_ms, 200);
}

// ---- Choosing the host.

class OtherHost : public ScriptedHost {};

TEST(HostChoice, EnvironmentPicksTheScriptedHostOncePerProcess) {
    // Whoever runs the tests must set the variable beforehand, as GetHost goes by it. An unset
    // variable reads as null, which this macro reports as a failure.
    ASSERT_STREQ(std::getenv("DORIZ_HOST"), "scripted");
    std::vector<Host*> seen(8);
    std::vector<std::thread> threads;
    // The vector already has its full size, so each thread writes an element of its own and needs
    // no lock.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &GetHost(); });
    for (auto& t : threads) t.join();
    for (Host* h : seen) EXPECT_EQ(h, seen[0]);
    EXPECT_STREQ(seen[0]->Name(), "scripted");
    // Instance gives whichever scripted host is in force: the one picked from the environment
    // here, and the replacement below.
    EXPECT_EQ(&ScriptedHost::Instance(), seen[0]);

    OtherHost other;
    SetHost(&other);
    EXPECT_EQ(&GetHost(), &other);
    EXPECT_EQ(&ScriptedHost::Instance(), &other);
    // other is a local, so it has to be taken out of use before it goes out of scope. Null brings
    // back the host chosen at first and does not make a new one.
    SetHost(nullptr);
    EXPECT_EQ(&GetHost(), seen[0]);
}

}  // namespace
}  // namespace host
