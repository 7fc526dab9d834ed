/*
 * Lights cells of the stopped reels by drawing bright symbols over them. PlayReelFlash reads the
 * nine visible symbols once, then either lights the cells that WinningLineCells lists or lets
 * PlayRun step through a constant table of timed steps. In a run, redrawing the plain reels is
 * what puts the lights out. Everything happens inside the call, which blocks for the waits of the
 * run.
 */
#include "game/reel_flash.h"

#include <initializer_list>

#include "game/machine_state.h"
#include "game/reel_drawing.h"
#include "game/reel_strips.h"
#include "game/slot_layout.h"
#include "library/doriz.h"

namespace {

constexpr int kKeyH = 0x23;
constexpr int kTop = 0;
constexpr int kMiddle = 1;
constexpr int kBottom = 2;

// `count` must match the cells listed: unused entries are zero, which is itself a valid cell, the
// top of reel 0.
struct FlashStep {
    int count;
    FlashCell cells[9];
    bool redraw;  // the plain reels after the wait
};

struct FlashRun {
    int32_t waitMs;
    int steps;
    FlashStep step[10];
};

// Expands to the three cells of one row, left to right, for use inside a cell list.
#define ROW(r)        \
    {0, r}, {1, r}, { \
        2, r          \
    }

// One row per step from bottom to top, each lit for 100 ms and put out before the next.
constexpr FlashRun kRising = {
    100, 3, {{3, {ROW(kBottom)}, true}, {3, {ROW(kMiddle)}, true}, {3, {ROW(kTop)}, true}}};
// The left corners, then the centre, then the right corners; kLeftward plays the same steps in
// reverse order.
constexpr FlashRun kRightward = {150,
                                 3,
                                 {{2, {{0, kBottom}, {0, kTop}}, true},
                                  {1, {{1, kMiddle}}, true},
                                  {2, {{2, kTop}, {2, kBottom}}, true}}};
constexpr FlashRun kFalling = {
    150, 3, {{3, {ROW(kTop)}, true}, {3, {ROW(kMiddle)}, true}, {3, {ROW(kBottom)}, true}}};
constexpr FlashRun kLeftward = {150,
                                3,
                                {{2, {{2, kTop}, {2, kBottom}}, true},
                                 {1, {{1, kMiddle}}, true},
                                 {2, {{0, kBottom}, {0, kTop}}, true}}};
// The first two steps skip the redraw, so their lights add up: after the third step 3 + 3 + 2 = 8
// cells are lit, all but the left middle one. Ten waits of 150 ms make at least 1.5 s.
constexpr FlashRun kSpecial = {150,
                               10,
                               {{3, {{0, kTop}, {2, kMiddle}, {0, kBottom}}, false},
                                {3, {{1, kTop}, {1, kMiddle}, {1, kBottom}}, false},
                                {2, {{2, kTop}, {2, kBottom}}, true},
                                {3, {ROW(kBottom)}, true},
                                {3, {ROW(kMiddle)}, true},
                                {3, {ROW(kTop)}, true},
                                {6, {ROW(kMiddle), ROW(kBottom)}, true},
                                {3, {ROW(kBottom)}, true},
                                {9, {ROW(kBottom), ROW(kMiddle), ROW(kTop)}, true},
                                {9, {ROW(kBottom), ROW(kMiddle), ROW(kTop)}, true}}};

#undef ROW

// Null for a pattern that has no timed run, in which case the caller draws nothing.
const FlashRun* RunOf(int32_t pattern) {
    switch (pattern) {
        case kFlashRising:
            return &kRising;
        case kFlashRightward:
            return &kRightward;
        case kFlashSpecial:
            return &kSpecial;
        case kFlashFalling:
            return &kFalling;
        case kFlashLeftward:
            return &kLeftward;
    }
    return nullptr;
}

// Cherry is left out because it lights on reel 1 alone. The diagonal words are filtered here too,
// so a 0 there means no line.
bool LightsAcrossTheRow(int32_t symbol) {
    return symbol == kSymbolReplay || symbol == kSymbolChochin || symbol == kSymbolTool ||
           symbol == kSymbolReg || symbol == kSymbolSeven;
}

void LightCell(SlotScreen& s, FlashCell cell, int32_t symbol) {
    const int32_t graph = symbol > 0 && symbol < kSymbolSlots ? s.graphs.brightSymbols[symbol] : -1;
    // Uses fixed row heights without a scroll offset, so the cells fit only reels that have
    // stopped on a symbol.
    DrawGraphAt(kReelColumnX[cell.reel], kReelRowY[cell.row], graph, 0);
}

void ReadWindow(const SlotScreen& s, int32_t window[3][3]) {
    for (int r = 0; r < kReelCount; ++r)
        for (int row = 0; row < 3; ++row)
            window[r][row] = SymbolAt(r, ReelPos(s.machine, r), kRowTop + row);
}

// The special flash ends at once while H is held, without a redraw.
void PlayRun(SlotScreen& s, const FlashRun& run, const int32_t window[3][3], bool testsH) {
    bool first = true;
    for (int i = 0; i < run.steps; ++i) {
        const FlashStep& step = run.step[i];
        for (int c = 0; c < step.count; ++c) {
            // Tested before each cell but the first: with H already held at the start, one cell is
            // lit and the run ends.
            if (testsH && !first && IsKeyDown(kKeyH)) return;
            first = false;
            const FlashCell cell = step.cells[c];
            LightCell(s, cell, window[cell.reel][cell.row]);
        }
        WaitMilliseconds(run.waitMs);
        if (step.redraw) DrawAllReels(s);
    }
}

}  // namespace

// The first three words of `lines` flag the rows top to bottom when above 0; the last two hold the
// symbol code of each diagonal. A cell may be listed twice, such as the centre for a row and a
// diagonal, and the later entry is drawn on top. At most 15 entries arise: three rows and two
// diagonals, or two rows, two diagonals and the bonus middle row, which needs lines[1] to be 0.
int WinningLineCells(const int32_t lines[5], const int32_t window[3][3], int32_t playMode,
                     FlashCell cells[], int32_t symbols[]) {
    int n = 0;
    auto add = [&](int reel, int row, int32_t symbol) {
        cells[n] = {static_cast<int8_t>(reel), static_cast<int8_t>(row)};
        symbols[n++] = symbol;
    };
    for (int row = kTop; row <= kBottom; ++row) {
        if (lines[row] <= 0) continue;
        const int32_t symbol = window[0][row];  // reel 1 decides the row
        if (symbol == kSymbolCherry) {
            add(0, row, symbol);
        } else if (LightsAcrossTheRow(symbol)) {
            for (int r = 0; r < kReelCount; ++r) add(r, row, symbol);
        }
    }
    // The first diagonal falls from left to right, the second rises.
    const int diagonalRows[2][3] = {{kTop, kMiddle, kBottom}, {kBottom, kMiddle, kTop}};
    for (int d = 0; d < 2; ++d) {
        const int32_t word = lines[3 + d];
        if (!LightsAcrossTheRow(word)) continue;
        // The symbol comes from the line word, not from the window.
        for (int r = 0; r < kReelCount; ++r) add(r, diagonalRows[d][r], word);
    }
    if ((playMode == kModeReg || playMode == kModeJacIn) && lines[1] == 0) {
        const int32_t middle1 = window[0][kMiddle];
        if (middle1 == kSymbolReg || middle1 == kSymbolSeven) {
            add(0, kMiddle, middle1);
            // Reels 2 and 3 are lit as replay whatever the window shows there.
            add(1, kMiddle, kSymbolReplay);
            add(2, kMiddle, kSymbolReplay);
        }
    }
    return n;
}

void PlayReelFlash(SlotScreen& s, const int32_t lines[5], int32_t pattern) {
    int32_t window[3][3];
    ReadWindow(s, window);
    SetClipRect(kReelWindowLeft, kReelWindowTop, kReelWindowRight, kReelWindowBottom);
    if (pattern == kFlashWinningLines) {
        FlashCell cells[kMaxLitCells];
        int32_t symbols[kMaxLitCells];
        const int n = WinningLineCells(lines, window, s.machine.playMode, cells, symbols);
        // No wait or redraw follows, so these cells stay lit until the reels are next drawn.
        for (int i = 0; i < n; ++i) LightCell(s, cells[i], symbols[i]);
    } else if (const FlashRun* run = RunOf(pattern)) {
        PlayRun(s, *run, window, pattern == kFlashSpecial);
    }
    // PlayRun's early return also ends up here, so the draw area is restored after an interrupted
    // run.
    SetClipRect(0, 0, 640, 480);
}
