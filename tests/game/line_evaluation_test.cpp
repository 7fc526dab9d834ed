// Line evaluation: which lines a window wins, what each line and symbol pays in each play
// mode, the bonuses lined up, the fixed payout of REG and JAC-in games, the win sounds.
#include <gtest/gtest.h>

#include <array>

#include "game/line_evaluation.h"
#include "game/machine_state.h"
#include "game/reel_strips.h"

namespace {

using Lines = std::array<int32_t, kPayLineCount>;

SlotScreen StoppedAt(int32_t i1, int32_t i2, int32_t i3, int32_t playMode = kModeNormal,
                     int32_t role = kRoleNone) {
    SlotScreen s{};
    ResetSlotScreen(&s, 0, nullptr, nullptr);
    s.machine.reel1Pos = i1 * kSymbolHeight;
    s.machine.reel2Pos = i2 * kSymbolHeight;
    s.machine.reel3Pos = i3 * kSymbolHeight;
    s.machine.playMode = playMode;
    s.machine.roleFlag = role;
    return s;
}

Lines LinesOf(const LineResult& r) {
    return {r.lines[0], r.lines[1], r.lines[2], r.lines[3], r.lines[4]};
}

TEST(LineEvaluation, PayoutsPerLineAndSymbol) {
    struct Case {
        int32_t i1, i2, i3;
        Lines lines;
        int32_t payout;
    };
    const Case cases[] = {
        // A cherry on reel 1 pays alone: middle row 2, top or bottom row 4.
        {2, 0, 1, {0, 2, 0, 0, 0}, 2},    {1, 0, 0, {2, 0, 0, 0, 0}, 4},
        {3, 0, 0, {0, 0, 2, 0, 0}, 4},    {0, 0, 1, {4, 0, 0, 0, 0}, 15},  // tool along the top
        {0, 0, 0, {0, 0, 0, 0, 0}, 0},                                     // nothing
        {20, 0, 3, {0, 1, 0, 0, 0}, 3},    // replay across the middle
        {13, 11, 2, {0, 0, 0, 7, 0}, 15},  // sevens on the diagonal: the day's start
        {5, 3, 7, {5, 0, 0, 0, 0}, 15},    // REG along the top
        {5, 2, 3, {0, 0, 0, 0, 3}, 10},    // lantern from bottom left to top right
        {1, 0, 1, {2, 0, 3, 0, 0}, 14},    // lines add up
    };
    for (const Case& c : cases) {
        SlotScreen s = StoppedAt(c.i1, c.i2, c.i3);
        s.machine.bigStock = 1;
        s.machine.regStock = 1;
        const LineResult r = EvaluateWindow(s);
        EXPECT_EQ(LinesOf(r), c.lines) << c.i1 << "," << c.i2 << "," << c.i3;
        EXPECT_EQ(r.payout, c.payout) << c.i1 << "," << c.i2 << "," << c.i3;
    }
}

TEST(LineEvaluation, BonusLinesStartTheirBonusOutOfTheStock) {
    SlotScreen big = StoppedAt(13, 11, 2, kModeNormal, kRoleBig);
    big.machine.bigStock = 2;
    big.machine.pendingTrigger = kTriggerBig;
    big.machine.bonusLeadIn = 10;
    const LineResult r = EvaluateWindow(big);
    EXPECT_EQ(r.bonusToStart, kBonusBig);
    EXPECT_EQ(big.machine.playMode, kModeBig);
    EXPECT_EQ(big.machine.bigStock, 1);
    EXPECT_EQ(big.machine.pendingTrigger, kTriggerNone);
    EXPECT_EQ(big.machine.bonusLeadIn, 0);

    SlotScreen reg = StoppedAt(5, 3, 7, kModeNormal, kRoleReg);
    reg.machine.regStock = 1;
    EXPECT_EQ(EvaluateWindow(reg).bonusToStart, kBonusReg);
    EXPECT_EQ(reg.machine.playMode, kModeReg);
    EXPECT_EQ(reg.machine.regStock, 0);
}

TEST(LineEvaluation, ARegLinedUpWithoutAStockPaysItsLineAndStartsNothing) {
    // The BIG role's chains can show REG on the diagonal (5, 4, 9): with no REG stocked the
    // stock would go below zero and a REG be paid that was never drawn.
    SlotScreen s = StoppedAt(5, 4, 9, kModeNormal, kRoleBig);
    s.machine.bigStock = 1;
    s.machine.pendingTrigger = kTriggerBig;
    s.machine.bonusLeadIn = 10;
    const LineResult r = EvaluateWindow(s);
    EXPECT_EQ(LinesOf(r), (Lines{0, 0, 0, kSymbolReg, 0}));
    EXPECT_EQ(r.payout, 15);
    EXPECT_EQ(r.bonusToStart, kBonusNone);
    EXPECT_EQ(s.machine.regStock, 0);
    EXPECT_EQ(s.machine.playMode, kModeNormal);
    // The BIG stays due.
    EXPECT_EQ(s.machine.pendingTrigger, kTriggerBig);
    EXPECT_EQ(s.machine.bonusLeadIn, 10);
}

TEST(LineEvaluation, ReplaysInBonusModes) {
    // In a BIG game replays pay 3 and start a JAC-in.
    SlotScreen big = StoppedAt(20, 0, 3, kModeBig, kRoleJacIn);
    const LineResult r = EvaluateWindow(big);
    EXPECT_EQ(r.payout, 3);
    EXPECT_EQ(big.machine.playMode, kModeJacIn);
    // Every REG and JAC-in game pays 15 whatever it shows; the top and bottom lines are not
    // flashed.
    for (int32_t mode : {kModeReg, kModeJacIn}) {
        for (const auto& [i1, i2, i3] : {std::array<int32_t, 3>{20, 0, 3}, {0, 0, 0}, {1, 0, 1}}) {
            SlotScreen s = StoppedAt(i1, i2, i3, mode, kRoleJac);
            const LineResult j = EvaluateWindow(s);
            EXPECT_EQ(j.payout, 15);
            EXPECT_EQ(j.lines[0], 0);
            EXPECT_EQ(j.lines[2], 0);
        }
    }
    // Without the JAC role a REG game's replays pay nothing.
    SlotScreen plain = StoppedAt(20, 0, 3, kModeReg, kRoleNone);
    EXPECT_EQ(EvaluateWindow(plain).payout, 0);
}

TEST(LineEvaluation, WinSounds) {
    struct Case {
        int32_t payout;
        int sound;
    };
    const Case cases[] = {{0, -1},
                          {2, kSoundGet2c},
                          {3, -1},
                          {4, kSoundGet4c},
                          {6, -1},
                          {10, kSoundGet10},
                          {11, kSoundGet10a},
                          {15, kSoundGet10a},
                          {30, kSoundGet10a}};
    for (const Case& c : cases) EXPECT_EQ(WinSoundOf(c.payout), c.sound) << c.payout;
}

}  // namespace
