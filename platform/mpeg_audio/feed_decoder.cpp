/*
 * Wraps one libmpg123 handle in feed mode as a pull decoder. Open builds and configures the
 * handle, Feed hands it compressed bytes, and Next is called repeatedly until it answers
 * kNeedMore, when more bytes must be fed. The object owns the handle from Open until its
 * destructor.
 */
#include "platform/mpeg_audio/feed_decoder.h"

#include <mpg123.h>

#include <mutex>

namespace mpeg_audio {

std::unique_ptr<FeedDecoder> FeedDecoder::Open(long rate, int channels) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (h == nullptr) return nullptr;
    const long add = MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD;
    // Gapless decoding would cut encoder delay and padding from the output, so it is switched off.
    // mpg123_format_none clears the accepted formats, leaving just those added below.
    bool ok = mpg123_param(h, MPG123_ADD_FLAGS, add, 0) == MPG123_OK &&
              mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) == MPG123_OK &&
              mpg123_format_none(h) == MPG123_OK;
    if (rate != 0) {
        ok = ok && mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16) == MPG123_OK;
    } else {
        const long* rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; ok && i < count; ++i)
            ok = mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) ==
                 MPG123_OK;
    }
    if (!ok || mpg123_open_feed(h) != MPG123_OK) {
        // No FeedDecoder owns the handle yet, so a failed setup must free it here.
        mpg123_delete(h);
        return nullptr;
    }
    return std::unique_ptr<FeedDecoder>(new FeedDecoder(h));
}

FeedDecoder::~FeedDecoder() {
    mpg123_delete(handle_);
}

bool FeedDecoder::Feed(const uint8_t* data, size_t size) {
    return mpg123_feed(handle_, data, size) == MPG123_OK;
}

FeedDecoder::Step FeedDecoder::Next(std::vector<uint8_t>& out) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    switch (mpg123_decode_frame(handle_, &frame, &audio, &bytes)) {
        case MPG123_OK:
            // The audio buffer belongs to the handle and is reused by later decoding, so its bytes
            // are copied out now.
            out.insert(out.end(), audio, audio + bytes);
            return Step::kFrame;
        case MPG123_NEW_FORMAT:
            return Step::kNewFormat;
        case MPG123_NEED_MORE:
            return Step::kNeedMore;
        default:
            return Step::kBroken;
    }
}

bool FeedDecoder::Format(long* rate, int* channels) const {
    long r = 0;
    int c = 0, encoding = 0;
    if (mpg123_getformat(handle_, &r, &c, &encoding) != MPG123_OK ||
        encoding != MPG123_ENC_SIGNED_16)
        return false;
    *rate = r;
    *channels = c;
    return true;
}

}  // namespace mpeg_audio
