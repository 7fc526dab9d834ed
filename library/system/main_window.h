// The library's main window: creation during start-up, and bringing it to the front.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

// 0, or -1 when the program must not start (a second start, no window); the quit flag is
// then set.
int CreateMainWindow();
void BringWindowToForeground(HWND hwnd, int32_t topmost);
