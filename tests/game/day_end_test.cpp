// The end of a day in the record: balances, day count, living cost, events and GAME OVER.
#include <gtest/gtest.h>

#include <climits>

#include "game/day_end.h"
#include "game/player_record.h"
#include "tests/game/scripted_random.h"

namespace {

using game_test::Draw;
using game_test::ScriptedRandom;

// The four draws of tomorrow's event, giving event 1.
const std::deque<Draw> kPlainEventDraws = {{2, 1}, {7, 1}, {15, 1}, {12, 1}};

// A new record takes one draw, scripted here as 3 for the bound 5. The script ends with this
// function, so each test sets up its own for the draws that follow.
PlayerRecord NewGame() {
    ScriptedRandom random({{5, 3}});
    PlayerRecord record;
    NewPlayerRecord(&record);
    return record;
}

// The living cost is 2000 a day, so the 30000 of a new game lasts exactly 15 days. Money of
// exactly 0 is not GAME OVER; only a charge that takes it below 0 is.
TEST(DayEnd, FifteenDaysFromANewGameLeaveNothingWithoutGameOver) {
    PlayerRecord record = NewGame();
    for (int day = 1; day <= 15; ++day) {
        ScriptedRandom random(kPlainEventDraws);
        EXPECT_EQ(EndDayWithoutPlaying(&record), kDayEndLivingCost);
        EXPECT_EQ(record.money, 30000 - 2000 * day);
        EXPECT_EQ(record.day, 1 + day);
        EXPECT_EQ(record.dayBalances[0], -2000);
        EXPECT_FALSE(IsGameOver(record)) << "day " << day;
    }
    EXPECT_EQ(record.money, 0);

    // With no money the day and the balances move on, but nothing is charged and no event is
    // drawn.
    record.dayBalances[0] = 123;
    // The earlier draws left tomorrow's event at 1, so a 2 that is still here after the call shows
    // that the events did not move on.
    record.todayEvent = 2;
    {
        ScriptedRandom none({});
        EXPECT_EQ(EndDayWithoutPlaying(&record), kDayEndNoPanel);
    }
    EXPECT_EQ(record.money, 0);
    EXPECT_EQ(record.day, 17);
    EXPECT_EQ(record.dayBalances[1], 123);
    // The older balances shift by one place, and without a charge nothing overwrites the newest
    // entry, so 123 stands in both.
    EXPECT_EQ(record.dayBalances[0], 123);
    EXPECT_EQ(record.todayEvent, 2);
    EXPECT_FALSE(IsGameOver(record));
}

// The cost is taken in full even when the money does not cover it: 1000 - 2000 = -1000.
TEST(DayEnd, TooLittleMoneyForTheLivingCostIsGameOver) {
    PlayerRecord record = NewGame();
    record.money = 1000;
    ScriptedRandom random(kPlainEventDraws);
    EXPECT_EQ(EndDayWithoutPlaying(&record), kDayEndLivingCost);
    EXPECT_EQ(record.money, -1000);
    EXPECT_TRUE(IsGameOver(record));
}

TEST(DayEnd, TheMalletPaysTheLivingCost) {
    PlayerRecord record = NewGame();
    record.hasMoneyMallet = 1;
    record.dayBalances[0] = 500;
    ScriptedRandom random(kPlainEventDraws);
    EXPECT_EQ(EndDayWithoutPlaying(&record), kDayEndMallet);
    EXPECT_EQ(record.money, 30000);
    // With the mallet the day's entry is 0 instead of -2000. The balances still shift and
    // tomorrow's event is still drawn.
    EXPECT_EQ(record.dayBalances[0], 0);
    EXPECT_EQ(record.dayBalances[1], 500);
    EXPECT_EQ(record.tomorrowEvent, 1);
}

TEST(DayEnd, AfterDayThirtyOneComesDayOneOfTheNextMonth) {
    PlayerRecord record = NewGame();
    record.day = 31;
    record.monthCount = 4;
    ScriptedRandom random(kPlainEventDraws);
    EndDayWithoutPlaying(&record);
    EXPECT_EQ(record.day, 1);
    EXPECT_EQ(record.monthCount, 5);
}

// BookDayAtMachine comes first: it adds the balance to the money, shifts the balances and events
// and stores the reel speed. ChargeLivingCostAfterMachine then works on that result: 30000 + 5000
// - 2000 = 33000, with a newest balance of 5000 - 2000 = 3000.
TEST(DayEnd, ADayAtTheMachineIsBookedThenCharged) {
    struct Case {
        int32_t money, balance, mallet;
        // The return value of the charge: 0 both when the booked money is 0 or less and when the
        // mallet pays.
        int32_t charged;        // living cost taken
        int32_t newestBalance;  // dayBalances[0] after the charge
        int32_t money_after;
    };
    const Case cases[] = {
        {30000, 0, 0, 1, -2000, 28000},    // nothing won or lost
        {30000, 5000, 0, 1, 3000, 33000},  //
        {3000, -3000, 0, 0, -3000, 0},     // no money left: no cost, and 0 or less ends it
        {30000, -31000, 0, 0, -31000, -1000}, {30000, 0, 1, 0, 0, 30000},  // the mallet pays
        {1000, 0, 0, 1, -2000, -1000},
    };
    for (const Case& c : cases) {
        PlayerRecord record = NewGame();
        record.money = c.money;
        record.hasMoneyMallet = c.mallet;
        // Markers that must turn up one place on after the booking: 77 as the older balance, 3 as
        // today's event.
        record.dayBalances[0] = 77;
        record.tomorrowEvent = 3;
        {
            // Only the booking draws, for the new tomorrow's event, so the script ends before the
            // charge.
            ScriptedRandom random(kPlainEventDraws);
            BookDayAtMachine(&record, c.balance, 42);
        }
        EXPECT_EQ(record.dayBalances[1], 77);
        EXPECT_EQ(record.todayEvent, 3);
        EXPECT_EQ(record.reelSpeed, 42);
        EXPECT_EQ(ChargeLivingCostAfterMachine(&record), c.charged) << c.money << " " << c.balance;
        EXPECT_EQ(record.dayBalances[0], c.newestBalance);
        EXPECT_EQ(record.money, c.money_after);
    }
}

// AddMoney stops at the limits of int instead of wrapping round, so a huge debt cannot turn into a
// fortune. Booking -1 on INT_MIN + 1 lands exactly on INT_MIN, which still counts as GAME OVER.
TEST(DayEnd, MoneyStopsAtTheEndsOfItsRange) {
    EXPECT_EQ(AddMoney(INT_MIN + 1000, -2000), INT_MIN);
    EXPECT_EQ(AddMoney(INT_MAX - 10, 50000), INT_MAX);
    EXPECT_EQ(AddMoney(-5, 5), 0);
    PlayerRecord record = NewGame();
    record.money = INT_MIN + 1;
    ScriptedRandom random(kPlainEventDraws);
    BookDayAtMachine(&record, -1, 9);
    EXPECT_TRUE(IsGameOver(record));
}

}  // namespace
