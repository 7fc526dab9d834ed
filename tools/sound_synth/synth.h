// Sound building blocks: a float sample buffer that can wrap around (for loops), voices
// rendered note by note, filters and noise. Everything is deterministic, so every build writes
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Interleaved float samples. A circular buffer wraps whatever is mixed past its end back to its
// start, so a loop's last notes ring on into its first bar exactly as they would on repeat.
struct Buffer {
    int channels = 1;
    bool circular = false;
    std::vector<float> data;

    Buffer(int channels, size_t frames, bool circular);
    size_t Frames() const { return data.size() / channels; }
    float& At(size_t frame, int channel) { return data[frame * channels + channel]; }
};

// Adds a mono signal at `start` with a gain and a pan (-1 left, +1 right).
void Mix(Buffer* out, double start_seconds, const std::vector<float>& signal, double gain,
         double pan = 0);

size_t Samples(double seconds);
double MidiHz(double note);

// Deterministic white noise in [-1, 1].
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
    float Next();

  private:
    uint32_t state_;
};

// Oscillators over a frequency that may glide; `phase` carries between samples.
float SquareSample(double* phase, double hz, double duty = 0.5);  // band-limited edges
float SawSample(double* phase, double hz);                        // band-limited edge
float TriangleSample(double* phase, double hz);

// One-pole filters, state carried by the object.
struct LowPass {
    float y = 0;
    float Run(float x, double cutoff_hz);
};
struct HighPass {
    float x1 = 0, y = 0;
    float Run(float x, double cutoff_hz);
};

// Two-pole band-pass (constant peak gain).
struct BandPass {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float Run(float x, double centre_hz, double q);
};

// Envelope: linear attack, then exponential decay with time constant `decay` seconds, and a
// linear release over the last `release` seconds of `length`.
double Envelope(double t, double length, double attack, double decay, double release);

// Scales so that the largest sample reaches `peak_db` dBFS.
void Normalize(Buffer* buffer, double peak_db);

// Cuts a one-shot after its last sample above -60 dBFS (call after Normalize).
void TrimTail(Buffer* buffer);

// Short linear fades at the ends.
void FadeEnds(Buffer* buffer, double in_seconds, double out_seconds);
