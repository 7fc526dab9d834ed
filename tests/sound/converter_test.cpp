// The converter's dispatchers: the try order and its mask, block delivery, seeking on every
// kind of source, and the small file operations.
#include <set>

#include "library/system/log.h"
#include "tests/sound/converter_fixtures.h"
#include "tests/sound/ogg_fixture.h"
#include "tests/support/system_log_text.h"

namespace {

using namespace converter_test;

// Some tests change g_SoundDecoderDisableMask, one clears an entry of g_Acm, and none puts them
// back. SetUp resets the mask and loads the compression manager again so that one test's changes
// do not reach the next.
class Converter : public ::testing::Test {
  protected:
    void SetUp() override {
        g_SoundDecoderDisableMask = 0;
        LoadAcm();
    }
};

Bytes PcmWave() {
    return Wave(PcmFormat(2, 16, 22050), Tone16(22050, 2, 22050));
}

// `name` goes into both scratch file names, so callers pass different names to keep their files
// apart. An IMA ADPCM block with 256 bytes per channel holds (256 - 4) * 2 + 1 = 505 frames, so
// the input fills five such blocks exactly.
Bytes ImaWave(const std::string& name) {
    WriteToneWave(name + "_in.wav", 5 * 505, 2, 22050);
    RunTool("sox " + name + "_in.wav -e ima-adpcm " + name + ".wav");
    return ReadFile(name + ".wav");
}

TEST_F(Converter, DisableMaskRemovesSources) {
    const Bytes wave = PcmWave();
    const Bytes mp3 = LameMp3("mask", 4000, 2, 44100, "-b 128");
    struct Case {
        // In two's complement -5 has every bit set but the one worth 4, so that row leaves one
        // source enabled and both files here must be refused; 31 sets the five lowest bits.
        int32_t mask;
        const Bytes* file;
        int result;
        int32_t kind;
    } cases[] = {
        {0, &wave, 0, kConverterPcmWave},
        {kDisablePcmWave, &wave, 0, kConverterAcm},
        {kDisablePcmWave | kDisableAcmWave, &wave, -1},
        {31, &wave, -1},
        {31, &mp3, -1},
        {-5, &wave, -1},  // Ogg Vorbis only
        {-5, &mp3, -1},
        {0, &mp3, 0, kConverterAcm},
        {kDisableMp3Acm, &mp3, 0, kConverterDecodedMp3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // The mask has to be in place before MemoryConverter is built, because the constructor
        // performs the open that consults it.
        g_SoundDecoderDisableMask = c.mask;
        MemoryConverter m(*c.file);
        EXPECT_EQ(m.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(m.conv.Kind, c.kind);
        }
    }
}

TEST_F(Converter, MissingEntryPointsRefuseTheCompressedSources) {
    // With this entry null the open must pass the compression manager over instead of calling
    // through the pointer.
    g_Acm.StreamConvert = nullptr;
    const Bytes file = LameMp3("no_convert", 4000, 2, 44100, "-b 128");
    {
        MemoryConverter mp3(file);  // the filter graph takes it instead
        EXPECT_EQ(mp3.result, 0);
        EXPECT_EQ(mp3.conv.Kind, kConverterDecodedMp3);
    }
    // With the filter graph masked as well, nothing is left to take the MP3. The PCM file still
    // opens, as its samples need no StreamConvert.
    g_SoundDecoderDisableMask = kDisableMp3DirectShow;
    MemoryConverter mp3(file);
    EXPECT_EQ(mp3.result, -1);
    MemoryConverter pcm(PcmWave());
    EXPECT_EQ(pcm.result, 0);
}

TEST_F(Converter, BlockReadsStopAtTheEnd) {
    for (const Bytes& file :
         {PcmWave(), ImaWave("end"), LameMp3("end", 4000, 2, 44100, "-b 128")}) {
        MemoryConverter whole(file);
        ASSERT_EQ(whole.result, 0);
        const Bytes all = whole.Whole();
        MemoryConverter m(file);
        ASSERT_EQ(m.result, 0);
        const Bytes first = m.Read(static_cast<int>(all.size()) - 1000);
        // Asking for 5000 bytes with 1000 left gives a short block, and EndReached must then be
        // set.
        EXPECT_EQ(m.Read(5000).size(), 1000u);
        EXPECT_EQ(m.conv.EndReached, 1u);
        // At the end a read answers 0, not -1, and accepts a null buffer because there is nothing
        // to deliver. OutputPosition counts bytes handed out, so neither the short read nor this
        // empty one may push it past all.size().
        EXPECT_EQ(ReadSoundConverterBlock(&m.conv, nullptr, 100), 0);
        EXPECT_EQ(m.conv.OutputPosition, all.size());
    }
    // A zeroed converter was never opened. The -1 lets a caller tell that from the 0 of a finished
    // sound.
    SoundConverter idle{};
    uint8_t b[4];
    EXPECT_EQ(ReadSoundConverterBlock(&idle, b, 4), -1);
    EXPECT_EQ(TerminateSoundConverter(&idle), -1);
}

// Reads after seeks give the same bytes as the whole conversion at those places, on every
// kind of source. A seek back into the start must not hand out what was left of the old block.
TEST_F(Converter, SeeksLandWhereTheWholeConversionSays) {
    struct Case {
        const char* name;
        Bytes file;
        uint32_t preroll;
        int32_t mask = 0;
    } cases[] = {
        {"pcm", PcmWave(), 0},
        {"ima", ImaWave("seek"), 0},
        {"mp3", LameMp3("seek", 30000, 2, 44100, "-b 160"), 0},
        {"mp3 with a pre-rolled spare", LameMp3("seek2", 30000, 2, 44100, "-b 160"), 60000},
        {"ogg", ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 30000), 2, 44100), 0},
        {"mp3 through the filter graph", LameMp3("seek3", 30000, 2, 44100, "-b 160"), 0,
         kDisableMp3Acm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_SoundDecoderDisableMask = c.mask;
        MemoryConverter whole(c.file);
        ASSERT_EQ(whole.result, 0);
        const Bytes all = whole.Whole();
        const int align = whole.conv.OutputFormat.nBlockAlign;
        MemoryConverter m(c.file);
        ASSERT_EQ(m.result, 0);
        m.conv.PrerollTarget = c.preroll;
        // `sample` counts frames, `n` counts bytes. Both ends of the wanted range are clamped to
        // the data, so a request that runs over the end expects the short remainder: with 4-byte
        // frames, n = 4000 from 100 frames before the end gives 400 bytes.
        auto expect_at = [&](int sample, int n) {
            SCOPED_TRACE(sample);
            EXPECT_EQ(SeekSoundConverter(&m.conv, sample), 0);
            const size_t from = static_cast<size_t>(sample) * align;
            Bytes want(all.begin() + static_cast<long>(std::min(from, all.size())),
                       all.begin() + static_cast<long>(std::min(from + n, all.size())));
            EXPECT_EQ(FirstDifference(m.Read(n), want), -1);
        };
        // The order of these calls matters. The seek to 0 comes while the first block is partly
        // read, and its own read ends after 1000 bytes, which with 4-byte frames is frame 250, the
        // place the next seek names.
        EXPECT_EQ(m.Read(1000), Bytes(all.begin(), all.begin() + 1000));
        expect_at(0, 1000);   // back into the start of the first block
        expect_at(250, 400);  // at the current position: ignored
        expect_at(2000, 3000);
        expect_at(1000, 500);
        expect_at(static_cast<int>(all.size() / align) - 100, 4000);
        expect_at(12000, 2000);
        expect_at(3, 200);
        // Past the end, then back.
        EXPECT_EQ(SeekSoundConverter(&m.conv, static_cast<int>(all.size() / align) + 5000), 0);
        // The seek past the end succeeds, and the read is what shows that nothing is there. The
        // end is not final: the seek to 0 below must bring the whole sound back.
        EXPECT_EQ(m.Read(100).size(), 0u);
        expect_at(0, static_cast<int>(all.size()));
    }
}

// A seek back from the end of the data lands where it says and the rest of the sound follows,
// on short sounds (a few frames) and long ones of every kind. The converter gets to its end by
// a seek far past it or by reading all it holds.
TEST_F(Converter, SeeksBackFromTheEndDeliverTheSoundFromThere) {
    // IMA ADPCM and MS ADPCM of `blocks` mono blocks of two frames each.
    auto ima = [](int blocks) {
        Bytes extra;
        Put16(extra, 2);  // frames per block: the header's seed and one nibble
        Bytes data = Ramp(8 * static_cast<size_t>(blocks), 3);
        // Byte 2 of a block's header is the step index, which IMA ADPCM limits to 88. The ramp
        // would put changing values there, so each block gets a valid one.
        for (int b = 0; b < blocks; ++b) data[8 * b + 2] = 30;
        return Wave(FormatBody(0x11, 1, 8000, 16000, 8, 4, true, extra), data);
    };
    auto ms_adpcm = [](int blocks) {
        Bytes extra;
        Put16(extra, 2);  // frames per block: the header's two seeds
        // One coefficient pair, 256 and 0. MS ADPCM scales coefficients by 256, so this predicts
        // the previous sample unchanged.
        Put16(extra, 1);
        Put16(extra, 256);
        Put16(extra, 0);
        Bytes data = Ramp(8 * static_cast<size_t>(blocks), 9);
        // The first byte of a mono block picks the coefficient pair. The format lists a single
        // pair, so 0 is the one valid index.
        for (int b = 0; b < blocks; ++b) data[8 * b] = 0;
        return Wave(FormatBody(2, 1, 8000, 16000, 8, 4, true, extra), data);
    };
    auto g711 = [](uint16_t tag, uint16_t channels, size_t bytes) {
        // G.711 stores one byte per sample, so a frame takes `channels` bytes: four bytes of
        // stereo make two frames, three bytes of mono make three.
        return Wave(FormatBody(tag, channels, 8000, 8000u * channels, channels, 8), Ramp(bytes, 1));
    };
    struct Case {
        const char* name;
        Bytes file;
        int32_t mask = 0;
    } cases[] = {
        {"pcm, 1 frame", Wave(PcmFormat(2, 16, 22050), Ramp(4, 1))},
        {"pcm, 2 frames", Wave(PcmFormat(2, 16, 22050), Ramp(8, 2))},
        {"pcm, 3 frames", Wave(PcmFormat(2, 16, 22050), Ramp(12, 3))},
        {"pcm, 10 frames", Wave(PcmFormat(2, 16, 22050), Ramp(40, 4))},
        {"pcm, 8 bits, 5 frames", Wave(PcmFormat(1, 8, 8000), Ramp(5, 5))},
        {"pcm, long", PcmWave()},
        {"pcm through the compression manager, 2 frames", Wave(PcmFormat(2, 16, 22050), Ramp(8, 6)),
         kDisablePcmWave},
        {"mu-law, 2 frames", g711(7, 2, 4)},
        {"a-law, 3 frames", g711(6, 1, 3)},
        {"mu-law, long", g711(7, 1, 20000)},
        {"ima adpcm, 2 blocks of 2 frames", ima(2)},
        {"ima adpcm, long", ImaWave("back")},
        {"ms adpcm, 1 block of 2 frames", ms_adpcm(1)},
        {"ms adpcm, 3 blocks of 2 frames", ms_adpcm(3)},
        {"mp3, a few frames", LameMp3("back_short", 200, 2, 44100, "-b 128")},
        {"mp3, long", LameMp3("back_long", 30000, 2, 44100, "-b 160")},
        {"mp3 through the filter graph, a few frames",
         LameMp3("back_short2", 200, 2, 44100, "-b 128"), kDisableMp3Acm},
        {"mp3 through the filter graph, long", LameMp3("back_long2", 30000, 2, 44100, "-b 160"),
         kDisableMp3Acm},
        {"ogg, 2 frames", ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 2), 2, 44100)},
        {"ogg, 3 frames", ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 22050, 3), 1, 22050)},
        {"ogg, long", ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 30000), 2, 44100)},
    };
    // kReadAll asks for exactly the bytes the sound has, so that read can be filled; kReadPast
    // asks for one more and comes up short. Seeking back has to work from either state.
    enum Way { kSeekPast, kReadAll, kReadPast };
    const char* const way_names[] = {"seek far past the end", "read all it holds",
                                     "read past the end"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_SoundDecoderDisableMask = c.mask;
        MemoryConverter fresh(c.file);
        ASSERT_EQ(fresh.result, 0);
        const int align = fresh.conv.OutputFormat.nBlockAlign;
        const Bytes all = fresh.Read(1 << 24);
        const int frames = static_cast<int>(all.size()) / align;
        // Without frames, frames - 1 below would be -1, a negative seek target.
        ASSERT_GT(frames, 0);
        for (Way way : {kSeekPast, kReadAll, kReadPast}) {
            // The set drops repeated positions on short sounds: one frame gives {0, 0, 0} and a
            // single seek, two frames give {0, 1, 1} and two seeks.
            for (int sample : std::set<int>{0, frames / 2, frames - 1}) {
                SCOPED_TRACE(std::string(way_names[way]) + ", back to " + std::to_string(sample));
                MemoryConverter m(c.file);
                ASSERT_EQ(m.result, 0);
                if (way == kSeekPast) SeekSoundConverter(&m.conv, frames + 100);
                if (way == kReadAll) m.Read(static_cast<int>(all.size()));
                if (way == kReadPast) m.Read(static_cast<int>(all.size()) + 1);
                EXPECT_EQ(SeekSoundConverter(&m.conv, sample), 0);
                // The extra 1000 bytes leave room for surplus output, so a seek that delivers too
                // much shows as a wrong size.
                const Bytes got = m.Read(static_cast<int>(all.size()) + 1000);
                const Bytes want(all.begin() + static_cast<long>(sample) * align, all.end());
                EXPECT_EQ(got.size(), want.size());
                EXPECT_EQ(FirstDifference(got, want), -1);
            }
        }
    }
}

// Blocks larger than one conversion's usual 2048 source bytes still decode.
TEST_F(Converter, AdpcmBlocksLongerThanTheChunkDecode) {
    const uint16_t align = 4096;
    // A block has a 4-byte header holding one sample, then two samples per byte: (4096 - 4) * 2 +
    // 1 = 8185. Three blocks give 3 * 8185 * 2 = 49110 bytes of 16-bit mono.
    const uint16_t samples = (align - 4) * 2 + 1;
    Bytes extra;
    Put16(extra, samples);
    Bytes format = FormatBody(0x11, 1, 22050, 22050 * align / samples, align, 4, true, extra);
    Bytes data = Ramp(3 * align, 5);
    for (int b = 0; b < 3; ++b) data[b * align + 2] = 20;  // a valid step index
    MemoryConverter m(Wave(format, data));
    ASSERT_EQ(m.result, 0);
    const Bytes pcm = m.Whole();
    EXPECT_EQ(pcm.size(), 3u * samples * 2);

    // The same data in one conversion straight through the compression manager.
    HACMSTREAM s = nullptr;
    WAVEFORMATEX out = m.conv.OutputFormat;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, reinterpret_cast<WAVEFORMATEX*>(format.data()), &out,
                            nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              0u);
    // The 100 spare bytes let the direct conversion produce more than the converter did;
    // cbDstLengthUsed then cuts the buffer to the real length for the comparison.
    Bytes direct(pcm.size() + 100);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof(h);
    h.pbSrc = data.data();
    h.cbSrcLength = static_cast<DWORD>(data.size());
    h.pbDst = direct.data();
    h.cbDstLength = static_cast<DWORD>(direct.size());
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), 0u);
    ASSERT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
    acmStreamUnprepareHeader(s, &h, 0);
    acmStreamClose(s, 0);
    direct.resize(h.cbDstLengthUsed);
    EXPECT_EQ(FirstDifference(pcm, direct), -1);
}

TEST(ConverterHelpers, SamplesToMilliseconds) {
    struct Case {
        // The division truncates: 22049 * 1000 / 22050 is about 999.95 and gives 999. 2147483647 *
        // 1000 equals 500 * 2^32 - 1000, which is why its low 32 bits read as -1000.
        int samples, rate, ms;
    } cases[] = {
        {44100, 44100, 1000},   {22049, 22050, 999},
        {0, 8000, 0},           {2147483647, 44100, 48695774},  // needs the wide product
        {2147483647, 1, -1000},                                 // the low 32 bits of 2147483647000
        {1000, 0, 0},                                           // no rate: no division
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplesToMilliseconds(c.samples, c.rate), c.ms) << c.samples << "/" << c.rate;
}

TEST(ConverterHelpers, WaveFileImageRoundTrips) {
    WAVEFORMATEX f{1, 1, 8000, 8000, 1, 8, 0};
    const Bytes pcm = Ramp(100, 1);
    void* image = nullptr;
    int size = 0;
    // 12 bytes of RIFF header, 8 + 18 for the format chunk, 8 for the data chunk's header and 100
    // of samples make 146. The RIFF size leaves out the first 8 bytes, hence 138. The format ends
    // with a zero cbSize at offset 36, so "data" starts at 38.
    ASSERT_EQ(BuildWaveFileImage(&image, &size, &f, 18, pcm.data(), 100), 0);
    const Bytes bytes(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size);
    FreeMemory(image);
    ASSERT_EQ(size, 146);
    EXPECT_EQ(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24), 138);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 38), std::string(2, '\0'));
    EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "data");
    MemoryConverter m(bytes);
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.Whole(), pcm);

    doriz_test::StartLogHere();
    // 0x7FFFFFF0 plus 46 header bytes is 2147483678, more than a signed 32-bit int holds. The call
    // has to fail before it copies, since pcm has just 100 bytes.
    EXPECT_EQ(BuildWaveFileImage(&image, &size, &f, 18, pcm.data(), 0x7FFFFFF0), -1);
    const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "#:仮WAVEファイルイメージ用のメモリ確保に失敗しました");
}

TEST(ConverterHelpers, FilesAndStreamsIntoMemory) {
    doriz_test::StartLogHere();
    const Bytes content = Ramp(5000, 3);
    WriteFile("whole.bin", content);
    void* data = nullptr;
    int size = 0;
    ASSERT_EQ(LoadFileToMemory("whole.bin", &data, &size), 0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), content);
    FreeMemory(data);

    MemStream* mem = MemStreamOpen(content.data(), static_cast<int>(content.size()));
    StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    // Moves the stream off its start: getting the complete content back shows that
    // ReadStreamToMemory does not begin at the current position.
    MemStreamSeek(stream.data, 100, 0);
    ASSERT_EQ(ReadStreamToMemory(&stream, &data, &size), 0);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), content);
    EXPECT_EQ(MemStreamTell(stream.data), 5000);
    FreeMemory(data);
    MemStreamClose(stream.data);

    // Counted before the failing load, so a block left behind on the error path would show as a
    // difference.
    const int live = CountLiveBlocks();
    EXPECT_EQ(LoadFileToMemory("missing.wav", &data, &size), -1);
    EXPECT_EQ(CountLiveBlocks(), live);
    const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "#:右記のファイルのオープンに失敗しました：missing.wav");
}

}  // namespace
