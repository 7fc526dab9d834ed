// The game's music calls on the whole library over the scripted host: a MIDI file through the
// sequencer, looping on the window procedure's notification; an MP3 as a looping stream sound;
// the fallbacks and the handle table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/sound/music_handles.h"
#include "library/sound/sound_handles.h"
#include "library/sound/sound_play.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/mci/mci.h"
#include "tests/sound/converter_fixtures.h"
#include "tests/sound/midi_fixture.h"
#include "tests/support/system_log_text.h"

namespace {

using converter_test::Bytes;

class MusicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
        host_ = &host::ScriptedHost::Instance();
        // One processor: the message pump refills, so the stream follows the virtual clock.
        host_->SetProcessorCount(1);
        SetWindowTitleText("music test");
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        host_->SetAutoAudio(true);
        host_->ClearCapturedAudio();
    }
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
        // Music, sounds and their stream entries are all released by the shut-down.
        EXPECT_TRUE(LogHas("#:\tTotal size:0(0.000kb)  Alloc num:0"));
    }

    // `ms` of virtual time in 10 ms steps, pumping messages after each as the game does.
    void Run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            Sleep(10);
            PumpWindowMessages();
        }
    }

    static bool LogHas(const std::string& line) {
        const std::vector<std::string> lines =
            doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static std::filesystem::path TempPath() {
        std::string name = GetMidiTempFileName();
        if (name.size() > 2 && name[1] == ':') name = name.substr(2);
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    }

    host::ScriptedHost* host_ = nullptr;
};

TEST_F(MusicFileTest, MidiPlaysThroughTheSynthAndLoopsOnTheNotification) {
    converter_test::WriteFile("song.mid", music_test::OneNoteMidi(240, 480));  // 0.5 s
    ASSERT_EQ(PlayMusicFile("song.mid", 3), 0);
    EXPECT_EQ(IsMusicFilePlaying(), 1);
    EXPECT_TRUE(std::filesystem::exists(TempPath())) << "played from its temporary file";
    Run(1700);  // three ends, each answered by a play from the start
    EXPECT_EQ(IsMusicFilePlaying(), 1);
    EXPECT_TRUE(mci::SequencerPlaying());
    std::vector<int16_t> out = host_->CapturedAudio();
    ASSERT_GE(out.size(), 2u * 44100);
    // Every start strikes the note again: each half second opens louder than the one before
    // ended.
    auto peak = [&out](int from_ms, int to_ms) {
        int p = 0;
        for (size_t i = static_cast<size_t>(from_ms) * 882 / 10;
             i < static_cast<size_t>(to_ms) * 882 / 10; ++i)
            p = std::max(p, std::abs(static_cast<int>(out[i])));
        return p;
    };
    for (int start : {500, 1000, 1500})
        EXPECT_GT(peak(start, start + 60), 2 * peak(start - 60, start - 10)) << start;

    ASSERT_EQ(StopMusicFile(), 0);
    EXPECT_EQ(IsMusicFilePlaying(), 0);
    EXPECT_FALSE(mci::SequencerPlaying());
    EXPECT_FALSE(std::filesystem::exists(TempPath())) << "a stop deletes the temporary file";
    host_->ClearCapturedAudio();
    Run(100);
    out = host_->CapturedAudio();
    EXPECT_EQ(*std::max_element(out.begin() + 2 * 441, out.end()), 0) << "silent after the stop";
}

TEST_F(MusicFileTest, MidiPlayedOnceEndsAndClosesTheDevice) {
    converter_test::WriteFile("song.mid", music_test::OneNoteMidi(240, 480));
    ASSERT_EQ(PlayMusicFile("song.mid", 1), 0);
    Run(400);
    EXPECT_EQ(IsMusicFilePlaying(), 1);
    Run(200);
    EXPECT_EQ(IsMusicFilePlaying(), 0);
    // Its temporary file stays until the next play or a stop.
    EXPECT_TRUE(std::filesystem::exists(TempPath()));
    ASSERT_EQ(StopMusicFile(), 0);
    EXPECT_FALSE(std::filesystem::exists(TempPath()));
}

// Play type 0 pumps messages without sleeping until the end: here a second thread plays the
// device's part, pulling audio as a real device would.
TEST_F(MusicFileTest, MidiPlayTypeZeroReturnsAfterTheEndWithoutItsTemporaryFile) {
    converter_test::WriteFile("song.mid", music_test::OneNoteMidi(240, 480));
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done) {
            host_->PullAudio(441);
            usleep(200);
        }
    });
    const Bytes midi = music_test::OneNoteMidi(240, 480);
    const int h = LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size()));
    ASSERT_NE(h, -1);
    EXPECT_EQ(PlayMusicHandle(h, 0), 0);
    done = true;
    device.join();
    EXPECT_EQ(IsMusicHandlePlaying(h), 0);
    EXPECT_FALSE(mci::SequencerPlaying());
    EXPECT_FALSE(std::filesystem::exists(TempPath()));
    EXPECT_GE(host_->CapturedAudio().size(), 2u * 22050);
}

// The menu music: an MP3 is no MIDI file, so it plays as a stream sound through the ACM
// converter, looping sample-exact across the loop point.
TEST_F(MusicFileTest, Mp3PlaysAsALoopingStreamSound) {
    const Bytes mp3 = converter_test::LameMp3("menu", 22050, 2, 44100, "-b 128");
    converter_test::MemoryConverter decoded(mp3);
    ASSERT_EQ(decoded.result, 0);
    WAVEFORMATEX format{};
    const Bytes pcm = decoded.Whole(&format);
    ASSERT_EQ(format.nChannels, 2);
    ASSERT_EQ(format.nSamplesPerSec, 44100u);
    const size_t loop = pcm.size() / 2;  // samples in one pass, both channels
    ASSERT_GT(loop, 2u * 22050);

    host_->ClearCapturedAudio();
    ASSERT_EQ(PlayMusicFile("menu.mp3", 3), 0);
    EXPECT_EQ(IsMusicFilePlaying(), 1);
    Run(static_cast<int>(loop / 2 * 1000 / 44100) * 5 / 2);  // two and a half passes
    EXPECT_EQ(IsMusicFilePlaying(), 1);
    const std::vector<int16_t> out = host_->CapturedAudio();
    ASSERT_GT(out.size(), 2 * loop);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = 2 * (i % loop);
        ASSERT_EQ(out[i], static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8)) << i;
    }
    ASSERT_EQ(StopMusicFile(), 0);
    EXPECT_EQ(IsMusicFilePlaying(), 0);
    host_->ClearCapturedAudio();
    Run(50);
    const std::vector<int16_t> after = host_->CapturedAudio();
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), static_cast<long>(after.size()));
}

TEST_F(MusicFileTest, MissingFilesAndOtherPortsFailAsSpecified) {
    EXPECT_EQ(PlayMusicFile("none.mid", 3), -1);
    EXPECT_EQ(IsMusicFilePlaying(), 0);
    EXPECT_TRUE(LogHas("#:ミュージックファイル none.mid の読み込みに失敗しました in LoadMusicMem"));

    // Routed elsewhere than the mapper, the MIDI play fails and the file is tried as a sound,
    // which a MIDI file is not.
    converter_test::WriteFile("song.mid", music_test::OneNoteMidi(240, 480));
    host::SetSwitch("mci.sequencer_port", 0);
    EXPECT_EQ(PlayMusicFile("song.mid", 3), -1);
    EXPECT_TRUE(LogHas("#:ＭＩＤＩ演奏開始処理でエラーが起きました２"));
    EXPECT_TRUE(LogHas("#:グラフの構築に失敗しました"));
    EXPECT_TRUE(LogHas("#:音声データのオープンに失敗しました"));
    EXPECT_TRUE(LogHas("#:右記のＷＡＶファイルのセットアップに失敗しました：song.mid "));
    EXPECT_EQ(IsMusicFilePlaying(), 0);
    host::ClearSwitches();
    EXPECT_EQ(PlayMusicFile("song.mid", 1), 0);
    EXPECT_EQ(IsMusicFilePlaying(), 1);
}

// What the sequencer would refuse is refused at the load, with one line and no handle;
// PlayMusicFile still tries such a file as a sound, which an empty file is not either.
TEST_F(MusicFileTest, DataThatIsNoMidiFileIsRefusedAtTheLoad) {
    // The log's lines but those of the memory trace this fixture keeps.
    auto LinesSaid = [] {
        std::vector<std::string> said;
        for (std::string& line : doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt")))
            if (line.rfind("#:mem ", 0) != 0) said.push_back(std::move(line));
        return said;
    };
    const Bytes midi = music_test::OneNoteMidi(240, 480);
    Bytes cut(midi.begin(), midi.end() - 4);
    Bytes random(3000);
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const struct {
        const char* name;
        Bytes data;
    } kCases[] = {
        {"empty", {}},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'}},
        {"wav", converter_test::Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"random", random},
        {"zeros", Bytes(4096, 0)},
        {"cut midi", cut},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("x_") + (c.name[0] == 'c' ? "cut" : c.name) + ".mid";
        converter_test::WriteFile(name, c.data);
        const size_t before = LinesSaid().size();
        EXPECT_EQ(LoadMusicFromMemory(c.data.data(), static_cast<int>(c.data.size())), -1);
        EXPECT_EQ(LoadMusicMem(name.c_str()), -1);
        const std::vector<std::string> lines = LinesSaid();
        ASSERT_EQ(lines.size(), before + 2) << lines.back();
        EXPECT_EQ(lines[before],
                  "#:ミュージックデータが MIDI ファイルではありません in LoadMusicFromMemory");
        EXPECT_EQ(lines[before + 1], "#:ミュージックファイル " + name +
                                         " は MIDI ファイルではありません in LoadMusicMem");
    }
    const int h = LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size()));
    EXPECT_EQ(h & 0xFFFF, 0) << "the refused loads took no slot";
    EXPECT_EQ(DeleteMusicHandle(h), 0);

    converter_test::WriteFile("empty.mid", {});
    EXPECT_EQ(PlayMusicFile("empty.mid", 3), -1);
    EXPECT_EQ(IsMusicFilePlaying(), 0);
    const std::vector<std::string> lines =
        doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "#:音声データのオープンに失敗しました");
    EXPECT_EQ(lines.back(), "#:右記のＷＡＶファイルのセットアップに失敗しました：empty.mid ");
    EXPECT_FALSE(
        LogHas("#:ミュージックファイル empty.mid は MIDI ファイルではありません in "
               "LoadMusicMem"));
}

TEST_F(MusicFileTest, MissingDataWithASizeIsRefusedAndMakesNoHandle) {
    for (int size : {1, 4096, INT_MAX}) EXPECT_EQ(LoadMusicFromMemory(nullptr, size), -1) << size;
    const Bytes midi = music_test::OneNoteMidi(240, 480);
    const int h = LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size()));
    ASSERT_NE(h, -1);
    EXPECT_EQ(h & 0xFFFF, 0) << "the refused loads took no slot";
    EXPECT_EQ(DeleteMusicHandle(h), 0);
}

TEST_F(MusicFileTest, HandleTableHoldsTwoHundredFiftySixAndReportsTheDeviceState) {
    const Bytes midi = music_test::OneNoteMidi(240, 480);
    std::vector<int> handles;
    for (int i = 0; i < 256; ++i) {
        const int h = LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size()));
        ASSERT_NE(h, -1) << i;
        handles.push_back(h);
    }
    // The check counter runs on for the whole process, through shut-downs: it starts at 0 in
    // a fresh process only.
    const int check = (handles[0] >> 16) & 0x7FF;
    EXPECT_EQ(handles[0], 0x40000000 | check << 16);
    EXPECT_EQ(handles[1], 0x40000000 | ((check + 1) & 0x7FF) << 16 | 1);
    EXPECT_EQ(LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size())), -1);
    EXPECT_TRUE(LogHas("#:ミュージックデータの数が許容量を越えました終了します"));
    ASSERT_EQ(PlayMusicHandle(handles[7], 1), 0);
    EXPECT_EQ(IsMusicHandlePlaying(handles[200]), 1) << "the device's state, for any handle";
    EXPECT_EQ(DeleteMusicHandle(handles[3]), 0);
    EXPECT_EQ(IsMusicHandlePlaying(handles[3]), -1);
    const int again = LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size()));
    EXPECT_EQ(again & 0xFFFF, 3) << "the table is full to its end: the lowest free slot";
    EXPECT_EQ(DeleteAllMusicHandles(), 0);
    EXPECT_EQ(IsMusicHandlePlaying(handles[7]), -1);
    EXPECT_FALSE(mci::SequencerPlaying());
}

}  // namespace
