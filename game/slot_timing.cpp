/*
 * Reads the library's tick and measures waits against it.
 */
#include "game/slot_timing.h"

#include "library/doriz.h"

int32_t TicksSince(int32_t from) {
    return ElapsedTicks(from, GetTickMilliseconds());
}

int32_t TickNow() {
    return GetTickMilliseconds();
}
