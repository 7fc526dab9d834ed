// Small pieces the menus share: waiting for a key to be let go, the menus' colours, and the
// draw target by window mode.
#pragma once

#include <cstdint>

// Pumps messages until the key is up: 0, or -1 when the program must end.
int WaitWhileKeyDown(int key);

// A colour for the drawing calls.
uint32_t Rgb(int r, int g, int b);

// Fills the whole screen.
void FillScreen(int r, int g, int b);

// Selects the draw target (-2 the back screen, -4 the front screen) when the window mode is
// 0 to 3; any other value leaves the target alone.
void SelectDrawTargetForWindowMode(const int32_t* windowMode, int32_t target);

// Whether a menu highlight may move now: more than the move interval since the last move.
bool MenuMoveDue(int32_t lastMoveTick, int32_t now);
