// Window classes, windows and their geometry, activation, and the host windows behind the
// top-level ones.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

namespace win32::user {

namespace {

// Sizes in pixels that FrameInsets adds up. Client areas are worked out from window rectangles
// with them, so a change here moves and resizes the client area of existing layouts.
constexpr int kCaption = 19;
constexpr int kSizingFrame = 4;
constexpr int kFixedFrame = 3;
constexpr int kBorder = 1;
constexpr int kClientEdge = 2;
constexpr int kMenu = 19;

// A window asked for larger than the system makes gets the largest it makes, and a corner
// beyond the range of the 16-bit coordinates its messages carry is pulled into that range. The
// largest side is that of the largest back buffer the device makes: a larger window shows
// nothing more, and the host would have to hold its pixels.
constexpr int64_t kMaxWindowSide = 8192;
// The limit is the same on both sides of zero, and both ends survive packing into a signed 16-bit
// half of a message parameter.
constexpr int64_t kMaxWindowCoordinate = 32767;

// Takes 64-bit values, and limits corner and size separately before adding them, so the far edge
// is at most 32767 + 8192 = 40959. A corner at x 40000 with width 10000 gives left 32767 and right
// 40959; a negative size becomes 0.
RECT WindowRectAt(int64_t x, int64_t y, int64_t width, int64_t height) {
    x = std::clamp(x, -kMaxWindowCoordinate, kMaxWindowCoordinate);
    y = std::clamp(y, -kMaxWindowCoordinate, kMaxWindowCoordinate);
    width = std::clamp<int64_t>(width, 0, kMaxWindowSide);
    height = std::clamp<int64_t>(height, 0, kMaxWindowSide);
    return RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width),
                static_cast<LONG>(y + height)};
}

// Stops at the ends of the 32-bit range instead of wrapping round.
LONG SaturatedLong(int64_t v) {
    return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// A class may be named by its atom, a small number passed in place of a pointer. Null passes this
// test too, so callers rule it out first.
bool IsAtom(LPCSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Finds a class by atom or by name without regard to case. Atoms need a scan, since the table is
// keyed by the lower-case name. The caller holds the lock; the shared pointer keeps the class
// alive afterwards.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name) {
    State& s = GetState();
    if (name == nullptr) return nullptr;
    if (IsAtom(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
        for (auto& [key, cls] : s.classes)
            if (cls->atom == atom) return cls;
        return nullptr;
    }
    auto it = s.classes.find(Lower(name));
    return it == s.classes.end() ? nullptr : it->second;
}

// Anything without WS_CHILD counts, so a popup with a parent is top-level too and gets its own
// host window.
bool IsTopLevel(const Window& w) {
    return (w.style & WS_CHILD) == 0;
}

// WS_CAPTION is made of two bits, one of them WS_BORDER. Both must be set for a title bar, so a
// window with just WS_BORDER still counts as borderless.
bool WantsBorderless(const Window& w) {
    return (w.style & WS_CAPTION) != WS_CAPTION;
}

// A borderless window over the whole screen, or a topmost borderless one at the screen's
// origin (the screen of a full-screen device whose mode the host cannot set), is shown full
// screen by the host, which scales the frames to it.
bool CoversScreen(const Window& w) {
    int sw, sh;
    ScreenSize(sw, sh);
    // Judged by the client area, so a thin frame lying outside the screen does not matter. On a
    // 1280x720 screen, a borderless 640x480 window at the origin covers it just when it is
    // topmost.
    RECT c = ClientRectOnScreen(w);
    if (!WantsBorderless(w) || c.left > 0 || c.top > 0) return false;
    return (c.right >= sw && c.bottom >= sh) || (w.ex_style & WS_EX_TOPMOST);
}

// Sends a message straight to the window's procedure. The procedure is read under the lock but
// called without it, because it will call back into functions here that take the lock, and it may
// even destroy the window. An unknown window answers 0; a window without a procedure gets the
// default handling.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    WNDPROC proc = nullptr;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wparam, lparam) : DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Reports what changed between two client rectangles: WM_MOVE for a new corner, then WM_SIZE for a
// new size, neither for what stayed the same. A minimised window gets no WM_SIZE from here, as it
// would claim to be restored. Runs procedures, so the lock must be free.
void SendSizeAndMove(HWND hwnd, const RECT& old_client, const RECT& new_client, bool iconic) {
    int ow = old_client.right - old_client.left, oh = old_client.bottom - old_client.top;
    int nw = new_client.right - new_client.left, nh = new_client.bottom - new_client.top;
    if (old_client.left != new_client.left || old_client.top != new_client.top)
        CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(new_client.left, new_client.top));
    if (!iconic && (ow != nw || oh != nh))
        CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(nw, nh));
}

// The end of z_order is the top. The handle is taken out before it is added again, so it stands
// there once. The host window, if there is one, is raised with it.
void RaiseLocked(Window& w) {
    State& s = GetState();
    auto& z = s.z_order;
    z.erase(std::remove(z.begin(), z.end(), w.hwnd), z.end());
    z.push_back(w.hwnd);
    if (w.host_id) host::GetHost().RaiseWindow(w.host_id);
}

}  // namespace

// Makes the keys of the class table. Names are stored and looked up through this same function, so
// they match in any case. The cast matters because tolower is undefined for the negative values
// that bytes from 0x80 up may have as char.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The one state shared by this module: windows, classes, stacking order, message queues and the
// active window, guarded by its mutex. Functions ending in Locked leave taking the mutex to their
// caller. Code that runs window procedures releases it first.
State& GetState() {
    static State* state = new State;  // outlives static destructors of other stand-ins
    return *state;
}

// The caller holds the lock. The shared pointer keeps the Window object valid even if it is erased
// from the table later, but being alive does not mean it is still listed.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd) {
    State& s = GetState();
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second;
}

uint64_t NowUs() {
    // Read under the queues' lock, which the sound's notifications take to post.
    host::AudioPullsHeld held;
    return host::GetHost().NowMicroseconds();
}
DWORD MessageTime() {
    // Milliseconds cut to 32 bits, so the count wraps after about 49.7 days; compare two times by
    // their difference.
    return static_cast<DWORD>(NowUs() / 1000);
}

// Works out how far the client area lies inside the window on each side. One frame kind is chosen,
// sizing before fixed before thin; a client edge widens all four sides, caption and menu just the
// top. A sizing frame with caption and menu gives 4 left, right and below, and 4 + 19 + 19 = 42
// above.
RECT FrameInsets(DWORD style, DWORD ex_style, bool menu) {
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = kSizingFrame;
    else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME))
        frame = kFixedFrame;
    else if (style & WS_BORDER)
        frame = kBorder;
    if (ex_style & WS_EX_CLIENTEDGE) frame += kClientEdge;
    RECT r{frame, frame, frame, frame};
    if ((style & WS_CAPTION) == WS_CAPTION) r.top += kCaption;
    if (menu) r.top += kMenu;
    return r;
}

// Derived anew from the style, the menu and the window rectangle, so changing any of them changes
// the client area without further steps.
RECT ClientRectOnScreen(const Window& w) {
    RECT in = FrameInsets(w.style, w.ex_style, w.menu != nullptr);
    RECT c{w.rect.left + in.left, w.rect.top + in.top, w.rect.right - in.right,
           w.rect.bottom - in.bottom};
    // A window smaller than its frame gets an empty client area instead of a negative one: 5 wide
    // with two sizing frames of 4 ends with right equal to left.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

void ScreenSize(int& width, int& height);  // display.cpp

// Brings the host window in line with the window's style and rectangle, creating it when there is
// none. What the host was last told is remembered in the host_ fields, so repeated calls do not
// repeat changes of visibility or full screen. Called with the lock held; the steps below depend
// on their order.
void SyncHostLocked(Window& w) {
    // Child windows have no host window of their own, and a window being destroyed must not get a
    // new one.
    if (!IsTopLevel(w) || w.destroying) return;
    host::Host& h = host::GetHost();
    RECT c = ClientRectOnScreen(w);
    // The host is asked for at least one pixel each way, even for an empty client area.
    int cw = std::max<int>(1, c.right - c.left), ch = std::max<int>(1, c.bottom - c.top);
    bool visible = (w.style & WS_VISIBLE) != 0;
    bool borderless = WantsBorderless(w);
    bool full = visible && CoversScreen(w);
    if (w.host_id != 0 && w.host_borderless != borderless) {
        // The host cannot add or remove a border on a live window: make a new one.
        h.DestroyWindow(w.host_id);
        // With no id left, the block below creates the replacement.
        w.host_id = 0;
    }
    if (w.host_id == 0) {
        host::WindowDesc d;
        d.title_utf8 = Cp932ToUtf8(w.title);
        d.x = c.left;
        d.y = c.top;
        d.width = cw;
        d.height = ch;
        // Created hidden even if the window is visible. The last step shows it, once its place and
        // full-screen state are set.
        d.visible = false;
        d.borderless = borderless;
        w.host_id = h.CreateWindow(d);
        w.host_borderless = borderless;
        w.host_visible = false;
        // A replacement for the active window has lost its predecessor's place at the front and is
        // raised again.
        if (GetState().active == w.hwnd && w.host_id) h.RaiseWindow(w.host_id);
        // The new host window starts in a window, so a full-screen one is switched again below.
        w.host_full_screen = false;
        // The thread of the first window to reach this point is kept as the UI thread; later
        // windows do not change it.
        if (GetState().ui_thread == 0) GetState().ui_thread = w.thread_id;
        // The host refused. The id stays 0, which CreateWindowExA takes as a failure.
        if (w.host_id == 0) return;
    }
    // Full screen is left before the rectangle is set and entered after that step, so the
    // rectangle applies to a host window in its normal state. While full or minimised, no
    // rectangle is sent at all.
    if (full != w.host_full_screen) {
        if (!full) h.SetFullScreen(w.host_id, false);
    }
    if (!w.iconic && !full) h.SetWindowRect(w.host_id, c.left, c.top, cw, ch);
    if (full && !w.host_full_screen) h.SetFullScreen(w.host_id, true);
    w.host_full_screen = full;
    if (visible != w.host_visible) {
        h.ShowWindow(w.host_id, visible);
        w.host_visible = visible;
    }
}

// For changes that can affect many windows at once, such as the screen size that CoversScreen
// depends on.
void SyncAllHostWindowsLocked() {
    for (auto& [hwnd, w] : GetState().windows) SyncHostLocked(*w);
}

// Makes a window the active one and tells both sides. The new state is recorded and the window
// raised under the lock; the messages follow without it. A handler that asks for the active window
// already sees the new one.
void ActivateWindow(HWND hwnd, bool minimized_flag) {
    HWND old;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        // Activating the active window again sends nothing, which also ends the recursion when a
        // handler activates its own window.
        if (!w || w->destroying || s.active == hwnd) return;
        old = s.active;
        s.active = hwnd;
        RaiseLocked(*w);
    }
    // When another window here was active, it is told first that it loses activation and focus.
    // When none was, the program as a whole becomes active, and WM_ACTIVATEAPP goes out instead.
    if (old) {
        CallProc(old, WM_NCACTIVATE, FALSE, 0);
        CallProc(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
        CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    } else {
        CallProc(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    }
    CallProc(hwnd, WM_NCACTIVATE, TRUE, 0);
    // The low word says active, the high word minimised: 1 for a normal window, 0x10001 for a
    // minimised one.
    CallProc(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized_flag ? 1 : 0),
             reinterpret_cast<LPARAM>(old));
    CallProc(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// Leaves the program with no active window, which is why WM_ACTIVATEAPP is sent with FALSE. A
// window that is not active is ignored, so callers need not check.
void DeactivateWindow(HWND hwnd) {
    bool iconic = false;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        // The null test is needed because s.active is null when nothing is active and would equal
        // a null handle.
        if (s.active != hwnd || hwnd == nullptr) return;
        s.active = nullptr;
        if (auto w = FindWindowLocked(hwnd)) iconic = w->iconic;
    }
    CallProc(hwnd, WM_NCACTIVATE, FALSE, 0);
    CallProc(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, iconic ? 1 : 0), 0);
    CallProc(hwnd, WM_ACTIVATEAPP, FALSE, 0);
    CallProc(hwnd, WM_KILLFOCUS, 0, 0);
}

}  // namespace win32::user

using namespace win32::user;

// ---- Classes ---------------------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    // The name must be real text: an atom cannot name a new class, and null is ruled out before
    // its first character is read.
    if (wc == nullptr || wc->lpszClassName == nullptr || IsAtom(wc->lpszClassName) ||
        wc->lpszClassName[0] == '\0')
        return 0;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    std::string key = Lower(wc->lpszClassName);
    if (s.classes.count(key)) return 0;  // already registered
    auto cls = std::make_shared<WindowClass>();
    // The name keeps its spelling for GetClassInfoA and the registry; just the key is lower case.
    cls->name = wc->lpszClassName;
    cls->style = wc->style;
    cls->proc = wc->lpfnWndProc;
    cls->instance = wc->hInstance;
    cls->icon = wc->hIcon;
    cls->cursor = wc->hCursor;
    cls->background = wc->hbrBackground;
    cls->atom = s.next_atom++;
    s.classes[key] = cls;
    return cls->atom;
}

// Carries the older structure over to the extended one. The members it lacks stay zero from the
// initialisation.
ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (wc == nullptr) return 0;
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof(ex);
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassExA(&ex);
}

// Fails while windows of the class exist, as the system's own does.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto cls = FindClassLocked(class_name);
    if (!cls) return FALSE;
    // Compared by object, since class_name may be an atom.
    for (auto& [hwnd, w] : s.windows)
        if (w->cls == cls) return FALSE;
    // The key comes from the class itself for the same reason: an atom has no text to look up.
    s.classes.erase(Lower(cls->name));
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR class_name, WNDCLASSA* out) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto cls = FindClassLocked(class_name);
    if (!cls || out == nullptr) return FALSE;
    *out = WNDCLASSA{};
    out->style = cls->style;
    out->lpfnWndProc = cls->proc;
    out->hInstance = cls->instance;
    out->hIcon = cls->icon;
    out->hCursor = cls->cursor;
    out->hbrBackground = cls->background;
    // Points into the class's own string, so it holds as long as the class is registered.
    out->lpszClassName = cls->name.c_str();
    return TRUE;
}

// ---- Creation and destruction ------------------------------------------------------------------

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    State& s = GetState();
    std::shared_ptr<Window> w;
    {
        // The window is entered into the tables under this lock, which is released before the
        // first message, since its procedure will call back.
        std::lock_guard lock(s.mutex);
        auto cls = FindClassLocked(class_name);
        if (!cls) return nullptr;
        if (parent && !FindWindowLocked(parent)) return nullptr;
        // A default x decides for both coordinates, and y is then ignored. Width does the same for
        // height below.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) {
            width = 640;
            height = 480;
        }
        w = std::make_shared<Window>();
        w->hwnd = reinterpret_cast<HWND>(s.next_hwnd);
        s.next_hwnd += 4;
        w->cls = cls;
        w->title = window_name ? window_name : "";
        // The window starts hidden whatever was asked for. ShowWindow at the end then sees a real
        // change, sends WM_SHOWWINDOW and shows a window whose WM_CREATE has already run.
        w->style = style & ~WS_VISIBLE;
        w->ex_style = ex_style;
        w->rect = WindowRectAt(x, y, width, height);
        w->proc = cls->proc;
        // For a child window this argument is its identifier and not a menu. Stored as a menu it
        // would take a menu bar's height off the client area.
        w->menu = (style & WS_CHILD) ? nullptr : menu;
        w->parent = parent;
        w->instance = instance;
        w->thread_id = GetCurrentThreadId();
        w->needs_paint = true;
        s.windows[w->hwnd] = w;
        if (!(style & WS_CHILD)) {
            s.z_order.push_back(w->hwnd);
            // The window has to be in the tables and have its rectangle before this, as the host
            // window is made from them.
            SyncHostLocked(*w);
            // No display, or one that refused the window: a window nobody can see is no window.
            if (w->host_id == 0) {
                // The window was added last and the lock has been held since, so the last entry is
                // this one.
                s.z_order.pop_back();
                s.windows.erase(w->hwnd);
                return nullptr;
            }
            RegistryAdd(w->hwnd, cls->name, w->title);
        }
    }
    HWND hwnd = w->hwnd;
    // The procedure sees the style as requested, WS_VISIBLE included, and the coordinates after
    // the defaults were filled in but before WindowRectAt limited them.
    CREATESTRUCTA cs{
        param,       instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
        window_name, class_name, ex_style};
    LPARAM lcs = reinterpret_cast<LPARAM>(&cs);
    // WM_CREATE is sent just when WM_NCCREATE did not answer FALSE. Refusing either message, FALSE
    // for the first or -1 for the second, undoes the creation.
    if (CallProc(hwnd, WM_NCCREATE, 0, lcs) == FALSE || CallProc(hwnd, WM_CREATE, 0, lcs) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    RECT client;
    {
        std::lock_guard lock(s.mutex);
        // The procedure may have destroyed the window while handling WM_CREATE. The shared pointer
        // w is still valid then, but the handle is not.
        if (!FindWindowLocked(hwnd)) return nullptr;
        client = ClientRectOnScreen(*w);
    }
    // Sent even though nothing changed size, so the procedure learns its first client size.
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED,
             MAKELPARAM(client.right - client.left, client.bottom - client.top));
    POINT origin{client.left - w->rect.left, client.top - w->rect.top};
    if (!(style & WS_CHILD)) origin = POINT{client.left, client.top};
    CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    // Showing runs the procedure again, so the window may be gone by now.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Takes a window down in order: deactivation, WM_DESTROY, the children, WM_NCDESTROY, and at last
// the records. The procedure is called without the lock, so the window is looked up again after
// each stretch of messages.
BOOL DestroyWindow(HWND hwnd) {
    State& s = GetState();
    std::vector<HWND> children;
    {
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        // The mark makes a second call from inside WM_DESTROY fail instead of starting over, and
        // keeps SyncHostLocked and ActivateWindow away from the window.
        if (!w || w->destroying) return FALSE;
        w->destroying = true;
        // The handles are collected now and destroyed later, because destroying a child changes
        // the table this loop walks and needs the lock free.
        for (auto& [h, c] : s.windows)
            if (c->parent == hwnd) children.push_back(h);
    }
    if (GetActiveWindow() == hwnd) {
        // Deactivation while the window is still there, as the procedure expects.
        {
            std::lock_guard lock(s.mutex);
            if (auto w = FindWindowLocked(hwnd)) w->destroying = false;
        }
        DeactivateWindow(hwnd);
        std::lock_guard lock(s.mutex);
        // A handler may have removed the window meanwhile, so it is looked up afresh.
        if (auto w = FindWindowLocked(hwnd)) w->destroying = true;
    }
    // The parent hears of it while its children still exist; WM_NCDESTROY comes after they are
    // gone.
    CallProc(hwnd, WM_DESTROY, 0, 0);
    for (HWND c : children) DestroyWindow(c);
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    // Removed by a handler in the meantime, which counts as success.
    if (!w) return TRUE;
    // The host window goes after the last message, so handlers can still use it.
    if (w->host_id) host::GetHost().DestroyWindow(w->host_id);
    w->host_id = 0;
    RegistryRemove(hwnd);
    s.windows.erase(hwnd);
    s.z_order.erase(std::remove(s.z_order.begin(), s.z_order.end(), hwnd), s.z_order.end());
    // Messages still waiting in any thread's queue for this window are dropped, so none is
    // delivered to a handle that no longer exists.
    for (auto& [tid, q] : s.queues) {
        auto& p = q.posted;
        p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                p.end());
    }
    if (s.active == hwnd) s.active = nullptr;
    return TRUE;
}

// A handle that RegistryIsRemote accepts counts as a window too, although there is no Window
// record for it here. Functions that rely on FindWindowLocked still fail for such a handle.
BOOL IsWindow(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (w) return TRUE;
    return RegistryIsRemote(hwnd) ? TRUE : FALSE;
}

// Looks at the window's own style and does not ask whether its parent is visible.
BOOL IsWindowVisible(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

// Reads the flag kept by ShowWindow, not a style bit.
BOOL IsIconic(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w && w->iconic ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w && (w->style & WS_MAXIMIZE) ? TRUE : FALSE;
}

// ---- Showing -----------------------------------------------------------------------------------

BOOL ShowWindow(HWND hwnd, int cmd) {
    State& s = GetState();
    // The change is made under the lock and noted in these flags; the messages they stand for are
    // sent after it is released.
    bool was_visible, was_iconic, activate = false, deactivate = false, send_show = false;
    bool minimize = false, restore = false;
    RECT client{};
    {
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        was_visible = (w->style & WS_VISIBLE) != 0;
        was_iconic = w->iconic;
        switch (cmd) {
            case SW_HIDE:
                w->style &= ~WS_VISIBLE;
                // Safe to ask for in general terms: DeactivateWindow does nothing unless this
                // window is the active one.
                deactivate = true;
                break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                w->style |= WS_VISIBLE;
                // True just for the step into the minimised state, so minimising twice sends one
                // WM_SIZE. A minimised window still counts as visible.
                minimize = !w->iconic;
                w->iconic = true;
                deactivate = true;
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
            case SW_SHOWDEFAULT:
            case SW_SHOWMAXIMIZED:
                w->style |= WS_VISIBLE;
                // Likewise true just when the window was minimised before.
                restore = w->iconic;
                w->iconic = false;
                activate = true;
                break;
            case SW_SHOWNOACTIVATE:
            case SW_SHOWNA:
                // Shown without taking activation, and a minimised window stays minimised.
                w->style |= WS_VISIBLE;
                break;
            default:  // SW_SHOW
                w->style |= WS_VISIBLE;
                activate = true;
                break;
        }
        // WM_SHOWWINDOW is for a change of visibility; showing a visible window sends none.
        send_show = was_visible != ((w->style & WS_VISIBLE) != 0);
        if (w->host_id && minimize) host::GetHost().MinimizeWindow(w->host_id);
        // The iconic flag is already cleared, so the SyncHostLocked call that follows puts the
        // restored window at its rectangle.
        if (w->host_id && restore) host::GetHost().RestoreWindow(w->host_id);
        SyncHostLocked(*w);
        client = ClientRectOnScreen(*w);
        // Activation belongs to top-level windows; showing a child leaves it where it is.
        if ((w->style & WS_CHILD) != 0) activate = false;
    }
    if (send_show) CallProc(hwnd, WM_SHOWWINDOW, cmd != SW_HIDE, 0);
    if (minimize) CallProc(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    if (restore)
        CallProc(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(client.right - client.left, client.bottom - client.top));
    if (deactivate) DeactivateWindow(hwnd);
    if (activate) ActivateWindow(hwnd, false);
    (void)was_iconic;
    // Reports whether the window was visible before, not whether the call worked.
    return was_visible ? TRUE : FALSE;
}

// Sends a pending WM_PAINT directly instead of through a queue. The mark is not cleared here: that
// is left to BeginPaint or ValidateRect in the procedure, and a procedure that calls neither stays
// due for painting.
BOOL UpdateWindow(HWND hwnd) {
    bool paint;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        // Picks up style changes made through SetWindowLongPtrA since the last sync.
        SyncHostLocked(*w);
        paint = w->needs_paint && (w->style & WS_VISIBLE);
    }
    if (paint) CallProc(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Paint state is one flag per window, so the rectangle is ignored and the whole window becomes
// due. The WM_PAINT comes later; none is sent from here.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // A null handle marks every window.
    if (hwnd == nullptr) {
        for (auto& [h, w] : s.windows) w->needs_paint = true;
        return TRUE;
    }
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    w->needs_paint = true;
    return TRUE;
}

// Takes the whole window off the list of those to paint, again without regard to the rectangle.
BOOL ValidateRect(HWND hwnd, const RECT*) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    w->needs_paint = false;
    return TRUE;
}

// ---- Geometry ----------------------------------------------------------------------------------

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    State& s = GetState();
    RECT old_client, new_client;
    bool iconic, activate = false, show = false, hide = false;
    {
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        // Taken before anything changes, including the style, so the messages below can be derived
        // from the difference.
        old_client = ClientRectOnScreen(*w);
        const RECT& r = w->rect;
        const bool move = !(flags & SWP_NOMOVE), size = !(flags & SWP_NOSIZE);
        // The parts not to be changed are read from the old rectangle; r refers to the very
        // rectangle being replaced, but the arguments are evaluated before the assignment. With
        // SWP_NOMOVE and 800x600, the corner stays and the far edges move.
        w->rect = WindowRectAt(move ? x : r.left, move ? y : r.top, size ? cx : r.right - r.left,
                               size ? cy : r.bottom - r.top);
        if (!(flags & SWP_NOZORDER) && (w->style & WS_CHILD) == 0) {
            if (insert_after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
            if (insert_after == HWND_NOTOPMOST) w->ex_style &= ~WS_EX_TOPMOST;
            // HWND_TOP is a null handle, so passing null here raises the window unless
            // SWP_NOZORDER is set. Another window's handle does not change the stacking order.
            if (insert_after == HWND_TOPMOST || insert_after == HWND_TOP) RaiseLocked(*w);
            if (!(flags & SWP_NOACTIVATE) && insert_after != HWND_BOTTOM) activate = true;
        }
        if (flags & SWP_SHOWWINDOW) {
            // Noted just for a hidden window, so that WM_SHOWWINDOW reports real changes; hiding
            // works the same way.
            show = !(w->style & WS_VISIBLE);
            w->style |= WS_VISIBLE;
        }
        if (flags & SWP_HIDEWINDOW) {
            hide = (w->style & WS_VISIBLE) != 0;
            w->style &= ~WS_VISIBLE;
        }
        SyncHostLocked(*w);
        new_client = ClientRectOnScreen(*w);
        iconic = w->iconic;
        if (!(flags & SWP_NOREDRAW)) w->needs_paint = true;
        // Tested after the show and hide flags have been applied: a window that ends up hidden is
        // not activated.
        if (!(w->style & WS_VISIBLE)) activate = false;
    }
    if (show) CallProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
    if (hide) CallProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
    // Follows WM_SHOWWINDOW, so the procedure knows its visibility before it hears of its new
    // place and size.
    SendSizeAndMove(hwnd, old_client, new_client, iconic);
    if (hide) DeactivateWindow(hwnd);
    // Takes activation just when no window has it, and does not take it from another one.
    if (activate && GetActiveWindow() == nullptr) ActivateWindow(hwnd, false);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    // Null stands for HWND_TOP in this place, and SWP_NOZORDER keeps it from raising the window.
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// The reverse of ClientRectOnScreen, built on the same insets, so a window made with the result
// has the client size asked for. A 640x480 area with a caption and a fixed frame becomes (-3, -22,
// 643, 483).
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
    if (rect == nullptr) return FALSE;
    RECT in = FrameInsets(style, ex_style, menu != FALSE);
    // Computed in 64 bits and then limited, because a rectangle near the ends of the range would
    // overflow otherwise.
    rect->left = SaturatedLong(int64_t{rect->left} - in.left);
    rect->top = SaturatedLong(int64_t{rect->top} - in.top);
    rect->right = SaturatedLong(int64_t{rect->right} + in.right);
    rect->bottom = SaturatedLong(int64_t{rect->bottom} + in.bottom);
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// An unknown window and an unknown index both give 0, which may also be a genuine value.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return 0;
    switch (index) {
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWL_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWL_STYLE:
            // Goes through a signed 32-bit type, so a style with the top bit set, such as
            // WS_POPUP, comes back negative.
            return static_cast<LONG>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w->ex_style);
        case GWL_USERDATA:
            return w->user_data;
        default:
            return 0;
    }
}

// Style changes take effect on screen at the next SetWindowPos, ShowWindow or UpdateWindow.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return 0;
    LONG_PTR old = 0;
    switch (index) {
        case GWL_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            // A zero value is ignored and the old procedure stays. A new one is used from the next
            // message on, as CallProc reads it each time.
            if (value) w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            // Replaces the whole style, WS_VISIBLE included, and sends no message about it. A
            // caller who wants to change one bit has to pass the others along.
            w->style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->ex_style);
            w->ex_style = static_cast<DWORD>(value);
            break;
        case GWL_USERDATA:
            old = w->user_data;
            w->user_data = value;
            break;
        default:
            break;
    }
    return old;
}

// Keeps the low 32 bits, so user data that holds an address needs the Ptr form.
LONG GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

// A procedure address does not fit in 32 bits here: GWL_WNDPROC needs the Ptr forms.
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    if (index == GWL_WNDPROC) return 0;
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w || rect == nullptr) return FALSE;
    RECT c = ClientRectOnScreen(*w);
    // A minimised window keeps reporting its restored client size, so that sizing code run
    // on WM_SIZE(SIZE_MINIMIZED) does not shrink or grow it.
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w || rect == nullptr) return FALSE;
    *rect = w->rect;
    return TRUE;
}

// Shifts by the corner of the client area, so the frame, caption and menu are counted in.
// ScreenToClient takes the same corner off again.
BOOL ClientToScreen(HWND hwnd, POINT* point) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w || point == nullptr) return FALSE;
    RECT c = ClientRectOnScreen(*w);
    point->x += c.left;
    point->y += c.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w || point == nullptr) return FALSE;
    RECT c = ClientRectOnScreen(*w);
    point->x -= c.left;
    point->y -= c.top;
    return TRUE;
}

// ---- Text and lookup ---------------------------------------------------------------------------

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    // Kept in CP932, as GetWindowTextA gives it back; the host gets its own UTF-8 copy, and the
    // registry is told so that its entry stays current.
    w->title = text ? text : "";
    if (w->host_id) host::GetHost().SetWindowTitle(w->host_id, win32::Cp932ToUtf8(w->title));
    RegistryUpdateTitle(hwnd, w->title);
    return TRUE;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int max_count) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w || text == nullptr || max_count <= 0) return 0;
    // Counted in bytes, with one kept for the terminator: a 12-byte title and a max_count of 8
    // give 7 bytes and the result 7.
    int n = std::min<int>(static_cast<int>(w->title.size()), max_count - 1);
    std::memcpy(text, w->title.data(), n);
    text[n] = '\0';
    return n;
}

// Looks through this process's top-level windows first and asks the registry after that. A null
// class or title matches anything, and the title is compared exactly.
HWND FindWindowA(LPCSTR class_name, LPCSTR window_name) {
    State& s = GetState();
    {
        std::lock_guard lock(s.mutex);
        std::shared_ptr<WindowClass> cls;
        if (class_name) {
            cls = FindClassLocked(class_name);
        }
        for (auto& [hwnd, w] : s.windows) {
            if (w->style & WS_CHILD) continue;
            // For an unknown class name cls is null and equals no window's class, so the search
            // moves on to the registry.
            if (class_name && w->cls != cls) continue;
            if (window_name && w->title != window_name) continue;
            return hwnd;
        }
    }
    // An atom has meaning in this process's class table alone and cannot be passed on as a name.
    if (class_name && IsAtom(class_name)) return nullptr;
    return RegistryFind(class_name, window_name);
}

HWND GetDesktopWindow() {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10004));
}

// Foreground, active and focused window are one and the same here, all read from s.active.
HWND GetForegroundWindow() {
    return GetActiveWindow();
}
HWND GetActiveWindow() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.active;
}
HWND GetFocus() {
    return GetActiveWindow();
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    ActivateWindow(hwnd, false);
    return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
    // Read before the activation, which would replace it.
    HWND old = GetActiveWindow();
    if (IsWindow(hwnd)) ActivateWindow(hwnd, false);
    return old;
}

// Focus is not kept apart from activation, so this activates the window and returns the one active
// before.
HWND SetFocus(HWND hwnd) {
    return SetActiveWindow(hwnd);
}

BOOL BringWindowToTop(HWND hwnd) {
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        if (w->style & WS_CHILD) return TRUE;
        // Raised here because ActivateWindow returns early for a window that is already active and
        // would leave it where it is in the stack.
        RaiseLocked(*w);
    }
    ActivateWindow(hwnd, false);
    return TRUE;
}

// Windows are never disabled: the result says the window was enabled before.
BOOL EnableWindow(HWND, BOOL) {
    return FALSE;
}

HWND GetParent(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w ? w->parent : nullptr;
}

// For an unknown window the result is 0 and process_id is left unwritten.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return 0;
    if (process_id) *process_id = static_cast<DWORD>(getpid());
    return w->thread_id;
}

// One input state for the process: attaching changes nothing.
BOOL AttachThreadInput(DWORD, DWORD, BOOL) {
    return TRUE;
}

int SetWindowRgn(HWND hwnd, HRGN, BOOL) {
    return IsWindow(hwnd) ? 1 : 0;
}

// ---- Contract with the other stand-ins ---------------------------------------------------------

namespace win32 {

// Gives 0 for unknown and child windows. Ask again for each use instead of keeping the number:
// SyncHostLocked replaces the host window when its border changes, and the id changes with it.
int HostWindowOf(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w ? w->host_id : 0;
}

void ClientSizeOf(HWND hwnd, int& width, int& height) {
    // Set first, so an unknown window yields 0 by 0, which ShowLayeredClient takes as nothing to
    // draw.
    width = height = 0;
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return;
    RECT c = ClientRectOnScreen(*w);
    width = c.right - c.left;
    height = c.bottom - c.top;
}

}  // namespace win32
