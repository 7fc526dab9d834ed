// Instruments: each renders one note (or one hit) as a mono signal, about full scale.
#pragma once

#include <vector>

using Signal = std::vector<float>;

// FM bell: `ratio` sets the modulator (3.5 bright and metallic, 1.4 softer), `ring` the decay.
Signal Bell(double hz, double seconds, double ratio = 3.5, double index = 3, double ring = 0.25);
// Square lead with a short attack, a held level and a release; `vibrato` in semitones.
Signal SquareLead(double hz, double seconds, double duty = 0.5, double decay = 0,
                  double vibrato = 0);
// Triangle bass, plucked.
Signal TriangleBass(double hz, double seconds);
// Brass: two detuned saws through a low-pass that opens on the attack.
Signal Brass(double hz, double seconds, double brightness = 1);
// Electric piano: soft FM with a bell-like attack.
Signal ElectricPiano(double hz, double seconds);
// Soft pad for held chords.
Signal Pad(double hz, double seconds);
// Gliding square blip from `from_hz` to `to_hz`.
Signal Blip(double from_hz, double to_hz, double seconds, double duty = 0.5);

// Percussion.
Signal Kick(double seconds = 0.25);
Signal Snare(double seconds = 0.18);
Signal HiHat(double seconds = 0.05, unsigned seed = 7);
Signal Shaker(double seconds = 0.06, unsigned seed = 11);
Signal Timpani(double hz, double seconds = 0.6);
Signal CrashCymbal(double seconds = 1.2);

// Mechanical and metallic pieces for the machine's effects.
Signal Click(double seconds, double centre_hz, unsigned seed);  // band-passed noise burst
Signal Thud(double from_hz, double to_hz, double seconds);      // falling sine body
Signal Clink(double seconds, double base_hz);                   // inharmonic metal partials
