/*
 * Renders each instrument or hit into a new mono Signal, sample by sample. A voice computes the
 * time t, takes oscillator or noise output, filters it where needed and shapes it with a level
 * curve, usually Envelope. Phases, filters and noise generators are local, so a call with the same
 * arguments gives the same samples. Voices taking just a pitch and a length fit the Instrument
 * pointer directly; default arguments do not count there, so the others need a wrapper.
 */
#include "tools/sound_synth/voices.h"

#include <algorithm>
#include <cmath>

#include "tools/sound_synth/synth.h"

// Frequency modulation: a sine at hz * ratio bends the phase of the main sine. The bending fades
// faster than the note, with 0.15 s against a ring of 0.25 s, so a bright strike mellows into a
// nearly pure tone.
Signal Bell(double hz, double seconds, double ratio, double index, double ring) {
    Signal s(Samples(seconds));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double mod = index * std::exp(-t / (ring * 0.6)) * std::sin(2 * kPi * hz * ratio * t);
        // The upper partial sits at 2.01 rather than 2, so it drifts slowly against the
        // fundamental. The two sum to at most 1.25, which the 0.8 brings back to 1.
        const double body =
            std::sin(2 * kPi * hz * t + mod) + 0.25 * std::sin(2 * kPi * hz * 2.01 * t);
        s[i] = float(0.8 * body * Envelope(t, seconds, 0.002, ring, 0.01));
    }
    return s;
}

Signal SquareLead(double hz, double seconds, double duty, double decay, double vibrato) {
    Signal s(Samples(seconds));
    double phase = 0;
    LowPass soften;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // Vibrato grows over the first quarter second, so the note starts on pitch and short notes
        // barely waver.
        const double depth = vibrato * std::min(1.0, t / 0.25);
        const double f = hz * std::pow(2.0, depth * std::sin(2 * kPi * 5.5 * t) / 12);
        // With a decay, the level sinks from 1 towards 0.35 instead of silence; with 0 it holds
        // until the release.
        const double level = decay > 0 ? 0.35 + 0.65 * std::exp(-t / decay) : 1.0;
        const float v = soften.Run(SquareSample(&phase, f, duty), 7000);
        s[i] = float(0.55 * v * level * Envelope(t, seconds, 0.004, 0, 0.02));
    }
    return s;
}

Signal TriangleBass(double hz, double seconds) {
    Signal s(Samples(seconds));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // This makes the pluck: the level drops quickly from 1 to a held 0.6, while Envelope,
        // given decay 0, adds just the attack and release.
        const double level = 0.6 + 0.4 * std::exp(-t / 0.08);
        s[i] =
            float(0.9 * TriangleSample(&phase, hz) * level * Envelope(t, seconds, 0.003, 0, 0.015));
    }
    return s;
}

Signal Brass(double hz, double seconds, double brightness) {
    Signal s(Samples(seconds));
    // The second saw starts at another phase, so the two do not jump together on the first
    // samples.
    double p1 = 0, p2 = 0.37;
    LowPass lp1, lp2;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double swell = std::min(1.0, t / 0.04);
        // At brightness 1 and 200 Hz the cutoff starts at 700 Hz, peaks near 1087 Hz at 0.04 s and
        // settles at 800 Hz. It scales with hz, so high and low notes keep a similar tone.
        const double cutoff = hz * (1.5 + brightness * (2.5 * swell + 2.0 * std::exp(-t / 0.12)));
        const double vib =
            std::pow(2.0, 0.08 * std::min(1.0, t / 0.3) * std::sin(2 * kPi * 5 * t) / 12);
        const double v = SawSample(&p1, hz * vib * 1.003) + SawSample(&p2, hz * vib * 0.997);
        const double f = lp2.Run(lp1.Run(float(v), cutoff), cutoff * 1.5);
        s[i] = float(0.6 * f * Envelope(t, seconds, 0.03, 0, 0.04));
    }
    return s;
}

// The result is 0.35 s longer than asked: a 0.5 s note returns 0.85 s of samples. The extra part
// is the ring after the key is let go, which overlaps whatever is mixed next.
Signal ElectricPiano(double hz, double seconds) {
    const double tail = 0.35;
    Signal s(Samples(seconds + tail));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double mod = 1.2 * std::exp(-t / 0.25) * std::sin(2 * kPi * hz * t);
        const double tine = 0.15 * std::exp(-t / 0.05) * std::sin(2 * kPi * hz * 7.0 * t);
        double level = std::exp(-t / 1.2);
        // Starts from a factor of 1 at t = seconds, so the faster fall sets in without a jump.
        if (t > seconds) level *= std::exp(-(t - seconds) / 0.08);
        s[i] = float(0.6 * (std::sin(2 * kPi * hz * t + mod) + tine) * level *
                     Envelope(t, seconds + tail, 0.003, 0, 0.01));
    }
    return s;
}

Signal Pad(double hz, double seconds) {
    Signal s(Samples(seconds));
    double p1 = 0, p2 = 0.5, p3 = 0.25;
    LowPass lp;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double v = TriangleSample(&p1, hz * 1.004) + TriangleSample(&p2, hz * 0.996) +
                         0.3 * SawSample(&p3, hz);
        s[i] = float(0.4 * lp.Run(float(v), hz * 4) * Envelope(t, seconds, 0.12, 0, 0.15));
    }
    return s;
}

Signal Blip(double from_hz, double to_hz, double seconds, double duty) {
    Signal s(Samples(seconds));
    double phase = 0;
    LowPass lp1, lp2;  // tames the gliding square's upper partials, which would fold back
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate, k = t / seconds;
        // Glides by equal ratios, so 400 to 1600 Hz passes 800 Hz halfway. Both ends must be above
        // zero.
        const double f = from_hz * std::pow(to_hz / from_hz, k);
        const float v = lp2.Run(lp1.Run(SquareSample(&phase, f, duty), 8000), 8000);
        s[i] = float(0.6 * v * Envelope(t, seconds, 0.001, 0, seconds * 0.3));
    }
    return s;
}

Signal Kick(double seconds) {
    Signal s(Samples(seconds));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        const double f = 48 + 110 * std::exp(-t / 0.03);
        // Summing the phase step by step keeps the wave continuous while the pitch falls from 158
        // towards 48 Hz.
        phase += f / kRate;
        const double click = t < 0.003 ? (1 - t / 0.003) * 0.5 : 0;
        s[i] = float((std::sin(2 * kPi * phase) + click) * Envelope(t, seconds, 0.001, 0.12, 0.02));
    }
    return s;
}

Signal Snare(double seconds) {
    Signal s(Samples(seconds));
    // The fixed seed makes each snare of a given length identical.
    Noise noise(1234);
    HighPass hp;
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        phase += (185 + 60 * std::exp(-t / 0.01)) / kRate;
        const double tone = 0.5 * std::sin(2 * kPi * phase) * std::exp(-t / 0.05);
        // The rattle outlasts the tone slightly, 0.06 s against 0.05 s; Envelope only smooths the
        // ends.
        const double rattle = hp.Run(noise.Next(), 1500) * std::exp(-t / 0.06);
        s[i] = float((tone + 0.8 * rattle) * Envelope(t, seconds, 0.001, 0, 0.02));
    }
    return s;
}

Signal HiHat(double seconds, unsigned seed) {
    Signal s(Samples(seconds));
    Noise noise(seed);
    HighPass hp1, hp2;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // Two one-pole filters in a row cut the lows more steeply than one could.
        const float v = hp2.Run(hp1.Run(noise.Next(), 7000), 7000);
        s[i] = float(v * Envelope(t, seconds, 0.0005, seconds * 0.3, 0.005));
    }
    return s;
}

Signal Shaker(double seconds, unsigned seed) {
    Signal s(Samples(seconds));
    Noise noise(seed);
    BandPass bp;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // Squared below, this rises from 0 to 1 at the middle and falls back, so both ends are
        // quiet without Envelope.
        const double shape = std::sin(kPi * t / seconds);
        s[i] = float(1.5 * bp.Run(noise.Next(), 6500, 1.2) * shape * shape);
    }
    return s;
}

Signal Timpani(double hz, double seconds) {
    Signal s(Samples(seconds));
    Noise noise(99);
    LowPass lp;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // The pitch factor starts at 1.08 and settles to 1, the slight drop of a struck skin.
        const double f = hz * (1 + 0.08 * std::exp(-t / 0.05));
        const double body =
            std::sin(2 * kPi * f * t) + 0.4 * std::sin(2 * kPi * f * 1.5 * t) * std::exp(-t / 0.1);
        const double stick = lp.Run(noise.Next(), 1200) * std::exp(-t / 0.02);
        s[i] = float((0.8 * body + 1.5 * stick) * Envelope(t, seconds, 0.002, 0.25, 0.05));
    }
    return s;
}

Signal CrashCymbal(double seconds) {
    Signal s(Samples(seconds));
    Noise noise(4321);
    HighPass hp;
    BandPass shimmer;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // One noise value feeds both filters; a second Next() call would give them unrelated
        // noise.
        const float n = noise.Next();
        const double v = hp.Run(n, 4000) + 0.5 * shimmer.Run(n, 9000, 2);
        s[i] = float(0.7 * v * Envelope(t, seconds, 0.001, seconds * 0.35, 0.05));
    }
    return s;
}

Signal Click(double seconds, double centre_hz, unsigned seed) {
    Signal s(Samples(seconds));
    Noise noise(seed);
    BandPass bp;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // The band-pass keeps only part of the noise, so the 2.5 makes up level. Decay is a
        // quarter of the length, so longer clicks also ring longer.
        s[i] = float(2.5 * bp.Run(noise.Next(), centre_hz, 1.5) *
                     Envelope(t, seconds, 0.0003, seconds * 0.25, 0.001));
    }
    return s;
}

Signal Thud(double from_hz, double to_hz, double seconds) {
    Signal s(Samples(seconds));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        // The time constant is a fifth of the length, so the glide is almost done at the end: 200
        // to 80 Hz finishes near 80.8 Hz.
        const double f = to_hz + (from_hz - to_hz) * std::exp(-t / (seconds * 0.2));
        phase += f / kRate;
        s[i] = float(std::sin(2 * kPi * phase) *
                     Envelope(t, seconds, 0.001, seconds * 0.3, seconds * 0.2));
    }
    return s;
}

Signal Clink(double seconds, double base_hz) {
    // Partials of a struck thin disc: inharmonic, the high ones die first.
    static const double kRatios[] = {1.0, 1.59, 2.14, 2.65, 3.16, 3.9};
    // One level for each ratio above; the loop's 6 must match both tables. In the decay, 0.5 -
    // 0.06 * k has to stay positive, which fails from k = 9, where a partial would grow instead of
    // fading.
    static const double kLevels[] = {1.0, 0.8, 0.7, 0.5, 0.4, 0.3};
    Signal s(Samples(seconds));
    Noise noise(555);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        double v = 0;
        for (int k = 0; k < 6; ++k)
            v += kLevels[k] * std::sin(2 * kPi * base_hz * kRatios[k] * t) *
                 std::exp(-t / (seconds * (0.5 - 0.06 * k)));
        v += t < 0.002 ? noise.Next() * (1 - t / 0.002) : 0;
        s[i] = float(0.3 * v * Envelope(t, seconds, 0.0002, 0, 0.005));
    }
    return s;
}
