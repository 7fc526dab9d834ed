// How other stand-ins (Direct3D, GDI presents, DirectInput) reach the host window behind
// an HWND.
#pragma once

#include <functional>

#include "platform/host/host.h"
#include "platform/win32/types.h"

namespace win32 {

// The host window id of a top-level window, 0 when the HWND is not one.
int HostWindowOf(HWND hwnd);
// Client size of the window in pixels (0 x 0 for an unknown window).
void ClientSizeOf(HWND hwnd, int& width, int& height);

// Takes the host's pending events and turns them into messages of the thread that owns the
// host windows; elsewhere nothing. PeekMessageA does this itself.
void PumpHostEvents();

// Sees every host event as it is taken (DirectInput keeps its device state this way).
// Listeners run on the thread that pumps and must not call back into the window functions.
using HostEventListener = std::function<void(const host::Event&)>;
int AddHostEventListener(HostEventListener listener);
void RemoveHostEventListener(int id);

// Keys and buttons as the host last reported them (not the queue-synchronised state of
// GetKeyboardState): SDL scancodes, and mouse buttons 1 left, 2 middle, 3 right.
bool HostKeyDown(int scancode);
bool HostMouseButtonDown(int button);

// The DirectInput key code (set-1 scan code, 0x80 for extended keys) and the virtual-key code
// of a host scancode; 0 for keys without one.
int DikCodeOfScancode(int scancode);
int VirtualKeyOfScancode(int scancode);

// Display modes change only through ChangeDisplaySettingsA, so that windows follow the
// screen size and receive WM_DISPLAYCHANGE.

}  // namespace win32
