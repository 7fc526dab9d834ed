/*
 * Draws a reel by splitting its pixel position into a strip index and a remainder, then placing
 * four symbol rows shifted down by that remainder.
 */
#include "game/reel_drawing.h"

#include "game/machine_state.h"
#include "game/reel_strips.h"
#include "game/slot_layout.h"
#include "library/doriz.h"

void DrawReel1(SlotScreen& s) {
    DrawReel(s, 0);
}

void DrawReel2(SlotScreen& s) {
    DrawReel(s, 1);
}

void DrawReel3(SlotScreen& s) {
    DrawReel(s, 2);
}

void DrawReel(SlotScreen& s, int reel) {
    const int32_t position = ReelPos(s.machine, reel);
    const int32_t index = StopIndexOf(position);
    // The pixels moved past the index: position 130 gives index 2 and offset 10.
    const int32_t offset = position - kSymbolHeight * index;
    int32_t rows[4] = {0, 0, 0, 0};
    GetReelSymbols(reel, rows, index);
    SetClipRect(kReelWindowLeft, kReelWindowTop, kReelWindowRight, kReelWindowBottom);
    for (int r = 0; r < 4; ++r) {
        const int32_t code = rows[r];
        // Codes without a picture slot pass -1 as the handle.
        const int32_t graph = code > 0 && code < kSymbolSlots ? s.graphs.symbols[code] : -1;
        // Opaque rows 60 px apart cover the whole window at any offset: nothing is cleared.
        DrawGraphAt(kReelColumnX[reel], kReelRowZeroY + kSymbolHeight * r + offset, graph, 0);
        // Leaves the loop rather than the function, so the draw area is still reset below.
        if (PumpWindowMessages() == -1) break;
    }
    SetClipRect(0, 0, 640, 480);
}

void DrawAllReels(SlotScreen& s) {
    for (int r = 0; r < kReelCount; ++r) DrawReel(s, r);
}
