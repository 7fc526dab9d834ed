// Display modes, system metrics and system parameters.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/host/host.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

namespace win32::user {

namespace {

// Answers questions about the screen from one of two sources: the mode set through
// ChangeDisplaySettingsA, or the host's desktop when none is set. Enumeration and mode changes
// share ModeList, so a mode that is offered can also be requested. The state here has no lock of
// its own and relies on the mutex of the user State. Several functions call ScreenSize or
// ScreenBits while holding that mutex, so it has to be recursive.
struct DisplayState {
    std::optional<host::DisplayMode> mode;  // set through ChangeDisplaySettingsA
    BOOL screen_saver_active = TRUE;
    UINT foreground_lock_timeout = 200000;
};

// The caller holds the State mutex. The object is not deleted, so it outlives static destruction.
DisplayState& Display() {
    static DisplayState* d = new DisplayState;
    return *d;
}

// The host reports a 24-bit desktop for what is a 32-bit pixel layout.
int NormaliseBits(int bits) {
    // Listed modes and the current depth both pass through here, so a request built from
    // ScreenBits can match an entry of ModeList. Other depths, such as 16, stay as they are.
    return bits == 24 ? 32 : bits;
}

std::vector<host::DisplayMode> ModeList() {
    std::vector<host::DisplayMode> modes;
    for (host::DisplayMode m : host::GetHost().DisplayModes()) {
        m.bits = NormaliseBits(m.bits);
        // Compared after the depth is normalised, since a 24-bit and a 32-bit entry that are
        // otherwise equal become duplicates only then.
        if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
    }
    int refresh = host::GetHost().DesktopRefresh();
    // The added modes need a usable rate even when the host reports none.
    if (refresh <= 0) refresh = 60;
    // 640x480 is offered in both depths whatever the host lists. The additions go to the end, so
    // the host's own modes keep their positions in the enumeration.
    for (int bits : {16, 32}) {
        bool have = std::any_of(modes.begin(), modes.end(), [&](const host::DisplayMode& m) {
            return m.width == 640 && m.height == 480 && m.bits == bits;
        });
        if (!have) modes.push_back(host::DisplayMode{640, 480, bits, refresh});
    }
    return modes;
}

void FillDevMode(DEVMODEA* out, int width, int height, int bits, int refresh) {
    // These two fields are the caller's input, so they are saved before the clearing and put back.
    // A zero dmSize is replaced with the real size.
    WORD size = out->dmSize;
    WORD extra = out->dmDriverExtra;
    std::memset(out, 0, sizeof(DEVMODEA));
    out->dmSize = size ? size : sizeof(DEVMODEA);
    out->dmDriverExtra = extra;
    // Marks the four values as valid. A caller that hands the same structure to
    // ChangeDisplaySettingsA therefore asks for this exact refresh rate as well.
    out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    out->dmBitsPerPel = static_cast<DWORD>(bits);
    out->dmPelsWidth = static_cast<DWORD>(width);
    out->dmPelsHeight = static_cast<DWORD>(height);
    out->dmDisplayFrequency = static_cast<DWORD>(refresh);
}

// The caller holds the State mutex. Child windows and windows being destroyed are skipped; the
// message goes to the thread that owns each window, with the width in the low half of lParam and
// the height in the high half.
void PostDisplayChangeLocked(int bits, int width, int height) {
    for (auto& [hwnd, w] : GetState().windows)
        if (!(w->style & WS_CHILD) && !w->destroying)
            PostLocked(w->thread_id, hwnd, WM_DISPLAYCHANGE, static_cast<WPARAM>(bits),
                       MAKELPARAM(width, height));
}

}  // namespace

void ScreenSize(int& width, int& height) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Both values are read under one lock, so they belong to the same mode.
    if (Display().mode) {
        width = Display().mode->width;
        height = Display().mode->height;
    } else {
        width = host::GetHost().DesktopWidth();
        height = host::GetHost().DesktopHeight();
    }
}

int ScreenBits() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (Display().mode) return Display().mode->bits;
    return NormaliseBits(host::GetHost().DesktopBits());
}

}  // namespace win32::user

using namespace win32::user;

BOOL EnumDisplaySettingsA(LPCSTR, DWORD mode_num, DEVMODEA* mode) {
    if (mode == nullptr) return FALSE;
    // These two are special values and not positions in the list, so they are handled before the
    // range check.
    if (mode_num == ENUM_CURRENT_SETTINGS || mode_num == ENUM_REGISTRY_SETTINGS) {
        int w, h;
        ScreenSize(w, h);
        int refresh;
        {
            State& s = GetState();
            std::lock_guard lock(s.mutex);
            refresh = (mode_num == ENUM_CURRENT_SETTINGS && Display().mode)
                          ? Display().mode->refresh
                          : host::GetHost().DesktopRefresh();
            // The registry settings describe the desktop itself, so a mode set by
            // ChangeDisplaySettingsA is left out and the size from ScreenSize is overwritten.
            if (mode_num == ENUM_REGISTRY_SETTINGS) {
                w = host::GetHost().DesktopWidth();
                h = host::GetHost().DesktopHeight();
            }
        }
        int bits = mode_num == ENUM_CURRENT_SETTINGS
                       ? ScreenBits()
                       : (host::GetHost().DesktopBits() == 24 ? 32 : host::GetHost().DesktopBits());
        FillDevMode(mode, w, h, bits, refresh);
        return TRUE;
    }
    auto modes = ModeList();
    // FALSE ends an enumeration that counts up from 0. The list is rebuilt on each call, so a
    // position holds only while the host's modes stay the same.
    if (mode_num >= modes.size()) return FALSE;
    const host::DisplayMode& m = modes[mode_num];
    FillDevMode(mode, m.width, m.height, m.bits, m.refresh);
    return TRUE;
}

LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
    State& s = GetState();
    host::Host& h = host::GetHost();
    LONG result = DISP_CHANGE_SUCCESSFUL;
    std::lock_guard lock(s.mutex);
    // A null mode returns to the desktop. The host is called only if a mode had been set, and
    // CDS_TEST reports success without changing anything.
    if (mode == nullptr) {
        if (!(flags & CDS_TEST)) {
            if (Display().mode) h.SetDisplayMode(nullptr);
            Display().mode.reset();
        }
    } else {
        int cw, ch;
        ScreenSize(cw, ch);
        // Fields not flagged in dmFields keep their current value: with only DM_BITSPERPEL set to
        // 16 on an 800x600 screen, the search is for 800x600 at 16 bits.
        host::DisplayMode want{cw, ch, ScreenBits(), 0};
        if (mode->dmFields & DM_PELSWIDTH) want.width = static_cast<int>(mode->dmPelsWidth);
        if (mode->dmFields & DM_PELSHEIGHT) want.height = static_cast<int>(mode->dmPelsHeight);
        if (mode->dmFields & DM_BITSPERPEL) want.bits = static_cast<int>(mode->dmBitsPerPel);
        int refresh =
            (mode->dmFields & DM_DISPLAYFREQUENCY) ? static_cast<int>(mode->dmDisplayFrequency) : 0;
        std::optional<host::DisplayMode> found;
        for (const host::DisplayMode& m : ModeList()) {
            if (m.width != want.width || m.height != want.height || m.bits != want.bits) continue;
            // Rates 0 and 1 stand for the default in Win32, so they match the first entry of the
            // right size and depth.
            if (refresh > 1 && m.refresh != refresh) continue;
            found = m;
            break;
        }
        if (!found) {
            result = DISP_CHANGE_BADMODE;
        } else if (!(flags & CDS_TEST)) {
            // Modes the host does not list (640x480 on a one-mode desktop) are shown by a
            // full-screen window scaled over the desktop's own mode.
            std::optional<host::DisplayMode> host_mode;
            // The comparison uses the normalised depth, but the host gets its own entry back. A
            // 24-bit host mode found as 32-bit is thus still set as 24.
            for (const host::DisplayMode& m : h.DisplayModes()) {
                host::DisplayMode n = m;
                n.bits = NormaliseBits(n.bits);
                if (n == *found && !host_mode) host_mode = m;
            }
            // A listed mode is set directly. For an unlisted one the host goes back to its desktop
            // mode if any mode was in force, and is left alone otherwise.
            bool ok = host_mode ? h.SetDisplayMode(&*host_mode)
                                : (!Display().mode || h.SetDisplayMode(nullptr));
            if (!ok)
                result = DISP_CHANGE_FAILED;
            else
                Display().mode = found;
        }
    }
    if (!(flags & CDS_TEST)) {
        // Host windows are brought in line before any WM_DISPLAYCHANGE is queued. This part also
        // runs after a refused change, and then reports the mode still in force.
        SyncAllHostWindowsLocked();
        int w, hh;
        ScreenSize(w, hh);
        // Posted on every call, even when nothing changed.
        PostDisplayChangeLocked(ScreenBits(), w, hh);
    }
    return result;
}

int GetSystemMetrics(int index) {
    int w, h;
    ScreenSize(w, h);
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN:
        case SM_CXVIRTUALSCREEN:
            return w;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
            return h;
        case SM_CYFULLSCREEN:
            // The screen height less one caption: 480 - 19 gives 461.
            return h - GetSystemMetrics(SM_CYCAPTION);
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 17;
        case SM_CYCAPTION:
        case SM_CYMENU:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR:
            return 32;
        case SM_MOUSEPRESENT:
        case SM_MOUSEWHEELPRESENT:
        case SM_CMONITORS:
            return 1;
        case SM_CMOUSEBUTTONS:
            return 3;
        default:
            // Zero is also what Win32 returns for an index it does not know.
            return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT uparam, PVOID pparam, UINT) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    DisplayState& d = Display();
    switch (action) {
        case SPI_GETSCREENSAVEACTIVE:
            if (!pparam) return FALSE;
            *static_cast<BOOL*>(pparam) = d.screen_saver_active;
            return TRUE;
        case SPI_SETSCREENSAVEACTIVE:
            d.screen_saver_active = uparam ? TRUE : FALSE;
            return TRUE;
        case SPI_SETSCREENSAVERRUNNING:
            // Hands back FALSE as the previous state; the new state in uparam is not kept.
            if (pparam) *static_cast<BOOL*>(pparam) = FALSE;
            return TRUE;
        case SPI_GETFOREGROUNDLOCKTIMEOUT:
            if (!pparam) return FALSE;
            *static_cast<DWORD*>(pparam) = d.foreground_lock_timeout;
            return TRUE;
        case SPI_SETFOREGROUNDLOCKTIMEOUT:
            // The value travels in the pointer argument.
            d.foreground_lock_timeout = static_cast<UINT>(reinterpret_cast<uintptr_t>(pparam));
            return TRUE;
        // No task bar is taken off: the work area is the whole screen in the current mode.
        case SPI_GETWORKAREA: {
            if (!pparam) return FALSE;
            int w, h;
            ScreenSize(w, h);
            *static_cast<RECT*>(pparam) = RECT{0, 0, w, h};
            return TRUE;
        }
        default:
            return FALSE;
    }
}
