// Counts the slips of a looping stream in a capture of the game's output: a refill that comes
// too late lets the one-second ring play what it held a second before, and from then on the
// music stays behind where it was. Every tenth of a second of the capture is looked up in the
// music (decoded as the library's MP3 route decodes it: every frame, none trimmed); a slip is a
// change of the offset between the capture and the looped music.
//
// Usage: bench_stream_slips MUSIC.mp3 CAPTURE.raw   (the capture 16-bit stereo at 44100 Hz,
// as SDL's disk audio driver writes it; bench/stream_slips.sh makes one)
#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace {

constexpr long kRate = 44100;
constexpr long kKeyFrames = 32;      // frames hashed for a lookup
constexpr long kCheckFrames = 1024;  // frames compared to confirm one
constexpr long kStep = kRate / 10;

std::vector<int16_t> Decode(const char* path) {
    std::vector<int16_t> out;
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    mpg123_format(h, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, path) == MPG123_OK) {
        std::vector<unsigned char> block(1 << 16);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(h, block.data(), block.size(), &done);
            const auto* s = reinterpret_cast<const int16_t*>(block.data());
            out.insert(out.end(), s, s + done / 2);
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
    }
    mpg123_delete(h);
    return out;
}

uint64_t Key(const int16_t* frames) {
    uint64_t h = 1469598103934665603ull;
    for (long i = 0; i < 2 * kKeyFrames; ++i) {
        h ^= static_cast<uint16_t>(frames[i]);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MUSIC.mp3 CAPTURE.raw\n", argv[0]);
        return 2;
    }
    const std::vector<int16_t> music = Decode(argv[1]);
    const long length = static_cast<long>(music.size() / 2);
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const auto* capture = reinterpret_cast<const int16_t*>(bytes.data());
    const long frames = static_cast<long>(bytes.size() / 4);
    if (length < kRate) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 2;
    }

    // The music looped once more, so that a window may run across its end.
    std::vector<int16_t> looped(music);
    looped.insert(looped.end(), music.begin(), music.begin() + 2 * (kCheckFrames + kKeyFrames));
    std::unordered_map<uint64_t, std::vector<long>> places;
    places.reserve(static_cast<size_t>(length));
    for (long m = 0; m < length; ++m) places[Key(&looped[2 * m])].push_back(m);

    long matched = 0, unmatched = 0, slips = 0, seconds_behind = 0;
    long offset = -1, first = -1, last = -1;
    for (long t = 0; t + kCheckFrames <= frames; t += kStep) {
        // Silence (before the music, or inside it) says nothing about where the music stands.
        bool silent = true;
        for (long i = 0; silent && i < 2 * kCheckFrames; ++i) silent = capture[2 * t + i] == 0;
        if (silent) continue;
        // A passage the music holds more than once (or silence) matches several places: the one
        // that keeps the offset wins.
        long found = -1;
        const auto it = places.find(Key(capture + 2 * t));
        if (it != places.end()) {
            for (long m : it->second) {
                bool same = true;
                for (long i = 0; same && i < 2 * kCheckFrames; ++i)
                    same = capture[2 * t + i] == looped[2 * m + i];
                if (!same) continue;
                if (found < 0) found = m;
                if (((t - m) % length + length) % length == offset) {
                    found = m;
                    break;
                }
            }
        }
        if (found < 0) {
            if (offset >= 0) ++unmatched;
            continue;
        }
        ++matched;
        const long now = ((t - found) % length + length) % length;
        if (offset >= 0 && now != offset) {
            ++slips;
            const long moved = ((now - offset) % length + length) % length;
            seconds_behind += (moved + kRate / 2) / kRate;
            std::printf("slip at %.1f s: the music moved %.3f s behind\n",
                        static_cast<double>(t) / kRate, static_cast<double>(moved) / kRate);
        }
        if (first < 0) first = t;
        last = t;
        offset = now;
    }
    const double heard = first < 0 ? 0 : static_cast<double>(last - first) / kRate;
    std::printf(
        "music heard for %.0f s (%ld probes, %ld not in the music): %ld slips, %ld s behind\n",
        heard, matched, unmatched, slips, seconds_behind);
    return 0;
}
