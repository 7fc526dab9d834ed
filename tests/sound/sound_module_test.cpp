// The sound module's start-up and shut-down: their log lines, the refill thread's handshake and
// the failures on the way.
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "library/sound/sound_handles.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/fatal_error.h"
#include "library/system/window_modes.h"
#include "platform/dsound/dsound_testing.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::SoundModuleTest;

// The whole log of a start-up that succeeds, blank lines included. Tabs, padding and full-width
// digits count, as the lines are compared as whole strings. The first entry also serves to find
// the block within the library's full log.
const std::vector<std::string> kStartUpLines = {
    "#:DirectSound の初期化を行います",
    "#:DirectSound インターフェースの取得を行います....  成功",
    "#:引き続きインターフェースの初期化処理...  成功",
    "#:\tDirectSound デバイスを列挙します",
    "#:\t\tモジュール名:                 ドライバ記述:Primary Sound Driver ",
    "#:\t\tモジュール名:     host_audio  ドライバ記述:Host Audio Output ",
    "#:\t最大サンプリングレート:200.00KHz 最小サンプリングレート:0.10KHz ",
    "#:\t総サウンドメモリ領域:0.00KB 空きサウンドメモリ領域:0.00KB ",
    "",
    "#:\t利用可能サンプリング精度",
    "#:\t プライマリ １６bit = OK  ８bit = OK ",
    "#:\t セカンダリ １６bit = OK  ８bit = OK ",
    "",
    "#:\t利用可能チャンネル",
    "#:\t プライマリ MONO = OK  STEREO = OK ",
    "#:\t セカンダリ MONO = OK  STEREO = OK ",
    "",
    "#:DirectSound の初期化は正常に終了しました",
};

TEST_F(SoundModuleTest, StartUpAndShutDownWriteTheirLinesByteForByte) {
    ASSERT_EQ(InitializeDirectSound(), 0);
    EXPECT_TRUE(IsSoundStarted());
    // The second call must write nothing either: the comparison below allows for one start-up
    // block only.
    EXPECT_EQ(InitializeDirectSound(), -1);  // already started: nothing changes
    ASSERT_EQ(TerminateDirectSound(), 0);
    std::vector<std::string> expected = kStartUpLines;
    expected.push_back("#:DirectSound の終了処理は正常に終了しました");
    EXPECT_EQ(LogLines(), expected);

    // Not started: every entry point refuses, shut-down itself included.
    EXPECT_FALSE(IsSoundStarted());
    // None of these may reach the state that shut-down has just released. The file name and the
    // handle do not matter, as the refusal comes from the module not being started.
    EXPECT_EQ(TerminateDirectSound(), -1);
    EXPECT_EQ(AddSoundData(-1), -1);
    EXPECT_EQ(DeleteAllSoundHandles(), -1);
    EXPECT_EQ(LoadSoundFile("a.wav", 1, -1), -1);
    EXPECT_EQ(PlaySoundFile("a.wav", 1), -1);
    EXPECT_EQ(PlaySoundHandle(0x10000000, 1, 1), -1);
    EXPECT_EQ(dsound::LiveObjectCount(), 0);
    EXPECT_FALSE(host_->AudioOpen());
}

TEST_F(SoundModuleTest, SilentBufferLoopsAndTheDeviceRunsAtTheCapsRate) {
    StartSound();
    EXPECT_NE(g_Sound.SilentSoundBuffer, nullptr);
    DWORD status = 0;
    ASSERT_EQ(g_Sound.SilentSoundBuffer->GetStatus(&status), DS_OK);
    // Compared as a whole and not bit by bit, so a further status flag, such as a lost buffer,
    // fails the test.
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    EXPECT_EQ(host_->AudioObtained().rate, 44100);
    EXPECT_EQ(host_->AudioObtained().channels, 2);
    Sleep(100);
    const std::vector<int16_t> out = host_->CapturedAudio();
    // 100 ms at 44100 are 4410 frames of two samples, all zero: the device runs and the looping
    // buffer adds nothing audible.
    EXPECT_EQ(out, std::vector<int16_t>(4410 * 2, 0));
    EXPECT_EQ(g_Sound.SoundRefillThread, nullptr);  // one processor
}

TEST_F(SoundModuleTest, FailuresOnTheWayEndOrReduceStartUp) {
    struct Case {
        const char* switch_name;
        int result;
        std::vector<std::string> last_lines;  // the log's end
    };
    // Two kinds of failure: without the interface, its initialisation, the cooperative level or
    // the primary buffer, start-up ends with -1. Where only the list of devices cannot be made, it
    // logs that and still succeeds.
    const Case cases[] = {
        {"dsound.fail.create",
         -1,
         {"#:DirectSound インターフェースの取得を行います....  "
          "DirectSoundインターフェースの作成に失敗しました"}},
        {"dsound.fail.initialize",
         -1,
         {"#:引き続きインターフェースの初期化処理...  初期化に失敗しました",
          "#:エラーコード 88780078"}},
        {"dsound.fail.cooperative", -1, {"#:DirectSoundの協調レベルの設定に失敗しました"}},
        {"dsound.fail.primary",
         -1,
         {"#:DirectSoundのプライマリサウンドバッファの作成に失敗しました"}},
        {"win32.missing.dsound",
         0,
         {"#:\tDirectSound デバイスを列挙します", "#:\t\tDSOUND.DLL のロードに失敗しました",
          "#:DirectSound の初期化は正常に終了しました"}},
        {"win32.missing.dsound.DirectSoundEnumerateA",
         0,
         {"#:\tDirectSound デバイスを列挙します",
          "#:\t\tDirectSound デバイスの列挙用関数のポインタ取得に失敗しました",
          "#:DirectSound の初期化は正常に終了しました"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switch_name);
        // The log starts anew for each case, so the lines checked below come from this start-up
        // alone.
        doriz_test::StartLogHere();
        host::SetSwitch(c.switch_name, 1);
        EXPECT_EQ(InitializeDirectSound(), c.result);
        // Switched off at once, so the next case fails at its own place and not at this one.
        host::SetSwitch(c.switch_name, 0);
        EXPECT_EQ(IsSoundStarted(), c.result == 0);
        std::vector<std::string> lines = LogLines();
        ASSERT_GE(lines.size(), c.last_lines.size());
        // Only the end of the log is compared, as the lines before it are those of the steps that
        // went well.
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_lines.size(), lines.end()),
                  c.last_lines);
        // The report's indent is back where it was.
        WriteLog("next\n");
        // An indent left over from the report would put tabs in front of this line.
        EXPECT_EQ(LogLines().back(), "#:next");
        // After a failed start-up this call is refused, so the count of live objects also shows
        // that the failure path released what it had made.
        TerminateDirectSound();
        EXPECT_EQ(dsound::LiveObjectCount(), 0);
    }
}

TEST_F(SoundModuleTest, ReducedStartUpsStillSucceed) {
    // Without a silent buffer, or with one that cannot be locked, or without the primary
    // format, the module starts all the same.
    struct Case {
        const char* switch_name;
        const char* message;
    };
    // The two messages about the silent buffer run straight on into the heading of the device
    // list, so the log holds both on one line.
    for (Case c :
         {Case{"dsound.fail.set_format",
               "#:DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました"},
          Case{"dsound.fail.buffer",
               "#:無音バッファの作成に失敗しましたDirectSound "
               "デバイスを列挙します"},
          Case{"dsound.fail.lock",
               "#:無音バッファのロックに失敗しましたDirectSound "
               "デバイスを列挙します"}}) {
        SCOPED_TRACE(c.switch_name);
        doriz_test::StartLogHere();
        host::SetSwitch(c.switch_name, 1);
        ASSERT_EQ(InitializeDirectSound(), 0);
        host::SetSwitch(c.switch_name, 0);
        const std::vector<std::string> lines = LogLines();
        bool found = false;
        // The message stands in the middle of the log, so all lines are searched; the last line
        // must still report success.
        for (const std::string& l : lines) found |= l == c.message;
        EXPECT_TRUE(found);
        EXPECT_EQ(lines.back(), "#:DirectSound の初期化は正常に終了しました");
        // Both buffer failures have to leave the pointer null, the failed lock included, where the
        // buffer had already been made.
        if (std::string(c.switch_name) != "dsound.fail.set_format") {
            EXPECT_EQ(g_Sound.SilentSoundBuffer, nullptr);
        }
        TerminateDirectSound();
        EXPECT_EQ(dsound::LiveObjectCount(), 0);
    }
}

TEST_F(SoundModuleTest, TwoProcessorsStartTheRefillThreadAndStopItByHandshake) {
    // Set by hand because this test starts the sound module alone, and it has to be in place
    // before the start, which decides by it whether to run a thread.
    g_System.processor_count = 2;
    ASSERT_EQ(InitializeDirectSound(), 0);
    HANDLE thread = g_Sound.SoundRefillThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // STILL_ACTIVE is what Windows reports as the exit code of a thread that has not ended.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    ASSERT_EQ(TerminateDirectSound(), 0);
    // The 2 is the thread's answer in the handshake, so shut-down returned only after the thread
    // had seen the request to stop.
    EXPECT_EQ(g_Sound.SoundThreadStopWord, 2);
    EXPECT_EQ(g_Sound.SoundRefillThread, nullptr);

    // A new start-up runs a new thread: the 2 left behind does not stop it.
    ASSERT_EQ(InitializeDirectSound(), 0);
    ASSERT_NE(g_Sound.SoundRefillThread, nullptr);
    // Gives the new thread time to run: one that took the old 2 for a request would have ended by
    // now.
    Sleep(100);
    ASSERT_TRUE(GetExitCodeThread(g_Sound.SoundRefillThread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
}

TEST_F(SoundModuleTest, ShutDownAwaitsTheThreadEvenWhenThePumpReportsTheEnd) {
    // A closed window makes the pump report the end at once; the state the thread reads is
    // deleted next, so its answer is still awaited.
    g_System.processor_count = 2;
    ASSERT_EQ(InitializeDirectSound(), 0);
    // Stands in for the closed window. The handshake must still be complete when shut-down
    // returns, as the next check shows.
    g_System.quit = 1;
    ASSERT_EQ(TerminateDirectSound(), 0);
    EXPECT_EQ(g_Sound.SoundThreadStopWord, 2);
    // This state is global and outlives the test body, so the flag is cleared before anything else
    // runs the pump.
    g_System.quit = 0;
}

TEST_F(SoundModuleTest, FatalErrorUnderTheSoundLockStillEnds) {
    // The thread cannot finish a pass while the failing thread holds the lock: the shut-down
    // does not wait for it and the process ends.
    EXPECT_EXIT(
        {
            SetWindowTitleText("sound fatal");
            ChangeWindowMode(1);
            host::ScriptedHost::Instance().SetProcessorCount(2);
            StartUpLibrary();
            LockSound();
            FatalErrorExit("致命的なエラー");
        },
        ::testing::ExitedWithCode(255), "");
    // The block above ran in a child process, whose memory is gone. The log file it left behind is
    // what can still be checked, and the line shows that shut-down got to its end despite the held
    // lock.
    const std::vector<std::string> lines = LogLines();
    bool ended = false;
    for (const std::string& l : lines) ended |= l == "#:DirectSound の終了処理は正常に終了しました";
    EXPECT_TRUE(ended);
}

TEST(SoundStartUp, LibraryStartUpRunsTheModuleWithTheMachinesProcessorCount) {
    // With one processor no refill thread is expected, with two there must be one. The second pass
    // also shows that the library starts again in the same process.
    for (int processors : {1, 2}) {
        SCOPED_TRACE(processors);
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
        host::ScriptedHost& h = host::ScriptedHost::Instance();
        h.SetProcessorCount(processors);
        SetWindowTitleText("sound start-up");
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        EXPECT_TRUE(IsSoundStarted());
        EXPECT_EQ(g_Sound.SoundRefillThread != nullptr, processors > 1);
        ASSERT_EQ(ShutDownLibrary(), 0);
        EXPECT_FALSE(IsSoundStarted());
        EXPECT_EQ(dsound::LiveObjectCount(), 0);

        const std::vector<std::string> lines =
            doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        size_t first = 0;
        while (first < lines.size() && lines[first] != kStartUpLines[0]) ++first;
        // Fails if the first line was not found, and demands at least one line after the block, so
        // the range compared next stays inside the log.
        ASSERT_LT(first + kStartUpLines.size(), lines.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + first,
                                           lines.begin() + first + kStartUpLines.size()),
                  kStartUpLines);
        // The order of start-up: sound comes directly after DirectInput.
        EXPECT_EQ(lines[first - 1], "#:DirectInput 関連の初期化は正常に終了しました");
        // Keeps the index of the last match, or -1 if the line is missing. The check for more than
        // 0 also makes the look at the line before it valid.
        int end = -1;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "#:DirectSound の終了処理は正常に終了しました")
                end = static_cast<int>(i);
        ASSERT_GT(end, 0);
        // Shut-down keeps the same order as start-up here: DirectInput is finished first, then
        // sound.
        EXPECT_EQ(lines[end - 1], "#:DirectInput 関連の終了処理... 完了");
        if (processors > 1) {
            EXPECT_EQ(g_Sound.SoundThreadStopWord, 2);
        }
    }
}

// A program on the scripted host without a script hears its sound as the clock passes, as a
// script run does: a play of type 0 returns once the sound has played. The child starts afresh,
// its host made from the environment as a program's is, not taken over by a test.
TEST(SoundStartUp, APlayThatWaitsReturnsInARunWithoutAScript) {
    // The threadsafe style runs the test program again for the child instead of only forking. The
    // child's 13230 frames last 300 ms, and a wait of 250 to 400 ms is accepted. Its exit code
    // tells the step that failed: 2 the directory, 3 the start-up, 4 the play, 5 the time. The
    // alarm ends it after 60 s if the play does not return.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);
            char cwd[1024];
            if (getcwd(cwd, sizeof(cwd)) == nullptr) std::exit(2);
            setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
            sound_test::WriteFile("w.wav",
                                  sound_test::WaveImage(2, 16, 44100, sound_test::Pcm16(13230, 2)));
            SetWindowTitleText("no script");
            ChangeWindowMode(1);
            if (StartUpLibrary() != 0) std::exit(3);
            const int h = LoadSoundFile("w.wav", 1, -1);
            const int32_t start = GetTickMilliseconds();
            if (PlaySoundHandle(h, 0, 1) != 0) std::exit(4);
            const int32_t took = GetTickMilliseconds() - start;
            std::fprintf(stderr, "the play took %d ms\n", static_cast<int>(took));
            ShutDownLibrary();
            std::exit(took >= 250 && took <= 400 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
