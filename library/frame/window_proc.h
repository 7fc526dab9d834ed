// The main window's procedure and the helpers it uses.
#pragma once

#include "platform/win32/win32.h"

LRESULT MainWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
int OnWindowMove(LPARAM lparam);
// -1 without a saved screen image (this system never saves one).
int RepaintFromSavedScreen(HDC dc);
