/*
 * Runs the title menu in passes: a pass loads the pictures, animates the menu until an item is
 * chosen, runs the chosen screen and deletes the graphs. One TitleScreen carries the highlight,
 * scroll and move time between the loop, the key handling and the drawing. A -1 from the message
 * pump during a frame passes up through the menu and ends the run.
 */
#include "game/title_screen.h"

#include "game/day_menu.h"
#include "game/game_keys.h"
#include "game/game_random.h"
#include "game/game_sounds.h"
#include "game/menu_input.h"
#include "game/option_screen.h"
#include "game/startup_options.h"
#include "library/doriz.h"

namespace {

constexpr int kTileSize = 160;
constexpr int kScrollStep = 2;
// One step short of a tile: 158 + 2 would be 160, where the pattern repeats, so the wrap to 0 does
// not show. Keep it at kTileSize - kScrollStep.
constexpr int kScrollEnd = 158;
constexpr int kLineSpeed = 4;  // times the scroll offset: 8 pixels a frame
constexpr int kFrameWaitMs = 25;
constexpr int kLoadWaitMs = 20;

struct TitleItem {
    const char* text;
    int y;
};
constexpr int kItemX = 250;
// Entry i is item i + 1, so the order must follow the kTitle constants.
const TitleItem kItems[] = {{"ＳＴＡＲＴ", 240}, {"ＯＰＴＩＯＮ", 270}, {"ＥＸＩＴ", 300}};

// Which item the menu ends with, or -1 when the program must end.
int RunTitleMenu(TitleScreen* title);

}  // namespace

void RunTitleScreen(StartupOptions* options) {
    int32_t dayMenuBannerGraphs[kEventBannerCount] = {-1, -1, -1, -1, -1};
    int32_t quit = 0;
    int32_t applyScreenMode = 1;
    TitleScreen title{};
    bool firstPass = true;
    for (;;) {
        if (quit) return;
        if (applyScreenMode) {
            // Comes before the loads, because a change of size or depth discards the graphs
            // already made.
            ApplyScreenMode(options->windowMode);
            applyScreenMode = 0;
        }
        if (PumpWindowMessages() == -1) return;
        SetClipRect(0, 0, 640, 480);
        SetDrawFilterMode(0);
        FillScreen(0, 0, 0);
        LoadTitleGraphs(&title);
        title.item = kTitleStart;
        SelectDrawTarget(-2);
        if (firstPass) title.lastMoveTick = GetTickMilliseconds();
        firstPass = false;

        const int item = RunTitleMenu(&title);
        if (item == -1) return;
        SelectDrawTarget(-4);
        if (item == kTitleStart)
            RunDayMenu(dayMenuBannerGraphs, options->soundOn, options->windowMode);
        PlayMenuSound(options->soundOn, kSelectSound);
        if (item == kTitleOption) {
            // -1 ends the program, 1 has the screen mode set again on the next pass, and other
            // results just return to the title.
            const int result = RunOptionScreen(options);
            if (result == -1) quit = 1;
            if (result == 1) applyScreenMode = 1;
        }
        if (item == kTitleExit) quit = 1;
        // Takes the title's own graphs too, which is why each pass loads them again.
        DeleteAllGraphs(0);
        if (PumpWindowMessages() == -1) return;
    }
}

void ApplyScreenMode(int32_t windowMode) {
    if (windowMode == 0) {
        ChangeWindowMode(0);
        SetScreenResolution(640, 480, 16, 60);
    } else if (windowMode == 1) {
        ChangeWindowMode(1);
    }
}

// A failed load leaves -1 in its field; drawing with it fails quietly and the menu still runs.
void LoadTitleGraphs(TitleScreen* title) {
    title->logoGraph = LoadGraphFile("cg\\menu_top_a.img", 0);
    WaitMilliseconds(kLoadWaitMs);
    title->lineGraph = LoadGraphFile("cg\\menu_line.img", 0);
    WaitMilliseconds(kLoadWaitMs);
    title->backGraph = LoadGraphFile("cg\\menu_back.img", 0);
    WaitMilliseconds(kLoadWaitMs);
}

int DrawTitleFrame(TitleScreen* title) {
    const int s = title->scroll;
    SetDefaultFontSize(20);
    FillScreen(0, 0, 0);
    for (int y = 0; y - s < 480; y += kTileSize) {
        // Columns start one tile to the left because the offset pushes them right; rows move up,
        // so they run on past the bottom instead.
        for (int x = -kTileSize; x + s < 640; x += kTileSize) {
            DrawGraphAt(x + s, y - s, title->backGraph, 0);
            if (PumpWindowMessages() == -1) return -1;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const uint32_t colour = title->item == i + 1 ? Rgb(255, 255, 255) : Rgb(100, 100, 100);
        DrawTextAt(kItemX, kItems[i].y, kItems[i].text, colour, 0);
    }
    SetDefaultFontSize(15);
    const uint32_t version = Rgb(80, 80, 150);
    DrawTextAt(370, 430, "Version", version, 0);
    DrawDecimalAt(450, 430, K720QZ_VERSION, 2, version, 0);
    DrawTextAt(370, 450, "Presented by Tarvolo", version, 0);
    SetDefaultFontSize(16);
    const uint32_t hint = Rgb(200, 0, 0);
    DrawTextAt(230, 350, "「↑」　「↓」：選択", hint, 0);
    DrawTextAt(230, 380, "「ＥＮＴＥＲ」：決定", hint, 0);
    if (PumpWindowMessages() == -1) return -1;

    DrawGraphAt(100, 60 + GameRandomUpTo(4), title->logoGraph, 1);
    DrawGraphAt(kLineSpeed * s, 179, title->lineGraph, 1);
    // The second copy follows 640 behind: at scroll 158 the two stand at 632 and -8, in the next
    // frame at 0 and -640.
    DrawGraphAt(kLineSpeed * s - 640, 179, title->lineGraph, 1);
    title->scroll = s < kScrollEnd ? s + kScrollStep : 0;
    PresentBackScreen();
    return PumpWindowMessages() == -1 ? -1 : 0;
}

namespace {

int RunTitleMenu(TitleScreen* title) {
    for (;;) {
        if (IsKeyDown(kKeyEnter)) return title->item;
        WaitMilliseconds(kFrameWaitMs);
        if (IsKeyDown(kKeyEsc)) {
            title->item = kTitleExit;
            return kTitleExit;
        }
        const int32_t now = GetTickMilliseconds();
        // Up wins when both keys are held. The highlight stops at either end, and a held key moves
        // it only when MenuMoveDue allows.
        if (IsKeyDown(kKeyUp)) {
            if (title->item > kTitleStart && MenuMoveDue(title->lastMoveTick, now)) {
                title->item -= 1;
                title->lastMoveTick = now;
            }
        } else if (IsKeyDown(kKeyDown)) {
            if (title->item < kTitleExit && MenuMoveDue(title->lastMoveTick, now)) {
                title->item += 1;
                title->lastMoveTick = now;
            }
        }
        if (DrawTitleFrame(title) == -1) return -1;
    }
}

}  // namespace
