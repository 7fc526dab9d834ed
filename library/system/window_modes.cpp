/*
 * Keeps the main window's styles, size and position in step with the settings in g_System, which
 * every part here reads and several write. SetWindowModeFlag only records the mode, and
 * ApplyWindowStyle then turns it into styles, a position and the stored client_rect. PlaceWindow
 * works out a window from scratch, while UpdateWindowSize resizes the existing one by measuring
 * the frame it has. Both take the screen size from RequestedScreenSize and the factor from
 * GetWindowScale. DestroyMainWindow takes things down in a fixed order, calling the menu and size
 * functions while their state is still valid.
 */
#include "library/system/window_modes.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "library/system/base_helpers.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/upward_calls.h"
#include "library/system/key_input.h"
#include "library/system/window_extras.h"

// Each row holds the window style, its extended style, then the full-screen pair.
// window_style_index picks a row by position, so rows must not be reordered or dropped, even
// though rows 0 and 6 are equal. The full-screen pair is the same in all ten.
const WindowStyleEntry WindowStyleTable[10] = {
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80080000, 0x300, 0x80000000, 0x8},
    {0x80080000, 0x000, 0x80000000, 0x8}, {0x80CA0000, 0x080, 0x80000000, 0x8},
    {0x80080000, 0x080, 0x80000000, 0x8}, {0x80C80000, 0x100, 0x80000000, 0x8},
    {0x80CA0000, 0x300, 0x80000000, 0x8}, {0x80CB0000, 0x300, 0x80000000, 0x8},
    {0x81CB0000, 0x300, 0x80000000, 0x8}, {0x80CA0000, 0x100, 0x80000000, 0x8},
};

namespace {

// An index outside 0 to 9 falls back to row 0 rather than reading past the table.
const WindowStyleEntry& Styles() {
    int index = g_System.window_style_index;
    return WindowStyleTable[(index >= 0 && index < 10) ? index : 0];
}

// False for a window marked foreign_window, whose styles and placement ApplyWindowStyle must leave
// alone.
bool OwnWindow() {
    return g_System.main_window != nullptr && !g_System.foreign_window;
}

// Window sizes come from any screen size a program asked for: worked out wide and held to the
// int range, where the system clamps them to the sizes it makes.
int ScaledSide(int side, double scale) {
    // The fraction is cut off, not rounded: 641 at a scale of 1.5 is 961.5 and gives 961.
    const double v = side * scale;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    // Written as a negated "greater than" so that a NaN product also ends here. Casting a NaN to
    // int would be undefined.
    if (!(v > static_cast<double>(INT_MIN))) return INT_MIN;
    return static_cast<int>(v);
}

// GetClientRect gives coordinates relative to the client area itself, so both corners are
// converted to screen pixels. If it fails, `out` keeps its earlier value.
void ClientRectOnScreen(RECT& out) {
    RECT c;
    if (!GetClientRect(g_System.main_window, &c)) return;
    POINT tl{c.left, c.top}, br{c.right, c.bottom};
    ClientToScreen(g_System.main_window, &tl);
    ClientToScreen(g_System.main_window, &br);
    out = RECT{tl.x, tl.y, br.x, br.y};
}

}  // namespace

// AdjustWindowRectEx grows a client rectangle at 0,0 outwards, so left and top turn negative by
// the frame's thickness. If 640x480 becomes {-8, -31, 648, 488}, the window is 656x519 and
// caption_height is 31. On a 1920x1080 desktop x is -8 + 632 = 624 and y is -31 + 280 = 249.
WindowPlacement PlaceWindow(int width, int height, int extra_height, uint32_t style,
                            uint32_t ex_style) {
    double sx, sy;
    GetWindowScale(&sx, &sy);
    int cw = ScaledSide(width, sx);
    // Added in 64 bits because ScaledSide can return INT_MAX, where adding the extra height as int
    // would overflow.
    int ch = HeldToInt(int64_t{ScaledSide(height, sy)} + extra_height);
    // A client size that was set replaces both sides whole: neither the scale nor extra_height
    // enters into it.
    if (g_System.client_size_setting) {
        cw = g_System.client_width;
        ch = g_System.client_height;
    }
    RECT r{0, 0, cw, ch};
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
    WindowPlacement place;
    place.width = HeldToInt(int64_t{r.right} - r.left);
    place.height = HeldToInt(int64_t{r.bottom} - r.top);
    place.caption_height = HeldToInt(-int64_t{r.top});
    place.x = HeldToInt(r.left + (int64_t{g_System.desktop_width} - place.width) / 2);
    place.y = HeldToInt(r.top + (int64_t{g_System.desktop_height} - place.height) / 2);
    if (g_System.position_setting) {
        place.x = g_System.window_x;
        place.y = g_System.window_y;
    }
    return place;
}

// The defaults are stored before the call, so they also stand if the callback leaves a value
// unwritten.
void RequestedScreenSize(int& w, int& h) {
    w = 640;
    h = 480;
    if (g_UpwardCalls.screen_size != nullptr) g_UpwardCalls.screen_size(&w, &h);
}

// Built anew from g_System on each call, so a setting such as window_visible has to be changed
// before this is called, not after.
uint32_t WindowModeStyle() {
    uint32_t style = Styles().window_style;
    if (g_System.mode_switch_setting) style |= WS_MAXIMIZEBOX;
    if (g_System.window_visible) style |= WS_VISIBLE;
    if (g_System.sizable) style |= WS_THICKFRAME;
    return style;
}

uint32_t WindowModeExStyle() {
    uint32_t ex = Styles().window_ex_style;
    if (g_System.hidden_window) ex |= WS_EX_TRANSPARENT;
    if (g_System.layered_window) ex |= WS_EX_LAYERED;
    return ex;
}

// Changes the flag and the attached menu only. The window keeps its old styles and size until
// ApplyWindowStyle runs.
int SetWindowModeFlag(int flag) {
    g_System.window_mode = flag;
    if (flag) {
        WriteLog("ウインドウモードフラグが立てられました\n");
        if (g_System.menu_enabled) SetMenu(g_System.main_window, g_System.menu);
    } else {
        WriteLog("ウインドウモードフラグが倒されました\n");
        if (g_System.menu_enabled) SetMenu(g_System.main_window, nullptr);
    }
    return 0;
}

// Rebuilds styles, position and z-order for the current window_mode and refreshes client_rect.
// Without a window of its own it does nothing and still returns 0.
int ApplyWindowStyle() {
    if (!OwnWindow()) return 0;
    HWND hwnd = g_System.main_window;
    int w, h;
    RequestedScreenSize(w, h);
    if (g_System.window_mode == 0) {
        WriteLog("ウインドウスタイルをフルスクリーンモード用に変更します... ");
        SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(Styles().full_screen_ex_style));
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(Styles().full_screen_style));
        // Set directly instead of measured: the full-screen window is placed at 0,0 with exactly
        // the requested size.
        g_System.client_rect = RECT{0, 0, w, h};
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, w, h, SWP_NOREDRAW);
        SetMouseCursorVisible(0);
        WriteLog("完了\n");
    } else {
        WriteLog("ウインドウスタイルをウインドウモード用に変更します... ");
        // The same two values go to the window and to PlaceWindow, so the frame that is measured
        // is the frame the window gets.
        uint32_t style = WindowModeStyle(), ex = WindowModeExStyle();
        SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(ex));
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
        const WindowPlacement place = PlaceWindow(w, h, GetToolBarHeight(), style, ex);
        int x = place.x, y = place.y;
        const int ww = place.width, wh = place.height;
        SetWindowPos(hwnd, HWND_NOTOPMOST, x, y, ww, wh, 0);
        // A null insert-after handle means HWND_TOP. The call above takes the window out of the
        // topmost group, and this one raises it to the front of the ordinary windows.
        SetWindowPos(hwnd, nullptr, x, y, ww, wh, 0);
        ClientRectOnScreen(g_System.client_rect);
        // A window larger than the desktop must keep its client area reachable.
        if (g_System.client_rect.left < 0 || g_System.client_rect.top < 0) {
            // Shifts by exactly the part that lies off screen: with x at -38 and the client's left
            // edge at -30, x becomes -8 and the client area starts at 0. The size stays the same.
            if (g_System.client_rect.left < 0) x -= g_System.client_rect.left;
            if (g_System.client_rect.top < 0) y -= g_System.client_rect.top;
            SetWindowPos(hwnd, nullptr, x, y, ww, wh, 0);
            ClientRectOnScreen(g_System.client_rect);
        }
        SetMouseCursorVisible(1);
        WriteLog("完了\n");
    }
    SetActiveWindow(hwnd);
    // Posted, not sent, so the cursor is chosen again when the message loop next runs, after the
    // new styles are in place.
    PostMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), 0);
    return 0;
}

// Resizes the window to the scaled screen size, a set client size or the size the user dragged it
// to, in each case plus the tool bar and the frame.
int UpdateWindowSize() {
    if (g_System.foreign_window || g_System.main_window == nullptr) return 0;
    HWND hwnd = g_System.main_window;
    int w, h;
    RequestedScreenSize(w, h);
    double sx, sy;
    GetWindowScale(&sx, &sy);
    const int sw = ScaledSide(w, sx), sh = ScaledSide(h, sy);
    RECT window{}, client{};
    GetWindowRect(hwnd, &window);
    if (!GetClientRect(hwnd, &client)) return 0;
    int cur_w = client.right - client.left, cur_h = client.bottom - client.top;
    // Only the extent is refreshed; left and top keep their stored values.
    g_System.client_rect.right = g_System.client_rect.left + cur_w;
    g_System.client_rect.bottom = g_System.client_rect.top + cur_h;

    const int tool_bar = GetToolBarHeight();
    int64_t cw = sw, ch = int64_t{sh} + tool_bar;
    // The set client size and position are used once after start-up and then dropped (the size
    // only with free sizing). While starting they are kept, so a repeated call still finds them.
    bool after_start_up = !g_System.starting;
    if (g_System.client_size_setting) {
        cw = std::min(g_System.client_width, sw);
        ch = int64_t{std::min(g_System.client_height, sh)} + tool_bar;
        if (g_System.free_sizing && after_start_up) g_System.client_size_setting = 0;
    } else if (g_System.free_sizing) {
        // A freely sized window keeps its current client size but never exceeds the scaled screen:
        // 800 wide with a 640 screen becomes 640. The tool bar is taken off before the heights are
        // compared and added back afterwards.
        cw = std::min(cur_w, sw);
        ch = std::min(int64_t{cur_h} - tool_bar, int64_t{sh}) + tool_bar;
    }
    // The frame is measured as window minus client, so it includes whatever is attached at the
    // moment. A 656x519 window with a 640x480 client has 16 and 39, and an 800x600 client then
    // needs 816x639.
    const int64_t frame_w = int64_t{window.right} - window.left - cur_w;
    const int64_t frame_h = int64_t{window.bottom} - window.top - cur_h;
    int x = window.left, y = window.top;
    int width = HeldToInt(cw + frame_w), height = HeldToInt(ch + frame_h);
    if (g_System.position_setting) {
        x = g_System.window_x;
        y = g_System.window_y;
        if (g_System.layered_window) {
            width = w;
            height = HeldToInt(int64_t{h} + g_System.caption_height);
        }
        if (after_start_up) g_System.position_setting = 0;
    }
    MoveWindow(hwnd, x, y, width, height, TRUE);
    if (g_System.window_mode && !g_System.window_visible) {
        // Must be set before the call, since WindowModeStyle adds WS_VISIBLE only when it finds
        // this flag.
        g_System.window_visible = 1;
        ApplyWindowStyle();
    }
    return 0;
}

// Records the wish even when there is no window yet, then touches the window only if
// IsMenuDisplayed differs from menu_shown.
int SetMenuVisible(int show) {
    if (!g_System.menu_enabled) return 0;
    g_System.menu_hidden = !show;
    if (g_System.main_window == nullptr) return 0;
    int want = IsMenuDisplayed();
    if (want != g_System.menu_shown) {
        // The real state is asked from the window because SetWindowModeFlag also attaches and
        // detaches the menu without updating menu_shown.
        bool attached = GetMenu(g_System.main_window) != nullptr;
        if (want && !attached) SetMenu(g_System.main_window, g_System.menu);
        if (!want && attached) SetMenu(g_System.main_window, nullptr);
        if (g_System.window_mode) ApplyWindowStyle();
        UpdateWindow(g_System.main_window);
        g_System.menu_shown = want;
    }
    return 0;
}

// Gives back what the window used, then closes it and waits. Without a main window it returns at
// once, so the worker thread and timer steps below are skipped as well.
int DestroyMainWindow() {
    HWND hwnd = g_System.main_window;
    if (hwnd == nullptr) return 0;
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDWININICHANGE);
    if (!g_System.no_window) {
        if (g_System.WINNLSEnableIME) g_System.WINNLSEnableIME(hwnd, TRUE);
        g_System.cursor_visible_setting = 1;
        if (!g_System.cursor_shown) {
            // ShowCursor changes a counter and the cursor shows from 0 upwards, so one call may
            // not be enough: from -3 it takes three.
            while (ShowCursor(TRUE) < 0) {
            }
            PostMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), 0);
            g_System.cursor_shown = 1;
        }
        // Hooks come off before the library is freed, as a hook whose code is unloaded would crash
        // on the next key. The file can only be deleted after that, because Windows keeps a loaded
        // DLL's file locked.
        if (g_System.keyboard_hook) UnhookWindowsHookEx(g_System.keyboard_hook);
        if (g_System.key_hook) UnhookWindowsHookEx(g_System.key_hook);
        g_System.keyboard_hook = g_System.key_hook = nullptr;
        if (g_System.key_hook_dll) FreeLibrary(g_System.key_hook_dll);
        g_System.key_hook_dll = nullptr;
        if (g_System.delete_hook_dll && g_System.key_hook_dll_path[0])
            DeleteFileA(g_System.key_hook_dll_path);
        if (g_System.window_region) DeleteObject(g_System.window_region);
        g_System.window_region = nullptr;
        if (g_System.menu_enabled) {
            // Needs menu_enabled still set, otherwise it returns without doing anything; the flag
            // is therefore cleared last. The menu is detached before DestroyMenu frees it.
            SetMenuVisible(0);
            SetMenu(hwnd, nullptr);
            if (g_System.menu) DestroyMenu(g_System.menu);
            g_System.menu = nullptr;
            g_System.menu_enabled = 0;
            g_System.selected_menu_count = 0;
            g_System.menu_item_count = 0;
        }
        if (g_System.tool_bar_present && g_System.window_mode) {
            DeleteAllToolBarButtons();
            if (g_System.tool_bar_window) SendMessageA(g_System.tool_bar_window, WM_CLOSE, 0, 0);
            if (g_System.tool_bar_bitmap) DeleteObject(g_System.tool_bar_bitmap);
            // The tool bar's fields are cleared before UpdateWindowSize asks for its height again.
            g_System.tool_bar_present = 0;
            g_System.tool_bar_window = nullptr;
            g_System.tool_bar_bitmap = nullptr;
            UpdateWindowSize();
        }
        // A fatal error on another thread could never see the close: the window goes with the
        // process.
        if (!g_System.foreign_window && CanAwaitWindowClose()) {
            // close_requested keeps WM_CLOSE from being posted twice. The message is only queued,
            // so the loop below has to pump messages for the close to happen.
            if (!g_System.close_requested) {
                g_System.close_requested = 1;
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
            }
            // Also stops when the window is gone without its WM_DESTROY having been seen.
            while (ProcessWindowMessages() == 0 && !g_System.window_destroyed && IsWindow(hwnd)) {
            }
            // A window class can't be unregistered while one of its windows exists, hence after
            // the wait.
            UnregisterClassA(g_System.window_class_name, g_System.instance);
        } else if (g_System.foreign_window) {
            // A foreign window is not closed; it gets its own window procedure back.
            SetWindowLongPtrA(hwnd, GWL_WNDPROC,
                              reinterpret_cast<LONG_PTR>(g_System.foreign_window_proc));
            g_System.quit = 1;
        }
        TerminateKeyInput();
        FreeDroppedFileNames();
    } else {
        g_System.quit = 1;
    }
    if (g_System.worker_thread) {
        while (!g_System.worker_thread_ended) Sleep(1);
        CloseHandle(g_System.worker_thread);
        g_System.worker_thread = nullptr;
    }
    // timeEndPeriod has to be given the same period as the timeBeginPeriod it ends, here the
    // smallest one the device supports.
    if (g_System.winmm.timeGetDevCaps && g_System.winmm.timeEndPeriod) {
        TIMECAPS caps{};
        g_System.winmm.timeGetDevCaps(&caps, sizeof caps);
        g_System.winmm.timeEndPeriod(caps.wPeriodMin);
    }
    if (g_System.layered_dib) DeleteObject(g_System.layered_dib);
    g_System.layered_dib = nullptr;
    return 0;
}

int GetWindowClosedFlag() {
    return g_System.quit;
}
HWND GetMainWindowHandle() {
    return g_System.main_window;
}
int GetWindowModeFlag() {
    return g_System.window_mode;
}
int GetActiveFlag() {
    return g_System.active;
}
int GetAlwaysRunFlag() {
    return g_System.always_run;
}
int IsMmxAvailable() {
    return g_System.mmx;
}
int GetCloseRequestedFlag() {
    return g_System.close_requested;
}

// After start-up the answer is the stored desktop size, before that the system's current one. Each
// pointer may be null.
int GetDisplaySize(int* width, int* height, int* color_bits) {
    int w, h, bits;
    if (g_System.started) {
        w = g_System.desktop_width;
        h = g_System.desktop_height;
        bits = g_System.desktop_bits;
    } else {
        w = GetSystemMetrics(SM_CXSCREEN);
        h = GetSystemMetrics(SM_CYSCREEN);
        HDC dc = GetDC(nullptr);
        // Colour depth is bits per plane times planes, for example 32 x 1.
        bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        ReleaseDC(nullptr, dc);
    }
    if (width) *width = w;
    if (height) *height = h;
    if (color_bits) *color_bits = bits;
    return 0;
}

// Also repairs the stored scale: zero or a negative value becomes 1.0 for good. In full screen
// both factors are 1.0 whatever is stored. Returns the horizontal one.
double GetWindowScale(double* x, double* y) {
    if (g_System.window_scale_x <= 0) g_System.window_scale_x = 1.0;
    if (g_System.window_scale_y <= 0) g_System.window_scale_y = 1.0;
    double sx = g_System.window_mode ? g_System.window_scale_x : 1.0;
    double sy = g_System.window_mode ? g_System.window_scale_y : 1.0;
    if (x) *x = sx;
    if (y) *y = sy;
    return sx;
}

// Works from the stored client_rect, not from a fresh query of the window.
int GetWindowClientScreenRect(RECT* rect) {
    if (rect == nullptr) return LogNullArgument("矩形の格納先", "GetWindowClientScreenRect");
    *rect = g_System.client_rect;
    int tool_bar = GetToolBarHeight();
    rect->top += tool_bar;
    rect->bottom += tool_bar;
    return 0;
}

// Null counts as empty text. At most 255 bytes are kept plus the terminator, so window_text must
// hold 256. The text is stored even when there is no window yet.
int SetWindowTitleText(const char* text) {
    if (text == nullptr) text = "";
    size_t n = strnlen(text, 255);
    std::memcpy(g_System.window_text, text, n);
    g_System.window_text[n] = '\0';
    if (g_System.main_window) SetWindowTextA(g_System.main_window, g_System.window_text);
    return 0;
}
