// Bringing the drawn picture to the window, the front-screen timer, the vertical-blank waits,
// screen-mode changes with their fall-backs, and reading the drawn picture back.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct GraphImage;

constexpr UINT_PTR kFrontScreenTimerId = 32767;

int PresentBackScreen();
int PresentBackScreenRect(const RECT* rect);
int PresentBackBufferNow();
void CALLBACK WindowRefreshTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
// Returns the previous setting, so that callers can put it back.
int SetPresentWaitVBlank(int flag);
int GetPresentWaitVBlank();
int SetScreen320x240Flag(int flag);
int WaitVSyncTimed();
int MeasureVSyncPeriod();
int64_t GetVSyncPeriod();
int ApplyDisplayMode();
int SetScreenResolution(int width, int height, int color_bits, int refresh_rate);
int ChangeScreenMode(int width, int height, int color_bits, int force, int refresh_rate);
int LockDrawScreen(const RECT* rect, GraphImage* image);
// LockDrawScreen for the library's own reads; a null caller refuses without a line.
int LockDrawTarget(const RECT* rect, GraphImage* image, const char* caller);
int UnlockDrawScreen();
int CopyDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph);
// The draw target's rectangle (right and bottom excluded, inside the target) as an RGB PNG,
// pending draws included.
int SaveScreenPicture(int x1, int y1, int x2, int y2, const char* path);
