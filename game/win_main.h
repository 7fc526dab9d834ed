// The game's entry: names the window, starts the library, runs the title screen and shuts down.
#pragma once

#include "platform/win32/win32.h"

// -1 when the library cannot start, else 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line,
                   int show_flag);
