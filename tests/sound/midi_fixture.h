// Standard MIDI files made by code for the sequencer and music tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace music_test {

using Bytes = std::vector<uint8_t>;

inline void PutBig(Bytes& b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PutVarLen(Bytes& b, uint32_t v) {
    uint8_t parts[5];
    int n = 0;
    do {
        parts[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) b.push_back(static_cast<uint8_t>(parts[--n] | 0x80));
    b.push_back(parts[0]);
}

// Format 0, 480 ticks a quarter note at 120 bpm (a tick is 1/960 s): a piano note held from 0 to
// `note_ticks`, and the end of the track at `end_ticks`.
inline Bytes OneNoteMidi(uint32_t note_ticks, uint32_t end_ticks, uint8_t key = 60) {
    Bytes track;
    PutVarLen(track, 0);
    track.insert(track.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us a quarter
    PutVarLen(track, 0);
    track.insert(track.end(), {0xC0, 0x00});
    PutVarLen(track, 0);
    track.insert(track.end(), {0x90, key, 100});
    PutVarLen(track, note_ticks);
    track.insert(track.end(), {0x80, key, 0});
    PutVarLen(track, end_ticks - note_ticks);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    Bytes file = {'M', 'T', 'h', 'd'};
    PutBig(file, 6, 4);
    PutBig(file, 0, 2);
    PutBig(file, 1, 2);
    PutBig(file, 480, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    PutBig(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace music_test
