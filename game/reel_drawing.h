// Drawing the three reels in the reel window at their positions.
#pragma once

struct SlotScreen;

// Four opaque rows at the reel's position, clipped to the reel window; leaves the draw area at
// the whole screen.
void DrawReel1(SlotScreen& s);
void DrawReel2(SlotScreen& s);
void DrawReel3(SlotScreen& s);
void DrawReel(SlotScreen& s, int reel);
void DrawAllReels(SlotScreen& s);
