/*
 * Turns keys into changes of the SlotScreen and moves the reels that have not stopped. The reel
 * loop advances and draws them, reads the stop keys, then wraps the positions. The caller's tick
 * variable is shared with its own timing, so a speed change also puts off an automatic lever or
 * stop.
 */
#include "game/slot_controls.h"

#include "game/fourth_reel.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/reel_drawing.h"
#include "game/reel_strips.h"
#include "game/slot_timing.h"
#include "library/doriz.h"

namespace {

constexpr int32_t kReelSpeedKeyMs = 50;
constexpr int kPlayWait = 0;
constexpr int kPlayBackground = 1;
const char kSelectSound[] = "se\\se_select.wav";

}  // namespace

void ChangeReelSpeedByKeys(SlotScreen& s, int32_t* t0) {
    int32_t& speed = s.machine.reelSpeed;
    if (IsKeyDown(kKeyPageUp) && TicksSince(*t0) > kReelSpeedKeyMs) {
        // The speed is the wait per reel step, so a larger value is slower. The timer restarts
        // even at the limit.
        if (speed < kMaxReelSpeed) speed += 1;
        *t0 = TickNow();
    }
    if (IsKeyDown(kKeyPageDown) && TicksSince(*t0) > kReelSpeedKeyMs) {
        if (speed > kMinReelSpeed) speed -= 1;
        *t0 = TickNow();
    }
}

void ToggleAutoPlay(SlotScreen& s, int key, int32_t mode) {
    int32_t& autoPlay = s.machine.autoPlayMode;
    // Either key ends whichever mode is running: F12 during F4's mode switches it off and does not
    // change over.
    autoPlay = autoPlay == kAutoOff ? mode : kAutoOff;
    WaitForKeyRelease(key);
    if (s.soundOn > 0) PlaySoundFile(kSelectSound, kPlayWait);
}

// RunSlotScreen loads the handles only with sound on, so the test must come before a handle is
// used.
void PlayEffect(const SlotScreen& s, int effect) {
    if (s.soundOn > 0) PlaySoundHandle(s.sounds.effects[effect], kPlayBackground, 1);
}

void PlayEffectUnlessPlaying(const SlotScreen& s, int effect) {
    if (s.soundOn > 0 && IsSoundHandlePlaying(s.sounds.effects[effect]) == 0)
        PlaySoundHandle(s.sounds.effects[effect], kPlayBackground, 1);
}

bool WaitForKeyRelease(int key) {
    while (IsKeyDown(key)) {
        if (PumpWindowMessages() == -1) return false;
        WaitMilliseconds(1);
    }
    return true;
}

int32_t RunStateSum(const SlotScreen& s) {
    return s.reelRunState[0] + s.reelRunState[1] + s.reelRunState[2];
}

void AdvanceSpinningReels(SlotScreen& s) {
    for (int r = 0; r < kReelCount; ++r) {
        // A reel with a stop requested still moves, until its state becomes kReelStopped.
        if (s.reelRunState[r] <= kReelStopped) continue;
        ReelPos(s.machine, r) += kReelStepPixels;
        DrawReel(s, r);
    }
}

void WrapReelPositions(SlotScreen& s) {
    for (int r = 0; r < kReelCount; ++r)
        if (ReelPos(s.machine, r) >= kReelTurnPixels) ReelPos(s.machine, r) = 0;
}

bool ReadStopKeys(SlotScreen& s) {
    ReadAllKeyStates(s.keyStates);
    const int keys[kReelCount] = {kKeyJ, kKeyK, kKeyL};
    for (int r = 0; r < kReelCount; ++r) {
        if (s.keyStates[keys[r]] == 0) continue;
        // A key held for a reel that no longer spins changes nothing, but still ends the search.
        if (s.reelRunState[r] == kReelSpinning) s.reelRunState[r] = kReelStopRequested;
        return false;
    }
    return s.keyStates[kKeyEsc] != 0;
}

void RunFourthReelOut(SlotScreen& s, int32_t whileAtLeast) {
    MachineState& m = s.machine;
    // Ends when StepFourthReel has brought the action below the limit, on Esc, or when messages
    // end.
    while (m.fourthReelAction >= whileAtLeast && s.leaveFlag == 0) {
        StepFourthReel(m);
        DrawFourthReel(s);
        WaitMilliseconds(m.reelSpeed);
        if (IsKeyDown(kKeyEsc)) s.leaveFlag = 1;
        if (PumpWindowMessages() == -1) break;
    }
}
