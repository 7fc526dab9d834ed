// The option screen: sound on or off, full screen or window.
#pragma once

#include <cstdint>

struct StartupOptions;

// 1 when it was left with Enter (the title applies the screen mode again), 0 with Esc (the
// options as they were when it opened), -1 when the program must end.
int RunOptionScreen(StartupOptions* options);
