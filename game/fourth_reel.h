// The fourth reel: a strip of four faces below the main reels that runs left or right, comes
// to rest on a face or shakes, lit or dark, as a hint about the game.
#pragma once

#include <cstdint>

struct MachineState;
struct SlotScreen;

constexpr int32_t kFourthReelStep = 10;
constexpr int32_t kFourthReelRestX = 208;
constexpr int32_t kFourthReelY = 351;
constexpr int32_t kFourthReelStripWidth = 1000;

// The copy of the strip that fills the rest of the window, when x has moved off either end.
struct FourthReelCopy {
    bool drawn;
    int32_t x;
};

// Draws nothing: the copy to draw for the strip's x, and x brought back into the strip's
// repeat when it ran past an end.
FourthReelCopy WrapFourthReel(MachineState& m);

// Where a run of the pattern ends: the strip x, kFourthReelShake for the shake, or
// kFourthReelNoStop.
constexpr int32_t kFourthReelShake = 1 << 20;
constexpr int32_t kFourthReelNoStop = -(1 << 20);
int32_t FourthReelStopX(int32_t pattern);

// One frame of the fourth reel: the wrap, the end of a run at its stop point (or the shake),
// the rolling sound, and the strip, dark while its lamp is off.
void DrawFourthReel(SlotScreen& s);

// The reel moves one step in its direction.
void StepFourthReel(MachineState& m);

// The strip once, dark, as every game starts.
void DrawFourthReelDark(SlotScreen& s);
