// Automatic play's stop requests in the reel loop of a normal game: when each reel is stopped,
// counted in reel steps since the last stop that moved the timer on.
#pragma once

#include <cstdint>

struct SlotScreen;

// Requests the stops that are due at tick `now`; `t0` moves to `now` with each stop that
// resets the timer.
void RequestNormalAutoStops(SlotScreen& s, int32_t* t0, int32_t now);
// The same at the tick of this moment.
void RequestNormalAutoStops(SlotScreen& s, int32_t* t0);
