// MPEG audio through the shared feed decoder, whose frame count matches the library's own scan.
#include <utility>

#include "platform/acm/acm.h"
#include "platform/acm/acm_codec.h"
#include "platform/mpeg_audio/feed_decoder.h"

namespace acm {
namespace {

// Decodes an MPEG audio stream of a declared rate and channel count to 16-bit PCM. SuggestMp3
// accepts the format block and CreateMp3Decoder opens the feed decoder for it. Decode then
// alternates between taking frames out and feeding input in, until enough output is there or the
// input is used up. A failure is remembered in the decoder and ends the stream, and the size
// estimates rest on the declared average byte rate.
bool MpegRate(DWORD rate) {
    switch (rate) {
        case 8000:
        case 11025:
        case 12000:
        case 16000:
        case 22050:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
            return true;
        default:
            return false;
    }
}

class Mp3 : public Decoder {
  public:
    Mp3(std::unique_ptr<mpeg_audio::FeedDecoder> mpeg, const WAVEFORMATEX* f)
        : mpeg_(std::move(mpeg)),
          channels_(f->nChannels),
          rate_(f->nSamplesPerSec),
          input_rate_(f->nAvgBytesPerSec) {}

    // Frames already buffered are taken before anything is fed. The input goes in as one piece, so
    // the second request for more returns with all of it consumed. The output can pass `want` by
    // part of a frame, as the size is checked between steps. After a failure later calls produce
    // nothing and return 0.
    uint32_t Decode(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out,
                    size_t want) override {
        using Step = mpeg_audio::FeedDecoder::Step;
        uint32_t fed = 0;
        holds_input_ = false;
        while (!failed_ && out.size() < want) {
            switch (mpeg_->Next(out)) {
                case Step::kFrame:
                    break;
                case Step::kNewFormat:
                    failed_ = !FormatAsDeclared();
                    break;
                case Step::kNeedMore:
                    if (fed == size) return fed;
                    if (!mpeg_->Feed(in + fed, size - fed)) failed_ = true;
                    fed = size;
                    break;
                case Step::kBroken:
                    // A stream libmpg123 cannot go on with ends here.
                    failed_ = true;
                    break;
            }
        }
        // Reached when the output is full or the stream failed. In the first case the feed decoder
        // may still have frames to give without new input.
        holds_input_ = !failed_;
        return fed;
    }

    bool HoldsInput() const override { return holds_input_; }

    uint64_t OutputSizeFor(uint64_t input) const override {
        const uint64_t block = channels_ * 2u;
        // Rounds up to a byte, then to a whole sample frame. At 16000 input bytes a second and
        // 44100 Hz stereo, 417 bytes give 4597.4, so 4598, so 4600. The declared byte rate must
        // not be zero; SuggestMp3 refuses that.
        const uint64_t bytes = (input * rate_ * block + input_rate_ - 1) / input_rate_;
        return (bytes + block - 1) / block * block;
    }
    uint64_t InputSizeFor(uint64_t output) const override {
        // The inverse, also rounded up: those 4600 bytes ask for 418 bytes of input.
        return (output * input_rate_ + rate_ * channels_ * 2u - 1) / (rate_ * channels_ * 2u);
    }

  private:
    // Frames of another rate or channel count than the format block promised would not fit
    // the output the stream was opened for.
    bool FormatAsDeclared() const {
        long rate = 0;
        int channels = 0;
        return mpeg_->Format(&rate, &channels) && rate == static_cast<long>(rate_) &&
               channels == channels_;
    }

    std::unique_ptr<mpeg_audio::FeedDecoder> mpeg_;
    int channels_;
    DWORD rate_;
    DWORD input_rate_;
    bool failed_ = false;
    bool holds_input_ = false;
};

}  // namespace

bool SuggestMp3(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    if ((source->nChannels != 1 && source->nChannels != 2) || !MpegRate(source->nSamplesPerSec) ||
        source->nAvgBytesPerSec == 0)
        return false;
    SetPcm16(pcm, source->nChannels, source->nSamplesPerSec);
    return true;
}

std::unique_ptr<Decoder> CreateMp3Decoder(const WAVEFORMATEX* source) {
    auto mpeg =
        mpeg_audio::FeedDecoder::Open(static_cast<long>(source->nSamplesPerSec), source->nChannels);
    if (mpeg == nullptr) return nullptr;
    return std::make_unique<Mp3>(std::move(mpeg), source);
}

}  // namespace acm
