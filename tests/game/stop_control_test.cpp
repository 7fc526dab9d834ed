// Stop control: the chains' stop points, where a slide from an index ends, which chain a reel
// takes, the QZ two-choice, the slide to the next boundary, and reels that must come to rest.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/game_random.h"
#include "game/line_evaluation.h"
#include "game/machine_state.h"
#include "game/reel_strips.h"
#include "game/stop_control.h"
#include "tests/game/reel_play.h"
#include "tests/game/scripted_random.h"

namespace {

using game_test::Draw;
using game_test::ReelMachine;
using game_test::ScriptedRandom;

using game_test::HighDraw;
using game_test::LowDraw;

ChainId ChainNamed(const std::string& name) {
    for (int c = 0; c < kChainCount; ++c)
        if (name == kStopChains[c].name) return static_cast<ChainId>(c);
    ADD_FAILURE() << "no chain " << name;
    return k1A;
}

std::vector<int32_t> StopPoints(ChainId chain, int32_t bottom1) {
    std::vector<int32_t> points;
    for (int32_t i = 0; i < kStripLength; ++i)
        if (EvaluateStopChain(chain, i, bottom1) == i) points.push_back(i);
    return points;
}

// Where a slide that starts at `start` comes to rest: the first index that is its own target.
int32_t SlideEnd(ChainId chain, int32_t start, int32_t bottom1 = kSymbolTool) {
    for (int32_t n = 0, i = start; n < 2 * kStripLength; ++n, i = (i + 1) % kStripLength)
        if (EvaluateStopChain(chain, i, bottom1) == i) return i;
    return -1;
}

struct ChainPoints {
    const char* chain;
    std::vector<int32_t> points;
};

// The stop points as the chains' list gives them, for comparison with the pairs.
const ChainPoints kListedPoints[] = {
    {"1A", {0, 4, 9, 13, 17}},
    {"1B", {0, 4, 9, 13, 17, 19}},
    {"1C", {2, 7, 11, 15, 17, 19}},
    {"1D", {1, 5, 10, 14, 18}},
    {"1E", {1, 3, 6, 8, 10, 12, 14, 16, 20}},
    {"1F", {0, 5, 9, 13, 18}},
    {"1G", {5, 9, 13, 18, 20}},
    {"1H", {3, 6, 8, 10, 12, 14, 16, 20}},
    {"2A", {1, 5, 8, 12, 15, 19}},
    {"2B", {1, 4, 8, 11, 15, 18}},
    {"2C", {0, 4, 7, 11, 14, 18}},
    {"2D", {2, 6, 9, 13, 16, 20}},
    {"2E", {0, 3, 7, 10, 14, 17}},
    {"2F", {4, 7, 10, 14, 17}},
    {"2G", {3, 7, 10, 14, 17}},
    {"2H", {2, 4, 6, 10, 11, 13, 16, 18, 20}},
    {"2I", {0, 5, 7, 12, 14, 19}},
    {"2J", {2, 4, 6, 9, 13, 16, 20}},
    {"2K", {1, 4, 6, 8, 11, 13, 16, 18, 19}},
    {"2L", {1, 5, 8, 12, 16, 19}},
    {"2M", {4, 7, 11, 14, 18}},
    {"2N", {0, 3, 5, 7, 12, 14, 19}},
    {"2P", {2, 6, 9, 13, 16, 18, 20}},
    {"2Q", {0, 3, 7, 10, 14, 17, 19}},
    {"2R", {0, 4, 7, 10, 14, 17}},
    {"2S", {2, 6, 10, 11, 13, 16, 18, 20}},
    {"2T", {2, 6, 9, 11, 13, 18, 20}},
    {"2U", {0, 5, 7, 10, 14, 17}},
    {"2V", {0, 5, 10, 12, 17, 19}},
    {"2W", {0, 3, 4, 7, 10, 14, 17}},
    {"2X", {3, 6, 10, 13, 17, 20}},
    {"2Y", {0, 4, 7, 11, 14, 18}},
    {"2Z", {2, 4, 6, 11, 13, 18, 20}},
    {"2a", {0, 3, 5, 10, 12, 17}},
    {"2b", {0, 1, 6, 7, 11, 14, 18}},
    {"2c", {0, 7, 10, 14, 17}},
    {"3A", {2, 5, 9, 12, 16, 19}},
    {"3B", {0, 4, 7, 11, 18}},
    {"3C", {0, 4, 7, 11, 14, 18}},
    {"3D", {3, 6, 10, 13, 17, 20}},
    {"3E", {0, 3, 7, 9, 12, 14, 19}},
    {"3F", {2, 9, 10, 13, 17, 20}},
    {"3H", {0, 3, 7, 11, 14, 18}},
    {"3I", {0, 3, 7, 11, 14, 17}},
    {"3J", {2, 3, 6, 9, 12, 16, 17, 20}},
    {"3K", {0, 3, 7, 9, 14}},
    {"3L", {2, 5, 9, 10, 13, 17, 20}},
    {"3M", {0, 4, 7, 10, 14, 17}},
    {"3N", {2, 3, 6, 10, 12, 16, 17, 20}},
};

TEST(StopChains, StopPointsAreThoseListed) {
    SetGameRandomSource(&LowDraw);  // no chain here draws
    for (const ChainPoints& c : kListedPoints)
        EXPECT_EQ(StopPoints(ChainNamed(c.chain), kSymbolTool), c.points) << c.chain;
    SetGameRandomSource(nullptr);
}

TEST(StopChains, ConditionalPairsAddTheirStopPoints) {
    struct Case {
        const char* chain;
        int32_t (*draws)(int32_t);
        int32_t bottom1;
        std::vector<int32_t> points;
    };
    const Case cases[] = {
        {"2F3", &LowDraw, kSymbolTool, {3, 4, 7, 10, 14, 17}},  // RandomUpTo(4) below 4
        {"2F3", &HighDraw, kSymbolTool, {4, 7, 10, 14, 17}},
        {"3G", &HighDraw, kSymbolTool, {0, 2, 7, 9, 12, 14, 16, 19}},  // RandomUpTo(3) 2 or 3
        {"3G", &LowDraw, kSymbolTool, {0, 2, 9, 12, 14, 16, 19}},
        {"3R", &HighDraw, kSymbolTool, {0, 2, 7, 9, 14, 16}},  // RandomUpTo(2) is 2
        {"3R", &LowDraw, kSymbolTool, {2, 7, 9, 16}},
        {"3P", &LowDraw, kSymbolChochin, {0, 3, 7, 9, 11, 14, 18}},
        {"3P", &LowDraw, kSymbolReplay, {0, 3, 7, 11, 14, 18}},
        {"3Q", &LowDraw, kSymbolReplay, {3, 4, 7, 10, 11, 15, 18, 20}},
        {"3Q", &LowDraw, kSymbolSeven, {3, 4, 7, 10, 11, 16, 18, 20}},
        {"3S", &LowDraw, kSymbolReplay, {0, 3, 6, 8, 11, 14, 18}},
        {"3S", &LowDraw, kSymbolCherry, {0, 3, 6, 9, 11, 14, 18}},
    };
    for (const Case& c : cases) {
        SetGameRandomSource(c.draws);
        EXPECT_EQ(StopPoints(ChainNamed(c.chain), c.bottom1), c.points) << c.chain;
    }
    SetGameRandomSource(nullptr);
}

TEST(StopChains, ASlideEndsAtTheNextStopPoint) {
    struct Case {
        const char* chain;
        int32_t start;
        int32_t stop;
    };
    const Case cases[] = {
        {"1A", 18, 0},  {"1A", 19, 0},  {"1A", 20, 0},  {"1A", 13, 13}, {"1B", 18, 19},
        {"1B", 19, 19}, {"1C", 20, 2},  {"1D", 19, 1},  {"1D", 20, 1},  {"2B", 19, 1},
        {"2B", 20, 1},  {"1H", 17, 20}, {"1H", 18, 20}, {"2a", 13, 17}, {"2a", 14, 17},
        {"2c", 1, 7},   {"2c", 2, 7},   {"2c", 3, 7},   {"3D", 0, 3},   {"2E", 18, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SlideEnd(ChainNamed(c.chain), c.start), c.stop) << c.chain << " from " << c.start;
}

TEST(StopChains, ADrawIsMadeOnlyBelowItsPairsBound) {
    // 2F3's drawn pair 4→3: from index 5 up nothing is drawn; at 3 one draw decides.
    {
        ScriptedRandom none({});
        EXPECT_EQ(EvaluateStopChain(k2F3, 5, kSymbolTool), 7);
    }
    {
        ScriptedRandom draws({{4, 3}});
        EXPECT_EQ(EvaluateStopChain(k2F3, 3, kSymbolTool), 3);
    }
    {
        ScriptedRandom draws({{4, 4}});
        EXPECT_EQ(EvaluateStopChain(k2F3, 3, kSymbolTool), 4);
    }
}

// A machine with the reels stopped at these indexes (-1: spinning, at index 0).
SlotScreen Machine(int32_t role, int32_t mode, int32_t i1, int32_t i2, int32_t i3,
                   int32_t side = 0) {
    SlotScreen s = ReelMachine(role, mode, side);
    const int32_t idx[3] = {i1, i2, i3};
    for (int r = 0; r < kReelCount; ++r) {
        ReelPos(s.machine, r) = idx[r] < 0 ? 0 : idx[r] * kSymbolHeight;
        s.reelRunState[r] = idx[r] < 0 ? kReelSpinning : kReelStopped;
    }
    return s;
}

TEST(StopChainSelection, ByRoleModeAndTheOtherReels) {
    struct Case {
        int32_t role, mode, i1, i2, i3;
        int reel;
        const char* chain;
    };
    const Case cases[] = {
        {kRoleReplay, kModeNormal, -1, -1, -1, 0, "1A"},
        {kRoleReplay, kModeNormal, -1, 5, -1, 0, "1B"},
        {kRoleTen, kModeHyperQz, -1, -1, -1, 0, "1D"},
        {kRoleTen, kModeNormal, -1, -1, -1, 0, "1A"},
        // Reel 1 reads the top rows of the others even while they turn.
        {kRoleBig, kModeNormal, -1, 4, 1, 0, "1G"},  // tool, tool
        {kRoleBig, kModeNormal, -1, 4, 2, 0, "1F"},
        {kRoleJac, kModeReg, -1, -1, -1, 0, "1H"},
        {kRoleReg, kModeNormal, -1, -1, -1, 1, "2F"},
        {kRoleReg, kModeNormal, -1, -1, 7, 1, "2G"},  // top 3 REG
        {kRoleReg, kModeNormal, -1, -1, 9, 1, "2H"},  // bottom 3 REG
        {kRoleReg, kModeNormal, 5, -1, -1, 1, "2F3"},
        {kRoleReg, kModeNormal, 4, -1, 5, 1, "2L"},    // top 1 tool
        {kRoleReg, kModeNormal, 5, -1, 7, 1, "2G"},    // top 1 REG, top 3 REG
        {kRoleReg, kModeNormal, 13, -1, 14, 1, "2N"},  // top 1 seven, top 3 seven
        {kRoleBig, kModeNormal, 5, -1, 7, 1, "2c"},
        {kRoleBig, kModeNormal, 13, -1, 14, 1, "2a"},
        {kRoleBig, kModeNormal, 20, -1, 14, 1, "2X"},  // top 1 chochin, bottom 1 seven
        {kRoleBig, kModeNormal, 20, -1, 4, 1, "2Y"},
        {kRoleReg, kModeNormal, -1, 3, -1, 2, "3D"},  // middle 2 replay
        {kRoleReg, kModeNormal, 5, -1, -1, 2, "3G"},
        {kRoleReg, kModeNormal, 5, 3, -1, 2, "3P"},    // top 1 REG, top 2 REG
        {kRoleReg, kModeNormal, 5, 4, -1, 2, "3J"},    // top 1 REG, middle 2 REG
        {kRoleBig, kModeNormal, 13, 10, -1, 2, "3M"},  // top 1 seven, top 2 seven
        {kRoleBig, kModeNormal, -1, -1, -1, 2, "3K"},
    };
    for (const Case& c : cases) {
        SlotScreen s = Machine(c.role, c.mode, c.i1, c.i2, c.i3);
        const ChainId chain = c.reel == 0   ? SelectChainReel1(s)
                              : c.reel == 1 ? SelectChainReel2(s)
                                            : SelectChainReel3(s);
        ASSERT_LT(chain, kChainCount) << "role " << c.role << " reel " << c.reel + 1;
        EXPECT_STREQ(kStopChains[chain].name, c.chain)
            << "role " << c.role << " reel " << c.reel + 1 << " at " << c.i1 << "," << c.i2 << ","
            << c.i3;
    }
}

TEST(StopChainSelection, QzTwoChoiceLosesTheTenWhenTheWrongReelStopsFirst) {
    // Super QZ, reel 3 to stop first: stopping reel 2 while reel 3 spins loses the role.
    SlotScreen wrong = Machine(kRoleTen, kModeSuperQz, 4, -1, -1, 1);
    EXPECT_EQ(SelectChainReel2(wrong), k2A);
    EXPECT_EQ(wrong.machine.roleFlag, kRoleNone);
    // Reel 3 first, then reel 2: the role stays and reel 2 takes 2D.
    SlotScreen right = Machine(kRoleTen, kModeSuperQz, 4, -1, -1, 1);
    EXPECT_EQ(SelectChainReel3(right), k3C);
    right.reelRunState[2] = kReelStopped;
    EXPECT_EQ(SelectChainReel2(right), k2D);
    EXPECT_EQ(right.machine.roleFlag, kRoleTen);
    // A reel whose stop is already requested does not count as spinning.
    SlotScreen sliding = Machine(kRoleTen, kModeQz, 4, -1, -1, 1);
    sliding.reelRunState[2] = kReelStopRequested;
    EXPECT_EQ(SelectChainReel2(sliding), k2D);
    // In hyper QZ reel 3 stopped first by mistake takes 3B once, then 3A with no role.
    SlotScreen hyper = Machine(kRoleTen, kModeHyperQz, 4, -1, -1, 0);
    EXPECT_EQ(SelectChainReel3(hyper), k3B);
    EXPECT_EQ(SelectChainReel3(hyper), k3A);
}

TEST(StopStep, SlidesToTheNextBoundaryWithTheOtherReels) {
    SlotScreen s = ReelMachine(kRoleNone, kModeNormal);
    s.machine.reel1Pos = 15 * 17;  // index 4, 15 px past it
    s.machine.reel2Pos = 600;
    s.machine.reel3Pos = 1245;
    s.reelRunState[0] = kReelStopRequested;
    EXPECT_FALSE(RunStopStep(s, 0, nullptr));  // at index 5, which 1A passes
    EXPECT_EQ(s.machine.reel1Pos, 300);
    EXPECT_EQ(s.machine.reel2Pos, 645);
    EXPECT_EQ(s.machine.reel3Pos, 0 + 30);  // wrapped at 1260 and moved on
    EXPECT_EQ(s.reelRunState[0], kReelStopRequested);

    // Standing on a stop point, a request stops the reel where it is.
    s.machine.reel1Pos = 9 * kSymbolHeight;
    EXPECT_TRUE(RunStopStep(s, 0, nullptr));
    EXPECT_EQ(s.machine.reel1Pos, 540);
    EXPECT_EQ(s.reelRunState[0], kReelStopped);
    EXPECT_EQ(s.machine.reel2Pos, 645);
}

TEST(StopStep, TheRegRoleWithNoStopPointRestsWhereNothingLinesUp) {
    // Reel 1 at 20 (chain 1G, top row chochin), reel 3 stopped, reel 2 last: no chain of the
    // REG table has a stop point there, so the reel rests where the window pays nothing.
    for (int32_t i3 : {0, 4, 9, 13, 18}) {
        SlotScreen s = Machine(kRoleReg, kModeNormal, 20, -1, i3);
        ASSERT_EQ(SelectChainReel2(s), kChainRestOnNothing);
        ASSERT_TRUE(game_test::StopOneReel(s, 1, 200)) << "reel 3 at " << i3;
        int32_t lines[kPayLineCount];
        game_test::LinesAt(20, StopIndexOf(s.machine.reel2Pos), i3, lines);
        for (int32_t line : lines) EXPECT_EQ(line, 0) << "reel 3 at " << i3;
    }
}

TEST(StopStep, ARoleNoTableKnowsStopsAsAGameWithoutARole) {
    // Only a loaded machine brings such a role; the reels still come to rest.
    for (int32_t role : {9, kRoleJac, -3}) {
        SlotScreen s = ReelMachine(role, kModeNormal);
        ASSERT_TRUE(game_test::PlayReels(s, [](int pass) { return pass < 3 ? pass : -1; }))
            << "role " << role;
        EXPECT_EQ(SlideEnd(k1A, StopIndexOf(s.machine.reel1Pos)), StopIndexOf(s.machine.reel1Pos));
    }
}

TEST(StopStep, MovesTheFourthReelByItsPattern) {
    struct Case {
        int32_t pattern;
        int32_t others[2];  // run states of the two other reels
        int32_t moved;
    };
    const Case cases[] = {
        {0, {1, 1}, 10}, {3, {3, 3}, 10}, {4, {1, 1}, 0}, {5, {0, 1}, 10},
        {8, {0, 0}, 10}, {6, {0, 3}, 0},  {9, {0, 0}, 0}, {10, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SlotScreen s = ReelMachine(kRoleNone, kModeNormal);
        s.machine.fourthReelAction = kFourthRunning;
        s.machine.fourthReelPattern = c.pattern;
        s.machine.fourthReelDirection = 1;
        s.reelRunState[1] = c.others[0];
        s.reelRunState[2] = c.others[1];
        MoveFourthReelInStopStep(s, 0);
        EXPECT_EQ(s.machine.fourthReelX - 208, c.moved) << "pattern " << c.pattern;
    }
    SlotScreen idle = ReelMachine(kRoleNone, kModeNormal);
    idle.machine.fourthReelAction = kFourthDrawOnce;
    MoveFourthReelInStopStep(idle, 0);
    EXPECT_EQ(idle.machine.fourthReelX, 208);
}

}  // namespace
