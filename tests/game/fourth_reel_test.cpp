// The fourth reel's strip: the copy that fills the window and the wrap at either end, and
// where a run of each pattern comes to rest.
#include <gtest/gtest.h>

#include "game/fourth_reel.h"
#include "game/machine_state.h"
#include "tests/game/range_draws.h"
#include "tests/game/slot_fixture.h"

namespace {

struct Frame {
    int32_t x;  // before the call
    bool copy;  // a copy is drawn
    int32_t copyX;
    int32_t after;  // x after the call
};

TEST(FourthReel, TheStripWrapsEvery1000PixelsWithACopyInTheWindow) {
    const Frame frames[] = {
        {208, false, 0, 208},    {198, false, 0, 198},    {-542, false, 0, -542},
        {-552, true, 448, -552}, {-782, true, 218, -782}, {-792, true, 208, 208},
        {218, true, -782, 218},  {448, true, -552, 448},  {458, true, -542, -542},
    };
    for (const Frame& f : frames) {
        MachineState m = FreshMachineState(9);
        m.fourthReelX = f.x;
        const FourthReelCopy copy = WrapFourthReel(m);
        EXPECT_EQ(copy.drawn, f.copy) << f.x;
        if (f.copy) {
            EXPECT_EQ(copy.x, f.copyX) << f.x;
        }
        EXPECT_EQ(m.fourthReelX, f.after) << f.x;
    }
}

// Steps of a run with action 3 from x until the pattern's stop point.
int StepsToStop(int32_t pattern, int32_t direction, int32_t x) {
    MachineState m = FreshMachineState(9);
    m.fourthReelX = x;
    m.fourthReelDirection = direction;
    for (int steps = 1; steps <= 400; ++steps) {
        StepFourthReel(m);
        WrapFourthReel(m);
        if (m.fourthReelX == FourthReelStopX(pattern)) return steps;
    }
    return -1;
}

TEST(FourthReel, ARunStopsOnThePatternsFace) {
    EXPECT_EQ(StepsToStop(2, 0, 208), 25);   // left to face 1
    EXPECT_EQ(StepsToStop(2, 1, 208), 75);   // right, round the wrap
    EXPECT_EQ(StepsToStop(0, 0, 208), 100);  // a whole turn back to rest
    EXPECT_EQ(StepsToStop(1, 1, 208), 25);   // face 3 comes in from the left
    EXPECT_EQ(StepsToStop(3, 0, -42), 25);
    const int32_t stops[] = {208, -542, -42, -292, 208, -542, -42, -292, kFourthReelShake,
                             -42, -292};
    for (int32_t p = 0; p <= 10; ++p) EXPECT_EQ(FourthReelStopX(p), stops[p]) << p;
    EXPECT_EQ(FourthReelStopX(11), kFourthReelNoStop);
    EXPECT_EQ(FourthReelStopX(-1), kFourthReelNoStop);
}

class FourthReelDrawn : public game_test::SlotLibraryTest {};

// The shake ends a run in 40 frames drawn about the strip's x and leaves x as it was, wherever
// the movers had brought it; the next draw shows the strip there.
TEST_F(FourthReelDrawn, TheShakeLeavesTheStripsXAsItWas) {
    for (const int32_t x : {208, -282, -552}) {
        SCOPED_TRACE(x);
        game_test::RangeDraws draws;
        SlotScreen s;
        ResetSlotScreen(&s, 0, nullptr, nullptr);
        s.machine.reelSpeed = 1;
        s.machine.fourthReelX = x;
        s.machine.fourthReelAction = kFourthStopping;
        s.machine.fourthReelPattern = 8;
        DrawFourthReel(s);
        EXPECT_EQ(s.machine.fourthReelAction, kFourthIdle);
        EXPECT_EQ(s.machine.fourthReelX, x);
        EXPECT_EQ(draws.Count(1), 40);
    }
}

}  // namespace
