// The Ogg Vorbis source of the sound converter (its kind 2); its five operations are declared
// with the converter.
#pragma once

#include <cstdint>

// Bytes per decoded sample, 2 (signed 16-bit) or 1 (unsigned 8-bit): a setting of the sound
// module, which its start-up puts back to 2. Read by each open.
extern int32_t g_OggVorbisBytesPerSample;
