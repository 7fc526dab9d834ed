// The menus' sounds and music. Nothing plays while the sound flag is 0.
#pragma once

#include <cstdint>

extern const char kSelectSound[];
extern const char kInfoSound[];
extern const char kGameOverSound[];

// Plays a sound effect in the background when `soundOn` is above 0.
void PlayMenuSound(int32_t soundOn, const char* path);
// Starts the menu music, looped, when `soundOn` is above 0 and no music plays.
void StartMenuMusic(int32_t soundOn);
// Stops the music when it plays.
void StopMenuMusic();
