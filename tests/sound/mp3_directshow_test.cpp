// MP3 conversion through the filter graph: the same PCM as the compression manager's route,
// and its failures with their log lines, nothing of the graph left behind.
#include "library/sound/sound_converter.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "platform/dshow/builtin_filters.h"
#include "tests/sound/converter_fixtures.h"
#include "tests/support/system_log_text.h"

namespace {

using namespace converter_test;

// Each test starts with no decoder masked and a fresh log. The mask is a global, so it is cleared
// on both sides of a test and cannot steer the next one onto another route.
class Mp3ThroughGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        g_SoundDecoderDisableMask = 0;
        LoadAcm();
        doriz_test::StartLogHere();
    }
    void TearDown() override {
        g_SoundDecoderDisableMask = 0;
        // Runs after the test body's locals are destroyed, so a filter still counted here was
        // leaked and is not merely held by a converter in scope.
        EXPECT_EQ(dshow::LiveFilterCount(), 0);
    }
    // Gives an empty string when the log has no lines, which is how a test asserts that nothing
    // was logged.
    static std::string LastLogLine() {
        const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        return lines.empty() ? std::string() : lines.back();
    }
};

TEST_F(Mp3ThroughGraph, GivesTheSamplesOfTheAcmRoute) {
    // The wave has to exist before lame runs, and tagged.mp3 before the table below reads it.
    WriteToneWave("tagged.wav", 9000, 2, 44100);
    RunTool("lame --quiet -b 128 --tt Title --ta Artist --add-id3v2 tagged.wav tagged.mp3");
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"stereo 44.1 kHz with its Info frame", LameMp3("stereo", 30000, 2, 44100, "-b 192")},
        {"MPEG-2 mono", LameMp3("mono", 11025, 1, 22050, "-m m -b 32")},
        {"ID3v1 and ID3v2 tags", ReadFile("tagged.mp3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the ACM route masked.
        g_SoundDecoderDisableMask = 0;
        MemoryConverter acm(c.file);
        ASSERT_EQ(acm.result, 0);
        ASSERT_EQ(acm.conv.Kind, kConverterAcm);
        WAVEFORMATEX acm_format{};
        const Bytes expected = acm.Whole(&acm_format);

        g_SoundDecoderDisableMask = kDisableMp3Acm;
        // Counted while `acm` and `expected` are alive, so their blocks are in both counts. The
        // inner scope destroys the graph's converter and its samples before the second count.
        const int live = CountLiveBlocks();
        {
            MemoryConverter graph(c.file);
            ASSERT_EQ(graph.result, 0);
            EXPECT_EQ(graph.conv.Kind, kConverterDecodedMp3);
            // A block is one second of output: 176400 bytes for 16-bit stereo at 44.1 kHz.
            EXPECT_EQ(graph.conv.BlockSize, graph.conv.OutputFormat.nAvgBytesPerSec);
            WAVEFORMATEX format{};
            const Bytes got = graph.Whole(&format);
            EXPECT_EQ(std::memcmp(&format, &acm_format, sizeof(format)), 0);
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_EQ(FirstDifference(got, expected), -1);
        }
        EXPECT_EQ(CountLiveBlocks(), live);
    }
}

TEST_F(Mp3ThroughGraph, DataNoFilterTakesFailsToBuildTheGraph) {
    // With the other routes masked, even a well-formed PCM wave falls through to the graph.
    g_SoundDecoderDisableMask =
        kDisablePcmWave | kDisableAcmWave | kDisableOggVorbis | kDisableMp3Acm;
    const int live = CountLiveBlocks();
    // A complete wave file, 5000 patterned bytes, and two bytes that begin like a frame header but
    // stop short of its four.
    for (const Bytes& file : {Wave(PcmFormat(2, 16, 22050), Tone16(22050, 2, 22050)), Ramp(5000, 9),
                              Bytes{0xFF, 0xFB}}) {
        MemoryConverter m(file);
        EXPECT_EQ(m.result, -1);
        // A whole line each time, so that the next line is a line of its own.
        EXPECT_EQ(LastLogLine(), "#:グラフの構築に失敗しました");
        WriteLog("next\n");
        EXPECT_EQ(LastLogLine(), "#:next");
    }
    EXPECT_EQ(CountLiveBlocks(), live);
}

TEST_F(Mp3ThroughGraph, AnEmptySourceLogsNothing) {
    g_SoundDecoderDisableMask = kDisableMp3Acm;
    MemoryConverter m(Bytes{});
    EXPECT_EQ(m.result, -1);
    // The result is the same -1 as for data no filter takes, but without the log line about the
    // graph.
    EXPECT_EQ(LastLogLine(), "");
}

TEST_F(Mp3ThroughGraph, TheProgramEndingStopsTheConversion) {
    const Bytes mp3 = LameMp3("quit", 20000, 2, 44100, "-b 128");
    g_SoundDecoderDisableMask = kDisableMp3Acm;
    const int live = CountLiveBlocks();
    // Set before the converter is built, so the conversion meets it while running. The checks up
    // to the reset are EXPECTs, which do not return early, so the global is put back even when one
    // fails.
    g_System.quit = 1;
    {
        MemoryConverter m(mp3);
        EXPECT_EQ(m.result, -1);
        EXPECT_EQ(m.conv.Decoded.DecodedData, nullptr);
    }
    g_System.quit = 0;
    EXPECT_EQ(LastLogLine(), "#:MP3変換の途中でソフトが終了しました");
    EXPECT_EQ(CountLiveBlocks(), live);
}

}  // namespace
