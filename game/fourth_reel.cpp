/*
 * Turns the x position, action and pattern held in MachineState into frames of an endlessly
 * repeating strip. DrawFourthReel wraps x, ends a stopping run that has reached its pattern's stop
 * point, then draws the strip if it is still in action. A run needs both calls: StepFourthReel
 * moves x, and only the draw wraps it and ends the run.
 */
#include "game/fourth_reel.h"

#include <iterator>

#include "game/game_random.h"
#include "game/machine_state.h"
#include "library/doriz.h"

namespace {

constexpr int32_t kWindowLeft = 208;
constexpr int32_t kWindowTop = 351;
constexpr int32_t kWindowRight = 457;
constexpr int32_t kWindowBottom = 471;
constexpr int32_t kDarkTint = 100;
constexpr int kShakeFrames = 40;

// The faces' strip x: face 0 at rest, face 3, face 1, face 2.
constexpr int32_t kFace0X = 208;
// The faces are 250 pixels apart, a quarter of the 1000-pixel strip: 208 - 250 = -42. A run ends
// only on an exact match of x, so the stop points must stay reachable in steps of 10.
constexpr int32_t kFace1X = -42;
constexpr int32_t kFace2X = -292;
constexpr int32_t kFace3X = -542;
constexpr int32_t kStopX[] = {kFace0X, kFace3X, kFace1X,          kFace2X, kFace0X, kFace3X,
                              kFace1X, kFace2X, kFourthReelShake, kFace1X, kFace2X};

// A strip x more than one face left of rest shows the copy on its right, and the reverse.
constexpr int32_t kLeftCopyFrom = -542;
// At -792 the right-hand copy stands at -792 + 1000 = 208, so moving x to 208 changes nothing on
// screen. At 458 the left-hand copy stands at -542 in the same way.
constexpr int32_t kLeftWrapAt = -792;
constexpr int32_t kRightWrapAt = 458;

}  // namespace

FourthReelCopy WrapFourthReel(MachineState& m) {
    FourthReelCopy copy{false, 0};
    if (m.fourthReelX < kLeftCopyFrom) {
        copy = {true, m.fourthReelX + kFourthReelStripWidth};
        if (m.fourthReelX <= kLeftWrapAt) m.fourthReelX = kFourthReelRestX;
    }
    if (m.fourthReelX > kFourthReelRestX) {
        copy = {true, m.fourthReelX - kFourthReelStripWidth};
        if (m.fourthReelX >= kRightWrapAt) m.fourthReelX = kLeftCopyFrom;
    }
    return copy;
}

int32_t FourthReelStopX(int32_t pattern) {
    if (pattern < 0 || pattern >= static_cast<int32_t>(std::size(kStopX))) return kFourthReelNoStop;
    return kStopX[pattern];
}

void DrawFourthReel(SlotScreen& s) {
    MachineState& m = s.machine;
    const int32_t graph = s.graphs.fourthReel;
    SetClipRect(kWindowLeft, kWindowTop, kWindowRight, kWindowBottom);
    if (m.fourthReelLamp == 0) SetTintRGB(kDarkTint, kDarkTint, kDarkTint);
    // The wrap must come before the stop test: a leftward run arrives at face 0 as -792, which
    // only the wrap turns into 208.
    const FourthReelCopy copy = WrapFourthReel(m);
    if (copy.drawn) DrawGraphAt(copy.x, kFourthReelY, graph, 0);
    if (m.fourthReelAction == kFourthStopping) {
        const int32_t stop = FourthReelStopX(m.fourthReelPattern);
        if (stop == kFourthReelShake) {
            for (int i = 0; i < kShakeFrames; ++i) {
                // The first draw picks the side, the second the distance: 5 to 10 right, or 0 to 5
                // left. The reel's own x stays on its place.
                const int32_t d =
                    GameRandomUpTo(1) == 0 ? 5 + GameRandomUpTo(5) : GameRandomUpTo(5) - 5;
                DrawGraphAt(m.fourthReelX + d, kFourthReelY, graph, 0);
                WaitMilliseconds(m.reelSpeed);
                if (PumpWindowMessages() == -1) break;
            }
            m.fourthReelAction = kFourthIdle;
        } else if (stop == m.fourthReelX || stop == kFourthReelNoStop) {
            // A pattern without a stop point (only a loaded machine brings one) ends at once
            // instead of running for ever.
            m.fourthReelAction = kFourthIdle;
        }
    }
    if (m.fourthReelAction > kFourthIdle) {
        const int32_t roll = s.sounds.effects[kSoundRoll4th];
        if (m.fourthReelAction >= kFourthRunning && s.soundOn >= 1 &&
            IsSoundHandlePlaying(roll) == 0)
            PlaySoundHandle(roll, 1, 1);
        DrawGraphAt(m.fourthReelX, kFourthReelY, graph, 0);
    }
    SetTintRGB(255, 255, 255);
    SetClipRect(0, 0, 640, 480);
}

void StepFourthReel(MachineState& m) {
    m.fourthReelX += m.fourthReelDirection == 1 ? kFourthReelStep : -kFourthReelStep;
}

void DrawFourthReelDark(SlotScreen& s) {
    s.machine.fourthReelLamp = 0;
    // The strip is drawn only for an action above idle, so one is set for this single call.
    s.machine.fourthReelAction = kFourthDrawOnce;
    DrawFourthReel(s);
    s.machine.fourthReelAction = kFourthIdle;
}
