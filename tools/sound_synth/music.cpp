// The game's music: major keys, fast and bright for QZ and the bonuses, relaxed for the menu.
// Loops are whole bars at tempos whose beat is a whole number of samples, rendered into a
// circular buffer so the last bar's tails ring on into the first, as they would on repeat.
#include <string>
#include <vector>

#include "tools/sound_synth/score.h"
#include "tools/sound_synth/sounds.h"
#include "tools/sound_synth/voices.h"

namespace {

constexpr double kMusicPeakDb = -12;

// Chord symbols used by the tunes, as close voicings around middle C.
struct Chord {
    const char* name;
    const char* notes;  // for pads and stabs, "A+B+C"
    const char* root;   // bass root
    const char* fifth;
    std::vector<const char*> arp;  // four notes to arpeggiate
};

const Chord kChords[] = {
    {"C", "C4+E4+G4", "C2", "G2", {"C5", "E5", "G5", "C6"}},
    {"G", "B3+D4+G4", "G2", "D3", {"B4", "D5", "G5", "B5"}},
    {"Am", "C4+E4+A4", "A2", "E3", {"C5", "E5", "A5", "C6"}},
    {"F", "C4+F4+A4", "F2", "C3", {"C5", "F5", "A5", "C6"}},
    {"Dm", "D4+F4+A4", "D2", "A2", {"D5", "F5", "A5", "D6"}},
    {"Bb", "D4+F4+Bb4", "Bb1", "F2", {"D5", "F5", "Bb5", "D6"}},
};

const Chord& FindChord(const std::string& name) {
    for (const Chord& c : kChords)
        if (name == c.name) return c;
    return kChords[0];
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const std::string word = text.substr(at, end - at);
        if (!word.empty()) out.push_back(word);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// One chord a bar, played in `rhythm` (beats, summing to the bar).
std::string Comp(const std::string& bars, const std::vector<double>& rhythm) {
    std::string out;
    for (const std::string& bar : Split(bars))
        for (double beats : rhythm)
            out += std::string(FindChord(bar).notes) + ":" + std::to_string(beats) + " ";
    return out;
}

// Bass: root and fifth in the given rhythm, alternating, an octave jump on even steps if asked.
std::string Bass(const std::string& bars, const std::vector<double>& rhythm, bool octave_jumps) {
    std::string out;
    for (const std::string& bar : Split(bars)) {
        const Chord& c = FindChord(bar);
        for (size_t i = 0; i < rhythm.size(); ++i) {
            std::string note = i % 2 == 0 || octave_jumps ? c.root : c.fifth;
            if (octave_jumps && i % 2 == 1) note.back() = char(note.back() + 1);
            out += note + ":" + std::to_string(rhythm[i]) + " ";
        }
    }
    return out;
}

// Sixteenth-note arpeggio up and down the chord, one chord a bar.
std::string Arpeggio(const std::string& bars) {
    static const int kOrder[16] = {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1, 2, 3};
    std::string out;
    for (const std::string& bar : Split(bars))
        for (int step : kOrder) out += std::string(FindChord(bar).arp[step]) + ":0.25 ";
    return out;
}

// Instruments with fixed settings for the tunes.
Signal Lead(double hz, double seconds) {
    return SquareLead(hz, seconds, 0.5, 0.25, 0.12);
}
Signal Pluck(double hz, double seconds) {
    return SquareLead(hz, seconds, 0.25, 0.05, 0);
}
Signal SoftLead(double hz, double seconds) {
    return SquareLead(hz, seconds, 0.25, 0.3, 0.1);
}
Signal BrightBrass(double hz, double seconds) {
    return Brass(hz, seconds, 1.3);
}
Signal MellowBrass(double hz, double seconds) {
    return Brass(hz, seconds, 0.6);
}
Signal Marimba(double hz, double seconds) {
    return Bell(hz, seconds + 0.2, 1.0, 1.2, 0.18);
}

Buffer Loop(const Tempo& tempo, int bars) {
    return Buffer(2, Samples(tempo.Seconds(bars * 4.0)), true);
}

}  // namespace

Buffer QzLoop() {
    // 150 BPM: a beat is 17640 samples. 16 bars, 25.6 s.
    const Tempo tempo{150};
    const std::string progression = "C G Am F C G F G C G Am F C G F G";
    const std::string lead =
        "E5:0.5 G5:0.5 C6:1 B5:0.5 C6:0.5 G5:1 "
        "D5:0.5 G5:0.5 B5:1 A5:0.5 B5:0.5 G5:1 "
        "C6:0.5 B5:0.5 A5:1 E5:0.5 A5:0.5 C6:1 "
        "A5:0.5 G5:0.5 F5:1 A5:1 C6:1 "
        "E6:1 D6:0.5 C6:0.5 G5:1 E5:1 "
        "D6:1 C6:0.5 B5:0.5 G5:2 "
        "A5:0.5 C6:0.5 F6:1 E6:0.5 D6:0.5 C6:1 "
        "B5:0.5 C6:0.5 D6:1 G5:1 r:1 "
        "G6:1 E6:0.5 G6:0.5 C7:1 G6:1 "
        "B6:1 G6:0.5 D6:0.5 G6:2 "
        "A6:1 E6:0.5 C6:0.5 E6:1 A6:1 "
        "F6:0.5 E6:0.5 D6:0.5 C6:0.5 A5:1 C6:1 "
        "E6:0.5 E6:0.5 G6:1 E6:0.5 C6:0.5 G5:1 "
        "D6:0.5 D6:0.5 G6:1 D6:0.5 B5:0.5 G5:1 "
        "A5:0.5 C6:0.5 F6:0.5 A6:0.5 G6:0.5 F6:0.5 E6:0.5 D6:0.5 "
        "B5:0.5 D6:0.5 G6:0.5 B6:0.5 D7:1 r:1";
    Buffer b = Loop(tempo, 16);
    const double up = 2;  // D major
    PlayTrack(&b, tempo, lead, Lead, 0.5, 0.1, 0.85, 0, up);
    PlayTrack(&b, tempo, lead, Lead, 0.16, -0.5, 0.85, 0.75, up);  // echo
    PlayTrack(&b, tempo, Arpeggio(progression), Pluck, 0.14, -0.35, 0.6, 0, up);
    PlayTrack(&b, tempo, Bass(progression, std::vector<double>(8, 0.5), true), TriangleBass, 0.7, 0,
              0.8, 0, up);
    PlayTrack(&b, tempo, Comp(progression, {1.5, 1.5, 1}), Pad, 0.2, 0.3, 0.5, 0, up);
    PlayDrums(&b, tempo, "X...X...X...X...", Kick(), 0.85, 0, 0.25, 16);
    PlayDrums(&b, tempo, "....X.......X..x", Snare(), 0.45, 0.05, 0.25, 16);
    PlayDrums(&b, tempo, "x.X.x.X.x.X.x.Xx", HiHat(), 0.22, 0.3, 0.25, 16);
    Normalize(&b, kMusicPeakDb);
    return b;
}

Buffer BigLoop() {
    // 140 BPM: a beat is 18900 samples. 16 bars, 27.4 s.
    const Tempo tempo{140};
    const std::string progression = "C C F G C Am F G C C F G C Am F G";
    const std::string melody =
        "G4:0.75 G4:0.25 C5:1 E5:1 G5:1 "
        "E5:0.75 C5:0.25 G5:2 r:1 "
        "A5:0.75 G5:0.25 F5:1 A5:1 C6:1 "
        "B5:1.5 A5:0.5 G5:2 "
        "C6:0.75 B5:0.25 C6:1 G5:1 E5:1 "
        "A5:0.75 G5:0.25 A5:1 E5:1 C5:1 "
        "F5:1 A5:1 G5:1 B5:1 "
        "C6:3 r:1 "
        "E5:0.5 G5:0.5 C6:1 G5:0.5 C6:0.5 E6:1 "
        "D6:0.5 C6:0.5 G5:1 E5:1 G5:1 "
        "F5:0.5 A5:0.5 C6:1 A5:0.5 C6:0.5 F6:1 "
        "D6:1.5 B5:0.5 G5:2 "
        "E6:1.5 D6:0.5 C6:1 G5:1 "
        "A5:1.5 B5:0.5 C6:1 E6:1 "
        "D6:1 C6:1 B5:1 D6:1 "
        "G5:0.75 G5:0.25 G5:0.75 G5:0.25 B5:1 D6:1";
    Buffer b = Loop(tempo, 16);
    const double up = -2;  // B-flat major, the brass key
    PlayTrack(&b, tempo, melody, BrightBrass, 0.55, 0.1, 0.92, 0, up);
    PlayTrack(&b, tempo, melody, BrightBrass, 0.3, -0.2, 0.92, 0, up - 12);
    PlayTrack(&b, tempo, Comp(progression, {0.5, 1, 0.5, 1, 1}), MellowBrass, 0.35, -0.3, 0.7, 0,
              up);
    PlayTrack(&b, tempo, Bass(progression, {1, 1, 1, 1}, false), TriangleBass, 0.7, 0, 0.85, 0, up);
    for (int bar = 0; bar < 16; bar += 2) {
        const double root = bar % 4 == 0 ? 46 : 41;  // B-flat and F
        Mix(&b, tempo.Seconds(bar * 4.0), Timpani(MidiHz(root)), 0.6, 0);
    }
    Mix(&b, 0, CrashCymbal(), 0.3, 0.3);
    Mix(&b, tempo.Seconds(32), CrashCymbal(), 0.3, 0.3);
    PlayDrums(&b, tempo, "X.......X.x.....", Kick(), 0.7, 0, 0.25, 16);
    PlayDrums(&b, tempo, "....X.......X.xx", Snare(), 0.45, 0.05, 0.25, 16);
    PlayDrums(&b, tempo, "x.x.x.x.x.x.x.x.", HiHat(0.04, 9), 0.16, 0.35, 0.25, 16);
    Normalize(&b, kMusicPeakDb);
    return b;
}

Buffer BigFanfare() {
    // Ta-ta-ta TAA, ta-ta TAAA on a held B-flat major chord, about 3 s with its decay.
    const Tempo tempo{140};
    const double up = -2;
    const std::string melody = "G4:0.3333 G4:0.3333 G4:0.3334 C5:1 E5:0.5 G5:0.5 C6:3.5";
    Buffer b(2, Samples(tempo.Seconds(7) + 0.5), false);
    PlayTrack(&b, tempo, melody, BrightBrass, 0.6, 0.1, 0.95, 0, up);
    PlayTrack(&b, tempo, melody, BrightBrass, 0.35, -0.2, 0.95, 0, up - 12);
    const std::string chords = "r:1 C4+E4+G4:1 r:1 C4+E4+G4+C5:3.5";
    PlayTrack(&b, tempo, chords, MellowBrass, 0.45, -0.3, 0.98, 0, up);
    PlayTrack(&b, tempo, "r:1 C2:1 r:1 C2:3.5", TriangleBass, 0.7, 0, 0.98, 0, up);
    for (int i = 0; i < 8; ++i)
        Mix(&b, tempo.Seconds(2.5 + i * 0.125), Timpani(MidiHz(46), 0.3), 0.25 + 0.04 * i, 0);
    Mix(&b, tempo.Seconds(3.5), Timpani(MidiHz(46), 1.2), 0.7, 0);
    Mix(&b, tempo.Seconds(3.5), CrashCymbal(1.8), 0.35, 0.3);
    FadeEnds(&b, 0, 0.6);
    Normalize(&b, kMusicPeakDb);
    TrimTail(&b);
    return b;
}

Buffer MenuTune() {
    // 120 BPM in F major, 16 bars: 1411200 samples, exactly 1225 MP3 frames of 1152. The last
    // bar turns round on C7 and runs down into the opening A4, and its tails ring on into the
    // first bar as they do on repeat. The encoder adds 1152 samples of its own (delay in
    // front, padding behind), so the tune drops its last 1152 samples and fades out just
    // before them: the decoded loop then lasts exactly 16 bars and keeps the beat across the
    // join, with a breath of 26 ms before the downbeat.
    const Tempo tempo{120};
    const std::string progression = "F Dm Bb C F Am Bb C F Dm Bb C F Am Bb";
    const std::string melody =
        "A4:1 C5:1 F5:1.5 E5:0.5 "
        "D5:1 F5:1 A5:2 "
        "G5:1 F5:0.5 D5:0.5 Bb4:1 D5:1 "
        "C5:1.5 D5:0.5 E5:1 G5:1 "
        "A5:1.5 G5:0.5 F5:1 C5:1 "
        "E5:1 A5:1 C6:1.5 A5:0.5 "
        "Bb5:1 A5:0.5 G5:0.5 F5:1 D5:1 "
        "E5:3 r:1 "
        "C6:1 A5:1 F5:1.5 G5:0.5 "
        "A5:1 F5:1 D5:2 "
        "D5:1 F5:1 Bb5:1.5 A5:0.5 "
        "G5:1.5 E5:0.5 C5:2 "
        "F5:1 A5:1 C6:1 A5:1 "
        "G5:1 E5:1 C5:1.5 E5:0.5 "
        "D5:1 Bb4:1 E5:1 G5:1 "
        "F5:1.5 E5:0.5 D5:0.5 C5:0.5 Bb4:0.5 G4:0.5";
    const std::string turnaround_chords = "C4+F4+A4:1.5 C4+F4+A4:0.5 Bb3+E4+G4:1 Bb3+E4+G4:1";
    const std::string turnaround_bass = "F2:1 A2:1 C3:1 E2:1";
    Buffer b(2, Samples(tempo.Seconds(64)), true);
    PlayTrack(&b, tempo, melody, SoftLead, 0.38, 0.15, 0.9);
    PlayTrack(&b, tempo, melody, Marimba, 0.22, -0.25, 0.9, 0, -12);
    PlayTrack(&b, tempo, Comp(progression, {1.5, 1, 1.5}) + " " + turnaround_chords, ElectricPiano,
              0.42, -0.2, 0.85);
    PlayTrack(&b, tempo, Bass(progression, {2, 2}, false) + " " + turnaround_bass, TriangleBass,
              0.75, 0, 0.9);
    PlayDrums(&b, tempo, "X...x...", Kick(0.2), 0.45, 0, 0.5, 16);
    PlayDrums(&b, tempo, "..x...x.", Snare(0.12), 0.16, 0.1, 0.5, 15);
    PlayDrums(&b, tempo, "..x.x.xx", Snare(0.12), 0.16, 0.1, 0.5, 1, 60);  // the fill home
    PlayDrums(&b, tempo, "xXxXxXxX", Shaker(), 0.1, 0.4, 0.5, 16);
    b.data.resize((b.Frames() - 1152) * b.channels);
    FadeEnds(&b, 0.005, 0.03);
    Normalize(&b, kMusicPeakDb);
    return b;
}
