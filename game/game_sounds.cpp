/*
 * Wraps the library's sound calls so that menus can pass their sound flag along instead of testing
 * it themselves.
 */
#include "game/game_sounds.h"

#include "library/doriz.h"

const char kSelectSound[] = "se\\se_select.wav";
const char kInfoSound[] = "se\\se_info.wav";
const char kGameOverSound[] = "se\\get_4c.wav";

namespace {

const char kMenuMusic[] = "se\\bgm_menu_a.mp3";
constexpr int kPlayBackground = 1;
constexpr int kPlayLooped = 3;

}  // namespace

void PlayMenuSound(int32_t soundOn, const char* path) {
    if (soundOn > 0) PlaySoundFile(path, kPlayBackground);
}

void StartMenuMusic(int32_t soundOn) {
    // The playing check lets a menu call this repeatedly without restarting the track.
    if (soundOn > 0 && IsMusicFilePlaying() == 0) PlayMusicFile(kMenuMusic, kPlayLooped);
}

void StopMenuMusic() {
    if (IsMusicFilePlaying() > 0) StopMusicFile();
}
