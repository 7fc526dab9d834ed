// WAVE sources: PCM read unchanged, the chunk rules, compressed WAVE against sox's own decode,
// and hostile headers refused without a crash, a huge allocation or a leak.
#include "tests/sound/converter_fixtures.h"

namespace {

using namespace converter_test;

class WaveSource : public ::testing::Test {
  protected:
    void SetUp() override {
        g_SoundDecoderDisableMask = 0;
        LoadAcm();
    }
};

TEST_F(WaveSource, PcmAtEightAndSixteenBitsComesOutUnchanged) {
    struct Case {
        uint16_t channels, bits;
        uint32_t rate;
    } cases[] = {{1, 8, 11025}, {2, 8, 22050}, {1, 16, 22050}, {2, 16, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
        const Bytes data = Ramp(c.rate / 5 * c.channels * c.bits / 8, 3);
        MemoryConverter m(Wave(PcmFormat(c.channels, c.bits, c.rate), data));
        ASSERT_EQ(m.result, 0);
        EXPECT_EQ(m.conv.Kind, kConverterPcmWave);
        EXPECT_EQ(GetSoundConverterDestSize(&m.conv), static_cast<int>(data.size()));
        WAVEFORMATEX f;
        EXPECT_EQ(m.Whole(&f), data);
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_EQ(f.nSamplesPerSec, c.rate);
        EXPECT_EQ(m.conv.BlockSize, f.nAvgBytesPerSec);
    }
}

TEST_F(WaveSource, ChunkRules) {
    const Bytes fmt = Chunk("fmt ", PcmFormat(1, 16, 8000));
    const Bytes data = Chunk("data", Ramp(400, 9));
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        bool loads;
    } cases[] = {
        {"bext before fmt", {Chunk("bext", Ramp(10, 1)), fmt, data}, true},
        {"odd LIST and fact before data",
         {fmt, Chunk("LIST", Ramp(7, 2)), Chunk("fact", Ramp(4, 2)), data},
         true},
        // What recorders and editors write before "fmt ".
        {"LIST before fmt", {Chunk("LIST", Ramp(10, 1)), fmt, data}, true},
        {"odd JUNK, bext and odd LIST before fmt",
         {Chunk("JUNK", Ramp(3, 1)), Chunk("bext", Ramp(10, 1)), Chunk("LIST", Ramp(7, 1)), fmt,
          data},
         true},
        {"odd bext with its pad, then odd JUNK, before fmt",
         {Chunk("bext", Ramp(603, 1)), Chunk("JUNK", Ramp(5, 1)), fmt, data},
         true},
        {"no fmt chunk", {Chunk("JUNK", Ramp(3, 1)), data}, false},
        {"no data chunk", {fmt, Chunk("LIST", Ramp(6, 1))}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_SoundDecoderDisableMask = 0;
        MemoryConverter pcm(Riff(c.chunks));
        EXPECT_EQ(pcm.result, c.loads ? 0 : -1);
        if (c.loads) {
            EXPECT_EQ(pcm.Whole(), Ramp(400, 9));
        }
        // The compressed reader walks the chunks the same way.
        g_SoundDecoderDisableMask = kDisablePcmWave;
        MemoryConverter acm(Riff(c.chunks));
        EXPECT_EQ(acm.result, c.loads ? 0 : -1);
        if (c.loads) {
            EXPECT_EQ(acm.conv.Kind, kConverterAcm);
            EXPECT_EQ(acm.Whole(), Ramp(400, 9));
        }
    }
}

TEST_F(WaveSource, BextIsSkippedByItsExactOddSize) {
    // No pad byte after an odd "bext": "fmt " follows at once.
    Bytes bext;
    PutId(bext, "bext");
    Put32(bext, 5);
    Append(bext, Ramp(5, 1));
    MemoryConverter m(
        Riff({bext, Chunk("fmt ", PcmFormat(1, 8, 8000)), Chunk("data", Ramp(50, 4))}));
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.Whole(), Ramp(50, 4));
}

TEST_F(WaveSource, SixteenByteFormatGetsBitsFromBlockAlign) {
    // States 8 bits, but two channels in a 4-byte frame are 16 bits each.
    MemoryConverter m(Wave(FormatBody(1, 2, 8000, 32000, 4, 8), Ramp(64, 1)));
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.conv.OutputFormat.wBitsPerSample, 16);
    EXPECT_EQ(m.conv.OutputFormat.cbSize, 0);
}

// The block align of PCM is its channels times its bytes a sample, whatever the field says, in
// both readers: a frame that gives no bits a device plays leaves the stated bits standing.
TEST_F(WaveSource, PcmBlockAlignFollowsTheChannelsAndBits) {
    struct Case {
        const char* name;
        Bytes format;
        uint16_t bits, align;
    } cases[] = {
        {"16-byte, 16-bit stereo stating 8", FormatBody(1, 2, 8000, 32000, 8, 16), 16, 4},
        {"16-byte, 16-bit stereo stating 0", FormatBody(1, 2, 8000, 32000, 0, 16), 16, 4},
        {"18-byte, 16-bit stereo stating 2", FormatBody(1, 2, 8000, 32000, 2, 16, true), 16, 4},
        {"18-byte, 16-bit stereo stating 8", FormatBody(1, 2, 8000, 32000, 8, 16, true), 16, 4},
        {"18-byte, 8-bit mono stating 4", FormatBody(1, 1, 8000, 8000, 4, 8, true), 8, 1},
    };
    for (const Case& c : cases) {
        for (int32_t mask : {0, static_cast<int32_t>(kDisablePcmWave)}) {
            SCOPED_TRACE(testing::Message() << c.name << (mask ? ", compressed reader" : ""));
            g_SoundDecoderDisableMask = mask;
            MemoryConverter m(Wave(c.format, Ramp(64, 1)));
            ASSERT_EQ(m.result, 0);
            EXPECT_EQ(m.conv.OutputFormat.wBitsPerSample, c.bits);
            EXPECT_EQ(m.conv.OutputFormat.nBlockAlign, c.align);
            EXPECT_EQ(m.conv.OutputFormat.nAvgBytesPerSec, 8000u * c.align);
            EXPECT_EQ(m.Whole(), Ramp(64, 1));
        }
    }
}

TEST_F(WaveSource, HostileHeadersAreRefusedCleanly) {
    const Bytes good_fmt = PcmFormat(2, 16, 22050);
    Bytes huge_skip;
    PutId(huge_skip, "LIST");
    Put32(huge_skip, 0xFFFFFFFFu);
    Bytes huge_fmt;
    PutId(huge_fmt, "fmt ");
    Put32(huge_fmt, 0x7FFFFFF0u);
    Append(huge_fmt, good_fmt);
    Bytes huge_bext;
    PutId(huge_bext, "bext");
    Put32(huge_bext, 0xFFFFFFF8u);
    Bytes short_fmt = good_fmt;
    short_fmt.resize(12);
    const Bytes data = Chunk("data", Ramp(64, 1));
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"zero channels", Wave(FormatBody(1, 0, 22050, 88200, 4, 16), Ramp(64, 1))},
        // A zero block align alone is worked out from the channels and bits.
        {"zero channels and block align", Wave(FormatBody(1, 0, 22050, 88200, 0, 16), Ramp(64, 1))},
        {"fmt shorter than its fields", Riff({Chunk("fmt ", short_fmt), data})},
        {"fmt past the end", Riff({huge_fmt})},
        {"skipped chunk past the end", Riff({Chunk("fmt ", good_fmt), huge_skip, data})},
        {"bext past the end", Riff({huge_bext, Chunk("fmt ", good_fmt), data})},
        {"compressed, zero channels",
         Wave(FormatBody(0x11, 0, 22050, 11100, 512, 4, true, {0xF9, 1}), Ramp(512, 1))},
        {"MS ADPCM without its coefficients",
         Wave(FormatBody(2, 1, 22050, 11100, 512, 4, true, {0xF4, 3, 7, 0}), Ramp(512, 1))},
        {"cbSize past the chunk",
         Wave(FormatBody(2, 1, 22050, 11100, 512, 4, true, {}), Ramp(512, 1))},
        {"refused tag",
         Wave(FormatBody(0x161, 2, 44100, 16000, 2048, 16, true, Ramp(10, 0)), Ramp(4096, 1))},
        {"extensible tag",
         Wave(FormatBody(0xFFFE, 2, 44100, 176400, 4, 16, true, Ramp(22, 0)), Ramp(64, 1))},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"empty", Bytes{}},
    };
    // The cbSize case: the chunk is 18 bytes but says 40 more follow.
    cases[8].file[36] = 40;
    const int live = CountLiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            MemoryConverter m(c.file);
            EXPECT_EQ(m.result, -1);
            EXPECT_EQ(m.conv.IsSetUp, 0u);
        }
        EXPECT_EQ(CountLiveBlocks(), live);
    }
}

// A data chunk that states more than the file holds (a cut recording) gives what is there, in
// whole frames, and is never read or allocated by its stated size.
TEST_F(WaveSource, TruncatedDataChunkGivesTheWholeFramesTheFileHolds) {
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t stated, held, frames_bytes;
    } cases[] = {
        {"stereo cut at a frame", 2, 1000, 100, 100},
        {"mono cut inside a sample", 1, 1000, 101, 100},
        {"stereo cut inside a frame", 2, 1000, 103, 100},
        {"states 4 GB", 2, 0xFFFFFFF0u, 100, 100},
        {"nothing after the header", 2, 1000, 0, 0},
    };
    const int live = CountLiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        PutId(data, "data");
        Put32(data, c.stated);
        Append(data, Ramp(c.held, 5));
        const Bytes file = Riff({Chunk("fmt ", PcmFormat(c.channels, 16, 22050)), data});
        const Bytes expected = Ramp(c.frames_bytes, 5);
        {
            MemoryConverter m(file);
            ASSERT_EQ(m.result, 0);
            EXPECT_EQ(m.conv.Kind, kConverterPcmWave);
            EXPECT_EQ(GetSoundConverterDestSize(&m.conv), static_cast<int>(c.frames_bytes));
            EXPECT_EQ(m.Whole(), expected);
            // Block by block too, as a stream sound reads it: then the end.
            ASSERT_EQ(SeekSoundConverter(&m.conv, 1000), 0);
            ASSERT_EQ(SeekSoundConverter(&m.conv, 0), 0);
            EXPECT_EQ(m.Read(4096), expected);
            EXPECT_EQ(m.Read(4096), Bytes{});
        }
        {
            // The compressed reader walks the same chunk and holds it in memory.
            g_SoundDecoderDisableMask = kDisablePcmWave;
            MemoryConverter m(file);
            g_SoundDecoderDisableMask = 0;
            ASSERT_EQ(m.result, 0);
            EXPECT_EQ(m.conv.Kind, kConverterAcm);
            EXPECT_LE(m.conv.Acm.SourceSize, c.held);
            EXPECT_EQ(m.Whole(), expected);
        }
        EXPECT_EQ(CountLiveBlocks(), live);
    }
}

// Compressed WAVE cut inside a block decodes the whole blocks before the cut.
TEST_F(WaveSource, TruncatedCompressedWaveDecodesItsWholeBlocks) {
    WriteToneWave("ima_in.wav", 6 * 505, 1, 22050);
    RunTool("sox ima_in.wav -e ima-adpcm ima.wav");
    const Bytes file = ReadFile("ima.wav");
    MemoryConverter full(file);
    ASSERT_EQ(full.result, 0);
    ASSERT_EQ(full.conv.Kind, kConverterAcm);
    const Bytes whole = full.Whole();
    ASSERT_EQ(whole.size(), 6u * 505 * 2);
    // Half of the fourth block is cut away: three blocks of 505 frames stay.
    const uint32_t block = full.conv.Acm.SourceFormat->nBlockAlign;
    ASSERT_EQ(block, 256u);
    const Bytes cut(file.begin(), file.begin() + full.conv.DataPosition + 3 * block + block / 2);
    MemoryConverter m(cut);
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.Whole(), Bytes(whole.begin(), whole.begin() + 3 * 505 * 2));
}

// The stated byte rate is never used: blocks and stream rings sized from a wrong one would be
// empty, a few bytes or huge. Both readers state it again from the rate and the frame.
TEST_F(WaveSource, ByteRateComesFromTheSampleRateAndTheFrame) {
    for (uint32_t avg : {0u, 1u, 4u, 1000u, 88199u, 176400u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        SCOPED_TRACE(avg);
        for (int32_t mask : {0, int32_t{kDisablePcmWave}}) {
            g_SoundDecoderDisableMask = mask;
            MemoryConverter m(Wave(FormatBody(1, 2, 22050, avg, 4, 16), Ramp(64, 1)));
            ASSERT_EQ(m.result, 0);
            EXPECT_EQ(m.conv.Kind, mask == 0 ? kConverterPcmWave : kConverterAcm);
            EXPECT_EQ(m.conv.OutputFormat.nAvgBytesPerSec, 88200u);
            EXPECT_EQ(m.conv.BlockSize, 88200u);
            EXPECT_EQ(m.Whole(), Ramp(64, 1));
        }
    }
    // A rate whose second of frames no block may hold is refused by both.
    for (int32_t mask : {0, int32_t{kDisablePcmWave}}) {
        g_SoundDecoderDisableMask = mask;
        MemoryConverter m(Wave(FormatBody(1, 2, 0xFFFFFFF0u, 88200, 4, 16), Ramp(64, 1)));
        EXPECT_EQ(m.result, -1);
    }
}

// WAVE_FORMAT_EXTENSIBLE whose sub-format is PCM reads as the PCM it holds; another sub-format,
// or an extension too short to name one, is refused as before.
TEST_F(WaveSource, ExtensiblePcmReadsAsItsSubFormat) {
    auto extensible = [](uint16_t channels, uint16_t bits, uint16_t sub_format, uint16_t extra) {
        Bytes ext;
        Put16(ext, bits);
        Put32(ext, channels == 1 ? 4 : 3);
        Put16(ext, sub_format);
        Append(ext, {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
        ext.resize(extra);
        const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
        return FormatBody(0xFFFE, channels, 22050, 22050u * align, align, bits, true, ext);
    };
    struct Case {
        const char* name;
        Bytes format;
        bool loads;
        uint16_t channels, bits;
    } cases[] = {
        {"PCM 16-bit stereo", extensible(2, 16, 1, 22), true, 2, 16},
        {"PCM 8-bit mono", extensible(1, 8, 1, 22), true, 1, 8},
        {"IEEE float", extensible(2, 32, 3, 22), false, 0, 0},
        {"extension cut short", extensible(2, 16, 1, 20), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = Ramp(c.loads ? 40u * c.channels * c.bits / 8 : 64, 7);
        for (int32_t mask : {0, int32_t{kDisablePcmWave}}) {
            g_SoundDecoderDisableMask = mask;
            MemoryConverter m(Riff({Chunk("JUNK", Ramp(5, 0)), Chunk("fmt ", c.format),
                                    Chunk("data", data)}));
            ASSERT_EQ(m.result, c.loads ? 0 : -1);
            if (!c.loads) continue;
            WAVEFORMATEX f;
            EXPECT_EQ(m.Whole(&f), data);
            EXPECT_EQ(f.wFormatTag, 1);
            EXPECT_EQ(f.nChannels, c.channels);
            EXPECT_EQ(f.wBitsPerSample, c.bits);
            EXPECT_EQ(f.cbSize, 0);
        }
    }
}

// A data chunk that states part of a frame at its end, the file holding all of it: the part is
// no sound, and a stream that reads it would shift every frame after it.
TEST_F(WaveSource, DataSizeIsTrimmedToWholeFrames) {
    for (uint16_t channels : {1, 2}) {
        for (uint32_t rest = 0; rest < 2u * channels; ++rest) {
            SCOPED_TRACE(testing::Message() << channels << "ch, " << rest << " bytes over");
            const Bytes frames = Ramp(400u * channels, 3);
            Bytes data = frames;
            Append(data, Ramp(rest, 9));
            const Bytes file = Riff({Chunk("fmt ", PcmFormat(channels, 16, 22050)),
                                     Chunk("data", data), Chunk("LIST", Ramp(6, 1))});
            MemoryConverter m(file);
            ASSERT_EQ(m.result, 0);
            EXPECT_EQ(GetSoundConverterDestSize(&m.conv), static_cast<int>(frames.size()));
            EXPECT_EQ(m.Whole(), frames);
            // Block by block too, as a stream sound reads it, after a seek away and back.
            ASSERT_EQ(SeekSoundConverter(&m.conv, 1000), 0);
            ASSERT_EQ(SeekSoundConverter(&m.conv, 0), 0);
            EXPECT_EQ(m.Read(4096), frames);
        }
    }
}

// Compressed WAVE made by sox decodes to what sox itself decodes from the same file.
TEST_F(WaveSource, CompressedWaveMatchesSoxDecode) {
    struct Case {
        const char* name;
        const char* encode;
        int frames, channels, rate;
    } cases[] = {
        {"ms_adpcm", "-e ms-adpcm", 3 * 1012, 2, 22050},
        {"ms_adpcm_mono", "-e ms-adpcm", 2 * 1012, 1, 44100},
        {"ima_adpcm", "-e ima-adpcm", 5 * 505, 2, 22050},
        {"ima_adpcm_mono", "-e ima-adpcm", 4 * 1017, 1, 44100},
        {"alaw", "-e a-law -b 8", 3000, 2, 8000},
        {"ulaw", "-e u-law -b 8", 3000, 1, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        WriteToneWave(name + "_in.wav", c.frames, c.channels, c.rate);
        RunTool("sox " + name + "_in.wav " + c.encode + " " + name + ".wav");
        RunTool("sox " + name + ".wav -t raw -e signed-integer -b 16 " + name + ".raw");
        const Bytes reference = ReadFile(name + ".raw");
        ASSERT_FALSE(reference.empty());
        MemoryConverter m(ReadFile(name + ".wav"));
        ASSERT_EQ(m.result, 0);
        EXPECT_EQ(m.conv.Kind, kConverterAcm);
        EXPECT_EQ(m.conv.OutputFormat.wBitsPerSample, 16);
        EXPECT_EQ(m.conv.OutputFormat.nChannels, c.channels);
        const Bytes pcm = m.Whole();
        EXPECT_EQ(FirstDifference(pcm, reference), -1) << pcm.size() << " " << reference.size();
    }
}

}  // namespace
