/*
 * Moves a three-day window of events along and turns the current event into a banner and a machine
 * setup, all by random draws.
 */
#include "game/day_events.h"

#include "game/game_random.h"
#include "game/player_record.h"

namespace {

// Event 4's extra starting stocks are drawn in this order.
constexpr int32_t kQzStockDraw = 20;
constexpr int32_t kBigStockDraw = 1;
constexpr int32_t kRegStockDraw = 2;

}  // namespace

int32_t DrawTomorrowEvent() {
    int32_t event = GameRandomUpTo(kPlainEventDraw);
    for (const EventOverride& o : kTomorrowEventOverrides)
        if (GameRandomUpTo(o.odds) == 0) event = o.event;
    return event;
}

void MoveEventsOn(PlayerRecord* record) {
    // Oldest first: any other order would overwrite an event before it is handed on.
    record->yesterdayEvent = record->todayEvent;
    record->todayEvent = record->tomorrowEvent;
    record->tomorrowEvent = DrawTomorrowEvent();
}

int32_t EventBannerIndex(int32_t event) {
    if (event <= 1) return 0;
    // Values outside 0 to 5 are clamped; event 3 gives banner 2.
    if (event >= 5) return 4;
    return event - 1;
}

DayMachineStart DrawDayMachineStart(int32_t todayEvent) {
    DayMachineStart start{1 + GameRandomUpTo(5), 1, 0, 0};
    if (todayEvent < 0 || todayEvent >= kDayEventCount) return start;
    const DaySettingDraw& draw = kDaySettingDraws[todayEvent];
    // Replaces the first draw, which is made regardless. Event 2 draws from 2 upwards, with a
    // spread of 4.
    if (draw.spread >= 0) start.setting = draw.base + GameRandomUpTo(draw.spread);
    if (todayEvent == kStockDrawEvent) {
        start.qzStock = GameRandomUpTo(kQzStockDraw);
        start.bigStock = GameRandomUpTo(kBigStockDraw);
        start.regStock = GameRandomUpTo(kRegStockDraw);
    }
    return start;
}
