/*
 * Decodes the menu track and compares captured audio with it by exact sample values, counting
 * positions in stereo frames, so frame n starts at index 2n.
 */
#include "tests/game/menu_music.h"

#include <mpg123.h>

#include <algorithm>

namespace game_test::music {

std::vector<int16_t> DecodeMenuMusic() {
    std::vector<int16_t> out;
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (mh == nullptr) return out;
    // Clearing the accepted formats leaves the next call's as the only one, so blocks can be read
    // as 16-bit pairs.
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, DORIZ_BINARY_DIR "/se/bgm_menu_a.mp3") == MPG123_OK) {
        std::vector<unsigned char> block(1 << 16);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(mh, block.data(), block.size(), &done);
            const int16_t* samples = reinterpret_cast<const int16_t*>(block.data());
            out.insert(out.end(), samples, samples + done / 2);
            // Tested after the insert, so samples delivered along with the end are kept; a
            // new-format notice does not stop the loop.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return out;
}

long PlaceInMusic(const std::vector<int16_t>& music, const std::vector<int16_t>& capture, long at) {
    constexpr long kProbe = 256;
    const long frames = static_cast<long>(music.size() / 2);
    if (at < 0 || 2 * (at + kProbe) > static_cast<long>(capture.size())) return -1;
    // The earliest match wins, even if the probe recurs later; music under 256 frames gives -1.
    for (long m = 0; m + kProbe <= frames; ++m)
        if (std::equal(capture.begin() + 2 * at, capture.begin() + 2 * (at + kProbe),
                       music.begin() + 2 * m))
            return m;
    return -1;
}

long FramesOffTheLoop(const std::vector<int16_t>& music, const std::vector<int16_t>& capture,
                      long start, long first) {
    const long frames = static_cast<long>(music.size() / 2);
    long off = 0;
    for (long i = first; 2 * i + 1 < static_cast<long>(capture.size()); ++i) {
        // `start` is the capture frame where music frame 0 falls, and `first` must not precede it:
        // with 1000 music frames and start 200, capture frame 1250 meets music frame 50.
        const long m = (i - start) % frames;
        if (capture[2 * i] != music[2 * m] || capture[2 * i + 1] != music[2 * m + 1]) ++off;
    }
    return off;
}

bool Silent(const std::vector<int16_t>& capture) {
    // An empty capture counts as silent.
    return std::all_of(capture.begin(), capture.end(), [](int16_t v) { return v == 0; });
}

}  // namespace game_test::music
