/*
 * Fills the ring that text input reads from, moving the write position but never the read
 * position. Typed bytes pass a one-byte holding slot first, so a lead byte enters together with
 * its second byte or not at all; PutKeyInputChar bypasses that slot.
 */
#include "library/system/key_input_ring.h"

#include "library/system/base_helpers.h"
#include "library/system/system_data.h"

KeyInputRing g_KeyInputRing;

namespace {

int32_t Next(int32_t pos) {
    return pos + 1 == kKeyInputRingSize ? 0 : pos + 1;
}

int32_t Room() {
    const KeyInputRing& r = g_KeyInputRing;
    // Adding the size keeps the dividend from going negative: read 0, write 0 gives 1024; read 5,
    // write 4 gives 0.
    return (r.read_pos - r.write_pos - 1 + kKeyInputRingSize) % kKeyInputRingSize;
}

// Callers check the room first: a write into a full ring would make the positions equal, which
// means empty.
void Put(uint8_t byte, int shift) {
    KeyInputRing& r = g_KeyInputRing;
    r.bytes[r.write_pos] = byte;
    r.shift[r.write_pos] = shift ? 1 : 0;
    r.write_pos = Next(r.write_pos);
}

}  // namespace

int PutKeyInputChar(int code) {
    KeyInputRing& r = g_KeyInputRing;
    if (!KeyInputRingHasRoom()) return -1;
    Put(static_cast<uint8_t>(code), 0);
    return 0;
}

int PutKeyInputTyped(int code, int shift) {
    KeyInputRing& r = g_KeyInputRing;
    const uint8_t byte = static_cast<uint8_t>(code);
    if (r.held_lead != 0) {
        const uint8_t lead = r.held_lead;
        r.held_lead = 0;
        if (IsKeyInputSecondByte(byte)) {
            if (Room() < 2) return -1;
            Put(lead, shift);
            Put(byte, shift);
            return 0;
        }
        // Whatever came instead, the lead byte alone is no character.
    }
    if (!IsKeyInputControlByte(byte) && IsMultiByteLead(&byte, g_System.char_set)) {
        r.held_lead = byte;
        return 0;
    }
    if (Room() < 1) return -1;
    Put(byte, shift);
    return 0;
}

int IsKeyInputControlByte(uint8_t byte) {
    return byte < 0x20 || byte == 0x7F ? 1 : 0;
}

int IsKeyInputSecondByte(uint8_t byte) {
    return byte >= 0x40 && byte != 0x7F ? 1 : 0;
}

int KeyInputRingHasRoom() {
    return Next(g_KeyInputRing.write_pos) != g_KeyInputRing.read_pos ? 1 : 0;
}
