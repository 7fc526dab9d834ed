#include "library/system/key_input_ring.h"

KeyInputRing g_KeyInputRing;

namespace {

int32_t Next(int32_t pos) {
    return pos + 1 == kKeyInputRingSize ? 0 : pos + 1;
}

}  // namespace

int PutKeyInputChar(int code) {
    KeyInputRing& r = g_KeyInputRing;
    if (!KeyInputRingHasRoom()) return -1;
    r.bytes[r.write_pos] = static_cast<uint8_t>(code);
    r.write_pos = Next(r.write_pos);
    return 0;
}

int KeyInputRingHasRoom() {
    return Next(g_KeyInputRing.write_pos) != g_KeyInputRing.read_pos ? 1 : 0;
}
