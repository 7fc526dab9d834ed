/*
 * Measures one sound file, compares the figures with its manifest entry and adds a line of text
 * for each rule it breaks. CheckSound chooses the path. A WAV is read whole, its chunks are walked
 * and its samples go to Analyse, after which the limits are applied. An MP3 is first walked frame
 * header by frame header without decoding; if that finds nothing, CheckMp3Join decodes it and
 * measures its level and the place where it loops. The peaks found this way are what CheckMix
 * later adds up, so the sounds must be checked before the mixes.
 */
#include "tools/asset_check/sound_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include <mpg123.h>

namespace {

constexpr int kRate = 44100;
// Comes to 32.768, so a sample of 32 counts as silence and one of 33 as sound.
constexpr double kSilence = 32768 * 0.001;  // -60 dBFS
// Applied to WAV files on top of the entry's own longest time.
constexpr double kMaxStreamedSeconds = 180;

uint32_t Le32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double Db(double amplitude) {
    // A zero amplitude has no logarithm, so -120 stands for it. Half of full scale, 16384, gives
    // about -6.
    return amplitude > 0 ? 20 * std::log10(amplitude / 32768.0) : -120;
}

// Effects peak near -9 dBFS and music near -12 dBFS: the music with the effects that play
// over it stays below full scale (the manifest's mixes hold the sums).
constexpr double kEffectPeakDb = -9;
// In sample values the two targets are about 11627 and 8231, so two effects over music reach about
// 31485 of 32767. With all three 1.5 dB higher the sum would be about 37418, which is why the
// mixes are added up from measured peaks.
constexpr double kMusicPeakDb = -12;
constexpr double kPeakToleranceDb = 1.5;

double TargetPeakDb(const SoundEntry& entry) {
    // The channel count decides, not the kind of file: a stereo WAV is held to the music level.
    return entry.channels == 2 ? kMusicPeakDb : kEffectPeakDb;
}

// The MP3 loop's join: the encoder's own delay and padding sit there, about 26 ms of silence,
// so the music must fade into it (no step at either end) and not add a rest of its own.
constexpr double kJoinEdgeMs = 1;
constexpr double kJoinEdgeDb = -40;
// Comes to about 103.5, so samples up to 103 either way count as quiet.
constexpr double kJoinQuiet = 32768 * 0.00316;  // -50 dBFS
constexpr double kMaxJoinGapMs = 50;

// Fills the figures from interleaved samples; channels must not be 0. A frame here is one sample
// for each channel, and a frame is audible as soon as one channel passes kSilence.
void Analyse(const SoundEntry& entry, const std::vector<int16_t>& samples, int channels,
             SoundFigures* figures) {
    const size_t frames = samples.size() / channels;
    double peak = 0, energy = 0;
    // Starting first at the frame count marks that nothing audible was found. Head and tail are
    // then both given as the whole length.
    size_t first = frames, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = std::abs(double(samples[i * channels + c]));
            peak = std::max(peak, v);
            energy += v * v;
            if (v > kSilence) {
                first = std::min(first, i);
                last = i;
            }
        }
    }
    figures->seconds = double(frames) / kRate;
    figures->peak = int(peak);
    figures->peak_db = Db(peak);
    figures->rms_db = Db(std::sqrt(energy / std::max<size_t>(1, samples.size())));
    // 221 silent frames at the start make 5.01 ms, just over the 5 ms that CheckWave allows; 220
    // make 4.99.
    figures->head_ms = first >= frames ? figures->seconds * 1000 : 1000.0 * first / kRate;
    figures->tail_ms =
        first >= frames ? figures->seconds * 1000 : 1000.0 * (frames - 1 - last) / kRate;
    // The join needs a first and a last frame, and with no frames at all the indexing below would
    // leave the vector.
    if (!entry.loop || frames < 2) return;
    std::vector<int> jumps;
    jumps.reserve(samples.size());
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 1; i < frames; ++i)
            jumps.push_back(std::abs(samples[i * channels + c] - samples[(i - 1) * channels + c]));
        // The step heard when the last frame is followed by the first, taken from the channel
        // where it is largest.
        figures->seam_jump = std::max(figures->seam_jump,
                                      std::abs(samples[c] - samples[(frames - 1) * channels + c]));
    }
    // Picks the step that 99.9% of the steps do not exceed, so a few sharp attacks do not set the
    // measure. One second of mono has 44099 steps and index 44054 is taken, with 44 places above
    // it. nth_element puts the right value there without a full sort.
    const size_t at = jumps.size() * 999 / 1000;
    std::nth_element(jumps.begin(), jumps.begin() + at, jumps.end());
    figures->typical_jump = jumps[at];
}

void CheckWave(const SoundEntry& entry, const std::string& path, SoundFigures* figures,
               std::vector<std::string>* errors) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    // 44 bytes are the smallest usual layout: 12 of RIFF header, 24 for a fmt chunk with 16 bytes
    // of data, and 8 of data header.
    if (bytes.size() < 44 || std::memcmp(&bytes[0], "RIFF", 4) != 0 ||
        std::memcmp(&bytes[8], "WAVE", 4) != 0) {
        errors->push_back(path + ": not a RIFF WAVE file");
        return;
    }
    // The RIFF size leaves out its own 4 bytes and the 4 before them, so a file of 1044 bytes must
    // say 1036.
    if (Le32(&bytes[4]) != bytes.size() - 8) errors->push_back(path + ": RIFF size is wrong");
    const uint8_t* fmt = nullptr;
    const uint8_t* data = nullptr;
    uint32_t fmt_size = 0, data_size = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = Le32(&bytes[at + 4]);
        // Tested before a pointer into the chunk is kept, so the data read later lies inside the
        // buffer.
        if (size > bytes.size() - at - 8) {
            errors->push_back(path + ": a chunk runs past the end");
            return;
        }
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) fmt = &bytes[at + 8], fmt_size = size;
        if (std::memcmp(&bytes[at], "data", 4) == 0) data = &bytes[at + 8], data_size = size;
        // Chunks start at even offsets. A chunk of 5 bytes is followed by one pad byte, and the
        // walk moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (!fmt || !data) {
        errors->push_back(path + ": no fmt or data chunk");
        return;
    }
    const int channels = Le16(fmt + 2);
    // Also requires the derived fields to agree: mono needs 2 bytes a frame and 88200 a second,
    // stereo 4 and 176400. Past this test channels equals the entry's count, which the manifest
    // reader limits to 1 or 2, so the divisions by it are sound.
    if (fmt_size != 16 || Le16(fmt) != 1 || Le16(fmt + 14) != 16 || Le32(fmt + 4) != kRate ||
        channels != entry.channels || Le16(fmt + 12) != channels * 2 ||
        Le32(fmt + 8) != uint32_t(kRate * channels * 2)) {
        errors->push_back(path + ": fmt is not 16-bit PCM, 44100 Hz, " +
                          std::to_string(entry.channels) + " channel(s), 16-byte chunk");
        return;
    }
    // Reported without returning; Analyse rounds down to whole frames. Ten stereo bytes give 5
    // samples and 2 frames.
    if (data_size % (channels * 2) != 0) errors->push_back(path + ": data ends inside a frame");
    std::vector<int16_t> samples(data_size / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(Le16(data + i * 2));
    Analyse(entry, samples, channels, figures);

    const std::string name = path + ": ";
    // The small allowance keeps a length equal to a limit from failing through rounding.
    if (figures->seconds < entry.min_seconds - 1e-9 ||
        figures->seconds > entry.max_seconds + 1e-9 || figures->seconds > kMaxStreamedSeconds)
        errors->push_back(name + "lasts " + std::to_string(figures->seconds) + " s");
    if (std::fabs(figures->peak_db - TargetPeakDb(entry)) > kPeakToleranceDb)
        errors->push_back(name + "peaks at " + std::to_string(figures->peak_db) + " dBFS");
    if (figures->head_ms > 5) errors->push_back(name + "starts with silence");
    if (figures->tail_ms > 5) errors->push_back(name + "ends with a silent tail");
    // The join may step as far as the sound itself commonly does. The floor of 64 spares smooth,
    // quiet loops: with a typical step of 10 a join of 50 passes, and with 300 a join of 301
    // fails.
    if (entry.loop && figures->seam_jump > std::max(figures->typical_jump, 64))
        errors->push_back(name + "jumps by " + std::to_string(figures->seam_jump) +
                          " at its loop join");
}

// The stream loops by seeking back to its start, so the decoded end and start meet.
void CheckMp3Join(const std::string& path, SoundFigures* figures,
                  std::vector<std::string>* errors) {
    // Needs figures->frames as counted by CheckMp3. If the handle or a setting fails, no samples
    // are decoded and the count test below reports it. Just one output format is allowed, which is
    // what lets the samples be read as left and right pairs.
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    std::vector<int16_t> samples;
    if (mh &&
        mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_IGNORE_INFOFRAME, 0) ==
            MPG123_OK &&
        mpg123_format_none(mh) == MPG123_OK &&
        mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK &&
        mpg123_open(mh, path.c_str()) == MPG123_OK) {
        int16_t block[8192];
        size_t done = 0;
        int result;
        do {
            result = mpg123_read(mh, reinterpret_cast<unsigned char*>(block), sizeof(block), &done);
            // done counts bytes, hence the half. The block is added before the result is tested,
            // so data that comes with the final result is kept.
            samples.insert(samples.end(), block, block + done / 2);
        } while (result == MPG123_OK || result == MPG123_NEW_FORMAT);
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    const size_t frames = samples.size() / 2, edge = size_t(kRate * kJoinEdgeMs / 1000);
    // An MPEG-1 Layer III frame decodes to 1152 samples a channel, so 100 frames must give 115200;
    // another count means the decoder dropped or trimmed some. The second test, 2 * 44 frames,
    // keeps the two edges from overlapping.
    if (frames != size_t(figures->frames) * 1152 || frames < 2 * edge) {
        errors->push_back(path + ": decodes to " + std::to_string(frames) + " samples, not " +
                          std::to_string(figures->frames * 1152));
        return;
    }
    double peak = 0, join = 0, energy = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double v = std::abs(double(samples[i]));
        peak = std::max(peak, v);
        energy += v * v;
        // i / 2 is the frame number, since left and right alternate.
        if (i / 2 < edge || i / 2 >= frames - edge) join = std::max(join, v);
    }
    auto quiet = [&](size_t frame) {
        return std::abs(double(samples[2 * frame])) <= kJoinQuiet &&
               std::abs(double(samples[2 * frame + 1])) <= kJoinQuiet;
    };
    // Walks inwards from both ends to the first frame that is not quiet in both channels. In a
    // wholly quiet file end falls to 0 and the gap is the full length.
    size_t end = frames, start = 0;
    while (end > 0 && quiet(end - 1)) --end;
    while (start < end && quiet(start)) ++start;
    // The quiet at the end and at the start is heard as one rest: 600 frames and 1000 frames make
    // 1600, about 36.3 ms, within the 50 allowed.
    const size_t gap = frames - end + start;
    figures->peak = int(peak);
    figures->peak_db = Db(peak);
    figures->rms_db = Db(std::sqrt(energy / samples.size()));
    figures->join_db = Db(join);
    figures->gap_ms = 1000.0 * gap / kRate;
    if (std::fabs(figures->peak_db - kMusicPeakDb) > kPeakToleranceDb)
        errors->push_back(path + ": peaks at " + std::to_string(figures->peak_db) + " dBFS");
    if (figures->join_db > kJoinEdgeDb)
        errors->push_back(path + ": its loop join reaches " + std::to_string(figures->join_db) +
                          " dBFS");
    if (figures->gap_ms > kMaxJoinGapMs)
        errors->push_back(path + ": its loop join rests for " + std::to_string(figures->gap_ms) +
                          " ms");
}

// MPEG-1 Layer III at 44.1 kHz, stereo, one bit rate throughout, no tag of any kind.
void CheckMp3(const SoundEntry& entry, const std::string& path, SoundFigures* figures,
              std::vector<std::string>* errors) {
    // In kbit/s by the header's 4-bit index. The entries of 0 are refused below, so a frame has a
    // real length and the walk moves forward.
    static const int kBitrates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
    const std::vector<uint8_t> bytes = ReadAll(path);
    const size_t first_error = errors->size();
    int bitrate_index = -1;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const uint8_t* h = &bytes[at];
        const bool sync = h[0] == 0xFF && (h[1] & 0xE0) == 0xE0;
        // Version 3 means MPEG-1, layer 1 means Layer III and rate 0 means 44.1 kHz. The bytes FF
        // FB 90 pass, with index 9 for 128 kbit/s and no padding.
        const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
        const int index = h[2] >> 4, rate = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
        const int mode = h[3] >> 6;
        if (!sync || version != 3 || layer != 1 || rate != 0 || kBitrates[index] == 0) {
            errors->push_back(path + ": byte " + std::to_string(at) +
                              " is not an MPEG-1 Layer III 44.1 kHz frame");
            return;
        }
        if (mode == 3 && entry.channels == 2) errors->push_back(path + ": mono frames");
        if (bitrate_index >= 0 && index != bitrate_index)
            errors->push_back(path + ": bit rate changes at byte " + std::to_string(at));
        // The division rounds down: 128 kbit/s gives 417 bytes, or 418 with padding. The next
        // header must start right there.
        const size_t length = 144000 * kBitrates[index] / kRate + padding;
        if (figures->frames == 0) {
            // Limited to the file's size, because the first frame may itself be cut short.
            const auto end = bytes.begin() + std::min(bytes.size(), at + length);
            for (const char* tag : {"Xing", "Info"})
                if (std::search(bytes.begin() + at, end, tag, tag + 4) != end)
                    errors->push_back(path + ": the first frame carries a " + tag + " tag");
        }
        bitrate_index = index;
        ++figures->frames;
        at += length;
        // Ends the walk after nine errors, since one wrong setting tends to repeat in each frame.
        if (errors->size() > first_error + 8) return;
    }
    // Differs both when one to three bytes are left over and when the last frame runs past the
    // end.
    if (at != bytes.size()) errors->push_back(path + ": trailing bytes after the last frame");
    figures->seconds = figures->frames * 1152.0 / kRate;
    if (figures->seconds < entry.min_seconds || figures->seconds > entry.max_seconds)
        errors->push_back(path + ": lasts " + std::to_string(figures->seconds) + " s");
    // The decoded check compares against the frame count, which means something only after a walk
    // without errors.
    if (errors->size() == first_error) CheckMp3Join(path, figures, errors);
}

}  // namespace

void CheckSound(const SoundEntry& entry, const std::string& path, SoundFigures* figures,
                std::vector<std::string>* errors) {
    if (entry.mp3)
        CheckMp3(entry, path, figures, errors);
    else
        CheckWave(entry, path, figures, errors);
}

int CheckMix(const MixEntry& mix, const std::map<std::string, int>& peaks,
             std::vector<std::string>* errors) {
    int sum = 0;
    std::string names;
    for (const std::string& name : mix.names) {
        const auto it = peaks.find(name);
        // A sound with no measured peak adds nothing. A name listed twice adds its peak twice, as
        // for two buffers playing together.
        if (it != peaks.end()) sum += it->second;
        names += (names.empty() ? "" : " ") + name;
    }
    // Adds the peaks as if they all fell on the same moment, the worst case; a sum of exactly
    // 32767 still passes.
    if (sum > 32767)
        errors->push_back("mix " + names + ": the peaks add up to " + std::to_string(sum) +
                          ", past full scale");
    return sum;
}
