// The MCI sequencer device on its own: what it opens and refuses, its port, and plays rendered
// by hand in the mixer's place, with their notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"
#include "platform/mci/mci.h"
#include "platform/mci/midi_file.h"
#include "platform/win32/win32.h"
#include "tests/sound/midi_fixture.h"

namespace {

using music_test::Bytes;
using music_test::OneNoteMidi;

constexpr int kRate = 44100;

void WriteMidiFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class SequencerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "SeqTest";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "SeqTest", "t", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                  nullptr, nullptr);
        mci::SetSequencerRate(kRate);
    }
    void TearDown() override { DestroyWindow(window_); }

    MCIERROR Open(const std::string& path, MCIDEVICEID* id, const char* type = "sequencer") {
        MCI_OPEN_PARMSA open{};
        open.lpstrDeviceType = type;
        open.lpstrElementName = path.c_str();
        MCIERROR e = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                                     reinterpret_cast<DWORD_PTR>(&open));
        *id = open.wDeviceID;
        return e;
    }
    MCIERROR Play(MCIDEVICEID id, DWORD flags) {
        MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(window_);
        return mciSendCommandA(id, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
    }
    MCIERROR Command(MCIDEVICEID id, UINT command, DWORD flags = 0) {
        MCI_GENERIC_PARMS parms{reinterpret_cast<DWORD_PTR>(window_)};
        return mciSendCommandA(id, command, flags, reinterpret_cast<DWORD_PTR>(&parms));
    }
    // The notifications waiting for the window, as (code, device) pairs.
    std::vector<std::pair<WPARAM, LPARAM>> TakeNotifications() {
        std::vector<std::pair<WPARAM, LPARAM>> got;
        MSG msg;
        while (PeekMessageA(&msg, window_, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE))
            got.emplace_back(msg.wParam, msg.lParam);
        return got;
    }
    // Renders in mixer-sized pieces until a notification arrives; the frames rendered, or -1.
    int RenderUntilNotified(int limit_frames, double* peak) {
        std::vector<float> block(2 * 441);
        for (int done = 0; done < limit_frames; done += 441) {
            MSG msg;
            if (PeekMessageA(&msg, window_, MM_MCINOTIFY, MM_MCINOTIFY, PM_NOREMOVE)) return done;
            std::fill(block.begin(), block.end(), 0.0f);
            mci::RenderSequencer(block.data(), 441, kRate);
            for (float v : block) *peak = std::max(*peak, std::fabs(static_cast<double>(v)));
        }
        return -1;
    }

    HWND window_ = nullptr;
};

TEST(MidiFileTest, AcceptsOnlyWholeStandardMidiFiles) {
    Bytes good = OneNoteMidi(480, 960);
    EXPECT_TRUE(mci::IsStandardMidiFile(good.data(), good.size()));
    Bytes trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_TRUE(mci::IsStandardMidiFile(trailing.data(), trailing.size()));

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"magic", 0, 'X'},
        {"short header length", 7, 5},
        {"format 3", 9, 3},
        {"no tracks", 11, 0},
        {"zero division", 12, 0},
        {"track magic", 14, 'X'},
        {"track runs past the end", 16, 0x7F},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.offset] = c.value;
        if (c.offset == 12) bad[13] = 0;
        EXPECT_FALSE(mci::IsStandardMidiFile(bad.data(), bad.size())) << c.what;
    }
    Bytes format0_two_tracks = good;
    format0_two_tracks[11] = 2;
    EXPECT_FALSE(mci::IsStandardMidiFile(format0_two_tracks.data(), format0_two_tracks.size()));
    EXPECT_FALSE(mci::IsStandardMidiFile(good.data(), 13));
    EXPECT_FALSE(mci::IsStandardMidiFile(good.data(), 14));  // header only, no track
    EXPECT_FALSE(mci::IsStandardMidiFile(nullptr, 0));
}

TEST_F(SequencerTest, OpenRefusesWhatIsNotAMidiFileOrNotTheSequencer) {
    WriteMidiFile("song.mid", OneNoteMidi(480, 960));
    Bytes wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
    wave.resize(64, 0);
    WriteMidiFile("sound.wav", wave);
    MCIDEVICEID id = 77;
    EXPECT_EQ(Open("sound.wav", &id), MCIERR_INVALID_FILE);
    EXPECT_EQ(Open("missing.mid", &id), MCIERR_FILE_NOT_FOUND);
    EXPECT_EQ(Open("song.mid", &id, "waveaudio"), MCIERR_INVALID_DEVICE_NAME);
    MCI_OPEN_PARMSA no_element{};
    no_element.lpstrDeviceType = "sequencer";
    EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&no_element)),
              MCIERR_MISSING_PARAMETER);
    EXPECT_EQ(Command(1, MCI_PLAY), MCIERR_INVALID_DEVICE_ID);

    ASSERT_EQ(Open("SONG.MID", &id, "Sequencer"), 0u);
    EXPECT_NE(id, 0u);
    MCIDEVICEID second = 0;
    EXPECT_EQ(Open("song.mid", &second), MCIERR_DEVICE_OPEN);
    EXPECT_EQ(Command(id + 1, MCI_CLOSE), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(Command(id, MCI_CLOSE, MCI_NOTIFY), 0u);
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_SUCCESSFUL, id}}));
    EXPECT_EQ(Command(id, MCI_CLOSE), MCIERR_INVALID_DEVICE_ID);
}

TEST_F(SequencerTest, PortIsTheMapperUnlessASwitchRoutesItElsewhere) {
    WriteMidiFile("song.mid", OneNoteMidi(480, 960));
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open("song.mid", &id), 0u);
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_SEQ_STATUS_PORT;
    ASSERT_EQ(
        mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    EXPECT_EQ(status.dwReturn & 0xFFFF, 0xFFFFu);
    host::SetSwitch("mci.sequencer_port", 2);
    ASSERT_EQ(
        mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    EXPECT_EQ(status.dwReturn, 2u);
    host::ClearSwitches();
    EXPECT_EQ(mciSendCommandA(id, MCI_STATUS, 0, reinterpret_cast<DWORD_PTR>(&status)),
              MCIERR_MISSING_PARAMETER);
    Command(id, MCI_CLOSE);
}

TEST_F(SequencerTest, PlayRunsOnRenderedSamplesAndNotifiesAtItsEnd) {
    // The note lasts 0.25 s and the track ends at 0.5 s.
    WriteMidiFile("song.mid", OneNoteMidi(240, 480));
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open("song.mid", &id), 0u);
    float idle[8] = {};
    EXPECT_FALSE(mci::RenderSequencer(idle, 4, kRate)) << "nothing sounds before a play";

    ASSERT_EQ(Play(id, MCI_NOTIFY), 0u);
    EXPECT_TRUE(mci::SequencerPlaying());
    double peak = 0;
    int frames = RenderUntilNotified(kRate * 2, &peak);
    // The end is found in the render block that reaches 0.5 s.
    EXPECT_GE(frames, kRate / 2);
    EXPECT_LE(frames, kRate / 2 + 2 * 441);
    EXPECT_GT(peak, 0.01) << "the note is heard";
    EXPECT_FALSE(mci::SequencerPlaying());
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_SUCCESSFUL, id}}));

    // A play from the end is over at once; a play from 0 runs the whole file again.
    ASSERT_EQ(Play(id, MCI_NOTIFY), 0u);
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_SUCCESSFUL, id}}));
    ASSERT_EQ(Play(id, MCI_NOTIFY | MCI_FROM), 0u);
    peak = 0;
    frames = RenderUntilNotified(kRate * 2, &peak);
    EXPECT_GE(frames, kRate / 2);
    EXPECT_LE(frames, kRate / 2 + 2 * 441);
    EXPECT_EQ(Command(id, MCI_CLOSE), 0u);
}

TEST_F(SequencerTest, StopAndCloseAbortAPlayAndSilenceIt) {
    WriteMidiFile("song.mid", OneNoteMidi(9600, 9600));  // one 10-second note
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open("song.mid", &id), 0u);
    ASSERT_EQ(Play(id, MCI_NOTIFY), 0u);
    std::vector<float> block(2 * 4410);
    ASSERT_TRUE(mci::RenderSequencer(block.data(), 4410, kRate));
    // Another play with notify supersedes the first one's notification.
    ASSERT_EQ(Play(id, MCI_NOTIFY | MCI_FROM), 0u);
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_SUPERSEDED, id}}));
    ASSERT_TRUE(mci::RenderSequencer(block.data(), 4410, kRate));
    EXPECT_EQ(Command(id, MCI_STOP), 0u);
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_ABORTED, id}}));
    std::fill(block.begin(), block.end(), 0.5f);
    if (mci::RenderSequencer(block.data(), 4410, kRate)) {
        // After the synth's fade of a few samples.
        for (size_t i = 2 * 64; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0.0f) << "silent once stopped";
    }

    ASSERT_EQ(Play(id, MCI_NOTIFY | MCI_FROM), 0u);
    ASSERT_TRUE(mci::RenderSequencer(block.data(), 4410, kRate));
    EXPECT_EQ(mci::RenderSequencer(block.data(), 4410, kRate / 2), false) << "another rate";
    EXPECT_EQ(Command(id, MCI_CLOSE), 0u);
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_ABORTED, id}}));
    std::fill(block.begin(), block.end(), 0.5f);
    if (mci::RenderSequencer(block.data(), 4410, kRate)) {
        // After the synth's fade of a few samples.
        for (size_t i = 2 * 64; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0.0f) << "silent once closed";
    }
    EXPECT_EQ(Play(id, MCI_FROM), MCIERR_INVALID_DEVICE_ID);
}

// A play that reached its end leaves its last note ringing out; a close cuts that too, so that
// nothing of a closed device sounds on into whatever plays next.
TEST_F(SequencerTest, CloseAfterThePlaysOwnEndSilencesTheRingingNote) {
    WriteMidiFile("song.mid", OneNoteMidi(480, 480));  // the note is held to the end
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open("song.mid", &id), 0u);
    ASSERT_EQ(Play(id, MCI_NOTIFY), 0u);
    double peak = 0;
    ASSERT_GE(RenderUntilNotified(kRate * 2, &peak), kRate / 2);
    EXPECT_FALSE(mci::SequencerPlaying());
    std::vector<float> block(2 * 4410);
    ASSERT_TRUE(mci::RenderSequencer(block.data(), 441, kRate)) << "the note rings on";

    EXPECT_EQ(Command(id, MCI_CLOSE), 0u);
    std::fill(block.begin(), block.end(), 0.5f);
    if (mci::RenderSequencer(block.data(), 4410, kRate)) {
        // After the synth's fade of a few samples.
        for (size_t i = 2 * 64; i < block.size(); ++i)
            ASSERT_EQ(block[i], 0.0f) << "silent once closed, at " << i;
    }
}

// Through DirectSound: the synth is a voice of the mixer, so the play runs on the device's
// pulls (on the scripted host, the virtual clock) and is heard in its output.
TEST_F(SequencerTest, PlaysAsAVoiceOfTheMixer) {
    host::ScriptedHost& h = host::ScriptedHost::Instance();
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    ASSERT_TRUE(h.AudioOpen());
    WriteMidiFile("song.mid", OneNoteMidi(240, 480));
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open("song.mid", &id), 0u);
    ASSERT_EQ(Play(id, MCI_NOTIFY), 0u);

    h.ClearCapturedAudio();
    int pulled = 0;
    MSG msg;
    while (pulled < kRate && !PeekMessageA(&msg, window_, MM_MCINOTIFY, MM_MCINOTIFY, PM_NOREMOVE))
        pulled += h.PullAudio(441);
    EXPECT_GE(pulled, kRate / 2);
    EXPECT_LE(pulled, kRate / 2 + 2 * 441);
    std::vector<int16_t> out = h.CapturedAudio();
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 300) << "the note reaches the device's output";
    EXPECT_EQ(TakeNotifications(),
              (std::vector<std::pair<WPARAM, LPARAM>>{{MCI_NOTIFY_SUCCESSFUL, id}}));
    EXPECT_EQ(Command(id, MCI_CLOSE), 0u);
    ds->Release();
}

// A command that notifies reads the clock under the lock that the mixer renders the synth with:
// a device period that ends on that read is pulled after the command, with the synth in it.
TEST_F(SequencerTest, APeriodEndingInsideACommandStillHasTheSynth) {
    host::ScriptedHost& h = host::ScriptedHost::Instance();
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                               reinterpret_cast<void**>(&ds)),
              S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    ASSERT_EQ(h.AudioObtained().buffer_frames, 1024);
    WriteMidiFile("song.mid", OneNoteMidi(960, 1000));  // a note of a second
    MCIDEVICEID id = 0;
    ASSERT_EQ(Open("song.mid", &id), 0u);
    ASSERT_EQ(Play(id, 0), 0u);
    h.SetAutoAudio(true);
    h.ClearCapturedAudio();
    // The fifth period ends 116100 us after auto pulling began: the command's read reaches it.
    const uint64_t fifth_end = h.PeekMicroseconds() + 116100;
    h.SleepMicroseconds(116100 - 1);
    ASSERT_EQ(h.CapturedAudio().size(), 4u * 1024 * 2);
    MCI_STATUS_PARMS status{reinterpret_cast<DWORD_PTR>(window_), 0, MCI_SEQ_STATUS_PORT, 0};
    ASSERT_EQ(mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM | MCI_NOTIFY,
                              reinterpret_cast<DWORD_PTR>(&status)),
              0u);
    ASSERT_GE(h.PeekMicroseconds(), fifth_end);
    h.NowMicroseconds();
    const std::vector<int16_t> out = h.CapturedAudio();
    ASSERT_EQ(out.size(), 5u * 1024 * 2);
    for (int period = 1; period < 5; ++period) {
        int peak = 0;
        for (int i = 2 * 1024 * period; i < 2 * 1024 * (period + 1); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(out[i])));
        EXPECT_GT(peak, 300) << "period " << period;
    }
    EXPECT_EQ(Command(id, MCI_CLOSE), 0u);
    ds->Release();
}

}  // namespace
