/*
 * Runs one day at a machine, from loading the pictures to booking the balance. RunSlotScreen
 * resets the single static SlotScreen, draws the day's setting and stocks, and then repeats
 * PlayGame until leaveFlag is set or the message pump returns -1. A game passes through lever
 * wait, bet, lottery, reel loop and line evaluation, which hand their results on through that
 * SlotScreen. Leaving in the lever wait skips the bet, and the evaluation is skipped whenever
 * leaveFlag is set. The day's balance is worked out once, shown and booked.
 */
#include "game/slot_screen.h"

#include "game/day_end.h"
#include "game/day_events.h"
#include "game/fourth_reel.h"
#include "game/game_random.h"
#include "game/info_screens.h"
#include "game/line_evaluation.h"
#include "game/lottery.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/reel_drawing.h"
#include "game/reel_strips.h"
#include "game/slot_auto_play.h"
#include "game/slot_controls.h"
#include "game/slot_counters.h"
#include "game/slot_info.h"
#include "game/slot_layout.h"
#include "game/slot_timing.h"
#include "game/stop_control.h"
#include "library/doriz.h"
#include "platform/win32/win32.h"

namespace {

// Reset at the start of RunSlotScreen and not at its end, so LastSlotScreen can still read the
// finished day.
SlotScreen g_slot;

constexpr int32_t kLoadWaitMs = 10;
constexpr int32_t kFadeWaitMs = 50;
constexpr int32_t kFadeTop = 170;
constexpr int32_t kLendMedals = 50;
constexpr int32_t kLendYen = 1000;
constexpr int32_t kNormalBet = 3;
constexpr int32_t kScreenSaverMs = 32000;
constexpr int32_t kSlumpEvery = 15;
constexpr int32_t kSlumpMovingFrom = 3000;
constexpr int32_t kFourthRunLimit = 100;
constexpr int32_t kEffectLeverDelayMs = 200;
constexpr int32_t kSettingOpenEvent = 5;
constexpr int32_t kNoticeLeverStep = 20;
constexpr int kPlayBackground = 1;
constexpr int kPlayLooped = 3;
constexpr UINT kResultBeep = 0x40;

// Indexed by symbol code. Codes 0 and 6 have no picture; kSymbolLoadOrder leaves them out, so no
// null path is passed to LoadGraphFile.
const char* const kSymbolFiles[kSymbolSlots] = {nullptr,
                                                "cg\\e_replay.img",
                                                "cg\\e_cherry.img",
                                                "cg\\e_chochin.img",
                                                "cg\\e_tool.img",
                                                "cg\\e_reg.img",
                                                nullptr,
                                                "cg\\e_7.img"};
const char* const kBrightSymbolFiles[kSymbolSlots] = {nullptr,
                                                      "cg\\eb_replay.img",
                                                      "cg\\eb_cherry.img",
                                                      "cg\\eb_chochin.img",
                                                      "cg\\eb_tool.img",
                                                      "cg\\eb_reg.img",
                                                      nullptr,
                                                      "cg\\eb_7.img"};
// The pictures load in this order of symbol codes.
constexpr int32_t kSymbolLoadOrder[6] = {1, 3, 2, 4, 5, 7};
const char* const kBannerFiles[5] = {"cg\\bunner_event_01.img", "cg\\bunner_event_02.img",
                                     "cg\\bunner_event_03.img", "cg\\bunner_event_04.img",
                                     "cg\\bunner_event_05.img"};
const char* const kSettingFiles[6] = {"cg\\open_esta1.img", "cg\\open_esta2.img",
                                      "cg\\open_esta3.img", "cg\\open_esta4.img",
                                      "cg\\open_esta5.img", "cg\\open_esta6.img"};
// The position of a file is the effect number given to PlayEffect, so the order must match the
// kSound constants.
const char* const kEffectFiles[kEffectSoundCount] = {
    "se\\coin_out.wav",   "se\\get_2c.wav",   "se\\get_4c.wav",    "se\\get_10.wav",
    "se\\get_10a.wav",    "se\\stop_a.wav",   "se\\stop_b.wav",    "se\\hummer_a.wav",
    "se\\hummer_b.wav",   "se\\hummer_c.wav", "se\\se_select.wav", "se\\se_flash_a.wav",
    "se\\se_rool_4th.wav"};
const char kQzMusic[] = "se\\bgm_qz_a.wav";
const char kBigMusic[] = "se\\bgm_big.wav";
const char kSelectSound[] = "se\\se_select.wav";
const char kNoticeSound[] = "se\\kokuchi_a.wav";

// Step 20 suits the 80 ms passes of the lever wait: 10 rising and 7 falling frames make a cycle of
// about 1.4 s.
const LampPulseStyle kLeverLamp = {kNoticeLeverStep, LampTint::kGrey, false, false};
// The reel loop passes far more often, so the step is small: a cycle takes 96 passes. The clip
// keeps the drawing to the lamp's place.
const LampPulseStyle kReelLamp = {3, LampTint::kGrey, true, false};

uint32_t White() {
    return MakeColorValue(255, 255, 255);
}

// A wait of some milliseconds that pumps after it; false when the program must end.
bool WaitAndPump(int32_t ms) {
    WaitMilliseconds(ms);
    return PumpWindowMessages() != -1;
}

}  // namespace

void LoadSlotPictures(SlotScreen& s) {
    SlotGraphs& g = s.graphs;
    auto load = [](const char* path, bool wait) {
        const int32_t graph = LoadGraphFile(path, 0);
        if (wait) WaitMilliseconds(kLoadWaitMs);
        return graph;
    };
    g.slotBack = load("cg\\slot_zanpei.img", true);
    g.betButton = load("cg\\button_bet.img", true);
    for (int32_t code : kSymbolLoadOrder) g.symbols[code] = load(kSymbolFiles[code], true);
    for (int32_t code : kSymbolLoadOrder)
        g.brightSymbols[code] = load(kBrightSymbolFiles[code], true);
    LoadDivGraphFile("cg\\button_stop.img", 3, 3, 1, 30, 30, g.stopButtons, 0);
    WaitMilliseconds(kLoadWaitMs);
    // Ten pieces of 22 pixels, the same width DrawCounter steps by. Piece n has to show the digit
    // n, as the digit itself is the index.
    LoadDivGraphFile("cg\\count.img", 10, 10, 1, 22, 30, g.digits, 0);
    WaitMilliseconds(kLoadWaitMs);
    g.notice = load("cg\\kokuchi_bonus.img", true);
    g.resultBack = load("cg\\back_a.img", true);
    for (int i = 0; i < 5; ++i) g.banners[i] = load(kBannerFiles[i], i < 4);
    g.fourthReel = load("cg\\p_4th.img", false);
}

namespace {

void LoadSounds(SlotScreen& s) {
    for (int i = 0; i < kEffectSoundCount; ++i)
        s.sounds.effects[i] = LoadSoundFile(kEffectFiles[i], 3, -1);
    s.sounds.qzMusic = LoadSoundFile(kQzMusic, 3, -1);
    s.sounds.bigMusic = LoadSoundFile(kBigMusic, 3, -1);
}

void DeleteSounds(SlotScreen& s) {
    for (int32_t handle : s.sounds.effects) {
        DeleteSoundHandle(handle);
        if (!WaitAndPump(kLoadWaitMs)) return;
    }
    WaitMilliseconds(kLoadWaitMs);
    for (int32_t handle : {s.sounds.qzMusic, s.sounds.bigMusic}) {
        DeleteSoundHandle(handle);
        if (!WaitAndPump(kLoadWaitMs)) return;
    }
}

void StartDay(SlotScreen& s) {
    MachineState& m = s.machine;
    const DayMachineStart start = DrawDayMachineStart(s.record->todayEvent);
    m.setting = start.setting;
    m.qzStock = start.qzStock;
    m.bigStock = start.bigStock;
    m.regStock = start.regStock;
    WaitMilliseconds(kLoadWaitMs);
    // Settings count from 1 and the files from 0. The picture is chosen once, here, for
    // DrawEventBanner to show on a setting-open day.
    s.graphs.setting = LoadGraphFile(kSettingFiles[m.setting - 1], 0);
    for (int32_t& sample : s.slumpSamples) {
        sample = 0;
        if (PumpWindowMessages() == -1) break;
    }
}

void FadeInMachine(SlotScreen& s) {
    // 18 frames, alpha 0, 10 .. 170, take about 0.9 s. They are laid over each other, and the
    // unblended draw after the loop leaves the exact picture even when the fade was broken off.
    for (int32_t alpha = 0; alpha <= kFadeTop; alpha += 10) {
        SetBlendState(1, alpha);
        DrawGraphAt(0, 0, s.graphs.slotBack, 0);
        if (!WaitAndPump(kFadeWaitMs)) break;
    }
    SetBlendState(0, 0);
    DrawGraphAt(0, 0, s.graphs.slotBack, 0);
}

// Five medals count as 100 yen, and the division comes first, so a remainder is worth nothing: 53
// medals give 1000. `investment` goes down with each loan. Unlike DayBalance, this leaves
// balanceOffset in.
int32_t BalanceNow(const SlotScreen& s) {
    return s.machine.medals / 5 * 100 + s.investment;
}

void TakeSlumpSample(SlotScreen& s) {
    const int32_t games = s.machine.totalGames;
    // The first sample is taken at game 30 and goes to index 2; indexes 0 and 1 keep the zeros of
    // StartDay until the samples begin to move.
    if (games % kSlumpEvery != 0 || games <= kSlumpEvery) return;
    if (games <= kSlumpMovingFrom) {
        s.slumpSamples[games / kSlumpEvery] = BalanceNow(s);
        return;
    }
    // After game 3000 the samples move down one place every 15 games, the oldest drops out and the
    // new one goes last.
    for (int i = 0; i < kSlumpSampleCount - 1; ++i) {
        s.slumpSamples[i] = s.slumpSamples[i + 1];
        if (PumpWindowMessages() == -1) break;
    }
    s.slumpSamples[kSlumpSampleCount - 1] = BalanceNow(s);
}

// Keys 1 to 6 set the setting when the setting key is owned, except on setting-open days.
void ReadSettingKeys(SlotScreen& s) {
    // On a setting-open day DrawEventBanner shows the picture StartDay loaded, which a changed
    // setting would no longer match.
    if (s.record->hasSettingKey <= 0 || s.record->todayEvent == kSettingOpenEvent) return;
    for (int32_t n = 1; n <= 6; ++n) {
        // The scan codes of 1 to 6 follow each other, so n = 4 tests 0x05. The loop does not stop
        // at a hit: with several keys down the highest number stays.
        if (!IsKeyDown(kKeyDigit1 + n - 1)) continue;
        s.machine.setting = n;
        if (s.soundOn > 0) PlaySoundFile(kSelectSound, kPlayBackground);
    }
}

// Returns when the lever is pulled, by H or by automatic play, and also on leaving, so the caller
// must look at leaveFlag before it bets.
void LeverWait(SlotScreen& s) {
    MachineState& m = s.machine;
    // One timer serves the speed keys, the automatic lever and the screen saver. It is set again
    // after an info screen so that the time spent there does not count for them.
    int32_t t0 = TickNow();
    BetPulse bet{0};
    SetClipRect(0, 0, 640, 480);
    while (true) {
        if (IsKeyDown(kKeyH) || s.leaveFlag != 0) break;
        // Tested before the automatic lever below, so the game with the BIG pending waits for the
        // player's own lever.
        if (m.autoPlayMode == kAutoUntilBig && m.pendingTrigger == kTriggerBig)
            m.autoPlayMode = kAutoOff;
        // Stops at game 3000, 6000 and so on. Without the test for at least 1 game, the remainder
        // of 0 would end it before the first game.
        if (m.autoPlayMode == kAutoLong && m.totalGames >= 1 && m.totalGames % 3000 == 0)
            m.autoPlayMode = kAutoOff;
        // Seen at the top of the next pass; the rest of this one still runs.
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        if (IsKeyDown(kKeyF1)) {
            ShowInfoScreen(s, kInfoKeyHelp);
            t0 = TickNow();
        }
        if (IsKeyDown(kKeyF2)) {
            ShowInfoScreen(s, kInfoDataAnalysis);
            t0 = TickNow();
        }
        ChangeReelSpeedByKeys(s, &t0);
        ReadSettingKeys(s);
        if (IsKeyDown(kKeyF4)) ToggleAutoPlay(s, kKeyF4, kAutoUntilBig);
        if (IsKeyDown(kKeyF3)) {
            ShowInfoScreen(s, kInfoSlumpGraph);
            t0 = TickNow();
        }
        if (IsKeyDown(kKeyF12)) ToggleAutoPlay(s, kKeyF12, kAutoLong);
        if (IsKeyDown(kKeyF6)) SaveLoadMachineState(s, 0);
        if (IsKeyDown(kKeyF8)) SaveLoadMachineState(s, 1);
        // At reelSpeed 20 this is 640 ms, but it is tested only once a pass, so the pull can come
        // a pass late.
        if (m.autoPlayMode > kAutoOff && TicksSince(t0) >= kAutoLeverSteps * m.reelSpeed) break;
        if (TicksSince(t0) > kScreenSaverMs) {
            ShowInfoScreen(s, kInfoScreenSaver);
            t0 = TickNow();
        }
        PulseBetButton(s, bet);
        // The lamp is not reset here, so its pulse goes on from the value and phase it already
        // has.
        if (m.noticeLamp == kNoticeLampLit) PulseNoticeLamp(s, s.lamp, kLeverLamp);
        WaitMilliseconds(kLeverPassMs);
        if (PumpWindowMessages() == -1) {
            s.leaveFlag = 1;
            break;
        }
    }
}

// PlayGame has lent medals beforehand if fewer than 3 were left, so the bet can be paid. Outside
// normal play it also counts against the section's medals, shown in the payout slot.
void Bet(SlotScreen& s) {
    MachineState& m = s.machine;
    m.gamesSinceBonus += 1;
    m.totalGames += 1;
    m.medals -= kNormalBet;
    DrawPlayCounters(s);
    if (m.playMode > kModeNormal) {
        s.extra.sectionMedals -= kNormalBet;
        DrawCounter(s, s.extra.sectionMedals, kCounterPayout);
    }
}

// The lottery and what it shows: the lit stop buttons, the lever sound and the QZ music.
void RunLottery(SlotScreen& s) {
    MachineState& m = s.machine;
    // Also runs when the player is leaving, and is told so by the last argument.
    const LotteryOutcome out = RunGameLottery(m, s.extra, s.leaveFlag != 0);
    if (out.qzTimeEnded && s.soundOn > 0 && IsSoundHandlePlaying(s.sounds.qzMusic) == 1)
        StopSoundHandle(s.sounds.qzMusic);
    if (m.playMode == kModeNormal)
        DrawRectangle(kPayoutPanelLeft, kPayoutPanelTop, kPayoutPanelRight, kPayoutPanelBottom,
                      MakeColorValue(0, 0, 0), 1);
    if (out.stillPicture) {
        // One lit still picture, drawn as the lottery chose it.
        const int32_t action = m.fourthReelAction, lamp = m.fourthReelLamp;
        // DrawFourthReel reads the action and the lamp from the machine, so both are set for this
        // one picture and then put back; the reel loop goes on from the values the lottery chose.
        m.fourthReelAction = kFourthDrawOnce;
        m.fourthReelLamp = 1;
        DrawFourthReel(s);
        m.fourthReelAction = action;
        m.fourthReelLamp = lamp;
    }
    if (m.playMode == kModeQz) {
        DrawStopButtons(s, 2, 2, 2);
    } else if (m.playMode == kModeSuperQz || m.playMode == kModeHyperQz) {
        // The second colour marks the reel to stop first: side 0 means reel 1, any other side reel
        // 2. RequestNormalAutoStops follows the same rule.
        const bool reel2First = s.extra.qzFirstStopSide == 0;
        DrawStopButtons(s, 1, reel2First ? 2 : 1, reel2First ? 1 : 2);
    } else {
        DrawStopButtons(s, 1, 1, 1);
    }
    if (m.playMode == kModeNormal) {
        // Holds back the lever sound when the fourth reel has something to show in this game.
        if (m.fourthReelAction != kFourthIdle) WaitMilliseconds(kEffectLeverDelayMs);
        PlayEffect(s, kSoundHummerA);
    } else {
        PlayEffect(s, kSoundHummerB);
    }
    // The music runs on across games, so it is started only when it is not playing. The range test
    // needs the QZ modes to be numbered without another mode between them.
    if (m.playMode >= kModeQz && m.playMode <= kModeHyperQz && s.soundOn > 0 &&
        IsSoundHandlePlaying(s.sounds.qzMusic) != 1)
        PlaySoundHandle(s.sounds.qzMusic, kPlayLooped, 1);
}

// The fourth reel in a pass of the reel loop.
void MoveFourthReelInReelLoop(SlotScreen& s, int32_t* n) {
    MachineState& m = s.machine;
    if (m.fourthReelAction < kFourthRunning) return;
    const int32_t pattern = m.fourthReelPattern;
    const int32_t* state = s.reelRunState;
    if (pattern < 4) {
        StepFourthReel(m);
        // After more than 100 passes the reel is told to stop: at once outside normal play, and in
        // normal play only in a pass where the draw gives 0, so its length varies there.
        if (*n > kFourthRunLimit && (m.playMode != kModeNormal || GameRandomUpTo(10) == 0))
            m.fourthReelAction = kFourthStopping;
        *n += 1;
    } else if (pattern <= 7) {
        // Only once a main reel has stopped.
        if (state[0] + state[1] < 2 || state[0] + state[2] < 2) {
            StepFourthReel(m);
            m.fourthReelLamp = 1;
            *n += 1;
        } else if (state[1] + state[2] < 2) {
            StepFourthReel(m);
            m.fourthReelLamp = 1;
        }
    }
    DrawFourthReel(s);
}

// A pass moves the reels, collects stop requests from keys and automatic play, waits one reel
// step, and only then carries the requests out. The wait of reelSpeed milliseconds is what sets
// the speed of the reels, so extra work in a pass slows them.
void ReelLoop(SlotScreen& s) {
    MachineState& m = s.machine;
    for (int32_t& state : s.reelRunState) state = kReelSpinning;
    int32_t t0 = TickNow();
    int32_t n = 0;
    // Starts the pulse from dark. LeverWait has no such reset and carries on from what this loop
    // leaves.
    s.lamp = {0, 0};
    while (RunStateSum(s) >= 1 && s.leaveFlag == 0) {
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        ChangeReelSpeedByKeys(s, &t0);
        MoveFourthReelInReelLoop(s, &n);
        AdvanceSpinningReels(s);
        if (ReadStopKeys(s)) break;
        if (m.autoPlayMode > kAutoOff) RequestNormalAutoStops(s, &t0);
        WaitMilliseconds(m.reelSpeed);
        // Has to come before StopReel, so that a reel past the end of its turn is stopped from
        // position 0.
        WrapReelPositions(s);
        for (int r = 0; r < kReelCount; ++r) {
            if (s.reelRunState[r] != kReelStopRequested) continue;
            StopReel(s, r);
            // With two reels stopped in one pass the second request finds the sound playing and
            // does not restart it.
            PlayEffectUnlessPlaying(s, m.playMode == kModeNormal ? kSoundStopA : kSoundStopB);
        }
        // On the pass where this turns true the notice sound plays once and the pulse starts over
        // from 0.
        if (DrawNoticeLamp(m)) {
            if (s.soundOn > 0) PlaySoundFile(kNoticeSound, kPlayBackground);
            s.lamp = {0, 0};
        }
        if (m.noticeLamp == kNoticeLampLit) PulseNoticeLamp(s, s.lamp, kReelLamp);
        SetBlendState(0, 0);
        if (PumpWindowMessages() == -1) break;
    }
}

}  // namespace

// Plays one game, drawing the resting screen first. The order matters: the slump sample is taken
// before the bet, the loan before the lever wait, and the lottery before the reel loop, which
// needs the play mode and fourth reel action it sets.
void PlayGame(SlotScreen& s) {
    MachineState& m = s.machine;
    DrawStopButtons(s, 0, 0, 0);
    DrawBetButton(s);
    DrawAllReels(s);
    DrawFourthReelDark(s);
    DrawPlayCounters(s);
    DrawTipPanel(s);
    SetClipRect(0, 0, 640, 480);
    DrawEventBanner(s);
    TakeSlumpSample(s);
    // The loan leaves the balance as it was: 2 medals and no investment give 0, and 52 medals with
    // -1000 yen give 1000 - 1000 = 0.
    if (m.medals < kNormalBet) {
        m.medals += kLendMedals;
        s.investment -= kLendYen;
        DrawCounter(s, m.medals, kCounterMedals);
    }
    LeverWait(s);
    SetBlendState(0, 0);
    if (s.leaveFlag == 0) Bet(s);
    RunLottery(s);
    ReelLoop(s);
    // The main reels are done, so a fourth reel still running is told to stop, and the call below
    // steps it until its action is under kFourthRunning.
    if (m.fourthReelAction == kFourthRunning) m.fourthReelAction = kFourthStopping;
    RunFourthReelOut(s, kFourthRunning);
    if (m.playMode > kModeQz && m.roleFlag == kRoleNone) {
        // A super or hyper QZ game that lost its role shakes the fourth reel.
        m.fourthReelAction = kFourthStopping;
        m.fourthReelPattern = 8;
        // The lower bound here is kFourthDrawOnce, not kFourthRunning as in the first call.
        RunFourthReelOut(s, kFourthDrawOnce);
    }
    // On leaving, the reels may not have come to rest, so there is no line to judge.
    if (s.leaveFlag == 0) EvaluateLines(s);
}

namespace {

const char* SettingVerdict(int32_t setting) {
    if (setting <= 2) return "低設定でした";
    if (setting <= 4) return "中間設定でした";
    return "高設定でした";
}

}  // namespace

void ShowDayResult(SlotScreen& s, int32_t balance) {
    // Esc may still be down from leaving the machine and would count as the key that closes the
    // result.
    WaitForKeyRelease(kKeyEsc);
    SetClipRect(0, 0, 640, 480);
    SetBlendState(0, 0);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 50), 1);
    SetBlendState(1, 100);
    if (s.soundOn > 0) MessageBeep(kResultBeep);
    // Tiles at 0, 200, 400 and 600 across and 0, 200 and 400 down cover the screen in 12 draws,
    // blended at alpha 100 over the dark blue.
    for (int y = 0; y < 480; y += 200) {
        for (int x = 0; x < 640; x += 200) DrawGraphAt(x, y, s.graphs.resultBack, 0);
        if (PumpWindowMessages() == -1) break;
    }
    SetBlendState(0, 0);
    SetDefaultFontSize(24);
    DrawTextAt(250, 30, "結　果", MakeColorValue(180, 180, 50), 0);
    DrawRectangle(80, 80, 580, 400, MakeColorValue(0, 0, 0), 1);
    SetDefaultFontSize(16);
    SetDefaultFontThickness(5);
    DrawTextAt(120, 100, "設定", White(), 0);
    DrawTextAt(320, 100, SettingVerdict(s.machine.setting), White(), 0);
    static constexpr int kRowY[kDayFigureRows] = {130, 160, 190, 220, 250, 280, 310, 340};
    DrawDayFigures(s, balance, kRowY);
    SetDefaultFontSize(12);
    DrawTextAt(350, 380, "何かキーを押してください...", White(), 0);
    SetDefaultFontThickness(10);
}

// Blocks until the day at the machine is over. The SlotScreen is reset before anything is loaded
// into it, and the pictures must be there before StartDay and the first drawing.
void RunSlotScreen(int32_t soundOn, PlayerRecord* record, int32_t* windowMode) {
    SlotScreen& s = g_slot;
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    ResetSlotScreen(&s, soundOn, record, windowMode);
    LoadSlotPictures(s);
    if (soundOn > 0) LoadSounds(s);
    StartDay(s);
    DrawStopButtons(s, 0, 0, 0);
    DrawBetButton(s);
    DrawAllReels(s);
    FadeInMachine(s);

    while (s.leaveFlag == 0) {
        PlayGame(s);
        if (PumpWindowMessages() == -1) break;
    }

    // Worked out once, so that the figure shown and the figure booked are the same.
    const int32_t balance = DayBalance(s);
    ShowDayResult(s, balance);
    // Booked before the wait for a key, so the record already holds the day while the result is on
    // the screen.
    BookDayAtMachine(record, balance, s.machine.reelSpeed);
    WaitForAnyKey();
    WaitForKeyRelease(kKeyEsc);
    // The same condition as for loading: without sound there are no handles to delete.
    if (soundOn > 0) DeleteSounds(s);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    DeleteAllGraphs(0);
    WaitMilliseconds(kLoadWaitMs);
}

// 120 medals, an investment of -2000 and an offset of 0 give 2400 - 2000 = 400 yen. Medals short
// of a full five are dropped here too.
int32_t DayBalance(const SlotScreen& s) {
    return s.machine.medals / 5 * 100 + s.investment - s.machine.balanceOffset;
}

// A reference to the static screen, not a copy: the next RunSlotScreen resets what it shows. Its
// pictures are deleted by the end of the day, so read the figures and not the graph handles.
const SlotScreen& LastSlotScreen() {
    return g_slot;
}
