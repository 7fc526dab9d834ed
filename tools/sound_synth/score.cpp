/*
 * Turns tune text into sound mixed into a Buffer. ParseTrack splits the text into events timed in
 * beats, PlayTrack renders each note of an event through an instrument and adds it with Mix, and
 * PlayDrums mixes one ready-made hit at each sounding step. Positions stay in beats until Tempo
 * converts them to seconds.
 */
#include "tools/sound_synth/score.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "sound_synth: bad note \"%s\"\n", what.c_str());
    std::exit(1);
}

// Returns the MIDI number: Bb3 is 12 * (3 + 1) + 11 - 1 = 58. An accidental may cross the octave,
// so Cb4 gives 59, the same as B3.
double ParseNote(const std::string& name) {
    static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') Fail(name);
    int semitone = kSemitones[name[0] - 'A'];
    size_t at = 1;
    if (name[at] == '#')
        ++semitone, ++at;
    else if (name[at] == 'b')
        --semitone, ++at;
    char* end = nullptr;
    const long octave = std::strtol(name.c_str() + at, &end, 10);
    // Fails when no digits were read or something follows them, so C# and C4x both end the run.
    if (end == name.c_str() + at || *end != '\0') Fail(name);
    return 12.0 * (octave + 1) + semitone;
}

}  // namespace

std::vector<NoteEvent> ParseTrack(const std::string& text) {
    std::vector<NoteEvent> events;
    std::istringstream in(text);
    std::string word;
    double beat = 0;
    while (in >> word) {
        const size_t colon = word.find(':');
        if (colon == std::string::npos) Fail(word);
        NoteEvent event;
        event.beat = beat;
        char* end = nullptr;
        event.beats = std::strtod(word.c_str() + colon + 1, &end);
        // An empty length reads as 0, so "C4:" is refused here just like "C4:0".
        if (*end != '\0' || event.beats <= 0) Fail(word);
        const std::string notes = word.substr(0, colon);
        if (notes != "r") {
            std::istringstream chord(notes);
            std::string one;
            while (std::getline(chord, one, '+')) event.notes.push_back(ParseNote(one));
        }
        beat += event.beats;
        events.push_back(event);
    }
    return events;
}

double TrackBeats(const std::string& text) {
    double beats = 0;
    for (const NoteEvent& e : ParseTrack(text)) beats += e.beats;
    return beats;
}

void PlayTrack(Buffer* out, const Tempo& tempo, const std::string& text, Instrument instrument,
               double gain, double pan, double gate, double start_beat, double transpose) {
    for (const NoteEvent& e : ParseTrack(text)) {
        // Chord notes share the gain by the square root of their count: four notes at gain 0.8 get
        // 0.4 each.
        const double gain_each =
            gain / (e.notes.size() > 1 ? std::sqrt(double(e.notes.size())) : 1.0);
        for (double note : e.notes)
            Mix(out, tempo.Seconds(start_beat + e.beat),
                instrument(MidiHz(note + transpose), tempo.Seconds(e.beats * gate)), gain_each,
                pan);
    }
}

void PlayDrums(Buffer* out, const Tempo& tempo, const std::string& line, const Signal& hit,
               double gain, double pan, double step_beats, int bars, double start_beat) {
    // The line's length sets the bar: 16 steps of 0.25 make 4 beats, so bar 2 starts 8 beats in.
    const double bar_beats = step_beats * line.size();
    for (int bar = 0; bar < bars; ++bar) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '.') continue;
            const double level = line[i] == 'X' ? 1.0 : 0.55;
            Mix(out, tempo.Seconds(start_beat + bar * bar_beats + i * step_beats), hit,
                gain * level, pan);
        }
    }
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? " " : "") + text;
    return out;
}
