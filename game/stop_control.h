// Stop control: a stop request lets the reel slide on, symbol by symbol, until it reaches an
// index that the role's stop chain accepts. Each role has its own chains; those of REG and
// BIG depend on the reels already stopped.
#pragma once

#include <cstdint>
#include <span>

struct SlotScreen;

// What decides whether a pair of a chain applies at an evaluation.
enum class PairCondition : uint8_t {
    kAlways,
    kDrawBelow4Of4,     // RandomUpTo(4) < 4
    kDraw3AtLeast2,     // RandomUpTo(3) is 2 or 3
    kDraw2Is2,          // RandomUpTo(2) == 2
    kBottom1Chochin,    // reel 1's bottom row shows the lantern
    kBottom1Replay,     // reel 1's bottom row shows replay
    kBottom1NotReplay,  // ... anything else
};

// Bound T and target V: for index i the last applying pair with i < T gives the target.
struct ChainPair {
    int8_t bound;
    int8_t target;
    PairCondition condition;
};

enum ChainId : uint8_t {
    k1A,
    k1B,
    k1C,
    k1D,
    k1E,
    k1F,
    k1G,
    k1H,
    k2A,
    k2B,
    k2C,
    k2D,
    k2E,
    k2F,
    k2F3,
    k2G,
    k2H,
    k2I,
    k2J,
    k2K,
    k2L,
    k2M,
    k2N,
    k2P,
    k2Q,
    k2R,
    k2S,
    k2T,
    k2U,
    k2V,
    k2W,
    k2X,
    k2Y,
    k2Z,
    k2a,
    k2b,
    k2c,
    k3A,
    k3B,
    k3C,
    k3D,
    k3E,
    k3F,
    k3G,
    k3H,
    k3I,
    k3J,
    k3K,
    k3L,
    k3M,
    k3N,
    k3P,
    k3Q,
    k3R,
    k3S,
    kChainCount,
    // The reel has no stop point for what the others show: it comes to rest where the
    // window lines up nothing.
    kChainRestOnNothing = kChainCount,
};

struct StopChain {
    const char* name;  // 2F3 is 2F with the drawn pair 4→3
    std::span<const ChainPair> pairs;
};
extern const StopChain kStopChains[kChainCount];

// No target: any value outside 0 .. 20.
constexpr int32_t kNoTarget = -1;

// The chain's target at `index`; conditioned pairs draw their numbers here, and only when the
// index is below their bound. `bottom1` is reel 1's bottom symbol.
int32_t EvaluateStopChain(ChainId chain, int32_t index, int32_t bottom1);

// The chain each reel takes now: by role, play mode, the other reels' run states and what
// they show. The QZ two-choice sets roleFlag to 0 when the wrong reel is stopped first.
ChainId SelectChainReel1(SlotScreen& s);
ChainId SelectChainReel2(SlotScreen& s);
ChainId SelectChainReel3(SlotScreen& s);

// The target for the current stop index of `reel` (0 .. 2), or kNoTarget.
int32_t ChooseStopIndex(SlotScreen& s, int reel);

// Draws, moves the fourth reel and waits after one 15 px step of a slide; -1 ends the slide.
using StopStepFrame = int (*)(SlotScreen& s, int reel);

// One stop step of a reel in run state 3: it slides to the next symbol boundary (the running
// reels move with it, `frame` after each step; null draws nothing) and stops there when the
// boundary is the chosen index. True when it stopped.
bool RunStopStep(SlotScreen& s, int reel, StopStepFrame frame);

// The fourth reel's movement in a stop step of `reel`.
void MoveFourthReelInStopStep(SlotScreen& s, int reel);

// The stop step of `reel` (0 .. 2) with its drawing, as the reel loops call it.
void StopReel(SlotScreen& s, int reel);
