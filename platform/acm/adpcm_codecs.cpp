// The two 4-bit ADPCM formats of WAVE files, decoded block by block. A block starts with each
// channel's predictor state, which makes every block decodable on its own.
#include <algorithm>
#include <cstring>

#include "platform/acm/acm_codec.h"

namespace acm {
namespace {

// Checks a 4-bit ADPCM format block and turns its blocks into interleaved 16-bit samples. The
// Suggest functions validate the source and fill in the matching PCM format; the Create functions
// repeat that validation and build the decoder from what it found. Both decoders give BlockDecoder
// their input and output block sizes and then receive runs of whole blocks in DecodeBlocks. The
// decode loops do no bounds checks of their own: the sample counts accepted by the two layout
// readers keep them inside a block.
constexpr DWORD kMaxRate = 384000;

// Takes 64 bits because the MS decoder adds a nibble times a 64-bit step to its prediction.
int Clamp16(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767));
}

// The extra bytes begin right after the structure. They are read singly, low byte first, so
// alignment does not matter; the caller must first check that cbSize covers the word.
WORD ExtraWord(const WAVEFORMATEX* f, int index) {
    const auto* extra = reinterpret_cast<const uint8_t*>(f + 1);
    return static_cast<WORD>(extra[2 * index] | (extra[2 * index + 1] << 8));
}

bool UsableAdpcmLayout(const WAVEFORMATEX* f) {
    return (f->nChannels == 1 || f->nChannels == 2) && f->nSamplesPerSec >= 1 &&
           f->nSamplesPerSec <= kMaxRate && f->wBitsPerSample == 4;
}

// ---- MS ADPCM: per channel a predictor index, a step and two seed samples; then nibbles,
// high nibble first, channels interleaved.

constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                   768, 614, 512, 409, 307, 230, 230, 230};
constexpr int kMsMaxCoefficients = 256;

struct MsAdpcmLayout {
    WORD samples_per_block;
    WORD coefficient_count;
};

// The extra bytes: samples per block, the coefficient count and the pairs; cbSize covers them.
bool ReadMsAdpcmLayout(const WAVEFORMATEX* f, MsAdpcmLayout* layout) {
    if (!UsableAdpcmLayout(f) || f->cbSize < 4) return false;
    layout->samples_per_block = ExtraWord(f, 0);
    layout->coefficient_count = ExtraWord(f, 1);
    const WORD channels = f->nChannels;
    // Seven pairs, for example, need a cbSize of at least 4 + 4 * 7 = 32. The block must be longer
    // than its 7 header bytes per channel, or the subtraction below would wrap.
    if (layout->coefficient_count < 1 || layout->coefficient_count > kMsMaxCoefficients ||
        f->cbSize < 4 + 4 * layout->coefficient_count || f->nBlockAlign <= 7 * channels)
        return false;
    // A data byte holds two nibbles and the two seeds come on top: a stereo block of 512 bytes
    // gives (512 - 14) * 2 / 2 + 2 = 500 samples per channel. A larger declared count would make
    // DecodeBlock read past the block.
    const uint32_t max_samples = (f->nBlockAlign - 7u * channels) * 2 / channels + 2;
    return layout->samples_per_block >= 2 && layout->samples_per_block <= max_samples;
}

class MsAdpcm : public BlockDecoder {
  public:
    MsAdpcm(const WAVEFORMATEX* f, const MsAdpcmLayout& layout)
        : BlockDecoder(f->nBlockAlign, layout.samples_per_block * f->nChannels * 2u),
          channels_(f->nChannels),
          block_bytes_(f->nBlockAlign),
          samples_(layout.samples_per_block),
          coefficient_count_(layout.coefficient_count) {
        // Pair 0 is extra words 2 and 3, after the two counts. The pairs are copied, so the
        // decoder does not need the format block afterwards.
        for (int i = 0; i < coefficient_count_; ++i) {
            coefficients_[i][0] = static_cast<int16_t>(ExtraWord(f, 2 + 2 * i));
            coefficients_[i][1] = static_cast<int16_t>(ExtraWord(f, 3 + 2 * i));
        }
    }

  protected:
    void DecodeBlocks(const uint8_t* in, uint32_t count, uint8_t* out) override {
        for (uint32_t b = 0; b < count; ++b) {
            DecodeBlock(in, out);
            in += block_bytes_;
            out += static_cast<size_t>(samples_) * channels_ * 2;
        }
    }

  private:
    // c1 weighs the newest sample s1 and c2 the one before it, s2, both in 1/256 units. delta is
    // 64 bits wide because 768 times its limit of 1 << 24 does not fit in 32.
    struct Channel {
        int c1, c2;
        int64_t delta;
        int s1, s2;
    };

    void DecodeBlock(const uint8_t* in, uint8_t* out) {
        Channel ch[2];
        const int n = channels_;
        for (int c = 0; c < n; ++c) {
            // A predictor index past the table takes the last pair rather than failing.
            const int index = std::min<int>(in[c], coefficient_count_ - 1);
            ch[c].c1 = coefficients_[index][0];
            ch[c].c2 = coefficients_[index][1];
            // The header is grouped by field, not by channel. In stereo the indices are bytes 0-1,
            // the steps 2-5, the s1 seeds 6-9 and the s2 seeds 10-13, so the nibbles start at 14.
            ch[c].delta = GetSample16(in + n + 2 * c);
            ch[c].s1 = GetSample16(in + 3 * n + 2 * c);
            ch[c].s2 = GetSample16(in + 5 * n + 2 * c);
        }
        // s2 is the older seed, so it is written before s1.
        for (int c = 0; c < n; ++c) PutSample16(out + 2 * c, ch[c].s2);
        for (int c = 0; c < n; ++c) PutSample16(out + 2 * (n + c), ch[c].s1);
        const uint8_t* data = in + 7 * n;
        const uint32_t nibbles = (samples_ - 2u) * n;
        uint8_t* o = out + 4 * n;
        for (uint32_t i = 0; i < nibbles; ++i) {
            const int raw = (i & 1) ? data[i >> 1] & 0x0F : data[i >> 1] >> 4;
            Channel& s = ch[i % n];
            // A floor shift: the prediction encoders make.
            const int predicted = (s.s1 * s.c1 + s.s2 * s.c2) >> 8;
            // The nibble is two's complement, but the adaptation table takes the raw value. With a
            // step of 16, raw 15 means -1: the sample is the prediction minus 16, and the next
            // step is 230 * 16 / 256 = 14, raised to 16.
            const int signed_nibble = raw >= 8 ? raw - 16 : raw;
            const int sample = Clamp16(predicted + signed_nibble * s.delta);
            s.s2 = s.s1;
            s.s1 = sample;
            // Bounded so that a hostile step cannot overflow.
            s.delta = std::clamp<int64_t>(kMsAdaptation[raw] * s.delta / 256, 16, 1 << 24);
            PutSample16(o, sample);
            o += 2;
        }
    }

    int channels_;
    uint32_t block_bytes_;
    uint32_t samples_;
    int coefficient_count_;
    int16_t coefficients_[kMsMaxCoefficients][2];
};

// ---- IMA ADPCM: per channel a seed sample and a step index; then, per channel in turn,
// four bytes holding eight samples, low nibble first.

constexpr int kImaIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Samples per block: the format's own count when it gives one, else what the block holds.
bool ReadImaSamplesPerBlock(const WAVEFORMATEX* f, uint32_t* samples) {
    if (!UsableAdpcmLayout(f) || f->nBlockAlign < 8u * f->nChannels) return false;
    // Data comes in groups of 4 bytes per channel, and a partial group is dropped. A mono block of
    // 256 bytes holds 252 / 4 * 8 + 1 = 505 samples, the 1 being the seed.
    const uint32_t max_samples = (f->nBlockAlign - 4u * f->nChannels) / (4u * f->nChannels) * 8 + 1;
    *samples = max_samples;
    // A declared count below the maximum is accepted and leaves the end of the block undecoded;
    // one above it would read past the block.
    if (f->cbSize >= 2 && ExtraWord(f, 0) != 0) {
        if (ExtraWord(f, 0) > max_samples) return false;
        *samples = ExtraWord(f, 0);
    }
    return true;
}

class ImaAdpcm : public BlockDecoder {
  public:
    ImaAdpcm(const WAVEFORMATEX* f, uint32_t samples)
        : BlockDecoder(f->nBlockAlign, samples * f->nChannels * 2u),
          channels_(f->nChannels),
          block_bytes_(f->nBlockAlign),
          samples_(samples) {}

  protected:
    void DecodeBlocks(const uint8_t* in, uint32_t count, uint8_t* out) override {
        for (uint32_t b = 0; b < count; ++b) {
            // The channels are decoded one after another, each filling its own slots of the
            // interleaved output.
            for (int c = 0; c < channels_; ++c) DecodeChannel(in, c, out);
            in += block_bytes_;
            out += static_cast<size_t>(samples_) * channels_ * 2;
        }
    }

  private:
    void DecodeChannel(const uint8_t* block, int c, uint8_t* out) const {
        const int n = channels_;
        int sample = GetSample16(block + 4 * c);
        // 88 is the last entry of the step table, so a larger index in the header cannot read past
        // it.
        int index = std::min<int>(block[4 * c + 2], 88);
        PutSample16(out + 2 * c, sample);
        const uint8_t* data = block + 4 * n;
        for (uint32_t k = 0; k + 1 < samples_; ++k) {
            // Skips whole groups, then the other channels' four bytes. In stereo, channel 1 at k =
            // 9 reads byte 8 + 4 + 0 = 12 and takes its high nibble.
            const uint8_t byte = data[(k / 8) * 4 * n + 4 * c + (k % 8) / 2];
            const int nibble = (k & 1) ? byte >> 4 : byte & 0x0F;
            const int step = kImaSteps[index];
            // Builds about (2 * magnitude + 1) / 8 of the step by shifts, each rounding down. Step
            // 7 with nibble 7 gives 0 + 7 + 3 + 1 = 11, and the index then rises by 8.
            int diff = step >> 3;
            if (nibble & 4) diff += step;
            if (nibble & 2) diff += step >> 1;
            if (nibble & 1) diff += step >> 2;
            sample = Clamp16((nibble & 8) ? sample - diff : sample + diff);
            index = std::clamp(index + kImaIndexShift[nibble & 7], 0, 88);
            PutSample16(out + 2 * ((k + 1) * n + c), sample);
        }
    }

    int channels_;
    uint32_t block_bytes_;
    uint32_t samples_;
};

}  // namespace

bool SuggestMsAdpcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    MsAdpcmLayout layout;
    if (!ReadMsAdpcmLayout(source, &layout)) return false;
    SetPcm16(pcm, source->nChannels, source->nSamplesPerSec);
    return true;
}

std::unique_ptr<Decoder> CreateMsAdpcmDecoder(const WAVEFORMATEX* source) {
    MsAdpcmLayout layout;
    // The constructor trusts the layout, so an unusable format must be refused here.
    if (!ReadMsAdpcmLayout(source, &layout)) return nullptr;
    return std::make_unique<MsAdpcm>(source, layout);
}

bool SuggestImaAdpcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    uint32_t samples;
    if (!ReadImaSamplesPerBlock(source, &samples)) return false;
    SetPcm16(pcm, source->nChannels, source->nSamplesPerSec);
    return true;
}

std::unique_ptr<Decoder> CreateImaAdpcmDecoder(const WAVEFORMATEX* source) {
    uint32_t samples;
    if (!ReadImaSamplesPerBlock(source, &samples)) return nullptr;
    return std::make_unique<ImaAdpcm>(source, samples);
}

}  // namespace acm
