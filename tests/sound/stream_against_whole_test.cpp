// Stream sounds (create modes 2 and 3, from files and from memory images) heard against the same
// file decoded whole (mode 0), through the whole library on the scripted host: what comes out
// of the device must be the same, and the end must be reported as the whole sound reports it.
// The refill thread does the refilling (two processors), every 30 ms of the virtual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "library/doriz.h"
#include "library/system/system_data.h"
#include "platform/host/scripted_host.h"
#include "tests/sound/captured_sound_fixture.h"
#include "tests/sound/sound_fixture.h"

namespace {
namespace against_whole {

using Samples = std::vector<int16_t>;
using Bytes = std::vector<uint8_t>;

constexpr int kRate = 44100;

constexpr size_t Frames(int ms) {
    return static_cast<size_t>(ms) * kRate / 1000;
}

// The ways a program makes a sound from one file.
enum class Route { kWhole, kStreamCopy, kStreamFile, kImageCopy, kImageFile };
constexpr Route kStreamRoutes[] = {Route::kStreamCopy, Route::kStreamFile, Route::kImageCopy,
                                   Route::kImageFile};

const char* RouteName(Route r) {
    switch (r) {
        case Route::kWhole:
            return "decoded whole";
        case Route::kStreamCopy:
            return "mode 2 from the file";
        case Route::kStreamFile:
            return "mode 3 from the file";
        case Route::kImageCopy:
            return "mode 2 from a memory image";
        case Route::kImageFile:
            return "mode 3 from a memory image";
    }
    return "";
}

bool FromImage(Route r) {
    return r == Route::kImageCopy || r == Route::kImageFile;
}

int ModeOf(Route r) {
    if (r == Route::kWhole) return 0;
    return r == Route::kStreamCopy || r == Route::kImageCopy ? 2 : 3;
}

// A tone of whole cycles of `period` frames, 16-bit, `channels` channels.
Bytes Cycles(int frames, int period, int channels) {
    Bytes bytes;
    for (int i = 0; i < frames; ++i) {
        const auto s =
            static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * (i % period) / period)));
        for (int c = 0; c < channels; ++c) {
            bytes.push_back(static_cast<uint8_t>(s));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return bytes;
}

// The index of the first sample where two outputs differ over [from, to), or -1.
long FirstDifference(const Samples& a, const Samples& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (a.at(i) != b.at(i)) return static_cast<long>(i);
    return -1;
}

Bytes ReadBytes(const std::string& path) {
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

class StreamAgainstWholeTest : public sound_test::CapturedSoundTest {
  protected:
    StreamAgainstWholeTest() : CapturedSoundTest(2, "streams") {}

    // A handle over `path` by the route, its image kept alive for the memory routes.
    int Make(Route route, const std::string& path, int buffers = 1) {
        SetSoundCreateMode(ModeOf(route));
        int h;
        if (FromImage(route)) {
            image_ = ReadBytes(path);
            h = CreateSoundFromMemoryImage(image_.data(), static_cast<int>(image_.size()), buffers,
                                           -1);
        } else {
            h = LoadSoundFile(path.c_str(), buffers, -1);
        }
        SetSoundCreateMode(0);
        return h;
    }

    // What the device played in `ms` after a play of the handle, waiting in 10 ms steps.
    Samples PlayAndListen(int h, int play_type, int ms) {
        host_->ClearCapturedAudio();
        EXPECT_EQ(PlaySoundHandle(h, play_type, 1), 0);
        for (int t = 0; t < ms; t += 10) WaitMilliseconds(10);
        Samples out = host_->CapturedAudio();
        out.resize(2 * Frames(ms));
        return out;
    }

    Bytes image_;
};

// A second entry joined to a loaded stream is heard in its turn on the very first play, however
// much of the first fill the first entry leaves over, in every play type and on a second play.
TEST_F(StreamAgainstWholeTest, AJoinedEntryPlaysInItsTurnOnTheFirstPlay) {
    const Bytes second = sound_test::Pcm16(static_cast<int>(Frames(500)), 2, 7);
    sound_test::WriteFile("second.wav", sound_test::WaveImage(2, 16, kRate, second));
    const Bytes second_image = sound_test::WaveImage(2, 16, kRate, second);
    for (int first_ms : {300, 740, 750, 1200}) {
        const Bytes first = sound_test::Pcm16(static_cast<int>(Frames(first_ms)), 2, 3);
        sound_test::WriteFile("first.wav", sound_test::WaveImage(2, 16, kRate, first));
        Bytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        const Samples expected = sound_test::MixerOutput(both, 2, 16);
        const int total_ms = first_ms + 500;
        for (Route route : kStreamRoutes) {
            for (int play_type : {0, 1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << "first entry " << first_ms << " ms, "
                                                << RouteName(route) << ", play type " << play_type);
                const int h = Make(route, "first.wav");
                ASSERT_NE(h, -1);
                if (FromImage(route)) {
                    ASSERT_EQ(CreateStreamSoundFromMemory(second_image.data(),
                                                          static_cast<int>(second_image.size()), 0,
                                                          h, ModeOf(route), -1),
                              0);
                } else {
                    ASSERT_EQ(LoadStreamSoundFile("second.wav", 0, h, ModeOf(route), -1), 0);
                }
                for (int play = 1; play <= 2; ++play) {
                    SCOPED_TRACE(testing::Message() << "play " << play);
                    // Two rounds of a loop; the end and some silence otherwise.
                    const int ms = play_type == 3 ? 2 * total_ms : total_ms + 100;
                    const Samples out = PlayAndListen(h, play_type, ms / 10 * 10);
                    StopSoundHandle(h);
                    const size_t n = play_type == 3 ? out.size() : expected.size();
                    long diff = -1;
                    for (size_t i = 0; i < n && diff < 0; ++i)
                        if (out[i] != expected[i % expected.size()]) diff = static_cast<long>(i);
                    EXPECT_EQ(diff, -1) << "differs from " << diff / 2 * 1000 / kRate << " ms on";
                    if (play_type != 3) {
                        EXPECT_EQ(FirstDifference(out, Samples(out.size(), 0), n, out.size()), -1)
                            << "silence after both entries";
                    }
                }
                EXPECT_EQ(DeleteSoundHandle(h), 0);
                if (HasFailure()) return;
            }
        }
    }
}

// Looped, a sound of any length sounds without a gap, as the whole sound does.
TEST_F(StreamAgainstWholeTest, ALoopOfAnyLengthSoundsWithoutAGap) {
    for (int loop_ms : {10, 20, 40, 70, 100, 300, 740, 1000, 1300, 2000}) {
        // Whole cycles of 5 ms.
        const Bytes pcm = Cycles(static_cast<int>(Frames(loop_ms)), 220, 2);
        sound_test::WriteFile("loop.wav", sound_test::WaveImage(2, 16, kRate, pcm));
        const Samples one = sound_test::MixerOutput(pcm, 2, 16);
        const int listen_ms = std::max(4000, 3 * loop_ms);
        for (Route route : kStreamRoutes) {
            SCOPED_TRACE(testing::Message() << loop_ms << " ms, " << RouteName(route));
            const int h = Make(route, "loop.wav");
            ASSERT_NE(h, -1);
            const Samples out = PlayAndListen(h, 3, listen_ms);
            EXPECT_EQ(IsSoundHandlePlaying(h), 1);
            // The position heard, taken back to 0 at each loop point the cursor has passed.
            const size_t played = host_->CapturedAudio().size() / 2;
            EXPECT_EQ(GetSoundCurrentTimeMs(h),
                      static_cast<int>(played % (one.size() / 2) * 1000 / kRate));
            long diff = -1;
            for (size_t i = 0; i < out.size() && diff < 0; ++i)
                if (out[i] != one[i % one.size()]) diff = static_cast<long>(i);
            EXPECT_EQ(diff, -1) << "differs from " << diff / 2 * 1000 / kRate << " ms on";
            EXPECT_EQ(DeleteSoundHandle(h), 0);
            if (HasFailure()) return;
        }
    }
}

// The time from the play to the first query, in 10 ms steps, that finds the handle stopped.
int EndReportedAfterMs(int h, int longest_ms) {
    for (int t = 0; t <= longest_ms; t += 10) {
        if (IsSoundHandlePlaying(h) == 0) return t;
        WaitMilliseconds(10);
    }
    return -1;
}

// A sound played once is heard exactly and reported ended within a refill period of the whole
// sound's end, wherever its end falls in the ring (a second of the sound's own rate).
TEST_F(StreamAgainstWholeTest, TheEndIsReportedWithinARefillPeriodWhereverItFallsInTheRing) {
    for (int end_ms : {1000, 1250, 1500, 1960, 1975, 1980, 1990, 1995, 2000, 2010, 2990}) {
        const Bytes pcm = sound_test::Pcm16(static_cast<int>(Frames(end_ms)), 2, 5);
        sound_test::WriteFile("end.wav", sound_test::WaveImage(2, 16, kRate, pcm));
        const Samples expected = sound_test::MixerOutput(pcm, 2, 16);
        const int whole = Make(Route::kWhole, "end.wav");
        ASSERT_NE(whole, -1);
        ASSERT_EQ(PlaySoundHandle(whole, 1, 1), 0);
        const int whole_end = EndReportedAfterMs(whole, end_ms + 500);
        ASSERT_GE(whole_end, end_ms - 30);
        for (Route route : kStreamRoutes) {
            SCOPED_TRACE(testing::Message() << end_ms << " ms, " << RouteName(route));
            const int h = Make(route, "end.wav");
            ASSERT_NE(h, -1);
            host_->ClearCapturedAudio();
            ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
            const int stream_end = EndReportedAfterMs(h, end_ms + 1500);
            EXPECT_GE(stream_end, whole_end);
            EXPECT_LE(stream_end, whole_end + 40) << "the whole sound ended after " << whole_end;
            const Samples out = host_->CapturedAudio();
            ASSERT_GE(out.size(), expected.size());
            EXPECT_EQ(FirstDifference(out, expected, 0, expected.size()), -1);
            EXPECT_EQ(DeleteSoundHandle(h), 0);
            if (HasFailure()) return;
        }
        EXPECT_EQ(DeleteSoundHandle(whole), 0);
    }
}

// At any rate from 100 Hz to 200 kHz a stream plays what the whole sound plays, and for as long:
// a 22050 Hz sound up to nine times its own rate, an 11025 Hz one up to eighteen.
TEST_F(StreamAgainstWholeTest, EveryRateThatMayBeSetPlaysAsTheWholeSoundDoes) {
    struct Case {
        int own_rate, channels, seconds;
        std::vector<int> rates;
    };
    const Case cases[] = {
        {22050, 1, 10, {100, 8000, 22050, 44100, 100000, 160000, 170000, 180000, 190000, 200000}},
        {11025, 2, 4, {11025, 150000, 200000}},
    };
    for (const Case& c : cases) {
        const int frames = c.own_rate * c.seconds;
        const Bytes pcm = sound_test::Pcm16(frames, c.channels, 11);
        sound_test::WriteFile("rate.wav", sound_test::WaveImage(c.channels, 16, c.own_rate, pcm));
        for (int hz : c.rates) {
            // The whole sound and a little after, at most 2.5 s.
            const int ms = std::min(2500, static_cast<int>(int64_t{frames} * 1000 / hz) + 200);
            const int listen_ms = ms / 10 * 10;
            const int whole = Make(Route::kWhole, "rate.wav");
            ASSERT_NE(whole, -1);
            ASSERT_EQ(SetSoundHandleFrequency(whole, hz), 0);
            const Samples reference = PlayAndListen(whole, 1, listen_ms);
            EXPECT_EQ(DeleteSoundHandle(whole), 0);
            for (Route route : kStreamRoutes) {
                SCOPED_TRACE(testing::Message()
                             << c.own_rate << " Hz sound at " << hz << " Hz, " << RouteName(route));
                const int h = Make(route, "rate.wav");
                ASSERT_NE(h, -1);
                ASSERT_EQ(SetSoundHandleFrequency(h, hz), 0);
                const Samples out = PlayAndListen(h, 1, listen_ms);
                // The last source frame is interpolated towards what follows it: silence in
                // the ring, the buffer's end in the whole sound. Up to then they are the same.
                const size_t sound_end = static_cast<size_t>(int64_t{frames} * kRate / hz);
                const size_t last_frame = static_cast<size_t>(kRate / hz + 2);
                const size_t compared = 2 * std::min(out.size() / 2, sound_end - last_frame);
                const long diff = FirstDifference(out, reference, 0, compared);
                EXPECT_EQ(diff, -1) << "differs from " << diff / 2 * 1000 / kRate << " ms on";
                if (sound_end + last_frame < out.size() / 2) {
                    EXPECT_EQ(FirstDifference(out, Samples(out.size(), 0),
                                              2 * (sound_end + last_frame), out.size()),
                              -1)
                        << "silence after the sound";
                }
                EXPECT_EQ(DeleteSoundHandle(h), 0);
                if (HasFailure()) return;
            }
        }
    }
}

// A rate set while the sound plays applies at once in a stream as in the whole sound, however
// little of a second the queue at the old rate lasts at the new one: the stream goes on from the
// frame heard, without a gap or its start again, and ends with it. Each frame holds its own
// index, so a frame out of place shows where it came from.
TEST_F(StreamAgainstWholeTest, ARateSetWhileItPlaysSoundsAsInTheWholeSound) {
    struct Case {
        int own_rate, hz;
        int change_ms;  // after the play; -1: before it
    };
    const Case cases[] = {
        {4000, 200000, -1},   {4000, 200000, 0},    {4000, 200000, 100}, {4000, 100000, 150},
        {6000, 200000, 100},  {6000, 150000, 200},  {8000, 150000, 100}, {8000, 200000, 200},
        {11025, 200000, 100}, {22050, 200000, 200}, {8000, 44100, 100},  {44100, 8000, 100},
    };
    for (const Case& c : cases) {
        const int frames = c.own_rate * 12;
        Bytes pcm;
        for (int i = 0; i < frames; ++i) {
            const auto v = static_cast<uint16_t>(i % 60000 - 30000);
            pcm.push_back(static_cast<uint8_t>(v));
            pcm.push_back(static_cast<uint8_t>(v >> 8));
        }
        sound_test::WriteFile("change.wav", sound_test::WaveImage(1, 16, c.own_rate, pcm));
        const int64_t change_ms = std::max(c.change_ms, 0);
        const int64_t before = change_ms * kRate / 1000;
        const int64_t after = (frames - change_ms * c.own_rate / 1000) * kRate / c.hz;
        const size_t sound_end = static_cast<size_t>(before + after);
        const int listen_ms = std::min(2500, static_cast<int>(sound_end * 1000 / kRate) + 150);
        // Plays, sets the rate after `change_ms`, and listens in 10 ms steps; the time from the
        // play to the first step that finds the sound stopped goes to `ended_ms`.
        auto listen = [&](int h, int* ended_ms) {
            if (c.change_ms < 0) {
                EXPECT_EQ(SetSoundHandleFrequency(h, c.hz), 0);
            }
            host_->ClearCapturedAudio();
            EXPECT_EQ(PlaySoundHandle(h, 1, 1), 0);
            *ended_ms = -1;
            for (int t = 0; t < listen_ms; t += 10) {
                if (t == c.change_ms) {
                    EXPECT_EQ(SetSoundHandleFrequency(h, c.hz), 0);
                }
                if (*ended_ms < 0 && IsSoundHandlePlaying(h) == 0) *ended_ms = t;
                WaitMilliseconds(10);
            }
            Samples out = host_->CapturedAudio();
            out.resize(2 * Frames(listen_ms));
            return out;
        };
        const int whole = Make(Route::kWhole, "change.wav");
        ASSERT_NE(whole, -1);
        int whole_end = 0;
        const Samples reference = listen(whole, &whole_end);
        EXPECT_EQ(DeleteSoundHandle(whole), 0);
        // Each stream route, and a stream played through the ring of another it joined.
        for (int way = 0; way <= 4; ++way) {
            const Route route = way < 4 ? kStreamRoutes[way] : Route::kStreamCopy;
            SCOPED_TRACE(testing::Message()
                         << c.own_rate << " Hz sound set to " << c.hz << " Hz after " << c.change_ms
                         << " ms, " << RouteName(route) << (way == 4 ? ", joined" : ""));
            int ring = -1;
            if (way == 4) {
                ring = Make(route, "change.wav");
                ASSERT_NE(ring, -1);
                SetSoundCreateMode(2);
            }
            const int h =
                way == 4 ? LoadSoundFile("change.wav", 1, ring) : Make(route, "change.wav");
            SetSoundCreateMode(0);
            ASSERT_NE(h, -1);
            int stream_end = 0;
            const Samples out = listen(h, &stream_end);
            // The last frame is interpolated towards what follows it, in each its own way.
            const size_t last_frame = static_cast<size_t>(kRate / c.hz + 2);
            const size_t heard = out.size() / 2;
            const long diff =
                FirstDifference(out, reference, 0, 2 * std::min(heard, sound_end - last_frame));
            const size_t at = static_cast<size_t>(std::max(diff, 0L));
            EXPECT_EQ(diff, -1) << "differs from " << diff / 2 * 1000 / kRate
                                << " ms on: " << out[at] + 30000 << " in place of "
                                << reference[at] + 30000;
            if (sound_end + last_frame < heard) {
                EXPECT_EQ(FirstDifference(out, Samples(out.size(), 0), 2 * (sound_end + last_frame),
                                          out.size()),
                          -1)
                    << "silence after the sound";
                EXPECT_GE(stream_end, whole_end);
                EXPECT_LE(stream_end, whole_end + 40)
                    << "the whole sound ended after " << whole_end;
            }
            EXPECT_EQ(DeleteSoundHandle(h), 0);
            if (ring != -1) {
                EXPECT_EQ(DeleteSoundHandle(ring), 0);
            }
            if (HasFailure()) return;
        }
    }
}

// A play that waits returns at the end of its own play, whatever other play of the handle
// loops meanwhile: in another buffer of a whole sound, or replaced by it in a stream.
TEST_F(StreamAgainstWholeTest, AWaitingPlayReturnsAtItsOwnEndWhileAnotherPlayLoops) {
    const Bytes pcm = sound_test::Pcm16(static_cast<int>(Frames(300)), 2, 17);
    sound_test::WriteFile("wait.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    for (Route route : {Route::kWhole, Route::kStreamCopy, Route::kStreamFile, Route::kImageCopy,
                        Route::kImageFile}) {
        for (int buffers : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << RouteName(route) << ", " << buffers << " buffers");
            const int h = Make(route, "wait.wav", buffers);
            ASSERT_NE(h, -1);
            ASSERT_EQ(PlaySoundHandle(h, 3, 1), 0);
            WaitMilliseconds(50);
            // Should the wait go on, the program's end ends it once the clock is 5 s on (read
            // without moving it).
            const int start = GetTickMilliseconds();
            const uint64_t deadline = host_->PeekMicroseconds() + 5000000;
            std::atomic<bool> done{false};
            std::thread guard([&] {
                while (!done.load() && host_->PeekMicroseconds() < deadline) usleep(1000);
                if (!done.load()) __atomic_store_n(&g_System.quit, 1, __ATOMIC_SEQ_CST);
            });
            ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);
            const int waited = GetTickMilliseconds() - start;
            done = true;
            guard.join();
            EXPECT_GE(waited, 300);
            EXPECT_LE(waited, 300 + 40);
            EXPECT_EQ(DeleteSoundHandle(h), 0);
            if (HasFailure()) return;
        }
    }
}

// An 8-bit stream ends in silence, as the whole sound does: 0x80 is an 8-bit sample's zero.
TEST_F(StreamAgainstWholeTest, AnEightBitStreamEndsInSilence) {
    Bytes pcm(11025 / 5);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(0x80 + (i % 50) - 25);
    sound_test::WriteFile("m8.wav", sound_test::WaveImage(1, 8, 11025, pcm));
    const int whole = Make(Route::kWhole, "m8.wav");
    ASSERT_NE(whole, -1);
    const Samples reference = PlayAndListen(whole, 1, 400);
    for (Route route : kStreamRoutes) {
        SCOPED_TRACE(RouteName(route));
        const int h = Make(route, "m8.wav");
        ASSERT_NE(h, -1);
        const Samples out = PlayAndListen(h, 1, 400);
        // The last frame is interpolated towards what follows it in each.
        const size_t end = 2 * (Frames(200) - 4);
        EXPECT_EQ(FirstDifference(out, reference, 0, end), -1);
        EXPECT_EQ(FirstDifference(out, Samples(out.size(), 0), 2 * Frames(200), out.size()), -1)
            << "silence after the sound";
        EXPECT_EQ(DeleteSoundHandle(h), 0);
    }
}

// The ways a program lets time pass while its sound plays: waits in steps of 1 to 16 ms (the
// short ones spin on the clock), a loop of pumps alone, a loop of clock reads alone.
struct Pace {
    const char* name;
    int wait_ms;  // 0: no wait
    bool pump;
};

std::vector<Pace> Paces() {
    std::vector<Pace> paces;
    for (int step = 1; step <= 16; ++step) paces.push_back({"waits", step, false});
    paces.push_back({"pumps alone", 0, true});
    paces.push_back({"clock reads alone", 0, false});
    return paces;
}

// One processor (the pump refills) and two (the refill thread does).
class StreamPaceTest : public sound_test::CapturedSoundTest,
                       public testing::WithParamInterface<int> {
  protected:
    StreamPaceTest() : CapturedSoundTest(GetParam(), "streams") {}

    int Make(Route route, const std::string& path) {
        SetSoundCreateMode(ModeOf(route));
        const int h = FromImage(route) ? MakeFromImage(path) : LoadSoundFile(path.c_str(), 1, -1);
        SetSoundCreateMode(0);
        return h;
    }

    int MakeFromImage(const std::string& path) {
        image_ = ReadBytes(path);
        return CreateSoundFromMemoryImage(image_.data(), static_cast<int>(image_.size()), 1, -1);
    }

    Bytes image_;
};

// Whatever way a program passes the time, it hears its stream as the whole sound, and the end
// as the whole sound's.
TEST_P(StreamPaceTest, WaitsInShortStepsLeaveTheRefillItsTurns) {
    const Bytes pcm = sound_test::Pcm16(static_cast<int>(Frames(1000)), 2, 13);
    sound_test::WriteFile("s.wav", sound_test::WaveImage(2, 16, kRate, pcm));
    const Samples expected = sound_test::MixerOutput(pcm, 2, 16);
    for (const Pace& pace : Paces()) {
        for (Route route : {Route::kWhole, Route::kStreamCopy, Route::kImageFile}) {
            SCOPED_TRACE(testing::Message() << GetParam() << " processor(s), " << pace.name << " "
                                            << pace.wait_ms << " ms, " << RouteName(route));
            const int h = Make(route, "s.wav");
            ASSERT_NE(h, -1);
            host_->ClearCapturedAudio();
            ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
            const uint64_t start = GetTickMicroseconds(0);
            int ended_at = -1;
            for (uint64_t now = start; now - start < 1500000; now = GetTickMicroseconds(0)) {
                if (pace.wait_ms > 0) WaitMilliseconds(pace.wait_ms);
                if (pace.pump) PumpWindowMessages();
                if (ended_at < 0 && IsSoundHandlePlaying(h) == 0)
                    ended_at = static_cast<int>((GetTickMicroseconds(0) - start) / 1000);
            }
            const Samples out = host_->CapturedAudio();
            ASSERT_GE(out.size(), 2 * Frames(1400));
            EXPECT_EQ(FirstDifference(out, expected, 0, expected.size()), -1);
            EXPECT_EQ(FirstDifference(out, Samples(out.size(), 0), expected.size(), out.size()), -1)
                << "silence after the sound";
            EXPECT_GE(ended_at, 980);
            EXPECT_LE(ended_at, 1000 + 30 + 10 + pace.wait_ms);
            EXPECT_EQ(DeleteSoundHandle(h), 0);
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Processors, StreamPaceTest, testing::Values(1, 2));

}  // namespace against_whole
}  // namespace
