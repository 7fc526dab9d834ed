// Per-thread message queues, timers, translation, dispatch and the default procedure.
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/turns.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/keymap.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

namespace win32::user {

namespace {

// Implements the message loop: posting, sending, retrieving, translating and dispatching messages,
// with timers and default handling. Posted messages wait in a queue per thread, while quit, paint
// and timer messages are made up from flags and due times at the moment a thread asks for one.
// PeekMessageA is the single point of retrieval, and GetMessageA and WaitMessage poll it. Queues,
// windows and timers share the mutex in State, which is released before a window procedure or
// message source is called.
constexpr UINT kTimerMinimumMs = 10;
// As a window filter, -1 selects only what belongs to the thread itself: messages with a null hwnd
// and thread timers.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Both bounds are inclusive, and 0, 0 means no filtering at all.
bool InRange(UINT msg, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// Climbs the parent chain from the message's window, so a filter on a top-level window also
// accepts its grandchildren. The caller holds the state mutex, as the window lookups need it.
bool WindowMatches(HWND msg_hwnd, HWND filter) {
    if (filter == nullptr) return true;
    if (filter == kThreadOnly) return msg_hwnd == nullptr;
    if (msg_hwnd == filter) return true;
    // Children of the filter window count as the window.
    for (auto w = FindWindowLocked(msg_hwnd); w && w->parent; w = FindWindowLocked(w->parent))
        if (w->parent == filter) return true;
    return false;
}

// Time and cursor position are taken when this runs. A posted message therefore carries those of
// its posting, a quit, paint or timer message those of its retrieval.
MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    MSG m{hwnd, msg, wparam, lparam, MessageTime(), {}};
    GetCursorPos(&m.pt);
    return m;
}

// Takes the first due timer in list order, not the one longest overdue. With remove false its due
// time stays put, so the next look finds it again.
bool TakeTimerLocked(std::vector<Timer>& timers, HWND hwnd, uint64_t now, bool remove, MSG* out) {
    for (Timer& t : timers) {
        if (t.due_us > now) continue;
        *out = MakeMsg(hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        // Counts from now, not from the old due time, so missed periods are dropped. A 10 ms timer
        // due at 20,000 us but taken at 55,000 us is next due at 65,000 us, with no burst to catch
        // up.
        if (remove) t.due_us = now + uint64_t(t.elapse_ms) * 1000;
        return true;
    }
    return false;
}

void PostToFrontLocked(DWORD thread_id, const MSG& m) {
    GetState().queues[thread_id].posted.push_front(m);
}

}  // namespace

// The caller must already hold the state mutex.
void PostLocked(DWORD thread_id, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    GetState().queues[thread_id].posted.push_back(MakeMsg(hwnd, msg, wparam, lparam));
}

}  // namespace win32::user

using namespace win32::user;

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (hwnd == nullptr) {
        PostLocked(GetCurrentThreadId(), nullptr, msg, wparam, lparam);
        return TRUE;
    }
    // A broadcast reaches windows without WS_CHILD, and each copy goes to the queue of the thread
    // owning that window.
    if (hwnd == HWND_BROADCAST) {
        for (auto& [h, w] : s.windows)
            if (!(w->style & WS_CHILD)) PostLocked(w->thread_id, h, msg, wparam, lparam);
        return TRUE;
    }
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    PostLocked(w->thread_id, hwnd, msg, wparam, lparam);
    return TRUE;
}

// The message has no window, so DispatchMessageA drops it; the receiving loop has to handle it
// itself.
BOOL PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    PostLocked(thread_id, nullptr, msg, wparam, lparam);
    return TRUE;
}

// The procedure runs on the calling thread, whichever thread owns the window.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (hwnd == HWND_BROADCAST) {
        // Handles are collected first because a procedure may create or destroy windows, which
        // would disturb a walk over s.windows. Each handle is looked up again when its turn comes,
        // and one that is gone by then is skipped.
        std::vector<HWND> targets;
        {
            State& s = GetState();
            std::lock_guard lock(s.mutex);
            for (auto& [h, w] : s.windows)
                if (!(w->style & WS_CHILD)) targets.push_back(h);
        }
        for (HWND h : targets) SendMessageA(h, msg, wparam, lparam);
        return 0;
    }
    // Only the procedure pointer is fetched under the lock. The call comes after release, since a
    // procedure may well call PostMessageA or SetTimer, which take the same mutex.
    WNDPROC proc;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wparam, lparam) : DefWindowProcA(hwnd, msg, wparam, lparam);
}

namespace {
struct MessageSources {
    std::mutex mutex;
    std::vector<std::function<void()>> list;
};
// Created on first use and never deleted, so sources can be added during static initialization and
// the list outlives static destruction.
MessageSources& Sources() {
    static MessageSources* s = new MessageSources;
    return *s;
}
void RunMessageSources() {
    std::vector<std::function<void()>> list;
    {
        std::lock_guard lock(Sources().mutex);
        if (Sources().list.empty()) return;
        // Running a copy leaves the mutex free, so a source may call AddMessageSource; the
        // addition first runs on the next round.
        list = Sources().list;
    }
    for (auto& source : list) source();
}
}  // namespace

// Sources are never removed, so whatever the function captures must stay valid as long as messages
// are being retrieved.
void win32::AddMessageSource(std::function<void()> source) {
    std::lock_guard lock(Sources().mutex);
    Sources().list.push_back(std::move(source));
}

// Looks in a fixed order: posted messages, quit, paint, then timers. Message sources and host
// events run first, outside the state lock, so that what they post can be found by this same call.
BOOL PeekMessageA(LPMSG out, HWND hwnd, UINT lo, UINT hi, UINT remove) {
    if (out == nullptr) return FALSE;
    RunMessageSources();
    DWORD tid = GetCurrentThreadId();
    State& s = GetState();
    bool pump;
    {
        std::lock_guard lock(s.mutex);
        pump = s.ui_thread == tid;
    }
    if (pump) win32::PumpHostEvents();
    bool take = (remove & PM_REMOVE) != 0;
    MSG m{};
    {
        std::lock_guard lock(s.mutex);
        Queue& q = s.queues[tid];
        bool found = false;
        // Oldest match wins. The erase invalidates the iterator, so the loop has to end right
        // after it.
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!InRange(it->message, lo, hi) || !WindowMatches(it->hwnd, hwnd)) continue;
            m = *it;
            if (take) q.posted.erase(it);
            found = true;
            break;
        }
        // Quit is a flag and not a queued message, so matching posted messages are delivered
        // before it, even those posted after PostQuitMessage. A filter on a particular window
        // never yields it.
        if (!found && q.quit && (hwnd == nullptr || hwnd == kThreadOnly) &&
            InRange(WM_QUIT, lo, hi)) {
            m = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
            if (take) q.quit = false;
            found = true;
        }
        // Removing the message does not clear needs_paint, so WM_PAINT keeps coming until painting
        // clears the flag.
        if (!found && hwnd != kThreadOnly && InRange(WM_PAINT, lo, hi)) {
            for (auto& [h, w] : s.windows) {
                if (w->thread_id != tid || !w->needs_paint || !(w->style & WS_VISIBLE) ||
                    w->destroying || !WindowMatches(h, hwnd))
                    continue;
                m = MakeMsg(h, WM_PAINT, 0, 0);
                found = true;
                break;
            }
        }
        // Timers come last, so a steady flow of other messages delays them. Thread timers are
        // tried before window timers.
        if (!found && InRange(WM_TIMER, lo, hi)) {
            uint64_t now = NowUs();
            if (hwnd == nullptr || hwnd == kThreadOnly)
                found = TakeTimerLocked(s.thread_timers[tid], nullptr, now, take, &m);
            for (auto it = s.windows.begin();
                 !found && hwnd != kThreadOnly && it != s.windows.end(); ++it) {
                if (it->second->thread_id != tid || !WindowMatches(it->first, hwnd)) continue;
                found = TakeTimerLocked(it->second->timers, it->first, now, take, &m);
            }
        }
        if (!found) return FALSE;
    }
    *out = m;
    if (take) NoteRetrievedMessage(m);
    return TRUE;
}

// FALSE for WM_QUIT is what ends the usual while (GetMessage(...)) loop.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    while (!PeekMessageA(msg, hwnd, lo, hi, PM_REMOVE)) win32::SleepOnHostClock(1000);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
    // Peeks without removing, so the message that ended the wait is still there for the caller to
    // retrieve.
    MSG m;
    while (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) win32::SleepOnHostClock(1000);
    return TRUE;
}

DWORD GetQueueStatus(UINT) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.queues[GetCurrentThreadId()].posted.empty() ? 0 : 1;
}

// Only sets the flag that PeekMessageA reads. A second call before retrieval replaces the exit
// code.
void PostQuitMessage(int exit_code) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    Queue& q = s.queues[GetCurrentThreadId()];
    q.quit = true;
    q.quit_code = exit_code;
}

// WM_CHAR / WM_SYSCHAR go to the front of the queue so that they come before the key's
// release.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) {
        return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
    }
    // GetKeyState: a GetKeyboardState here would count as the program's own look at the keys.
    bool shift = GetKeyState(VK_SHIFT) & 0x8000, control = GetKeyState(VK_CONTROL) & 0x8000;
    bool alt = GetKeyState(VK_MENU) & 0x8000;
    // Ctrl+Alt together does not count as control: with C held it gives 'c', where Ctrl alone
    // gives 3.
    int ch = CharOf(static_cast<int>(msg->wParam), shift, control && !alt);
    if (ch == 0) return TRUE;
    // With the host composing text, printable characters arrive from it instead.
    if (ch >= 0x20 && ch != 0x7F && win32::HostTextInputOn()) return TRUE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // The copy keeps the key message's window, lParam, time and cursor position; only the message
    // and wParam change.
    MSG c = *msg;
    c.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    c.wParam = static_cast<WPARAM>(ch);
    DWORD tid = GetCurrentThreadId();
    // The character goes to the thread that owns the window, or to the calling thread if the
    // window is not found.
    if (auto w = FindWindowLocked(msg->hwnd)) tid = w->thread_id;
    PostToFrontLocked(tid, c);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr) return 0;
    // A timer with a callback carries it in lParam and bypasses the window procedure, which lets
    // thread timers without a window work too.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, MessageTime());
        return 0;
    }
    if (msg->hwnd == nullptr) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

BOOL IsDialogMessageA(HWND, LPMSG) {
    return FALSE;
}
int TranslateAcceleratorA(HWND, HACCEL, LPMSG) {
    return 0;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE:
            // In Win32 a FALSE answer to WM_NCCREATE cancels the creation of the window.
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // Nothing is drawn; the pair is there because in Win32 it validates the window, which
            // stops further WM_PAINT messages.
            if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = nullptr;
            {
                State& s = GetState();
                std::lock_guard lock(s.mutex);
                if (auto w = FindWindowLocked(hwnd)) brush = w->cls->background;
            }
            // Without a class brush, 0 reports that the background was not erased. The lock covers
            // only the brush lookup and is released before drawing.
            if (!brush) return 0;
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
            return 1;
        }
        case WM_NCACTIVATE:
            return TRUE;
        case WM_NCHITTEST: {
            // The casts keep the sign of screen coordinates: a low word of 0xFFFF means x = -1,
            // not 65535. A point above the client area then has a negative y and counts as the
            // caption.
            POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            RECT r;
            if (!ScreenToClient(hwnd, &p) || !GetClientRect(hwnd, &r)) return HTNOWHERE;
            if (p.x >= 0 && p.y >= 0 && p.x < r.right && p.y < r.bottom) return HTCLIENT;
            return p.y < 0 ? HTCAPTION : HTNOWHERE;
        }
        case WM_SETCURSOR:
            return FALSE;
        case WM_SYSKEYDOWN:
            // Alt+F4 closes the window, as the system menu would.
            if (wparam == VK_F4 && (lparam & (1 << 29)))
                PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of wparam are reserved for the system in Win32, so they are masked
            // off: 0xF063 compares as 0xF060, SC_CLOSE.
            switch (wparam & 0xFFF0) {
                case SC_CLOSE:
                    // Goes through the window's own procedure, so the program can handle WM_CLOSE
                    // and keep the window open.
                    SendMessageA(hwnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SIZING:
        case WM_MOVING:
            return TRUE;
        case WM_GETTEXT:
            return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lparam), int(wparam));
        case WM_SETTEXT:
            return SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lparam));
        default:
            return 0;
    }
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    std::vector<Timer>* timers;
    if (hwnd) {
        auto w = FindWindowLocked(hwnd);
        if (!w) return 0;
        timers = &w->timers;
    } else {
        timers = &s.thread_timers[GetCurrentThreadId()];
        bool existing =
            std::any_of(timers->begin(), timers->end(), [&](const Timer& t) { return t.id == id; });
        // Without a window, the caller's id is honoured only if it names an existing timer of this
        // thread, which is then re-armed. Otherwise a fresh number is assigned, and the caller
        // must keep the returned id for KillTimer.
        if (!existing || id == 0) id = s.next_thread_timer++;
    }
    // Short periods are raised to the minimum: 5 ms becomes 10 ms, so the timer is first due
    // 10,000 us from now.
    elapse_ms = std::max(elapse_ms, kTimerMinimumMs);
    Timer t{id, elapse_ms, proc, NowUs() + uint64_t(elapse_ms) * 1000};
    // Setting an id already in the list replaces its period and callback and restarts the wait, so
    // an id appears at most once per list.
    auto it =
        std::find_if(timers->begin(), timers->end(), [&](const Timer& x) { return x.id == id; });
    if (it != timers->end())
        *it = t;
    else
        timers->push_back(t);
    return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    std::vector<Timer>* timers;
    if (hwnd) {
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        timers = &w->timers;
    } else {
        // Thread timers are found only from the thread that set them, since each thread has its
        // own list.
        timers = &s.thread_timers[GetCurrentThreadId()];
    }
    auto it =
        std::find_if(timers->begin(), timers->end(), [&](const Timer& x) { return x.id == id; });
    if (it == timers->end()) return FALSE;
    timers->erase(it);
    // A WM_TIMER already posted for it is not removed: timers are never queued ahead.
    return TRUE;
}
