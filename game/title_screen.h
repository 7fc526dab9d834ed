// The title screen: ＳＴＡＲＴ, ＯＰＴＩＯＮ and ＥＸＩＴ over a scrolling background, and the
// screen mode applied on its passes.
#pragma once

#include <cstdint>

struct StartupOptions;

// Title items.
constexpr int32_t kTitleStart = 1;
constexpr int32_t kTitleOption = 2;
constexpr int32_t kTitleExit = 3;

struct TitleScreen {
    int32_t item;          // highlighted item
    int32_t scroll;        // background offset, 0 .. 158, even
    int32_t lastMoveTick;  // of the last highlight move
    int32_t logoGraph;
    int32_t lineGraph;
    int32_t backGraph;
};

// Passes of the title screen until ＥＸＩＴ, Esc or the end of the message pump; the option
// screen may change `options`.
void RunTitleScreen(StartupOptions* options);

// Full screen at 640x480, 16 bits, 60 Hz, or a window.
void ApplyScreenMode(int32_t windowMode);

// Loads the logo, the line and the background tile, 20 ms apart.
void LoadTitleGraphs(TitleScreen* title);

// One frame of the menu onto the back screen, presented; -1 when the program must end.
int DrawTitleFrame(TitleScreen* title);
