// DirectSound over the mixer on the scripted host: creation, refusals, cursors, locks,
// duplicates and the mixed output, compared sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_testing.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"

namespace {

// Derives the two dependent fields from the others, so a format is consistent unless a test spoils
// it afterwards. Two channels of 16 bits at 44100 Hz give a block of 2 * 16 / 8 = 4 bytes and
// 176400 bytes per second. The division is integral: 2 channels of 4 bits give a block of 1.
WAVEFORMATEX Pcm(int channels, int bits, int rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    return f;
}

// The control flags matter as much as the rest: setting volume, pan or frequency on a buffer made
// without them is refused, as the end of VolumePanAndFrequency checks.
constexpr DWORD kAllControls = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                               DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;

// Gives each test an initialized device at the priority level and checks afterwards that nothing
// outlived it. A buffer a test creates must either be in buffers_ exactly once or be released by
// the test itself; otherwise the live count in TearDown is off or a buffer is released twice.
class DirectSoundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = &host::ScriptedHost::Instance();
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                   reinterpret_cast<void**>(&ds_)),
                  S_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), DS_OK);
        ASSERT_EQ(ds_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        // Switches are cleared before anything is released because some tests end with a failure
        // still switched on, and it must not reach the cleanup or the next test.
        host::ClearSwitches();
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        // A test that has released the device itself sets ds_ to null, which skips this second
        // release.
        if (ds_) ds_->Release();
        EXPECT_EQ(dsound::LiveObjectCount(), 0);
        EXPECT_FALSE(host_->AudioOpen());
    }

    // Creates a buffer and hands its release to TearDown. It returns a value, so it can only use
    // EXPECT, not ASSERT; after a failed creation the caller gets null and has to check before
    // using it.
    IDirectSoundBuffer* Make(const WAVEFORMATEX& f, DWORD bytes, DWORD flags = kAllControls) {
        // The descriptor takes a pointer to a non-const format, hence the local copy of the const
        // argument.
        WAVEFORMATEX format = f;
        DSBUFFERDESC d{};
        d.dwSize = sizeof(d);
        d.dwFlags = flags;
        d.dwBufferBytes = bytes;
        d.lpwfxFormat = &format;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (b) buffers_.push_back(b);
        return b;
    }

    // Writes from the start of the buffer. A failed ASSERT here leaves only this helper, not the
    // calling test, though the test is still marked as failed.
    static void Fill(IDirectSoundBuffer* b, const void* data, DWORD bytes) {
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        // A lock from offset 0 never wraps, so the whole range must be in the first span. The copy
        // below relies on it, since it writes `bytes` bytes through p1 alone.
        ASSERT_EQ(n1, bytes);
        std::memcpy(p1, data, bytes);
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }

    // Pulls `frames` frames of device output.
    std::vector<int16_t> Pull(int frames) {
        // Clearing first makes the result hold only the frames pulled by this call. The output is
        // interleaved stereo, so n frames give 2 * n values, with the left side of frame i at 2 *
        // i and the right side at 2 * i + 1.
        host_->ClearCapturedAudio();
        host_->PullAudio(frames);
        return host_->CapturedAudio();
    }

    // Returns the play cursor in bytes, not frames, so tests multiply their frame counts by the
    // block size.
    static DWORD PlayCursor(IDirectSoundBuffer* b) {
        DWORD play = 0, write = 0;
        EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
        return play;
    }
    static DWORD Status(IDirectSoundBuffer* b) {
        DWORD s = 0;
        EXPECT_EQ(b->GetStatus(&s), DS_OK);
        return s;
    }

    host::ScriptedHost* host_ = nullptr;
    IDirectSound* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

// A ramp of distinct 16-bit values, interleaved left and right.
std::vector<int16_t> Ramp(int frames, int channels) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    // The arithmetic is unsigned and wraps below zero, and the narrowing brings it back: index 0
    // gives -20000, index 1 gives -19963. The 200 values of the longest ramp used here end at
    // -12637, so a sample taken from the wrong place shows.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i * 37 - 20000);
    return s;
}

TEST_F(DirectSoundTest, DeviceOpensTheHostOutputAndReportsFixedCaps) {
    EXPECT_TRUE(host_->AudioOpen());
    EXPECT_FALSE(host_->AudioPaused());
    EXPECT_EQ(host_->AudioObtained().rate, 44100);
    // SetUp has already initialized the object, and a second attempt is refused rather than
    // ignored.
    EXPECT_EQ(ds_->Initialize(nullptr), DSERR_ALREADYINITIALIZED);

    DSCAPS caps{};
    EXPECT_EQ(ds_->GetCaps(&caps), DSERR_INVALIDPARAM);  // dwSize not set
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(ds_->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
    EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
    EXPECT_EQ(caps.dwFreeHwMemBytes, 0u);
    for (DWORD flag : {DSCAPS_PRIMARYMONO, DSCAPS_PRIMARYSTEREO, DSCAPS_PRIMARY8BIT,
                       DSCAPS_PRIMARY16BIT, DSCAPS_SECONDARYMONO, DSCAPS_SECONDARYSTEREO,
                       DSCAPS_SECONDARY8BIT, DSCAPS_SECONDARY16BIT})
        EXPECT_NE(caps.dwFlags & flag, 0u) << flag;

    // The enumeration through the DLL, as the library reaches it.
    HMODULE dll = LoadLibraryA("DSOUND.DLL");
    // The function is fetched by name from the loaded module instead of being called directly, so
    // the export itself is tested along with the enumeration.
    ASSERT_NE(dll, nullptr);
    auto enumerate = reinterpret_cast<decltype(&DirectSoundEnumerateA)>(
        GetProcAddress(dll, "DirectSoundEnumerateA"));
    ASSERT_NE(enumerate, nullptr);
    struct Seen {
        bool null_guid;
        std::string description, module;
    };
    std::vector<Seen> seen;
    // A lambda that captures nothing converts to the plain callback pointer, so the vector has to
    // travel through the context argument. The strings are copied into Seen during the callback
    // and stay valid after FreeLibrary.
    ASSERT_EQ(enumerate(
                  [](GUID* guid, LPCSTR description, LPCSTR module, LPVOID context) -> BOOL {
                      static_cast<std::vector<Seen>*>(context)->push_back(
                          {guid == nullptr, description, module});
                      // Returning TRUE asks for the next device; FALSE would end the enumeration
                      // after the first entry.
                      return TRUE;
                  },
                  &seen),
              DS_OK);
    FreeLibrary(dll);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].null_guid);
    EXPECT_EQ(seen[0].description, "Primary Sound Driver");
    EXPECT_FALSE(seen[1].null_guid);
    EXPECT_EQ(seen[1].module, "host_audio");
}

// Walks through creation, initialization, cooperative level and primary format, making each step
// fail before letting it succeed. It doesn't use the fixture, whose SetUp would already have
// passed these steps, and so repeats the leak checks at its end.
TEST(DirectSoundCreation, SwitchesAndAMissingDeviceFailEachStep) {
    host::ScriptedHost::Instance();
    IDirectSound* ds = nullptr;
    host::SetSwitch("dsound.fail.create", 1);
    EXPECT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ds, nullptr);
    host::SetSwitch("dsound.fail.create", 0);

    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              S_OK);
    // The size is filled in so that the refusal below can only come from the skipped Initialize.
    DSCAPS caps{sizeof(DSCAPS)};
    EXPECT_EQ(ds->GetCaps(&caps), DSERR_UNINITIALIZED);
    host::SetSwitch("host.audio_fails", 1);
    EXPECT_EQ(ds->Initialize(nullptr), DSERR_NODRIVER);
    host::SetSwitch("host.audio_fails", 0);
    host::SetSwitch("dsound.fail.initialize", 1);
    EXPECT_EQ(ds->Initialize(nullptr), DSERR_NODRIVER);
    host::SetSwitch("dsound.fail.initialize", 0);
    // The two failed attempts must leave the object uninitialized, or this call would return
    // DSERR_ALREADYINITIALIZED.
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    host::SetSwitch("dsound.fail.cooperative", 1);
    EXPECT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DSERR_GENERIC);
    host::SetSwitch("dsound.fail.cooperative", 0);
    // Neither this call nor the switched failure above grants the priority level, which is what
    // the first SetFormat below depends on.
    EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);

    // Primary SetFormat needs the priority level.
    DSBUFFERDESC d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    host::SetSwitch("dsound.fail.primary", 1);
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DSERR_ALLOCATED);
    host::SetSwitch("dsound.fail.primary", 0);
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    WAVEFORMATEX f = Pcm(2, 16, 22050);
    EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    host::SetSwitch("dsound.fail.set_format", 1);
    EXPECT_EQ(primary->SetFormat(&f), DSERR_GENERIC);
    host::SetSwitch("dsound.fail.set_format", 0);
    EXPECT_EQ(primary->SetFormat(&f), DS_OK);
    // Setting the primary format reaches the host: its output now runs at 22050 Hz instead of the
    // default.
    EXPECT_EQ(host::ScriptedHost::Instance().AudioObtained().rate, 22050);
    primary->Release();
    ds->Release();
    EXPECT_EQ(dsound::LiveObjectCount(), 0);
    EXPECT_FALSE(host::ScriptedHost::Instance().AudioOpen());
}

TEST_F(DirectSoundTest, RefusesWhatARealDeviceRefuses) {
    struct Case {
        WAVEFORMATEX format;
        DWORD bytes;
        HRESULT expected;
    };
    WAVEFORMATEX float32 = Pcm(2, 32, 44100);
    float32.wFormatTag = 3;
    WAVEFORMATEX bad_align = Pcm(2, 16, 44100);
    // The right block for this format is 4 bytes, so 2 contradicts the channel count and sample
    // width.
    bad_align.nBlockAlign = 2;
    // Limits are tested on both sides: rates 100 and 200000 pass while 99 and 200001 fail, and 4
    // bytes pass while 3 fail. The sizes beside the bad formats are ordinary ones, such as 600
    // bytes for the 6-byte blocks of three channels or 24 bits, so the format is what gets
    // refused.
    const Case cases[] = {
        {Pcm(2, 16, 44100), 4, DS_OK},
        {Pcm(1, 8, 100), 4, DS_OK},
        {Pcm(2, 16, 200000), 400, DS_OK},
        {float32, 400, DSERR_BADFORMAT},
        {Pcm(3, 16, 44100), 600, DSERR_BADFORMAT},
        {Pcm(0, 16, 44100), 400, DSERR_BADFORMAT},
        {Pcm(2, 24, 44100), 600, DSERR_BADFORMAT},
        {Pcm(2, 4, 44100), 400, DSERR_BADFORMAT},
        {Pcm(2, 16, 99), 400, DSERR_BADFORMAT},
        {Pcm(2, 16, 200001), 400, DSERR_BADFORMAT},
        {bad_align, 400, DSERR_BADFORMAT},
        {Pcm(2, 16, 44100), 3, DSERR_INVALIDPARAM},
        {Pcm(2, 16, 44100), DSBSIZE_MAX + 1, DSERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX f = c.format;
        DSBUFFERDESC d{};
        d.dwSize = sizeof(d);
        d.dwFlags = DSBCAPS_STATIC;
        d.dwBufferBytes = c.bytes;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), c.expected)
            << f.nChannels << "ch " << f.wBitsPerSample << "bit " << f.nSamplesPerSec << "Hz "
            << c.bytes << " bytes";
        // A refused creation must also leave the caller's pointer null, not just return an error.
        EXPECT_EQ(b != nullptr, c.expected == DS_OK);
        // These buffers don't come from Make, so they are released here and never enter buffers_.
        if (b) b->Release();
    }
    DSBUFFERDESC d{};
    d.dwSize = sizeof(d) - 1;
    WAVEFORMATEX f = Pcm(2, 16, 44100);
    d.lpwfxFormat = &f;
    d.dwBufferBytes = 400;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
    // With the size put right, the absent format is the fault that remains.
    d.dwSize = sizeof(d);
    d.lpwfxFormat = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);
}

// Plays the same byte pattern in the four sample layouts and recomputes the expected output
// independently of the mixer. Finished buffers of earlier rounds stay alive in buffers_, but
// having stopped they add nothing to the next round's output.
TEST_F(DirectSoundTest, OneShotPlaysBitExactThenStopsItselfAtZero) {
    struct Case {
        int channels, bits;
    };
    for (Case c : {Case{2, 16}, Case{1, 16}, Case{2, 8}, Case{1, 8}}) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
        constexpr int kFrames = 300;
        const WAVEFORMATEX f = Pcm(c.channels, c.bits, 44100);
        std::vector<uint8_t> bytes(kFrames * f.nBlockAlign);
        // The pattern wraps at 256: index 36 gives 255 and index 37 gives 6. As 7 and 256 share no
        // factor, the pattern repeats only after 256 bytes.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        IDirectSoundBuffer* b = Make(f, static_cast<DWORD>(bytes.size()));
        ASSERT_NE(b, nullptr);
        Fill(b, bytes.data(), static_cast<DWORD>(bytes.size()));
        ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
        EXPECT_EQ(Status(b), DSBSTATUS_PLAYING);

        std::vector<int16_t> out = Pull(100);
        // The cursor counts bytes of the source format: 100 frames are 400 bytes for 16-bit stereo
        // but 100 for 8-bit mono.
        EXPECT_EQ(PlayCursor(b), 100u * f.nBlockAlign);
        std::vector<int16_t> rest = Pull(kFrames);  // 200 more frames, then silence
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(out.size(), 2u * (100 + kFrames));
        for (int i = 0; i < kFrames + 100; ++i) {
            int16_t left = 0, right = 0;
            if (i < kFrames) {
                const uint8_t* p = &bytes[i * f.nBlockAlign];
                auto sample = [&](int ch) -> int16_t {
                    // 8-bit PCM is unsigned around 128 and is scaled to the 16-bit range: 3
                    // becomes -32000, 128 becomes 0 and 255 becomes 32512.
                    if (c.bits == 8) return static_cast<int16_t>((p[ch] - 128) * 256);
                    // 16-bit samples are little-endian; the first two bytes of the pattern, 3 and
                    // 10, make 3 + 10 * 256 = 2563.
                    return static_cast<int16_t>(p[2 * ch] | p[2 * ch + 1] << 8);
                };
                left = sample(0);
                // A mono sample goes to both sides at full level.
                right = c.channels == 2 ? sample(1) : left;
            }
            ASSERT_EQ(out[2 * i], left) << "frame " << i;
            ASSERT_EQ(out[2 * i + 1], right) << "frame " << i;
        }
        EXPECT_EQ(Status(b), 0u);
        EXPECT_EQ(PlayCursor(b), 0u);
    }
}

TEST_F(DirectSoundTest, LoopWrapsWithoutAGapAndStopKeepsThePosition) {
    constexpr int kFrames = 100;
    const WAVEFORMATEX f = Pcm(2, 16, 44100);
    std::vector<int16_t> ramp = Ramp(kFrames, 2);
    IDirectSoundBuffer* b = Make(f, kFrames * 4);
    Fill(b, ramp.data(), kFrames * 4);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_EQ(Status(b), DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    // 250 frames are two and a half laps of the 100-frame buffer, so two wraps are compared and
    // the cursor ends at frame 50.
    std::vector<int16_t> out = Pull(250);
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(out[2 * i], ramp[2 * (i % kFrames)]) << i;
        ASSERT_EQ(out[2 * i + 1], ramp[2 * (i % kFrames) + 1]) << i;
    }
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 50u * 4);
    // The write cursor runs 441 frames, 10 ms at 44100 Hz, ahead of the play cursor and wraps with
    // the buffer: (50 + 441) % 100 is frame 91, byte 364.
    EXPECT_EQ(write, (50u + 441) % kFrames * 4);

    ASSERT_EQ(b->Stop(), DS_OK);
    EXPECT_EQ(Status(b), 0u);
    EXPECT_EQ(Pull(10), std::vector<int16_t>(20, 0));
    EXPECT_EQ(PlayCursor(b), 50u * 4);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);  // continues, once, from frame 50
    out = Pull(60);
    // Index 100 of the interleaved ramp is the left side of frame 50. Frames 50 to 99 fill the
    // first 50 output frames, and without the looping flag the next one is silent.
    EXPECT_EQ(out[0], ramp[100]);
    EXPECT_EQ(out[2 * 49], ramp[2 * 99]);
    EXPECT_EQ(out[2 * 50], 0);
    EXPECT_EQ(Status(b), 0u);

    // Byte 87 lies in frame 21 and is rounded down to byte 84; a cursor left inside a frame would
    // mix up the bytes of neighbouring samples.
    ASSERT_EQ(b->SetCurrentPosition(21 * 4 + 3), DS_OK);  // inside a frame: its start
    EXPECT_EQ(PlayCursor(b), 21u * 4);
    EXPECT_EQ(b->SetCurrentPosition(kFrames * 4), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LockGivesTwoSpansOnWrapAndWorksWhilePlaying) {
    const WAVEFORMATEX f = Pcm(1, 16, 44100);
    IDirectSoundBuffer* b = Make(f, 200);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // From byte 150 only 50 of the 100 bytes fit before the end, so the other 50 come from the
    // start. The pointers being 150 apart shows that the second span begins at byte 0.
    ASSERT_EQ(b->Lock(150, 100, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 50u);
    EXPECT_EQ(n2, 50u);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 150);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(b->Lock(0, 200, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
    // Unlock checks what it is given: 200 bytes from one past the start would run beyond the
    // buffer.
    EXPECT_EQ(b->Unlock(static_cast<uint8_t*>(p1) + 1, 200, nullptr, 0), DSERR_INVALIDPARAM);
    // Although ranges wrap, the offset itself must lie inside the buffer, and the length must be
    // between 1 and the buffer size.
    EXPECT_EQ(b->Lock(200, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 201, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);

    // Writing ahead of the play cursor of a looping buffer is heard on the next lap.
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Pull(50);
    // After 50 frames the cursor is at byte 100, so the locked 100 bytes reach exactly to the end
    // in one span. They are the 50 samples that the next pull plays.
    ASSERT_EQ(b->Lock(PlayCursor(b), 100, &p1, &n1, &p2, &n2, 0), DS_OK);
    for (DWORD i = 0; i < n1 / 2; ++i) static_cast<int16_t*>(p1)[i] = 1234;
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    std::vector<int16_t> out = Pull(50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(out[2 * i], 1234) << i;
}

TEST_F(DirectSoundTest, DuplicatesShareMemoryButNotCursorsOrSettings) {
    const WAVEFORMATEX f = Pcm(1, 16, 44100);
    std::vector<int16_t> ramp = Ramp(100, 1);
    IDirectSoundBuffer* a = Make(f, 200);
    Fill(a, ramp.data(), 200);
    ASSERT_EQ(a->SetVolume(-600), DS_OK);
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds_->DuplicateSoundBuffer(a, &b), DS_OK);
    // From here the duplicate is released by TearDown like a buffer from Make, until the test
    // takes it out again below.
    buffers_.push_back(b);
    LONG volume = 0;
    ASSERT_EQ(b->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -600);  // starts with the original's settings
    ASSERT_EQ(b->SetVolume(0), DS_OK);
    ASSERT_EQ(a->GetVolume(&volume), DS_OK);
    EXPECT_EQ(volume, -600);

    // A write through the original is heard through the duplicate.
    int16_t marker = 4321;
    void *p1, *p2;
    DWORD n1, n2;
    // Byte 20 is sample 10 of the mono ramp. The duplicate starts there, so its first frame is the
    // marker and its second is ramp[11], at index 2 of the stereo output.
    ASSERT_EQ(a->Lock(20, 2, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, &marker, 2);
    a->Unlock(p1, n1, p2, n2);
    ASSERT_EQ(b->SetCurrentPosition(20), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(Status(a), 0u);
    EXPECT_EQ(PlayCursor(a), 0u);
    std::vector<int16_t> out = Pull(2);
    EXPECT_EQ(out[0], 4321);
    EXPECT_EQ(out[2], ramp[11]);

    IDirectSoundBuffer* primary = nullptr;
    DSBUFFERDESC d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    buffers_.push_back(primary);
    IDirectSoundBuffer* dup = nullptr;
    EXPECT_EQ(ds_->DuplicateSoundBuffer(primary, &dup), DSERR_INVALIDCALL);

    // The original lives on after its duplicate is released, and the other way round.
    b->Release();
    // The list holds a, b and primary in that order. Taking off two and putting primary back
    // removes just b, which has been released already; leaving it would release it twice.
    buffers_.pop_back();
    buffers_.pop_back();
    buffers_.push_back(primary);
    // The original still has its -600 attenuation, which must go before its output can be compared
    // with the raw ramp.
    ASSERT_EQ(a->SetVolume(0), DS_OK);
    ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
    out = Pull(1);
    EXPECT_EQ(out[0], ramp[0]);
}

TEST_F(DirectSoundTest, VolumePanAndFrequency) {
    const WAVEFORMATEX f = Pcm(1, 16, 22050);
    std::vector<int16_t> level(100, 16000);
    IDirectSoundBuffer* b = Make(f, 200);
    Fill(b, level.data(), 200);

    // The start value 1 is not the expected one, so the check fails if GetVolume writes nothing.
    LONG v = 1;
    DWORD hz = 0;
    ASSERT_EQ(b->GetVolume(&v), DS_OK);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(b->GetFrequency(&hz), DS_OK);
    EXPECT_EQ(hz, 22050u);
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(200001), DSERR_INVALIDPARAM);

    // -6 dB halves the amplitude; full right pan silences the left side.
    ASSERT_EQ(b->SetVolume(-602), DS_OK);
    ASSERT_EQ(b->SetPan(DSBPAN_RIGHT), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::vector<int16_t> out = Pull(4);
    EXPECT_EQ(out[0], 0);
    EXPECT_NEAR(out[1], 8000, 2);
    ASSERT_EQ(b->SetVolume(DSBVOLUME_MIN), DS_OK);
    out = Pull(4);
    EXPECT_EQ(out[1], 0);

    // At half the device rate a frame lasts two device frames; 0 is the format's own rate.
    ASSERT_EQ(b->SetVolume(0), DS_OK);
    ASSERT_EQ(b->SetPan(0), DS_OK);
    // The buffer is still looping, and the short pulls above have moved its cursor. Starting again
    // from 0 makes the byte counts below exact.
    ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
    Pull(100);
    // 100 device frames use up 50 source frames of 2 bytes. At 44100 Hz the next 10 device frames
    // use 10 source frames, which gives 60.
    EXPECT_EQ(PlayCursor(b), 50u * 2);
    ASSERT_EQ(b->SetFrequency(44100), DS_OK);
    Pull(10);
    EXPECT_EQ(PlayCursor(b), 60u * 2);
    ASSERT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
    ASSERT_EQ(b->GetFrequency(&hz), DS_OK);
    EXPECT_EQ(hz, 22050u);

    // A buffer without the controls refuses them.
    IDirectSoundBuffer* plain = Make(f, 200, DSBCAPS_STATIC);
    // The values passed are within range, so only the missing control flags can cause the
    // refusals.
    EXPECT_EQ(plain->SetVolume(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetPan(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->SetFrequency(0), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(plain->GetFrequency(&hz), DSERR_CONTROLUNAVAIL);
}

TEST_F(DirectSoundTest, ResampledSoundKeepsItsLengthAndTheSumIsClamped) {
    // A 22050 Hz one-shot of 50 frames lasts 100 device frames, the odd ones interpolated.
    const WAVEFORMATEX half = Pcm(1, 16, 22050);
    std::vector<int16_t> steps(50);
    for (int i = 0; i < 50; ++i) steps[i] = static_cast<int16_t>(i * 100);
    IDirectSoundBuffer* a = Make(half, 100);
    Fill(a, steps.data(), 100);
    ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out = Pull(101);
    // Device frame 10 falls on source frame 5, which is 500, and frame 11 halfway between 500 and
    // 600. Frame 98 is the last source frame, 4900, and frame 100 is the first after the end.
    EXPECT_EQ(out[2 * 10], 500);
    EXPECT_EQ(out[2 * 11], 550);
    EXPECT_EQ(out[2 * 98], 4900);
    EXPECT_EQ(out[2 * 100], 0);
    EXPECT_EQ(Status(a), 0u);

    const WAVEFORMATEX full = Pcm(1, 16, 44100);
    std::vector<int16_t> loud(10, 30000);
    IDirectSoundBuffer* x = Make(full, 20);
    IDirectSoundBuffer* y = Make(full, 20);
    Fill(x, loud.data(), 20);
    Fill(y, loud.data(), 20);
    x->Play(0, 0, 0);
    y->Play(0, 0, 0);
    out = Pull(2);
    // The sum is 60000, held at the 16-bit maximum. Plain narrowing would wrap it to -5536, a loud
    // click.
    EXPECT_EQ(out[0], 32767);
}

TEST_F(DirectSoundTest, CountedSwitchesFailTheNthCallOnwards) {
    const WAVEFORMATEX f = Pcm(2, 16, 44100);
    // A switch value of n lets n - 1 calls through and fails every later one until it is set to 0.
    // With 2, the creation in Make succeeds and both calls below fail.
    host::SetSwitch("dsound.fail.buffer", 2);
    IDirectSoundBuffer* first = Make(f, 400);
    ASSERT_NE(first, nullptr);
    WAVEFORMATEX format = f;
    DSBUFFERDESC d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DSBCAPS_STATIC;
    d.dwBufferBytes = 400;
    d.lpwfxFormat = &format;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_ALLOCATED);
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_ALLOCATED);
    host::SetSwitch("dsound.fail.buffer", 0);

    host::SetSwitch("dsound.fail.duplicate", 1);
    EXPECT_EQ(ds_->DuplicateSoundBuffer(first, &b), DSERR_ALLOCATED);
    host::SetSwitch("dsound.fail.duplicate", 0);

    void *p1, *p2;
    DWORD n1, n2, status;
    host::SetSwitch("dsound.fail.lock", 2);
    EXPECT_EQ(first->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(first->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_GENERIC);
    // This switch and the one for status stay on to the end; TearDown clears them.
    host::SetSwitch("dsound.fail.unlock", 1);
    EXPECT_EQ(first->Unlock(p1, n1, p2, n2), DSERR_GENERIC);
    host::SetSwitch("dsound.fail.status", 1);
    EXPECT_EQ(first->GetStatus(&status), DSERR_GENERIC);
}

TEST_F(DirectSoundTest, ReleasingTheDeviceSilencesItsBuffers) {
    const WAVEFORMATEX f = Pcm(1, 16, 44100);
    std::vector<int16_t> level(100, 1000);
    IDirectSoundBuffer* b = Make(f, 200);
    Fill(b, level.data(), 200);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // The buffer is still looping and outlives its device: the host output closes at once, and the
    // buffer still answers GetStatus but can't play again. TearDown releases it later.
    ds_->Release();
    ds_ = nullptr;
    EXPECT_FALSE(host_->AudioOpen());
    EXPECT_EQ(Status(b), 0u);
    EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
}

TEST_F(DirectSoundTest, MessageBeepSoundsAShortToneOverThePlayingBuffers) {
    const WAVEFORMATEX f = Pcm(1, 16, 44100);
    std::vector<int16_t> level(100, 1000);
    IDirectSoundBuffer* b = Make(f, 200);
    Fill(b, level.data(), 200);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(MessageBeep(0x40));
    // 150 ms of tone over the buffer's level, then the buffer alone again.
    const std::vector<int16_t> tone = Pull(44100 * 150 / 1000);
    int away = 0, peak = 0;
    for (int16_t v : tone) {
        if (v != 1000) ++away;
        peak = std::max(peak, std::abs(v - 1000));
    }
    // A wave passes through zero, where the sum equals the plain level, so a tenth of the values
    // is allowed to match it.
    EXPECT_GT(away, static_cast<int>(tone.size()) * 9 / 10);
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 16000);
    for (int16_t v : Pull(441)) ASSERT_EQ(v, 1000);
    // Each beep starts again from its beginning.
    EXPECT_TRUE(MessageBeep(0));
    // The second beep must replace the first. Were the two mixed together, the output would be
    // louder than the single tone recorded above.
    EXPECT_TRUE(MessageBeep(0));
    const std::vector<int16_t> again = Pull(44100 * 150 / 1000);
    EXPECT_EQ(again, tone);
}

// Runs without the fixture, so no DirectSound object has opened the output. The call still reports
// success and must not open the output itself.
TEST(MessageBeep, WithoutASoundDeviceItSoundsNothing) {
    host::ScriptedHost& host = host::ScriptedHost::Instance();
    EXPECT_TRUE(MessageBeep(0x40));
    EXPECT_FALSE(host.AudioOpen());
}

}  // namespace
