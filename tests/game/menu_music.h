// The menu music as a plain decoder gives it, and where a captured stretch of audio plays it:
// the checks that the game's menus sound as they should, sample for sample.
#pragma once

#include <cstdint>
#include <vector>

namespace game_test::music {

constexpr long kRate = 44100;

// Interleaved 16-bit stereo at 44100 Hz, decoded from the built se/bgm_menu_a.mp3; empty when
// it cannot be read.
std::vector<int16_t> DecodeMenuMusic();

// The frame of the music that a short stretch of the capture from frame `at` plays, or -1.
long PlaceInMusic(const std::vector<int16_t>& music, const std::vector<int16_t>& capture, long at);

// Frames of the capture from `first` on that differ from the music looped from frame `start`.
long FramesOffTheLoop(const std::vector<int16_t>& music, const std::vector<int16_t>& capture,
                      long start, long first);

bool Silent(const std::vector<int16_t>& capture);

}  // namespace game_test::music
