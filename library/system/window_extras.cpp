/*
 * Covers the cursor, click log, clipboard text, menu visibility, desktop composition and dropped
 * file names, mostly by working on the shared system block. Cursor visibility depends on the menu
 * state as well as the program's setting, and recorded clicks use the same coordinate conversion
 * as a direct position query.
 */
#include "library/system/window_extras.h"

#include <cstring>

#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"

int SetMouseCursorVisible(int show) {
    // Passing -1 keeps the stored setting but applies it again, skipping the early return below.
    if (show != -1) g_System.cursor_visible_setting = show;
    // A displayed menu forces the cursor on even when the setting hides it.
    const int want = g_System.cursor_visible_setting == 1 || IsMenuDisplayed();
    if (show != -1 && want == g_System.cursor_shown) return 0;
    SettleCursorCount(want != 0);
    if (g_System.main_window)
        PostMessageA(g_System.main_window, WM_SETCURSOR,
                     reinterpret_cast<WPARAM>(g_System.main_window), 0);
    g_System.cursor_shown = want;
    return 0;
}

int GetMousePosition(int* x, int* y) {
    POINT p{};
    GetCursorPos(&p);
    if (g_System.window_mode) {
        double sx = 1.0, sy = 1.0;
        GetWindowScale(&sx, &sy);
        if (sx <= 0) sx = 1.0;
        if (sy <= 0) sy = 1.0;
        // With the client area at (100, 80), a tool bar 20 high and scale 2, screen point (500,
        // 300) becomes (200, 100).
        p.x = static_cast<LONG>((p.x - g_System.client_rect.left) / sx);
        p.y = static_cast<LONG>((p.y - (g_System.client_rect.top + GetToolBarHeight())) / sy);
    }
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
}

void SettleCursorCount(bool show) {
    // The count is asked first: re-applied on every frame and mouse message, a call when it is
    // already on the wanted side would move it further each time, without bound.
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (GetCursorInfo(&info) && ((info.flags & CURSOR_SHOWING) != 0) == show) return;
    // Windows shows the cursor while its counter is 0 or more, so these loops stop at the first
    // count on the wanted side.
    if (show) {
        while (ShowCursor(TRUE) < 0) {
        }
    } else {
        while (ShowCursor(FALSE) >= 0) {
        }
    }
}

void RecordMouseClick(int button) {
    // Once the log's 32 entries are full, further clicks are dropped and the earlier ones kept.
    if (g_System.click_count >= 32) return;
    ClickEntry& e = g_System.click_log[g_System.click_count++];
    e.button = button;
    GetMousePosition(&e.x, &e.y);
}

int GetClipboardText(char* buffer) {
    if (!OpenClipboard(g_System.main_window)) return -1;
    HANDLE data = GetClipboardData(CF_TEXT);
    if (data == nullptr) {
        CloseClipboard();
        return -1;
    }
    const SIZE_T size = GlobalSize(data);
    const char* text = static_cast<const char*>(GlobalLock(data));
    int result = 0;
    if (buffer == nullptr) {
        // A null buffer asks for the room needed: the block's size, which may exceed the text,
        // plus one for the terminator.
        result = static_cast<int>(size) + 1;
    } else {
        // A block without its terminator still ends inside itself.
        const size_t length = text ? strnlen(text, size) : 0;
        std::memcpy(buffer, text ? text : "", length);
        buffer[length] = '\0';
    }
    GlobalUnlock(data);
    CloseClipboard();
    return result;
}

int SetClipboardText(const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, length + 1);
    if (block == nullptr) return 0;
    std::memcpy(GlobalLock(block), text, length + 1);
    GlobalUnlock(block);
    if (!OpenClipboard(g_System.main_window)) {
        GlobalFree(block);
        return 0;
    }
    // Emptying makes the window that opened the clipboard its owner, so it must precede placing
    // the new block.
    EmptyClipboard();
    // The clipboard owns the block only when it takes it.
    if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
    CloseClipboard();
    return 0;
}

int IsMenuDisplayed() {
    if (!g_System.main_window || !g_System.menu_enabled) return 0;
    // Hiding outranks the rest; otherwise window mode, the always-shown setting or a nonzero
    // showing count is enough.
    return g_System.menu_hidden != 1 && (g_System.menu_always_shown == 1 || g_System.window_mode ||
                                         g_System.menu_showing_count != 0);
}

int SetDesktopComposition(int enable) {
    // The flag is stored inverted, so a zeroed block means composition is on.
    const int disabled = enable ? 0 : 1;
    if (g_System.composition_disabled == disabled) return 0;
    if (g_System.DwmEnableComposition) g_System.DwmEnableComposition(enable ? 1 : 0);
    g_System.composition_disabled = disabled;
    return 0;
}

int FreeDroppedFileNames() {
    for (int i = 0; i < g_System.dropped_file_count; ++i) {
        FreeMemory(g_System.dropped_files[i]);
        g_System.dropped_files[i] = nullptr;
    }
    // With the count at zero, a second call frees nothing.
    g_System.dropped_file_count = 0;
    return 0;
}
