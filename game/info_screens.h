// The slot screen's full-screen pages (key help, data analysis, slump graph, screen saver):
// the parts a test can check without drawing, and the day's figures that the day's result
// draws too.
#pragma once

#include <cstdint>

#include "game/machine_state.h"

// The slump graph's scale: the largest magnitude (at least 25000 yen) and the yen per pixel.
struct SlumpScale {
    int32_t most;
    int32_t step;
};
SlumpScale SlumpGraphScale(const int32_t samples[kSlumpSampleCount]);

// The last segment drawn for the day's games; -1 draws none.
int32_t SlumpLastSegment(int32_t totalGames);

// Games per bonus for the data page and the day's result; 0 before the first.
int32_t GamesPerBonus(int32_t totalGames, int32_t bonuses);

// The day's eight figures, as the data page and the day's result both show them: the bonus
// and QZ counts, the games per BIG and per REG, the best BIG, the investment and `balance`,
// captions at x 120 and values at x 320, row by row at `rowY`.
constexpr int kDayFigureRows = 8;
void DrawDayFigures(const SlotScreen& s, int32_t balance, const int rowY[kDayFigureRows]);
