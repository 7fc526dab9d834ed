// The tip panel in the slot screen's lower right corner: a page of hints for the day's game
// count, from how to get help to, for the most persistent, the machine's own secrets.
#pragma once

#include <cstdint>
#include <span>

constexpr int kTipMostLines = 6;

// What a page adds after its lines.
enum class TipNumber { kNone, kSetting, kQzStocks };

struct TipLine {
    const char* text;
    int16_t x;  // 0: the page's usual place
    int16_t y;
};

struct TipPage {
    int32_t key;  // shows while the game count is below this
    TipLine lines[kTipMostLines];
    TipNumber number;
};

// Every page in key order.
extern const std::span<const TipPage> kTipPages;

// The page for the day's game count, or nullptr where none applies.
const TipPage* TipPageFor(int32_t totalGames);

// Where a page's line goes: its own place or the usual one.
void TipLinePlace(const TipPage& page, int line, int32_t* x, int32_t* y);
int TipLineCount(const TipPage& page);
