// The lottery of a normal game on scripted draws: the small roles' thresholds by QZ stock, the
// four-medal cherry and BIG stock by setting, the REG stock, the ceiling, the releases of QZ
// time, the hyper QZ, the triggers' lead-in and what QZ time does to the role.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "game/lottery.h"
#include "game/machine_state.h"
#include "tests/game/range_draws.h"

namespace {

using game_test::RangeDraws;

constexpr int32_t kTop = 32766;

MachineState Machine(int32_t setting, int32_t qzStock) {
    MachineState m = FreshMachineState(9);
    m.setting = setting;
    m.qzStock = qzStock;
    return m;
}

struct Game {
    MachineState m;
    MachineExtraState x{};
    LotteryOutcome out{};
    void Play(bool left = false) { out = RunGameLottery(m, x, left); }
};

TEST(Lottery, SmallRolesByQzStock) {
    struct Case {
        int32_t qzStock;
        std::map<int32_t, std::vector<int32_t>> draws;  // after the stock release
        int32_t role;
    };
    // With a REG stocked nothing is released: the first 0..32766 draw is the fifteen's.
    const Case cases[] = {
        {1, {{kTop, {355}}}, kRoleFifteen},
        {1, {{kTop, {356}}}, kRoleNone},
        {1, {{12, {0}}}, kRoleTen},
        {1, {{7, {0}}}, kRoleReplay},
        {1, {{kTop, {kTop, 101}}}, kRoleCherry2},
        {1, {{kTop, {kTop, 102}}}, kRoleNone},
        {1, {{kTop, {0}}, {12, {0}}}, kRoleTen},  // a later hit wins
        {1, {{12, {0}}, {7, {0}}}, kRoleReplay},
        {1, {{7, {0}}, {kTop, {kTop, 0}}}, kRoleCherry2},
        {3, {{kTop, {399}}}, kRoleFifteen},
        {3, {{kTop, {400}}}, kRoleNone},
        {5, {{13, {0}}}, kRoleTen},
        {5, {{74, {8}}}, kRoleReplay},
        {5, {{74, {9}}}, kRoleNone},
        {5, {{kTop, {kTop, 86}}}, kRoleCherry2},
        {5, {{kTop, {kTop, 87}}}, kRoleNone},
    };
    for (const Case& c : cases) {
        RangeDraws draws;
        for (const auto& [n, values] : c.draws)
            for (int32_t v : values) draws.On(n, {v});
        Game g{Machine(1, c.qzStock)};
        g.m.regStock = 1;
        g.Play();
        EXPECT_EQ(g.m.roleFlag, c.role) << "stock " << c.qzStock;
        // Each stock state draws from its own odds only.
        EXPECT_EQ(draws.Count(c.qzStock < 3 ? 13 : 12), 0);
    }
}

TEST(Lottery, NoTwoMedalCherryWhileATriggerIsPending) {
    RangeDraws draws;
    draws.On(kTop, {kTop, 0});
    Game g{Machine(1, 1)};
    g.m.bigStock = 1;
    g.m.pendingTrigger = kTriggerBig;
    g.m.bonusLeadIn = 1;
    g.Play();
    EXPECT_EQ(g.m.roleFlag, kRoleNone);
}

TEST(Lottery, FourMedalCherryAndItsQzStockGainBySetting) {
    struct Case {
        int32_t setting;
        int32_t below;
        int32_t gainDraw;
        int32_t gainSpread;
    };
    const Case cases[] = {{1, 215, 3, 7}, {2, 292, 2, 3}, {3, 215, 3, 7},
                          {4, 292, 2, 3}, {5, 215, 2, 7}, {6, 255, 1, 3}};
    for (const Case& c : cases) {
        {
            RangeDraws draws;
            draws.On(kTop, {kTop, kTop, c.below - 1})
                .On(c.gainDraw, {0})
                .On(c.gainSpread, {c.gainSpread});
            Game g{Machine(c.setting, 5)};
            g.m.regStock = 1;
            g.Play();
            EXPECT_EQ(g.m.roleFlag, kRoleCherry4) << "setting " << c.setting;
            EXPECT_EQ(g.m.qzStock, 5 + 1 + c.gainSpread) << "setting " << c.setting;
        }
        {
            RangeDraws draws;
            draws.On(kTop, {kTop, kTop, c.below});
            Game g{Machine(c.setting, 5)};
            g.m.regStock = 1;
            g.Play();
            EXPECT_EQ(g.m.roleFlag, kRoleNone) << "setting " << c.setting;
            EXPECT_EQ(g.m.qzStock, 5);
        }
    }
}

TEST(Lottery, BigStockTakesAnEvenDrawBelowTheSettingsThreshold) {
    struct Case {
        int32_t setting;
        int32_t threshold;
    };
    const Case cases[] = {{1, 148}, {2, 156}, {3, 172}, {4, 181}, {5, 192}, {6, 199}};
    for (const Case& c : cases) {
        for (int32_t r = c.threshold - 2; r <= c.threshold + 1; ++r) {
            RangeDraws draws;
            draws.On(kTop, {kTop, kTop, kTop, r});
            Game g{Machine(c.setting, 5)};
            g.m.regStock = 1;
            g.Play();
            const bool stocked = r % 2 == 0 && r < c.threshold;
            EXPECT_EQ(g.m.bigStock, stocked ? 1 : 0) << "setting " << c.setting << " r " << r;
            // A bonus just stocked is not paid in its own game.
            EXPECT_EQ(g.m.roleFlag, kRoleNone);
        }
    }
}

TEST(Lottery, RegStockBelow45AndTheShakeOfAFreshBig) {
    {
        RangeDraws draws;
        draws.On(kTop, {kTop, kTop, kTop, kTop, 44});
        Game g{Machine(1, 5)};
        g.m.bigStock = 1;
        g.Play();
        EXPECT_EQ(g.m.regStock, 1);
    }
    {
        RangeDraws draws;
        draws.On(kTop, {kTop, kTop, kTop, kTop, 45});
        Game g{Machine(1, 5)};
        g.m.bigStock = 1;
        g.Play();
        EXPECT_EQ(g.m.regStock, 0);
    }
    {
        // A BIG stocked in normal play may shake the fourth reel.
        RangeDraws draws;
        draws.On(kTop, {kTop, kTop, kTop, 0}).On(2, {0});
        Game g{Machine(1, 5)};
        g.m.regStock = 1;
        g.Play();
        EXPECT_EQ(g.m.bigStock, 1);
        EXPECT_EQ(g.m.fourthReelAction, kFourthRunning);
        EXPECT_EQ(g.m.fourthReelPattern, 8);
    }
}

TEST(Lottery, TheCeilingStocksABigEveryGameAfter1560WithoutABonus) {
    for (int32_t games : {1560, 1561, 1562, 3000}) {
        RangeDraws draws;
        Game g{Machine(1, 5)};
        g.m.gamesSinceBonus = games;
        g.m.regStock = 1;
        g.Play();
        EXPECT_EQ(g.m.bigStock, games > 1560 ? 1 : 0) << games;
        g.m.gamesSinceBonus += 1;
        g.Play();
        EXPECT_EQ(g.m.bigStock, (games > 1560 ? 1 : 0) + 1) << games;
    }
    // Past the ceiling a four-medal cherry also comes 1 in 72, always with QZ stock.
    RangeDraws draws;
    draws.On(71, {0}).On(3, {3});
    Game g{Machine(1, 5)};
    g.m.gamesSinceBonus = 1561;
    g.m.regStock = 1;
    g.Play();
    EXPECT_EQ(g.m.qzStock, 5 + 4);
}

TEST(Lottery, QzReleaseBelowStockTimesSettingPlus255) {
    {
        RangeDraws draws;
        draws.On(kTop, {2 * 3 + 255 - 1}).On(3, {0}).On(15, {15}).On(1, {1});
        Game g{Machine(3, 2)};
        g.x.sectionMedals = 40;
        g.Play();
        EXPECT_EQ(g.m.playMode, kModeSuperQz);
        EXPECT_EQ(g.x.qzGamesLeft, 30);
        EXPECT_EQ(g.m.qzStock, 1);
        EXPECT_EQ(g.m.qzActivations, 1);
        EXPECT_EQ(g.x.sectionMedals, 0);
        EXPECT_EQ(g.m.roleFlag, kRoleTen);  // every QZ game is a ten
        EXPECT_EQ(g.x.qzFirstStopSide, 1);
    }
    {
        RangeDraws draws;
        draws.On(kTop, {2 * 3 + 255});
        Game g{Machine(3, 2)};
        g.Play();
        EXPECT_EQ(g.m.playMode, kModeNormal);
        EXPECT_EQ(g.m.qzStock, 2);
    }
    {
        // A stocked BIG holds every release back: not even drawn.
        RangeDraws draws;
        Game g{Machine(3, 20)};
        g.m.bigStock = 1;
        g.Play();
        EXPECT_EQ(draws.Count(kTop), 5);
        EXPECT_EQ(g.m.playMode, kModeNormal);
        EXPECT_EQ(g.m.qzStock, 20);
    }
}

TEST(Lottery, ATwoMedalCherryReleasesABatchNextGameKeepingOneStock) {
    RangeDraws draws;
    draws.On(4, {2}).On(5, {5});  // k = 3, each 15 + 5 games
    Game g{Machine(1, 5)};
    g.m.roleFlag = kRoleCherry2;
    g.Play();
    EXPECT_EQ(g.m.playMode, kModeQz);
    EXPECT_EQ(g.x.qzGamesLeft, 60);
    EXPECT_EQ(g.m.qzStock, 2);
    EXPECT_EQ(g.m.qzActivations, 3);
}

TEST(Lottery, HyperQzTriggerAndFiring) {
    {
        RangeDraws draws;
        draws.On(34, {1}).On(2, {0});
        Game g{Machine(1, 0)};
        g.m.hyperQzStock = 1;
        g.Play();
        EXPECT_EQ(g.m.pendingTrigger, kTriggerHyperQz);
        EXPECT_EQ(g.m.bonusLeadIn, 1);
    }
    {
        RangeDraws draws;
        Game g{Machine(1, 0)};
        g.m.hyperQzStock = 1;
        g.m.pendingTrigger = kTriggerHyperQz;
        g.m.bonusLeadIn = 9;
        g.Play();
        EXPECT_EQ(g.m.playMode, kModeHyperQz);
        EXPECT_EQ(g.x.qzGamesLeft, 29);  // 30 games, this one counted
        EXPECT_EQ(g.m.hyperQzStock, 0);
        EXPECT_EQ(g.m.pendingTrigger, kTriggerNone);
        EXPECT_EQ(g.m.qzActivations, 1);
    }
    // Firing during a QZ time gives 30 games from then on, whether it had more left or fewer.
    for (const int32_t before : {60, 31, 5}) {
        SCOPED_TRACE(before);
        RangeDraws draws;
        Game g{Machine(1, 0)};
        g.m.playMode = kModeQz;
        g.x.qzGamesLeft = before;
        g.x.sectionMedals = 40;
        g.m.hyperQzStock = 1;
        g.m.pendingTrigger = kTriggerHyperQz;
        g.m.bonusLeadIn = 9;
        g.Play();
        EXPECT_EQ(g.m.playMode, kModeHyperQz);
        EXPECT_EQ(g.x.qzGamesLeft, 29);
        // The QZ time's medals go on counting.
        EXPECT_EQ(g.x.sectionMedals, 40);
    }
}

TEST(Lottery, TheBonusRoleComesInTheThirdToNinthGameOfTheTrigger) {
    struct Case {
        int32_t leadIn;  // 0..2 drawn every game
        int firstRoleGame;
    };
    for (const Case c : {Case{2, 3}, Case{0, 9}}) {
        RangeDraws draws;
        draws.On(29, {0});  // the trigger, in game 1
        Game g{Machine(1, 5)};
        g.m.bigStock = 1;
        int first = 0;
        for (int game = 1; game <= 10 && first == 0; ++game) {
            draws.On(2, {c.leadIn});
            if (g.m.bonusLeadIn + 1 + c.leadIn < 9) draws.On(2, {2});  // the hint's draw
            g.Play();
            ASSERT_EQ(g.m.pendingTrigger, kTriggerBig);
            if (g.m.roleFlag == kRoleBig) first = game;
        }
        EXPECT_EQ(first, c.firstRoleGame);
    }
}

TEST(Lottery, QzTimeEndsAtItsFirstGameWithNoneLeft) {
    RangeDraws draws;
    Game g{Machine(1, 0)};
    g.m.playMode = kModeSuperQz;
    g.m.pendingTrigger = kTriggerHyperQz;
    g.m.bonusLeadIn = 5;
    g.Play();
    EXPECT_TRUE(g.out.qzTimeEnded);
    EXPECT_EQ(g.m.playMode, kModeNormal);
    EXPECT_EQ(g.m.pendingTrigger, kTriggerNone);
    EXPECT_EQ(g.m.bonusLeadIn, 0);
}

TEST(Lottery, QzGamesLightTheFourthReelAndTheReelToStopFirst) {
    RangeDraws draws;
    draws.On(kTop, {kTop, kTop, kTop, 0}).On(1, {1});
    Game g{Machine(1, 0)};
    g.m.playMode = kModeSuperQz;
    g.x.qzGamesLeft = 5;
    g.Play();
    EXPECT_EQ(g.x.qzGamesLeft, 4);
    // A cherry drawn in QZ time gives no role, and its stock gains stay.
    EXPECT_EQ(g.m.roleFlag, kRoleNone);
    EXPECT_EQ(g.m.hyperQzStock, 1);
    EXPECT_EQ(g.x.qzFirstStopSide, 1);
    EXPECT_EQ(g.m.fourthReelAction, kFourthRunning);
    EXPECT_EQ(g.m.fourthReelPattern, 3);
    EXPECT_EQ(g.m.fourthReelDirection, 0);
}

TEST(Lottery, FourthReelHintsOfANormalGame) {
    {
        // A four-medal cherry hinted on a low setting with little QZ stock.
        RangeDraws draws;
        draws.On(kTop, {kTop, kTop, 0}).On(53, {0});
        Game g{Machine(2, 1)};
        g.m.regStock = 1;
        g.Play();
        EXPECT_EQ(g.m.roleFlag, kRoleCherry4);
        EXPECT_EQ(g.m.fourthReelAction, kFourthRunning);
        EXPECT_EQ(g.m.fourthReelPattern, 5);
        EXPECT_EQ(g.m.fourthReelLamp, 1);
        EXPECT_EQ(g.m.fourthReelDirection, 1);
    }
    {
        // No role: one lit still picture now and then.
        RangeDraws draws;
        draws.On(799, {0});
        Game g{Machine(1, 5)};
        g.m.regStock = 1;
        g.Play();
        EXPECT_TRUE(g.out.stillPicture);
        EXPECT_EQ(g.m.fourthReelAction, kFourthDrawOnce);
        EXPECT_EQ(g.m.fourthReelLamp, 1);
    }
}

TEST(Lottery, TheNoticeLampLightsOnceItsTriggerIsDue) {
    MachineState m = Machine(1, 0);
    m.pendingTrigger = kTriggerReg;
    m.bonusLeadIn = 9;
    RangeDraws draws;
    draws.On(300, {1, 0, 0});
    EXPECT_FALSE(DrawNoticeLamp(m));
    EXPECT_TRUE(DrawNoticeLamp(m));  // lit, with its sound
    EXPECT_EQ(m.noticeLamp, kNoticeLampLit);
    EXPECT_FALSE(DrawNoticeLamp(m));  // the sound plays once
    m.pendingTrigger = kTriggerHyperQz;
    EXPECT_FALSE(DrawNoticeLamp(m));
    EXPECT_EQ(draws.Count(300), 3);
}

}  // namespace
