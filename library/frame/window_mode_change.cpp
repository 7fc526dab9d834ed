#include "library/frame/window_mode_change.h"

#include "library/graphics/device_formats.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/present_screen.h"
#include "library/system/log.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/window_extras.h"
#include "library/system/window_modes.h"

namespace {

// A switch that changes no display mode may post no WM_DISPLAYCHANGE: the wait for it ends
// after this long.
constexpr int32_t kModeChangeWaitMs = 1000;

bool OwnWindow() {
    return g_System.main_window != nullptr && !g_System.foreign_window;
}

// Whether a full-screen request for the requested size can be met; may turn a 320x240
// request into 640x480 with emulation.
bool FullScreenSizeAvailable() {
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    int count = GetDisplayModeCount();
    for (int i = 0; i < count; ++i) {
        DisplayModeEntry e;
        GetDisplayModeEntry(&e, i);
        if (e.width == w && e.height == h) return true;
    }
    if (w == 320 && h == 240 && IsHardwareRenderingAllowed()) {
        SetScreen320x240Emulation(1);
        SetScreenSizeRequest(640, 480);
        return true;
    }
    return false;
}

}  // namespace

int ChangeWindowMode(int mode) {
    // GetWindowModeFlag answers what is stored here, and nothing but 1 or 0 has a meaning.
    if (mode != 0 && mode != 1)
        return WriteLogFormat(
            "ChangeWindowMode: モード %d は 1 (ウインドウ) か 0 (フルスクリーン) です", mode);
    WriteLog("ChangeWindowMode実行 \n");
    if (mode == g_System.window_mode) return 0;
    if (mode == 0 && OwnWindow() && !FullScreenSizeAvailable()) return -1;
    g_System.window_visible = 1;
    g_System.display_changed = 0;
    SetWindowModeFlag(mode);
    if (!OwnWindow()) return 0;

    g_System.mode_changing = 1;
    ApplyWindowStyle();
    int result = ChangeScreenMode(-1, -1, -1, 1, -1);
    // The WM_DISPLAYCHANGE of the switch ends the wait; a switch that posts none must not
    // hold the program for ever.
    int32_t start = ReadTickMilliseconds();
    while (ProcessWindowMessages() == 0 && !g_System.display_changed) {
        if (ReadTickMilliseconds() - start >= kModeChangeWaitMs) break;
        Sleep(1);
    }
    g_System.mode_changing = 0;
    if (mode == 0) g_System.menu_showing_count = 0;
    return result;
}

int UpdateMenuAutoDisplay() {
    if (g_System.window_mode) return 0;
    int x = 0, y = 0;
    GetMousePosition(&x, &y);
    if (GetHardwareActiveFlag()) {
        if (g_System.menu && GetMenu(g_System.main_window) == nullptr)
            SetMenu(g_System.main_window, g_System.menu);
        if (y >= 60) SetMouseCursorVisible(-1);
    } else {
        g_System.menu_showing_count = y < 60 ? 1 : 0;
        SetDeviceDialogBoxMode(0);
        SetMouseCursorVisible(-1);
        SetMenuVisible(!g_System.menu_hidden);
    }
    return 0;
}
