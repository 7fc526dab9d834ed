// How other stand-ins (Direct3D, GDI presents, DirectInput) reach the host window behind
// an HWND.
#pragma once

#include "platform/win32/types.h"

namespace win32 {

// The host window id of a top-level window, 0 when the HWND is not one.
int HostWindowOf(HWND hwnd);
// Client size of the window in pixels (0 x 0 for an unknown window).
void ClientSizeOf(HWND hwnd, int& width, int& height);

}  // namespace win32
