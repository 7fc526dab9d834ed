/*
 * Plays a whole bonus before it returns, game after game: lever wait, bet, role, reel loop, line
 * evaluation. When EvaluateLines leaves playMode at kModeJacIn, PlayBigBonus calls PlayRegBonus,
 * which plays the JAC-in nested inside the BIG and hands back to it. The state lives in SlotScreen
 * and its MachineState: sectionMedals carries the net result through the nested games, and
 * leaveFlag, once set, ends the waits and reel loops and then the bonus.
 */
#include "game/bonus_games.h"

#include <algorithm>

#include "game/fourth_reel.h"
#include "game/game_random.h"
#include "game/line_evaluation.h"
#include "game/lottery.h"
#include "game/machine_state.h"
#include "game/reel_drawing.h"
#include "game/slot_controls.h"
#include "game/slot_counters.h"
#include "game/slot_info.h"
#include "game/slot_timing.h"
#include "game/stop_control.h"
#include "library/doriz.h"

namespace {

constexpr int32_t kLendMedals = 50;
constexpr int32_t kBigBet = 3;
constexpr int32_t kRegBet = 1;
// Counted in passes of BigReelLoop, not in time. The count is tested before it grows, so the limit
// takes effect on the 102nd pass that steps the fourth reel.
constexpr int32_t kFourthRunLimit = 100;
constexpr int32_t kRegLeverSteps = 40;
constexpr int kPlayLooped = 3;

// The BIG's lottery by setting 1 .. 4 and 5 .. 6.
struct BigOdds {
    int32_t jacInDraw;    // RandomUpTo(this) == 0: role 1
    int32_t bigRoleDraw;  // RandomUpTo(this) below bigRoleHits: role 12
    int32_t bigRoleHits;
};
constexpr BigOdds kBigOdds[2] = {{11, 2, 1}, {4, 4, 2}};
constexpr int32_t kTenDraw = 2;
constexpr int32_t kFifteenBelow = 2730;
constexpr int32_t kForcedJacInGames[] = {23, 18, 16, 12, 8, 6, 3, 1};
constexpr int32_t kForcedJacInDraw = 3;
constexpr int32_t kForcedJacInHits = 2;

// Automatic stops of a BIG game with F12: the reel's wait in reel steps and, for reel 1, the
// stop index it waits for (-1: any) and whether the stop moves the timer on.
struct BigAutoStop {
    int32_t steps[kReelCount];
    int32_t reel1Index;
    bool reel1Resets;
};

const LampPulseStyle kBigLeverLamp = {15, LampTint::kGrey, false, true};
const LampPulseStyle kBigReelLamp = {3, LampTint::kGrey, true, false};
const LampPulseStyle kRegLeverLamp = {3, LampTint::kBlue, false, false};
const LampPulseStyle kRegReelLamp = {3, LampTint::kBlue, true, false};

void PlayMusic(const SlotScreen& s, int32_t handle) {
    if (s.soundOn > 0) PlaySoundHandle(handle, kPlayLooped, 1);
}

void StopMusic(const SlotScreen& s, int32_t handle) {
    if (s.soundOn > 0) StopSoundHandle(handle);
}

// Picks the waits by the drawn role. With the last JAC-in due and 11 or more games left, reels 2
// and 3 go after about 32 and 64 steps, each restarting the timer, and reel 1 follows 50 steps
// later, once it is at stop 18. With 10 games left the same role gets plain 32-step waits.
BigAutoStop BigAutoStopFor(const SlotScreen& s) {
    switch (s.machine.roleFlag) {
        case kRoleNone:
            return {{29, 29, 29}, -1, true};
        case kRoleJacIn:
            if (s.bigGamesLeft < 11 || s.jacInsLeft != 1) return {{32, 32, 32}, -1, true};
            return {{50, 32, 32}, 18, false};
    }
    return {{32, 32, 32}, 19, true};
}

// Only asks for stops; BigReelLoop carries them out on its next pass. A stop that restarts the
// timer makes the reels after it in the same pass wait their full steps again.
void RequestBigAutoStops(SlotScreen& s, int32_t* t0) {
    const BigAutoStop stop = BigAutoStopFor(s);
    for (int r = 0; r < kReelCount; ++r) {
        if (s.reelRunState[r] != kReelSpinning) continue;
        if (TicksSince(*t0) < stop.steps[r] * s.machine.reelSpeed) continue;
        // One stop index is 60 position units, so index 19 covers 1140 to 1199. While reel 1 waits
        // for it, reels 2 and 3 are still tested and can stop first.
        if (r == 0 && stop.reel1Index >= 0 && ReelPos(s.machine, 0) / 60 != stop.reel1Index)
            continue;
        s.reelRunState[r] = kReelStopRequested;
        if (r != 0 || stop.reel1Resets) *t0 = TickNow();
    }
}

// The lever of a BIG game: H, or F12's automatic lever.
void BigLeverWait(SlotScreen& s, LampPulse& lamp) {
    MachineState& m = s.machine;
    int32_t t0 = TickNow();
    BetPulse bet{0};
    while (true) {
        if (IsKeyDown(kKeyH) || s.leaveFlag != 0) break;
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        if (m.autoPlayMode == kAutoLong && TicksSince(t0) >= kAutoLeverSteps * m.reelSpeed) break;
        if (IsKeyDown(kKeyF1)) {
            ShowInfoScreen(s, kInfoKeyHelp);
            // Time spent in the help screen does not count towards the automatic lever.
            t0 = TickNow();
        }
        ChangeReelSpeedByKeys(s, &t0);
        if (IsKeyDown(kKeyF3)) ShowInfoScreen(s, kInfoSlumpGraph);
        if (IsKeyDown(kKeyF4)) ToggleAutoPlay(s, kKeyF4, kAutoUntilBig);
        if (IsKeyDown(kKeyF12)) ToggleAutoPlay(s, kKeyF12, kAutoLong);
        if (IsKeyDown(kKeyF8)) SaveLoadMachineState(s, 1);
        PulseBetButton(s, bet);
        // The lamp pulses every BIG game, lit or not; bluish after a JAC-in role.
        LampPulseStyle style = kBigLeverLamp;
        // The role here is what the previous game left, since the draw comes after the lever. A
        // JAC-in that was played has already reset it to none.
        if (m.roleFlag == kRoleJacIn) style.tint = LampTint::kBlue;
        PulseNoticeLamp(s, lamp, style);
        WaitMilliseconds(kLeverPassMs);
        if (PumpWindowMessages() == -1) {
            // The break ends only this wait; the flag is what ends the bonus.
            s.leaveFlag = 1;
            break;
        }
    }
}

void BigReelLoop(SlotScreen& s, LampPulse& lamp) {
    MachineState& m = s.machine;
    for (int32_t& state : s.reelRunState) state = kReelSpinning;
    int32_t t0 = TickNow();
    int32_t n = 0;
    while (RunStateSum(s) >= 1 && s.leaveFlag == 0) {
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        ChangeReelSpeedByKeys(s, &t0);
        if (m.fourthReelAction > kFourthIdle) {
            StepFourthReel(m);
            if (n > kFourthRunLimit && (m.fourthReelDirection == 0 || m.playMode > kModeNormal))
                m.fourthReelAction = kFourthStopping;
            n += 1;
        }
        DrawFourthReel(s);
        AdvanceSpinningReels(s);
        if (ReadStopKeys(s)) break;
        WaitMilliseconds(m.reelSpeed);
        WrapReelPositions(s);
        for (int r = 0; r < kReelCount; ++r) {
            if (s.reelRunState[r] != kReelStopRequested) continue;
            StopReel(s, r);
            PlayEffectUnlessPlaying(s, kSoundStopA);
        }
        if (m.autoPlayMode == kAutoLong) RequestBigAutoStops(s, &t0);
        LampPulseStyle style = kBigReelLamp;
        if (m.roleFlag == kRoleJacIn) style.tint = LampTint::kBlue;
        PulseNoticeLamp(s, lamp, style);
        if (PumpWindowMessages() == -1) break;
    }
}

// The screen after a bonus: the machine, the unlit buttons, the reels and the counters.
void RedrawMachine(SlotScreen& s) {
    DrawGraphAt(0, 0, s.graphs.slotBack, 0);
    DrawStopButtons(s, 0, 0, 0);
    DrawBetButton(s);
    DrawAllReels(s);
    DrawPlayCounters(s);
    DrawCounter(s, s.extra.sectionMedals, kCounterPayout);
    SetClipRect(0, 0, 640, 480);
    DrawEventBanner(s);
}

// Sets the action to stopping, not running, so the RunFourthReelOut that follows each use plays
// this pattern out.
void StartFourthReelRun(MachineState& m, int32_t pattern, int32_t direction) {
    m.fourthReelAction = kFourthStopping;
    m.fourthReelPattern = pattern;
    m.fourthReelDirection = direction;
}

// One REG game's lever: it pulls by itself after 40 reel steps.
void RegLeverWait(SlotScreen& s, LampPulse& lamp) {
    MachineState& m = s.machine;
    int32_t t0 = TickNow();
    BetPulse bet{0};
    // At a reelSpeed of 20 the lever pulls after 800 ticks. The limit is worked out on each pass,
    // so a speed change counts within the same wait.
    while (TicksSince(t0) < kRegLeverSteps * m.reelSpeed && s.leaveFlag == 0) {
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        if (IsKeyDown(kKeyF1)) {
            ShowInfoScreen(s, kInfoKeyHelp);
            t0 = TickNow();
        }
        ChangeReelSpeedByKeys(s, &t0);
        PulseBetButton(s, bet);
        PulseNoticeLamp(s, lamp, kRegLeverLamp);
        WaitMilliseconds(kLeverPassMs);
        if (PumpWindowMessages() == -1) {
            s.leaveFlag = 1;
            break;
        }
    }
}

// The reels of a REG game stop by themselves, each after its time and a random extra.
void RegReelLoop(SlotScreen& s, LampPulse& lamp) {
    MachineState& m = s.machine;
    constexpr int32_t kStopSteps[kReelCount] = {32, 57, 80};
    for (int32_t& state : s.reelRunState) state = kReelSpinning;
    int32_t t0 = TickNow();
    while (RunStateSum(s) >= 1 && s.leaveFlag == 0) {
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        ChangeReelSpeedByKeys(s, &t0);
        AdvanceSpinningReels(s);
        ReadAllKeyStates(s.keyStates);
        bool requested = false;
        for (int r = 0; r < kReelCount && !requested; ++r) {
            // The extra is drawn anew on each pass, so a reel goes once the elapsed time beats
            // that pass's draw. At a reelSpeed of 20, reel 1 falls due between 640 and 1440 ticks
            // and reel 2 between 1140 and 1940, so reel 2 can go first.
            const int32_t due = kStopSteps[r] * m.reelSpeed + GameRandomUpTo(800);
            if (TicksSince(t0) > due && s.reelRunState[r] == kReelSpinning) {
                s.reelRunState[r] = kReelStopRequested;
                requested = true;
            }
        }
        // A pass that has requested a stop carries it out before Esc can end the loop.
        if (!requested && s.keyStates[kKeyEsc] != 0) break;
        WaitMilliseconds(m.reelSpeed);
        WrapReelPositions(s);
        for (int r = 0; r < kReelCount; ++r)
            if (s.reelRunState[r] == kReelStopRequested) StopReel(s, r);
        PulseNoticeLamp(s, lamp, kRegReelLamp);
        if (PumpWindowMessages() == -1) break;
    }
}

}  // namespace

void DrawBigGameRole(MachineState& m, int32_t bigGamesLeft) {
    const BigOdds& odds = kBigOdds[m.setting >= 5 ? 1 : 0];
    m.roleFlag = kRoleNone;
    // Later hits replace earlier ones: if this draw and the next two all hit, kRoleBigGame is
    // left. These four draws are made whatever has already hit.
    if (GameRandomUpTo(odds.jacInDraw) == 0) m.roleFlag = kRoleJacIn;
    if (GameRandomUpTo(kTenDraw) == 0) m.roleFlag = kRoleTen;
    if (GameRandomUpTo(odds.bigRoleDraw) < odds.bigRoleHits) m.roleFlag = kRoleBigGame;
    if (GameRandomUpTo(kLotteryRange) < kFifteenBelow) m.roleFlag = kRoleFifteen;
    // Tested last, so it can overrule any role drawn above. Its draw is made only in a listed
    // game: with 23 games left the lottery takes five random numbers, with 22 left only four.
    if (std::find(std::begin(kForcedJacInGames), std::end(kForcedJacInGames), bigGamesLeft) !=
            std::end(kForcedJacInGames) &&
        GameRandomUpTo(kForcedJacInDraw) < kForcedJacInHits)
        m.roleFlag = kRoleJacIn;
}

void PlayBigBonus(SlotScreen& s) {
    MachineState& m = s.machine;
    s.bigGamesLeft = kBigGames;
    s.jacInsLeft = kBigJacIns;
    s.extra.sectionMedals = 0;
    LampPulse lamp{0, 0};
    while (s.bigGamesLeft >= 1 && s.jacInsLeft >= 1) {
        DrawCounter(s, s.jacInsLeft, kCounterJacIns);
        DrawCounter(s, s.bigGamesLeft, kCounterGamesLeft);
        // With 2 medals the player is raised to 52 and bets down to 49. The loan is not entered in
        // sectionMedals, so it does not pass for a gain.
        if (m.medals < kBigBet) {
            // Lent free of charge inside a BIG.
            m.medals += kLendMedals;
            DrawCounter(s, m.medals, kCounterMedals);
        }
        BigLeverWait(s, lamp);
        SetBlendState(0, 0);
        m.medals -= kBigBet;
        s.extra.sectionMedals -= kBigBet;
        DrawPlayCounters(s);
        DrawBigGameRole(m, s.bigGamesLeft);
        m.fourthReelAction = kFourthRunning;
        m.fourthReelLamp = 1;
        // No role gives direction 1 and pattern 0, a JAC-in gives 0 and 2, and any other role
        // gives 0 and 1.
        m.fourthReelDirection = m.roleFlag == kRoleNone ? 1 : 0;
        m.fourthReelPattern = m.roleFlag == kRoleJacIn ? 2 : m.roleFlag == kRoleNone ? 0 : 1;
        const int lit = m.roleFlag == kRoleJacIn ? 2 : 1;
        DrawStopButtons(s, lit, lit, lit);
        PlayEffect(s, kSoundHummerB);
        BigReelLoop(s, lamp);
        // The reels may have stopped before the pass limit was reached, with the fourth reel still
        // running.
        if (m.fourthReelAction == kFourthRunning) m.fourthReelAction = kFourthStopping;
        RunFourthReelOut(s, kFourthDrawOnce);
        s.bigGamesLeft -= 1;
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        // Leaving skips the evaluation, so reels cut short are not taken as a result.
        if (s.leaveFlag != 0) break;
        EvaluateLines(s);
        if (m.playMode == kModeJacIn) {
            // Counted off before the JAC-in is played, which is why PlayRegBonus adds one back for
            // the counter.
            s.jacInsLeft -= 1;
            PlayRegBonus(s);
        }
        // PlayRegBonus returns with playMode still at kModeJacIn; left so, the next game would be
        // played in the wrong mode.
        m.playMode = kModeBig;
        if (PumpWindowMessages() == -1) break;
    }
    // Every way out of the loop meets here, so a BIG left early also enters highestBigGain.
    StopMusic(s, s.sounds.bigMusic);
    StartFourthReelRun(m, 2, 0);
    RunFourthReelOut(s, kFourthDrawOnce);
    m.highestBigGain = std::max(m.highestBigGain, s.extra.sectionMedals);
    m.playMode = kModeNormal;
    m.roleFlag = kRoleNone;
    m.noticeLamp = 0;
    m.noticeSoundPlayed = 0;
    RedrawMachine(s);
}

void PlayRegBonus(SlotScreen& s) {
    MachineState& m = s.machine;
    // Taken once at entry, because line evaluation runs in between and the ending has to match the
    // beginning.
    const bool jacIn = m.playMode == kModeJacIn;
    if (jacIn) {
        StopMusic(s, s.sounds.bigMusic);
    } else {
        s.jacInsLeft = 1;
    }
    PlayMusic(s, s.sounds.qzMusic);
    StartFourthReelRun(m, 2, 1);
    m.fourthReelLamp = 0;
    RunFourthReelOut(s, kFourthDrawOnce);
    LampPulse lamp{0, 0};
    for (int32_t gamesLeft = kRegGames; gamesLeft >= 1 && s.leaveFlag == 0; --gamesLeft) {
        // The second JAC-in of a BIG arrives with jacInsLeft at 1 and shows 2.
        DrawCounter(s, jacIn ? s.jacInsLeft + 1 : s.jacInsLeft, kCounterJacIns);
        DrawCounter(s, gamesLeft, kCounterGamesLeft);
        RegLeverWait(s, lamp);
        SetBlendState(0, 0);
        m.roleFlag = kRoleJac;
        m.medals -= kRegBet;
        s.extra.sectionMedals -= kRegBet;
        DrawPlayCounters(s);
        DrawStopButtons(s, 2, 2, 2);
        PlayEffect(s, kSoundHummerC);
        RegReelLoop(s, lamp);
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        if (s.leaveFlag != 0) break;
        EvaluateLines(s);
        if (PumpWindowMessages() == -1) break;
    }
    m.roleFlag = kRoleNone;
    // A JAC-in only swaps the music back; playMode, the notice and the redraw are left to
    // PlayBigBonus.
    if (jacIn) {
        StopMusic(s, s.sounds.qzMusic);
        PlayMusic(s, s.sounds.bigMusic);
        return;
    }
    StartFourthReelRun(m, 0, 1);
    RunFourthReelOut(s, kFourthDrawOnce);
    m.playMode = kModeNormal;
    m.noticeLamp = 0;
    m.noticeSoundPlayed = 0;
    StopMusic(s, s.sounds.qzMusic);
    RedrawMachine(s);
}
