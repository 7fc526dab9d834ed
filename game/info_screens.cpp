/*
 * Draws the pages that cover the slot screen and puts the machine back afterwards. ShowInfoScreen
 * paints a common background, lets the mode choose a page, waits for a key and then rebuilds the
 * slot screen, because the page has overwritten it. The pages read the day's figures from
 * SlotScreen without changing them. The scale and ratio helpers are kept free of drawing, and
 * DrawDayFigures takes its row positions from the caller so that different layouts can share it.
 */
#include "game/info_screens.h"

#include <cstdlib>

#include "game/fourth_reel.h"
#include "game/menu_input.h"
#include "game/player_record.h"
#include "game/reel_drawing.h"
#include "game/slot_controls.h"
#include "game/slot_counters.h"
#include "game/slot_info.h"
#include "game/slot_layout.h"
#include "game/slot_screen.h"
#include "library/doriz.h"

namespace {

constexpr int32_t kSlumpFloor = 25000;
constexpr int32_t kSlumpHalfHeight = 230;
constexpr int32_t kSlumpZeroY = 240;
constexpr int32_t kSlumpEvery = 15;
constexpr int kFadeStepMs = 50;
constexpr int kSaverFrameMs = 100;

const char kAnyKey[] = "何かキーを押してください...";

// The 14 lines are drawn 20 pixels apart from y 90, so the last stands at 350. The notes below
// start at a fixed y of 380, so added lines soon run into them.
const char* const kHelpLines[] = {
    "ＥＳＣ　　 ：店を出る　－１日終了",
    "Ｆ１　　　 ：ヘルプ　　－この画面を表示",
    "Ｆ２　　　 ：データ分析－確率や履歴、収支を表示",
    "Ｆ３　　　 ：データ分析－スランプグラフ",
    "Ｆ４　　　 ：自動プレイのＯＮ・ＯＦＦ",
    "　　　　　 　BIG発動で自動停止",
    "Ｆ６　　　 ：台の保存　－台の状態を保存",
    "Ｆ８　　　 ：台の読込　－保存した続きから始める",
    "Ｆ１２　　 ：経過３０００プレイおきに自動プレイのＯＮ・ＯＦＦ",
    "Ｈ　　　　 ：ハンマー　－リールの回転",
    "Ｊ　　　　 ：ストップ　－第１リールの停止",
    "Ｋ　　　　 ：ストップ　－第２リールの停止",
    "Ｌ　　　　 ：ストップ　－第３リールの停止",
    "PageUp/Down：リール回転速度調整",
};

void DrawTitle(const char* title) {
    SetDefaultFontSize(24);
    DrawTextAt(250, 30, title, MakeColorValue(180, 180, 50), 0);
}

void DrawKeyHelp(const SlotScreen& s) {
    DrawTitle("操作説明");
    DrawRectangle(90, 70, 555, 450, MakeColorValue(0, 0, 0), 1);
    SetDefaultFontSize(14);
    SetDefaultFontThickness(3);
    const uint32_t white = MakeColorValue(255, 255, 255);
    int y = 90;
    for (const char* line : kHelpLines) {
        DrawTextAt(110, y, line, white, 0);
        y += 20;
    }
    SetDefaultFontSize(13);
    DrawTextAt(120, 380, "「Ｆ・数字」ボタンは１～２秒押してください", MakeColorValue(255, 0, 0),
               0);
    SetDefaultFontSize(12);
    if (s.record->hasSettingKey > 0) {
        const uint32_t blue = MakeColorValue(100, 100, 200);
        DrawTextAt(120, 400, "「１」～「６」：設定変更", blue, 0);
        DrawTextAt(120, 415, "（設定公開日は無効）", blue, 0);
    }
    DrawTextAt(350, 420, kAnyKey, white, 0);
    SetDefaultFontThickness(10);
}

void DrawDataAnalysis(const SlotScreen& s) {
    DrawTitle("データ分析");
    DrawRectangle(80, 80, 580, 400, MakeColorValue(0, 0, 0), 1);
    static constexpr int kRowY[kDayFigureRows] = {100, 130, 160, 190, 220, 250, 300, 330};
    DrawDayFigures(s, DayBalance(s), kRowY);
    SetDefaultFontSize(12);
    DrawTextAt(350, 370, kAnyKey, MakeColorValue(255, 255, 255), 0);
    SetDefaultFontThickness(10);
}

void DrawSlumpGraph(const SlotScreen& s) {
    const SlumpScale scale = SlumpGraphScale(s.slumpSamples);
    int32_t y[kSlumpSampleCount];
    for (int i = 0; i < kSlumpSampleCount; ++i) {
        // Screen y grows downwards, so the sample is negated to put a gain above the zero line.
        // With a step of 108, a gain of 10800 lies 100 pixels up, at y 140.
        y[i] = kSlumpZeroY + (-s.slumpSamples[i]) / scale.step;
        if (PumpWindowMessages() == -1) break;
    }
    const uint32_t white = MakeColorValue(255, 255, 255);
    for (int32_t i = 0; i <= SlumpLastSegment(s.machine.totalGames); ++i) {
        DrawSegment(30 + 3 * i, y[i], 33 + 3 * i, y[i + 1], white, 1);
        if (PumpWindowMessages() == -1) break;
    }
    DrawSegment(30, kSlumpZeroY, 640, kSlumpZeroY, MakeColorValue(50, 50, 255), 1);
    const uint32_t label = MakeColorValue(100, 100, 200);
    DrawIntegerAt(15, 235, 0, 10, label, 0);
    DrawIntegerAt(5, 5, scale.most / 20, 10, label, 0);
    DrawIntegerAt(5, 455, -(scale.most / 20), 10, label, 0);
}

void RunScreenSaver(SlotScreen& s) {
    // The saver composes each frame on target -2 and shows it with PresentBackScreen. Target -4 is
    // selected again at the end, before the slot screen is rebuilt.
    SelectDrawTargetForWindowMode(s.windowMode, -2);
    SetDefaultFontSize(24);
    int32_t x = 0;
    int32_t row = 100;
    int32_t column = 100;
    while (PollAnyInput(7) == 0) {
        // x grows by one per frame and also drives the colours. A new column is drawn every 50
        // frames, a new row only when x has reached 640. With row up to 480, column up to 200 and
        // x up to 640, the colour parts stay within 0 to 255.
        if (x < 640) {
            ++x;
            if (x % 50 == 0) column = RandomUpTo(200);
        } else {
            row = RandomUpTo(480);
            x = 0;
        }
        DrawTextAt(4 * column - 100, row - 10, "スクリーンセーバーです",
                   MakeColorValue(row / 2, column, x / 3), 0);
        DrawTextAt(x, 2 * column, "何かキーを押せば復帰", MakeColorValue(x / 3, column, row / 2),
                   0);
        PresentBackScreen();
        WaitMilliseconds(kSaverFrameMs);
        // Clearing after the frame was shown gives the next one an empty screen; otherwise the
        // moving texts would leave trails.
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        if (PumpWindowMessages() == -1) break;
    }
    SelectDrawTargetForWindowMode(s.windowMode, -4);
}

// The machine comes back: faded in, then its buttons, reels, counters and banner.
void RebuildSlotScreen(SlotScreen& s) {
    PlayEffect(s, kSoundSelect);
    // Eighteen steps of 50 ms, about 0.9 seconds. Each step blends over the one before, and the
    // opaque draw after the loop settles the final picture.
    for (int alpha = 0; alpha <= 170; alpha += 10) {
        SetBlendState(1, alpha);
        DrawGraphAt(0, 0, s.graphs.slotBack, 0);
        WaitMilliseconds(kFadeStepMs);
        if (PumpWindowMessages() == -1) break;
    }
    SetBlendState(0, 0);
    DrawGraphAt(0, 0, s.graphs.slotBack, 0);
    for (int r = 0; r < kReelCount; ++r)
        DrawGraphAt(kStopButtonX[r], kStopButtonY, s.graphs.stopButtons[0], 1);
    DrawGraphAt(kBetButtonX, kBetButtonY, s.graphs.betButton, 1);
    DrawAllReels(s);
    // This also changes the machine: the fourth reel's lamp goes off and its action becomes idle,
    // so a run does not continue after an info page.
    DrawFourthReelDark(s);
    DrawPlayCounters(s);
    SetClipRect(0, 0, 640, 480);
    DrawEventBanner(s);
}

}  // namespace

SlumpScale SlumpGraphScale(const int32_t samples[kSlumpSampleCount]) {
    int32_t most = kSlumpFloor;
    // A sample of the most negative word has no magnitude: it counts as the largest one.
    for (int i = 0; i < kSlumpSampleCount; ++i) {
        const int32_t v = samples[i] == INT32_MIN ? INT32_MAX : std::abs(samples[i]);
        if (v > most) most = v;
    }
    // The floor of 25000 keeps the step at 108 or more, so dividing by it is never a division by
    // zero. A largest magnitude of 46000 gives a step of 200.
    return {most, most / kSlumpHalfHeight};
}

int32_t SlumpLastSegment(int32_t totalGames) {
    // Segment i joins samples i and i + 1, hence the minus one: 45 games give 45 / 15 - 1 = 2,
    // three segments over samples 0 to 3. Past 3000 games the index stays at the last pair of
    // samples.
    return totalGames <= 3000 ? totalGames / kSlumpEvery - 1 : kSlumpSampleCount - 2;
}

int32_t GamesPerBonus(int32_t totalGames, int32_t bonuses) {
    // Whole division drops the remainder: 1000 games with 3 bonuses show as 333.
    return bonuses > 0 ? totalGames / bonuses : 0;
}

void DrawDayFigures(const SlotScreen& s, int32_t balance, const int rowY[kDayFigureRows]) {
    const MachineState& m = s.machine;
    const struct {
        const char* caption;
        int32_t value;
    } rows[kDayFigureRows] = {
        {"ＢＩＧ回数", m.bigCount},
        {"ＲＥＧ回数", m.regCount},
        {"ＱＺ発動数", m.qzActivations},
        {"ＢＩＧ確率　　　　　 1 / ", GamesPerBonus(m.totalGames, m.bigCount)},
        {"ＲＥＧ確率　　　　　 1 / ", GamesPerBonus(m.totalGames, m.regCount)},
        {"ＢＩＧ最高獲得枚数", m.highestBigGain},
        {"投資金額", s.investment},
        {"収支（等価換金）", balance},
    };
    SetDefaultFontSize(16);
    SetDefaultFontThickness(5);
    const uint32_t white = MakeColorValue(255, 255, 255);
    for (int i = 0; i < kDayFigureRows; ++i) {
        DrawTextAt(120, rowY[i], rows[i].caption, white, 0);
        DrawIntegerAt(320, rowY[i], rows[i].value, 10, white, 0);
    }
}

void ShowInfoScreen(SlotScreen& s, int32_t mode) {
    // Clipping and blending left over from the reels would otherwise cut or fade the page.
    SetClipRect(0, 0, 640, 480);
    SetBlendState(0, 0);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 50), 1);
    SetBlendState(1, 100);
    PlayEffect(s, kSoundSelect);
    for (int x = 0; x <= 600; x += 200) DrawGraphAt(x, 0, s.graphs.resultBack, 0);
    SetBlendState(0, 0);
    if (mode == kInfoKeyHelp) DrawKeyHelp(s);
    if (mode == kInfoDataAnalysis) DrawDataAnalysis(s);
    if (mode == kInfoSlumpGraph) DrawSlumpGraph(s);
    // The saver polls for input in its own loop, so it must not be followed by a second wait for a
    // key.
    if (mode == kInfoScreenSaver)
        RunScreenSaver(s);
    else
        WaitForAnyKey();
    RebuildSlotScreen(s);
}
