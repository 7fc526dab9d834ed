// The ground floor knows nothing of the floors above it. Where it must reach them, it calls
// through these, which the frame fills in when the library starts; each is null before that.
#pragma once

#include "platform/win32/win32.h"

struct UpwardCalls {
    // A fatal error shuts the whole library down.
    int (*shut_down)() = nullptr;
    // The main window's procedure, for its class.
    WNDPROC window_proc = nullptr;
    // The screen size the window is made for (graphics owns it).
    int (*screen_size)(int* width, int* height) = nullptr;
    // The screen's colour depth, which a surface of the screen's kind follows (graphics owns it).
    int (*color_bit_depth)() = nullptr;
    // The pump's work above the ground floor: refills of streams and sample players (on one
    // processor, where no thread does it), music segments, restoring movies while inactive,
    // a window-mode switch asked for by the window's maximise box, the full-screen menu.
    void (*serve_sound)() = nullptr;
    void (*poll_music)() = nullptr;
    void (*restore_movies)() = nullptr;
    int (*change_window_mode)(int mode) = nullptr;
    int (*update_menu_auto_display)() = nullptr;
};

extern UpwardCalls g_UpwardCalls;
