// The day's events (DayEvent 0 to 5): which event tomorrow brings, the banner of each, and the
// setting and starting stocks of the machine on a day of each.
#pragma once

#include <cstdint>

struct PlayerRecord;

constexpr int32_t kDayEventCount = 6;

// Tomorrow's event: RandomUpTo(2), then each override in turn when RandomUpTo(odds) is 0; all
// three draws are made, and a later hit wins.
struct EventOverride {
    int32_t odds;
    int32_t event;
};
constexpr EventOverride kTomorrowEventOverrides[] = {{7, 5}, {15, 4}, {12, 3}};
constexpr int32_t kPlainEventDraw = 2;

int32_t DrawTomorrowEvent();
// Yesterday takes today's event, today takes tomorrow's, and tomorrow's is drawn.
void MoveEventsOn(PlayerRecord* record);

// Which of the five banners (bunner_event_01 .. 05) an event shows: 0 and 1 share the first.
int32_t EventBannerIndex(int32_t event);

// The day's setting: first 1 + RandomUpTo(5); then, for events with a range, base +
// RandomUpTo(spread) in its place (spread -1: the first draw stays). Any other event keeps
// the first draw.
struct DaySettingDraw {
    int32_t base;
    int32_t spread;
};
constexpr DaySettingDraw kDaySettingDraws[kDayEventCount] = {{1, 2}, {1, 4},  {2, 4},
                                                             {3, 3}, {0, -1}, {0, -1}};
// The event whose day draws its starting stocks.
constexpr int32_t kStockDrawEvent = 4;

struct DayMachineStart {
    int32_t setting;  // 1 .. 6
    int32_t qzStock;
    int32_t bigStock;
    int32_t regStock;
};
DayMachineStart DrawDayMachineStart(int32_t todayEvent);
