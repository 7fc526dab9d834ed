// Long and hostile sounds loaded as the game loads its sounds: what the file says of its length
// decides the stream road before anything is decoded, a length the file cannot tell is decoded
// only up to the 181st second, and what is allocated follows what is decoded.
#include <ogg/ogg.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "library/sound/sound_converter.h"
#include "library/sound/sound_handles.h"
#include "library/sound/stream_sound.h"
#include "library/system/memory.h"
#include "tests/sound/converter_fixtures.h"
#include "tests/sound/ogg_fixture.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/process_memory.h"

namespace {

using converter_test::Bytes;
using sound_test::SoundModuleTest;

constexpr uint32_t kMiB = 1u << 20;

// `bytes` of the smallest MPEG-2 Layer III frames there are: 24 bytes of 8 kbit/s mono at
// 24 kHz, 576 samples each, their side information zero (silence).
Bytes MinimalMpeg2Frames(size_t bytes) {
    Bytes out(bytes / 24 * 24, 0);
    for (size_t at = 0; at < out.size(); at += 24) {
        out[at] = 0xFF;
        out[at + 1] = 0xF3;
        out[at + 2] = 0x14;
        out[at + 3] = 0xC0;
    }
    return out;
}

// A second of stereo Ogg in many small pages.
Bytes OneSecondOgg() {
    return ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 44100), 2, 44100, true);
}

// The file with its last page's granule position (where the stream says it ends) set; the
// first audio page still says where it starts.
Bytes WithLastGranule(const Bytes& ogg, int64_t granule) {
    std::vector<Bytes> pages = ogg_test::SplitPages(ogg);
    Bytes& last = pages.back();
    for (int i = 0; i < 8; ++i) last[6 + i] = static_cast<uint8_t>(granule >> (8 * i));
    ogg_test::FixChecksum(last);
    return ogg_test::JoinPages(pages);
}

class LongSoundMemoryTest : public SoundModuleTest {
  protected:
    void SetUp() override {
        SoundModuleTest::SetUp();
        StartSound();
    }

    // Runs `load` with every library allocation logged, and records the sizes of the blocks it
    // asked for and the most library memory held at once.
    int Traced(const std::function<int()>& load) {
        const size_t logged = doriz_test::ReadFileBytes("Log.txt").size();
        g_System.alloc_log_every_call = 1;
        g_System.alloc_log_totals = 1;
        const int result = load();
        g_System.alloc_log_every_call = 0;
        g_System.alloc_log_totals = 0;
        const std::string log = doriz_test::ReadFileBytes("Log.txt").substr(logged);
        blocks_.clear();
        most_held_ = 0;
        for (size_t at = 0; (at = log.find("size:", at)) != std::string::npos; at += 5) {
            const long long value = std::atoll(log.c_str() + at + 5);
            if (at >= 6 && log.compare(at - 6, 6, "Total ") == 0)
                most_held_ = std::max(most_held_, value);
            else
                blocks_.push_back(value);
        }
        return result;
    }

    // Loads a file as the game loads a sound effect: create mode 0, three buffers.
    int LoadTraced(const std::string& path) {
        return Traced([&] { return LoadSoundFile(path.c_str(), 3, -1); });
    }

    long long LargestBlock() const {
        return blocks_.empty() ? 0 : *std::max_element(blocks_.begin(), blocks_.end());
    }

    std::vector<long long> blocks_;
    long long most_held_ = 0;
};

// A stated length past three minutes sends the sound to a stream before anything is decoded:
// no block larger than the file itself (the file's copies are the stream's), and no block the
// size of its PCM.
TEST_F(LongSoundMemoryTest, StatedLengthsPastThreeMinutesStreamWithoutADecode) {
    struct Case {
        std::string name;
        std::string file;
        int seconds;    // the stated length
        long long pcm;  // its PCM bytes
    };
    std::vector<Case> cases;
    // 4 MiB of 24-byte frames state 4194 s (201 MB of PCM).
    converter_test::WriteFile("minimal.mp3", MinimalMpeg2Frames(4 * kMiB));
    cases.push_back({"minimal MPEG-2 frames", "minimal.mp3", 4194, 174762LL * 576 * 2});
    converter_test::RunTool("sox -n -r 16000 -c 1 -b 16 long.wav synth 200 sine 440");
    cases.push_back({"200 s WAVE", "long.wav", 200, 200LL * 32000});
    // 16 kbit/s keeps 16 kHz; lame's frames state a little more than the 200 s.
    converter_test::RunTool("lame --quiet -b 16 -m m long.wav long.mp3");
    cases.push_back({"200 s MP3", "long.mp3", 200, -1});
    converter_test::WriteFile(
        "long.ogg", ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 8000, 200 * 8000), 1, 8000));
    cases.push_back({"200 s Ogg", "long.ogg", 200, 200LL * 16000});
    // A second of sound whose last granule states 500 million frames: 2 GB of PCM.
    converter_test::WriteFile("granule.ogg", WithLastGranule(OneSecondOgg(), 500000000));
    cases.push_back({"Ogg stating 500 million frames", "granule.ogg", 11337, 2000000000LL});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long file_size = static_cast<long long>(converter_test::ReadFile(c.file).size());
        const int h = LoadTraced(c.file);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundData(h)->SoundKind, 1) << "a stream sound";
        EXPECT_GE(GetSoundTotalTimeMs(h) / 1000, c.seconds);
        EXPECT_LE(LargestBlock(), file_size);
        if (c.pcm > 0) {
            EXPECT_EQ(std::count(blocks_.begin(), blocks_.end(), c.pcm), 0) << "the PCM decoded";
        }
        EXPECT_LE(most_held_, 3 * file_size + kMiB);
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// A compressed WAVE does not state its length: it is decoded up to the 181st second at most,
// and a sound that ends before it is kept whole. An MP3 with a byte run the frame scan refuses
// goes to the DirectShow route, which decodes while it is set up: that decode stops there too.
TEST_F(LongSoundMemoryTest, AnUnstatedLengthIsDecodedNoFurtherThanThe181stSecond) {
    constexpr long long kFirstStreamed = 181LL * 16000;  // 8 kHz mono 16-bit
    converter_test::RunTool("sox -n -r 8000 -c 1 -e ima-adpcm long_adpcm.wav synth 200 sine 440");
    converter_test::RunTool(
        "sox -n -r 8000 -c 1 -e ima-adpcm short_adpcm.wav synth 180.5 sine 440");
    // MP3s of 10 s and of 200 s, each with four bytes that are no frame after its tenth frame.
    auto with_junk = [](const std::string& name, int seconds) {
        converter_test::RunTool("sox -n -r 16000 -c 1 -b 16 " + name + ".wav synth " +
                                std::to_string(seconds) + " sine 300");
        converter_test::RunTool("lame --quiet -b 16 -m m " + name + ".wav " + name + ".mp3");
        Bytes mp3 = converter_test::ReadFile(name + ".mp3");
        size_t at = 0;
        for (int i = 0; i < 10; ++i) {
            Mp3FrameHeader header{};
            EXPECT_EQ(ParseMp3FrameHeader(&mp3[at], &header), 0);
            at += header.FrameLength;
        }
        mp3.insert(mp3.begin() + static_cast<long>(at), {0xFF, 0xFF, 0xFF, 0xFF});
        converter_test::WriteFile(name + "_junk.mp3", mp3);
    };
    with_junk("short", 10);
    with_junk("long", 200);

    struct Case {
        std::string file;
        bool streamed;
        int least_ms;
    };
    for (const Case& c :
         {Case{"long_adpcm.wav", true, 199000}, Case{"short_adpcm.wav", false, 180400},
          Case{"short_junk.mp3", false, 9900}, Case{"long_junk.mp3", true, 199000}}) {
        SCOPED_TRACE(c.file);
        const int h = LoadTraced(c.file);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundData(h)->SoundKind, c.streamed ? 1 : 0);
        EXPECT_GE(GetSoundTotalTimeMs(h), c.least_ms);
        if (c.file == "long_adpcm.wav") {
            EXPECT_LE(LargestBlock(), kFirstStreamed);
        }
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// What a stated length does not hold is never allocated: a second of Ogg that states 170 s
// loads as a whole sound of its second, and one that states 500 million frames, added to a
// stream that decodes its entries whole, holds its second.
TEST_F(LongSoundMemoryTest, AllocationsFollowWhatIsDecodedNotWhatIsStated) {
    const Bytes stating_170 = WithLastGranule(OneSecondOgg(), 170LL * 44100);
    // Past its real end nothing is trimmed: what it holds is its blocks, a little over a second.
    const size_t pcm = ogg_test::DecodeDirectly(stating_170).size();
    ASSERT_GE(pcm, 44100u * 4);
    ASSERT_LT(pcm, 44100u * 8);
    converter_test::WriteFile("170.ogg", stating_170);
    const int whole = LoadTraced("170.ogg");
    ASSERT_NE(whole, -1);
    EXPECT_EQ(GetSoundData(whole)->SoundKind, 0);
    EXPECT_EQ(GetSoundData(whole)->PcmBytes, static_cast<int>(pcm));
    EXPECT_LE(LargestBlock(), static_cast<long long>(kMiB));

    const Bytes stating_500m = WithLastGranule(OneSecondOgg(), 500000000);
    converter_test::WriteFile("huge.ogg", stating_500m);
    const int stream = AddSoundData(-1);
    ASSERT_NE(stream, -1);
    {
        doriz_test::AddressSpaceCap cap(512ull * kMiB);
        EXPECT_EQ(Traced([&] { return LoadStreamSoundFile("huge.ogg", 0, stream, 0, -1); }), 0);
    }
    EXPECT_LE(LargestBlock(), static_cast<long long>(kMiB));
    EXPECT_EQ(GetSoundTotalSamples(stream),
              static_cast<int>(ogg_test::DecodeDirectly(stating_500m).size() / 4));
    EXPECT_EQ(DeleteSoundHandle(stream), 0);
    EXPECT_EQ(DeleteSoundHandle(whole), 0);
}

}  // namespace
