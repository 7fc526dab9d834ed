/*
 * Runs the game between days: it asks for a new or a saved game, then repeats a cycle of fading in
 * the menu, waiting for a choice and carrying it out until the player leaves, the money falls
 * below 0 or the program must end. One DayMenu holds the record and the graph handles and is
 * passed to each step. A step reports by its return value, 0 to go on and -1 to end the cycle. Key
 * presses are polled, so the code waits for keys to be let go between screens; otherwise one press
 * would act twice.
 */
#include "game/day_menu.h"

#include "game/day_end.h"
#include "game/day_events.h"
#include "game/game_keys.h"
#include "game/game_sounds.h"
#include "game/menu_input.h"
#include "game/player_record.h"
#include "game/shop.h"
#include "game/slot_screen.h"
#include "library/doriz.h"

namespace {

constexpr int kFrameWaitMs = 25;
constexpr int kLoadWaitMs = 10;
constexpr int kFadeWaitMs = 30;
constexpr int kPanelLineWaitMs = 4;
constexpr int kWipeLineWaitMs = 7;
constexpr int kChoiceMoveWaitMs = 120;

// Kept from one visit of the day menu to the next.
int32_t g_lastMoveTick = 0;

const char* const kBannerFiles[kEventBannerCount] = {
    "cg\\bunner_event_01.img", "cg\\bunner_event_02.img", "cg\\bunner_event_03.img",
    "cg\\bunner_event_04.img", "cg\\bunner_event_05.img"};

struct MenuEntry {
    const char* text;
    int y;
};
constexpr int kEntryX = 270;
// The order must match the kEntry values, because DrawDayMenuFrame compares highlighted with the
// index in this table.
const MenuEntry kEntries[] = {{"終了", 120},       {"打ちに行く", 150}, {"１日を終える", 180},
                              {"ステータス", 210}, {"買い物", 240},     {"セーブ", 270}};

const char* const kDaysAgo[7] = {"１日前", "２日前", "３日前", "４日前",
                                 "５日前", "６日前", "７日前"};

// A run of the day menu; every step returns -1 once the program must end.
struct DayMenu {
    PlayerRecord record;
    DayMenuGraphs graphs;
    int32_t soundOn;
    // Passed by address to the slot screen and the shop, so a change made there carries over to
    // the next visit within this run.
    int32_t windowMode;
    // Both the cursor and the result of ChooseEntry.
    int32_t highlighted;
};

constexpr int kChooseContinue = 0;
constexpr int kChooseNew = 1;

int AskContinueOrNew();
int LoadSavedGame(DayMenu* menu);
int FadeInMenu(const DayMenu& menu);
int ChooseEntry(DayMenu* menu);
int PlayADay(DayMenu* menu);
int EndTheDay(DayMenu* menu);
int ShowStatus(DayMenu* menu);
int SaveTheGame(DayMenu* menu);
void ShowGameOver(const DayMenu& menu, bool wipe);
void DrawInterlacedLine(int y, uint32_t colour);
void FadeScreenToBlack();

}  // namespace

void RunDayMenu(int32_t* dayMenuBannerGraphs, int32_t soundOn, int32_t windowMode) {
    DayMenu menu{};
    // The banner handles live in the caller's array, which needs room for kEventBannerCount of
    // them; LoadDayMenuGraphs fills it.
    menu.graphs.bannerGraphs = dayMenuBannerGraphs;
    menu.soundOn = soundOn;
    menu.windowMode = windowMode;

    // The Enter that opened this screen must be let go first, or it would answer the question at
    // once.
    int step = WaitWhileKeyDown(kKeyEnter);
    if (step == 0) {
        SetClipRect(0, 0, 640, 480);
        FillScreen(0, 0, 30);
        SetDefaultFontSize(25);
        DrawTextAt(120, 80, "前回の続きからプレイしますか？", Rgb(200, 200, 50), 0);
        PlayMenuSound(soundOn, kSelectSound);
        const int choice = AskContinueOrNew();
        if (choice == -1) return;
        PlayMenuSound(soundOn, kSelectSound);
        NewPlayerRecord(&menu.record);
        // A save that is missing or refused goes back to the title, through the waits for the
        // keys to be let go, so the key that closed the message does not start again.
        if (choice == kChooseContinue) step = LoadSavedGame(&menu);
    }
    if (step == 0) {
        PlayMenuSound(soundOn, kSelectSound);
        // Has to come before the loading below, since it would delete the new graphs as well.
        DeleteAllGraphs(0);
        StartMenuMusic(soundOn);
        LoadDayMenuGraphs(&menu.graphs);
    }

    while (step == 0) {
        if (IsKeyDown(kKeyEsc)) break;
        step = FadeInMenu(menu);
        if (step != 0) break;
        menu.highlighted = kEntryPlay;
        // Needed on every pass, because PlayADay stops the music.
        StartMenuMusic(soundOn);
        step = ChooseEntry(&menu);
        if (step != 0 || menu.highlighted == kEntryLeave) break;
        switch (menu.highlighted) {
            case kEntryPlay:
                step = PlayADay(&menu);
                break;
            case kEntryEndDay:
                step = EndTheDay(&menu);
                break;
            case kEntryStatus:
                step = ShowStatus(&menu);
                break;
            case kEntryShop:
                PlayMenuSound(soundOn, kSelectSound);
                RunShop(&menu.record, &menu.windowMode);
                menu.highlighted = kEntryPlay;
                break;
            case kEntrySave:
                step = SaveTheGame(&menu);
                break;
        }
        if (step != 0) break;
        // Tested after every entry, not just after a day: exactly 0 goes on, anything below ends
        // the game.
        if (IsGameOver(menu.record)) {
            ShowGameOver(menu, true);
            break;
        }
        PlayMenuSound(soundOn, kSelectSound);
        step = PumpWindowMessages();
    }

    if (soundOn > 0) StopMenuMusic();
    if (WaitWhileKeyDown(kKeyEnter) == 0) WaitWhileKeyDown(kKeyEsc);
}

void LoadDayMenuGraphs(DayMenuGraphs* graphs) {
    for (int i = 0; i < kEventBannerCount; ++i) {
        graphs->bannerGraphs[i] = LoadGraphFile(kBannerFiles[i], 0);
        WaitMilliseconds(kLoadWaitMs);
    }
    // Cleared first, so that a sheet that fails to load does not leave handles from before in
    // place.
    graphs->iconGraphs[0] = graphs->iconGraphs[1] = -1;
    LoadDivGraphFile("cg\\icon_item.img", 2, 2, 1, 43, 43, graphs->iconGraphs, 0);
    WaitMilliseconds(kLoadWaitMs);
    graphs->backGraph = LoadGraphFile("cg\\back_b.img", 0);
    WaitMilliseconds(kLoadWaitMs);
    graphs->menuBarGraph = LoadGraphFile("cg\\menu_menubar.img", 0);
    WaitMilliseconds(kLoadWaitMs);
}

// Draws over the previous frame without clearing. That works because the texts keep their places
// while a choice is made and only the entry colours change; the background comes from FadeInMenu.
void DrawDayMenuFrame(const DayMenuGraphs& graphs, const PlayerRecord& record,
                      int32_t highlighted) {
    SetDefaultFontSize(18);
    for (int i = 0; i < 6; ++i) {
        const uint32_t colour = highlighted == i ? Rgb(255, 200, 100) : Rgb(50, 50, 50);
        DrawTextAt(kEntryX, kEntries[i].y, kEntries[i].text, colour, 0);
    }
    SetDefaultFontSize(16);
    const uint32_t label = Rgb(200, 200, 200);
    DrawTextAt(10, 405, "【 日 付 】", label, 0);
    DrawTextAt(100, 405, "【 持ち金 】", label, 0);
    DrawTextAt(206, 405, "【 イベント 】", label, 0);
    const uint32_t white = Rgb(255, 255, 255);
    SetDefaultFontSize(47);
    DrawIntegerAt(30, 428, record.day, 10, white, 0);
    SetDefaultFontSize(40);
    DrawIntegerAt(115, 432, record.money, 10, white, 0);

    SetDefaultFontSize(14);
    DrawTextAt(380, 384, "今　　日", white, 0);
    const int today = EventBannerIndex(record.todayEvent);
    // Events 0 and 1 share banner 0, drawn at x 330; event 3 gives banner 2, drawn at 335.
    DrawGraphAt(today == 0 ? 330 : 335, 400, graphs.bannerGraphs[today], 0);
    DrawTextAt(530, 384, "明　　日", white, 0);
    DrawGraphAt(488, 400, graphs.bannerGraphs[EventBannerIndex(record.tomorrowEvent)], 0);

    if (record.hasMoneyMallet > 0) DrawGraphAt(20, 335, graphs.iconGraphs[0], 0);
    if (record.hasSettingKey > 0) DrawGraphAt(70, 335, graphs.iconGraphs[1], 0);
    SetDefaultFontSize(16);
    const uint32_t black = Rgb(0, 0, 0);
    DrawTextAt(450, 340, "「↑」「↓」で選択", black, 0);
    DrawTextAt(450, 360, "「ＥＮＴＥＲ」で決定", black, 0);
}

namespace {

// The choice of the question on the screen: continue or new game, or -1.
int AskContinueOrNew() {
    int choice = kChooseContinue;
    for (bool first = true;; first = false) {
        WaitMilliseconds(kFrameWaitMs);
        // Esc means a new game here, unlike in the menu cycle, where it leaves. It also wins over
        // Enter when both are down.
        if (IsKeyDown(kKeyEsc)) return kChooseNew;
        if (IsKeyDown(kKeyEnter)) return choice;
        // The arrows are ignored until the choices have been drawn once.
        if (!first) {
            if (IsKeyDown(kKeyUp)) {
                choice = kChooseContinue;
                WaitMilliseconds(kChoiceMoveWaitMs);
            } else if (IsKeyDown(kKeyDown)) {
                choice = kChooseNew;
                WaitMilliseconds(kChoiceMoveWaitMs);
            }
        }
        SetDefaultFontSize(20);
        const uint32_t chosen = Rgb(255, 200, 100), other = Rgb(50, 50, 50);
        DrawTextAt(270, 180, "続きから", choice == kChooseContinue ? chosen : other, 0);
        DrawTextAt(270, 240, "最初から", choice == kChooseNew ? chosen : other, 0);
        SetDefaultFontSize(17);
        const uint32_t white = Rgb(255, 255, 255);
        DrawTextAt(230, 320, "「↑」「↓」で選択", white, 0);
        DrawTextAt(230, 350, "「ＥＮＴＥＲ」で決定", white, 0);
        if (PumpWindowMessages() == -1) return -1;
    }
}

// 0 when the saved game was loaded; otherwise the day menu returns to the title.
int LoadSavedGame(DayMenu* menu) {
    FadeScreenToBlack();
    const int loaded = LoadPlayerRecord(&menu->record);
    // A missing save returns without a message; a refused one shows the red text and waits for a
    // key before it returns -1 too.
    if (loaded == kRecordMissing) return -1;
    if (loaded == kRecordLoaded) {
        SetDefaultFontSize(23);
        DrawTextAt(200, 200, "☆ ロードしました ☆", Rgb(255, 255, 255), 0);
    } else {
        SetDefaultFontSize(23);
        DrawTextAt(140, 200, "☆ ファイルが正しくありません ☆", Rgb(255, 0, 0), 0);
    }
    SetDefaultFontSize(17);
    DrawTextAt(230, 290, "何かキーを押してください...", Rgb(200, 200, 200), 0);
    if (WaitForAnyKey() == 0) return -1;
    return loaded == kRecordLoaded ? 0 : -1;
}

void FadeScreenToBlack() {
    // 25 steps of 30 ms, about 750 ms. The last alpha is 240, not full, but each layer lies over
    // the ones before, so the screen ends practically black.
    for (int alpha = 0; alpha <= 240; alpha += 10) {
        SetBlendState(1, alpha);
        FillScreen(0, 0, 0);
        WaitMilliseconds(kFadeWaitMs);
    }
    SetBlendState(0, 0);
}

int FadeInMenu(const DayMenu& menu) {
    SetClipRect(0, 0, 640, 480);
    FillScreen(0, 0, 0);
    WaitMilliseconds(10);
    for (int alpha = 0; alpha <= 240; alpha += 10) {
        SetBlendState(1, alpha);
        WaitMilliseconds(kFadeWaitMs);
        // Seven copies side by side, from x 0 to 600. They are drawn again at each alpha, so the
        // picture builds up over the black.
        for (int x = 0; x <= 600; x += 100) DrawGraphAt(x, 0, menu.graphs.backGraph, 0);
        DrawGraphAt(180, 25, menu.graphs.menuBarGraph, 0);
    }
    SetBlendState(0, 0);
    SetDefaultFontSize(20);
    // Without this wait, the Enter that closed the last screen would make ChooseEntry return at
    // once with the default entry.
    return WaitWhileKeyDown(kKeyEnter);
}

// Frames of the menu until Enter; the entry is left highlighted.
int ChooseEntry(DayMenu* menu) {
    // Enter is read before the arrows, so it takes the entry as last drawn. Esc is not read here;
    // RunDayMenu looks at it only between passes.
    while (!IsKeyDown(kKeyEnter)) {
        WaitMilliseconds(kFrameWaitMs);
        const int32_t now = GetTickMilliseconds();
        if (IsKeyDown(kKeyUp)) {
            if (MenuMoveDue(g_lastMoveTick, now)) {
                // The cursor stops at either end and does not wrap. The tick is renewed even then.
                if (menu->highlighted > kEntryLeave) menu->highlighted -= 1;
                g_lastMoveTick = now;
            }
        } else if (IsKeyDown(kKeyDown)) {
            if (MenuMoveDue(g_lastMoveTick, now)) {
                if (menu->highlighted < kEntrySave) menu->highlighted += 1;
                g_lastMoveTick = now;
            }
        }
        DrawDayMenuFrame(menu->graphs, menu->record, menu->highlighted);
        if (PumpWindowMessages() == -1) return -1;
    }
    return 0;
}

void ReloadMenuGraphs(DayMenu* menu) {
    LoadDayMenuGraphs(&menu->graphs);
}

void DrawMessagePanel() {
    DrawRectangle(100, 120, 540, 450, Rgb(0, 0, 0), 1);
}

int PlayADay(DayMenu* menu) {
    StopMenuMusic();
    FillScreen(0, 0, 0);
    RunSlotScreen(menu->soundOn, &menu->record, &menu->windowMode);
    // The slot screen is a whole screen of its own, so the menu's handles are loaded afresh before
    // anything is drawn with them.
    ReloadMenuGraphs(menu);
    if (ChargeLivingCostAfterMachine(&menu->record)) {
        DrawMessagePanel();
        SetDefaultFontSize(20);
        DrawTextAt(250, 140, "１日の終わり", Rgb(255, 255, 255), 0);
        DrawTextAt(150, 260, "生活費として２０００円の支出", Rgb(255, 200, 100), 0);
        SetDefaultFontSize(16);
        DrawTextAt(290, 410, "何かキーを押してください", Rgb(200, 200, 200), 0);
        if (WaitForAnyKey() == 0) return -1;
    }
    // Exactly 0 ends the game here, though IsGameOver needs less than 0: a player whose last money
    // went on the living cost drops from 0 to minus that cost.
    if (menu->record.money <= 0) {
        ShowGameOver(*menu, false);
        // Below 0 now, so the end of the pass ends the game.
        menu->record.money = AddMoney(menu->record.money, -kLivingCost);
    }
    // Esc also leaves the machine's loops; if it were still down, RunDayMenu would take it as
    // leaving the menu.
    if (WaitWhileKeyDown(kKeyEsc) == -1) return -1;
    AdvanceDay(&menu->record);
    return 0;
}

int EndTheDay(DayMenu* menu) {
    PlayMenuSound(menu->soundOn, kInfoSound);
    // The record is settled before anything is drawn, so a program closed during the panel has
    // already changed it in memory.
    const int panel = EndDayWithoutPlaying(&menu->record);
    if (panel == kDayEndNoPanel) return 0;
    const uint32_t black = Rgb(0, 0, 0), grey = Rgb(20, 20, 20);
    for (int i = 0; i <= 94; i += 2) {
        DrawInterlacedLine(110 + i, black);
        DrawInterlacedLine(297 - i, grey);
        WaitMilliseconds(kPanelLineWaitMs);
    }
    for (int i = 1; i <= 95; i += 2) {
        DrawInterlacedLine(110 + i, grey);
        DrawInterlacedLine(297 - i, black);
        WaitMilliseconds(kPanelLineWaitMs);
    }
    SetDefaultFontSize(20);
    DrawTextAt(250, 135, "１日の終わり", Rgb(255, 255, 255), 0);
    if (panel == kDayEndLivingCost) {
        DrawTextAt(150, 220, "生活費として２０００円の支出", Rgb(255, 200, 100), 0);
    } else {
        SetDefaultFontSize(18);
        DrawTextAt(150, 200, "生活費を「カネをうむ槌」から補いました", Rgb(100, 100, 200), 0);
    }
    return WaitForAnyKey() == 0 ? -1 : 0;
}

int ShowStatus(DayMenu* menu) {
    PlayMenuSound(menu->soundOn, kSelectSound);
    // Even lines first, then the odd ones between them, so the panel fills in two sweeps.
    for (int y = 110; y <= 310; y += 2) {
        DrawInterlacedLine(y, Rgb(0, 0, 0));
        WaitMilliseconds(kPanelLineWaitMs);
    }
    for (int y = 111; y <= 309; y += 2) {
        DrawInterlacedLine(y, Rgb(20, 20, 20));
        WaitMilliseconds(kPanelLineWaitMs);
    }
    const uint32_t label = Rgb(200, 200, 200);
    SetDefaultFontSize(16);
    DrawTextAt(115, 120, "【週間収支】", label, 0);
    SetDefaultFontSize(14);
    // Slot 0 is the newest day, so the columns run from yesterday at x 115 to seven days ago at x
    // 475.
    for (int k = 0; k < 7; ++k) {
        DrawTextAt(115 + 60 * k, 150, kDaysAgo[k], label, 0);
        DrawIntegerAt(120 + 60 * k, 170, menu->record.dayBalances[k], 10, Rgb(255, 255, 255), 0);
    }
    if (WaitForAnyKey() == 0) return -1;
    PlayMenuSound(menu->soundOn, kInfoSound);
    return 0;
}

int SaveTheGame(DayMenu* menu) {
    // Written before the screen is cleared, because the result decides which text is shown.
    const bool saved = SavePlayerRecord(&menu->record) == 0;
    FillScreen(0, 0, 0);
    const uint32_t white = Rgb(255, 255, 255), shade = Rgb(155, 155, 155);
    DrawRectangle(0, 0, 640, 10, white, 1);
    DrawRectangle(0, 0, 10, 480, white, 1);
    // Drawn after the white bars, so the right edge takes the top right corner; the lower bar
    // starts at x 10 and leaves the left edge white.
    DrawRectangle(630, 0, 640, 480, shade, 1);
    DrawRectangle(10, 470, 640, 480, shade, 1);
    SetDefaultFontSize(20);
    // A save that could not be written says so; the game in memory and the last good file
    // both stay.
    if (saved)
        DrawTextAt(230, 260, "セーブしました", Rgb(255, 200, 100), 0);
    else
        DrawTextAt(200, 260, "セーブできませんでした", Rgb(255, 0, 0), 0);
    SetDefaultFontSize(16);
    DrawTextAt(290, 410, "何かキーを押してください", Rgb(200, 200, 200), 0);
    if (WaitForAnyKey() == 0) return -1;
    menu->highlighted = kEntryPlay;
    return 0;
}

void ShowGameOver(const DayMenu& menu, bool wipe) {
    if (wipe) {
        // Blackens every other line, 241 of them at 7 ms each, about 1.7 seconds; the lines
        // between keep the old picture around the panel.
        for (int y = 0; y <= 480; y += 2) {
            DrawSegment(0, y, 640, y, Rgb(0, 0, 0), 1);
            WaitMilliseconds(kWipeLineWaitMs);
        }
    }
    PlayMenuSound(menu.soundOn, kGameOverSound);
    DrawMessagePanel();
    SetDefaultFontSize(20);
    DrawTextAt(200, 180, "ＧＡＭＥ　ＯＶＥＲ", Rgb(255, 0, 0), 0);
    DrawTextAt(140, 270, "生活の維持ができなくなりました", Rgb(255, 200, 100), 0);
    SetDefaultFontSize(16);
    DrawTextAt(290, 410, "何かキーを押してください", Rgb(200, 200, 200), 0);
    // The result is not needed: RunDayMenu breaks out of its cycle next, and PlayADay makes
    // another key wait that can report the end of the program.
    WaitForAnyKey();
}

// Spans x 100 to 540, the same width as DrawMessagePanel.
void DrawInterlacedLine(int y, uint32_t colour) {
    DrawSegment(100, y, 540, y, colour, 1);
}

}  // namespace
