/*
 * Builds the machine's starting words and sets up a whole slot screen around them, clearing it
 * first so that what is not assigned afterwards is 0.
 */
#include "game/machine_state.h"

#include <cstring>

#include "game/player_record.h"

namespace {

// Multiples of 60, so each reel rests on a whole stop: 13, 11 and 2.
constexpr int32_t kStartReelPos[kReelCount] = {780, 660, 120};
constexpr int32_t kFourthReelRestX = 208;

}  // namespace

MachineState FreshMachineState(int32_t reelSpeed) {
    MachineState m{};
    m.setting = 1;
    for (int r = 0; r < kReelCount; ++r) ReelPos(m, r) = kStartReelPos[r];
    m.qzStock = 1;
    m.fourthReelAction = kFourthDrawOnce;
    m.fourthReelX = kFourthReelRestX;
    m.reelSpeed = reelSpeed;
    return m;
}

void ResetSlotScreen(SlotScreen* s, int32_t soundOn, PlayerRecord* record, int32_t* windowMode) {
    std::memset(s, 0, sizeof *s);
    s->machine = FreshMachineState(record != nullptr ? record->reelSpeed : kDefaultReelSpeed);
    s->soundOn = soundOn;
    s->record = record;
    s->windowMode = windowMode;
    // Bytes of 0xFF make every int32_t handle -1.
    std::memset(&s->graphs, 0xFF, sizeof s->graphs);
    std::memset(&s->sounds, 0xFF, sizeof s->sounds);
}
