// Checks of the game's sound files: WAVE headers, lengths, levels, tails and loop seams, and
// the MP3's frames.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/asset_check/manifest.h"

struct SoundFigures {
    double seconds = 0;
    int peak = 0;           // largest sample, as a magnitude
    double peak_db = 0;     // dBFS
    double rms_db = 0;      // dBFS over the whole sound
    double head_ms = 0;     // silence before the first sample above -60 dBFS
    double tail_ms = 0;     // silence after the last sample above -60 dBFS
    int seam_jump = 0;      // |last - first| sample step across the loop join, worst channel
    int typical_jump = 0;   // 99.9th percentile of the sample steps inside the sound
    int frames = 0;         // MP3 frames
    double join_db = -120;  // MP3: loudest decoded sample within 1 ms of the loop join
    double gap_ms = 0;      // MP3: the quiet stretch across the loop join
};

// Appends one line to `errors` for each fault; fills `figures` for the report.
void CheckSound(const SoundEntry& entry, const std::string& path, SoundFigures* figures,
                std::vector<std::string>* errors);

// The sounds of a mix, each at its peak, added as the mixer adds them: the sum must stay
// below full scale. `peaks` holds each checked sound's largest sample by name; a sound
// missing from it (unreadable, already reported) is left out. Returns the sum.
int CheckMix(const MixEntry& mix, const std::map<std::string, int>& peaks,
             std::vector<std::string>* errors);
