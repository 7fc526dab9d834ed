// The ground floor knows nothing of the floors above it. Where it must reach them (a fatal
// error shuts everything down; the pump drives sound, movies and window-mode changes), it
// calls through these, which the frame fills in when the library starts. Each may be null
// before that.
#pragma once

struct UpwardCalls {
    int (*shut_down)() = nullptr;
};

extern UpwardCalls g_UpwardCalls;
