#include "game/reel_strips.h"

// Strip index 0 .. 20, top to bottom as printed on the reel; a turning reel's index grows.
const int32_t kReelStrips[3][kStripLength] = {
    {2, 1, 3, 4, 5, 2, 1, 3, 5, 2, 1, 3, 7, 2, 1, 3, 4, 7, 1, 3, 4},
    {3, 1, 5, 4, 3, 1, 4, 3, 1, 7, 4, 3, 1, 4, 3, 1, 7, 4, 3, 1, 4},
    {4, 1, 3, 2, 1, 3, 5, 4, 1, 3, 2, 1, 3, 7, 4, 1, 3, 2, 1, 3, 7},
};

void GetReel1Symbols(int32_t rows[4], int32_t index) {
    GetReelSymbols(0, rows, index);
}

void GetReel2Symbols(int32_t rows[4], int32_t index) {
    GetReelSymbols(1, rows, index);
}

void GetReel3Symbols(int32_t rows[4], int32_t index) {
    GetReelSymbols(2, rows, index);
}

void GetReelSymbols(int reel, int32_t rows[4], int32_t index) {
    if (index < 0 || index > kStripLength) return;
    // Row r shows the symbol r places before the index: the symbols move down as it grows.
    for (int r = 0; r < 4; ++r)
        rows[r] = kReelStrips[reel][(index - r + 2 * kStripLength) % kStripLength];
}

int32_t SymbolAt(int reel, int32_t position, int row) {
    int32_t rows[4] = {0, 0, 0, 0};
    GetReelSymbols(reel, rows, StopIndexOf(position));
    return rows[row];
}
