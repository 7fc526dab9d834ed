// The start-up options, kidou.dat: two little-endian 32-bit words, the sound flag and the
// window flag.
#pragma once

#include <cstdint>

struct StartupOptions {
    int32_t soundOn;     // 1 sound effects and music on, 0 off
    int32_t windowMode;  // 1 window, 0 full screen
};

// A missing file gives sound on and window mode; a stored value other than 0 or 1 leaves its
// flag at 0, and so does a word the file is too short to hold.
void ReadStartupOptions(StartupOptions* options);
// A file that cannot be written keeps what it held, without a message.
void WriteStartupOptions(const StartupOptions& options);
