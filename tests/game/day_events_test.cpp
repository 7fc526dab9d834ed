// The next day's event and the machine a day of each event starts with, from scripted draws.
#include <gtest/gtest.h>

#include "game/day_events.h"
#include "game/player_record.h"
#include "tests/game/scripted_random.h"

namespace {

using game_test::ScriptedRandom;

TEST(DayEvents, TomorrowsEventDrawsAllThreeOverridesAndTheLastHitWins) {
    struct Case {
        int32_t plain, five, four, three;  // the four draws in order
        int32_t event;
    };
    const Case cases[] = {
        {0, 1, 1, 1, 0}, {1, 7, 15, 12, 1}, {2, 3, 9, 5, 2},  // no override hits
        {2, 0, 1, 1, 5}, {0, 0, 0, 1, 4},   {1, 0, 0, 0, 3},  // later hits win
        {2, 1, 0, 1, 4}, {0, 1, 1, 0, 3},
    };
    for (const Case& c : cases) {
        ScriptedRandom random({{2, c.plain}, {7, c.five}, {15, c.four}, {12, c.three}});
        EXPECT_EQ(DrawTomorrowEvent(), c.event)
            << c.plain << " " << c.five << " " << c.four << " " << c.three;
    }
}

TEST(DayEvents, MovingOnShiftsTheEventsAndDrawsTomorrow) {
    PlayerRecord record{};
    record.yesterdayEvent = 1;
    record.todayEvent = 2;
    record.tomorrowEvent = 4;
    ScriptedRandom random({{2, 1}, {7, 0}, {15, 3}, {12, 3}});
    MoveEventsOn(&record);
    EXPECT_EQ(record.yesterdayEvent, 2);
    EXPECT_EQ(record.todayEvent, 4);
    EXPECT_EQ(record.tomorrowEvent, 5);
}

TEST(DayEvents, EachEventGivesItsSettingRange) {
    // The first draw (1 + RandomUpTo(5)) is replaced by the event's own range, except on days
    // of events 4 and 5, which keep it; the lowest and highest draws give the range's ends.
    struct Case {
        int32_t event;
        int32_t low, high;  // setting range
    };
    const Case cases[] = {{0, 1, 3}, {1, 1, 5}, {2, 2, 6}, {3, 3, 6}, {4, 1, 6}, {5, 1, 6}};
    for (const Case& c : cases) {
        const DaySettingDraw& draw = kDaySettingDraws[c.event];
        for (const bool highest : {false, true}) {
            std::deque<game_test::Draw> draws = {{5, highest ? 5 : 0}};
            if (draw.spread >= 0) draws.push_back({draw.spread, highest ? draw.spread : 0});
            if (c.event == 4) draws.insert(draws.end(), {{20, 0}, {1, 0}, {2, 0}});
            ScriptedRandom random(draws);
            EXPECT_EQ(DrawDayMachineStart(c.event).setting, highest ? c.high : c.low)
                << "event " << c.event;
        }
    }
}

TEST(DayEvents, EventFourDrawsItsStartingStocksOthersStartWithOneQzStock) {
    {
        ScriptedRandom random({{5, 2}, {20, 17}, {1, 1}, {2, 0}});
        const DayMachineStart start = DrawDayMachineStart(4);
        EXPECT_EQ(start.setting, 3);
        EXPECT_EQ(start.qzStock, 17);
        EXPECT_EQ(start.bigStock, 1);
        EXPECT_EQ(start.regStock, 0);
    }
    // An event outside 0 .. 5 is a day like event 5's.
    for (const int32_t event : {0, 3, 5, 6, -1}) {
        std::deque<game_test::Draw> draws = {{5, 4}};
        if (event >= 0 && event <= 3) draws.push_back({kDaySettingDraws[event].spread, 0});
        ScriptedRandom random(draws);
        const DayMachineStart start = DrawDayMachineStart(event);
        EXPECT_EQ(start.qzStock, 1);
        EXPECT_EQ(start.bigStock, 0);
        EXPECT_EQ(start.regStock, 0);
        if (event > 4 || event < 0) {
            EXPECT_EQ(start.setting, 5);
        }
    }
}

TEST(DayEvents, EveryEventShowsOneOfTheFiveBanners) {
    const int32_t expected[] = {0, 0, 1, 2, 3, 4};
    for (int32_t event = 0; event < kDayEventCount; ++event)
        EXPECT_EQ(EventBannerIndex(event), expected[event]);
    EXPECT_EQ(EventBannerIndex(-7), 0);
    EXPECT_EQ(EventBannerIndex(1000), 4);
}

}  // namespace
