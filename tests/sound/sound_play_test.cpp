// Loading WAVE files into sound handles and playing them through the mixer: what comes out is
// compared sample for sample with what went in, on the scripted host's virtual clock.
#include <algorithm>
#include <climits>
#include <string>

#include "library/sound/sound_handles.h"
#include "library/sound/stream_sound.h"
#include "library/system/memory.h"
#include "platform/dsound/dsound_testing.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::MixerOutput;
using sound_test::Pcm16;
using sound_test::SoundModuleTest;
using sound_test::WaveImage;
using sound_test::WriteFile;

using sound_test::FramesAt;

class SoundPlayTest : public SoundModuleTest {
  protected:
    void SetUp() override {
        SoundModuleTest::SetUp();
        StartSound();
    }

    // A file of `frames` quiet 16-bit stereo frames at 44100 Hz; returns its PCM.
    std::vector<uint8_t> MakeStereo(const char* path, int frames, int seed = 1) {
        std::vector<uint8_t> pcm = Pcm16(frames, 2, seed);
        WriteFile(path, WaveImage(2, 16, 44100, pcm));
        return pcm;
    }

    std::vector<int16_t> Captured() { return host_->CapturedAudio(); }
};

TEST_F(SoundPlayTest, PcmWavePlaysSampleExact) {
    struct Case {
        int channels, bits;
    };
    for (Case c : {Case{1, 8}, Case{2, 8}, Case{1, 16}, Case{2, 16}}) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
        const int frames = 2000;
        std::vector<uint8_t> pcm;
        if (c.bits == 16) {
            pcm = Pcm16(frames, c.channels, c.channels);
        } else {
            for (int i = 0; i < frames * c.channels; ++i)
                pcm.push_back(static_cast<uint8_t>(i * 13 + 5));
        }
        WriteFile("t.wav", WaveImage(c.channels, c.bits, 44100, pcm));
        const int h = LoadSoundFile("t.wav", 1, -1);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundTotalSamples(h), frames);
        EXPECT_EQ(GetSoundTotalTimeMs(h), frames * 1000 / 44100);

        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
        EXPECT_EQ(IsSoundHandlePlaying(h), 1);
        Sleep(20);
        EXPECT_EQ(GetSoundCurrentTimeMs(h), 20);
        Sleep(40);  // past the end: silence follows
        EXPECT_EQ(IsSoundHandlePlaying(h), 0);

        std::vector<int16_t> expected = MixerOutput(pcm, c.channels, c.bits);
        expected.resize(static_cast<size_t>(FramesAt(60)) * 2, 0);
        EXPECT_EQ(Captured(), expected);
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// A recording cut short: its data chunk states one second but the file holds half of it, cut
// at a sample or inside one. Whole, streamed or through PlaySoundFile, the half second loads,
// reports its own length and plays, then silence.
TEST_F(SoundPlayTest, CutRecordingPlaysTheHalfSecondItHolds) {
    const std::vector<uint8_t> second = Pcm16(44100, 1, 5);
    const std::vector<uint8_t> half(second.begin(), second.begin() + 44100);
    std::vector<int16_t> expected = MixerOutput(half, 1, 16);
    expected.resize(static_cast<size_t>(FramesAt(720)) * 2, 0);
    enum Route { kWhole, kStream, kPlaySoundFile };
    for (int extra : {0, 1}) {
        std::vector<uint8_t> file = WaveImage(1, 16, 44100, second);
        file.resize(44 + half.size() + static_cast<size_t>(extra));
        WriteFile("cut.wav", file);
        for (Route route : {kWhole, kStream, kPlaySoundFile}) {
            SCOPED_TRACE(testing::Message() << "extra byte " << extra << ", route " << route);
            host_->ClearCapturedAudio();
            int h = -1;
            if (route == kPlaySoundFile) {
                ASSERT_EQ(PlaySoundFile("cut.wav", 1), 0);
                h = g_PlaySoundFileHandle;
                ASSERT_NE(h, -1);
            } else {
                if (route == kStream) SetSoundCreateMode(2);
                h = LoadSoundFile("cut.wav", 1, -1);
                SetSoundCreateMode(0);
                ASSERT_NE(h, -1);
                EXPECT_EQ(GetSoundData(h)->SoundKind, route == kStream ? 1 : 0);
                ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
            }
            EXPECT_EQ(GetSoundTotalSamples(h), 22050);
            EXPECT_EQ(GetSoundTotalTimeMs(h), 500);
            for (int t = 0; t < 720; t += 30) {
                Sleep(30);
                ProcessAllStreamSounds();
            }
            EXPECT_EQ(IsSoundHandlePlaying(h), 0);
            EXPECT_EQ(Captured(), expected);
            if (route != kPlaySoundFile) {
                EXPECT_EQ(DeleteSoundHandle(h), 0);
            }
        }
    }
}

TEST_F(SoundPlayTest, ThreeBuffersOverlapAndTheFourthPlayRestartsTheFirst) {
    const int frames = FramesAt(50);
    const std::vector<uint8_t> pcm = MakeStereo("fx.wav", frames);
    const std::vector<int16_t> one = MixerOutput(pcm, 2, 16);
    const int live = dsound::LiveObjectCount();
    const int h = LoadSoundFile("fx.wav", 3, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(dsound::LiveObjectCount(), live + 3);  // the original and two duplicates

    host_->ClearCapturedAudio();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
        Sleep(10);
    }
    Sleep(60);

    // Starts at 0, 10, 20 ms; the fourth, at 30 ms, cuts the first and plays whole.
    const int starts[4] = {0, FramesAt(10), FramesAt(20), FramesAt(30)};
    const int total = FramesAt(100);
    std::vector<int32_t> sum(static_cast<size_t>(total) * 2, 0);
    for (int k = 0; k < 4; ++k) {
        const int end = k == 0 ? starts[3] : std::min(total, starts[k] + frames);
        for (int t = starts[k]; t < end; ++t) {
            sum[2 * t] += one[2 * (t - starts[k])];
            sum[2 * t + 1] += one[2 * (t - starts[k]) + 1];
        }
    }
    const std::vector<int16_t> expected(sum.begin(), sum.end());
    EXPECT_EQ(Captured(), expected);
}

TEST_F(SoundPlayTest, PlayTypeZeroWaitsForTheEnd) {
    const int frames = FramesAt(200);
    const std::vector<uint8_t> pcm = MakeStereo("wait.wav", frames);
    const int h = LoadSoundFile("wait.wav", 1, -1);
    ASSERT_NE(h, -1);
    host_->ClearCapturedAudio();
    const uint64_t before = host_->PeekMicroseconds();
    ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);
    const uint64_t waited = host_->PeekMicroseconds() - before;
    EXPECT_GE(waited, 200000u);
    EXPECT_LT(waited, 203000u);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    std::vector<int16_t> out = Captured();
    ASSERT_GE(out.size(), static_cast<size_t>(frames) * 2);
    out.resize(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(out, MixerOutput(pcm, 2, 16));

    // The end of the program ends the wait at once.
    g_System.quit = 1;
    const uint64_t again = host_->PeekMicroseconds();
    ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);
    EXPECT_LT(host_->PeekMicroseconds() - again, 1000u);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    g_System.quit = 0;
}

TEST_F(SoundPlayTest, LoopedSoundRepeatsWithoutAGapUntilStopped) {
    const int frames = 1000;
    const std::vector<uint8_t> pcm = MakeStereo("loop.wav", frames, 3);
    const std::vector<int16_t> one = MixerOutput(pcm, 2, 16);
    const int h = LoadSoundFile("loop.wav", 1, -1);
    ASSERT_NE(h, -1);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 3, 1), 0);
    Sleep(100);
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    const int played = FramesAt(100);
    Sleep(10);
    const std::vector<int16_t> out = Captured();
    ASSERT_EQ(out.size(), static_cast<size_t>(FramesAt(110)) * 2);
    for (int t = 0; t < played; ++t) {
        ASSERT_EQ(out[2 * t], one[2 * (t % frames)]) << t;
        ASSERT_EQ(out[2 * t + 1], one[2 * (t % frames) + 1]) << t;
    }
    for (size_t i = 2 * played; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

    // Stop keeps the position: a play with fromStart 2 continues where it stood.
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 2), 0);
    Sleep(10);
    const std::vector<int16_t> resumed = Captured();
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed[0], one[2 * (played % frames)]);
}

TEST_F(SoundPlayTest, FromStartZeroLeavesAPlayingBufferAlone) {
    const int frames = FramesAt(100);
    const std::vector<uint8_t> pcm = MakeStereo("one.wav", frames);
    const std::vector<int16_t> one = MixerOutput(pcm, 2, 16);
    const int h = LoadSoundFile("one.wav", 1, -1);
    ASSERT_NE(h, -1);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    Sleep(30);
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), 0);  // still playing: nothing changes
    Sleep(30);
    std::vector<int16_t> out = Captured();
    out.resize(static_cast<size_t>(FramesAt(60)) * 2);
    EXPECT_EQ(out, std::vector<int16_t>(one.begin(), one.begin() + 2 * FramesAt(60)));
    EXPECT_EQ(GetSoundCurrentTimeMs(h), 60);

    // A stream sound leaves itself playing too, but answers -1, without a line (doriz.h).
    ASSERT_EQ(StopSoundHandle(h), 0);
    SetSoundCreateMode(2);
    const int stream = LoadSoundFile("one.wav", 1, -1);
    SetSoundCreateMode(0);
    ASSERT_NE(stream, -1);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(stream, 1, 1), 0);
    Sleep(30);
    const size_t lines = LogLines().size();
    EXPECT_EQ(PlaySoundHandle(stream, 1, 0), -1);
    EXPECT_EQ(LogLines().size(), lines);
    EXPECT_EQ(IsSoundHandlePlaying(stream), 1);
    Sleep(30);
    out = Captured();
    out.resize(static_cast<size_t>(FramesAt(60)) * 2);
    EXPECT_EQ(out, std::vector<int16_t>(one.begin(), one.begin() + 2 * FramesAt(60)));
}

TEST_F(SoundPlayTest, PlaySoundFileDeletesTheFirstSoundStillPlaying) {
    MakeStereo("first.wav", FramesAt(500), 1);
    const std::vector<uint8_t> second = MakeStereo("second.wav", FramesAt(20), 2);
    const int live = dsound::LiveObjectCount();
    ASSERT_EQ(PlaySoundFile("first.wav", 1), 0);
    const int first = g_PlaySoundFileHandle;
    ASSERT_NE(first, -1);
    Sleep(10);
    EXPECT_EQ(IsSoundHandlePlaying(first), 1);

    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundFile("second.wav", 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(first), -1);  // deleted, not just stopped
    EXPECT_NE(g_PlaySoundFileHandle, first);
    EXPECT_EQ(dsound::LiveObjectCount(), live + 1);
    Sleep(30);
    std::vector<int16_t> expected = MixerOutput(second, 2, 16);
    expected.resize(static_cast<size_t>(FramesAt(30)) * 2, 0);
    EXPECT_EQ(Captured(), expected);

    // A file that cannot be loaded leaves no sound behind.
    EXPECT_EQ(PlaySoundFile("missing.wav", 1), -1);
    EXPECT_EQ(g_PlaySoundFileHandle, -1);
    EXPECT_EQ(dsound::LiveObjectCount(), live);
}

TEST_F(SoundPlayTest, BufferCountIsCappedAtTenAndRefusedAboveByTheMemoryLoader) {
    MakeStereo("ten.wav", 100);
    const int live = dsound::LiveObjectCount();
    const int h = LoadSoundFile("ten.wav", 11, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundData(h)->BufferCount, 10);
    EXPECT_EQ(dsound::LiveObjectCount(), live + 10);
    const std::vector<uint8_t> image = WaveImage(2, 16, 44100, Pcm16(100, 2));
    EXPECT_EQ(CreateSoundFromMemoryImage(image.data(), static_cast<int>(image.size()), 11, -1), -1);
    EXPECT_EQ(LogLines().back(),
              "#:バッファの数 11 は 1 から 10 の範囲にありません in CreateSoundFromMemoryImage");
    // A failed duplicate leaves the sound with the buffers made so far.
    host::SetSwitch("dsound.fail.duplicate", 1);
    const int few = CreateSoundFromMemoryImage(image.data(), static_cast<int>(image.size()), 3, -1);
    ASSERT_NE(few, -1);
    EXPECT_EQ(GetSoundData(few)->BufferCount, 1);
}

// A sound without a buffer could never play: no count below 1 makes one, in any create mode,
// and every refusal says so in one line and leaves no handle behind.
TEST_F(SoundPlayTest, BufferCountsOutOfRangeAreRefusedWithOneLine) {
    MakeStereo("fx.wav", 100);
    const std::vector<uint8_t> image = WaveImage(2, 16, 44100, Pcm16(100, 2));
    const int size = static_cast<int>(image.size());
    for (int mode : {0, 2, 3}) {
        SetSoundCreateMode(mode);
        for (int count : {0, -3, INT_MIN}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << count << " buffers");
            size_t lines = LogLines().size();
            EXPECT_EQ(LoadSoundFile("fx.wav", count, -1), -1);
            EXPECT_EQ(LogLines().size(), lines + 1);
            EXPECT_EQ(LogLines().back(), "#:バッファの数 " + std::to_string(count) +
                                             " は 1 より小さい値です in LoadSoundFile");
            lines = LogLines().size();
            EXPECT_EQ(CreateSoundFromMemoryImage(image.data(), size, count, -1), -1);
            EXPECT_EQ(LogLines().size(), lines + 1);
            EXPECT_EQ(LogLines().back(), "#:バッファの数 " + std::to_string(count) +
                                             " は 1 から 10 の範囲にありません in "
                                             "CreateSoundFromMemoryImage");
            EXPECT_EQ(g_SoundHandles.Count, 0);
        }
        // One buffer plays.
        const int h = LoadSoundFile("fx.wav", 1, -1);
        ASSERT_NE(h, -1);
        EXPECT_EQ(PlaySoundHandle(h, 1, 1), 0);
        EXPECT_EQ(IsSoundHandlePlaying(h), 1);
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
    SetSoundCreateMode(0);
}

// The memory loaders read as many bytes as they are told: a size below 0 or bytes at null are
// no image, refused with one line in every create mode before anything is read.
TEST_F(SoundPlayTest, MemoryImagesThatAreNoBlockOfBytesAreRefusedWithOneLine) {
    const std::vector<uint8_t> image = WaveImage(2, 16, 44100, Pcm16(100, 2));
    struct Block {
        const void* data;
        int size;
    };
    for (int mode : {0, 2, 3}) {
        SetSoundCreateMode(mode);
        for (const Block b :
             {Block{image.data(), -1}, Block{image.data(), INT_MIN}, Block{nullptr, 100}}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", size " << b.size);
            size_t lines = LogLines().size();
            EXPECT_EQ(CreateSoundFromMemoryImage(b.data, b.size, 1, -1), -1);
            EXPECT_EQ(LogLines().size(), lines + 1);
            lines = LogLines().size();
            EXPECT_EQ(CreateStreamSoundFromMemory(b.data, b.size, 0, -1, 0, -1), -1);
            EXPECT_EQ(LogLines().size(), lines + 1);
            EXPECT_EQ(g_SoundHandles.Count, 0);
        }
    }
    SetSoundCreateMode(0);
}

// A load that fails says why in whole lines (a file's load ends with one naming it); no text
// runs on into the next line. Each route's lines as they come: the decoder tried last (the filter graph)
// gives its reason, then the loader its own.
TEST_F(SoundPlayTest, UnreadableAndUndecodableFilesFailWithTheirLines) {
    EXPECT_EQ(LoadSoundFile("nothing.wav", 1, -1), -1);
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(lines.back(), "#:右記の音声ファイルのロードに失敗しました_1：nothing.wav");

    const std::vector<uint8_t> junk(64, 0x11);
    WriteFile("junk.wav", junk);
    struct Case {
        int mode;
        bool image;
        std::vector<std::string> lines;
    } cases[] = {
        {0, false,
         {"#:グラフの構築に失敗しました", "#:音声ファイルのＰＣＭへの変換に失敗しました",
          "#:右記の音声ファイルのロードに失敗しました_2：junk.wav"}},
        {0, true, {"#:グラフの構築に失敗しました", "#:音声ファイルのＰＣＭへの変換に失敗しました"}},
        {2, false,
         {"#:グラフの構築に失敗しました", "#:音声データのオープンに失敗しました",
          "#:右記のＷＡＶファイルのセットアップに失敗しました：junk.wav "}},
        {2, true,
         {"#:グラフの構築に失敗しました", "#:音声データのオープンに失敗しました",
          "#:ＷＡＶファイルのストリームイメージのセットアップに失敗しました "}},
        {3, false,
         {"#:グラフの構築に失敗しました", "#:音声データのオープンに失敗しました",
          "#:右記のＷＡＶファイルのセットアップに失敗しました：junk.wav "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.image ? ", image" : ", file"));
        const size_t before = LogLines().size();
        SetSoundCreateMode(c.mode);
        EXPECT_EQ(c.image ? CreateSoundFromMemoryImage(junk.data(), 64, 1, -1)
                          : LoadSoundFile("junk.wav", 1, -1),
                  -1);
        SetSoundCreateMode(0);
        WriteLog("next\n");
        lines = LogLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end() - 1),
                  c.lines);
        EXPECT_EQ(lines.back(), "#:next");
    }
    EXPECT_EQ(g_SoundHandles.Count, 0);

    // No memory for the sound's record: its line, then the loader's.
    MakeStereo("fx.wav", 100);
    host::SetSwitch("win32.heap.fail", static_cast<int>(sizeof(SoundData) + kAllocationRecordBytes));
    EXPECT_EQ(LoadSoundFile("fx.wav", 1, -1), -1);
    host::SetSwitch("win32.heap.fail", 0);
    lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.end()[-2], "#:メモリ領域の確保に失敗しました in AddSoundData");
    EXPECT_EQ(lines.back(), "#:右記の音声ファイルのロードに失敗しました_2：fx.wav");
    EXPECT_EQ(g_SoundHandles.Count, 0);
}

// Create mode 3 keeps each sound's file open, and the library holds at most 512 files open: the
// 513th such sound is refused with the file layer's line, and a deleted one makes room again.
TEST_F(SoundPlayTest, CreateModeThreeHoldsAtMost512SoundsOpen) {
    WriteFile("tick.wav", WaveImage(1, 8, 8000, std::vector<uint8_t>(80, 0x90)));
    SetSoundCreateMode(3);
    std::vector<int> handles;
    for (int i = 0; i < 512; ++i) {
        handles.push_back(LoadSoundFile("tick.wav", 1, -1));
        ASSERT_NE(handles.back(), -1) << i;
    }
    EXPECT_EQ(LoadSoundFile("tick.wav", 1, -1), -1);
    const std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#:同時に開けるファイルの数が限界を超えました"),
              lines.end());
    EXPECT_EQ(lines.back(), "#:右記のＷＡＶファイルのロードに失敗しました：tick.wav ");
    ASSERT_EQ(DeleteSoundHandle(handles[7]), 0);
    EXPECT_NE(LoadSoundFile("tick.wav", 1, -1), -1);
    SetSoundCreateMode(0);
}

TEST_F(SoundPlayTest, OverThreeMinutesGoesToStreamSounds) {
    // 8-bit mono at 100 Hz: 180 whole seconds are kept whole, 181 become a stream sound.
    WriteFile("180.wav", WaveImage(1, 8, 100, std::vector<uint8_t>(18099, 0x80)));
    WriteFile("181.wav", WaveImage(1, 8, 100, std::vector<uint8_t>(18100, 0x80)));
    const int whole = LoadSoundFile("180.wav", 1, -1);
    ASSERT_NE(whole, -1);
    EXPECT_EQ(GetSoundData(whole)->SoundKind, 0);
    EXPECT_EQ(GetSoundTotalTimeMs(whole), 180990);
    const int stream = LoadSoundFile("181.wav", 1, -1);
    ASSERT_NE(stream, -1);
    EXPECT_EQ(GetSoundData(stream)->SoundKind, 1);
    EXPECT_EQ(GetSoundTotalTimeMs(stream), 181000);
    EXPECT_EQ(GetSoundCreateMode(), 0);
    EXPECT_EQ(g_SoundHandles.Count, 2);
}

TEST_F(SoundPlayTest, SoundTheDeviceRefusesFailsWithoutEndingTheProgram) {
    // A 24-bit PCM WAVE parses, but no buffer takes its format, not even as a stream: the
    // sound fails and the program carries on.
    std::vector<uint8_t> pcm(300, 0x20);
    WriteFile("deep.wav", WaveImage(2, 24, 44100, pcm));
    EXPECT_EQ(LoadSoundFile("deep.wav", 1, -1), -1);
    std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#:DirectSoundBuffer の作成に失敗しました"),
              lines.end());
    EXPECT_EQ(lines.back(), "#:右記の音声ファイルのロードに失敗しました_2：deep.wav");
    EXPECT_EQ(g_SoundHandles.Count, 0);
    EXPECT_EQ(GetSoundCreateMode(), 0);  // the stream attempt put the mode back

    // The stream buffer of such a format is refused the same way, with its line and -1.
    const int h = AddSoundData(-1);
    WAVEFORMATEX f{1, 2, 44100, 264600, 6, 24, 0};
    EXPECT_EQ(CreateSoundHandleBuffers(-1, &f, 0, 1, 1, h), -1);
    lines = LogLines();
    EXPECT_EQ(lines.back(), "#:ストリーム風サウンドバッファの作成に失敗しました");
    EXPECT_EQ(DeleteSoundHandle(h), 0);
}

TEST_F(SoundPlayTest, EveryBufferOfAWholeSoundHoldsThePcm) {
    // A lock that fails while the PCM is copied in fails the load and frees everything.
    MakeStereo("copy.wav", 100);
    host::SetSwitch("dsound.fail.lock", 2);
    EXPECT_EQ(LoadSoundFile("copy.wav", 3, -1), -1);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "#:サウンドデータの転送に失敗しました_1");
    EXPECT_EQ(lines.back(), "#:右記の音声ファイルのロードに失敗しました_2：copy.wav");
    EXPECT_EQ(g_SoundHandles.Count, 0);
}

}  // namespace
