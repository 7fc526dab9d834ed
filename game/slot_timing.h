// Elapsed time on the library's 31-bit millisecond tick, which wraps round.
#pragma once

#include <cstdint>

// Milliseconds from `from` to `now`, taken round the tick's wrap so that a wait never stalls.
inline int32_t ElapsedTicks(int32_t from, int32_t now) {
    return static_cast<int32_t>((static_cast<uint32_t>(now) - static_cast<uint32_t>(from)) &
                                0x7FFFFFFFu);
}

// Milliseconds since `from`.
int32_t TicksSince(int32_t from);
// The tick now.
int32_t TickNow();
