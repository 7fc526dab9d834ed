// The day menu: continue or start a game, then the days between visits to the machine:
// 終了, 打ちに行く, １日を終える, ステータス, 買い物 and セーブ.
#pragma once

#include <cstdint>

struct PlayerRecord;

constexpr int kEventBannerCount = 5;

// Menu entries, top to bottom.
constexpr int32_t kEntryLeave = 0;
constexpr int32_t kEntryPlay = 1;
constexpr int32_t kEntryEndDay = 2;
constexpr int32_t kEntryStatus = 3;
constexpr int32_t kEntryShop = 4;
constexpr int32_t kEntrySave = 5;

struct DayMenuGraphs {
    int32_t* bannerGraphs;  // kEventBannerCount handles, owned by the title screen
    int32_t iconGraphs[2];  // 0 the money mallet, 1 the setting key
    int32_t backGraph;
    int32_t menuBarGraph;
};

// Returns when the player leaves, after GAME OVER, or when the program must end.
void RunDayMenu(int32_t* dayMenuBannerGraphs, int32_t soundOn, int32_t windowMode);

// Loads the banners, the item icons, the background tile and the menu bar, 10 ms apart.
void LoadDayMenuGraphs(DayMenuGraphs* graphs);

// One frame of the menu with its money, day, events and items, onto the draw target.
void DrawDayMenuFrame(const DayMenuGraphs& graphs, const PlayerRecord& record, int32_t highlighted);
