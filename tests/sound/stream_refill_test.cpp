// Who refills a stream: the message pump on one processor, the refill thread on more; a long
// MP3 loaded as a sound becomes a stream.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "library/sound/sound_handles.h"
#include "library/sound/stream_sound.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/window_modes.h"
#include "tests/sound/converter_fixtures.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::MixerOutput;
using sound_test::Pcm16;
using sound_test::WaveImage;
using sound_test::WriteFile;

using sound_test::FramesAt;

// A 44100 Hz stereo stream of `path` (2 s unless told); returns its handle and, in *pcm, its
// samples.
int LoadTwoSecondStream(const char* path, std::vector<uint8_t>* pcm, int frames = 88200) {
    *pcm = Pcm16(frames, 2, 9);
    WriteFile(path, WaveImage(2, 16, 44100, *pcm));
    SetSoundCreateMode(2);
    const int h = LoadSoundFile(path, 1, -1);
    SetSoundCreateMode(0);
    return h;
}

// The whole library on the scripted host with `processors` logical processors.
class LibraryRefillTest : public ::testing::Test {
  protected:
    void Start(int processors) {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
        host_ = &host::ScriptedHost::Instance();
        host_->SetProcessorCount(processors);
        host_->SetAudioPeriod(sound_test::kTestDevicePeriod);
        SetWindowTitleText("refill test");
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        host_->SetAutoAudio(true);
        host_->ClearCapturedAudio();
    }
    void TearDown() override {
        ShutDownLibrary();
        // Stream sounds and their entries are all released by the shut-down.
        const std::vector<std::string> lines =
            doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "#:\tTotal size:0(0.000kb)  Alloc num:0"),
                  lines.end());
    }

    host::ScriptedHost* host_ = nullptr;
};

TEST_F(LibraryRefillTest, OnOneProcessorThePumpRefillsAndNothingElseDoes) {
    Start(1);
    std::vector<uint8_t> pcm;
    const int h = LoadTwoSecondStream("s.wav", &pcm);
    ASSERT_NE(h, -1);
    const std::vector<int16_t> expected = MixerOutput(pcm, 2, 16);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    for (int t = 0; t < 1500; t += 10) {
        Sleep(10);
        PumpWindowMessages();
    }
    // The pump's own waits add to the sleeps: at least 1.5 s has played.
    std::vector<int16_t> out = host_->CapturedAudio();
    ASSERT_GE(out.size(), static_cast<size_t>(FramesAt(1500)) * 2);
    ASSERT_LE(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;

    // Without the pump the ring is not refilled: past its queued data it plays what it held a
    // second before.
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    host_->ClearCapturedAudio();
    for (int t = 0; t < 1200; t += 10) Sleep(10);
    out = host_->CapturedAudio();
    const size_t ring = 44100 * 2;
    for (size_t i = ring; i < out.size(); ++i) ASSERT_EQ(out[i], out[i - ring]) << i;
    EXPECT_NE(out[ring + FramesAt(100) * 2], expected[ring + FramesAt(100) * 2]);
}

// Play type 0 waits, pumping, until the stream has ended by itself.
TEST_F(LibraryRefillTest, PlayTypeZeroReturnsAfterTheStreamsEnd) {
    Start(1);
    std::vector<uint8_t> pcm;
    const int h = LoadTwoSecondStream("s.wav", &pcm, 22050);
    ASSERT_NE(h, -1);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    const std::vector<int16_t> out = host_->CapturedAudio();
    const std::vector<int16_t> expected = MixerOutput(pcm, 2, 16);
    ASSERT_GE(out.size(), expected.size());
    EXPECT_LE(out.size(), expected.size() + static_cast<size_t>(FramesAt(100)) * 2);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
}

TEST_F(LibraryRefillTest, AMp3OfTwoHundredSecondsLoadsAsAStream) {
    Start(1);
    converter_test::RunTool("sox -n -r 16000 -c 1 -b 16 long.wav synth 200 sine 440");
    // 16 kbit/s keeps 16 kHz; at 8 kbit/s lame resamples to 8 kHz, which is MPEG-2.5.
    converter_test::RunTool("lame --quiet -b 16 -m m long.wav long.mp3");
    const int h = LoadSoundFile("long.mp3", 3, -1);
    ASSERT_NE(h, -1);
    SoundData* s = GetSoundData(h);
    EXPECT_EQ(s->SoundKind, 1);
    EXPECT_EQ(s->BufferCount, 1);
    // A second of the sound would be 32000 bytes; the ring holds a fifth of a second at
    // 200 kHz, the fastest rate it may be set to.
    EXPECT_EQ(s->StreamBufferBytes, 80000u);
    EXPECT_EQ(s->StreamWritePosition, 24000) << "the first fill is 3/4 s";
    EXPECT_GE(GetSoundTotalTimeMs(h), 200000);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    // A little past two seconds: the mixer pulls whole blocks, so the position trails the clock.
    for (int t = 0; t < 2050; t += 10) {
        Sleep(10);
        PumpWindowMessages();
    }
    EXPECT_GE(GetSoundCurrentTimeMs(h), 2000);
    const std::vector<int16_t> out = host_->CapturedAudio();
    int peak = 0;
    for (size_t i = out.size() - 2 * 4410; i < out.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    EXPECT_GT(peak, 1000) << "still sounding after two seconds, past the first fill";
    EXPECT_EQ(DeleteSoundHandle(h), 0);
}

// With two processors the refill thread keeps the stream going while the main thread is busy
// and neither sleeps nor pumps: the host clock is brought along with real time by the thread's
// own timed waits, so the audio pulled is what real time plays. A stalled refill would replay
// the ring's stale second after 3/4 s.
TEST_F(LibraryRefillTest, TheRefillThreadKeepsPlayingWhileTheMainThreadIsBusy) {
    Start(2);
    std::vector<uint8_t> pcm;
    const int h = LoadTwoSecondStream("s.wav", &pcm);
    ASSERT_NE(h, -1);
    const std::vector<int16_t> expected = MixerOutput(pcm, 2, 16);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    // The main thread sleeps through more than the whole ring without pumping its messages:
    // the refill thread takes its turns meanwhile.
    const size_t past_the_ring = static_cast<size_t>(FramesAt(1050)) * 2;
    Sleep(1200);
    const std::vector<int16_t> out = host_->CapturedAudio();
    ASSERT_GT(out.size(), past_the_ring);
    const size_t checked = std::min(out.size(), expected.size());
    for (size_t i = 0; i < checked; ++i) ASSERT_EQ(out[i], expected[i]) << i;
    StopSoundHandle(h);
}

}  // namespace
