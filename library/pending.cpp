/*
 * Fallback bodies that let the library link and run while other modules supply no definition of
 * their own. A group of them does real work on the shared g_System state: cursor visibility, mouse
 * position, the click log, the menu test and the dropped file names. The cursor code asks the menu
 * test whether a menu forces the pointer on, and the click log takes its coordinates from the
 * mouse position code. The IME handler forwards to Windows, the fatal exit ends the process, and
 * the rest return a fixed value.
 */
#include "library/pending.h"

#include <cstring>

#include "library/system/log.h"
#include "library/system/system_data.h"

#define PLACEHOLDER __attribute__((weak))

PLACEHOLDER int InitModelSystem() {
    return 0;
}
PLACEHOLDER int TerminateModelSystem() {
    return 0;
}

PLACEHOLDER int TickJoypadVibration() {
    return 0;
}
PLACEHOLDER int InitKeyInput() {
    return 0;
}
PLACEHOLDER int ProcessKeyInput() {
    return 0;
}
PLACEHOLDER int PumpSocketMessages(int) {
    return 0;
}
PLACEHOLDER int TerminateNetWork() {
    return 0;
}

// ---- Needed by the main window, its procedure, the window modes and the keyboard.
#include "library/system/frame.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"

// The cursor, mouse position and click log are live in this system; the rest has no creator.
PLACEHOLDER int SetMouseCursorVisible(int show) {
    // Passing -1 keeps the stored setting and reapplies it even if cursor_shown already agrees;
    // other values are stored, and return early when nothing changes. A displayed menu forces the
    // cursor on whatever the setting.
    if (show != -1) g_System.cursor_visible_setting = show;
    int want = g_System.cursor_visible_setting == 1 || IsMenuDisplayed();
    if (show != -1 && want == g_System.cursor_shown) return 0;
    if (want) {
        // ShowCursor moves a counter and returns its new value, and the cursor is visible from 0
        // up. From -3 this takes three calls; hiding from 1 takes two, ending at -1.
        while (ShowCursor(TRUE) < 0) {
        }
    } else {
        while (ShowCursor(FALSE) >= 0) {
        }
    }
    if (g_System.main_window)
        PostMessageA(g_System.main_window, WM_SETCURSOR,
                     reinterpret_cast<WPARAM>(g_System.main_window), 0);
    g_System.cursor_shown = want;
    return 0;
}
PLACEHOLDER int GetMousePosition(int* x, int* y) {
    POINT p{};
    GetCursorPos(&p);
    // In window mode the screen position becomes unscaled client coordinates: 740 with a left edge
    // of 100 and a scale of 2.0 gives 320. The result is not clamped, so it can be negative
    // outside the client area.
    if (g_System.window_mode) {
        double sx = g_System.window_scale_x > 0 ? g_System.window_scale_x : 1.0;
        double sy = g_System.window_scale_y > 0 ? g_System.window_scale_y : 1.0;
        p.x = static_cast<int>((p.x - g_System.client_rect.left) / sx);
        p.y = static_cast<int>((p.y - g_System.client_rect.top) / sy);
    }
    if (x) *x = p.x;
    if (y) *y = p.y;
    return 0;
}
PLACEHOLDER void RecordMouseClick(int button) {
    // Once 32 entries are held, further clicks are dropped until click_count is lowered.
    if (g_System.click_count >= 32) return;
    ClickEntry& e = g_System.click_log[g_System.click_count++];
    e.button = button;
    GetMousePosition(&e.x, &e.y);
}
PLACEHOLDER int IsMenuDisplayed() {
    // menu_hidden equal to 1 overrides the always-shown flag, window mode and the showing count.
    if (!g_System.main_window || !g_System.menu_enabled) return 0;
    return g_System.menu_hidden != 1 && (g_System.menu_always_shown == 1 || g_System.window_mode ||
                                         g_System.menu_showing_count != 0);
}
PLACEHOLDER int BuildMenuItemTable(HMENU) {
    return -1;
}
// The name buffer is left unwritten, so a caller must check for -1 before reading it.
PLACEHOLDER int GetMenuItemNameById(uint16_t, char*) {
    return -1;
}
PLACEHOLDER int FindToolBarButton(uint32_t) {
    return -1;
}
PLACEHOLDER int GetToolBarHeight() {
    return 0;
}
PLACEHOLDER int DeleteAllToolBarButtons() {
    return -1;
}
PLACEHOLDER int SetDesktopComposition(int) {
    return 0;
}
PLACEHOLDER int FreeDroppedFileNames() {
    for (int i = 0; i < g_System.dropped_file_count; ++i) {
        // Clearing the pointers and the count makes a repeated call harmless.
        FreeMemory(g_System.dropped_files[i]);
        g_System.dropped_files[i] = nullptr;
    }
    g_System.dropped_file_count = 0;
    return 0;
}
PLACEHOLDER int TerminateKeyInput() {
    return 0;
}
PLACEHOLDER LRESULT HandleImeMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // A zero lparam on WM_IME_SETCONTEXT clears the show flags, so Windows does not draw its own
    // IME windows.
    return DefWindowProcA(hwnd, message, wparam, message == WM_IME_SETCONTEXT ? 0 : lparam);
}
PLACEHOLDER int GetImeEnabledFlag() {
    return 0;
}
PLACEHOLDER int MarkImeForReapply() {
    return 0;
}
PLACEHOLDER LRESULT OnSocketEvent(WPARAM, LPARAM) {
    return 0;
}
PLACEHOLDER int SetupJoypads() {
    return 0;
}
PLACEHOLDER int SetupMultimediaJoypads() {
    return 0;
}
PLACEHOLDER int SetDefaultJoypadKeyMapping() {
    return 0;
}
PLACEHOLDER int ReleaseJoypads() {
    return 0;
}
PLACEHOLDER int GetJoypadCount() {
    return 0;
}
PLACEHOLDER int GetJoypadState(int) {
    return 0;
}
PLACEHOLDER int ReacquireJoypads(int) {
    return 0;
}
PLACEHOLDER int UpdateJoypadVibration() {
    return 0;
}

PLACEHOLDER int GetMaskUseFlag() {
    return 0;
}
PLACEHOLDER int EnableMaskDrawing(int) {
    return 0;
}

PLACEHOLDER int SetupShaderUse() {
    return 0;
}
PLACEHOLDER int IsShaderInUse() {
    return 0;
}
PLACEHOLDER int CreateVertexDeclarations() {
    return 0;
}
PLACEHOLDER int ReleaseVertexDeclarations() {
    return 0;
}
PLACEHOLDER int ReleaseShaderTables() {
    return 0;
}
PLACEHOLDER int DeleteAllShaders() {
    return 0;
}
PLACEHOLDER int DeleteAllVertexBuffers() {
    return 0;
}
PLACEHOLDER int DeleteAllIndexBuffers() {
    return 0;
}
PLACEHOLDER int ForgetShaderState() {
    return 0;
}
PLACEHOLDER int ReleaseShaderPack() {
    return 0;
}
PLACEHOLDER int TerminateMaskScreen() {
    return 0;
}
PLACEHOLDER int ReleaseAllMaskHandles() {
    return 0;
}
PLACEHOLDER int ReleaseMaskScreen() {
    return 0;
}
PLACEHOLDER int RestoreMaskScreen() {
    return 0;
}
PLACEHOLDER int BeginMaskDraw(const int32_t*) {
    return 0;
}
PLACEHOLDER int EndMaskDraw(const int32_t*) {
    return 0;
}
PLACEHOLDER int ReleaseAllModelDeviceObjects() {
    return 0;
}
PLACEHOLDER int RestoreModelTextures() {
    return 0;
}
PLACEHOLDER int SetupAllModelVertexBuffers() {
    return 0;
}

// Does not return; the message is ignored and the exit code is 0xFFFFFFFF.
PLACEHOLDER void FatalErrorExit(const char*) {
    ExitProcess(static_cast<UINT>(-1));
}

// The converter's DirectShow source refuses every stream.
struct SoundConverter;
