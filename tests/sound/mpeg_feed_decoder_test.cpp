// The MPEG audio feed decoder that the compression manager's MP3 codec and the filter graph's
// decoder share: the frames it gives against libmpg123 reading the file itself, and the format
// changes both callers stop at.
#include <utility>

#include "platform/mpeg_audio/feed_decoder.h"
#include "tests/sound/converter_fixtures.h"

namespace {

using namespace converter_test;
using Step = mpeg_audio::FeedDecoder::Step;

struct Decoded {
    Bytes pcm;
    std::vector<std::pair<long, int>> formats;  // as each kNewFormat told them
    bool broken = false;
};

// Feeds `mp3` in `chunk`-byte pieces whenever the decoder asks, until all is used up.
Decoded FeedAll(mpeg_audio::FeedDecoder& decoder, const Bytes& mp3, size_t chunk) {
    Decoded d;
    size_t fed = 0;
    for (;;) {
        const Step step = decoder.Next(d.pcm);
        if (step == Step::kNewFormat) {
            long rate = 0;
            int channels = 0;
            EXPECT_TRUE(decoder.Format(&rate, &channels));
            d.formats.emplace_back(rate, channels);
        } else if (step == Step::kNeedMore) {
            if (fed == mp3.size()) break;
            const size_t n = std::min(chunk, mp3.size() - fed);
            EXPECT_TRUE(decoder.Feed(mp3.data() + fed, n));
            fed += n;
        } else if (step == Step::kBroken) {
            d.broken = true;
            break;
        }
    }
    return d;
}

// Opened for the declared format (the compression manager) or for any (the filter graph), fed
// in pieces that split frames, every frame comes out as libmpg123 decodes the whole file.
TEST(MpegFeedDecoder, GivesEveryFrameAsLibmpg123DecodesTheFile) {
    struct Case {
        const char* name;
        int frames, channels, rate;
        const char* options;
        long open_rate;
        int open_channels;
        size_t chunk;
    } cases[] = {
        {"declared_stereo", 8820, 2, 44100, "-b 128", 44100, 2, 1000},
        {"declared_mono", 4410, 1, 22050, "-b 64 -m m", 22050, 1, 2048},
        {"any_mono", 4410, 1, 22050, "-b 64 -m m", 0, 0, 333},
        {"any_vbr", 4800, 2, 48000, "-V 4", 0, 0, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes mp3 = LameMp3(c.name, c.frames, c.channels, c.rate, c.options);
        const Bytes reference = DecodeWithMpg123(std::string(c.name) + ".mp3");
        ASSERT_FALSE(reference.empty());
        auto decoder = mpeg_audio::FeedDecoder::Open(c.open_rate, c.open_channels);
        ASSERT_NE(decoder, nullptr);
        long rate = 0;
        int channels = 0;
        EXPECT_FALSE(decoder->Format(&rate, &channels)) << "no format before the first frame";
        const Decoded d = FeedAll(*decoder, mp3, c.chunk);
        EXPECT_FALSE(d.broken);
        ASSERT_EQ(d.formats.size(), 1u);
        EXPECT_EQ(d.formats[0], std::make_pair(static_cast<long>(c.rate), c.channels));
        EXPECT_EQ(FirstDifference(d.pcm, reference), -1) << d.pcm.size() << " " << reference.size();
    }
}

// A stream whose second half has another rate and channel count tells the change, with the new
// format, where the second half starts: the compression manager fails there, the filter graph
// ends the stream there.
TEST(MpegFeedDecoder, AFormatChangeMidwayIsToldWithTheNewFormat) {
    Bytes mp3 = LameMp3("first", 4410, 2, 44100, "-b 128");
    const size_t first_pcm = DecodeWithMpg123("first.mp3").size();
    Append(mp3, LameMp3("second", 4410, 1, 22050, "-b 64 -m m"));
    auto decoder = mpeg_audio::FeedDecoder::Open(0, 0);
    ASSERT_NE(decoder, nullptr);
    size_t fed = 0;
    Bytes pcm;
    std::vector<std::pair<long, int>> formats;
    std::vector<size_t> changed_at;
    for (Step step; (step = decoder->Next(pcm)) != Step::kBroken;) {
        if (step == Step::kNewFormat) {
            long rate = 0;
            int channels = 0;
            ASSERT_TRUE(decoder->Format(&rate, &channels));
            formats.emplace_back(rate, channels);
            changed_at.push_back(pcm.size());
        } else if (step == Step::kNeedMore) {
            if (fed == mp3.size()) break;
            const size_t n = std::min<size_t>(4096, mp3.size() - fed);
            ASSERT_TRUE(decoder->Feed(mp3.data() + fed, n));
            fed += n;
        }
    }
    const std::vector<std::pair<long, int>> expected = {{44100, 2}, {22050, 1}};
    EXPECT_EQ(formats, expected);
    ASSERT_EQ(changed_at.size(), 2u);
    EXPECT_EQ(changed_at[1], first_pcm);
}

// Bytes that hold no frame give no samples and no format, and leave the decoder asking for more.
TEST(MpegFeedDecoder, BytesWithoutAFrameGiveNothing) {
    for (const Bytes& junk : {Bytes(4096, 0), Ramp(4096, 3)}) {
        auto decoder = mpeg_audio::FeedDecoder::Open(0, 0);
        ASSERT_NE(decoder, nullptr);
        const Decoded d = FeedAll(*decoder, junk, 1024);
        EXPECT_TRUE(d.pcm.empty());
        EXPECT_TRUE(d.formats.empty());
        EXPECT_FALSE(d.broken);
    }
}

}  // namespace
