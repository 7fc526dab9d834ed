// What the sequencer accepts as a Standard MIDI file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mci {

// True for an "MThd" header of at least 6 bytes with format 0, 1 or 2, at least one track (one
// only for format 0) and a non-zero division, followed by chunks that all lie inside the data
// and include at least one "MTrk". Bytes after the last whole chunk are ignored.
bool IsStandardMidiFile(const uint8_t* data, size_t size);

}  // namespace mci
