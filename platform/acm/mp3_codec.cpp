// MPEG audio through libmpg123's feeder. Every frame gives its samples, the Info frame
// included and the last one not held back, so the output matches the frame count the
// library's own scan makes.
#include <mpg123.h>

#include <cstring>
#include <mutex>

#include "platform/acm/acm.h"
#include "platform/acm/acm_codec.h"

namespace acm {
namespace {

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
    Mp3(mpg123_handle* handle, const WAVEFORMATEX* f)
        : handle_(handle),
          channels_(f->nChannels),
          rate_(f->nSamplesPerSec),
          input_rate_(f->nAvgBytesPerSec) {}
    ~Mp3() override { mpg123_delete(handle_); }

    uint32_t Decode(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out,
                    size_t want) override {
        uint32_t fed = 0;
        holds_input_ = false;
        while (!failed_ && out.size() < want) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle_, &frame, &audio, &bytes);
            if (result == MPG123_OK) {
                out.insert(out.end(), audio, audio + bytes);
            } else if (result == MPG123_NEW_FORMAT) {
                failed_ = !FormatAsDeclared();
            } else if (result == MPG123_NEED_MORE) {
                if (fed == size) return fed;
                if (mpg123_feed(handle_, in + fed, size - fed) != MPG123_OK) failed_ = true;
                fed = size;
            } else {
                // A stream libmpg123 cannot go on with ends here.
                failed_ = true;
            }
        }
        holds_input_ = !failed_;
        return fed;
    }

    bool HoldsInput() const override { return holds_input_; }

    uint64_t OutputSizeFor(uint64_t input) const override {
        const uint64_t block = channels_ * 2u;
        const uint64_t bytes = (input * rate_ * block + input_rate_ - 1) / input_rate_;
        return (bytes + block - 1) / block * block;
    }
    uint64_t InputSizeFor(uint64_t output) const override {
        return (output * input_rate_ + rate_ * channels_ * 2u - 1) / (rate_ * channels_ * 2u);
    }

  private:
    // Frames of another rate or channel count than the format block promised would not fit
    // the output the stream was opened for.
    bool FormatAsDeclared() {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat(handle_, &rate, &channels, &encoding) == MPG123_OK &&
               rate == static_cast<long>(rate_) && channels == channels_ &&
               encoding == MPG123_ENC_SIGNED_16;
    }

    mpg123_handle* handle_;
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
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (handle == nullptr) return nullptr;
    const long add = MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD;
    if (mpg123_param(handle, MPG123_ADD_FLAGS, add, 0) != MPG123_OK ||
        mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_format_none(handle) != MPG123_OK ||
        mpg123_format(handle, static_cast<long>(source->nSamplesPerSec), source->nChannels,
                      MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(handle) != MPG123_OK) {
        mpg123_delete(handle);
        return nullptr;
    }
    return std::make_unique<Mp3>(handle, source);
}

}  // namespace acm
