// The whole program on the scripted host, driven by scripted keys: title, new game, the day
// menu, status, save, continuing, refused saves, the shop, the option screen's screen mode, and
// a week of days at the machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/slot_counters.h"
#include "library/doriz.h"
#include "tests/game/game_program.h"
#include "tests/game/menu_music.h"
#include "tests/game/slot_frames.h"

namespace {

using game_test::DrawReference;
using game_test::ReadFileBytes;
using game_test::ReadFrame;
using game_test::ReadStereoWave;
using namespace game_test::music;
using game_test::ReadWords;
using game_test::RunGame;
using game_test::Script;
using game_test::TextDifference;
using game_test::WriteWords;

// A start in a window makes the device twice (each measures the refresh period), then the title.
constexpr int kTitleReadyMs = 2500;
// Automatic play at the fastest reels for a handful of games.
constexpr int kAutoPlayMs = 1500;

// The day menu's entries with one highlighted, and its day and money, in the font thickness
// that the screen before it left (the library's default, 6, at the start).
host::Frame DayMenuReference(int highlighted, int day, int money, int thickness) {
    return DrawReference([&] {
        SetDefaultFontThickness(thickness);
        const char* entries[] = {"終了",       "打ちに行く", "１日を終える",
                                 "ステータス", "買い物",     "セーブ"};
        SetDefaultFontSize(18);
        for (int i = 0; i < 6; ++i)
            DrawTextAt(
                270, 120 + 30 * i, entries[i],
                i == highlighted ? MakeColorValue(255, 200, 100) : MakeColorValue(50, 50, 50), 0);
        const uint32_t white = MakeColorValue(255, 255, 255);
        SetDefaultFontSize(47);
        DrawIntegerAt(30, 428, day, 10, white, 0);
        SetDefaultFontSize(40);
        DrawIntegerAt(115, 432, money, 10, white, 0);
    });
}

void ExpectDayMenuShows(const std::string& capture, int day, int money, int thickness = 6) {
    const host::Frame frame = ReadFrame(capture);
    ASSERT_EQ(frame.width, 640) << capture;
    const host::Frame reference = DayMenuReference(1, day, money, thickness);
    EXPECT_EQ(TextDifference(frame, reference, 0, 424, 330, 480), 0) << "day and money";
    EXPECT_EQ(TextDifference(frame, reference, 260, 150, 400, 172), 0) << "打ちに行く highlighted";
}

// The program's Log.txt ends on "Alloc memory dump" with nothing left allocated. Read it before
// any reference is drawn: the library in this process writes its own Log.txt over it.
void ExpectEmptyLeakDump() {
    const std::string log = ReadFileBytes("Log.txt");
    EXPECT_NE(log.find("Alloc memory dump\r\n"), std::string::npos);
    EXPECT_NE(log.find("\tTotal size:0(0.000kb)  Alloc num:0\r\n"), std::string::npos);
}

// From the title through a new game's question to the day menu (about 2.5 s).
Script& StartNewGame(Script& s) {
    return s.Wait(kTitleReadyMs)
        .Press("Return")
        .Wait(1000)
        .Press("Down")
        .Wait(500)
        .Press("Return")
        .Wait(2500);
}

Script& ContinueSavedGame(Script& s) {
    return s.Wait(kTitleReadyMs).Press("Return").Wait(1000).Press("Return").Wait(2000);
}

// Moves the highlight from 打ちに行く down (or up, with a negative count) and enters.
Script& Enter(Script& s, int moves) {
    for (int i = 0; i < (moves < 0 ? -moves : moves); ++i)
        s.Press(moves < 0 ? "Up" : "Down").Wait(300);
    return s.Press("Return");
}

// After an entry's panel: a key, then the next pass's fade-in.
Script& Dismiss(Script& s) {
    return s.Press("Return").Wait(1500);
}

Script& LeaveAndExit(Script& s) {
    Enter(s, -1).Wait(2000);
    return s.Press("Escape").Wait(1000);
}

TEST(GameProgram, NewGameShowsDayOneAndSavesTheRecord) {
    Script s;
    StartNewGame(s).Capture("menu.png").Wait(300);
    Enter(s, 2).Wait(1500).Capture("status.png");
    Dismiss(s);
    Enter(s, 4).Wait(700).Capture("save.png");
    Dismiss(s);
    LeaveAndExit(s);
    ASSERT_EQ(RunGame(s), 0);
    ExpectEmptyLeakDump();

    ExpectDayMenuShows("menu.png", 1, 30000);
    const host::Frame reference = DrawReference([] {
        SetDefaultFontSize(14);
        for (int k = 0; k < 7; ++k)
            DrawIntegerAt(120 + 60 * k, 170, 0, 10, MakeColorValue(255, 255, 255), 0);
    });
    EXPECT_EQ(TextDifference(ReadFrame("status.png"), reference, 100, 166, 540, 190), 0);
    EXPECT_GT(game_test::LitPixels(ReadFrame("save.png"), 220, 255, 400, 285), 0);

    EXPECT_EQ(ReadWords("kidou.dat"), (std::vector<int32_t>{1, 1}));
    const std::vector<int32_t> saved = ReadWords("saboten.dat");
    ASSERT_EQ(saved.size(), 21u);
    std::vector<int32_t> expected(21, 0);
    expected[0] = 30000;
    expected[9] = 1;
    expected[15] = saved[15];  // tomorrow's event, drawn
    expected[17] = 15000;
    expected[20] = 9;
    EXPECT_EQ(saved, expected);
    EXPECT_GE(saved[15], 0);
    EXPECT_LE(saved[15], 5);
}

TEST(GameProgram, ARestartContinuesTheSavedGame) {
    Script first;
    StartNewGame(first).Wait(300);
    Enter(first, 1).Wait(1000);  // １日を終える
    Dismiss(first);
    Enter(first, 4).Wait(700);  // セーブ
    Dismiss(first);
    LeaveAndExit(first);
    ASSERT_EQ(RunGame(first), 0);
    const std::vector<int32_t> firstSave = ReadWords("saboten.dat");
    ASSERT_EQ(firstSave.size(), 21u);
    EXPECT_EQ(firstSave[0], 28000);
    EXPECT_EQ(firstSave[9], 2);

    Script second;
    ContinueSavedGame(second).Capture("loaded.png").Wait(300).Press("Return").Wait(1500);
    second.Capture("menu.png").Wait(300);
    Enter(second, 1).Wait(1000);
    Dismiss(second);
    Enter(second, 4).Wait(700);
    Dismiss(second);
    LeaveAndExit(second);
    ASSERT_EQ(RunGame(second), 0);

    ExpectDayMenuShows("menu.png", 2, 28000);
    const std::vector<int32_t> saved = ReadWords("saboten.dat");
    ASSERT_EQ(saved.size(), 21u);
    EXPECT_EQ(saved[0], 26000);
    EXPECT_EQ(saved[1], -2000);
    EXPECT_EQ(saved[2], -2000);
    EXPECT_EQ(saved[9], 3);
    EXPECT_EQ(saved[13], firstSave[14]);  // yesterday's event is the first save's today's
    EXPECT_EQ(saved[14], firstSave[15]);
    EXPECT_EQ(saved[17], (26000 - 4000 + 3) / 2);
}

TEST(GameProgram, ATamperedChecksumIsRefusedAndTheFileKept) {
    std::vector<int32_t> words(21, 0);
    words[0] = 99999;  // was 30000 when the checksum was made
    words[9] = 1;
    words[17] = 15000;
    words[20] = 9;
    WriteWords("saboten.dat", words);
    const std::string before = ReadFileBytes("saboten.dat");

    Script s;
    ContinueSavedGame(s).Capture("refused.png").Press("Return").Wait(2000);
    s.Press("Escape").Wait(1000);
    ASSERT_EQ(RunGame(s), 0);

    const host::Frame reference = DrawReference([] {
        SetDefaultFontSize(23);
        DrawTextAt(140, 200, "☆ ファイルが正しくありません ☆", MakeColorValue(255, 0, 0), 0);
    });
    EXPECT_EQ(TextDifference(ReadFrame("refused.png"), reference, 130, 195, 520, 230), 0);
    EXPECT_EQ(ReadFileBytes("saboten.dat"), before);
}

TEST(GameProgram, AHostileSaveIsTakenWithItsUncheckedWordsInRange) {
    // Events, items and the reel speed lie outside the checksum.
    std::vector<int32_t> words(21, 0);
    words[0] = 30000;
    words[9] = 1;
    words[13] = -4;
    words[14] = 77;
    words[15] = 1 << 30;
    words[17] = 15000;
    words[18] = -1;
    words[19] = 9;
    words[20] = -100;
    WriteWords("saboten.dat", words);

    Script s;
    ContinueSavedGame(s).Press("Return").Wait(1500).Capture("menu.png").Wait(300);
    Enter(s, 4).Wait(700);
    Dismiss(s);
    LeaveAndExit(s);
    ASSERT_EQ(RunGame(s), 0);

    ExpectDayMenuShows("menu.png", 1, 30000);
    const std::vector<int32_t> saved = ReadWords("saboten.dat");
    ASSERT_EQ(saved.size(), 21u);
    EXPECT_EQ(saved[13], 0);
    EXPECT_EQ(saved[14], 5);
    EXPECT_EQ(saved[15], 5);
    EXPECT_EQ(saved[18], 0);
    EXPECT_EQ(saved[19], 1);
    EXPECT_EQ(saved[20], 1);
}

TEST(GameProgram, ASaveThatCannotBeWrittenSaysSoAndTheDayMenuGoesOn) {
    // saboten.dat is a folder: the save cannot take its place.
    ASSERT_EQ(mkdir("saboten.dat", 0777), 0);
    Script s;
    StartNewGame(s).Wait(300);
    Enter(s, 4).Wait(700).Capture("failed.png");
    Dismiss(s);
    s.Capture("menu.png").Wait(300);
    LeaveAndExit(s);
    ASSERT_EQ(RunGame(s), 0);

    const host::Frame reference = DrawReference([] {
        SetDefaultFontSize(20);
        DrawTextAt(200, 260, "セーブできませんでした", MakeColorValue(255, 0, 0), 0);
    });
    EXPECT_EQ(TextDifference(ReadFrame("failed.png"), reference, 190, 255, 460, 285), 0);
    ExpectDayMenuShows("menu.png", 1, 30000);
    struct stat st;
    ASSERT_EQ(stat("saboten.dat", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat("saboten.dat.new", &st), 0);
}

// The log's lines from the last one holding `after` on.
std::string LogAfter(const std::string& after) {
    const std::string log = ReadFileBytes("Log.txt");
    const size_t at = log.rfind(after);
    return at == std::string::npos ? std::string() : log.substr(at);
}

// Folders named kidou.dat and saboten.dat are no files: the options are those of a missing
// kidou.dat (a window, so the first title pass switches to one), and 続きから finds no saved game
// and returns to the title without a word. Neither folder is touched at the exit.
TEST(GameProgram, FoldersNamedAsTheFilesAreMissingFiles) {
    ASSERT_EQ(mkdir("kidou.dat", 0777), 0);
    ASSERT_EQ(mkdir("saboten.dat", 0777), 0);
    Script s;
    // A refusal would take the first Esc as its key.
    ContinueSavedGame(s).Capture("after.png").Press("Escape").Wait(1500).Press("Escape").Wait(1000);
    ASSERT_EQ(RunGame(s), 0);

    EXPECT_EQ(game_test::TitleItem(ReadFrame("after.png")), 0);
    EXPECT_NE(LogAfter("ウインドウモードフラグが立てられました"), "");
    for (const char* folder : {"kidou.dat", "saboten.dat"}) {
        struct stat st;
        ASSERT_EQ(stat(folder, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    }
}

// Read-only files keep their bytes and mode: the day's living cost is in memory only, and the
// options stay as they were stored.
TEST(GameProgram, ReadOnlyFilesAreNotReplaced) {
    std::vector<int32_t> record(21, 0);
    record[0] = 8888;
    record[9] = 1;
    record[17] = (8888 + 1) / 2;
    record[20] = 9;
    WriteWords("saboten.dat", record);
    WriteWords("kidou.dat", {1, 1, 7});
    const std::string recordBytes = ReadFileBytes("saboten.dat");
    const std::string optionBytes = ReadFileBytes("kidou.dat");
    ASSERT_EQ(chmod("saboten.dat", 0444), 0);
    ASSERT_EQ(chmod("kidou.dat", 0444), 0);

    Script s;
    ContinueSavedGame(s).Press("Return").Wait(1500);
    Enter(s, 1).Wait(1000);  // １日を終える
    Dismiss(s);
    Enter(s, 4).Wait(700);  // セーブ
    Dismiss(s);
    LeaveAndExit(s);
    ASSERT_EQ(RunGame(s), 0);

    EXPECT_EQ(ReadWords("saboten.dat")[0], 8888);
    EXPECT_EQ(ReadFileBytes("saboten.dat"), recordBytes);
    EXPECT_EQ(ReadFileBytes("kidou.dat"), optionBytes);
    for (const char* file : {"saboten.dat", "kidou.dat"}) {
        struct stat st;
        ASSERT_EQ(stat(file, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u) << file;
        EXPECT_NE(access((std::string(file) + ".new").c_str(), F_OK), 0) << file;
    }
}

TEST(GameProgram, TheShopSellsTheMalletOnCreditAndTheGameEnds) {
    Script s;
    StartNewGame(s).Wait(300);
    Enter(s, 3).Wait(1000).Capture("shop.png").Press("Down").Wait(500).Capture("shop_mallet.png");
    s.Press("Return").Wait(800).Capture("bought.png");
    s.Press("Return").Wait(4000).Capture("game_over.png");
    s.Press("Return").Wait(2000).Press("Escape").Wait(1000);
    ASSERT_EQ(RunGame(s), 0);

    const host::Frame rows = DrawReference([] {
        SetDefaultFontSize(20);
        DrawTextAt(270, 170, "カネをうむ槌　　 50,000円", MakeColorValue(250, 250, 150), 0);
    });
    EXPECT_EQ(TextDifference(ReadFrame("shop_mallet.png"), rows, 260, 165, 600, 195), 0);
    const host::Frame over = DrawReference([] {
        SetDefaultFontSize(20);
        DrawTextAt(200, 180, "ＧＡＭＥ　ＯＶＥＲ", MakeColorValue(255, 0, 0), 0);
    });
    EXPECT_EQ(TextDifference(ReadFrame("game_over.png"), over, 190, 175, 450, 205), 0);
    // Nothing was saved.
    EXPECT_TRUE(ReadFileBytes("saboten.dat").empty());
}

TEST(GameProgram, TheOptionScreenSwitchesTheScreenModeAndTheSound) {
    // From a window to full screen: the next title pass applies it.
    Script s;
    s.Wait(kTitleReadyMs).Press("Down").Wait(300).Press("Return").Wait(1500);
    s.Press("Down").Wait(300).Press("Down").Wait(300).Press("Left").Wait(300).Press("Return").Wait(
        3000);
    s.Press("Escape").Wait(1000);
    ASSERT_EQ(RunGame(s), 0);
    EXPECT_EQ(ReadWords("kidou.dat"), (std::vector<int32_t>{1, 0}));
    const std::string switched = LogAfter("ウインドウモードフラグが倒されました");
    ASSERT_FALSE(switched.empty());
    EXPECT_NE(switched.find("画面のフォーマットは D3DFMT_R5G6B5 です"), std::string::npos);

    // Back to a window with the sound off; Esc on a first visit keeps what was in force.
    Script back;
    back.Wait(1500).Press("Down").Wait(300).Press("Return").Wait(1500);
    back.Press("Down").Wait(300).Press("Left").Wait(300).Press("Escape").Wait(2000);
    back.Press("Down").Wait(300).Press("Return").Wait(1500);
    back.Press("Down")
        .Wait(300)
        .Press("Left")
        .Wait(300)
        .Press("Down")
        .Wait(300)
        .Press("Right")
        .Wait(300);
    back.Press("Return").Wait(3000).Press("Escape").Wait(1000);
    ASSERT_EQ(RunGame(back), 0);
    EXPECT_EQ(ReadWords("kidou.dat"), (std::vector<int32_t>{0, 1}));
    EXPECT_NE(LogAfter("ウインドウモードフラグが立てられました"), "");
}

TEST(GameProgram, ClosingTheWindowOnTheTitleEndsTheProgramNormally) {
    Script s;
    s.Wait(kTitleReadyMs).Close().Wait(1000);
    ASSERT_EQ(RunGame(s), 0);
    EXPECT_EQ(ReadWords("kidou.dat"), (std::vector<int32_t>{1, 1}));
    ExpectEmptyLeakDump();
}

// What the day menu plays is the menu music, sample for sample, and it goes round; a day at
// the machine and 終了 stop it, and the next pass of the day menu starts it from its opening.
TEST(GameProgram, TheDayMenuLoopsTheMenuMusicAndStopsItOnPlayAndLeave) {
    ASSERT_EQ(symlink(DORIZ_BINARY_DIR "/data/SE.DXA", "SE.DXA"), 0);
    const std::vector<int16_t> music = DecodeMenuMusic();
    const long length = static_cast<long>(music.size() / 2);
    ASSERT_GT(length, 10 * kRate);

    Script s;
    s.Wait(kTitleReadyMs).Audio("title.wav");
    StartNewGame(s).Wait(40000).Audio("menu.wav");
    s.Press("Return").Wait(500).Audio("stopping.wav").Wait(1500).Audio("machine.wav");
    // Leave the machine (Esc held past its last sounds), then the result and the living cost.
    s.Down("Escape").Wait(3000).Up("Escape").Wait(1500).Press("Return").Wait(1500);
    s.Press("Return").Wait(3500).Audio("again.wav");
    Enter(s, -1).Wait(1000).Audio("leaving.wav").Wait(1500).Audio("back_at_title.wav");
    s.Press("Escape").Wait(1000);
    ASSERT_EQ(RunGame(s), 0);

    const std::vector<int16_t> menu = ReadStereoWave("menu.wav");
    // Two seconds before its end the capture plays the music somewhere; counted back, that
    // gives the frame where the music began (the wait before it is shorter than the music).
    const long probe = static_cast<long>(menu.size() / 2) - 2 * kRate;
    const long place = PlaceInMusic(music, menu, probe);
    ASSERT_GE(place, 0) << "the day menu does not play the menu music";
    long start = probe - place;
    while (start >= length) start -= length;
    ASSERT_GE(start, 0);
    // More than one whole round, past the select sound heard with its first notes.
    EXPECT_GT(static_cast<long>(menu.size() / 2) - start, length + kRate);
    EXPECT_EQ(FramesOffTheLoop(music, menu, start, start + kRate / 4), 0);

    EXPECT_TRUE(Silent(ReadStereoWave("title.wav")));
    // The machine has sounds of its own, but not the menu music.
    const std::vector<int16_t> machine = ReadStereoWave("machine.wav");
    EXPECT_TRUE(Silent(machine) ||
                PlaceInMusic(music, machine, static_cast<long>(machine.size() / 2) / 2) < 0);
    EXPECT_TRUE(Silent(ReadStereoWave("back_at_title.wav")));

    const std::vector<int16_t> again = ReadStereoWave("again.wav");
    const long again_probe = static_cast<long>(again.size() / 2) - kRate;
    const long again_place = PlaceInMusic(music, again, again_probe);
    ASSERT_GE(again_place, 0) << "the music did not come back after the day at the machine";
    EXPECT_GE(again_probe - again_place, 0) << "it did not start from its opening";
    ExpectEmptyLeakDump();
}

// Seven days at the machine, a few games of automatic play each, then the week's status page.
// Each day's machine, result screen and day menu agree with the saved record: no counter
// drifts from one day to the next, and nothing is left allocated at the end.
TEST(GameProgram, AWeekAtTheMachineAddsUpDayByDay) {
    ASSERT_EQ(symlink(DORIZ_DATA_DIR "/CG.DXA", "CG.DXA"), 0);
    ASSERT_EQ(symlink(DORIZ_DATA_DIR "/SE.DXA", "SE.DXA"), 0);
    constexpr int kDays = 7;
    Script s;
    StartNewGame(s);
    for (int day = 1; day <= kDays; ++day) {
        const std::string n = std::to_string(day);
        s.Capture("menu" + n + ".png").Wait(100);
        // 打ちに行く; automatic play for a few games, then Esc held while the last game and its
        // pay-out finish. F4's automatic play stops short of a BIG, whose fanfare would hold
        // the machine past Esc.
        s.Press("Return").Wait(1500);
        // The fastest reels on the first day; the record keeps the speed for the others.
        if (day == 1) s.Down("PageDown").Wait(1000).Up("PageDown").Wait(200);
        s.Press("F4").Wait(kAutoPlayMs);
        s.Down("Escape").Wait(1300).Capture("machine" + n + ".png").Up("Escape");
        s.Wait(500).Capture("result" + n + ".png");
        // The result, then the living cost; the next pass of the day menu fades in.
        s.Press("Return").Wait(700).Press("Return").Wait(1200);
    }
    s.Capture("menu8.png").Wait(300);
    Enter(s, 2).Wait(1500).Capture("status.png");
    Dismiss(s);
    Enter(s, 4).Wait(700);
    Dismiss(s);
    LeaveAndExit(s);
    ASSERT_EQ(RunGame(s), 0);
    ExpectEmptyLeakDump();

    const std::vector<int32_t> saved = ReadWords("saboten.dat");
    ASSERT_EQ(saved.size(), 21u);
    EXPECT_EQ(saved[9], kDays + 1);
    int32_t money = 30000;
    for (int day = 1; day <= kDays; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        const std::string n = std::to_string(day);
        // The result screen leaves the font at thickness 10.
        ExpectDayMenuShows("menu" + n + ".png", day, money, day == 1 ? 6 : 10);
        // The newest balance is the last day's; each is the day's at the machine less the
        // living cost.
        const int32_t booked = saved[1 + kDays - day];
        const int32_t balance = booked + 2000;
        const host::Frame machine = ReadFrame("machine" + n + ".png");
        const int32_t games = game_test::ReadCounter(machine, kCounterTotalGames);
        const int32_t medals = game_test::ReadCounter(machine, kCounterMedals);
        EXPECT_GE(games, 1);
        EXPECT_LE(games, 12);
        ASSERT_GE(medals, 0);
        const int32_t investment = balance - medals / 5 * 100;
        EXPECT_LE(investment, -1000);
        EXPECT_EQ(investment % 1000, 0);
        const host::Frame result = ReadFrame("result" + n + ".png");
        EXPECT_EQ(game_test::ResultValueDifference(result, 310, investment), 0) << investment;
        EXPECT_EQ(game_test::ResultValueDifference(result, 340, balance), 0) << balance;
        money += booked;
    }
    ExpectDayMenuShows("menu8.png", kDays + 1, money, 10);
    EXPECT_EQ(saved[0], money);
    EXPECT_EQ(saved[20], 1);
    const host::Frame week = DrawReference([&] {
        SetDefaultFontThickness(10);
        SetDefaultFontSize(14);
        for (int k = 0; k < kDays; ++k)
            DrawIntegerAt(120 + 60 * k, 170, saved[1 + k], 10, MakeColorValue(255, 255, 255), 0);
    });
    EXPECT_EQ(TextDifference(ReadFrame("status.png"), week, 100, 166, 540, 190), 0);
}

}  // namespace
