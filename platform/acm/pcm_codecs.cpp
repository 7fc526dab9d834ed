// Sample-by-sample sources: PCM copied unchanged, and the two G.711 companding laws expanded
// to 16 bits.
#include <array>
#include <cstring>

#include "platform/acm/acm_codec.h"

namespace acm {
namespace {

// Turns sources whose samples stand alone into PCM: plain PCM is copied, and G.711 bytes are
// looked up in tables built at compile time. The Suggest functions check the layout and describe
// the output; the Create functions build the decoder from the same format without checking it
// again, so a format must pass Suggest first.
constexpr DWORD kMaxRate = 384000;
constexpr WORD kMaxChannels = 8;
constexpr WORD kWaveFormatAlaw = 6;

// Requires the block to be exactly one frame, so 16-bit stereo must declare 4 bytes.
bool UsableLayout(const WAVEFORMATEX* f, WORD bits) {
    return f->nChannels >= 1 && f->nChannels <= kMaxChannels && f->nSamplesPerSec >= 1 &&
           f->nSamplesPerSec <= kMaxRate && f->wBitsPerSample == bits &&
           f->nBlockAlign == f->nChannels * bits / 8;
}

class PcmCopy : public BlockDecoder {
  public:
    explicit PcmCopy(uint32_t block) : BlockDecoder(block, block), block_(block) {}

  protected:
    void DecodeBlocks(const uint8_t* in, uint32_t count, uint8_t* out) override {
        std::memcpy(out, in, static_cast<size_t>(count) * block_);
    }

  private:
    uint32_t block_;
};

// Sign, three exponent bits and four mantissa bits, stored inverted.
constexpr int16_t MuLawSample(uint8_t byte) {
    // Byte 0x00 inverts to 0xFF: exponent 7 and mantissa 15 give (120 + 132) << 7 = 32256, and
    // taking off the bias of 132 leaves -32124. Byte 0xFF gives 0.
    const int u = static_cast<uint8_t>(~byte);
    const int exponent = (u >> 4) & 7;
    const int magnitude = (((u & 0x0F) << 3) + 0x84) << exponent;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// Even bits inverted; a set sign bit is positive.
constexpr int16_t ALawSample(uint8_t byte) {
    const int a = byte ^ 0x55;
    const int exponent = (a >> 4) & 7;
    const int mantissa = a & 0x0F;
    // Exponent 0 is the linear segment, without the implied leading bit. Byte 0xD5 becomes 0x80
    // and decodes to 8, the smallest positive value; 0xAA becomes 0xFF and gives 504 << 6 = 32256.
    const int magnitude =
        exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> ExpansionTable() {
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = Expand(static_cast<uint8_t>(i));
    return table;
}

constexpr auto kMuLaw = ExpansionTable<MuLawSample>();
constexpr auto kALaw = ExpansionTable<ALawSample>();

class G711 : public BlockDecoder {
  public:
    // One block is one frame: a byte per channel in, two out. The table is kept by reference, so
    // it must outlive the decoder, as the two static tables do.
    G711(WORD channels, const std::array<int16_t, 256>& table)
        : BlockDecoder(channels, channels * 2u), channels_(channels), table_(table) {}

  protected:
    void DecodeBlocks(const uint8_t* in, uint32_t count, uint8_t* out) override {
        const size_t samples = static_cast<size_t>(count) * channels_;
        for (size_t i = 0; i < samples; ++i) PutSample16(out + 2 * i, table_[in[i]]);
    }

  private:
    WORD channels_;
    const std::array<int16_t, 256>& table_;
};

}  // namespace

bool SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    if (!UsableLayout(source, 8) && !UsableLayout(source, 16)) return false;
    *pcm = *source;
    // Recomputed rather than copied, so a wrong byte rate in the source is not passed on. No extra
    // bytes follow the copied structure, hence the zero cbSize.
    pcm->nAvgBytesPerSec = source->nSamplesPerSec * source->nBlockAlign;
    pcm->cbSize = 0;
    return true;
}

std::unique_ptr<Decoder> CreatePcmDecoder(const WAVEFORMATEX* source) {
    return std::make_unique<PcmCopy>(source->nBlockAlign);
}

bool SuggestG711(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    if (!UsableLayout(source, 8)) return false;
    SetPcm16(pcm, source->nChannels, source->nSamplesPerSec);
    return true;
}

std::unique_ptr<Decoder> CreateG711Decoder(const WAVEFORMATEX* source) {
    return std::make_unique<G711>(source->nChannels,
                                  source->wFormatTag == kWaveFormatAlaw ? kALaw : kMuLaw);
}

}  // namespace acm
