/*
 * Loads and saves the two start-up flags as encoded words in one small file.
 */
#include "game/startup_options.h"

#include "game/game_files.h"

namespace {

const char kOptionsFile[] = "kidou.dat";
constexpr int kWords = 2;

}  // namespace

void ReadStartupOptions(StartupOptions* options) {
    options->soundOn = 0;
    options->windowMode = 0;
    // Zeroed first, so that words missing from a short file decode as 0.
    uint8_t bytes[4 * kWords] = {};
    if (ReadGameFile(kOptionsFile, bytes, sizeof bytes) < 0) {
        options->soundOn = 1;
        options->windowMode = 1;
        return;
    }
    int32_t words[kWords];
    DecodeWords(bytes, words, kWords);
    // Each word is checked alone: stored 5 and 1 give sound off and window mode.
    if (words[0] == 0 || words[0] == 1) options->soundOn = words[0];
    if (words[1] == 0 || words[1] == 1) options->windowMode = words[1];
}

void WriteStartupOptions(const StartupOptions& options) {
    const int32_t words[kWords] = {options.soundOn, options.windowMode};
    uint8_t bytes[4 * kWords];
    EncodeWords(words, bytes, kWords);
    WriteGameFile(kOptionsFile, bytes, sizeof bytes);
}
