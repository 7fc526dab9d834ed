// Host events into messages; the keyboard state (as the host reports it and as retrieved
// messages report it); the cursor.
#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/files/path_map.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/keymap.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

namespace win32::user {

namespace {

// The notches one host event may turn; more are a broken event, not a wheel.
constexpr int kMaxWheelNotches = 1000;

// Guarded by the State mutex. The async and host arrays change as soon as an event is pumped,
// while sync_keys changes when the matching message is retrieved, so a key can be down in one and
// still up in the other.
struct InputState {
    BYTE sync_keys[256] = {};  // GetKeyboardState: follows retrieved messages
    // A key whose press was retrieved after the last GetKeyboardState, and one whose release
    // then came too: that release waits for a GetKeyboardState to have shown the key down.
    bool press_unread[256] = {};
    bool release_waits[256] = {};
    BYTE async_keys[256] = {};  // GetAsyncKeyState: follows the host
    bool host_scancodes[512] = {};
    bool host_buttons[8] = {};
    POINT cursor{0, 0};
    // The cursor counts as shown while this is zero or more, so it starts out visible.
    int cursor_count = 0;
    HCURSOR cursor_handle = nullptr;
    bool clip = false;
    RECT clip_rect{};
    bool text_input = false;  // the host composes typed text (WINNLSEnableIME)
    // Ordered by id, so listeners are called in the order they were added.
    std::map<int, HostEventListener> listeners;
    int next_listener = 1;
};

// The caller holds the State mutex while it uses the result.
InputState& Input() {
    static InputState* in = new InputState;
    return *in;
}

void SetKey(BYTE* keys, int vk, bool down) {
    // Key code 0 stands for "no key" in ButtonVk and the key map, so callers pass it on without a
    // check.
    if (vk <= 0 || vk > 255) return;
    // Bit 0x80 means down and bit 0x01 flips on each new press. From 0x00 a press gives 0x81,
    // auto-repeat leaves it, the release gives 0x01, and the next press gives 0x80.
    if (down && !(keys[vk] & 0x80)) keys[vk] ^= 0x01;  // toggle on each press
    keys[vk] = static_cast<BYTE>(down ? (keys[vk] | 0x80) : (keys[vk] & ~0x80));
}

// VK_SHIFT, VK_CONTROL, VK_MENU follow their left and right keys.
void SetKeyWithGeneric(BYTE* keys, int vk, bool down) {
    SetKey(keys, vk, down);
    // The generic key is worked out from both sides, so letting go of the left Shift while the
    // right one is held keeps VK_SHIFT down. Its toggle bit is left alone.
    auto pair = [&](int generic, int l, int r) {
        bool any = (keys[l] & 0x80) || (keys[r] & 0x80);
        keys[generic] = static_cast<BYTE>(any ? (keys[generic] | 0x80) : (keys[generic] & ~0x80));
    };
    pair(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    pair(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    pair(VK_MENU, VK_LMENU, VK_RMENU);
}

// The left/right key of a key message from its scan code and extended bit.
int SidedKey(int vk, LPARAM lparam) {
    int scan = (lparam >> 16) & 0xFF;
    bool extended = (lparam >> 24) & 1;
    switch (vk) {
        case VK_SHIFT:
            // The two Shift keys differ in scan code, 0x36 being the right one; Ctrl and Alt share
            // a scan code and differ in the extended bit.
            return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
        case VK_CONTROL:
            return extended ? VK_RCONTROL : VK_LCONTROL;
        case VK_MENU:
            return extended ? VK_RMENU : VK_LMENU;
        default:
            return vk;
    }
}

// Builds the wParam mask of mouse messages. It reads the generic VK_SHIFT and VK_CONTROL entries,
// so it depends on SetKeyWithGeneric keeping them up to date.
WPARAM MouseKeys(const BYTE* keys) {
    WPARAM mk = 0;
    if (keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
    if (keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
    if (keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
    if (keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
    if (keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
    return mk;
}

// The host numbers the middle button 2 and the right one 3. Any other button gives 0, which SetKey
// ignores; ButtonMessage likewise gives 0, and no message is posted.
int ButtonVk(int button) {
    switch (button) {
        case 1:
            return VK_LBUTTON;
        case 2:
            return VK_MBUTTON;
        case 3:
            return VK_RBUTTON;
        default:
            return 0;
    }
}

UINT ButtonMessage(int button, bool down) {
    switch (button) {
        case 1:
            return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        case 2:
            return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        case 3:
            return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        default:
            return 0;
    }
}

// One character of the host's UTF-8 text: its CP932 bytes, or empty with its code point when
// CP932 lacks it (U+FFFD for bytes that are no UTF-8).
struct TypedChar {
    std::string cp932;
    uint32_t code_point = 0;
};

std::vector<TypedChar> TypedChars(const std::string& utf8) {
    std::vector<TypedChar> out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length. 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could
        // only start overlong forms, and 0xF5 upward lies past Unicode, so these give 0 for
        // invalid.
        size_t n = lead < 0x80   ? 1
                   : lead < 0xC2 ? 0
                   : lead < 0xE0 ? 2
                   : lead < 0xF0 ? 3
                   : lead < 0xF5 ? 4
                                 : 0;
        uint32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < n; ++k) {
            // Reading past the end yields 0, which is no continuation byte, so a sequence cut
            // short counts as invalid.
            const unsigned char c =
                i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
            if ((c & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's are no UTF-8 either.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table holds the smallest code point that needs n bytes: E0 80 80 decodes to 0, which
        // is below 0x800, and is refused.
        if (n > 1 && (cp < least[n] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF)) n = 0;
        TypedChar ch;
        if (n == 0) {
            ch.code_point = 0xFFFD;
            // A bad sequence uses up one byte, so the loop moves on and the bytes after it are
            // looked at afresh. E3 81 followed by "A" gives two replacement characters and then a
            // whole "A".
            n = 1;
        } else if (!win32::TryUtf8ToCp932(std::string_view(utf8).substr(i, n), &ch.cp932)) {
            ch.code_point = cp;
        }
        out.push_back(std::move(ch));
        i += n;
    }
    return out;
}

// A turn of the wheel is one message carrying all its notches, 120 a notch, so that a fast
// turn cannot fill the queue ahead of the keys behind it; a turn whose delta would not fit the
// message's 16 bits takes as few messages as hold it. A turn that the window has not yet taken
// joins the one before it when nothing lies between them.
void PostWheelLocked(DWORD tid, HWND hwnd, int notches, WPARAM keys, LPARAM where) {
    // 32767 / 120 is 273, and 273 notches make a delta of 32760, which fits a signed 16-bit half
    // in either direction.
    constexpr int kMostPerMessage = 32767 / WHEEL_DELTA;
    std::deque<MSG>& queue = GetState().queues[tid].posted;
    if (!queue.empty()) {
        MSG& last = queue.back();
        // HIWORD is unsigned; the cast to short brings the sign back, so 0xFF88 is -120.
        const int delta = static_cast<short>(HIWORD(last.wParam));
        const int queued = delta / WHEEL_DELTA;
        // A turn joins only the very last message, and only for the same window, the same keys
        // held and the same direction. Anything queued in between keeps its place relative to the
        // wheel.
        if (last.message == WM_MOUSEWHEEL && last.hwnd == hwnd && LOWORD(last.wParam) == keys &&
            queued != 0 && delta % WHEEL_DELTA == 0 && (queued > 0) == (notches > 0)) {
            // What does not fit is left for the loop below: 270 queued plus 10 new gives 273, and
            // 7 remain to be posted.
            const int joined = std::clamp(queued + notches, -kMostPerMessage, kMostPerMessage);
            last.wParam = MAKEWPARAM(keys, joined * WHEEL_DELTA);
            // The joined message reports where the cursor was at the latest turn.
            last.lParam = where;
            notches -= joined - queued;
        }
    }
    // 1000 notches go out as 273, 273, 273 and 181. With nothing left over, no message is posted.
    while (notches != 0) {
        const int part = std::clamp(notches, -kMostPerMessage, kMostPerMessage);
        PostLocked(tid, hwnd, WM_MOUSEWHEEL, MAKEWPARAM(keys, part * WHEEL_DELTA), where);
        notches -= part;
    }
}

// Picks the window an event is for: the one with that host window, else the active window, else
// the first that has a host window. Null when none of these exists. The caller holds the State
// mutex.
std::shared_ptr<Window> TargetLocked(int host_id) {
    State& s = GetState();
    // Id 0 marks both an event without a window and a window without a host window, so the two
    // must not be matched with each other.
    for (auto& [h, w] : s.windows)
        if (host_id != 0 && w->host_id == host_id) return w;
    if (auto w = FindWindowLocked(s.active)) return w;
    for (auto& [h, w] : s.windows)
        if (w->host_id) return w;
    return nullptr;
}

// Updates the input state for one host event and posts the messages it stands for. The state
// changes even when there is no window to tell, so the async keys, the host arrays and the cursor
// stay right. The caller holds the State mutex.
void TranslateHostEventLocked(const host::Event& e) {
    State& s = GetState();
    InputState& in = Input();
    auto w = TargetLocked(e.window);
    HWND hwnd = w ? w->hwnd : nullptr;
    DWORD tid = w ? w->thread_id : s.ui_thread;
    // Taken before the event is applied: mouse positions are converted with it, and Moved measures
    // its shift against it.
    RECT client = w ? ClientRectOnScreen(*w) : RECT{};
    switch (e.type) {
        case host::EventType::KeyDown:
        case host::EventType::KeyUp: {
            bool down = e.type == host::EventType::KeyDown;
            if (e.scancode >= 0 && e.scancode < 512) in.host_scancodes[e.scancode] = down;
            // The state arrays use the left or right key, while the message carries the code in
            // `vk`, which for Shift, Ctrl and Alt names no side. SidedKey recovers the side from
            // lParam on retrieval.
            int sided = VirtualKeyOf(e.scancode, false);
            int vk = VirtualKeyOf(e.scancode, true);
            int dik = DikOf(e.scancode);
            // Has to be read before the next line changes the state: it is how an auto-repeat is
            // told from a first press, in bit 30 of lParam.
            bool was_down = sided && (in.async_keys[sided] & 0x80);
            if (sided) SetKeyWithGeneric(in.async_keys, sided, down);
            if (!hwnd || vk == 0) break;
            // Read after the update, so a press of Alt already counts as Alt held, while its
            // release no longer does. That is why VK_MENU is named separately in `sys` below.
            bool alt = in.async_keys[VK_MENU] & 0x80;
            // Repeat count 1 in the low half, the scan code from bit 16 and the extended flag in
            // bit 24. Right Ctrl, key code 0x9D, gives 0x011D0001.
            LPARAM lp = 1 | ((dik & 0x7F) << 16) | ((dik & 0x80) ? (1 << 24) : 0);
            if (alt) lp |= 1 << 29;
            if (down) {
                if (was_down) lp |= 1 << 30;
            } else {
                // A release reports the key as previously down (bit 30) and now going up (bit 31).
                lp |= (1 << 30) | (1u << 31);
            }
            bool sys = alt || vk == VK_F10 || vk == VK_MENU;
            UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            // The step through int32_t turns bit 31 into the sign of the wider LPARAM, so a
            // release is negative just as with a 32-bit LPARAM.
            PostLocked(tid, hwnd, msg, static_cast<WPARAM>(vk),
                       static_cast<LPARAM>(static_cast<int32_t>(lp)));
            break;
        }
        case host::EventType::MouseMove:
            // The event is relative to the client area, while the stored cursor is in screen
            // coordinates.
            in.cursor = POINT{client.left + e.x, client.top + e.y};
            if (!hwnd) break;
            // Queued ahead of the move, so the window is asked for its cursor shape first.
            PostLocked(tid, hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            PostLocked(tid, hwnd, WM_MOUSEMOVE, MouseKeys(in.async_keys), MAKELPARAM(e.x, e.y));
            break;
        case host::EventType::MouseDown:
        case host::EventType::MouseUp: {
            bool down = e.type == host::EventType::MouseDown;
            if (e.button >= 0 && e.button < 8) in.host_buttons[e.button] = down;
            // The state is updated before MouseKeys reads it, so the mask of a press includes the
            // button itself and that of a release does not.
            SetKey(in.async_keys, ButtonVk(e.button), down);
            UINT msg = ButtonMessage(e.button, down);
            if (!hwnd || msg == 0) break;
            // The position comes from the stored cursor and not from the event, so one set by
            // SetCursorPos also applies to clicks until the mouse moves.
            POINT p{in.cursor.x - client.left, in.cursor.y - client.top};
            PostLocked(tid, hwnd, msg, MouseKeys(in.async_keys), MAKELPARAM(p.x, p.y));
            break;
        }
        case host::EventType::MouseWheel:
            if (!hwnd) break;
            // Wheel messages carry screen coordinates, unlike the client coordinates of moves and
            // clicks.
            PostWheelLocked(tid, hwnd, std::clamp(e.wheel, -kMaxWheelNotches, kMaxWheelNotches),
                            MouseKeys(in.async_keys), MAKELPARAM(in.cursor.x, in.cursor.y));
            break;
        case host::EventType::FocusGained:
            if (!hwnd) break;
            // A minimised window is restored before it is activated, so its WM_SIZE stands in the
            // queue ahead of the activation messages.
            if (w->iconic) {
                w->iconic = false;
                if (w->host_id) host::GetHost().RestoreWindow(w->host_id);
                SyncHostLocked(*w);
                PostLocked(tid, hwnd, WM_SIZE, SIZE_RESTORED,
                           MAKELPARAM(client.right - client.left, client.bottom - client.top));
            }
            // A window that is already active gets no second round of activation messages.
            if (s.active == hwnd) break;
            s.active = hwnd;
            PostLocked(tid, hwnd, WM_ACTIVATEAPP, TRUE, 0);
            PostLocked(tid, hwnd, WM_NCACTIVATE, TRUE, 0);
            PostLocked(tid, hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
            PostLocked(tid, hwnd, WM_SETFOCUS, 0, 0);
            break;
        case host::EventType::FocusLost:
            if (!hwnd || s.active == nullptr) break;
            // The window losing the focus is the one recorded as active, which need not be the
            // event's own target, so both the handle and the thread are taken from it.
            hwnd = s.active;
            if (auto a = FindWindowLocked(hwnd)) tid = a->thread_id;
            s.active = nullptr;
            PostLocked(tid, hwnd, WM_NCACTIVATE, FALSE, 0);
            PostLocked(tid, hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->iconic ? 1 : 0), 0);
            PostLocked(tid, hwnd, WM_ACTIVATEAPP, FALSE, 0);
            PostLocked(tid, hwnd, WM_KILLFOCUS, 0, 0);
            break;
        case host::EventType::Minimized:
            if (!hwnd || w->iconic) break;
            w->iconic = true;
            PostLocked(tid, hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case host::EventType::Restored:
            // FocusGained may have restored the window already; the flag keeps WM_SIZE from being
            // posted twice.
            if (!hwnd || !w->iconic) break;
            w->iconic = false;
            SyncHostLocked(*w);
            PostLocked(tid, hwnd, WM_SIZE, SIZE_RESTORED,
                       MAKELPARAM(client.right - client.left, client.bottom - client.top));
            break;
        case host::EventType::Close:
            // This is a request to the window; nothing is destroyed here.
            if (hwnd) PostLocked(tid, hwnd, WM_CLOSE, 0, 0);
            break;
        case host::EventType::Exposed:
            // Painting is kept as a flag and not queued, so many exposures leave a single mark.
            if (w) w->needs_paint = true;
            break;
        case host::EventType::TextInput:
            // A double-byte character arrives as two messages, lead byte first; one that the
            // window's code page lacks comes as its code point alone, for the window to refuse.
            if (!hwnd) break;
            for (const TypedChar& ch : TypedChars(e.text)) {
                // Text is never keys: a control character in it is no Enter, Esc or Backspace.
                const unsigned char first = ch.cp932.empty() ? 0 : ch.cp932[0];
                if (ch.cp932.size() == 1 && (first < 0x20 || first == 0x7F)) continue;
                if (ch.cp932.empty()) PostLocked(tid, hwnd, WM_UNICHAR, ch.code_point, 1);
                // The unsigned cast keeps bytes from 0x80 up from being sign-extended: the
                // character with CP932 bytes 82 A0 arrives as 0x82 and then 0xA0.
                for (char c : ch.cp932)
                    PostLocked(tid, hwnd, WM_CHAR, static_cast<unsigned char>(c), 1);
            }
            break;
        case host::EventType::DropFile: {
            std::string path;
            // A file whose path has no Windows form is dropped without a message.
            if (!hwnd || !win32::ToWindowsPath(e.text, &path)) break;
            PostLocked(tid, hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDropLocked({path})),
                       0);
            break;
        }
        case host::EventType::Moved: {
            if (!hwnd || w->parent) break;
            int dx = e.x - client.left, dy = e.y - client.top;
            // The host reporting a position the window already has is no move, so no WM_MOVE
            // follows it.
            if (dx == 0 && dy == 0) break;
            // The whole outer rectangle shifts by the distance the client area moved, which keeps
            // the window's size and frame.
            w->rect.left += dx;
            w->rect.right += dx;
            w->rect.top += dy;
            w->rect.bottom += dy;
            PostLocked(tid, hwnd, WM_MOVE, 0, MAKELPARAM(e.x, e.y));
            break;
        }
    }
}

}  // namespace

// Applies a message to the state behind GetKeyState and GetKeyboardState, so that state keeps step
// with the messages taken rather than with the host. Messages other than keys and buttons change
// nothing.
void NoteRetrievedMessage(const MSG& msg) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    BYTE* keys = Input().sync_keys;
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            const int vk = SidedKey(static_cast<int>(msg.wParam), msg.lParam);
            SetKeyWithGeneric(keys, vk, true);
            if (vk > 0 && vk < 256) {
                Input().press_unread[vk] = true;
                // A new press cancels a release still waiting; otherwise the next GetKeyboardState
                // would let go of a key that is held.
                Input().release_waits[vk] = false;
            }
            break;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            // A press and its release taken in one pass of the pump still show as one press.
            const int vk = SidedKey(static_cast<int>(msg.wParam), msg.lParam);
            if (vk > 0 && vk < 256 && Input().press_unread[vk])
                Input().release_waits[vk] = true;
            else
                SetKeyWithGeneric(keys, vk, false);
            break;
        }
        // Buttons take effect at once in both directions; holding a release back applies to keys
        // alone.
        case WM_LBUTTONDOWN:
            SetKey(keys, VK_LBUTTON, true);
            break;
        case WM_LBUTTONUP:
            SetKey(keys, VK_LBUTTON, false);
            break;
        case WM_RBUTTONDOWN:
            SetKey(keys, VK_RBUTTON, true);
            break;
        case WM_RBUTTONUP:
            SetKey(keys, VK_RBUTTON, false);
            break;
        case WM_MBUTTONDOWN:
            SetKey(keys, VK_MBUTTON, true);
            break;
        case WM_MBUTTONUP:
            SetKey(keys, VK_MBUTTON, false);
            break;
        default:
            break;
    }
}

}  // namespace win32::user

using namespace win32::user;

namespace win32 {

void PumpHostEvents() {
    State& s = GetState();
    host::Host& h = host::GetHost();
    {
        // A display mode set behind ChangeDisplaySettingsA's back (a full-screen device)
        // still decides which windows cover the screen.
        static int last_w = 0, last_h = 0;
        std::lock_guard lock(s.mutex);
        // On other threads the pump does nothing, so host events are taken by the thread that owns
        // the windows.
        if (s.ui_thread != GetCurrentThreadId()) return;
        int w, hh;
        ScreenSize(w, hh);
        // The remembered size starts at 0 x 0, so the first pump syncs the windows too. Later ones
        // do so only after the size has changed.
        if (w != last_w || hh != last_h) {
            last_w = w;
            last_h = hh;
            SyncAllHostWindowsLocked();
        }
    }
    for (;;) {
        host::Event e;
        std::vector<HostEventListener> listeners;
        {
            std::lock_guard lock(s.mutex);
            // Checked again for each event, because the lock is released between events while the
            // listeners run.
            if (s.ui_thread != GetCurrentThreadId()) return;
            if (!h.PollEvent(e)) return;
            TranslateHostEventLocked(e);
            // The listeners are copied so that they can run without the lock and the map may
            // change meanwhile. One removed by another thread at that moment can therefore still
            // receive this event.
            for (auto& [id, l] : Input().listeners) listeners.push_back(l);
        }
        for (auto& l : listeners) l(e);
    }
}

int AddHostEventListener(HostEventListener listener) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Ids start at 1 and are not handed out again after a removal.
    int id = Input().next_listener++;
    Input().listeners[id] = std::move(listener);
    return id;
}

void RemoveHostEventListener(int id) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    Input().listeners.erase(id);
}

void SetHostTextInput(bool on) {
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        Input().text_input = on;
    }
    // The host is called after the lock is released; the stored flag is already set by then.
    host::GetHost().SetTextInput(on);
}

bool HostTextInputOn() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return Input().text_input;
}

bool HostKeyDown(int scancode) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return scancode >= 0 && scancode < 512 && Input().host_scancodes[scancode];
}

bool HostMouseButtonDown(int button) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return button >= 0 && button < 8 && Input().host_buttons[button];
}

}  // namespace win32

BOOL GetKeyboardState(BYTE* state) {
    if (state == nullptr) return FALSE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    InputState& in = Input();
    // The copy is made before the waiting releases are applied. A key pressed and released since
    // the last call shows as down in this result and as up in the next one.
    std::copy(in.sync_keys, in.sync_keys + 256, state);
    for (int vk = 0; vk < 256; ++vk) {
        // From here on the press counts as seen, so a release retrieved later takes effect at
        // once.
        in.press_unread[vk] = false;
        if (!in.release_waits[vk]) continue;
        in.release_waits[vk] = false;
        SetKeyWithGeneric(in.sync_keys, vk, false);
    }
    return TRUE;
}

SHORT GetKeyState(int vkey) {
    if (vkey <= 0 || vkey > 255) return 0;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    BYTE b = Input().sync_keys[vkey];
    // The down bit moves to the sign and the toggle stays in bit 0: 0x81 becomes 0x8001, which is
    // negative. A release still waiting for GetKeyboardState shows here as a key held down.
    return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 1));
}

SHORT GetAsyncKeyState(int vkey) {
    // Pumping first makes the answer current when the window thread asks. Other threads see the
    // state as it was last pumped.
    win32::PumpHostEvents();
    if (vkey <= 0 || vkey > 255) return 0;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Only the down bit is reported; the low bit stays 0.
    return static_cast<SHORT>((Input().async_keys[vkey] & 0x80) ? 0x8000 : 0);
}

UINT MapVirtualKeyA(UINT code, UINT map_type) {
    // 0: virtual key to scan code; 1: scan code to virtual key.
    for (int sc = 0; sc < 512; ++sc) {
        int vk = VirtualKeyOf(sc, false);
        int dik = DikOf(sc);
        if (vk == 0) continue;
        // Matches either the sided or the generic code, so VK_SHIFT finds the first Shift key in
        // host scancode order.
        if (map_type == 0 && (UINT(vk) == code || UINT(VirtualKeyOf(sc, true)) == code))
            return dik & 0x7F;
        // Extended keys are passed over, since they share their low seven bits with ordinary ones:
        // 0x1D gives the left Ctrl and not the right.
        if (map_type == 1 && UINT(dik & 0x7F) == code && !(dik & 0x80)) return vk;
    }
    return 0;
}

// No hooks are ever installed.
BOOL UnhookWindowsHookEx(HHOOK hook) {
    return hook ? TRUE : FALSE;
}
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) {
    return 0;
}

// ---- Cursor ------------------------------------------------------------------------------------

int ShowCursor(BOOL show) {
    int count;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        // The count has no limits, so calls must balance: after two hides it is -2, and it takes
        // two shows to bring the cursor back.
        count = Input().cursor_count += show ? 1 : -1;
    }
    host::GetHost().ShowCursor(count >= 0);
    return count;
}

BOOL GetCursorInfo(CURSORINFO* info) {
    // The caller has to fill in cbSize first; any other size is refused and the structure left
    // untouched.
    if (info == nullptr || info->cbSize != sizeof(CURSORINFO)) return FALSE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    const InputState& in = Input();
    info->flags = in.cursor_count >= 0 ? CURSOR_SHOWING : 0;
    info->hCursor = in.cursor_handle;
    info->ptScreenPos = in.cursor;
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    HCURSOR old = Input().cursor_handle;
    // The handle is just remembered for GetCursor and GetCursorInfo; the host's pointer keeps its
    // shape.
    Input().cursor_handle = cursor;
    return old;
}

HCURSOR GetCursor() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return Input().cursor_handle;
}

// Resources are not loaded: the handles only have to be distinct and non-null.
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
    // The low 16 bits of an integer resource id keep handles apart, and the base keeps them
    // non-null and clear of the icon handles, which start at 0x30000.
    return reinterpret_cast<HCURSOR>(0x20000 + (reinterpret_cast<uintptr_t>(name) & 0xFFFF));
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
    return reinterpret_cast<HICON>(0x30000 + (reinterpret_cast<uintptr_t>(name) & 0xFFFF));
}

BOOL DestroyIcon(HICON icon) {
    return icon ? TRUE : FALSE;
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr) return FALSE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    *point = Input().cursor;
    return TRUE;
}

// The host pointer cannot be moved; the position holds until the mouse moves.
BOOL SetCursorPos(int x, int y) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    InputState& in = Input();
    // The right and bottom edges are exclusive: in a 640-wide clip starting at 0, x = 700 becomes
    // 639. std::max covers an empty rectangle, where std::clamp would otherwise get an upper bound
    // below its lower one.
    if (in.clip) {
        x = std::clamp<int>(x, in.clip_rect.left,
                            std::max(in.clip_rect.left, in.clip_rect.right - 1));
        y = std::clamp<int>(y, in.clip_rect.top,
                            std::max(in.clip_rect.top, in.clip_rect.bottom - 1));
    }
    // No WM_MOUSEMOVE is posted for this.
    in.cursor = POINT{x, y};
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Null lifts the clip. Setting one does not move the cursor; it is applied by the next
    // SetCursorPos, while positions from the host are stored unclipped.
    Input().clip = rect != nullptr;
    if (rect) Input().clip_rect = *rect;
    return TRUE;
}

BOOL GetClipCursor(RECT* rect) {
    if (rect == nullptr) return FALSE;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    int w, h;
    // Without a clip the whole screen is reported. ScreenSize locks the State mutex again, which
    // relies on it being recursive.
    ScreenSize(w, h);
    *rect = Input().clip ? Input().clip_rect : RECT{0, 0, w, h};
    return TRUE;
}
