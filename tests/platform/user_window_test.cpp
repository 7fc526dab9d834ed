// Windows, queues, timers, host events, display settings and the cross-process window
// registry of the user stand-in, on the scripted host.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "platform/win32/user/host_window.h"

namespace {

std::vector<UINT> g_seen;
bool g_destroy_seen = false;

// A window procedure is a plain function without access to the fixture, hence the globals.
// Messages are passed on after being noted, so the default handling of painting and activation
// still takes place.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    g_seen.push_back(msg);
    if (msg == WM_DESTROY) g_destroy_seen = true;
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

class UserWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        g_seen.clear();
        g_destroy_seen = false;
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "TestClass";
        RegisterClassA(&wc);
    }
    // The default size at 0,0 is what the display test relies on: such a window exactly covers a
    // 640 by 480 screen. The default style shows the window, which also activates it.
    HWND MakeWindow(DWORD style = WS_POPUP | WS_VISIBLE, int w = 640, int h = 480) {
        return CreateWindowExA(0, "TestClass", "title", style, 0, 0, w, h, nullptr, nullptr,
                               nullptr, nullptr);
    }
    // Takes messages of the whole thread, including those without a window. A dispatched WM_PAINT
    // reaches DefWindowProcA through RecordingProc, and that validates the window and lets the
    // loop end.
    static std::vector<MSG> Drain() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_PAINT)
                DispatchMessageA(&m);  // paints until validated
            else
                out.push_back(m);
        }
        return out;
    }
    static host::ScriptedHost& Host() { return host::ScriptedHost::Instance(); }
};

TEST_F(UserWindowTest, DestroyWindowSendsDestroyBeforeReturning) {
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_NE(win32::HostWindowOf(w), 0);
    EXPECT_TRUE(DestroyWindow(w));
    // No message is pumped in between, so the procedure must have been called from within
    // DestroyWindow.
    EXPECT_TRUE(g_destroy_seen);
    EXPECT_FALSE(IsWindow(w));
    // The host's window goes along with the HWND, and a second destroy of the dead handle is
    // refused.
    EXPECT_TRUE(Host().WindowIds().empty());
    EXPECT_FALSE(DestroyWindow(w));
}

TEST_F(UserWindowTest, QueueOrderQuitAndThreadFilter) {
    HWND w = MakeWindow();
    Drain();
    PostMessageA(w, WM_USER + 1, 0, 0);
    PostMessageA(nullptr, WM_USER + 2, 0, 0);  // thread message
    PostQuitMessage(7);
    MSG m;
    // The -1 filter takes only thread messages, and leaves the window's message queued.
    ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 2u);
    EXPECT_EQ(m.hwnd, nullptr);
    // PM_NOREMOVE leaves the message in place, so the next call finds the same one.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1u);
    // WM_QUIT comes once the posted messages are gone, with a window filter not at all.
    EXPECT_FALSE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    // The exit code 7 arrives as wParam. Taking WM_QUIT uses it up, so the last peek finds
    // nothing.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

// Zeroed by the test itself, as the fixture does not do it.
int g_timer_calls = 0;
// Counts only calls with the message and id the timer was made with, so wrong arguments show up as
// a missing call.
void CALLBACK CountingTimer(HWND, UINT msg, UINT_PTR id, DWORD) {
    if (msg == WM_TIMER && id == 32767) ++g_timer_calls;
}

TEST_F(UserWindowTest, TimerFiresOnHostClockAndDispatchCallsItsProc) {
    HWND w = MakeWindow();
    Drain();
    g_timer_calls = 0;
    ASSERT_EQ(SetTimer(w, 32767, 32, CountingTimer), 32767u);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // The timer runs on the host's clock, which the test moves itself: 33000 microseconds are 33
    // ms, just past the period of 32 ms.
    Host().AdvanceMicroseconds(33000);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    // Clears what creation left behind, so that whatever is in the list afterwards came from this
    // dispatch.
    g_seen.clear();
    DispatchMessageA(&m);
    EXPECT_EQ(g_timer_calls, 1);
    EXPECT_TRUE(g_seen.empty());  // the procedure does not see a timer with its own routine
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // rescheduled, not queued twice
    EXPECT_TRUE(KillTimer(w, 32767));
    // 100 ms would cover three more periods of 32 ms if the timer were still alive.
    Host().AdvanceMicroseconds(100000);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    DestroyWindow(w);
}

TEST_F(UserWindowTest, HostKeysBecomeKeyMessagesCharactersAndKeyState) {
    HWND w = MakeWindow();
    Drain();
    int id = win32::HostWindowOf(w);
    Host().PushEvent({host::EventType::KeyDown, id, 229});  // right shift
    Host().PushEvent({host::EventType::KeyDown, id, 4});    // A
    Host().PushEvent({host::EventType::KeyUp, id, 4});
    // GetKeyboardState follows the messages the thread has taken from its queue, not the host's
    // keys, so it is read both before and after the first peek.
    BYTE keys[256];
    GetKeyboardState(keys);
    EXPECT_EQ(keys[VK_RSHIFT] & 0x80, 0);  // nothing retrieved yet

    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYDOWN);
    // The message carries the general VK_SHIFT. Which shift it was shows only in the scancode in
    // bits 16 to 23 of lParam, 0x36 for the right one, and in the key state.
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(VK_SHIFT));
    EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x36);
    GetKeyboardState(keys);
    EXPECT_TRUE(keys[VK_RSHIFT] & 0x80);
    EXPECT_TRUE(keys[VK_SHIFT] & 0x80);
    EXPECT_FALSE(keys[VK_LSHIFT] & 0x80);

    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYDOWN);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('A'));
    EXPECT_EQ((m.lParam >> 16) & 0xFF, 0x1E);
    // The character has to go ahead of the key-up, although that event was pushed earlier. It is a
    // capital because the right shift is still down.
    TranslateMessage(&m);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_CHAR);  // before the key's release
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('A'));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_KEYUP);
    // Bit 31 of lParam marks a release.
    EXPECT_TRUE(m.lParam & (1u << 31));
    DestroyWindow(w);
}

TEST_F(UserWindowTest, FocusCloseMouseAndWheelEvents) {
    HWND w = MakeWindow();
    Drain();
    EXPECT_EQ(GetForegroundWindow(), w);  // showing activated it
    int id = win32::HostWindowOf(w);
    Host().PushEvent({host::EventType::FocusLost, id});
    Host().PushEvent({host::EventType::MouseWheel, id, 0, 0, 0, 0, -1});
    Host().PushEvent({host::EventType::FocusGained, id});
    // Drain takes WM_CLOSE without dispatching it, so DefWindowProcA does not act on it and the
    // window is still there to be destroyed below.
    Host().PushEvent({host::EventType::Close, id});
    std::vector<MSG> got = Drain();
    std::vector<UINT> kinds;
    for (const MSG& m : got) kinds.push_back(m.message);
    // Losing focus ends in WM_KILLFOCUS with WM_ACTIVATEAPP just before it, whereas gaining focus
    // begins with WM_ACTIVATEAPP and ends in WM_SETFOCUS. The wheel turn pushed between the two
    // keeps its place.
    std::vector<UINT> want = {WM_NCACTIVATE, WM_ACTIVATE,    WM_ACTIVATEAPP, WM_KILLFOCUS,
                              WM_MOUSEWHEEL, WM_ACTIVATEAPP, WM_NCACTIVATE,  WM_ACTIVATE,
                              WM_SETFOCUS,   WM_CLOSE};
    EXPECT_EQ(kinds, want);
    // Entries 2 and 5 are the two WM_ACTIVATEAPP, with 0 for leaving and 1 for coming back.
    EXPECT_EQ(got[2].wParam, 0u);
    // The high word holds a signed delta, so without the cast one notch back would read as 65416
    // instead of -120.
    EXPECT_EQ(static_cast<short>(HIWORD(got[4].wParam)), -WHEEL_DELTA);
    EXPECT_EQ(got[5].wParam, 1u);
    DestroyWindow(w);
}

// A turn is one message, 120 a notch; one whose delta would not fit 16 bits takes as few as
// hold it. Turns the window has not taken yet join when nothing lies between them, and a key
// between them keeps its place.
TEST_F(UserWindowTest, WheelTurnsAreOneMessageWithTheirWholeDelta) {
    HWND w = MakeWindow();
    Drain();
    const int id = win32::HostWindowOf(w);
    // Zero is free for this, because no case has a turn of zero notches and no expected wheel
    // delta is 0.
    constexpr int kKey = 0;  // in `events`: a key pressed between turns
    struct Case {
        std::vector<int> events;    // notches of each turn, or kKey
        std::vector<int> messages;  // wheel deltas in order, 0 for the key's message
    };
    // One message holds at most 32760, which is 273 notches, the largest multiple of 120 in a
    // signed 16-bit value. So 1000 notches, 120000 in all, become three full messages and 21720,
    // and two turns of 200 join to 48000, sent as 32760 and 15240. Turns in opposite directions
    // are not joined: 2 and -1 stay 240 and -120.
    const Case cases[] = {
        {{3}, {360}},
        {{-2}, {-240}},
        {{INT32_MIN}, {-32760, -32760, -32760, -21720}},
        {{1000}, {32760, 32760, 32760, 21720}},
        {{1, 1, 1}, {360}},
        {{200, 200}, {32760, 15240}},
        {{2, -1}, {240, -120}},
        {{1, kKey, 1}, {120, 0, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.events));
        for (const int notches : c.events) {
            if (notches == kKey) {
                Host().PushEvent({host::EventType::KeyDown, id, 4});  // A
                continue;
            }
            host::Event turn{host::EventType::MouseWheel, id};
            // A huge count is limited before it is multiplied: INT32_MIN gives -120000 in all, the
            // same as 1000 notches back.
            turn.wheel = notches;
            Host().PushEvent(turn);
        }
        std::vector<int> got;
        for (const MSG& m : Drain()) {
            if (m.message == WM_MOUSEWHEEL)
                got.push_back(static_cast<short>(HIWORD(m.wParam)));
            else if (m.message == WM_KEYDOWN)
                got.push_back(0);
        }
        EXPECT_EQ(got, c.messages);
        // Releases the key even where none was pressed, so that the next case's key-down is a new
        // press; the drain keeps the release out of that case's list.
        Host().PushEvent({host::EventType::KeyUp, id, 4});
        Drain();
    }
    DestroyWindow(w);
}

TEST_F(UserWindowTest, DisplaySettingsListAndChangeNotice) {
    Host().SetDesktop(1280, 1024, 24);
    Host().SetDisplayModes({{1280, 1024, 24, 60}});
    std::vector<std::pair<int, int>> modes;
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    // The list ends at the first index that gives no mode. Size is packed into one number as width
    // * 100 + height / 10: 640 by 480 becomes 64048 and 1280 by 1024 becomes 128102.
    for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &dm); ++i)
        modes.push_back(
            {int(dm.dmPelsWidth) * 100 + int(dm.dmPelsHeight) / 10, int(dm.dmBitsPerPel)});
    // 640 by 480 must be listed in both depths although the host offers only its desktop size, and
    // the host's 24 bits must appear as 32.
    EXPECT_NE(std::find(modes.begin(), modes.end(), std::make_pair(64048, 16)), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), std::make_pair(64048, 32)), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), std::make_pair(128102, 32)), modes.end());

    HWND w = MakeWindow();
    Drain();
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);  // the host's 24 is a 32-bit layout
    ReleaseDC(nullptr, screen);

    // Every call posts WM_DISPLAYCHANGE, even one that changes nothing.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_DISPLAYCHANGE);
    EXPECT_EQ(got[0].wParam, 32u);

    dm = DEVMODEA{};
    dm.dmSize = sizeof dm;
    // dmFields names the members that count, so all three set below have to be listed.
    dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    dm.dmPelsWidth = 640;
    dm.dmPelsHeight = 480;
    dm.dmBitsPerPel = 16;
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].wParam, 16u);
    // The new width is in the low word and the height in the high word; wParam holds the depth.
    EXPECT_EQ(got[0].lParam, MAKELPARAM(640, 480));
    // A borderless window covering the new screen is full screen on the host.
    EXPECT_TRUE(Host().Window(win32::HostWindowOf(w))->full_screen);

    // Larger than the only size the host has, so it must be refused.
    dm.dmPelsWidth = 1600;
    dm.dmPelsHeight = 1200;
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN), DISP_CHANGE_BADMODE);
    // Going back to the desktop's settings leaves the host with no mode set by the program.
    ChangeDisplaySettingsA(nullptr, 0);
    EXPECT_FALSE(Host().CurrentDisplayMode().has_value());
    DestroyWindow(w);
}

TEST_F(UserWindowTest, FrameGeometryOfTheWindowModeStyle) {
    RECT r{0, 0, 640, 480};
    // The rectangle goes in as the wanted client area and comes out as the whole window, its top
    // above 0 by the height of the frame. The window below must get the same two styles, or its
    // frame would not match.
    ASSERT_TRUE(AdjustWindowRectEx(&r, 0x80CA0000, FALSE, 0x300));
    EXPECT_EQ(r.right - r.left, 640 + 10);
    EXPECT_LT(r.top, 0);
    HWND w = CreateWindowExA(0x300, "TestClass", "t", 0x80CA0000, 100, 50, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 480);
    POINT p{0, 0};
    ClientToScreen(w, &p);
    // The client area lies as far inside the window as the rectangle's origin moved out: a left of
    // -5 would put it at 105 for a window at 100.
    EXPECT_EQ(p.x, 100 - r.left);
    EXPECT_EQ(p.y, 50 - r.top);
    DestroyWindow(w);
}

TEST_F(UserWindowTest, ShowCursorCountsAndClassesNeedNoLiveWindows) {
    // The cursor's information says whether it shows without moving the count.
    auto showing = [] {
        CURSORINFO info{};
        // The call checks the size first, so it has to be set each time.
        info.cbSize = sizeof(info);
        EXPECT_TRUE(GetCursorInfo(&info));
        return (info.flags & CURSOR_SHOWING) != 0;
    };
    EXPECT_TRUE(showing());
    // ShowCursor returns a count that starts at 0, and the cursor shows while it is not negative.
    // Two hides give -2, so the first show, back to -1, still leaves it hidden and only the second
    // brings it back.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_FALSE(Host().CursorVisible());
    EXPECT_FALSE(showing());
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_FALSE(showing());
    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_TRUE(Host().CursorVisible());
    EXPECT_TRUE(showing());
    CURSORINFO bad{};
    EXPECT_FALSE(GetCursorInfo(&bad));  // no size
    EXPECT_FALSE(GetCursorInfo(nullptr));

    HWND w = MakeWindow();
    EXPECT_EQ(FindWindowA("testclass", nullptr), w);  // class names ignore case
    // A class cannot be removed while a window of it lives; after the destroy below the same call
    // succeeds.
    EXPECT_FALSE(UnregisterClassA("TestClass", nullptr));
    DestroyWindow(w);
    EXPECT_EQ(FindWindowA("TestClass", nullptr), nullptr);
    EXPECT_TRUE(UnregisterClassA("TestClass", nullptr));
}

// A window of another process is found through the registry until that process ends.
TEST_F(UserWindowTest, FindWindowSeesOtherProcessesOfTheUser) {
    std::string dir = (std::filesystem::current_path() / "registry").string();
    // Set before the fork, so that parent and child use the same directory.
    setenv("DORIZ_WINDOW_REGISTRY", dir.c_str(), 1);
    // The child writes its byte only after creating the window, and the parent's read waits for
    // it. Without this the search could run before there is anything to find.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "OtherProgram";
        RegisterClassA(&wc);
        CreateWindowExA(0, "OtherProgram", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                        nullptr);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        // Keeps the window's owner alive until the parent kills it. Should pause return, _exit
        // stops the child from running on into the parent's tests.
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_NE(FindWindowA("otherprogram", nullptr), nullptr);
    EXPECT_EQ(FindWindowA("NoSuchProgram", nullptr), nullptr);
    // SIGKILL gives the child no chance to remove its entry, which is the case wanted here.
    // waitpid returns only once the child has ended, so the search after it cannot come too early.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(FindWindowA("OtherProgram", nullptr), nullptr);  // the dead owner's entry is ignored
    unsetenv("DORIZ_WINDOW_REGISTRY");
}

}  // namespace
