/*
 * Runs a blocking settings menu that edits the caller's options in place. It waits for Enter to be
 * released, wipes a white panel in line by line, draws the fixed labels once, then polls the keys
 * until Enter, Esc or the end of the program. Key presses only change the row or a value and set
 * the redraw flag; DrawValues then repaints the value area from that state. The panel is wiped out
 * again before the function returns.
 */
#include "game/option_screen.h"

#include "game/game_keys.h"
#include "game/game_sounds.h"
#include "game/menu_input.h"
#include "game/startup_options.h"
#include "library/doriz.h"

namespace {

constexpr int kRowBack = 1;
constexpr int kRowSound = 2;
constexpr int kRowScreen = 3;
constexpr int kFrameWaitMs = 25;
constexpr int kKeyWaitMs = 140;
constexpr int kWipeWaitMs = 3;
constexpr int kPanelLeft = 80, kPanelRight = 560, kPanelTop = 100, kPanelBottom = 300;

// One row's two values: the left one stands for 0, the right one for 1.
struct OptionRow {
    const char* left;
    const char* right;
    int y;
};
const OptionRow kSoundRow = {"OFF", "ON", 180};
const OptionRow kScreenRow = {"full", "window", 230};

// Wipes the white panel in; false when the program must end.
bool WipePanelIn();
void WipePanelOut();
void DrawStaticTexts();
void DrawValues(int row, const StartupOptions& options);
void DrawRowValues(const OptionRow& row, int32_t value, bool highlighted);

}  // namespace

int RunOptionScreen(StartupOptions* options) {
    int result = -1;
    // If Enter is still down from the previous screen, the loop below would take it as an
    // immediate confirmation.
    if (WaitWhileKeyDown(kKeyEnter) == 0) {
        FillScreen(0, 0, 0);
        SetDefaultFontSize(25);
        DrawTextAt(230, 30, "ＯＰＴＩＯＮ", Rgb(180, 180, 50), 0);
        if (WipePanelIn()) {
            int row = kRowBack;
            bool redraw = true;
            // Edits go straight into *options, so this copy must be taken before the loop; Esc
            // puts the whole struct back.
            const StartupOptions saved = *options;
            DrawStaticTexts();
            for (;;) {
                WaitMilliseconds(kFrameWaitMs);
                bool done = false;
                if (IsKeyDown(kKeyEnter)) {
                    done = true;
                    result = 1;
                }
                // Tested after Enter, so with both keys down Esc decides: the result is 0 and the
                // edits are undone.
                if (IsKeyDown(kKeyEsc)) {
                    done = true;
                    result = 0;
                    *options = saved;
                }
                if (done) break;
                if (IsKeyDown(kKeyUp)) {
                    // The row stops at both ends instead of wrapping.
                    if (row > kRowBack) row -= 1;
                    // This wait is the repeat rate: a held key moves one row per pass, which takes
                    // at least 25 + 140 ms.
                    WaitMilliseconds(kKeyWaitMs);
                    redraw = true;
                } else if (IsKeyDown(kKeyDown)) {
                    if (row < kRowScreen) row += 1;
                    WaitMilliseconds(kKeyWaitMs);
                    redraw = true;
                }
                const bool right = IsKeyDown(kKeyRight) != 0;
                if (right || IsKeyDown(kKeyLeft)) {
                    // Right only turns a 0 into 1 and Left only a 1 into 0. With windowMode
                    // already 1, Right gives from = 0, nothing matches and the value stays; so
                    // does a value that is neither 0 nor 1.
                    const int32_t from = right ? 0 : 1;
                    int32_t* value = row == kRowScreen  ? &options->windowMode
                                     : row == kRowSound ? &options->soundOn
                                                        : nullptr;
                    if (value != nullptr && *value == from) *value = 1 - from;
                    WaitMilliseconds(kKeyWaitMs);
                    redraw = true;
                    // Comes after the change, so switching the sound on already passes 1 here, and
                    // switching it off passes 0.
                    PlayMenuSound(options->soundOn, kSelectSound);
                }
                if (redraw) {
                    DrawValues(row, *options);
                    redraw = false;
                }
                if (PumpWindowMessages() == -1) {
                    result = -1;
                    break;
                }
            }
            // Keeps the confirming Enter from reaching the screen that follows. An end of the
            // program noticed here replaces a result of 0 or 1.
            if (WaitWhileKeyDown(kKeyEnter) == -1) result = -1;
        }
    }
    // Also reached when the first wait or the wipe-in was cut short, so the panel's lines are
    // painted black on every path.
    WipePanelOut();
    return result;
}

namespace {

bool WipePanelIn() {
    const uint32_t white = Rgb(255, 255, 255);
    // Both ends are included: 201 lines at 3 ms each, a little over 0.6 s.
    for (int y = kPanelTop; y <= kPanelBottom; ++y) {
        DrawSegment(kPanelLeft, y, kPanelRight, y, white, 1);
        WaitMilliseconds(kWipeWaitMs);
        if (PumpWindowMessages() == -1) return false;
    }
    return true;
}

void WipePanelOut() {
    const uint32_t black = Rgb(0, 0, 0);
    for (int y = kPanelBottom; y >= kPanelTop; --y) {
        DrawSegment(kPanelLeft, y, kPanelRight, y, black, 1);
        WaitMilliseconds(kWipeWaitMs);
    }
}

void DrawStaticTexts() {
    SetDefaultFontSize(16);
    const uint32_t hint = Rgb(200, 0, 0);
    DrawTextAt(230, 350, "「↑」　「↓」：項目選択", hint, 0);
    DrawTextAt(230, 380, "「←」　「→」：設定変更", hint, 0);
    DrawTextAt(230, 410, "「ＥＮＴＥＲ」：決定", hint, 0);
    SetDefaultFontSize(21);
    const uint32_t black = Rgb(0, 0, 0);
    DrawTextAt(120, 180, "サウンド", black, 0);
    DrawTextAt(120, 230, "画面モード", black, 0);
}

void DrawValues(int row, const StartupOptions& options) {
    // Removes the old values before the new ones are drawn. It starts at x 250, so the labels at x
    // 120, drawn only once, survive.
    DrawRectangle(250, 100, 490, 300, Rgb(255, 255, 255), 1);
    DrawTextAt(300, 130, "戻る", row == kRowBack ? Rgb(0, 0, 255) : Rgb(150, 150, 150), 0);
    DrawRowValues(kSoundRow, options.soundOn, row == kRowSound);
    DrawRowValues(kScreenRow, options.windowMode, row == kRowScreen);
}

void DrawRowValues(const OptionRow& row, int32_t value, bool highlighted) {
    // Blue marks the value in force on the highlighted row, red on the others. A value other than
    // 0 or 1 leaves both texts grey.
    const uint32_t inForce = highlighted ? Rgb(0, 0, 255) : Rgb(255, 50, 50);
    const uint32_t other = Rgb(150, 150, 150);
    DrawTextAt(300, row.y, row.left, value == 0 ? inForce : other, 0);
    DrawTextAt(370, row.y, row.right, value == 1 ? inForce : other, 0);
}

}  // namespace
