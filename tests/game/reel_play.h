// The reels of one game played without drawing, the way the reel loops move and stop them,
// and every window a role can end on.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <tuple>

#include "game/machine_state.h"

namespace game_test {

// Draws that always give the lowest and the highest value of their range.
inline int32_t LowDraw(int32_t) {
    return 0;
}
inline int32_t HighDraw(int32_t n) {
    return n;
}

// The machine's reels at rest on stop indexes, for a role and play mode.
SlotScreen ReelMachine(int32_t role, int32_t playMode, int32_t firstStopSide = 0);

// Reel loop passes: every running reel moves 15 px, `requestAt(pass)` may name a reel to stop
// (or -1), then the stop steps run; until all three stop. False when a reel was still turning
// after `maxPasses`.
bool PlayReels(SlotScreen& s, const std::function<int(int pass)>& requestAt, int maxPasses = 2000);

// Requests `reel` (spinning from where it stands) and plays passes until it has stopped; the
// other reels that turn keep turning. False when it never stopped.
bool StopOneReel(SlotScreen& s, int reel, int maxPasses = 2000);

// A game's end: stop indexes of reels 1 .. 3 and the role left after the stops.
using Ending = std::tuple<int32_t, int32_t, int32_t, int32_t>;

// Every ending of the reels stopped one after another in any order, each requested at any
// position (multiples of 15) of the reels still turning, from a machine made by `start`.
// The random pairs of the chains are decided by `drawSource` (see SetGameRandomSource).
std::set<Ending> EveryEnding(const std::function<SlotScreen()>& start,
                             int32_t (*drawSource)(int32_t n));

// Lines of a window at the stop indexes (FindWinningLines).
void LinesAt(int32_t i1, int32_t i2, int32_t i3, int32_t lines[5]);

}  // namespace game_test
