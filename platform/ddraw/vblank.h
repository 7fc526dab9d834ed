// The display's vertical blank on the host clock: blanks fall on every multiple of the period
// since the clock started.
//
// Switch: "ddraw.vblank_period_us" = N sets the period in microseconds; without it the period
// follows the host's refresh rate.
#pragma once

#include <cstdint>

namespace ddraw {

uint64_t VBlankPeriodMicroseconds();
// Sleeps on the host clock until the next blank begins.
void WaitForVBlank();

}  // namespace ddraw
