// The bonuses played through with automatic play on the scripted host: a REG's eight games,
// a BIG's thirty games without a JAC-in, and a BIG that ends at its third JAC-in.
#include <gtest/gtest.h>

#include "game/bonus_games.h"
#include "game/game_random.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "tests/game/slot_fixture.h"

namespace {

class BonusGamesTest : public game_test::SlotLibraryTest {
  protected:
    // No pictures and no sound: only the games count here.
    SlotScreen Machine(int32_t playMode, int32_t medals) {
        NewPlayerRecord(&record_);
        SlotScreen s{};
        ResetSlotScreen(&s, 0, &record_, &windowMode_);
        s.machine.reelSpeed = 1;
        s.machine.playMode = playMode;
        s.machine.medals = medals;
        s.machine.autoPlayMode = kAutoLong;
        return s;
    }
    PlayerRecord record_{};
    int32_t windowMode_ = 1;
};

// A BIG game's lottery: RandomUpTo(11) == 0 gives the JAC-in role on settings 1 to 4; the
// other draws of the role, the fifteen and the forced JAC-ins are kept from hitting.
int32_t AlwaysJacInRole(int32_t n) {
    if (n == 11) return 0;
    if (n == 2 || n == 3 || n == 32766) return n;
    return RandomUpTo(n);
}
int32_t NeverARole(int32_t n) {
    if (n == 11 || n == 2 || n == 3 || n == 32766) return n;
    return RandomUpTo(n);
}

TEST_F(BonusGamesTest, ARegIsEightGamesOfOneMedalPayingFifteen) {
    SlotScreen s = Machine(kModeReg, 100);
    PlayRegBonus(s);
    EXPECT_EQ(s.extra.sectionMedals, 8 * 14);
    EXPECT_EQ(s.machine.medals, 100 + 8 * 14);
    EXPECT_EQ(s.machine.playMode, kModeNormal);
    EXPECT_EQ(s.machine.roleFlag, kRoleNone);
    EXPECT_EQ(s.leaveFlag, 0);
}

TEST_F(BonusGamesTest, ABigWithoutAJacInLastsThirtyGames) {
    SlotScreen s = Machine(kModeBig, 200);
    s.machine.highestBigGain = 50;
    SetGameRandomSource(&NeverARole);
    PlayBigBonus(s);
    SetGameRandomSource(nullptr);
    EXPECT_EQ(s.bigGamesLeft, 0);
    EXPECT_EQ(s.jacInsLeft, kBigJacIns);
    EXPECT_EQ(s.machine.medals, 200 - 30 * 3);
    EXPECT_EQ(s.extra.sectionMedals, -90);
    EXPECT_EQ(s.machine.highestBigGain, 50);  // a smaller BIG leaves the best
    EXPECT_EQ(s.machine.playMode, kModeNormal);
}

TEST_F(BonusGamesTest, ABigEndsRightAfterItsThirdJacIn) {
    SlotScreen s = Machine(kModeBig, 200);
    SetGameRandomSource(&AlwaysJacInRole);
    PlayBigBonus(s);
    SetGameRandomSource(nullptr);
    EXPECT_EQ(s.jacInsLeft, 0);
    EXPECT_GT(s.bigGamesLeft, 0);
    const int32_t bigGames = kBigGames - s.bigGamesLeft;
    // Each BIG game bets 3; each JAC-in comes on a replay line paying 3 and plays eight
    // games of one medal paying 15.
    EXPECT_EQ(s.extra.sectionMedals, -3 * bigGames + 3 * (3 + 8 * 14));
    EXPECT_EQ(s.machine.medals, 200 + s.extra.sectionMedals);
    EXPECT_EQ(s.machine.highestBigGain, s.extra.sectionMedals);
    EXPECT_EQ(s.machine.playMode, kModeNormal);
}

TEST_F(BonusGamesTest, InABigMedalsAreLentFreeOfCharge) {
    SlotScreen s = Machine(kModeBig, 2);
    SetGameRandomSource(&NeverARole);
    PlayBigBonus(s);
    SetGameRandomSource(nullptr);
    EXPECT_EQ(s.investment, 0);
    EXPECT_EQ(s.machine.medals, 2 + 50 + 50 - 90);
}

}  // namespace
