/*
 * Draws the slot screen's counters, buttons, banner and notice lamp from the current SlotScreen. A
 * counter is split into digits first, then its area is cleared and the digit pictures are laid
 * side by side. The pulses keep their phase in small structs owned by the caller and advance once
 * per call, so their pace is that of the calling loop. Blend, tint and clip are global drawing
 * state, which the pulses put back after drawing.
 */
#include "game/slot_counters.h"

#include "game/day_events.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/slot_layout.h"
#include "library/doriz.h"

// Slots 0 to 2 clear 132 pixels, room for six digits of 22. Slots 3 and 4 clear the same panel,
// and the area of slot 5 lies inside it, so slot 5 has to be drawn after them to stay visible.
const CounterSlot kCounterSlots[6] = {
    {100, 10, 100, 10, 232, 40},    {276, 10, 276, 10, 408, 40},    {492, 10, 492, 10, 624, 40},
    {549, 213, 539, 208, 629, 248}, {541, 213, 539, 208, 629, 248}, {581, 213, 581, 213, 625, 243},
};

namespace {

constexpr int kDigitWidth = 22;
constexpr int kSettingOpenEvent = 5;
constexpr int32_t kSettingOpenGames = 200;
constexpr int32_t kLampTop = 180;
constexpr int32_t kLampBottom = 80;
constexpr int32_t kBetPulseTop = 80;

struct Caption {
    int x, y;
    const char* text;
};
const Caption kCaptions[] = {
    {20, 25, "経過プレイ"}, {210, 25, "総プレイ"}, {410, 25, "持ちメダル"}};

}  // namespace

int CounterDigits(int32_t value, int slot, int digits[12]) {
    if (slot == kCounterPayout && value > 999) value /= 10;
    if (value < 0) value = 0;
    // Every digit is drawn, even past the slot's cleared area: a number cut short would be a
    // wrong one.
    int count = 1;
    // The power is 64-bit because a ten-digit value needs the comparison with 10000000000, which
    // does not fit in 32 bits.
    for (int64_t power = 10; power <= value; power *= 10) ++count;
    // Filled from the back: 407 gives count 3, then 7, 0 and 4 go to digits[2], digits[1] and
    // digits[0].
    for (int i = count - 1; i >= 0; --i) {
        digits[i] = value % 10;
        value /= 10;
    }
    return count;
}

void DrawCounter(SlotScreen& s, int32_t value, int slot) {
    const CounterSlot& c = kCounterSlots[slot];
    int digits[12];
    const int count = CounterDigits(value, slot, digits);
    // An earlier drawing may have left a smaller clip area, which would cut the counter off.
    SetClipRect(0, 0, 640, 480);
    SetDefaultFontSize(15);
    SetDefaultFontThickness(1);
    for (const Caption& caption : kCaptions)
        DrawTextAt(caption.x, caption.y, caption.text, MakeColorValue(255, 255, 255), 0);
    SetDefaultFontThickness(10);
    DrawRectangle(c.clearLeft, c.clearTop, c.clearRight, c.clearBottom, MakeColorValue(0, 0, 0), 1);
    for (int i = count - 1; i >= 0; --i) {
        DrawGraphAt(c.x + i * kDigitWidth, c.y, s.graphs.digits[digits[i]], 1);
        if (PumpWindowMessages() == -1) break;
    }
}

void DrawPlayCounters(SlotScreen& s) {
    DrawCounter(s, s.machine.gamesSinceBonus, kCounterGamesSinceBonus);
    DrawCounter(s, s.machine.totalGames, kCounterTotalGames);
    DrawCounter(s, s.machine.medals, kCounterMedals);
}

void DrawStopButtons(SlotScreen& s, int picture1, int picture2, int picture3) {
    const int pictures[3] = {picture1, picture2, picture3};
    for (int r = 0; r < kReelCount; ++r)
        DrawGraphAt(kStopButtonX[r], kStopButtonY, s.graphs.stopButtons[pictures[r]], 1);
}

void DrawBetButton(SlotScreen& s) {
    DrawGraphAt(kBetButtonX, kBetButtonY, s.graphs.betButton, 1);
}

void DrawEventBanner(SlotScreen& s) {
    const int32_t event = s.record->todayEvent;
    if (event < kSettingOpenEvent) {
        DrawGraphAt(kBannerX, kBannerY, s.graphs.banners[EventBannerIndex(event)], 0);
    } else if (event == kSettingOpenEvent) {
        if (s.machine.gamesSinceBonus < kSettingOpenGames)
            DrawGraphAt(kBannerX, kBannerY, s.graphs.banners[EventBannerIndex(event)], 0);
        if (s.machine.totalGames >= kSettingOpenGames)
            DrawGraphAt(kSettingPictureX, kSettingPictureY, s.graphs.setting, 0);
    }
}

void PulseBetButton(SlotScreen& s, BetPulse& pulse) {
    // The blend runs through 0, 5 .. 75 and starts again when p reaches 80, a cycle of 16 calls.
    if (pulse.p > kBetPulseTop - 1) pulse.p = 0;
    if (pulse.p == 0)
        SetBlendState(0, 0);
    else
        SetBlendState(3, pulse.p);
    if (pulse.p <= kBetPulseTop) pulse.p += 5;
    DrawBetButton(s);
    SetBlendState(0, 0);
}

// With step 20 the value climbs to 200, the first one over 180, and then falls. At 60, the first
// one under 80, it jumps to 0 and rises again.
void AdvanceLampPulse(LampPulse& pulse, const LampPulseStyle& style) {
    if (pulse.falling == 0) {
        pulse.value += style.step;
        if (pulse.value > kLampTop) pulse.falling = 1;
    } else {
        pulse.value -= style.step;
        if (pulse.value < kLampBottom) {
            pulse.value = 0;
            pulse.falling = 0;
        }
    }
}

void PulseNoticeLamp(SlotScreen& s, LampPulse& pulse, const LampPulseStyle& style) {
    const int32_t before = pulse.value;
    const bool falling = pulse.falling != 0;
    AdvanceLampPulse(pulse, style);
    // The bonuses' lever waits blend with the value already moved; every other pulse with the
    // value it had.
    const int32_t v = style.stepBeforeBlend && !falling ? pulse.value : before;
    if (!falling) {
        SetBlendState(1, v);
    } else if (style.tint == LampTint::kBlue) {
        SetTintRGB(50, 50, v);
    } else {
        SetTintRGB(v, v, v);
    }
    if (style.clipToLamp)
        SetClipRect(kNoticeX, kNoticeY, kNoticeClipRight, kNoticeClipBottom);
    else
        SetClipRect(0, 0, 640, 480);
    DrawGraphAt(kNoticeX, kNoticeY, s.graphs.notice, 1);
    SetTintRGB(255, 255, 255);
    SetBlendState(0, 0);
    SetClipRect(0, 0, 640, 480);
}
