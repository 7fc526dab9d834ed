// The reel flash: cells of the stopped reels' window lit in their bright form, for the winning
// lines of a pay-out and for the short light runs that hint at stocks and bonuses.
#pragma once

#include <cstdint>

struct SlotScreen;

// FlashPattern.
constexpr int32_t kFlashWinningLines = 0;
constexpr int32_t kFlashRising = 1;
constexpr int32_t kFlashRightward = 2;
constexpr int32_t kFlashSpecial = 3;
constexpr int32_t kFlashFalling = 4;
constexpr int32_t kFlashLeftward = 5;

constexpr int kMaxLitCells = 18;

// A cell of the window: reel 0 .. 2, row 0 top .. 2 bottom.
struct FlashCell {
    int8_t reel;
    int8_t row;
};

// The cells one call lights, in order, for the winning lines (pattern 0). `playMode` decides
// the REG and JAC-in middle row. Returns the count written (at most kMaxLitCells) with the bright
// symbol of each cell in `symbols`.
int WinningLineCells(const int32_t lines[5], const int32_t window[3][3], int32_t playMode,
                     FlashCell cells[], int32_t symbols[]);

// Plays the pattern over the stopped reels; blocks until it has run. `lines` is read only by
// pattern 0. A pattern outside 0 .. 5 lights nothing.
void PlayReelFlash(SlotScreen& s, const int32_t lines[5], int32_t pattern);
