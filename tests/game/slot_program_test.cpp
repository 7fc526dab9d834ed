// The program on the scripted host goes to the machine from the day menu: a day of automatic
// play (F12) at the fastest reels, left with Esc; the result screen, the counters and the
// saved record tell the same day.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game/slot_counters.h"
#include "library/doriz.h"
#include "tests/game/game_program.h"
#include "tests/game/slot_frames.h"

namespace {

using game_test::DrawReference;
using game_test::ReadFrame;
using game_test::ReadWords;
using game_test::Script;
using game_test::TextDifference;

// The value drawn as the result screen draws its numbers.
int ResultValueDifference(const host::Frame& result, int y, int32_t value) {
    const host::Frame reference = DrawReference([&] {
        SetDefaultFontSize(16);
        SetDefaultFontThickness(5);
        DrawIntegerAt(320, y, value, 10, MakeColorValue(255, 255, 255), 0);
    });
    return TextDifference(result, reference, 310, y - 2, 575, y + 22);
}

TEST(SlotProgram, ADayAtTheMachineIsBookedAsItsResultShows) {
    symlink(DORIZ_DATA_DIR "/CG.DXA", "CG.DXA");
    symlink(DORIZ_DATA_DIR "/SE.DXA", "SE.DXA");
    Script s;
    // Title, new game, the day menu with 打ちに行く highlighted.
    s.Wait(2500).Press("Return").Wait(1000).Press("Down").Wait(500).Press("Return").Wait(2500);
    s.Press("Return").Wait(2500).Capture("slot.png");
    // The fastest reels (PageDown held), then automatic play.
    s.Down("PageDown").Wait(1000).Up("PageDown").Wait(200).Press("F12").Wait(10000);
    // Esc held until every pay-out and flash is past; the machine stands meanwhile.
    s.Down("Escape").Wait(9000).Capture("last.png").Wait(1000).Up("Escape");
    s.Wait(1500).Capture("result.png").Press("Return").Wait(1500);
    s.Capture("living.png").Press("Return").Wait(2500);
    // セーブ, then 終了 and Esc on the title.
    for (int i = 0; i < 4; ++i) s.Press("Down").Wait(300);
    s.Press("Return").Wait(700).Press("Return").Wait(1500);
    s.Press("Up").Wait(300).Press("Return").Wait(2000).Press("Escape").Wait(1000);
    ASSERT_EQ(game_test::RunGame(s), 0);

    EXPECT_EQ(game_test::ReadCounter(ReadFrame("slot.png"), kCounterMedals), 50);
    const host::Frame last = ReadFrame("last.png");
    const int32_t medals = game_test::ReadCounter(last, kCounterMedals);
    const int32_t games = game_test::ReadCounter(last, kCounterTotalGames);
    ASSERT_GE(medals, 0);
    EXPECT_GT(games, 10);

    const std::vector<int32_t> saved = ReadWords("saboten.dat");
    ASSERT_EQ(saved.size(), 21u);
    // The living cost of 2000 yen comes off after a day at the machine.
    const int32_t balance = saved[0] - 30000 + 2000;
    EXPECT_EQ(saved[1], balance - 2000);
    EXPECT_EQ(saved[9], 2);   // the next day
    EXPECT_EQ(saved[20], 1);  // the reel speed the day left
    const int32_t investment = balance - medals / 5 * 100;
    EXPECT_LE(investment, -1000);
    EXPECT_EQ(investment % 1000, 0);

    const host::Frame result = ReadFrame("result.png");
    EXPECT_EQ(ResultValueDifference(result, 310, investment), 0) << investment;
    EXPECT_EQ(ResultValueDifference(result, 340, balance), 0) << balance;
}

}  // namespace
