/*
 * Settles a game once the reels stand still. EvaluateLines has EvaluateWindow read the nine
 * visible symbols, then plays the win sound, counts out the medals, runs a bonus that lined up
 * and, if the machine is in normal mode after that, plays hint flashes. EvaluateWindow already
 * changes the play mode and takes the bonus from its stock, so the later steps work with the new
 * mode, and it must run only once per game.
 */
#include "game/line_evaluation.h"

#include "game/bonus_games.h"
#include "game/game_random.h"
#include "game/machine_state.h"
#include "game/reel_drawing.h"
#include "game/reel_flash.h"
#include "game/reel_strips.h"
#include "game/slot_counters.h"
#include "library/doriz.h"

namespace {

constexpr int kKeyEsc = 0x01;
constexpr int kPlayWait = 0;
constexpr int kPlayBackground = 1;
constexpr int kPlayLooped = 3;
constexpr int32_t kMedalWaitNormalMs = 70;
constexpr int32_t kMedalWaitBonusMs = 65;
constexpr int32_t kFlashPauseMs = 300;
constexpr int32_t kJacPayout = 15;
// The plan is filled without a bounds check. Even if every condition held at once, it would take 7
// single flashes and a series of 1 + 4 + 7, 19 in all. Raise this limit along with any flashes
// added.
constexpr int kMaxHintSteps = 24;

const char kBigFanfare[] = "se\\bgm_big_start.wav";
const char kFlashSound[] = "se\\se_flash_a.wav";

// Cells (reel, row) of each pay line; rows 0 top .. 2 bottom.
constexpr int kLineRows[kPayLineCount][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 1, 2}, {2, 1, 0}};

struct HintFlash {
    int32_t pattern;
    int32_t waitBeforeMs;
    bool withSound;
};

void PlaySound(const SlotScreen& s, int32_t handle, int playType) {
    if (s.soundOn > 0) PlaySoundHandle(handle, playType, 1);
}

bool TriggerPending(const MachineState& m) {
    return m.pendingTrigger != kTriggerNone;
}

// The hint flashes of a normal game, chosen in their order; the draws are made here.
int PlanHintFlashes(const MachineState& m, HintFlash* plan) {
    int n = 0;
    auto add = [&](int32_t pattern, int32_t waitMs, bool sound) {
        plan[n++] = {pattern, waitMs, sound};
    };
    const int32_t bonusStocks = m.bigStock + m.regStock + m.hyperQzStock;
    if (m.roleFlag == kRoleCherry4 && GameRandomUpTo(19) == 0 && !TriggerPending(m))
        add(kFlashRising, 0, false);
    if (bonusStocks > 0 && GameRandomUpTo(41) == 0 && !TriggerPending(m))
        add(kFlashRising, 0, false);
    if (m.roleFlag == kRoleFifteen && m.playMode == kModeNormal && GameRandomUpTo(2) == 0)
        add(kFlashRightward, 0, false);
    if (TriggerPending(m) && GameRandomUpTo(11) == 0) add(kFlashRightward, 0, false);
    if (m.qzStock < 3 && GameRandomUpTo(179) == 0 && m.roleFlag == kRoleNone)
        add(kFlashFalling, 0, false);
    if (TriggerPending(m) && m.bonusLeadIn < 10 && GameRandomUpTo(6) < 4)
        add(kFlashLeftward, 0, true);
    // With fewer than 4 stocks in total, one value of 108 brings the flash; from 4 on, three of
    // 180 do, which is 1 in 60.
    const bool leftward =
        bonusStocks + m.qzStock < 4 ? GameRandomUpTo(107) == 0 : GameRandomUpTo(179) < 3;
    if (leftward) add(kFlashLeftward, 0, true);
    if ((m.roleFlag == kRoleReg || m.roleFlag == kRoleBig) && GameRandomUpTo(9) == 0) {
        add(kFlashSpecial, 0, false);
        for (int i = 0; i < 4; ++i) add(kFlashRising, 0, false);
        // A BIG role gets four more paused flashes than a REG, so the length of the series tells
        // them apart.
        const int more = m.roleFlag == kRoleReg ? 3 : 7;
        for (int i = 0; i < more; ++i) add(kFlashRising, kFlashPauseMs, false);
    }
    return n;
}

void PayOut(SlotScreen& s, const LineResult& result) {
    MachineState& m = s.machine;
    int32_t payout = result.payout;
    int32_t paid = 0;
    while (payout >= 1) {
        m.medals += 1;
        DrawCounter(s, m.medals, kCounterMedals);
        // The mode is the one set by EvaluateWindow. The medals of a line that has just started a
        // bonus therefore already count into the section and use the shorter wait.
        if (m.playMode == kModeNormal) {
            WaitMilliseconds(kMedalWaitNormalMs);
        } else {
            s.extra.sectionMedals += 1;
            DrawCounter(s, s.extra.sectionMedals, kCounterPayout);
            WaitMilliseconds(kMedalWaitBonusMs);
        }
        // Esc is noted and the pay-out goes on.
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        PlaySound(s, s.sounds.effects[kSoundCoinOut], kPlayBackground);
        paid += 1;
        payout -= 1;
        // Every second medal shows the winning lines and the others the plain reels, which makes
        // the lines blink during the count.
        if (paid % 2 == 0)
            PlayReelFlash(s, result.lines, kFlashWinningLines);
        else
            DrawAllReels(s);
        if (PumpWindowMessages() == -1) break;
    }
}

void AfterBonusFlash(SlotScreen& s) {
    MachineState& m = s.machine;
    // Clearing the trigger here also keeps the hints that can follow in the same game from
    // announcing the bonus just played.
    m.gamesSinceBonus = 0;
    m.pendingTrigger = kTriggerNone;
    m.bonusLeadIn = 0;
    const int32_t none[kPayLineCount] = {0, 0, 0, 0, 0};
    PlayReelFlash(s, none, kFlashSpecial);
}

void PlayBig(SlotScreen& s) {
    MachineState& m = s.machine;
    if (s.soundOn > 0) {
        // The fanfare is played to its end first, so the looped music does not start on top of it.
        PlaySoundFile(kBigFanfare, kPlayWait);
        PlaySoundHandle(s.sounds.bigMusic, kPlayLooped, 1);
    }
    m.bigCount += 1;
    PlayBigBonus(s);
    AfterBonusFlash(s);
    // Two rising flashes after a BIG on an even setting, one on an odd.
    const int32_t none[kPayLineCount] = {0, 0, 0, 0, 0};
    const int times = m.setting % 2 == 0 ? 2 : 1;
    for (int i = 0; i < times; ++i) {
        WaitMilliseconds(kFlashPauseMs);
        PlayReelFlash(s, none, kFlashRising);
    }
}

void PlayReg(SlotScreen& s) {
    s.machine.regCount += 1;
    // The medals paid for the line itself were counted into the section by PayOut; the bonus
    // starts again from zero.
    s.extra.sectionMedals = 0;
    PlayRegBonus(s);
    AfterBonusFlash(s);
}

void PlayHints(SlotScreen& s) {
    HintFlash plan[kMaxHintSteps];
    const int n = PlanHintFlashes(s.machine, plan);
    const int32_t none[kPayLineCount] = {0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        if (plan[i].waitBeforeMs > 0) WaitMilliseconds(plan[i].waitBeforeMs);
        if (plan[i].withSound && s.soundOn > 0) PlaySoundFile(kFlashSound, kPlayBackground);
        PlayReelFlash(s, none, plan[i].pattern);
    }
}

}  // namespace

void FindWinningLines(const int32_t window[3][3], int32_t lines[kPayLineCount]) {
    for (int l = 0; l < kPayLineCount; ++l) {
        const int32_t a = window[0][kLineRows[l][0]];
        // A line holds its symbol when all three cells match, otherwise 0, which the evaluation
        // skips as no win.
        lines[l] = a == window[1][kLineRows[l][1]] && a == window[2][kLineRows[l][2]] ? a : 0;
    }
    for (int row = 0; row < 3; ++row)
        if (window[0][row] == kSymbolCherry) lines[row] = kSymbolCherry;
}

int32_t LinePayout(int32_t symbol, int line, int32_t playMode) {
    switch (symbol) {
        case kSymbolReplay:
            return playMode == kModeReg || playMode == kModeJacIn ? 0 : 3;
        case kSymbolCherry:
            return line == 1 ? 2 : 4;
        case kSymbolChochin:
            return 10;
        case kSymbolTool:
        case kSymbolReg:
        case kSymbolSeven:
            return 15;
    }
    return 0;
}

LineResult EvaluateWindow(SlotScreen& s) {
    MachineState& m = s.machine;
    LineResult result{};
    int32_t window[3][3];
    for (int r = 0; r < kReelCount; ++r)
        for (int row = 0; row < 3; ++row)
            window[r][row] = SymbolAt(r, ReelPos(m, r), kRowTop + row);
    FindWinningLines(window, result.lines);
    for (int l = 0; l < kPayLineCount; ++l) {
        const int32_t symbol = result.lines[l];
        if (symbol == 0) continue;
        // The payout is added before the mode changes, so a replay in a BIG still pays its 3. A
        // replay on a later line is then judged in the new mode and pays 0.
        result.payout += LinePayout(symbol, l, m.playMode);
        if (symbol == kSymbolReplay && m.playMode == kModeBig) {
            m.playMode = kModeJacIn;
        } else if ((symbol == kSymbolReg && m.regStock > 0) ||
                   (symbol == kSymbolSeven && m.bigStock > 0)) {
            // A bonus is paid only out of its stock: lined up without one, it pays its line.
            const bool big = symbol == kSymbolSeven;
            (big ? m.bigStock : m.regStock) -= 1;
            m.playMode = big ? kModeBig : kModeReg;
            result.bonusToStart = big ? kBonusBig : kBonusReg;
            m.pendingTrigger = kTriggerNone;
            m.bonusLeadIn = 0;
        }
    }
    // The fixed 15 replaces the sum of the lines rather than adding to it. Clearing the top and
    // bottom rows keeps them out of the pay-out flash.
    if ((m.playMode == kModeReg || m.playMode == kModeJacIn) && m.roleFlag == kRoleJac) {
        result.payout = kJacPayout;
        result.lines[0] = 0;
        result.lines[2] = 0;
    }
    return result;
}

// Takes the total over all lines. Totals without a sound give -1, such as 3 for a replay or 4 + 4
// = 8 for two cherries.
int WinSoundOf(int32_t payout) {
    if (payout == 2) return kSoundGet2c;
    if (payout == 4) return kSoundGet4c;
    if (payout == 10) return kSoundGet10;
    if (payout > 10) return kSoundGet10a;
    return -1;
}

void EvaluateLines(SlotScreen& s) {
    MachineState& m = s.machine;
    const LineResult result = EvaluateWindow(s);
    for (int l = 0; l < kPayLineCount; ++l)
        if (PumpWindowMessages() == -1) break;
    if (const int sound = WinSoundOf(result.payout); sound >= 0)
        PlaySound(s, s.sounds.effects[sound], kPlayBackground);
    if (m.playMode < kModeReg && result.payout >= 1) DrawCounter(s, result.payout, kCounterPayout);
    PayOut(s, result);
    if (result.bonusToStart != kBonusNone) PlayLinedUpBonus(s, result.bonusToStart);
    // The mode is read again after the bonus, so hints follow a bonus only if it has returned the
    // machine to normal mode.
    if (m.playMode == kModeNormal) PlayHints(s);
}

void PlayLinedUpBonus(SlotScreen& s, int32_t bonus) {
    // Both the request and the mode must agree; a mismatch plays nothing.
    if (bonus == kBonusBig && s.machine.playMode == kModeBig) PlayBig(s);
    if (bonus == kBonusReg && s.machine.playMode == kModeReg) PlayReg(s);
}
