// Window mode and full screen, the window styles of both, sizing the window from the screen
// size and the window scale, the window's shut-down, and small window queries.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct WindowStyleEntry {
    uint32_t window_style;
    uint32_t window_ex_style;
    uint32_t full_screen_style;
    uint32_t full_screen_ex_style;
};
extern const WindowStyleEntry WindowStyleTable[10];

// The screen size the window is made for: graphics' request, 640x480 before graphics is there.
void RequestedScreenSize(int& w, int& h);

// Where a window of the given styles goes: its client area the screen size times the window
// scale plus `extra_height` (or the client size set), centred on the desktop unless a position
// is set.
struct WindowPlacement {
    int x, y, width, height;
    int caption_height;  // from the window's top to its client area
};
WindowPlacement PlaceWindow(int width, int height, int extra_height, uint32_t style,
                            uint32_t ex_style);

// The window-mode style and extended style of the current style index with the additions
// of the settings.
uint32_t WindowModeStyle();
uint32_t WindowModeExStyle();

int SetWindowModeFlag(int flag);
int ApplyWindowStyle();
int UpdateWindowSize();
int SetMenuVisible(int show);
int DestroyMainWindow();
int GetWindowClosedFlag();
HWND GetMainWindowHandle();
int GetWindowModeFlag();
int GetActiveFlag();
int GetAlwaysRunFlag();
int IsMmxAvailable();
int GetCloseRequestedFlag();
int GetDisplaySize(int* width, int* height, int* color_bits);
double GetWindowScale(double* x, double* y);
int GetWindowClientScreenRect(RECT* rect);
int SetWindowTitleText(const char* text);
