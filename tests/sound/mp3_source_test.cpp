// MP3 sources: the frame header parser, lame's files against libmpg123 called directly, and
// the tags and stray bytes the frame scan must step around.
#include "tests/sound/converter_fixtures.h"

namespace {

using namespace converter_test;

// Loads the codec before each test that converts. The header parser test needs no codec and so
// does without this fixture.
class Mp3Source : public ::testing::Test {
  protected:
    void SetUp() override { LoadAcm(); }
};

TEST(Mp3FrameHeaderParse, FieldsLengthsAndRefusals) {
    struct Case {
        uint8_t bytes[4];
        int result;
        uint8_t layer, version, channels;
        uint32_t rate, bit_rate, length, samples;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, 0, 2, 0, 2, 44100, 128, 417, 1152},
        {{0xFF, 0xFB, 0x92, 0x64}, 0, 2, 0, 2, 44100, 128, 418, 1152},
        {{0xFF, 0xFB, 0xE4, 0xC4}, 0, 2, 0, 1, 48000, 320, 960, 1152},
        {{0xFF, 0xF3, 0x84, 0xC4}, 0, 2, 1, 1, 24000, 64, 192, 576},
        {{0xFF, 0xFD, 0xA0, 0x00}, 0, 1, 0, 2, 44100, 192, 626, 1152},
        {{0xFF, 0xF5, 0x80, 0x00}, 0, 1, 1, 2, 22050, 64, 417, 1152},
        {{0xFF, 0xFF, 0x90, 0x00}, 0, 0, 0, 2, 44100, 288, 312, 384},
        {{0xFE, 0xFB, 0x90, 0x64}, -2},
        {{0xFF, 0xEB, 0x90, 0x64}, -2},
        {{0xFF, 0xF9, 0x90, 0x64}, -1},  // layer bits 00
        {{0xFF, 0xFB, 0xF0, 0x64}, -1},  // bit rate index 15
        {{0xFF, 0xFB, 0x9C, 0x64}, -1},  // sample rate index 3
        {{0xFF, 0xFB, 0x00, 0x64}, -1},  // free format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]));
        Mp3FrameHeader h{};
        ASSERT_EQ(ParseMp3FrameHeader(c.bytes, &h), c.result);
        // The refused cases give no expected fields, so the header's contents are not checked
        // after a refusal.
        if (c.result != 0) continue;
        EXPECT_EQ(h.Layer, c.layer);
        EXPECT_EQ(h.Version, c.version);
        EXPECT_EQ(h.Channels, c.channels);
        EXPECT_EQ(h.SampleRate, c.rate);
        EXPECT_EQ(h.BitRate, c.bit_rate);
        EXPECT_EQ(h.FrameLength, c.length);
        EXPECT_EQ(h.SamplesPerFrame, c.samples);
    }
}

// Frames counted by stepping from header to header, as a check on the scan.
int CountFrames(const Bytes& mp3) {
    int frames = 0;
    // Written as a sum because `mp3.size() - 4` would wrap for input under four bytes. Only the
    // header has to fit, so a last frame that is cut short still counts.
    for (size_t at = 0; at + 4 <= mp3.size();) {
        Mp3FrameHeader h;
        if (ParseMp3FrameHeader(&mp3[at], &h) != 0) break;
        ++frames;
        at += h.FrameLength;
    }
    return frames;
}

// Every frame of lame's files, the Info frame included, fed in the converter's 2048-byte
// chunks, comes out as libmpg123 decodes the same file.
TEST_F(Mp3Source, LameFilesDecodeAsLibmpg123DecodesThem) {
    struct Case {
        const char* name;
        int frames, channels, rate;
        const char* options;
        // Per channel: 1152 for Layer III at MPEG-1 rates such as 44100 and 48000, 576 at MPEG-2
        // rates such as 22050.
        uint32_t samples_per_frame;
    } cases[] = {
        {"cbr320", 8820, 2, 44100, "-b 320", 1152},
        {"mpeg2_mono", 4410, 1, 22050, "-b 64 -m m", 576},
        {"vbr48k", 4800, 2, 48000, "-V 4", 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes mp3 = LameMp3(c.name, c.frames, c.channels, c.rate, c.options);
        long rate = 0;
        int channels = 0;
        // Reads the file that LameMp3 has just left under the case's name, so the encoding must
        // come first.
        const Bytes reference = DecodeWithMpg123(std::string(c.name) + ".mp3", &rate, &channels);
        ASSERT_FALSE(reference.empty());
        MemoryConverter m(mp3);
        ASSERT_EQ(m.result, 0);
        EXPECT_EQ(m.conv.Kind, kConverterAcm);
        EXPECT_EQ(m.conv.OutputFormat.nChannels, channels);
        EXPECT_EQ(static_cast<long>(m.conv.OutputFormat.nSamplesPerSec), rate);
        const int frames = CountFrames(mp3);
        // TotalSamples is per channel, while the size below is in bytes: ten stereo frames of 1152
        // are 11520 samples and 46080 bytes.
        EXPECT_EQ(m.conv.Acm.TotalSamples, static_cast<int32_t>(frames * c.samples_per_frame));
        const Bytes pcm = m.Whole();
        EXPECT_EQ(pcm.size(), frames * c.samples_per_frame * 2u * c.channels);
        EXPECT_EQ(FirstDifference(pcm, reference), -1) << pcm.size() << " " << reference.size();
    }
}

TEST_F(Mp3Source, TheLastFrameIsNotHeldBack) {
    // The Info frame and one audio frame.
    Bytes mp3 = LameMp3("short", 4410, 2, 44100, "-b 128");
    Mp3FrameHeader h;
    ASSERT_EQ(ParseMp3FrameHeader(mp3.data(), &h), 0);
    // The first frame's length is the second's offset. It is saved because the next parse
    // overwrites `h`.
    size_t second = h.FrameLength;
    ASSERT_EQ(ParseMp3FrameHeader(&mp3[second], &h), 0);
    // The cut falls exactly at the end of the second frame, so no later header follows to confirm
    // it.
    mp3.resize(second + h.FrameLength);
    MemoryConverter m(mp3);
    ASSERT_EQ(m.result, 0);
    // Two frames of 1152 samples at 4 bytes per stereo sample, 9216 bytes.
    EXPECT_EQ(m.Whole().size(), 2u * 1152 * 4);
}

// Builds a ten-byte header, the body and, if asked for, a ten-byte footer that the flag 0x10
// announces.
Bytes Id3v2(int major, bool footer, const Bytes& body) {
    Bytes tag = {
        'I', 'D', '3', static_cast<uint8_t>(major), 0, static_cast<uint8_t>(footer ? 0x10 : 0)};
    const uint32_t n = static_cast<uint32_t>(body.size());
    // The size is stored seven bits to a byte, highest first, so no size byte can look like a
    // sync. The 240-byte body used below gives 0, 0, 1, 0x70. A footer is not included in it, so a
    // reader must add ten bytes when the flag is set.
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
    Append(tag, body);
    if (footer) {
        Bytes foot = {'3', 'D', 'I', static_cast<uint8_t>(major), 0, 0x10};
        // The footer repeats the header's four size bytes, at offsets 6 to 9 of the tag.
        for (int i = 6; i < 10; ++i) foot.push_back(tag[i]);
        Append(tag, foot);
    }
    return tag;
}

TEST_F(Mp3Source, TagsAndTrailingBytesLeaveTheSamplesAlone) {
    const Bytes plain = LameMp3("plain", 6000, 2, 44100, "-b 192");
    MemoryConverter reference(plain);
    ASSERT_EQ(reference.result, 0);
    const Bytes expected = reference.Whole();
    ASSERT_FALSE(expected.empty());

    // Tag bodies full of bytes that would pass for frame headers if they were scanned.
    Bytes body;
    // The first four bytes are a header the parser accepts, and the last two a sync with the
    // reserved layer.
    for (int i = 0; i < 40; ++i) Append(body, {0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xF9});
    Bytes id3v1 = {'T', 'A', 'G'};
    // With the three letters this makes the 128 bytes that an ID3v1 tag always has.
    for (int i = 0; i < 125; ++i) id3v1.push_back(i % 3 ? 0xFF : 0xF9);
    Bytes no_ff;
    // The remainder stays below 0x7F, so 0xFF never occurs.
    for (int i = 0; i < 300; ++i) no_ff.push_back(static_cast<uint8_t>(i % 0x7F));
    // The scan goes on past the last frame here, but not into the tag.
    Bytes junk_then_id3v1(10, 0);
    Append(junk_then_id3v1, id3v1);

    struct Case {
        const char* name;
        Bytes before, after;
    } cases[] = {
        {"ID3v2.4 with footer", Id3v2(4, true, body), {}},
        {"ID3v2.3", Id3v2(3, false, body), {}},
        {"ID3v1", {}, id3v1},
        {"both", Id3v2(4, true, body), id3v1},
        {"trailing bytes without 0xFF", {}, no_ff},
        {"trailing bytes, then ID3v1", {}, junk_then_id3v1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.before;
        Append(file, plain);
        Append(file, c.after);
        MemoryConverter m(file);
        ASSERT_EQ(m.result, 0);
        // Only the frames count as data. With both tags, the 260 bytes ahead of them and the 128
        // after are left out.
        EXPECT_EQ(m.conv.DataSize, plain.size());
        EXPECT_EQ(m.conv.DataPosition, c.before.size());
        EXPECT_EQ(FirstDifference(m.Whole(), expected), -1);
    }
}

TEST_F(Mp3Source, RefusedStreams) {
    const Bytes plain = LameMp3("refused", 4000, 1, 44100, "-b 96");
    Mp3FrameHeader h;
    ASSERT_EQ(ParseMp3FrameHeader(plain.data(), &h), 0);
    // The stray bytes go in exactly between two frames, so the headers on both sides stay intact.
    // Their 0xFF 0xF0 is a full sync with layer bits 00, which the parser answers with -1 and not
    // with -2.
    Bytes stray(plain.begin(), plain.begin() + h.FrameLength);
    Append(stray, {0xFF, 0xF0, 0x00, 0x00});
    stray.insert(stray.end(), plain.begin() + h.FrameLength, plain.end());
    // Starts with a valid frame header, so it is not refused for lack of a sync.
    Bytes tiny(plain.begin(), plain.begin() + 128);
    Bytes no_frames(4000, 0x41);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"a stray sync with a reserved layer between frames", stray},
        {"128 bytes", tiny},
        {"no frame", no_frames},
    };
    const int live = CountLiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            MemoryConverter m(c.file);
            EXPECT_EQ(m.result, -1);
        }
        // Counted after the converter's scope has closed, so a refused stream must have given back
        // what it allocated.
        EXPECT_EQ(CountLiveBlocks(), live);
    }
}

}  // namespace
