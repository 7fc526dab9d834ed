// The three reel strips of 21 symbols, and how a reel's position becomes a stop index and the
// rows it shows. The only source of which symbol stands where.
#pragma once

#include <cstdint>

// SymbolCode.
constexpr int32_t kSymbolReplay = 1;
constexpr int32_t kSymbolCherry = 2;
constexpr int32_t kSymbolChochin = 3;
constexpr int32_t kSymbolTool = 4;
constexpr int32_t kSymbolReg = 5;
constexpr int32_t kSymbolSeven = 7;

constexpr int32_t kStripLength = 21;
constexpr int32_t kSymbolHeight = 60;
constexpr int32_t kReelTurnPixels = kStripLength * kSymbolHeight;  // 1260
constexpr int32_t kReelStepPixels = 15;

// Rows at a stop index: 0 just above the window, 1 top, 2 middle, 3 bottom.
constexpr int kRowAbove = 0;
constexpr int kRowTop = 1;
constexpr int kRowMiddle = 2;
constexpr int kRowBottom = 3;

extern const int32_t kReelStrips[3][kStripLength];

// The rows 0 .. 3 at stop index 0 .. 21 of the reel's strip; any other index leaves `rows` as
// it was.
void GetReel1Symbols(int32_t rows[4], int32_t index);
void GetReel2Symbols(int32_t rows[4], int32_t index);
void GetReel3Symbols(int32_t rows[4], int32_t index);
// The same for reel 0 .. 2.
void GetReelSymbols(int reel, int32_t rows[4], int32_t index);

inline int32_t StopIndexOf(int32_t position) {
    return position / kSymbolHeight;
}

// The symbol a reel at `position` shows in a row.
int32_t SymbolAt(int reel, int32_t position, int row);
