// The slot screen's six number counters in LED digits, and its other shared drawing: the
// buttons, the event banner and the notice lamp's pulse.
#pragma once

#include <cstdint>

struct SlotScreen;
struct LampPulse;

// CounterSlot.
constexpr int kCounterGamesSinceBonus = 0;
constexpr int kCounterTotalGames = 1;
constexpr int kCounterMedals = 2;
constexpr int kCounterPayout = 3;  // a payout or the section's medals
constexpr int kCounterJacIns = 4;
constexpr int kCounterGamesLeft = 5;

struct CounterSlot {
    int x, y;
    int clearLeft, clearTop, clearRight, clearBottom;
};
extern const CounterSlot kCounterSlots[6];

// The digits of a value as a counter shows it: slot 3 shows values over 999 divided by 10, a
// negative value shows as 0, and every digit is kept, however many the slot's area holds.
// Returns the digit count (at most 10), the first digit first.
int CounterDigits(int32_t value, int slot, int digits[12]);

void DrawCounter(SlotScreen& s, int32_t value, int slot);
// Slots 0, 1 and 2.
void DrawPlayCounters(SlotScreen& s);

// The three stop buttons in one picture (0 unlit, 1 lit, 2 second colour) and the bet button.
void DrawStopButtons(SlotScreen& s, int picture1, int picture2, int picture3);
void DrawBetButton(SlotScreen& s);
// The day's event banner, and on a setting-open day the setting once 200 games are played.
void DrawEventBanner(SlotScreen& s);

// The bet button's subtract pulse of the lever waits.
struct BetPulse {
    int32_t p;
};
void PulseBetButton(SlotScreen& s, BetPulse& pulse);

// One frame of the notice lamp's pulse: rising in alpha, falling in tint (grey, or bluish),
// then the lamp drawn, clipped to its place while reels turn. The bonuses' lever waits move
// the value before they blend with it.
enum class LampTint { kGrey, kBlue };
struct LampPulseStyle {
    int32_t step;
    LampTint tint;
    bool clipToLamp;
    bool stepBeforeBlend;
};
void PulseNoticeLamp(SlotScreen& s, LampPulse& pulse, const LampPulseStyle& style);
// The value and phase after one frame, without drawing.
void AdvanceLampPulse(LampPulse& pulse, const LampPulseStyle& style);
