// Reading the slot screen back from captured frames: its LED counters, by the digits of the
// built cg/count.img, and the figures of the day's result screen.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/host.h"

namespace game_test {

// The value a counter slot (0 .. 2, the top band) shows: its digits left to right from the
// slot's x, up to the first cell that is all black. -1 when a cell matches no digit.
int32_t ReadCounter(const host::Frame& frame, int slot);

// The `cells` digit cells from (x, y) rightwards, one character each: the digit it shows on
// black, ' ' for an all-black cell, '?' for anything else.
std::string ReadDigitCells(const host::Frame& frame, int x, int y, int cells);

// Pixels where the result screen's value in the row at `y` differs from `value` drawn as the
// screen draws its numbers; 0 when it shows that value.
int ResultValueDifference(const host::Frame& result, int y, int32_t value);

}  // namespace game_test
