// The character ring of text input: every character and editing key the main window receives
// waits here for a key-input handle to take it.
#pragma once

#include <cstdint>

constexpr int kKeyInputRingSize = 1025;

// Empty when the positions are equal, full when the write position is one behind the read
// position, so 1,024 bytes are usable.
struct KeyInputRing {
    uint8_t bytes[kKeyInputRingSize];
    int32_t read_pos;
    int32_t write_pos;
};

extern KeyInputRing g_KeyInputRing;

// Stores the low byte of `code` at the write position; -1 when the ring is full.
int PutKeyInputChar(int code);
// 1 while the ring can take another byte, else 0.
int KeyInputRingHasRoom();
