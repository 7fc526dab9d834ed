// WAVE files as recorders and tools write them, loaded as a program loads them (doriz.h) in every
// create mode, from a file and from a memory image, and heard on the scripted host: each must
// sound as its whole frames do, looped and once, exactly as the sound decoded whole does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/sound/captured_sound_fixture.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/system_log_text.h"

// Named: the unity build puts this file beside others with names of their own.
namespace wave_files_test {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

constexpr int kRate = 44100;

constexpr size_t Frames(int ms) {
    return static_cast<size_t>(ms) * kRate / 1000;
}

void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) {
    b.insert(b.end(), id, id + 4);
}
// A chunk as its header states it, `body` whole, and the pad byte RIFF puts after an odd one.
Bytes Chunk(const char* id, const Bytes& body, uint32_t stated) {
    Bytes b;
    PutId(b, id);
    Put32(b, stated);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}
Bytes Chunk(const char* id, const Bytes& body) {
    return Chunk(id, body, static_cast<uint32_t>(body.size()));
}
// An odd chunk as some writers leave it: the next header follows at once.
Bytes Unpadded(const char* id, const Bytes& body) {
    Bytes b = Chunk(id, body);
    if (body.size() & 1) b.pop_back();
    return b;
}
Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    PutId(body, "WAVE");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    PutId(b, "RIFF");
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The 16 common bytes of a PCM format chunk, with the byte rate as stated.
Bytes PcmFields(int channels, int bits, uint32_t avg) {
    Bytes b;
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(channels));
    Put32(b, kRate);
    Put32(b, avg);
    Put16(b, static_cast<uint32_t>(channels * bits / 8));
    Put16(b, static_cast<uint32_t>(bits));
    return b;
}
// The fields with the block align as stated, and a cbSize of 0 after them when `with_size`.
Bytes WithAlign(Bytes fields, uint32_t align, bool with_size) {
    fields[12] = static_cast<uint8_t>(align);
    fields[13] = static_cast<uint8_t>(align >> 8);
    if (with_size) Put16(fields, 0);
    return fields;
}
uint32_t ByteRate(int channels, int bits) {
    return static_cast<uint32_t>(kRate * channels * bits / 8);
}

// WAVE_FORMAT_EXTENSIBLE around PCM (or the sub-format tag given).
Bytes ExtensibleFields(int channels, int bits, uint16_t sub_format = 1) {
    Bytes b = PcmFields(channels, bits, ByteRate(channels, bits));
    b[0] = 0xFE;
    b[1] = 0xFF;
    Put16(b, 22);
    Put16(b, static_cast<uint32_t>(bits));
    Put32(b, channels == 1 ? 0x4 : 0x3);
    Put16(b, sub_format);
    for (uint8_t v : {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}) b.push_back(v);
    return b;
}

// A loud tone that changes every sample, so that any shift or gap is heard.
Bytes Tone(int frames, int channels, int bits) {
    Bytes b;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double s = std::sin(2 * M_PI * (c == 0 ? 440.0 : 610.0) * i / kRate);
            if (bits == 8) {
                b.push_back(static_cast<uint8_t>(128 + std::lround(100 * s)));
            } else {
                const auto v = static_cast<int16_t>(std::lround(28000 * s));
                Put16(b, static_cast<uint16_t>(v));
            }
        }
    }
    return b;
}

struct WaveCase {
    std::string name;
    int channels, bits;
    Bytes file;
    Bytes pcm;  // the whole frames it must sound as
};

// The files under test, each around `frames` of the tone.
std::vector<WaveCase> Cases(int frames) {
    std::vector<WaveCase> cases;
    auto add = [&](std::string name, int channels, int bits, std::vector<Bytes> before_fmt,
                   Bytes fields, uint32_t extra_bytes = 0, std::vector<Bytes> after_fmt = {}) {
        const Bytes pcm = Tone(frames, channels, bits);
        Bytes data = pcm;
        for (uint32_t i = 0; i < extra_bytes; ++i) data.push_back(static_cast<uint8_t>(0x5A + i));
        std::vector<Bytes> chunks = std::move(before_fmt);
        chunks.push_back(Chunk("fmt ", fields));
        chunks.insert(chunks.end(), after_fmt.begin(), after_fmt.end());
        chunks.push_back(Chunk("data", data));
        // A chunk after the data, as editors leave one: its bytes are no sound.
        chunks.push_back(Chunk("LIST", Bytes(10, 0x77)));
        cases.push_back({std::move(name), channels, bits, Riff(chunks), pcm});
    };
    // The data's stated size is not whole frames: every remainder of each frame size.
    for (int channels : {1, 2}) {
        for (int bits : {8, 16}) {
            const int align = channels * bits / 8;
            for (int rest = 0; rest < align; ++rest) {
                add("data of " + std::to_string(channels) + "ch " + std::to_string(bits) +
                        "-bit frames and " + std::to_string(rest) + " bytes",
                    channels, bits, {}, PcmFields(channels, bits, ByteRate(channels, bits)),
                    static_cast<uint32_t>(rest));
            }
        }
    }
    // The byte-rate field says anything: the sample rate and the frame define it.
    for (uint32_t avg : {0u, 1u, 1000u, 88200u * 2, 0x7FFFFFFFu, 0xFFFFFFFFu})
        add("byte rate stated " + std::to_string(avg), 2, 16, {}, PcmFields(2, 16, avg));
    // Chunks before "fmt ", odd ones with their pad byte.
    add("JUNK before fmt", 2, 16, {Chunk("JUNK", Bytes(28, 0))}, PcmFields(2, 16, 176400));
    add("odd LIST before fmt", 1, 16, {Chunk("LIST", Bytes(13, 'a'))}, PcmFields(1, 16, 88200));
    add("JUNK, bext and LIST before fmt", 2, 16,
        {Chunk("JUNK", Bytes(4, 0)), Chunk("bext", Bytes(12, 'b')), Chunk("LIST", Bytes(9, 'c'))},
        PcmFields(2, 16, 176400));
    // Odd chunks of every kind, with their pad byte, before "fmt " and between it and the data;
    // an odd "bext" also without its pad, as some writers leave it.
    const Bytes odd_body(603, 'f');
    for (const char* id : {"bext", "JUNK", "LIST", "abcd"}) {
        add(std::string("odd ") + id + " before fmt", 2, 16, {Chunk(id, odd_body)},
            PcmFields(2, 16, 176400));
        add(std::string("odd ") + id + " between fmt and data", 1, 16, {}, PcmFields(1, 16, 88200),
            0, {Chunk(id, odd_body)});
    }
    add("odd bext and odd LIST before fmt", 1, 8,
        {Chunk("bext", Bytes(13, 0)), Chunk("LIST", Bytes(5, 'd'))}, PcmFields(1, 8, 44100));
    add("odd bext without its pad before fmt", 2, 16, {Unpadded("bext", odd_body)},
        PcmFields(2, 16, 176400));
    // The block-align field says anything: the channels and the bits define it, for a format
    // chunk of 18 bytes and of 16 (where a frame of 2 or 3 bytes would give 8 bits instead).
    for (uint32_t align : {0u, 1u, 2u, 3u, 8u, 0xFFFFu}) {
        for (bool with_size : {false, true}) {
            if (!with_size && (align == 2 || align == 3)) continue;
            add("16-bit stereo stating a frame of " + std::to_string(align) +
                    (with_size ? " bytes, 18-byte format" : " bytes"),
                2, 16, {}, WithAlign(PcmFields(2, 16, 176400), align, with_size));
        }
    }
    add("8-bit mono stating a frame of 4 bytes, 18-byte format", 1, 8, {},
        WithAlign(PcmFields(1, 8, 44100), 4, true));
    add("extensible PCM 16-bit stereo", 2, 16, {}, ExtensibleFields(2, 16));
    add("extensible PCM 8-bit mono", 1, 8, {}, ExtensibleFields(1, 8));
    add("extensible PCM after JUNK", 1, 16, {Chunk("JUNK", Bytes(3, 0))}, ExtensibleFields(1, 16));
    return cases;
}

enum class Route { kWholeFile, kWholeImage, kCopyFile, kCopyImage, kFileFile, kFileImage };
constexpr Route kRoutes[] = {Route::kWholeFile, Route::kWholeImage, Route::kCopyFile,
                             Route::kCopyImage, Route::kFileFile,   Route::kFileImage};

const char* RouteName(Route r) {
    switch (r) {
        case Route::kWholeFile:
            return "mode 0, file";
        case Route::kWholeImage:
            return "mode 0, memory image";
        case Route::kCopyFile:
            return "mode 2, file";
        case Route::kCopyImage:
            return "mode 2, memory image";
        case Route::kFileFile:
            return "mode 3, file";
        case Route::kFileImage:
            return "mode 3, memory image";
    }
    return "";
}

class WaveFilesTest : public sound_test::CapturedSoundTest {
  protected:
    WaveFilesTest() : CapturedSoundTest(1, "wave files") {}

    static int Load(Route route, const Bytes& file) {
        sound_test::WriteFile("case.wav", file);
        const bool image = route == Route::kWholeImage || route == Route::kCopyImage ||
                           route == Route::kFileImage;
        SetSoundCreateMode(route == Route::kWholeFile || route == Route::kWholeImage ? 0
                           : route == Route::kCopyFile || route == Route::kCopyImage ? 2
                                                                                     : 3);
        const int h = image ? CreateSoundFromMemoryImage(file.data(), static_cast<int>(file.size()),
                                                         1, -1)
                            : LoadSoundFile("case.wav", 1, -1);
        SetSoundCreateMode(0);
        return h;
    }

    // What came out over the next `ms`.
    Samples Listen(int ms) {
        host_->ClearCapturedAudio();
        WaitMilliseconds(ms);
        Samples out = host_->CapturedAudio();
        out.resize(2 * Frames(ms));
        return out;
    }

};

// The first frame at which two captures differ, -1 when none does.
long FirstDifference(const Samples& a, const Samples& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i / 2);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()) / 2);
}

// 300 ms of frames, looped for 1.5 s: every loop sounds its whole frames, without a gap or a
// shift, in every route; then, played once, it sounds once and ends within a period.
TEST_F(WaveFilesTest, EveryRouteSoundsTheWholeFramesLoopedAndOnce) {
    constexpr int kMs = 300;
    for (const WaveCase& c : Cases(static_cast<int>(Frames(kMs)))) {
        SCOPED_TRACE(c.name);
        const Samples once = sound_test::MixerOutput(c.pcm, c.channels, c.bits);
        Samples looped;
        for (int i = 0; i < 5; ++i) looped.insert(looped.end(), once.begin(), once.end());
        // Each route on its own: a failed one is reported and the next is tried.
        auto play = [&](Route route) {
            SCOPED_TRACE(RouteName(route));
            const int h = Load(route, c.file);
            ASSERT_NE(h, -1);
            EXPECT_EQ(GetSoundTotalSamples(h), static_cast<int>(Frames(kMs)));
            EXPECT_EQ(GetSoundTotalTimeMs(h), kMs);

            ASSERT_EQ(PlaySoundHandle(h, 3, 1), 0);
            EXPECT_EQ(FirstDifference(Listen(5 * kMs), looped), -1) << "looped";
            ASSERT_EQ(StopSoundHandle(h), 0);

            ASSERT_EQ(PlaySoundHandle(h, 1, 1), 0);
            EXPECT_EQ(FirstDifference(Listen(kMs), once), -1) << "once";
            WaitMilliseconds(30);
            EXPECT_EQ(IsSoundHandlePlaying(h), 0);
            EXPECT_EQ(DeleteSoundHandle(h), 0);
        };
        for (Route route : kRoutes) play(route);
    }
}

// A play that waits returns when the sound has ended, whatever the byte-rate field said.
TEST_F(WaveFilesTest, AWaitingPlayReturnsAtTheEndWhateverTheStatedByteRate) {
    const Bytes pcm = Tone(static_cast<int>(Frames(200)), 2, 16);
    for (uint32_t avg : {1u, 4u, 1000u}) {
        for (Route route : kRoutes) {
            SCOPED_TRACE(testing::Message() << RouteName(route) << ", byte rate " << avg);
            const int h = Load(route, Riff({Chunk("fmt ", PcmFields(2, 16, avg)), Chunk("data", pcm)}));
            ASSERT_NE(h, -1);
            const int32_t start = GetTickMilliseconds();
            ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);
            const int32_t waited = GetTickMilliseconds() - start;
            EXPECT_GE(waited, 190);
            EXPECT_LE(waited, 260);
            EXPECT_EQ(DeleteSoundHandle(h), 0);
        }
    }
}

// What is still refused: a sub-format the converter has no reader for, or an EXTENSIBLE
// header too short to name one; in every mode, with -1.
TEST_F(WaveFilesTest, ExtensibleOfAnotherSubFormatOrCutShortIsRefused) {
    const Bytes data = Chunk("data", Tone(100, 2, 16));
    Bytes short_extensible = ExtensibleFields(2, 16);
    short_extensible.resize(18);
    short_extensible[16] = 0;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"IEEE float", Riff({Chunk("fmt ", ExtensibleFields(2, 32, 3)), data})},
        {"no sub-format", Riff({Chunk("fmt ", short_extensible), data})},
    };
    for (const auto& c : cases) {
        for (Route route : kRoutes) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << RouteName(route));
            EXPECT_EQ(Load(route, c.file), -1);
        }
    }
}

}  // namespace wave_files_test
