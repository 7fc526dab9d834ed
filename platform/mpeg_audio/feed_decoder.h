// MPEG audio through libmpg123's feeder, for the compression manager's MP3 codec and the filter
// graph's decoder alike. Every frame gives its samples, the Info frame included and the last one
// not held back, so both routes give the same 16-bit PCM and the frame count the library's own
// scan makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct mpg123_handle_struct;

namespace mpeg_audio {

class FeedDecoder {
  public:
    enum class Step {
        kFrame,      // one frame's PCM was appended
        kNewFormat,  // the frames from here on have the format that Format() gives
        kNeedMore,   // every byte fed so far is used up
        kBroken,     // a stream libmpg123 cannot go on with
    };

    // Gives 16-bit PCM at `rate` Hz with `channels` only or, when `rate` is 0, at any MPEG rate,
    // mono or stereo. Null when libmpg123 cannot set the decoder up.
    static std::unique_ptr<FeedDecoder> Open(long rate, int channels);
    ~FeedDecoder();
    FeedDecoder(const FeedDecoder&) = delete;
    FeedDecoder& operator=(const FeedDecoder&) = delete;

    // More of the stream; false when libmpg123 refuses it.
    bool Feed(const uint8_t* data, size_t size);
    // Decodes the next frame; only kFrame appends to `out`.
    Step Next(std::vector<uint8_t>& out);
    // The rate and channel count of the frames since the last kNewFormat; false when libmpg123
    // has none to tell or they are not 16-bit.
    bool Format(long* rate, int* channels) const;

  private:
    explicit FeedDecoder(mpg123_handle_struct* handle) : handle_(handle) {}
    mpg123_handle_struct* handle_;
};

}  // namespace mpeg_audio
