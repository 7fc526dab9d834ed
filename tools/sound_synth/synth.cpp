/*
 * Supplies the sample-level tools for building sounds: oscillators, noise, filters, an envelope,
 * and mixing and finishing steps for a Buffer. Oscillators and filters make one sample a call and
 * keep their state in the caller's phase or filter object, so each voice needs its own and must
 * call them in time order. Mix then adds a finished mono signal to the Buffer, whose level and
 * ends are adjusted last.
 */
#include "tools/sound_synth/synth.h"

#include <algorithm>
#include <cmath>

namespace {

// Smooths a step of a naive waveform at phase `t` (0..1) crossing; removes most aliasing.
double PolyBlep(double t, double dt) {
    // Just after the step the correction runs from -1 to 0, and just before it from 0 to 1. Added
    // to a square's rising edge, it makes both sides meet at 0.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1;
    }
    if (t > 1 - dt) {
        t = (t - 1) / dt;
        return t * t + t + t + 1;
    }
    return 0;
}

void Advance(double* phase, double hz) {
    *phase += hz / kRate;
    *phase -= std::floor(*phase);
}

}  // namespace

Buffer::Buffer(int channels_, size_t frames, bool circular_)
    : channels(channels_), circular(circular_), data(frames * channels_, 0.0f) {}

void Mix(Buffer* out, double start_seconds, const std::vector<float>& signal, double gain,
         double pan) {
    const size_t frames = out->Frames();
    // With no frames, a circular buffer would have nowhere to wrap to.
    if (frames == 0) return;
    // Balance rather than equal power: a centred voice keeps its full gain on both sides.
    const float left = float(gain * std::min(1.0, 1 - pan));
    // A pan of 0.5 gives left half the gain and leaves right at full; a mono buffer ignores pan.
    const float right = float(gain * std::min(1.0, 1 + pan));
    size_t at = Samples(start_seconds);
    for (size_t i = 0; i < signal.size(); ++i, ++at) {
        if (at >= frames) {
            if (!out->circular) break;
            at -= frames;
        }
        if (out->channels == 1) {
            out->At(at, 0) += float(signal[i] * gain);
        } else {
            out->At(at, 0) += signal[i] * left;
            out->At(at, 1) += signal[i] * right;
        }
    }
}

size_t Samples(double seconds) {
    return static_cast<size_t>(std::llround(seconds * kRate));
}

double MidiHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12);
}

// Xorshift generator: a zero state would stay zero for good, which is why the constructor swaps
// seed 0 for 1.
float Noise::Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return float(state_ / 2147483647.5 - 1.0);
}

float SquareSample(double* phase, double hz, double duty) {
    const double dt = hz / kRate;
    double t = *phase;
    double v = t < duty ? 1.0 : -1.0;
    v += PolyBlep(t, dt);
    // Phase counted from the falling edge at `duty`, wrapped into 0..1, so that edge gets the same
    // smoothing with opposite sign.
    double t2 = t - duty;
    if (t2 < 0) t2 += 1;
    v -= PolyBlep(t2, dt);
    Advance(phase, hz);
    return float(v);
}

float SawSample(double* phase, double hz) {
    const double dt = hz / kRate;
    const double v = 2 * *phase - 1 - PolyBlep(*phase, dt);
    Advance(phase, hz);
    return float(v);
}

float TriangleSample(double* phase, double hz) {
    const double t = *phase;
    // Runs from -1 at phase 0 to 1 at 0.5 and back; it has no jump, so it needs no PolyBlep.
    const double v = t < 0.5 ? 4 * t - 1 : 3 - 4 * t;
    Advance(phase, hz);
    return float(v);
}

float LowPass::Run(float x, double cutoff_hz) {
    // The share of the gap to x closed in one sample. The cutoff is capped at 19845 Hz, below half
    // the sample rate.
    const double a = 1 - std::exp(-2 * kPi * std::min(cutoff_hz, kRate * 0.45) / kRate);
    y += float(a * (x - y));
    return y;
}

float HighPass::Run(float x, double cutoff_hz) {
    const double rc = 1 / (2 * kPi * cutoff_hz), dt = 1.0 / kRate;
    const double a = rc / (rc + dt);
    // Works on the change in x, so a constant input dies away to zero.
    y = float(a * (y + x - x1));
    x1 = x;
    return y;
}

float BandPass::Run(float x, double centre_hz, double q) {
    const double w = 2 * kPi * std::min(centre_hz, kRate * 0.45) / kRate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    // Shift the older values first, or x2 and y2 would receive the new sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return float(y);
}

double Envelope(double t, double length, double attack, double decay, double release) {
    if (t < 0 || t >= length) return 0;
    double v = t < attack ? t / attack : (decay > 0 ? std::exp(-(t - attack) / decay) : 1.0);
    // The release multiplies whatever level is left: with length 1 and release 0.2, t = 0.9 halves
    // it.
    if (release > 0 && t > length - release) v *= (length - t) / release;
    return v;
}

void Normalize(Buffer* buffer, double peak_db) {
    float peak = 0;
    for (float v : buffer->data) peak = std::max(peak, std::fabs(v));
    // A silent buffer has no peak to divide by and stays as it is.
    if (peak <= 0) return;
    const double target = 32767.0 * std::pow(10.0, peak_db / 20) / 32768.0;
    const float scale = float(target / peak);
    for (float& v : buffer->data) v *= scale;
}

void TrimTail(Buffer* buffer) {
    const float threshold = 0.0011f;  // a little above -60 dBFS, so the kept end clears it
    size_t frames = buffer->Frames();
    // One frame is kept even if all are quiet; a frame counts as loud when either channel is.
    while (frames > 1) {
        bool loud = false;
        for (int c = 0; c < buffer->channels; ++c)
            loud = loud || std::fabs(buffer->At(frames - 1, c)) > threshold;
        if (loud) break;
        --frames;
    }
    buffer->data.resize(frames * buffer->channels);
}

void FadeEnds(Buffer* buffer, double in_seconds, double out_seconds) {
    const size_t frames = buffer->Frames(), fade_in = Samples(in_seconds),
                 fade_out = Samples(out_seconds);
    for (size_t i = 0; i < frames; ++i) {
        double g = 1;
        if (i < fade_in) g = double(i) / fade_in;
        // A 441-frame fade starts at 440/441 and reaches 0 on the last frame. Where the two fades
        // overlap, the lower gain wins.
        if (i + fade_out >= frames) g = std::min(g, double(frames - 1 - i) / fade_out);
        for (int c = 0; c < buffer->channels; ++c) buffer->At(i, c) *= float(g);
    }
}
