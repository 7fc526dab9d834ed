// Presenting DIB rows to a window: StretchDIBits, and the window path that SetDIBitsToDevice
// needs for a window's DC. Each window keeps its client image, so a partial present keeps the
// rest of the picture; every call shows the whole client image on the host window.
#pragma once

#include "platform/win32/gdi/dib.h"
#include "platform/win32/types.h"

constexpr DWORD SRCCOPY = 0x00CC0020;

// Source y counts from the bottom of the picture (its height minus the lower edge), also for
// top-down rows. Returns the number of rows drawn, 0 for a DC or kind it cannot draw.
int StretchDIBits(HDC dc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src,
                  int y_src, int src_width, int src_height, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop);

namespace win32 {
// The rows of a DIB at 1:1 into a window DC (the window side of SetDIBitsToDevice); 0 when the
// DC is not a window's.
int SetDIBitsToWindow(HDC dc, int x_dest, int y_dest, DWORD width, DWORD height, int x_src,
                      int y_src, UINT start_scan, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage);
}  // namespace win32
