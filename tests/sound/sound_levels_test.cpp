// Volume, pan and rate of sounds and the music volume, called as a program calls them (doriz.h)
// on the whole library over the scripted host, and measured on the sound that comes out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/sound/midi_fixture.h"
#include "tests/sound/ogg_fixture.h"
#include "tests/sound/captured_sound_fixture.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/system_log_text.h"

namespace {

using Samples = std::vector<int16_t>;

// Output frame i is compared with recorded frame i, so recordings are written at the same rate
// that frames are counted in. The frequency test alone writes its file at another rate.
constexpr int kRate = 44100;

// Frames in `ms` (whole tens of ms, the device's period).
constexpr size_t Frames(int ms) {
    // Multiplying before dividing keeps whole tens of ms exact: 10 ms is 441 frames and 300 ms is
    // 13230, while 15 ms would lose half a frame. The cast comes first so that the product is
    // formed in size_t.
    return static_cast<size_t>(ms) * kRate / 1000;
}

// Two loud tones, a different one on each side, as 16-bit stereo bytes.
std::vector<uint8_t> Tones(int frames) {
    // A frame takes 4 bytes, left before right. The peaks of 30000 and 24000 stay below 32767, so
    // the cast to int16_t cannot overflow, and the two pitches differ so that swapped channels
    // would not match the reference.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames; ++i) {
        for (double hz : {440.0, 620.0}) {
            const auto s = static_cast<int16_t>(
                std::lround((hz == 440.0 ? 30000 : 24000) * std::sin(2 * M_PI * hz * i / kRate)));
            // Low byte first, as WAVE files store samples. The high byte is taken from the
            // unsigned value, so a negative sample shifts without its sign: -2 is 0xFFFE and gives
            // FE, then FF.
            bytes.push_back(static_cast<uint8_t>(s));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return bytes;
}

// The least-squares gain of `out` over `ref` on one channel (0 left, 1 right), over frames
// [from, to): 1.0 for a sound as recorded; the rounding of scaled samples averages out.
double Gain(const Samples& out, const Samples& ref, int channel, size_t from, size_t to) {
    // The factor g that makes the sum of (out - g * ref) squared smallest is cross / power. With
    // ref 100, 200 and out 50, 100, cross is 25000 and power 50000, so the gain is 0.5. The
    // reference must not be silent over the range, or this divides zero by zero.
    double cross = 0, power = 0;
    for (size_t i = from; i < to; ++i) {
        const double r = ref.at(2 * i + channel);
        cross += r * out.at(2 * i + channel);
        power += r * r;
    }
    return cross / power;
}

// Each channel of `out` over [from, to) against `ref` scaled by its factor: exact for 1 and
// 0, within 1 % of the factor otherwise.
void ExpectScaled(const Samples& out, const Samples& ref, double left, double right, size_t from,
                  size_t to) {
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel == 0 ? "left" : "right");
        const double factor = channel == 0 ? left : right;
        if (factor == 1.0 || factor == 0.0) {
            // Mismatches are counted and checked once, so a wrong level gives one failure for the
            // channel and not one for each sample.
            size_t off = 0;
            for (size_t i = from; i < to; ++i)
                off += out.at(2 * i + channel) != (factor == 0.0 ? 0 : ref.at(2 * i + channel));
            EXPECT_EQ(off, 0u) << "samples not " << (factor == 0.0 ? "silent" : "as recorded");
        } else {
            // The tolerance shrinks with the factor, so quiet sounds are held as tightly as loud
            // ones: around 64/255, or 0.251, it is 0.0025.
            EXPECT_NEAR(Gain(out, ref, channel, from, to), factor, 0.01 * factor);
        }
    }
}

// The same for a synth's output, which starts on its own block of samples: `ref` is taken at
// the shift (up to a block either way) where it matches `out` best.
void ExpectSynthScaled(const Samples& out, const Samples& ref, double factor, size_t from,
                       size_t to) {
    constexpr long kBlock = 64;
    // Silence has no shape to align. With heard at 0 no shift would be accepted below and best
    // would stay at -1, so a factor of 0 goes to the exact check.
    if (factor == 0.0) return ExpectScaled(out, ref, 0, 0, from, to);
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel == 0 ? "left" : "right");
        double best = -1, gain = 0;
        for (long shift = -kBlock; shift <= kBlock; ++shift) {
            double cross = 0, power = 0, heard = 0;
            for (size_t i = from; i < to; ++i) {
                // The index is signed because a negative shift puts the first frames before the
                // start of the reference. Frames beyond either end of it count as silence.
                const long j = static_cast<long>(i) + shift;
                const double r = j >= 0 && 2 * j + 1 < static_cast<long>(ref.size())
                                     ? ref[static_cast<size_t>(2 * j + channel)]
                                     : 0;
                const double o = out.at(2 * i + channel);
                cross += r * o;
                power += r * r;
                heard += o * o;
            }
            // This is the normalised correlation: 1 for the same waveform at any loudness. The
            // shift is therefore chosen by shape alone and the gain is read at that shift. If out
            // is ref halved and 3 frames late, shift -3 gives a match of 1 and a gain of 0.5.
            const double match = cross / std::sqrt(power * heard);
            // A silent stretch on either side makes match 0 / 0, so it is skipped here.
            if (power > 0 && heard > 0 && match > best) {
                best = match;
                gain = cross / power;
            }
        }
        // The shape is checked apart from the gain, since a least-squares gain alone could come
        // out near the factor for a different sound. If no shift could be compared, best is still
        // -1 and this fails.
        EXPECT_GT(best, 0.99) << "the same sound";
        EXPECT_NEAR(gain, factor, 0.01 * factor);
    }
}

// The tests clear the capture right before a play, so frame 0 of what they read back belongs to
// the start of that play and a time in ms turns directly into a frame range of the recording.
class SoundLevelsTest : public sound_test::CapturedSoundTest {
  protected:
    SoundLevelsTest() : CapturedSoundTest(1, "levels") {}

    // The sound that came out since the capture was cleared, `ms` of it.
    Samples Heard(int ms) {
        // The resize cuts a longer capture and fills a shorter one with zeros, so the comparisons
        // can index the full range, and sound that failed to come out reads as silence. A frame is
        // two samples.
        Samples out = host_->CapturedAudio();
        out.resize(2 * Frames(ms));
        return out;
    }

    // The program waits `ms` after a clear of the capture, and what came out meanwhile.
    Samples Listen(int ms) {
        // Does not clear the capture itself: the caller clears it before the play, or older sound
        // would stand at frame 0.
        WaitMilliseconds(ms);
        return Heard(ms);
    }

    // What the mixer makes of 16-bit stereo PCM as recorded.
    static Samples AsRecorded(const std::vector<uint8_t>& pcm, int ms) {
        // Time past the end of the recording is filled with zeros: 1000 ms of PCM asked for as
        // 1100 ms ends in 100 ms of silence, which is what a finished sound should give.
        Samples out = sound_test::MixerOutput(pcm, 2, 16);
        out.resize(2 * Frames(ms), 0);
        return out;
    }

    static size_t LogLineCount() {
        // Reads the file afresh on each call, so the counts before and after a library call differ
        // by the lines that call wrote.
        return doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt")).size();
    }

    static std::string LastLogLine() {
        const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        // back() on an empty vector is undefined, so a log without lines gives an empty string.
        return lines.empty() ? "" : lines.back();
    }

};

// The ways a program makes a sound it plays through a handle.
enum class Route { kWhole, kStreamCopy, kStreamFile, kStreamSound };

const char* RouteName(Route r) {
    // The return after the switch is reached only by a value that is none of the four enumerators.
    switch (r) {
        case Route::kWhole:
            return "decoded whole";
        case Route::kStreamCopy:
            return "streamed from a copy";
        case Route::kStreamFile:
            return "streamed from the file";
        case Route::kStreamSound:
            return "stream sound of two entries";
    }
    return "";
}

// A handle over `path`. The stream sound plays the file's first 800 ms, then the rest as a second
// entry (decoded whole); the load arms a stream with the entries it has, and its first fill
// reaches 750 ms into them.
int MakeSound(Route route, const char* path, const std::vector<uint8_t>& pcm) {
    // The stream sound is built from pcm and ignores path; the other routes load path and ignore
    // pcm. Either way -1 means that the sound could not be made.
    if (route == Route::kStreamSound) {
        // 800 ms is 35280 frames of 4 bytes, so the split is at byte 141120. The PCM has to be at
        // least that long, which is why the tests with 20 ms sounds do not take this route.
        const auto split = pcm.begin() + static_cast<long>(4 * Frames(800));
        sound_test::WriteFile("first.wav",
                              sound_test::WaveImage(2, 16, kRate, {pcm.begin(), split}));
        sound_test::WriteFile("second.wav",
                              sound_test::WaveImage(2, 16, kRate, {split, pcm.end()}));
        // The mode counts for the loads that follow it: the first entry is loaded as a stream, and
        // going back to 0 before the second has that one decoded whole.
        SetSoundCreateMode(2);
        const int h = LoadSoundFile("first.wav", 1, -1);
        SetSoundCreateMode(0);
        if (h == -1 || LoadStreamSoundFile("second.wav", 0, h, 0, -1) != 0) return -1;
        return h;
    }
    SetSoundCreateMode(route == Route::kWhole ? 0 : route == Route::kStreamCopy ? 2 : 3);
    const int h = LoadSoundFile(path, 2, -1);
    // Put back even when the load failed, so the mode of one route does not carry over into later
    // loads of the same test.
    SetSoundCreateMode(0);
    return h;
}

// Tests that run all four routes use tones of 1000 ms, long enough for the stream sound's split at
// 800 ms.
constexpr Route kRoutes[] = {Route::kWhole, Route::kStreamCopy, Route::kStreamFile,
                             Route::kStreamSound};

// One 400 ms reference serves all routes and volumes. 255 must give the recorded samples exactly
// and 0 exact silence; the volumes between are checked by gain, 128 for example as 0.502.
TEST_F(SoundLevelsTest, VolumeScalesTheAmplitudeInEveryCreateModeAndForLaterPlays) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(1000)));
    sound_test::WriteFile("tones.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples ref = AsRecorded(pcm, 400);
    for (Route route : kRoutes) {
        SCOPED_TRACE(RouteName(route));
        const int h = MakeSound(route, "tones.wav", pcm);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundHandleVolume(h), 255) << "as recorded until set";
        for (int volume : {255, 200, 128, 64, 1, 0}) {
            SCOPED_TRACE(volume);
            ASSERT_EQ(SetSoundHandleVolume(h, volume), 0);
            EXPECT_EQ(GetSoundHandleVolume(h), volume);
            // Twice: a whole sound's second play takes its second buffer.
            for (int play = 0; play < 2; ++play) {
                host_->ClearCapturedAudio();
                ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
                const Samples out = Listen(400);
                // The sound lasts 1000 ms and is still running after 400, so it is stopped before
                // the capture is cleared for the next play.
                ASSERT_EQ(StopSoundHandle(h), 0);
                ExpectScaled(out, ref, volume / 255.0, volume / 255.0, 0, Frames(400));
            }
        }
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// 20 ms, or 882 frames, keep 256 plays short, and the sound has run out by the end of each wait.
// At volume 1 the left peak of 30000 comes down to about 118, where rounding is coarse; the gain
// averages it out over the frames.
TEST_F(SoundLevelsTest, EveryVolumeIsWithinOnePercentOfItsShareOf255) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(20)));
    sound_test::WriteFile("short.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples ref = AsRecorded(pcm, 20);
    const int h = LoadSoundFile("short.wav", 1, -1);
    ASSERT_NE(h, -1);
    for (int volume = 0; volume <= 255; ++volume) {
        SCOPED_TRACE(volume);
        ASSERT_EQ(SetSoundHandleVolume(h, volume), 0);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
        ExpectScaled(Listen(20), ref, volume / 255.0, volume / 255.0, 0, Frames(20));
    }
}

// One play of 1000 ms is cut into stretches: 300 ms at 255, 300 ms at 64, 100 ms at 0, then 170
// until the sound ends, with 100 ms more to hear that it has ended.
TEST_F(SoundLevelsTest, VolumeChangesAPlayingSoundAtOnce) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(1000)));
    sound_test::WriteFile("tones.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples ref = AsRecorded(pcm, 1100);
    for (Route route : kRoutes) {
        SCOPED_TRACE(RouteName(route));
        const int h = MakeSound(route, "tones.wav", pcm);
        ASSERT_NE(h, -1);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
        WaitMilliseconds(300);
        ASSERT_EQ(SetSoundHandleVolume(h, 64), 0);
        WaitMilliseconds(300);
        ASSERT_EQ(SetSoundHandleVolume(h, 0), 0);
        WaitMilliseconds(100);
        ASSERT_EQ(SetSoundHandleVolume(h, 170), 0);
        WaitMilliseconds(400);
        // The clock has already run for the 1100 ms by now, so the capture is read without a
        // further wait.
        const Samples out = Heard(1100);
        EXPECT_EQ(IsSoundHandlePlaying(h), 0);
        // A change is heard from the device's next period on.
        ExpectScaled(out, ref, 1, 1, 0, Frames(300));
        // The change made at 300 ms is checked from 310 and the one at 600 from 610, which leaves
        // one period of 10 ms in which either level may sound.
        ExpectScaled(out, ref, 64 / 255.0, 64 / 255.0, Frames(310), Frames(600));
        ExpectScaled(out, ref, 0, 0, Frames(610), Frames(700));
        ExpectScaled(out, ref, 170 / 255.0, 170 / 255.0, Frames(710), Frames(1000));
        // The reference is zeros here too, but a factor of 0 demands exact silence whatever it
        // holds.
        ExpectScaled(out, ref, 0, 0, Frames(1000), Frames(1100));
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// Stream sounds of one format may share a ring: each plays at its own volume, and a change to
// one that does not hold the ring leaves the one that does alone.
TEST_F(SoundLevelsTest, SoundsSharingARingKeepTheirOwnVolumes) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(400)));
    sound_test::WriteFile("tones.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples ref = AsRecorded(pcm, 400);
    SetSoundCreateMode(2);
    const int owner = LoadSoundFile("tones.wav", 1, -1);
    // This load names owner as its third argument, where the other loads pass -1; that is what
    // lets the two sounds share.
    const int joined = LoadSoundFile("tones.wav", 1, owner);
    SetSoundCreateMode(0);
    ASSERT_NE(owner, -1);
    ASSERT_NE(joined, -1);
    ASSERT_EQ(SetSoundHandleVolume(owner, 64), 0);
    ASSERT_EQ(SetSoundHandleVolume(joined, 200), 0);
    // The two sounds take turns, twice, so the ring changes hands in both directions. In round 0
    // owner goes from 64 to 10 while joined plays; in round 1 it goes back to 64.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(joined, 1, 1), 0);
        WaitMilliseconds(200);
        // Set halfway through the play, so a change that reached the wrong sound would show in the
        // last 200 ms of the range checked below.
        ASSERT_EQ(SetSoundHandleVolume(owner, round == 0 ? 10 : 64), 0);
        WaitMilliseconds(200);
        ExpectScaled(Heard(400), ref, 200 / 255.0, 200 / 255.0, 0, Frames(400));
        ASSERT_EQ(StopSoundHandle(joined), 0);

        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(owner, 1, 1), 0);
        // Owner's volume is not set again before its play: the value given while the other sound
        // was playing must have been kept and must apply now.
        const double own = (round == 0 ? 10 : 64) / 255.0;
        ExpectScaled(Listen(400), ref, own, own, 0, Frames(400));
        ASSERT_EQ(StopSoundHandle(owner), 0);
    }
}

// All 511 pan values are played. At 100 the left side is expected at 155/255, or 0.608, and the
// right exactly as recorded; at -255 the right side must be exactly silent.
TEST_F(SoundLevelsTest, PanScalesTheFarChannelAndLeavesTheOther) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(20)));
    sound_test::WriteFile("short.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples ref = AsRecorded(pcm, 20);
    for (Route route : {Route::kWhole, Route::kStreamCopy}) {
        SCOPED_TRACE(RouteName(route));
        const int h = MakeSound(route, "short.wav", pcm);
        ASSERT_NE(h, -1);
        // Starts at a value other than the expected 0, so a getter that returns success without
        // writing is noticed.
        int pan = 99;
        ASSERT_EQ(GetSoundHandlePan(h, &pan), 0);
        EXPECT_EQ(pan, 0);
        for (int p = -255; p <= 255; ++p) {
            SCOPED_TRACE(p);
            ASSERT_EQ(SetSoundHandlePan(h, p), 0);
            ASSERT_EQ(GetSoundHandlePan(h, &pan), 0);
            EXPECT_EQ(pan, p);
            host_->ClearCapturedAudio();
            ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
            const double left = p > 0 ? (255 - p) / 255.0 : 1;
            const double right = p < 0 ? (255 + p) / 255.0 : 1;
            ExpectScaled(Listen(20), ref, left, right, 0, Frames(20));
            // A broken pan law would fail at hundreds of values, so the loop ends at the first
            // failure. HasFailure covers the whole test: after a failure on the first route the
            // second stops after one value.
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

TEST_F(SoundLevelsTest, PanAndVolumeMultiply) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(100)));
    sound_test::WriteFile("tones.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples ref = AsRecorded(pcm, 100);
    const int h = LoadSoundFile("tones.wav", 1, -1);
    ASSERT_NE(h, -1);
    struct Case {
        int volume, pan;
    };
    // Volume 128 with pan 100 expects 0.502 * 0.608 = 0.305 on the left and 0.502 on the right.
    // Pan -255 and volume 0 bring a product to exactly 0, which takes the exact check for silence.
    for (Case c : {Case{128, 100}, Case{128, -100}, Case{64, 200}, Case{200, -255}, Case{0, 50}}) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        ASSERT_EQ(SetSoundHandleVolume(h, c.volume), 0);
        ASSERT_EQ(SetSoundHandlePan(h, c.pan), 0);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
        const double v = c.volume / 255.0;
        ExpectScaled(Listen(100), ref, v * (c.pan > 0 ? (255 - c.pan) / 255.0 : 1),
                     v * (c.pan < 0 ? (255 + c.pan) / 255.0 : 1), 0, Frames(100));
    }
}

// A level 1000 all through: the rate shows in how long it sounds.
TEST_F(SoundLevelsTest, FrequencySetsTheSamplesPlayedASecond) {
    // 441 frames at 22050 last 20 ms, or 882 device frames. At 100 Hz the same data lasts 4.41 s,
    // and at 200000 Hz it is over after about 97 device frames.
    constexpr int kFrames = 441;
    std::vector<uint8_t> pcm;
    // The bytes are 0x03E8, or 1000, low byte first.
    for (int i = 0; i < kFrames; ++i) pcm.insert(pcm.end(), {0xE8, 0x03});
    sound_test::WriteFile("level.wav", sound_test::WaveImage(1, 16, 22050, pcm));
    for (Route route : {Route::kWhole, Route::kStreamCopy}) {
        SCOPED_TRACE(RouteName(route));
        SetSoundCreateMode(route == Route::kWhole ? 0 : 2);
        const int h = LoadSoundFile("level.wav", 1, -1);
        SetSoundCreateMode(0);
        ASSERT_NE(h, -1);
        EXPECT_EQ(GetSoundHandleFrequency(h), 22050);
        // Each on the same handle, so that 0 comes back from a rate set before it.
        for (int hz : {100, 11025, 44100, 88200, 200000, 0, 30000}) {
            SCOPED_TRACE(hz);
            ASSERT_EQ(SetSoundHandleFrequency(h, hz), 0);
            // 0 asks for the recorded rate again. It comes after 200000 in the list, so the getter
            // has to go back to 22050 and not just keep the last value.
            const int rate = hz == 0 ? 22050 : hz;
            EXPECT_EQ(GetSoundHandleFrequency(h), rate);
            host_->ClearCapturedAudio();
            ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
            // The playing time plus 300 ms, so the end of the sound lies inside the capture and
            // the handle can be checked as stopped.
            const int ms = kFrames * 1000 / rate + 300;
            // Rounded down to whole device periods: at 30000 Hz the 314 ms become 310.
            const Samples out = Listen(ms / 10 * 10);
            // Past a stream's data its ring holds silence, towards which its last frame is
            // interpolated: over that frame's second half the level is below 500.
            const double frame = static_cast<double>(kRate) / rate;
            // At 11025 Hz a recorded frame covers 4 device frames, so a whole sound is expected to
            // last 1764 of them and a stream 2 fewer, 1762.
            const double expected = kFrames * frame - (route == Route::kWhole ? 0 : frame / 2);
            size_t sounding = 0, other = 0;
            for (size_t i = 0; i < out.size(); i += 2) {
                sounding += out[i] >= 500;
                // A mono file must come out alike on both sides, and interpolating between 0 and
                // 1000 cannot leave that range, so a frame that breaks either rule is counted as
                // wrong.
                other += out[i] != out[i + 1] || out[i] < 0 || out[i] > 1000;
            }
            EXPECT_EQ(other, 0u);
            EXPECT_NEAR(static_cast<double>(sounding), expected, 1.0);
            EXPECT_EQ(IsSoundHandlePlaying(h), 0);
        }
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// The reference is the synth's own output before any volume is set, since there is no recording to
// compare a MIDI file with. Later plays of the same song are measured against it.
TEST_F(SoundLevelsTest, MusicVolumeScalesMidiMusicAtOnceAndForLaterPlays) {
    sound_test::WriteFile("song.mid", music_test::OneNoteMidi(900, 960));
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlayMusicFile("song.mid", 1), 0);
    const Samples full = Listen(800);
    ASSERT_EQ(StopMusicFile(), 0);
    // A silent reference would give the gain nothing to divide by, so the test stops here if the
    // note is not heard.
    ASSERT_GT(*std::max_element(full.begin(), full.end()), 500) << "the note sounds";
    for (int volume : {128, 20, 0}) {
        SCOPED_TRACE(volume);
        ASSERT_EQ(SetMusicVolume(volume), 0);
        EXPECT_EQ(GetMusicVolume(), volume);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlayMusicFile("song.mid", 1), 0);
        ExpectSynthScaled(Listen(800), full, volume / 255.0, 0, Frames(800));
        ASSERT_EQ(StopMusicFile(), 0);
    }
    // While it plays.
    ASSERT_EQ(SetMusicVolume(255), 0);
    host_->ClearCapturedAudio();
    ASSERT_EQ(PlayMusicFile("song.mid", 1), 0);
    WaitMilliseconds(300);
    ASSERT_EQ(SetMusicVolume(64), 0);
    WaitMilliseconds(500);
    const Samples out = Heard(800);
    // The two stretches are aligned separately, and the period after the change at 300 ms is left
    // out.
    ExpectSynthScaled(out, full, 1, 0, Frames(300));
    ExpectSynthScaled(out, full, 64 / 255.0, Frames(310), Frames(800));
    ASSERT_EQ(StopMusicFile(), 0);
}

// Vorbis is lossy, so each file is measured against its own output at 255. Only the wave file is
// also compared sample for sample with the PCM it was made from.
TEST_F(SoundLevelsTest, MusicVolumeScalesWaveAndOggMusicAtOnceAndForLaterPlays) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(600)));
    sound_test::WriteFile("music.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    sound_test::WriteFile("music.ogg",
                          ogg_test::EncodeOggVorbis(
                              ogg_test::Tones(2, kRate, static_cast<int>(Frames(600))), 2, kRate));
    for (const char* path : {"music.wav", "music.ogg"}) {
        SCOPED_TRACE(path);
        // The pass before leaves the volume at 30, so it is set back before the reference of the
        // next file is taken.
        ASSERT_EQ(SetMusicVolume(255), 0);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlayMusicFile(path, 1), 0);
        const Samples full = Listen(600);
        ASSERT_EQ(StopMusicFile(), 0);
        if (std::string(path) == "music.wav") {
            EXPECT_EQ(full, AsRecorded(pcm, 600)) << "at 255 the music sounds as recorded";
        }
        // Set while no music plays, so the play that follows must start at 100; the change to 30
        // then comes halfway through it.
        ASSERT_EQ(SetMusicVolume(100), 0);
        host_->ClearCapturedAudio();
        ASSERT_EQ(PlayMusicFile(path, 1), 0);
        WaitMilliseconds(300);
        ASSERT_EQ(SetMusicVolume(30), 0);
        WaitMilliseconds(300);
        const Samples out = Heard(600);
        ExpectScaled(out, full, 100 / 255.0, 100 / 255.0, 0, Frames(300));
        ExpectScaled(out, full, 30 / 255.0, 30 / 255.0, Frames(310), Frames(600));
        ASSERT_EQ(StopMusicFile(), 0);
    }
}

TEST_F(SoundLevelsTest, BadHandlesAndValuesOutOfRangeChangeNothing) {
    const std::vector<uint8_t> pcm = Tones(static_cast<int>(Frames(20)));
    sound_test::WriteFile("short.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const int h = LoadSoundFile("short.wav", 1, -1);
    ASSERT_NE(h, -1);
    // A handle that was valid once: after the delete its number must be refused like one that was
    // never given out.
    const int gone = LoadSoundFile("short.wav", 1, -1);
    ASSERT_EQ(DeleteSoundHandle(gone), 0);
    // None of the values set here is the one a fresh sound or library has, so a refused call that
    // resets a setting shows up as well as one that stores the bad value.
    ASSERT_EQ(SetSoundHandleVolume(h, 77), 0);
    ASSERT_EQ(SetSoundHandlePan(h, -33), 0);
    ASSERT_EQ(SetSoundHandleFrequency(h, 12345), 0);
    ASSERT_EQ(SetMusicVolume(99), 0);

    // The cases hold references to pan and run only in the last loop, so it is declared outside
    // them.
    int pan = 0;
    struct Case {
        std::string what;
        std::function<int()> call;
    };
    // The values lie just outside the ranges, 0 to 255, -255 to 255 and 100 to 200000, and at the
    // ends of int. INT_MIN has no positive counterpart in int, so a check by magnitude would go
    // wrong on it. Rate 0 is missing because it is accepted.
    std::vector<Case> cases = {
        {"volume -1", [&] { return SetSoundHandleVolume(h, -1); }},
        {"volume 256", [&] { return SetSoundHandleVolume(h, 256); }},
        {"volume INT_MIN", [&] { return SetSoundHandleVolume(h, INT_MIN); }},
        {"volume INT_MAX", [&] { return SetSoundHandleVolume(h, INT_MAX); }},
        {"pan -256", [&] { return SetSoundHandlePan(h, -256); }},
        {"pan 256", [&] { return SetSoundHandlePan(h, 256); }},
        {"pan INT_MIN", [&] { return SetSoundHandlePan(h, INT_MIN); }},
        {"pan INT_MAX", [&] { return SetSoundHandlePan(h, INT_MAX); }},
        {"pan into null", [&] { return GetSoundHandlePan(h, nullptr); }},
        {"rate 99", [&] { return SetSoundHandleFrequency(h, 99); }},
        {"rate 200001", [&] { return SetSoundHandleFrequency(h, 200001); }},
        {"rate -1", [&] { return SetSoundHandleFrequency(h, -1); }},
        {"rate INT_MIN", [&] { return SetSoundHandleFrequency(h, INT_MIN); }},
        {"rate INT_MAX", [&] { return SetSoundHandleFrequency(h, INT_MAX); }},
        {"music -1", [] { return SetMusicVolume(-1); }},
        {"music 256", [] { return SetMusicVolume(256); }},
        {"music INT_MIN", [] { return SetMusicVolume(INT_MIN); }},
    };
    // Besides small numbers and the ends of int, this tries the deleted handle and the live one
    // with a single bit flipped.
    for (int bad : {-1, 0, 1, gone, h ^ 0x00010000, INT_MIN, INT_MAX}) {
        const std::string name = "handle " + std::to_string(bad) + ": ";
        // The calls run after this loop has ended, so bad is captured by value. The arguments are
        // all in range, which leaves the handle as the only reason to refuse.
        cases.push_back({name + "set volume", [bad] { return SetSoundHandleVolume(bad, 100); }});
        cases.push_back({name + "get volume", [bad] { return GetSoundHandleVolume(bad); }});
        cases.push_back({name + "set pan", [bad] { return SetSoundHandlePan(bad, 0); }});
        cases.push_back({name + "get pan", [bad, &pan] { return GetSoundHandlePan(bad, &pan); }});
        cases.push_back({name + "set rate", [bad] { return SetSoundHandleFrequency(bad, 0); }});
        cases.push_back({name + "get rate", [bad] { return GetSoundHandleFrequency(bad); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t lines = LogLineCount();
        // A marker for the getter cases: a refused call must leave the caller's variable alone. It
        // is set anew for each case because the check below overwrites pan with -33.
        pan = 12;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(LogLineCount(), lines + 1) << "one log line";
        EXPECT_EQ(pan, 12);
        EXPECT_EQ(GetSoundHandleVolume(h), 77);
        ASSERT_EQ(GetSoundHandlePan(h, &pan), 0);
        EXPECT_EQ(pan, -33);
        EXPECT_EQ(GetSoundHandleFrequency(h), 12345);
        EXPECT_EQ(GetMusicVolume(), 99);
    }
    // The log line must name the rejected value, its range and the function that was called.
    EXPECT_EQ(SetSoundHandleVolume(h, 300), -1);
    EXPECT_EQ(LastLogLine(), "#:音量 300 は 0 から 255 の範囲にありません in SetSoundHandleVolume");
    EXPECT_EQ(SetSoundHandlePan(0x12345678, 0), -1);
    EXPECT_EQ(LastLogLine(), "#:サウンドハンドル 0x12345678 は無効です in SetSoundHandlePan");
}

// Without the MIDI output's volume call the music volume cannot be set: refused, not half done.
TEST_F(SoundLevelsTest, MusicVolumeIsRefusedWhereTheMidiOutputHasNoVolume) {
    // The library is started again with the switch on, so that start-up already finds the call
    // missing.
    ShutDownLibrary();
    host::SetSwitch("win32.missing.winmm.midiOutSetVolume", 1);
    ASSERT_EQ(StartUpLibrary(), 0);
    const size_t lines = LogLineCount();
    EXPECT_EQ(SetMusicVolume(100), -1);
    EXPECT_EQ(LogLineCount(), lines + 1);
    EXPECT_EQ(LastLogLine(), "#:ＭＩＤＩの音量を変更できませんでした in SetMusicVolume");
    // Still the volume from start-up: the refused 100 must not be remembered and reported.
    EXPECT_EQ(GetMusicVolume(), 255);
}

}  // namespace
