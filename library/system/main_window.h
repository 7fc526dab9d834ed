// The library's main window: creation during start-up, and bringing it to the front.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

// True, with a line on stderr and the quit flag set, when a copy of this program (a window of
// the class CreateMainWindow would register) is already running and a second start is not
// allowed. Asked before the log file is made: that file is the running copy's.
bool RefuseSecondStart();
// Lets go of the claim a start that was not refused holds, once its window is gone (or the
// start failed), so that the next start may run.
void ReleaseStartClaim();
// 0, or -1 when the program must not start (a second start, no window); the quit flag is
// then set.
int CreateMainWindow();
void BringWindowToForeground(HWND hwnd, int32_t topmost);
