// Sound handles and records: the handle scheme, the table's marks, the settings and the
// silence filler; and the buffer wrapper, on DirectSound and emulated.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "library/sound/sound_handles.h"
#include "platform/dsound/dsound_testing.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::SoundModuleTest;

int HandleOf(int check, int slot) {
    return ((check | 0x1000) << 16) | slot;
}

TEST_F(SoundModuleTest, HandleSchemeFillsTheTableThenReusesTheLowestFreeSlot) {
    StartSound();
    EXPECT_EQ(AddSoundData(-1), 0x10000000);
    EXPECT_EQ(AddSoundData(-1), 0x10010001);
    for (int i = 2; i < kMaxSounds; ++i) ASSERT_EQ(AddSoundData(-1), HandleOf(i % 2048, i));
    EXPECT_EQ(g_SoundHandles.Count, kMaxSounds);
    EXPECT_EQ(g_SoundHandles.HighWater, kMaxSounds);

    // The 32769th is refused, with the line.
    EXPECT_EQ(AddSoundData(-1), -1);
    EXPECT_EQ(LogLines().back(), "#:サウンドの数が許容量を越えました");

    // Deleting makes room; the mark stays at the end, so the lowest free slot is taken, with the
    // next check value (the counter went round 16 times: 0 again).
    ASSERT_EQ(DeleteSoundHandle(HandleOf(100 % 2048, 100)), 0);
    ASSERT_EQ(DeleteSoundHandle(HandleOf(7, 7)), 0);
    EXPECT_EQ(DeleteSoundHandle(HandleOf(7, 7)), -1);  // gone
    EXPECT_EQ(AddSoundData(-1), HandleOf(0, 7));
    EXPECT_EQ(AddSoundData(-1), HandleOf(1, 100));
    EXPECT_EQ(GetSoundData(HandleOf(7, 7)), nullptr);  // the old check value is refused

    // Deleting the highest lowers the mark past the empty slots below it.
    for (int slot = kMaxSounds - 2; slot >= kMaxSounds - 10; --slot)
        ASSERT_EQ(DeleteSoundHandle(HandleOf(slot % 2048, slot)), 0);
    EXPECT_EQ(g_SoundHandles.HighWater, kMaxSounds);
    ASSERT_EQ(DeleteSoundHandle(HandleOf((kMaxSounds - 1) % 2048, kMaxSounds - 1)), 0);
    EXPECT_EQ(g_SoundHandles.HighWater, kMaxSounds - 10);

    ASSERT_EQ(DeleteAllSoundHandles(), 0);
    EXPECT_EQ(g_SoundHandles.Count, 0);
    EXPECT_EQ(g_SoundHandles.HighWater, 0);
}

TEST_F(SoundModuleTest, GivenHandleIsMadeAgainInItsFreeSlot) {
    StartSound();
    const int a = AddSoundData(-1);
    const int b = AddSoundData(-1);
    ASSERT_EQ(DeleteSoundHandle(a), 0);
    // Its own check value and slot come back; a used slot gives a new handle instead.
    EXPECT_EQ(AddSoundData(a), a);
    EXPECT_EQ(AddSoundData(b), HandleOf(2, 2));
    EXPECT_EQ(AddSoundData(-1), HandleOf(3, 3));
}

TEST_F(SoundModuleTest, BadHandlesAreRefusedWithoutALogLine) {
    StartSound();
    const int h = AddSoundData(-1);
    const size_t lines = LogLines().size();
    for (int bad : {-1, 0, h + 1, h ^ 0x00010000, (h & 0xFFFF) | 0x20000000, h | 0x8000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DeleteSoundHandle(bad), -1);
        EXPECT_EQ(PlaySoundHandle(bad, 1, 1), -1);
        EXPECT_EQ(StopSoundHandle(bad), -1);
        EXPECT_EQ(IsSoundHandlePlaying(bad), -1);
        EXPECT_EQ(GetSoundTotalSamples(bad), -1);
        EXPECT_EQ(GetSoundTotalTimeMs(bad), -1);
        EXPECT_EQ(GetSoundCurrentTimeMs(bad), -1);
    }
    EXPECT_EQ(LogLines().size(), lines);
    // A record without buffers cannot play, and its position has not moved.
    EXPECT_EQ(PlaySoundHandle(h, 1, 1), -1);
    EXPECT_EQ(GetSoundCurrentTimeMs(h), 0);
}

TEST_F(SoundModuleTest, CreateModeAndDecoderMask) {
    StartSound();
    struct Case {
        int mode, result, stored;
    };
    ASSERT_EQ(SetSoundCreateMode(2), 0);
    for (Case c : {Case{1, 0, 0}, Case{3, 0, 3}, Case{4, -1, 3}, Case{-1, -1, 3}, Case{2, 0, 2},
                   Case{0, 0, 0}}) {
        EXPECT_EQ(SetSoundCreateMode(c.mode), c.result) << c.mode;
        EXPECT_EQ(GetSoundCreateMode(), c.stored) << c.mode;
    }
    EXPECT_EQ(SetSoundDecoderDisableMask(-5), 0);
    EXPECT_EQ(GetSoundDecoderDisableMask(), -5);
    SetSoundDecoderDisableMask(0);

    // Start-up puts the create mode back to 0.
    SetSoundCreateMode(3);
    TerminateDirectSound();
    ASSERT_EQ(InitializeDirectSound(), 0);
    EXPECT_EQ(GetSoundCreateMode(), 0);
}

TEST(SoundSilence, FillsSpanOneThenSpanTwoAndStops) {
    SoundData sound{};
    uint8_t a[6], b[4];
    struct Case {
        int bits;
        uint32_t bytes;
        uint32_t used1, used2;
        uint8_t silence;
    };
    for (Case c : {Case{8, 3, 3, 0, 0x80}, Case{16, 8, 6, 2, 0}, Case{8, 100, 6, 4, 0x80}}) {
        SCOPED_TRACE(c.bytes);
        std::memset(a, 0xAA, sizeof a);
        std::memset(b, 0xAA, sizeof b);
        sound.Format.wBitsPerSample = static_cast<WORD>(c.bits);
        LockedSpans spans{0, a, b, 6, 4, 0, 0, 6, 4};
        FillSoundSilence(&sound, &spans, c.bytes);
        EXPECT_EQ(spans.Span1Used, c.used1);
        EXPECT_EQ(spans.Span2Used, c.used2);
        EXPECT_EQ(spans.Span1Left, 6 - c.used1);
        EXPECT_EQ(spans.Span2Left, 4 - c.used2);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], i < c.used1 ? c.silence : 0xAA) << i;
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(b[i], i < c.used2 ? c.silence : 0xAA) << i;
    }
}

WAVEFORMATEX Stereo16() {
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    return f;
}

// A 16-bit stereo buffer of `bytes` in the emulation.
int CreateEmulatedBuffer(SoundBuffer* b, uint32_t bytes, WAVEFORMATEX* f) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = f;
    return SoundBuffer::Create(b, &desc);
}

TEST_F(SoundModuleTest, BufferWrapperOnDirectSound) {
    StartSound();
    WAVEFORMATEX f = Stereo16();
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
    desc.dwBufferBytes = 400;
    desc.lpwfxFormat = &f;
    SoundBuffer b{}, d{};
    const int live = dsound::LiveObjectCount();

    // Every operation on a buffer that is not created is refused.
    uint32_t status = 7;
    void *p1, *p2;
    uint32_t n1, n2;
    EXPECT_EQ(SoundBuffer::Play(&b, 0), -1);
    EXPECT_EQ(SoundBuffer::Stop(&b), -1);
    EXPECT_EQ(SoundBuffer::GetStatus(&b, &status), -1);
    EXPECT_EQ(SoundBuffer::Lock(&b, 0, 4, &p1, &n1, &p2, &n2), -1);
    EXPECT_EQ(SoundBuffer::SetVolume(&b, 0), -1);
    EXPECT_EQ(SoundBuffer::Release(&b), -1);
    EXPECT_EQ(SoundBuffer::Duplicate(&d, &b), -1);

    ASSERT_EQ(SoundBuffer::Create(&b, &desc), 0);
    IDirectSoundBuffer* first = b.DirectSoundBuffer;
    EXPECT_EQ(SoundBuffer::Create(&b, &desc), -1);  // already: the buffer is kept
    EXPECT_EQ(b.DirectSoundBuffer, first);
    ASSERT_EQ(SoundBuffer::Duplicate(&d, &b), 0);
    EXPECT_EQ(dsound::LiveObjectCount(), live + 2);

    ASSERT_EQ(SoundBuffer::Lock(&b, 300, 200, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    EXPECT_EQ(SoundBuffer::Unlock(&b, p1, n1, p2, n2), 0);
    EXPECT_EQ(SoundBuffer::Lock(&b, 400, 4, &p1, &n1, &p2, &n2), -1);

    EXPECT_EQ(SoundBuffer::Play(&b, 5), 0);  // any non-zero loop value loops
    ASSERT_EQ(SoundBuffer::GetStatus(&b, &status), 0);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    ASSERT_EQ(SoundBuffer::GetStatus(&d, &status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(SoundBuffer::Play(&d, 0), 0);
    ASSERT_EQ(SoundBuffer::GetStatus(&d, &status), 0);
    EXPECT_EQ(status, DSBSTATUS_PLAYING);

    // Out-of-range settings are the device's to refuse; the wrapper reports success.
    EXPECT_EQ(SoundBuffer::SetVolume(&b, 5), 0);
    EXPECT_EQ(SoundBuffer::SetPan(&b, -20000), 0);
    EXPECT_EQ(SoundBuffer::SetFrequency(&b, 0), 0);
    EXPECT_EQ(SoundBuffer::SetPosition(&b, 8), 0);
    DWORD play = 0;
    b.DirectSoundBuffer->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 8u);
    EXPECT_EQ(SoundBuffer::Stop(&b), 0);

    EXPECT_EQ(SoundBuffer::Release(&b), 0);
    EXPECT_EQ(b.Created, 0u);
    EXPECT_EQ(b.DirectSoundBuffer, nullptr);
    EXPECT_EQ(SoundBuffer::Release(&d), 0);
    EXPECT_EQ(dsound::LiveObjectCount(), live);
}

TEST(SoundBufferEmulation, KeepsStateInMemory) {
    g_SoundBufferEmulation = 1;
    WAVEFORMATEX f = Stereo16();
    SoundBuffer b{}, d{};
    ASSERT_EQ(CreateEmulatedBuffer(&b, 400, &f), 0);
    EXPECT_EQ(b.EmuSampleCount, 100u);
    EXPECT_EQ(b.EmuVolume, 255);
    EXPECT_EQ(b.EmuFrequency, -1);
    ASSERT_EQ(SoundBuffer::Duplicate(&d, &b), 0);
    EXPECT_EQ(d.EmuSampleCount, 100u);
    EXPECT_NE(d.EmuData, b.EmuData);

    void *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(SoundBuffer::Lock(&b, 40, 80, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(p1, b.EmuData + 40);
    EXPECT_EQ(n1, 80u);
    EXPECT_EQ(p2, nullptr);
    ASSERT_EQ(SoundBuffer::Lock(&b, 360, 80, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 40u);
    EXPECT_EQ(p2, b.EmuData);
    EXPECT_EQ(n2, 40u);
    EXPECT_EQ(SoundBuffer::Lock(&b, 0, 404, &p1, &n1, &p2, &n2), -1);

    uint32_t status = 9;
    SoundBuffer::Play(&b, 1);
    SoundBuffer::GetStatus(&b, &status);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(b.EmuLoop, 1u);
    SoundBuffer::Stop(&b);
    SoundBuffer::GetStatus(&b, &status);
    EXPECT_EQ(status, 0u);
    SoundBuffer::SetPosition(&b, 41);
    EXPECT_EQ(b.EmuPosition, 10u);
    SoundBuffer::SetFrequency(&b, 22050);
    EXPECT_EQ(b.EmuFrequency, 22050);
    SoundBuffer::SetFrequency(&b, 0);
    EXPECT_EQ(b.EmuFrequency, -1);

    struct Level {
        int hundredths, volume, pan;
    };
    // 256 x 10^(v / 1000), truncated; pan keeps the sign.
    for (Level l : {Level{0, 256, 0}, Level{-10000, 0, -256}, Level{-1000, 25, -25},
                    Level{-301, 128, -128}, Level{-1, 255, -255}}) {
        SoundBuffer::SetVolume(&b, l.hundredths);
        SoundBuffer::SetPan(&b, l.hundredths);
        EXPECT_EQ(b.EmuVolume, l.volume) << l.hundredths;
        EXPECT_EQ(b.EmuPan, l.pan) << l.hundredths;
    }
    SoundBuffer::SetPan(&b, 1000);
    EXPECT_EQ(b.EmuPan, 25);
    SoundBuffer::SetPan(&b, 10000);
    EXPECT_EQ(b.EmuPan, 256);

    EXPECT_EQ(SoundBuffer::Release(&b), 0);
    EXPECT_EQ(SoundBuffer::Release(&d), 0);
    EXPECT_EQ(SoundBuffer::Release(&d), -1);
    g_SoundBufferEmulation = 0;
}

// What a lock of the emulated buffer gives: span 1 as an offset from the buffer's start and its
// size, and whether span 2 (at the start) is there with its size.
struct Spans {
    int result;
    uint32_t offset1, bytes1;
    bool second;
    uint32_t bytes2;
    bool operator==(const Spans&) const = default;
};

// The region is `bytes` bytes from `offset`, going on from the buffer's start at the end of its
// whole frames; an offset past that end, or more bytes than the buffer holds, has no spans.
Spans RingRule(uint32_t frames, uint32_t align, uint32_t offset, uint32_t bytes) {
    const uint64_t size = uint64_t{frames} * align;
    if (offset > size || bytes > size) return {-1, 0, 0, false, 0};
    const auto first = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - offset));
    return {0, offset, first, bytes > first, bytes - first};
}

// In whole frames: start = offset / align and count = bytes / align; one span when start + count
// fits, else (frames - start) frames from the offset and the remaining frames from the start.
Spans FrameRule(uint32_t frames, uint32_t align, uint32_t offset, uint32_t bytes) {
    const uint32_t start = offset / align, count = bytes / align;
    if (start > frames || count > frames) return {-1, 0, 0, false, 0};
    if (start + count <= frames) return {0, offset, bytes, false, 0};
    return {0, offset, (frames - start) * align, true, (count - (frames - start)) * align};
}

TEST(SoundBufferEmulation, LockSpansLieInsideTheBufferForEveryOffsetAndSize) {
    g_SoundBufferEmulation = 1;
    // Buffers whose size is not whole frames keep their last partial frame out of every span.
    for (const auto& [align, allocated] : {std::pair{4u, 22u}, {1u, 7u}, {6u, 30u}}) {
        WAVEFORMATEX f = Stereo16();
        f.nBlockAlign = static_cast<WORD>(align);
        SoundBuffer b{};
        ASSERT_EQ(CreateEmulatedBuffer(&b, allocated, &f), 0);
        const uint32_t frames = allocated / align, size = frames * align;
        std::vector<uint32_t> values;
        for (uint32_t v = 0; v <= size + 2 * align + 1; ++v) values.push_back(v);
        for (uint32_t v : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFCu, 0xFFFFFFFFu}) values.push_back(v);

        int wrong = 0;
        for (uint32_t offset : values) {
            for (uint32_t bytes : values) {
                void *p1 = nullptr, *p2 = nullptr;
                uint32_t n1 = 0, n2 = 0;
                Spans got{SoundBuffer::Lock(&b, offset, bytes, &p1, &n1, &p2, &n2), 0, 0, false, 0};
                bool inside = true;
                if (got.result == 0) {
                    got.offset1 = static_cast<uint32_t>(static_cast<uint8_t*>(p1) - b.EmuData);
                    got.bytes1 = n1;
                    got.second = p2 != nullptr;
                    got.bytes2 = n2;
                    inside = uint64_t{got.offset1} + n1 <= size && n2 <= size &&
                             (p2 == nullptr ? n2 == 0 : p2 == b.EmuData);
                    // Written whole: a run under a memory checker sees any byte outside.
                    std::memset(p1, 0x5A, n1);
                    if (p2 != nullptr) std::memset(p2, 0x5A, n2);
                }
                const bool whole = offset % align == 0 && bytes % align == 0;
                const Spans expected = RingRule(frames, align, offset, bytes);
                if (inside && got == expected &&
                    (!whole || expected == FrameRule(frames, align, offset, bytes)))
                    continue;
                if (++wrong <= 5)
                    ADD_FAILURE() << "align " << align << " Lock(" << offset << ", " << bytes
                                  << "): " << got.result << " span 1 at " << got.offset1 << " of "
                                  << got.bytes1 << ", span 2 of " << got.bytes2 << "; expected "
                                  << expected.result << " " << expected.offset1 << " "
                                  << expected.bytes1 << " " << expected.bytes2;
            }
        }
        EXPECT_EQ(wrong, 0) << "align " << align;
        EXPECT_EQ(SoundBuffer::Release(&b), 0);
    }
    g_SoundBufferEmulation = 0;
}

TEST(SoundBufferEmulation, PanBeyondEitherEndFollowsTheCurve) {
    g_SoundBufferEmulation = 1;
    WAVEFORMATEX f = Stereo16();
    SoundBuffer b{};
    ASSERT_EQ(CreateEmulatedBuffer(&b, 400, &f), 0);
    // 256 x 10^(-|p| / 1000) drops below one step past 2408, so a pan past either end is 0,
    // as every pan near that end inside it is; only the ends themselves are full.
    const struct {
        int pan, emulated;
    } cases[] = {{10000, 256},   {-10000, -256}, {2408, 1},         {-2408, -1}, {2409, 0},
                 {9999, 0},      {-9999, 0},     {10001, 0},        {-10001, 0}, {20000, 0},
                 {INT32_MAX, 0}, {INT32_MIN, 0}, {INT32_MIN + 1, 0}};
    for (const auto& c : cases) {
        b.EmuPan = 99;
        SoundBuffer::SetPan(&b, c.pan);
        EXPECT_EQ(b.EmuPan, c.emulated) << c.pan;
    }
    EXPECT_EQ(SoundBuffer::Release(&b), 0);
    g_SoundBufferEmulation = 0;
}

}  // namespace
