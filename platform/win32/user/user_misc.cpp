// Painting, message boxes, menus, the clipboard, dropped files, layered windows, the IME
// switch and the user module's exports.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dsound/mixer.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

using namespace win32::user;

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (ps == nullptr) return nullptr;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return nullptr;
        w->needs_paint = false;
    }
    *ps = PAINTSTRUCT{};
    GetClientRect(hwnd, &ps->rcPaint);
    ps->fErase = TRUE;
    ps->hdc = GetDC(hwnd);
    return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps == nullptr) return FALSE;
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

// ---- Message boxes ------------------------------------------------------------------------------

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    std::string c = win32::Cp932ToUtf8(caption ? caption : "");
    std::string t = win32::Cp932ToUtf8(text ? text : "");
    std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
    std::fflush(stderr);
    switch (type & 0xF) {
        case MB_YESNO:
            return IDYES;
        default:
            return IDOK;
    }
}

// Every beep type sounds the same short tone through the sound mixer.
BOOL MessageBeep(UINT) {
    dsound::Mixer::Get().Beep();
    return TRUE;
}

// ---- Menus: none exist, so every query fails ---------------------------------------------------

BOOL SetMenu(HWND hwnd, HMENU menu) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    w->menu = menu;
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w ? w->menu : nullptr;
}

BOOL DrawMenuBar(HWND hwnd) {
    return IsWindow(hwnd);
}
BOOL DestroyMenu(HMENU menu) {
    return menu ? TRUE : FALSE;
}
int GetMenuItemCount(HMENU) {
    return -1;
}
BOOL GetMenuItemInfoA(HMENU, UINT, BOOL, MENUITEMINFOA*) {
    return FALSE;
}

// ---- Clipboard: the process's own -------------------------------------------------------------

namespace {
struct Clipboard {
    bool open = false;
    bool has_text = false;
    std::string text;
    HGLOBAL handed_out = nullptr;  // the block GetClipboardData returned last
};
Clipboard& Clip() {
    static Clipboard* c = new Clipboard;
    return *c;
}
void DropHandedOutLocked() {
    if (Clip().handed_out) GlobalFree(Clip().handed_out);
    Clip().handed_out = nullptr;
}
}  // namespace

BOOL OpenClipboard(HWND) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (Clip().open) return FALSE;
    Clip().open = true;
    return TRUE;
}

BOOL CloseClipboard() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    bool was = Clip().open;
    Clip().open = false;
    return was ? TRUE : FALSE;
}

BOOL EmptyClipboard() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (!Clip().open) return FALSE;
    Clip().has_text = false;
    Clip().text.clear();
    DropHandedOutLocked();
    return TRUE;
}

HANDLE GetClipboardData(UINT format) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (!Clip().open || format != CF_TEXT || !Clip().has_text) return nullptr;
    DropHandedOutLocked();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, Clip().text.size() + 1);
    if (!block) return nullptr;
    std::memcpy(GlobalLock(block), Clip().text.c_str(), Clip().text.size() + 1);
    GlobalUnlock(block);
    Clip().handed_out = block;
    return block;
}

// The clipboard takes the block over.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    if (!Clip().open || format != CF_TEXT || data == nullptr) return nullptr;
    const char* p = static_cast<const char*>(GlobalLock(data));
    SIZE_T size = GlobalSize(data);
    Clip().text.assign(p, strnlen(p, size));
    Clip().has_text = true;
    GlobalUnlock(data);
    GlobalFree(data);
    return data;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return format == CF_TEXT && Clip().has_text ? TRUE : FALSE;
}

// ---- Dropped files: nothing is ever dropped -----------------------------------------------------

UINT DragQueryFileA(HDROP, UINT, LPSTR file, UINT size) {
    if (file && size) file[0] = '\0';
    return 0;
}
void DragFinish(HDROP) {}
void DragAcceptFiles(HWND, BOOL) {}

// ---- Layered windows and IME
// ---------------------------------------------------------------------

// Per-pixel transparency of a top-level window is not available from the host.
BOOL UpdateLayeredWindow(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD) {
    return FALSE;
}

// There is no IME to switch: the call only reports that the IME was enabled before.
BOOL WINNLSEnableIME(HWND, BOOL) {
    return TRUE;
}

namespace {
win32::ModuleRegistration g_user32(
    "User32.dll", {
                      {"WINNLSEnableIME", DORIZ_EXPORT(WINNLSEnableIME)},
                      {"UpdateLayeredWindow", DORIZ_EXPORT(UpdateLayeredWindow)},
                      {"MessageBoxA", DORIZ_EXPORT(MessageBoxA)},
                      {"MessageBeep", DORIZ_EXPORT(MessageBeep)},
                      {"FindWindowA", DORIZ_EXPORT(FindWindowA)},
                      {"GetSystemMetrics", DORIZ_EXPORT(GetSystemMetrics)},
                      {"SystemParametersInfoA", DORIZ_EXPORT(SystemParametersInfoA)},
                      {"EnumDisplaySettingsA", DORIZ_EXPORT(EnumDisplaySettingsA)},
                      {"ChangeDisplaySettingsA", DORIZ_EXPORT(ChangeDisplaySettingsA)},
                      {"GetKeyboardState", DORIZ_EXPORT(GetKeyboardState)},
                      {"GetAsyncKeyState", DORIZ_EXPORT(GetAsyncKeyState)},
                      {"ShowCursor", DORIZ_EXPORT(ShowCursor)},
                      {"PeekMessageA", DORIZ_EXPORT(PeekMessageA)},
                      {"PostMessageA", DORIZ_EXPORT(PostMessageA)},
                      {"SendMessageA", DORIZ_EXPORT(SendMessageA)},
                      {"DefWindowProcA", DORIZ_EXPORT(DefWindowProcA)},
                      {"SetWindowLongA", DORIZ_EXPORT(SetWindowLongA)},
                      {"GetWindowLongA", DORIZ_EXPORT(GetWindowLongA)},
                  });
}  // namespace
