// Stream sounds on the scripted host's virtual clock: the ring and its refills, the output
// against the PCM that went in, loops, the end, resuming, entries and shared rings.
#include <time.h>

#include <algorithm>

#include "library/sound/sound_handles.h"
#include "library/sound/stream_sound.h"
#include "library/system/file_functions.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::MixerOutput;
using sound_test::Pcm16;
using sound_test::SoundModuleTest;
using sound_test::WaveImage;
using sound_test::WriteFile;

constexpr int kPassMs = 30;

using sound_test::FramesAt;

class StreamSoundTest : public SoundModuleTest {
  protected:
    void SetUp() override {
        SoundModuleTest::SetUp();
        StartSound();
    }

    // A 44100 Hz 16-bit stereo WAVE of `frames` frames loaded as a stream sound.
    int LoadStream(const char* path, int frames, std::vector<uint8_t>* pcm, int seed = 1) {
        *pcm = Pcm16(frames, 2, seed);
        WriteFile(path, WaveImage(2, 16, 44100, *pcm));
        SetSoundCreateMode(2);
        const int h = LoadSoundFile(path, 1, -1);
        SetSoundCreateMode(0);
        return h;
    }

    // `ms` of virtual time in refill periods, refilled as the one-processor pump does.
    void Run(int ms) {
        for (int t = 0; t < ms; t += kPassMs) {
            Sleep(std::min(kPassMs, ms - t));
            ProcessAllStreamSounds();
        }
    }
};

TEST_F(StreamSoundTest, RingFirstFillAndRefillStepsFollowTheFormat) {
    std::vector<uint8_t> pcm;
    const int h = LoadStream("s.wav", 44100 * 3, &pcm);
    ASSERT_NE(h, -1);
    SoundData* s = GetSoundData(h);
    EXPECT_EQ(s->SoundKind, 1);
    EXPECT_EQ(s->StreamBufferBytes, 176400u);
    EXPECT_EQ(s->StreamWritePosition, 132300) << "the first fill is 3/4 s";
    EXPECT_EQ(s->StreamWriteLimit, 0);
    EXPECT_EQ(GetSoundTotalSamples(h), 44100 * 3);

    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    // Refill steps, and after the data the end silences: an eighth of a second in whole frames
    // (22050 bytes rounded down). The pass that reaches the end writes both, so it is left out.
    std::vector<int> steps, silences;
    for (int t = 0; t < 4000; t += kPassMs) {
        Sleep(kPassMs);
        const int before = s->StreamWritePosition;
        const bool ending = s->StreamEndWritten != 0;
        ProcessAllStreamSounds();
        const int step = (s->StreamWritePosition - before + 176400) % 176400;
        if (step == 0 || (!ending && s->StreamEndWritten)) continue;
        (ending ? silences : steps).push_back(step);
    }
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    ASSERT_GT(steps.size(), 10u);
    ASSERT_FALSE(silences.empty());
    for (int step : steps) EXPECT_EQ(step, 22048);
    for (int step : silences) EXPECT_EQ(step, 22048);
}

// A stream of 1.6 s (longer than its ring) plays its PCM exactly, then silence, and stops by
// itself within a refill period of its end.
TEST_F(StreamSoundTest, PlaysItsPcmExactlyAndStopsItselfAtTheEnd) {
    std::vector<uint8_t> pcm;
    const int frames = 70560;  // 1.6 s
    const int h = LoadStream("s.wav", frames, &pcm);
    ASSERT_NE(h, -1);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    Run(1560);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    EXPECT_EQ(GetSoundCurrentTimeMs(h), 1560);
    Run(1600 + 2 * kPassMs - 1560);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(GetSoundCurrentTimeMs(h), 0);
    Run(200);
    std::vector<int16_t> expected = MixerOutput(pcm, 2, 16);
    std::vector<int16_t> out = host_->CapturedAudio();
    ASSERT_GE(out.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
    for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(StreamSoundTest, EightBitStreamEndsInSilenceOf80) {
    std::vector<uint8_t> pcm(11025);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 5);
    WriteFile("m8.wav", WaveImage(1, 8, 11025, pcm));
    SetSoundCreateMode(2);
    const int h = LoadSoundFile("m8.wav", 1, -1);
    SetSoundCreateMode(0);
    ASSERT_NE(h, -1);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    Run(1000);  // exactly the data
    Sleep(10);  // the end silence, before the next pass stops the sound
    std::vector<int16_t> out = host_->CapturedAudio();
    const std::vector<int16_t> expected = MixerOutput(pcm, 1, 8);
    // At 11025 Hz each source frame is four output frames.
    for (size_t f = 0; f < pcm.size(); ++f) ASSERT_EQ(out[8 * f], expected[2 * f]) << f;
    for (size_t i = static_cast<size_t>(FramesAt(1000)) * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    ProcessAllStreamSounds();
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

// Looped, the output is the PCM repeated with no gap, for a loop shorter than half a second
// and one longer than the ring; the position drops to 0 where the loop point is heard.
TEST_F(StreamSoundTest, LoopRepeatsWithoutAGap) {
    for (int frames : {13230, 57330}) {  // 0.3 s and 1.3 s
        SCOPED_TRACE(frames);
        std::vector<uint8_t> pcm;
        const int h = LoadStream("loop.wav", frames, &pcm, frames);
        ASSERT_NE(h, -1);
        const std::vector<int16_t> one = MixerOutput(pcm, 2, 16);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(h, 3, 1), 0);
        const int loop_ms = frames * 10 / 441;
        Run(loop_ms - 50);
        EXPECT_EQ(GetSoundCurrentTimeMs(h), loop_ms - 50);
        Run(100);
        EXPECT_EQ(GetSoundCurrentTimeMs(h), 50) << "back to 0 at the heard loop point";
        Run(3000 - loop_ms - 50);
        EXPECT_EQ(IsSoundHandlePlaying(h), 1);
        const std::vector<int16_t> out = host_->CapturedAudio();
        ASSERT_EQ(out.size(), static_cast<size_t>(FramesAt(3000)) * 2);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], one[i % one.size()]) << i;
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

TEST_F(StreamSoundTest, StopThenPlayWithoutFromStartResumesWhereItStopped) {
    std::vector<uint8_t> pcm;
    const int h = LoadStream("s.wav", 44100 * 2, &pcm);
    ASSERT_NE(h, -1);
    const std::vector<int16_t> all = MixerOutput(pcm, 2, 16);
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(PlaySoundHandle(h, 1, 0), -1) << "a playing stream is left alone";
    Run(900);
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    Run(300);
    EXPECT_EQ(GetSoundCurrentTimeMs(h), 900);

    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 0), 0);
    Run(600);
    std::vector<int16_t> out = host_->CapturedAudio();
    const size_t from = static_cast<size_t>(FramesAt(900)) * 2;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], all[from + i]) << i;

    // From the start: the beginning again, filled afresh.
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    Run(300);
    out = host_->CapturedAudio();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], all[i]) << i;
}

TEST_F(StreamSoundTest, ThreeEntriesPlayBackToBackAndAFourthOrAnotherFormatIsRefused) {
    std::vector<std::vector<uint8_t>> parts;
    for (int i = 0; i < 4; ++i) {
        parts.push_back(Pcm16(8820 * (i + 1), 2, i + 5));
        WriteFile("p" + std::to_string(i) + ".wav", WaveImage(2, 16, 44100, parts.back()));
    }
    WriteFile("mono.wav", WaveImage(1, 16, 44100, Pcm16(4410, 1)));
    const int h = AddSoundData(-1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(LoadStreamSoundFile("p0.wav", 0, h, 2, -1), 0);
    EXPECT_EQ(LoadStreamSoundFile("mono.wav", 0, h, 2, -1), -1);
    ASSERT_EQ(LoadStreamSoundFile("p1.wav", 0, h, 2, -1), 0);
    ASSERT_EQ(LoadStreamSoundFile("p2.wav", 0, h, 2, -1), 0);
    EXPECT_EQ(LoadStreamSoundFile("p3.wav", 0, h, 2, -1), -1);
    const std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "#:ストリーム風サウンドの制御データ領域がいっぱいです"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "#:フォーマットの違う音声データは同時に使うことは出来ません"),
              lines.end());
    EXPECT_EQ(GetSoundTotalSamples(h), 8820 * 6);

    SetupStreamSoundPlayback(h);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
    EXPECT_EQ(LoadStreamSoundFile("p0.wav", 0, h, 2, -1), -1) << "not while it plays";
    Run(1300);
    std::vector<uint8_t> all;
    for (int i = 0; i < 3; ++i) all.insert(all.end(), parts[i].begin(), parts[i].end());
    const std::vector<int16_t> expected = MixerOutput(all, 2, 16);
    const std::vector<int16_t> out = host_->CapturedAudio();
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

TEST_F(StreamSoundTest, JoinedStreamsShareOneRingAndTheLastPlayTakesIt) {
    std::vector<uint8_t> first_pcm;
    const int first = LoadStream("a.wav", 44100, &first_pcm, 1);
    ASSERT_NE(first, -1);
    const std::vector<uint8_t> second_pcm = Pcm16(44100, 2, 2);
    WriteFile("b.wav", WaveImage(2, 16, 44100, second_pcm));
    SetSoundCreateMode(2);
    const int second = LoadSoundFile("b.wav", 1, first);
    SetSoundCreateMode(0);
    ASSERT_NE(second, -1);
    EXPECT_EQ(GetSoundData(second)->UnionHandle, first);
    EXPECT_EQ(GetSoundData(first)->UnionUserCount, 1);

    ASSERT_EQ(PlaySoundHandle(first, 1, 1), 0);
    Run(90);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlaySoundHandle(second, 1, 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(first), 0);
    EXPECT_EQ(IsSoundHandlePlaying(second), 1);
    Run(300);
    const std::vector<int16_t> expected = MixerOutput(second_pcm, 2, 16);
    const std::vector<int16_t> out = host_->CapturedAudio();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << i;

    // The ring's owner deleted while joined stays until its user goes.
    EXPECT_EQ(DeleteSoundHandle(first), 0);
    EXPECT_NE(GetSoundData(first), nullptr);
    EXPECT_EQ(DeleteSoundHandle(second), 0);
    EXPECT_EQ(GetSoundData(first), nullptr);
}

// Two joined 3 s streams, A owning the ring and B joined to it, as heard through the device.
class JoinedStreamsTest : public StreamSoundTest {
  protected:
    static constexpr int kFrames = 132300;

    void SetUp() override {
        StreamSoundTest::SetUp();
        for (int s = 0; s < 2; ++s) {
            const std::vector<uint8_t> pcm = NamedFramesPcm(s);
            WriteFile(kFiles[s], WaveImage(2, 16, 44100, pcm));
            heard_[s] = MixerOutput(pcm, 2, 16);
        }
    }

    // Stereo frames that each name their sound (right) and their own index (left and right).
    static std::vector<uint8_t> NamedFramesPcm(int sound) {
        std::vector<uint8_t> bytes;
        for (int f = 0; f < kFrames; ++f) {
            for (const int v : {f / 5, (sound == 0 ? -9000 : 9000) + f % 5}) {
                bytes.push_back(static_cast<uint8_t>(v));
                bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            }
        }
        return bytes;
    }

    void Load() {
        SetSoundCreateMode(2);
        h_[0] = LoadSoundFile(kFiles[0], 1, -1);
        h_[1] = LoadSoundFile(kFiles[1], 1, h_[0]);
        SetSoundCreateMode(0);
        ASSERT_NE(h_[0], -1);
        ASSERT_NE(h_[1], -1);
        ASSERT_EQ(GetSoundData(h_[1])->UnionHandle, h_[0]);
    }

    // The device output since the last clear is sound `s` from `from_ms` on.
    void ExpectHeard(int s, int from_ms) {
        const std::vector<int16_t> out = host_->CapturedAudio();
        const size_t from = static_cast<size_t>(FramesAt(from_ms)) * 2;
        ASSERT_LE(from + out.size(), heard_[s].size());
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != heard_[s][from + i]) {
                ADD_FAILURE() << "sample " << i << " is " << out[i] << ", not "
                              << heard_[s][from + i] << " of "
                              << "AB"[s] << " at " << from_ms << " ms";
                return;
            }
        }
    }

    static constexpr const char* kFiles[2] = {"a.wav", "b.wav"};
    std::vector<int16_t> heard_[2];
    int h_[2] = {-1, -1};
};

// Three plays of the two in every order and with every fromStart, each followed by more than
// the first fill, so that refilled data is heard too. Only the one played last is heard, from
// 0 after fromStart 1 and else from where it stopped; it alone reports playing, and a query or
// a stop of the other changes nothing.
TEST_F(JoinedStreamsTest, TheLastPlayedIsHeardAndReportsPlayingInEveryOrder) {
    constexpr int kStepMs = 900;
    for (int order = 0; order < 8; ++order) {
        for (int starts = 0; starts < 27; ++starts) {
            int sound[3], from_start[3];
            std::string plays;
            for (int k = 0, div = 1; k < 3; ++k, div *= 3) {
                sound[k] = (order >> k) & 1;
                from_start[k] = starts / div % 3;
                plays += std::string(" ") + "AB"[sound[k]] + std::to_string(from_start[k]);
            }
            SCOPED_TRACE(plays);
            Load();
            int position_ms[2] = {0, 0};
            int playing = -1;
            for (int k = 0; k < 3; ++k) {
                const int x = sound[k], other = 1 - x;
                const bool refused = from_start[k] == 0 && playing == x;
                EXPECT_EQ(PlaySoundHandle(h_[x], 1, from_start[k]), refused ? -1 : 0) << k;
                if (from_start[k] == 1) position_ms[x] = 0;
                playing = x;
                host_->ClearCapturedAudio();
                EXPECT_EQ(IsSoundHandlePlaying(h_[other]), 0) << k;
                EXPECT_EQ(StopSoundHandle(h_[other]), 0) << k;
                EXPECT_EQ(GetSoundCurrentTimeMs(h_[other]), position_ms[other]) << k;
                EXPECT_EQ(IsSoundHandlePlaying(h_[x]), 1) << k;
                Run(kStepMs);
                ExpectHeard(x, position_ms[x]);
                position_ms[x] += kStepMs;
                EXPECT_EQ(GetSoundCurrentTimeMs(h_[x]), position_ms[x]) << k;
                EXPECT_EQ(IsSoundHandlePlaying(h_[other]), 0) << k;
                EXPECT_EQ(IsSoundHandlePlaying(h_[x]), 1) << k;
            }
            EXPECT_EQ(DeleteSoundHandle(h_[1]), 0);
            EXPECT_EQ(DeleteSoundHandle(h_[0]), 0);
            if (HasFailure()) return;
        }
    }
}

// While one plays (its second play, so that it was armed already), the other stopped and
// deleted leaves it playing and refilled; the ring's owner, when deleted first, goes with the
// last sound on its ring.
TEST_F(JoinedStreamsTest, StopOrDeleteOfTheOtherLeavesThePlayAlone) {
    for (int x : {0, 1}) {
        SCOPED_TRACE(x);
        Load();
        const int other = 1 - x;
        ASSERT_EQ(PlaySoundHandle(h_[x], 1, 1), 0);
        Run(300);
        ASSERT_EQ(PlaySoundHandle(h_[x], 1, 2), 0);
        host_->ClearCapturedAudio();
        EXPECT_EQ(StopSoundHandle(h_[other]), 0);
        EXPECT_EQ(DeleteSoundHandle(h_[other]), 0);
        EXPECT_EQ(IsSoundHandlePlaying(h_[x]), 1);
        Run(900);
        ExpectHeard(x, 300);
        EXPECT_EQ(IsSoundHandlePlaying(h_[x]), 1);
        EXPECT_EQ(DeleteSoundHandle(h_[x]), 0);
        EXPECT_EQ(GetSoundData(h_[0]), nullptr);
        EXPECT_EQ(GetSoundData(h_[1]), nullptr);
    }
}

// B, made of entries (the first one repeated) or looping, is taken over by A and then goes on
// where it was heard, through its entries or its loop.
TEST_F(JoinedStreamsTest, ATakenOverStreamGoesOnWhereItWasHeardThroughEntriesAndLoops) {
    struct Case {
        std::vector<std::pair<int, int>> entries;  // frames, loop count
        int play_type;
        int before_ms;
    };
    const Case cases[] = {{{{22050, 1}, {44100, 0}}, 1, 1300}, {{{17640, 0}}, 3, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.play_type);
        SetSoundCreateMode(2);
        h_[0] = LoadSoundFile(kFiles[0], 1, -1);
        SetSoundCreateMode(0);
        h_[1] = AddSoundData(-1);
        std::vector<uint8_t> all;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto [frames, loops] = c.entries[i];
            const std::vector<uint8_t> pcm = Pcm16(frames, 2, static_cast<int>(i) + 3);
            const std::string path = "e" + std::to_string(i) + ".wav";
            WriteFile(path, WaveImage(2, 16, 44100, pcm));
            ASSERT_EQ(LoadStreamSoundFile(path.c_str(), loops, h_[1], 2, h_[0]), 0);
            for (int k = 0; k <= loops; ++k) all.insert(all.end(), pcm.begin(), pcm.end());
        }
        ASSERT_EQ(GetSoundData(h_[1])->UnionHandle, h_[0]);
        const std::vector<int16_t> b = MixerOutput(all, 2, 16);

        ASSERT_EQ(PlaySoundHandle(h_[1], c.play_type, 1), 0);
        Run(c.before_ms);
        ASSERT_EQ(PlaySoundHandle(h_[0], 1, 1), 0);
        Run(300);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(h_[1], c.play_type, 2), 0);
        Run(600);
        const std::vector<int16_t> out = host_->CapturedAudio();
        const size_t from = static_cast<size_t>(FramesAt(c.before_ms)) * 2;
        ASSERT_EQ(out.size(), static_cast<size_t>(FramesAt(600)) * 2);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], b[(from + i) % b.size()]) << i;
        EXPECT_EQ(DeleteSoundHandle(h_[1]), 0);
        EXPECT_EQ(DeleteSoundHandle(h_[0]), 0);
    }
}

// Each entry point looks its handle up once and hands that record on: a handle that is no
// sound (none, deleted, another kind's) and any handle once the module has ended get -1 from
// every one of them, the loads with their set-up failure lines.
TEST_F(StreamSoundTest, EveryEntryPointRefusesAHandleThatIsNoSound) {
    std::vector<uint8_t> pcm;
    const int deleted = LoadStream("s.wav", 4410, &pcm);
    ASSERT_NE(deleted, -1);
    ASSERT_EQ(DeleteSoundHandle(deleted), 0);
    const int live = LoadStream("t.wav", 4410, &pcm);
    ASSERT_NE(live, -1);
    std::vector<uint8_t> image = WaveImage(2, 16, 44100, pcm);
    MemStream* mem = MemStreamOpen(image.data(), static_cast<int>(image.size()));
    const StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};

    auto expect_refused = [&](int handle) {
        int copied = -7;
        EXPECT_EQ(AddSreamSound(&stream, 0, handle, 2, &copied, -1), -1);
        EXPECT_EQ(copied, -7);
        EXPECT_EQ(LoadStreamSoundFile("t.wav", 0, handle, 2, -1), -1);
        EXPECT_EQ(CreateStreamSoundFromMemory(image.data(), static_cast<int>(image.size()), 0,
                                              handle, 2, -1),
                  -1);
        EXPECT_EQ(SetupStreamSoundPlayback(handle), -1);
        EXPECT_EQ(PlayStreamSoundHandle(handle, 1, 1), -1);
        EXPECT_EQ(StopStreamSound(handle), -1);
        EXPECT_EQ(IsStreamSoundPlaying(handle), -1);
        EXPECT_EQ(GetStreamSoundCurrentTimeMs(handle), -1);
        EXPECT_EQ(ProcessStreamSound(handle), -1);
    };
    const int bad_handles[] = {-1, 0, deleted, (deleted & 0x0FFFFFFF) | 0x20000000};
    for (int bad : bad_handles) {
        SCOPED_TRACE(bad);
        expect_refused(bad);
    }
    auto count_lines = [&](const std::string& part) {
        const std::vector<std::string> lines = LogLines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    };
    const long refusals = static_cast<long>(std::size(bad_handles));
    EXPECT_EQ(count_lines("右記のＷＡＶファイルのセットアップに失敗しました：t.wav"), refusals);
    EXPECT_EQ(count_lines("ＷＡＶファイルのストリームイメージのセットアップに失敗しました"),
              refusals);
    EXPECT_EQ(StopStreamSound(live), 0) << "the live sound still answers";

    ASSERT_EQ(TerminateDirectSound(), 0);
    SCOPED_TRACE("ended");
    expect_refused(live);
    EXPECT_EQ(ProcessAllStreamSounds(), -1);
    MemStreamClose(stream.data);
}

}  // namespace
