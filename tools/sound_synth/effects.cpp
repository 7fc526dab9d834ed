// The machine's effects: short, punchy, electronic, with mechanical thunks for the lever and
// the reels.
#include <cmath>

#include "tools/sound_synth/sounds.h"
#include "tools/sound_synth/voices.h"

namespace {

// Builds short one-shot effects, and one loop, by layering synthesized voices in a single-channel
// buffer. A builder picks a length in seconds, mixes signals in at their start times and gains,
// and passes the buffer to Finish, which normalizes and then trims it. FourthReelRattle alone
// skips Finish, because a loop has to keep its exact length. Mix gains therefore set only the
// balance between layers; the final level comes from kEffectPeakDb, an amplitude factor of about
// 0.35. Oscillator phases and filters are declared outside the sample loops so that their state
// carries from one sample to the next.
constexpr double kEffectPeakDb = -9;

Buffer Finish(Buffer buffer) {
    Normalize(&buffer, kEffectPeakDb);
    TrimTail(&buffer);
    return buffer;
}

Buffer Mono(double seconds) {
    return Buffer(1, Samples(seconds), false);
}

// A decaying envelope applied to a whole signal.
Signal Decay(Signal s, double time_constant) {
    // After time_constant seconds the signal is down to 1/e, about 37%. The index becomes a double
    // before it is negated, since negating an unsigned size_t would wrap to a huge value.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] *= float(std::exp(-double(i) / kRate / time_constant));
    return s;
}

// Reel motor start-up: a buzzing saw that spins up, with a rumble of band-passed noise.
Signal Whirr(double seconds, double from_hz, double to_hz) {
    Signal s(Samples(seconds));
    double phase = 0;
    LowPass lp;
    BandPass rumble;
    Noise noise(77);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate, k = t / seconds;
        // The pitch closes in on to_hz without reaching it: at k = 1 the factor is 1 - e^-3, about
        // 0.95, so a run from 40 to 120 Hz ends near 116 Hz.
        const double f = from_hz + (to_hz - from_hz) * (1 - std::exp(-k * 3));
        const double v =
            lp.Run(SawSample(&phase, f), 900) + 0.6 * rumble.Run(noise.Next(), f * 4, 3);
        s[i] = float(v * Envelope(t, seconds, seconds * 0.3, 0, seconds * 0.5));
    }
    return s;
}

}  // namespace

Buffer SelectPip() {
    Buffer b = Mono(0.08);
    Mix(&b, 0, Decay(Blip(1250, 1250, 0.02, 0.5), 0.05), 0.8);
    // Enters 2 ms before the first blip ends, so no gap opens between them, and ends at 0.073 s,
    // inside the buffer.
    Mix(&b, 0.018, Decay(Blip(1850, 1850, 0.055, 0.5), 0.025), 1.0);
    return Finish(b);
}

Buffer InfoChime() {
    Buffer b = Mono(0.55);
    Mix(&b, 0, Bell(1318.5, 0.25, 2.0, 1.5, 0.12), 1.0);     // pin
    Mix(&b, 0.17, Bell(1046.5, 0.38, 2.0, 1.5, 0.14), 1.0);  // pon
    return Finish(b);
}

Buffer WinTwoMedals() {
    Buffer b = Mono(0.45);
    Mix(&b, 0, Bell(1568.0, 0.2, 3.5, 2.0, 0.08), 0.9);
    Mix(&b, 0.09, Bell(2093.0, 0.36, 3.5, 2.0, 0.1), 1.0);
    return Finish(b);
}

Buffer WinFourMedals() {
    // C E G, neutral enough to close the GAME OVER panel too.
    Buffer b = Mono(0.62);
    const double notes[] = {1046.5, 1318.5, 1568.0};
    // Each note is shortened by its own delay, so all three end together at the buffer's end: the
    // last starts at 0.18 s and lasts 0.44 s.
    for (int i = 0; i < 3; ++i)
        Mix(&b, i * 0.09, Bell(notes[i], 0.62 - i * 0.09, 2.0, 2.0, 0.12), 0.9);
    return Finish(b);
}

Buffer WinTenMedals() {
    Buffer b = Mono(0.75);
    const double notes[] = {1568.0, 2093.0, 2637.0, 3136.0};
    for (int i = 0; i < 4; ++i) {
        const double at = i * 0.07;
        Mix(&b, at, Bell(notes[i], 0.75 - at, 3.5, 2.5, 0.12), 0.8);
        Mix(&b, at, Decay(SquareLead(notes[i] / 2, 0.06, 0.25), 0.04), 0.25);
    }
    return Finish(b);
}

Buffer WinBig() {
    Buffer b = Mono(0.95);
    const double notes[] = {1046.5, 1318.5, 1568.0, 2093.0, 2637.0, 3136.0, 4186.0};
    for (int i = 0; i < 7; ++i) {
        const double at = i * 0.045;
        Mix(&b, at, Bell(notes[i], 0.95 - at, 3.5, 2.5, 0.14), 0.6);
        Mix(&b, at, Decay(SquareLead(notes[i] / 2, 0.04, 0.25), 0.03), 0.25);
    }
    // Sparkle: tiny high bells scattered over the top.
    const double sparkle[] = {5274.0, 6272.0, 4699.0, 7040.0, 5588.0, 6645.0};
    // The last sparkle starts at 0.695 s and ends at 0.895 s, inside the 0.95 s buffer.
    for (int i = 0; i < 6; ++i)
        Mix(&b, 0.32 + i * 0.075, Bell(sparkle[i], 0.2, 1.41, 1.0, 0.05), 0.25);
    return Finish(b);
}

Buffer MedalClink() {
    Buffer b = Mono(0.085);
    Mix(&b, 0, Clink(0.085, 2350), 1.0);
    Mix(&b, 0.012, Clink(0.07, 3100), 0.45);  // the medal's bounce
    return Finish(b);
}

Buffer ReelStop() {
    Buffer b = Mono(0.16);
    Mix(&b, 0, Click(0.012, 2800, 21), 0.6);
    Mix(&b, 0, Thud(190, 62, 0.16), 1.0);
    return Finish(b);
}

Buffer ReelStopQz() {
    Buffer b = Mono(0.16);
    Mix(&b, 0, Click(0.01, 4200, 22), 0.5);
    Mix(&b, 0, Decay(Blip(1760, 1320, 0.07, 0.25), 0.04), 0.6);
    Mix(&b, 0, Thud(330, 140, 0.16), 0.8);
    return Finish(b);
}

Buffer LeverNormal() {
    // "ga": the lever hits its stop; "chan": the reels' latch lets go; then the motors spin up.
    Buffer b = Mono(0.3);
    Mix(&b, 0, Click(0.025, 1600, 31), 0.9);
    Mix(&b, 0, Thud(140, 70, 0.07), 0.8);
    Mix(&b, 0.065, Click(0.03, 2600, 32), 1.0);
    Mix(&b, 0.065, Clink(0.05, 1900), 0.3);
    // Start plus length, 0.07 + 0.23, just fills the 0.3 s buffer, so change the three together.
    Mix(&b, 0.07, Whirr(0.23, 40, 120), 0.5);
    return Finish(b);
}

Buffer LeverQz() {
    Buffer b = Mono(0.34);
    Mix(&b, 0, Click(0.025, 1600, 41), 0.9);
    Mix(&b, 0, Thud(140, 70, 0.07), 0.8);
    Mix(&b, 0.06, Click(0.03, 2600, 42), 0.8);
    Mix(&b, 0.06, Decay(Blip(520, 2100, 0.16, 0.5), 0.2), 0.55);
    // Holds the pitch the rising blip arrives at, entering 20 ms before that one ends at 0.22 s.
    Mix(&b, 0.2, Decay(Blip(2100, 2100, 0.12, 0.25), 0.04), 0.4);
    Mix(&b, 0.08, Whirr(0.26, 40, 120), 0.35);
    return Finish(b);
}

Buffer LeverBonus() {
    Buffer b = Mono(0.22);
    Mix(&b, 0, Click(0.02, 3000, 51), 0.5);
    Signal tri(Samples(0.2));
    double phase = 0;
    for (size_t i = 0; i < tri.size(); ++i) {
        const double t = double(i) / kRate;
        // The pitch doubles every 0.1 s: 880 Hz at the start, 1760 Hz halfway, 3520 Hz at the end.
        tri[i] = float(TriangleSample(&phase, 880 * std::pow(2.0, t / 0.1)) *
                       Envelope(t, 0.2, 0.003, 0.07, 0.02));
    }
    Mix(&b, 0.015, tri, 1.0);
    return Finish(b);
}

Buffer FlashWhoosh() {
    const double length = 0.45;
    Buffer b = Mono(length);
    Signal whoosh(Samples(length));
    Noise noise(61);
    BandPass bp;
    for (size_t i = 0; i < whoosh.size(); ++i) {
        const double t = double(i) / kRate, k = t / length;
        // An exponential sweep, even to the ear: 700 Hz at the start, 2100 Hz halfway, 6300 Hz at
        // the end.
        const double centre = 700 * std::pow(9.0, k);
        // Zero at both ends, so the noise starts and stops without a click. The power of 0.7 moves
        // the peak forward, to k of about 0.37.
        const double shape = std::sin(kPi * std::pow(k, 0.7));
        // The two sines lie 17 Hz apart and so beat 17 times a second, under a separate 22 Hz
        // tremolo.
        const double shimmer = 0.5 * (std::sin(2 * kPi * 3000 * t) + std::sin(2 * kPi * 3017 * t)) *
                               (0.5 + 0.5 * std::sin(2 * kPi * 22 * t));
        whoosh[i] = float((2.2 * bp.Run(noise.Next(), centre, 2.5) + 0.35 * shimmer) * shape);
    }
    Mix(&b, 0, whoosh, 1.0);
    return Finish(b);
}

Buffer FourthReelRattle() {
    // 0.6 s: 18 clicks at 30 a second and 63 cycles of a 105 Hz hum, so the loop closes on
    // whole periods. The hum is rendered over two lengths and the settled second one kept.
    const double length = 0.6;
    Buffer b(1, Samples(length), true);
    Signal hum(Samples(2 * length));
    double phase = 0;
    LowPass lp;
    for (size_t i = 0; i < hum.size(); ++i) {
        const double t = double(i) / kRate;
        // The 210 Hz sine also closes on the loop, with 126 cycles in 0.6 s, as does the 5 Hz
        // swell below, with 3.
        const double v = lp.Run(SawSample(&phase, 105), 600) + 0.3 * std::sin(2 * kPi * 210 * t);
        hum[i] = float(v * (0.8 + 0.2 * std::sin(2 * kPi * 5 * t)));
    }
    hum.erase(hum.begin(), hum.begin() + long(Samples(length)));
    Mix(&b, 0, hum, 0.45);
    // Pitch alternates every 2 clicks and the accent falls every 3, so the pattern repeats every
    // 6; 18 clicks hold it three times and the join keeps the rhythm.
    for (int i = 0; i < 18; ++i)
        Mix(&b, i / 30.0, Click(0.012, i % 2 ? 3600 : 2900, 70 + i), i % 3 ? 0.8 : 1.0);
    Normalize(&b, kEffectPeakDb);
    return b;
}

Buffer NoticeSweep() {
    const double sweep = 0.62, length = 1.3;
    Buffer b = Mono(length);
    Signal rise(Samples(sweep));
    double p1 = 0, p2 = 0.3;
    LowPass lp1, lp2;
    for (size_t i = 0; i < rise.size(); ++i) {
        const double t = double(i) / kRate, k = t / sweep;
        // Squaring k holds the rise back: 160 Hz climbs only to 320 Hz by halfway, then three more
        // octaves to 2560 Hz.
        const double f = 160 * std::pow(16.0, k * k);
        const double wobble = 1 + 0.03 * std::sin(2 * kPi * 18 * t);
        const double v = 0.6 * SquareSample(&p1, f * wobble, 0.3) + 0.4 * SawSample(&p2, f * 1.5);
        const float soft = lp2.Run(lp1.Run(float(v), 6000), 6000);
        rise[i] = float(soft * (0.25 + 0.75 * k) * Envelope(t, sweep, 0.01, 0, 0.01));
    }
    Mix(&b, 0, rise, 0.6);
    const double chord[] = {1046.5, 1318.5, 1568.0, 2093.0};
    // The chord and the cymbal land as the sweep ends and last for the remaining 0.68 s.
    for (double hz : chord) Mix(&b, sweep, Bell(hz, length - sweep, 3.5, 3.0, 0.22), 0.45);
    Mix(&b, sweep, CrashCymbal(length - sweep), 0.25);
    return Finish(b);
}
