/*
 * Stateless helpers that the menu loops combine: a blocking wait for a key's release, colour and
 * fill calls, a guarded draw-target switch and a move timer.
 */
#include "game/menu_input.h"

#include "game/game_keys.h"
#include "library/doriz.h"

int WaitWhileKeyDown(int key) {
    while (IsKeyDown(key)) {
        if (PumpWindowMessages() == -1) return -1;
        WaitMilliseconds(1);
    }
    return 0;
}

uint32_t Rgb(int r, int g, int b) {
    return MakeColorValue(r, g, b);
}

void FillScreen(int r, int g, int b) {
    DrawRectangle(0, 0, 640, 480, Rgb(r, g, b), 1);
}

void SelectDrawTargetForWindowMode(const int32_t* windowMode, int32_t target) {
    if (*windowMode >= 0 && *windowMode <= 3) SelectDrawTarget(target);
}

// With a last move at 0x7FFFFFF0 and now at 0x10, the masked difference is 32 ms.
bool MenuMoveDue(int32_t lastMoveTick, int32_t now) {
    // The tick has 31 bits: the difference is taken round its wrap.
    const uint32_t elapsed =
        (static_cast<uint32_t>(now) - static_cast<uint32_t>(lastMoveTick)) & 0x7FFFFFFFu;
    return elapsed > static_cast<uint32_t>(kMenuMoveMs);
}
