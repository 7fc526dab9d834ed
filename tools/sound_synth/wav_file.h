// 16-bit PCM WAVE output.
#pragma once

#include <string>

#include "tools/sound_synth/synth.h"

// Writes `buffer` as RIFF WAVE, 16-bit PCM at 44100 Hz with a 16-byte fmt chunk, through a
// temporary file so a failed run leaves no half-written sound behind.
bool WriteWave(const std::string& path, const Buffer& buffer);
