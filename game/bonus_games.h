// The two bonuses: the BIG (up to 30 games with a lottery of their own, in which replays
// lined up give a JAC-in, ended after the third) and the REG or a JAC-in (8 automatic games of
// one medal, each paying 15).
#pragma once

#include <cstdint>

struct MachineState;
struct SlotScreen;

constexpr int32_t kBigGames = 30;
constexpr int32_t kBigJacIns = 3;
constexpr int32_t kRegGames = 8;

// The role of a BIG game; `bigGamesLeft` before this game is counted.
void DrawBigGameRole(MachineState& m, int32_t bigGamesLeft);

// Called by line evaluation with playMode 5; returns with playMode 0 and the screen redrawn.
void PlayBigBonus(SlotScreen& s);
// Called with playMode 4 (a REG) or 6 (a JAC-in inside a BIG); returns with playMode 0 after a
// REG, still 6 after a JAC-in.
void PlayRegBonus(SlotScreen& s);
