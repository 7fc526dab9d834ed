#include "game/slot_info.h"

#include "game/machine_state.h"
#include "library/doriz.h"

// Placeholders: the pages and the tips come with their own module.

void ShowInfoScreen(SlotScreen&, int32_t) {}

void DrawTipPanel(SlotScreen&) {
    SetClipRect(0, 0, 640, 480);
    SetBlendState(0, 0);
    DrawRectangle(464, 344, 640, 480, MakeColorValue(0, 0, 0), 1);
}
