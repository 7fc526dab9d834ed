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
    uint8_t shift[kKeyInputRingSize];  // Shift was held as the byte's key went down
    uint8_t held_lead;                 // a typed lead byte waiting for its second, or 0
};

extern KeyInputRing g_KeyInputRing;

// Stores the low byte of `code` at the write position; -1 when the ring is full.
int PutKeyInputChar(int code);
// A byte typed into the window or an editing key's code, with whether Shift was held: a
// double-byte character's lead byte waits for its second, and the two go in together when
// both fit, else neither. -1 when it was left out.
int PutKeyInputTyped(int code, int shift);
// 1 while the ring can take another byte, else 0.
int KeyInputRingHasRoom();
// Bytes no text holds: below a space, and DEL.
int IsKeyInputControlByte(uint8_t byte);
// Whether the byte can follow a lead byte as the second of its character.
int IsKeyInputSecondByte(uint8_t byte);
