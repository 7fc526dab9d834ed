// Tunes written as text. A track is a run of notes "NAME:BEATS" separated by spaces: NAME is a
// note such as C5, F#4 or Bb3, a chord such as C4+E4+G4, or r for a rest; BEATS may be a
// fraction (0.5). A drum line is one character a step: X loud, x soft, . nothing.
#pragma once

#include <string>
#include <vector>

#include "tools/sound_synth/synth.h"
#include "tools/sound_synth/voices.h"

struct NoteEvent {
    double beat = 0;
    double beats = 0;
    std::vector<double> notes;  // MIDI numbers; empty for a rest
};

using Instrument = Signal (*)(double hz, double seconds);

struct Tempo {
    double bpm;
    double Seconds(double beats) const { return beats * 60.0 / bpm; }
};

// Aborts with a message on a malformed track: tunes are part of the build's own sources.
std::vector<NoteEvent> ParseTrack(const std::string& text);

// Total length of a track in beats.
double TrackBeats(const std::string& text);

// Plays a track from `start_beat`; each note sounds for `gate` of its length.
void PlayTrack(Buffer* out, const Tempo& tempo, const std::string& text, Instrument instrument,
               double gain, double pan = 0, double gate = 0.9, double start_beat = 0,
               double transpose = 0);

// Plays a drum line `bars` times; each character is `step_beats` long.
void PlayDrums(Buffer* out, const Tempo& tempo, const std::string& line, const Signal& hit,
               double gain, double pan, double step_beats, int bars, double start_beat = 0);

// `text` written `times` times, space separated.
std::string Repeat(const std::string& text, int times);
