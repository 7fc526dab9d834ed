// Synthesizes one of the game's sounds into a 16-bit PCM WAVE file.
//   sound_synth NAME OUT.wav
#include <cstdio>
#include <cstring>

#include "tools/sound_synth/sounds.h"
#include "tools/sound_synth/wav_file.h"

namespace {

// Maps a sound's name on the command line to the function that builds it. main scans the table for
// an exact match, calls only that builder and writes the result as a WAVE file. It returns 0 on
// success, 1 when the file cannot be written, and 2 after printing the usage.
struct Recipe {
    const char* name;
    Buffer (*make)();
};

const Recipe kRecipes[] = {
    {"se_select", SelectPip},    {"se_info", InfoChime},
    {"get_2c", WinTwoMedals},    {"get_4c", WinFourMedals},
    {"get_10", WinTenMedals},    {"get_10a", WinBig},
    {"coin_out", MedalClink},    {"stop_a", ReelStop},
    {"stop_b", ReelStopQz},      {"hummer_a", LeverNormal},
    {"hummer_b", LeverQz},       {"hummer_c", LeverBonus},
    {"se_flash_a", FlashWhoosh}, {"se_rool_4th", FourthReelRattle},
    {"kokuchi_a", NoticeSweep},  {"bgm_qz_a", QzLoop},
    {"bgm_big", BigLoop},        {"bgm_big_start", BigFanfare},
    {"bgm_menu_a", MenuTune},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        for (const Recipe& r : kRecipes) {
            if (std::strcmp(argv[1], r.name) != 0) continue;
            if (WriteWave(argv[2], r.make())) return 0;
            std::fprintf(stderr, "sound_synth: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    // Reached on a wrong argument count or an unknown name. The names come from the table, so a
    // new recipe is listed without a change here.
    std::fprintf(stderr, "usage: sound_synth NAME OUT.wav\nnames:");
    for (const Recipe& r : kRecipes) std::fprintf(stderr, " %s", r.name);
    std::fprintf(stderr, "\n");
    return 2;
}
