// Automatic play's stops in a normal game: when each reel is asked to stop by play mode and
// trigger, counted in reel steps on the 31-bit tick, also across the tick's wrap.
#include <gtest/gtest.h>

#include <vector>

#include "game/machine_state.h"
#include "game/slot_auto_play.h"
#include "game/slot_timing.h"
#include "tests/game/range_draws.h"
#include "tests/game/reel_play.h"

namespace {

constexpr int32_t kSpeed = 9;

// Asks every 9 ms from `t0` until `untilMs`; the tick of each reel's request, -1 for none.
std::vector<int32_t> RequestTicks(SlotScreen s, int32_t t0, int32_t untilMs,
                                  bool stopAtOnce = true) {
    std::vector<int32_t> at(kReelCount, -1);
    int32_t timer = t0;
    for (int32_t ms = 0; ms <= untilMs; ms += kSpeed) {
        const int32_t now = static_cast<int32_t>((static_cast<uint32_t>(t0) + ms) & 0x7FFFFFFF);
        RequestNormalAutoStops(s, &timer, now);
        for (int r = 0; r < kReelCount; ++r) {
            if (s.reelRunState[r] != kReelStopRequested) continue;
            at[r] = ms;
            // The reel stops at once, where it stands.
            if (stopAtOnce) s.reelRunState[r] = kReelStopped;
        }
    }
    return at;
}

SlotScreen Spinning(int32_t mode, int32_t side = 0) {
    SlotScreen s = game_test::ReelMachine(kRoleNone, mode, side);
    s.machine.reelSpeed = kSpeed;
    s.machine.autoPlayMode = kAutoLong;
    return s;
}

TEST(SlotAutoPlay, ElapsedTimeRunsRoundTheTicksWrap) {
    EXPECT_EQ(ElapsedTicks(100, 350), 250);
    EXPECT_EQ(ElapsedTicks(0x7FFFFFF0, 0x10), 0x20);
    EXPECT_EQ(ElapsedTicks(0x7FFFFFFF, 0), 1);
}

TEST(SlotAutoPlay, NormalGamesStopLeftToRight) {
    // Reel 1 after 32 steps (which sets the timer), reels 2 and 3 52 and 79 steps after it.
    const std::vector<int32_t> at = RequestTicks(Spinning(kModeNormal), 1000, 2000);
    EXPECT_EQ(at, (std::vector<int32_t>{32 * kSpeed, (32 + 52) * kSpeed, (32 + 79) * kSpeed}));
}

TEST(SlotAutoPlay, TheTickWrapDoesNotStallTheStops) {
    const std::vector<int32_t> at = RequestTicks(Spinning(kModeNormal), 0x7FFFFF00, 2000);
    EXPECT_EQ(at, (std::vector<int32_t>{32 * kSpeed, (32 + 52) * kSpeed, (32 + 79) * kSpeed}));
}

TEST(SlotAutoPlay, QzTimeStopsReelTwoSoonerOnceReelOneStopped) {
    const std::vector<int32_t> at = RequestTicks(Spinning(kModeQz), 1000, 2000);
    EXPECT_EQ(at, (std::vector<int32_t>{32 * kSpeed, (32 + 26) * kSpeed, (32 + 52) * kSpeed}));
}

TEST(SlotAutoPlay, SuperQzStopsTheLitReelFirstAndReelOneLast) {
    for (int32_t side : {0, 1}) {
        const std::vector<int32_t> at = RequestTicks(Spinning(kModeSuperQz, side), 1000, 2000);
        const int first = side == 0 ? 1 : 2, second = side == 0 ? 2 : 1;
        EXPECT_EQ(at[first], 26 * kSpeed) << side;
        EXPECT_EQ(at[second], 52 * kSpeed) << side;
        EXPECT_EQ(at[0], (52 + 28) * kSpeed) << side;
    }
    // Hyper QZ waits up to 10 steps more for reel 1, drawn in every pass.
    game_test::RangeDraws draws;
    for (int i = 0; i < 100; ++i) draws.On(10, {10});
    const std::vector<int32_t> at = RequestTicks(Spinning(kModeHyperQz, 0), 1000, 2000);
    EXPECT_EQ(at[0], (52 + 38) * kSpeed);
    EXPECT_GE(draws.Count(10), 90);
}

TEST(SlotAutoPlay, ADueBonusStopsEachReelOnItsIndex) {
    struct Case {
        int32_t trigger;
        int32_t indexes[3];
    };
    for (const Case& c : {Case{kTriggerBig, {16, 9, 13}}, Case{kTriggerReg, {2, 1, 5}}}) {
        SlotScreen s = Spinning(kModeNormal);
        s.machine.pendingTrigger = c.trigger;
        int32_t timer = 0;
        // Each reel turns past its index before and after the wait of 50 steps.
        for (int32_t pass = 0; pass < 600; ++pass) {
            for (int r = 0; r < kReelCount; ++r) {
                if (s.reelRunState[r] != kReelSpinning) continue;
                ReelPos(s.machine, r) = (ReelPos(s.machine, r) + 15) % 1260;
            }
            RequestNormalAutoStops(s, &timer, pass * kSpeed);
            for (int r = 0; r < kReelCount; ++r) {
                if (s.reelRunState[r] != kReelStopRequested) continue;
                EXPECT_EQ(ReelPos(s.machine, r) / 60, c.indexes[r]) << "reel " << r + 1;
                s.reelRunState[r] = kReelStopped;
            }
        }
        for (int r = 0; r < kReelCount; ++r) EXPECT_EQ(s.reelRunState[r], kReelStopped);
    }
}

}  // namespace
