// Looped stream sounds whose loop point falls on the ring's start: sounds of whole seconds (and
// one whose tenth loop lands there), with the play cursor stopping on the loop point and one
// frame to either side of it, played sample-exact for at least ten loops.
#include <string>

#include "library/sound/sound_converter.h"
#include "library/sound/sound_handles.h"
#include "library/sound/stream_sound.h"
#include "tests/sound/converter_fixtures.h"
#include "tests/sound/ogg_fixture.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::MixerOutput;
using sound_test::Pcm16;
using sound_test::SoundModuleTest;

constexpr long kLoopRate = 44100;
// Frames played between two refills: 30 ms, and 1/30 s, which divides the ring, so that every
// pass across the ring's end stops right on its start.
constexpr long kPassFrames = 1323;
constexpr long kRingPassFrames = 1470;

// The first `frames` MPEG frames of an MP3 (no tags), cut at a frame's end.
converter_test::Bytes FirstMp3Frames(const converter_test::Bytes& mp3, int frames) {
    size_t at = 0;
    for (int i = 0; i < frames; ++i) {
        Mp3FrameHeader header{};
        if (at + 4 > mp3.size() || ParseMp3FrameHeader(&mp3[at], &header) != 0) return {};
        at += header.FrameLength;
    }
    return at <= mp3.size() ? converter_test::Bytes(mp3.begin(), mp3.begin() + at)
                            : converter_test::Bytes{};
}

struct LoopCase {
    std::string name;
    std::string file;
    converter_test::Bytes image;
    std::vector<int16_t> one;  // one round of the sound as the mixer plays it
    int loops;
    long pass_frames;
    // Where the pass that reaches the k-th loop point ends, from the point, by turns.
    std::vector<long> landings;
};

class StreamLoopTest : public SoundModuleTest {
  protected:
    void SetUp() override {
        SoundModuleTest::SetUp();
        StartSound();
        converter_test::LoadAcm();
        // Audio moves only when the test pulls it, so every cursor the refill reads is chosen.
        host_->SetAutoAudio(false);
    }

    // Plays the case looped and returns what was heard; every pass checks the position.
    std::vector<int16_t> PlayLooped(const LoopCase& c) {
        converter_test::WriteFile(c.file, c.image);
        SetSoundCreateMode(2);
        const int h = LoadSoundFile(c.file.c_str(), 1, -1);
        SetSoundCreateMode(0);
        EXPECT_NE(h, -1);
        if (h == -1) return {};
        const long frames = static_cast<long>(c.one.size() / 2);
        host_->ClearCapturedAudio();
        EXPECT_EQ(PlaySoundHandle(h, 3, 1), 0);
        const long end = frames * c.loops + kLoopRate / 2;
        long played = 0;
        int next_loop = 1;
        bool position_right = true;
        while (played < end) {
            long target = played + c.pass_frames;
            const long landing = c.landings[(next_loop - 1) % c.landings.size()];
            const long mark = next_loop * frames + landing;
            if (played < mark && target >= mark) {
                target = mark;
                ++next_loop;
            }
            host_->PullAudio(static_cast<int>(target - played));
            played = target;
            ProcessAllStreamSounds();
            const int expected_ms = static_cast<int>(played % frames * 1000 / kLoopRate);
            if (position_right && GetSoundCurrentTimeMs(h) != expected_ms) {
                ADD_FAILURE() << "position " << GetSoundCurrentTimeMs(h) << " ms, not "
                              << expected_ms << " ms, " << played << " frames in";
                position_right = false;
            }
        }
        EXPECT_EQ(IsSoundHandlePlaying(h), 1);
        EXPECT_EQ(DeleteSoundHandle(h), 0);
        return host_->CapturedAudio();
    }
};

TEST_F(StreamLoopTest, LoopsOnTheRingsStartStaySampleExact) {
    std::vector<LoopCase> cases;

    const std::vector<uint8_t> wave_pcm = Pcm16(3 * kLoopRate, 2, 3);
    const converter_test::Bytes wave = sound_test::WaveImage(2, 16, kLoopRate, wave_pcm);
    const std::vector<int16_t> wave_out = MixerOutput(wave_pcm, 2, 16);
    cases.push_back({"3 s WAVE", "loop.wav", wave, wave_out, 12, kRingPassFrames, {0}});
    cases.push_back({"3 s WAVE, passes beside the loop point",
                     "loop.wav",
                     wave,
                     wave_out,
                     12,
                     kPassFrames,
                     {0, -1, 1, kPassFrames / 2}});

    // An MP3 of exactly 32 s: 1225 frames of 1152 samples, its Info frame the first.
    converter_test::RunTool("sox -n -r 44100 -c 2 -b 16 tone.wav synth 33 sine 300 sine 500");
    converter_test::RunTool("lame --quiet -b 128 --resample 44.1 tone.wav tone.mp3");
    const converter_test::Bytes mp3 = FirstMp3Frames(converter_test::ReadFile("tone.mp3"), 1225);
    ASSERT_FALSE(mp3.empty());
    converter_test::WriteFile("cut.mp3", mp3);
    long mp3_rate = 0;
    const converter_test::Bytes mp3_pcm = converter_test::DecodeWithMpg123("cut.mp3", &mp3_rate);
    ASSERT_EQ(mp3_rate, kLoopRate);
    ASSERT_EQ(mp3_pcm.size(), 32u * kLoopRate * 4);
    cases.push_back(
        {"32 s MP3", "loop.mp3", mp3, MixerOutput(mp3_pcm, 2, 16), 10, kRingPassFrames, {0}});

    const ogg_test::Bytes ogg = ogg_test::EncodeOggVorbis(
        ogg_test::Tones(2, kLoopRate, 3 * kLoopRate), 2, static_cast<int>(kLoopRate));
    const ogg_test::Bytes ogg_pcm = ogg_test::DecodeDirectly(ogg);
    ASSERT_EQ(ogg_pcm.size(), 3u * kLoopRate * 4);
    cases.push_back(
        {"3 s Ogg", "loop.ogg", ogg, MixerOutput(ogg_pcm, 2, 16), 12, kPassFrames, {0, -1, 1}});

    // 0.3 s: every tenth loop point is on the ring's start.
    const ogg_test::Bytes short_ogg = ogg_test::EncodeOggVorbis(
        ogg_test::Tones(2, kLoopRate, 13230), 2, static_cast<int>(kLoopRate));
    const ogg_test::Bytes short_pcm = ogg_test::DecodeDirectly(short_ogg);
    ASSERT_EQ(short_pcm.size(), 13230u * 4);
    cases.push_back(
        {"0.3 s Ogg", "short.ogg", short_ogg, MixerOutput(short_pcm, 2, 16), 31, kPassFrames, {0}});

    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> out = PlayLooped(c);
        ASSERT_GE(out.size(), c.one.size() * c.loops);
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != c.one[i % c.one.size()]) {
                ADD_FAILURE() << "loop " << i / c.one.size() << ", frame " << i % c.one.size() / 2
                              << " differs";
                break;
            }
        }
    }
}

}  // namespace
