// The library's clocks and the two waits that pace the game.
#pragma once

#include <cstdint>

#include "library/system/date_record.h"

// timeGetTime with bit 31 cleared.
int32_t GetTickMilliseconds();
// Microseconds since an arbitrary origin; `use_cpu_clock` allows the time-stamp counter once
// the library is started.
uint64_t GetTickMicroseconds(int32_t use_cpu_clock);
// The same clocks as the library reads them for itself: unlike the two above, a read never
// serves the sound, since the library may hold its own locks there.
int32_t ReadTickMilliseconds();
uint64_t ReadTickMicroseconds(int32_t use_cpu_clock);
// Local year, month, day, hour, minute and second. Returns 0.
int GetLocalDateTime(DateRecord* out);
// Pumps messages once, sleeps and pumps for all but the last 4 ms, then spins. Returns 0.
int WaitMilliseconds(int32_t milliseconds);
// Waits for every key to be released, then for a press; the poll value of the press, or 0
// when the program must end; -1 with a line before start-up (no window takes keys).
int WaitForAnyKey();
