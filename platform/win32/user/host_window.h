// How other stand-ins (Direct3D, GDI presents, DirectInput) reach the host window behind
// an HWND.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/types.h"
#include "platform/win32/user/user.h"

namespace win32 {

// The host window id of a top-level window, 0 when the HWND is not one.
int HostWindowOf(HWND hwnd);
// Client size of the window in pixels (0 x 0 for an unknown window).
void ClientSizeOf(HWND hwnd, int& width, int& height);

// Takes the host's pending events and turns them into messages of the thread that owns the
// host windows; elsewhere nothing. PeekMessageA does this itself.
void PumpHostEvents();

// Runs `source` at the start of every PeekMessageA, on the calling thread, outside the user
// stand-in's lock: a stand-in that posts messages of its own (winsock's socket events) looks for
// them there.
void AddMessageSource(std::function<void()> source);

// Sees every host event as it is taken (DirectInput keeps its device state this way).
// Listeners run on the thread that pumps and must not call back into the window functions.
using HostEventListener = std::function<void(const host::Event&)>;
int AddHostEventListener(HostEventListener listener);
void RemoveHostEventListener(int id);

// Whether the host composes typed text (turned on and off with WINNLSEnableIME): while it
// does, printable characters come from its text input and TranslateMessage makes only control
// characters.
void SetHostTextInput(bool on);
bool HostTextInputOn();

// Keys and buttons as the host last reported them (not the queue-synchronised state of
// GetKeyboardState): SDL scancodes, and mouse buttons 1 left, 2 middle, 3 right.
bool HostKeyDown(int scancode);
bool HostMouseButtonDown(int button);

// The DirectInput key code (set-1 scan code, 0x80 for extended keys) and the virtual-key code
// of a host scancode; 0 for keys without one.
int DikCodeOfScancode(int scancode);
int VirtualKeyOfScancode(int scancode);

// What UpdateLayeredWindow was last given for a window (the host cannot show per-pixel alpha:
// the host window shows the client part over black): the pixels are 32-bit rows as the source
// DIB held them.
struct LayeredImage {
    POINT position{};
    SIZE size{};
    COLORREF key = 0;
    BLENDFUNCTION blend{};
    DWORD flags = 0;
    std::vector<uint32_t> pixels;
};
bool LayeredWindowImageOf(HWND hwnd, LayeredImage* out);

// Display modes change only through ChangeDisplaySettingsA, so that windows follow the
// screen size and receive WM_DISPLAYCHANGE.

}  // namespace win32
