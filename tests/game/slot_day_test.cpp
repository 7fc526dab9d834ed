// A day at the machine on the scripted host with automatic play (F12): a BIG stocked at the
// start and triggered at once comes and is played; leaving with Esc shows the result. The
// medals, the games, the day's balance and the player's record agree with the counters and
// the result screen; the machine was heard; nothing is left allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/slot_counters.h"
#include "game/slot_screen.h"
#include "library/doriz.h"
#include "tests/game/game_program.h"
#include "tests/game/range_draws.h"
#include "tests/game/slot_fixture.h"
#include "tests/game/slot_frames.h"

namespace {

using game_test::DrawReference;
using game_test::ReadFrame;
using game_test::TextDifference;

class SlotDayTest : public game_test::SlotLibraryTest {};

int32_t LibraryDraw(int32_t n) {
    return RandomUpTo(n);
}

TEST_F(SlotDayTest, ADayWithAutomaticPlayAndABigAddsUp) {
    PlayerRecord record;
    NewPlayerRecord(&record);
    record.todayEvent = 4;  // the day's machine draws stocks
    record.reelSpeed = 1;
    const int32_t money = record.money;
    int32_t windowMode = 1;

    // Setting 2, no QZ stock, a BIG and no REG stocked; the BIG triggers in the first game and
    // its lead-in grows by 3 a game (the other draws of 0..2 keep the hints quiet).
    game_test::RangeDraws draws(&LibraryDraw);
    draws.On(5, {1}).On(20, {0}).On(1, {1}).On(2, {0, 2, 2, 2, 2, 2}).On(29, {0});

    At(1800, "capture slot.png");
    At(2000, "press F12");
    // Esc held long enough to be seen past any pay-out or flash; while it is held the machine
    // stands with its last counters.
    At(45000, "down Escape");
    At(58000, "capture last.png");
    At(60000, "up Escape");
    At(62000, "capture result.png");
    At(63000, "press Return");
    RunScript();
    RunSlotScreen(1, &record, &windowMode);

    const SlotScreen& s = LastSlotScreen();
    const MachineState& m = s.machine;
    EXPECT_GE(m.bigCount, 1);
    EXPECT_GE(m.totalGames, 3);
    const int32_t balance = DayBalance(s);
    EXPECT_EQ(balance, m.medals / 5 * 100 + s.investment);
    EXPECT_EQ(record.money, money + balance);
    EXPECT_EQ(record.dayBalances[0], balance);
    EXPECT_EQ(record.reelSpeed, 1);

    // The machine as the day left it, and what its counters say (the games since a bonus are
    // counted afresh only when the next game is drawn).
    const host::Frame last = ReadFrame("last.png");
    EXPECT_EQ(game_test::ReadCounter(last, kCounterTotalGames), m.totalGames);
    EXPECT_EQ(game_test::ReadCounter(last, kCounterMedals), m.medals);
    const host::Frame first = ReadFrame("slot.png");
    EXPECT_EQ(game_test::ReadCounter(first, kCounterMedals), 50);  // lent at the first lever

    // Heard: the machine's sounds came out.
    int peak = 0;
    for (int16_t v : host_->CapturedAudio()) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 3000);

    ShutDown();
    const std::string log = game_test::ReadFileBytes("Log.txt");
    EXPECT_NE(log.find("\tTotal size:0(0.000kb)  Alloc num:0\r\n"), std::string::npos);

    // The result screen shows the same figures.
    const host::Frame result = ReadFrame("result.png");
    struct Row {
        int y;
        int32_t value;
    };
    for (const Row row : {Row{130, m.bigCount}, Row{190, m.qzActivations}, Row{310, s.investment},
                          Row{340, balance}}) {
        const host::Frame reference = DrawReference([&] {
            SetDefaultFontSize(16);
            SetDefaultFontThickness(5);
            DrawIntegerAt(320, row.y, row.value, 10, MakeColorValue(255, 255, 255), 0);
        });
        EXPECT_EQ(TextDifference(result, reference, 310, row.y - 2, 575, row.y + 22), 0)
            << "the value at y " << row.y << ", " << row.value;
    }
}

}  // namespace
