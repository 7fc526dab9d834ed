// Reading the slot screen back from captured frames: its LED counters, by the digits of the
// built cg/count.img.
#pragma once

#include <cstdint>

#include "platform/host/host.h"

namespace game_test {

// The value a counter slot (0 .. 2, the top band) shows: its digits left to right from the
// slot's x, up to the first cell that is all black. -1 when a cell matches no digit.
int32_t ReadCounter(const host::Frame& frame, int slot);

}  // namespace game_test
