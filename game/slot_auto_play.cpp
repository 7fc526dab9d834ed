/*
 * Decides in each pass of the reel loop which spinning reels automatic play stops. A pending bonus
 * trigger is looked at first, then the play mode; with no matching branch nothing is requested.
 * The stops share one timer, *t0, which the caller keeps between passes. A request only changes
 * the run state; ReelLoop then calls StopReel for it.
 */
#include "game/slot_auto_play.h"

#include "game/game_random.h"
#include "game/machine_state.h"
#include "game/reel_strips.h"
#include "game/slot_timing.h"

namespace {

// With a bonus trigger pending, every reel waits for the index that lines the bonus up.
constexpr int32_t kTriggerStopSteps = 50;
constexpr int32_t kRegStopIndex[kReelCount] = {2, 1, 5};
constexpr int32_t kBigStopIndex[kReelCount] = {16, 9, 13};
constexpr int32_t kNormalStopSteps[kReelCount] = {32, 52, 79};
// Counted from the stop of reel 0, so its own entry is not read.
constexpr int32_t kQzLaterStopSteps[kReelCount] = {0, 26, 52};
constexpr int32_t kTwoChoiceSteps = 26;
constexpr int32_t kTwoChoiceReel1Steps = 28;
constexpr int32_t kHyperReel1Spread = 10;

struct AutoStops {
    SlotScreen& s;
    int32_t* t0;
    int32_t now;

    // At reelSpeed 20 a limit of 26 steps is reached after 520 ms.
    bool Due(int reel, int32_t steps) const {
        return s.reelRunState[reel] == kReelSpinning &&
               ElapsedTicks(*t0, now) >= steps * s.machine.reelSpeed;
    }
    void Request(int reel, bool resets) {
        s.reelRunState[reel] = kReelStopRequested;
        if (resets) *t0 = now;
    }
    // A request sets the elapsed time to 0, so the reels tested after it in this pass are no
    // longer due.
    void AtIndexes(const int32_t (&indexes)[kReelCount]) {
        for (int r = 0; r < kReelCount; ++r)
            if (Due(r, kTriggerStopSteps) && StopIndexOf(ReelPos(s.machine, r)) == indexes[r])
                Request(r, true);
    }
};

}  // namespace

void RequestNormalAutoStops(SlotScreen& s, int32_t* t0, int32_t now) {
    const MachineState& m = s.machine;
    const int32_t* state = s.reelRunState;
    AutoStops a{s, t0, now};
    if (m.pendingTrigger == kTriggerReg) {
        a.AtIndexes(kRegStopIndex);
    } else if (m.pendingTrigger == kTriggerBig) {
        a.AtIndexes(kBigStopIndex);
    } else if (m.playMode == kModeQz && state[0] == kReelStopped) {
        for (int r = 1; r < kReelCount; ++r)
            if (a.Due(r, kQzLaterStopSteps[r])) a.Request(r, false);
    } else if (m.playMode == kModeNormal || m.playMode == kModeQz) {
        // Only reel 0 resets the timer: reels 1 and 2 both count from its stop.
        for (int r = 0; r < kReelCount; ++r)
            if (a.Due(r, kNormalStopSteps[r])) a.Request(r, r == 0);
    } else if (m.playMode == kModeSuperQz || m.playMode == kModeHyperQz) {
        // The reel to stop first, then the other, then reel 1.
        const int32_t extra = m.playMode == kModeHyperQz ? GameRandomUpTo(kHyperReel1Spread) : 0;
        // In hyper QZ `extra` is drawn again on each call, so the limit changes from pass to pass.
        if (state[1] == kReelStopped && state[2] == kReelStopped &&
            a.Due(0, kTwoChoiceReel1Steps + extra))
            a.Request(0, true);
        // RunLottery gives this same reel the second-colour stop button; keep the two choices
        // alike.
        const int first = s.extra.qzFirstStopSide == 0 ? 1 : 2;
        if (a.Due(first, kTwoChoiceSteps)) a.Request(first, true);
        if (state[1] == kReelStopped && a.Due(2, kTwoChoiceSteps))
            a.Request(2, true);
        else if (state[2] == kReelStopped && a.Due(1, kTwoChoiceSteps))
            a.Request(1, true);
    }
}

void RequestNormalAutoStops(SlotScreen& s, int32_t* t0) {
    RequestNormalAutoStops(s, t0, TickNow());
}
