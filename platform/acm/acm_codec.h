// What a compression manager stream drives: one decoder per stream, made from the source
// format. Every decoder writes 16-bit little-endian PCM (PCM sources are copied as they are).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/winmm/winmm.h"

namespace acm {

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Takes input from `in` and appends its PCM to `out` until `out` holds at least `want`
    // bytes or the input is used up; returns the input bytes taken.
    virtual uint32_t Decode(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out,
                            size_t want) = 0;
    // True when input already taken may still give output without more input.
    virtual bool HoldsInput() const { return false; }
    // Output bytes that `input` source bytes give (for MP3 an estimate from the bit rate).
    virtual uint64_t OutputSizeFor(uint64_t input) const = 0;
    virtual uint64_t InputSizeFor(uint64_t output) const = 0;
};

// One source format we decode: whether a format block is usable, and its decoder.
struct Codec {
    WORD tag;
    // True for a format this codec decodes; fills the PCM format it decodes to.
    bool (*suggest)(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
    std::unique_ptr<Decoder> (*create)(const WAVEFORMATEX* source);
};

bool SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
bool SuggestG711(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
bool SuggestMsAdpcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
bool SuggestImaAdpcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
bool SuggestMp3(const WAVEFORMATEX* source, WAVEFORMATEX* pcm);
std::unique_ptr<Decoder> CreatePcmDecoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> CreateG711Decoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> CreateMsAdpcmDecoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> CreateImaAdpcmDecoder(const WAVEFORMATEX* source);
std::unique_ptr<Decoder> CreateMp3Decoder(const WAVEFORMATEX* source);

// Fills the usual 16-bit PCM format for `channels` and `rate`.
void SetPcm16(WAVEFORMATEX* pcm, WORD channels, DWORD rate);

// Decoders of fixed-size blocks, each giving a fixed number of output bytes.
class BlockDecoder : public Decoder {
  public:
    BlockDecoder(uint32_t block_bytes, uint32_t block_output)
        : block_bytes_(block_bytes), block_output_(block_output) {}
    uint32_t Decode(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out,
                    size_t want) override;
    uint64_t OutputSizeFor(uint64_t input) const override {
        return input / block_bytes_ * block_output_;
    }
    uint64_t InputSizeFor(uint64_t output) const override {
        return (output + block_output_ - 1) / block_output_ * block_bytes_;
    }

  protected:
    // Decodes `count` whole blocks into count x block_output bytes.
    virtual void DecodeBlocks(const uint8_t* in, uint32_t count, uint8_t* out) = 0;

  private:
    uint32_t block_bytes_;
    uint32_t block_output_;
};

inline void PutSample16(uint8_t* out, int sample) {
    out[0] = static_cast<uint8_t>(sample & 0xFF);
    out[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
}

inline int GetSample16(const uint8_t* in) {
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

}  // namespace acm
