// Line evaluation after the reels of a game have stopped: the winning lines of the 3x3 window,
// the payout, the bonus that lined up; then the pay-out with its sounds and flashing, the
// bonus itself, and the reel-flash hints of normal play.
#pragma once

#include <cstdint>

struct SlotScreen;

constexpr int kPayLineCount = 5;

// Which bonus a game's lines start.
constexpr int32_t kBonusNone = 0;
constexpr int32_t kBonusReg = 1;
constexpr int32_t kBonusBig = 2;

// `window[reel][row]`, rows top, middle, bottom: each line takes the symbol that fills it or
// 0; a cherry in a row of reel 1 makes that row's line a cherry line on its own.
void FindWinningLines(const int32_t window[3][3], int32_t lines[kPayLineCount]);

// What one line pays in a play mode.
int32_t LinePayout(int32_t symbol, int line, int32_t playMode);

struct LineResult {
    int32_t lines[kPayLineCount];
    int32_t payout;
    int32_t bonusToStart;
};

// The lines the stopped reels show, their payout, and the pay table's effects on the state
// (the JAC-in, the bonus lined up and its stock).
LineResult EvaluateWindow(SlotScreen& s);

// The whole evaluation of a game: pays medal by medal, starts and plays a bonus, and plays
// the hints of normal play.
void EvaluateLines(SlotScreen& s);

// A bonus whose symbols lined up, with its play mode set: counted, played, and the flashes
// after it.
void PlayLinedUpBonus(SlotScreen& s, int32_t bonus);

// The win sound of a payout, or -1 for none.
int WinSoundOf(int32_t payout);
