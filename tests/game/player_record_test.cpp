// saboten.dat and kidou.dat: their bytes, the checksum, short, corrupt and hostile files, and
// saves that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/player_record.h"
#include "game/startup_options.h"
#include "tests/game/game_program.h"
#include "tests/game/scripted_random.h"

namespace {

using game_test::ScriptedRandom;

using game_test::ReadWords;
using game_test::WriteWords;

std::string ReadAll(const char* path) {
    return game_test::ReadFileBytes(path);
}

// A new game's 21 words with tomorrow's event 3 and the checksum of the first twelve.
std::vector<int32_t> NewGameWords() {
    std::vector<int32_t> w(21, 0);
    w[0] = 30000;
    w[9] = 1;
    w[15] = 3;
    w[17] = 15000;
    w[20] = 9;
    return w;
}

PlayerRecord NewRecord() {
    ScriptedRandom random({{5, 3}});
    PlayerRecord record;
    NewPlayerRecord(&record);
    return record;
}

TEST(PlayerRecord, ANewGameIsSavedWithItsChecksum) {
    PlayerRecord record = NewRecord();
    EXPECT_EQ(PlayerRecordChecksum(record), 15000);
    ASSERT_EQ(SavePlayerRecord(&record), 0);
    EXPECT_EQ(ReadWords("saboten.dat"), NewGameWords());

    // The sum wraps in 32 bits and is halved toward zero.
    record.money = INT_MAX;
    record.day = 2;  // INT_MAX + 2 wraps to INT_MIN + 1
    EXPECT_EQ(PlayerRecordChecksum(record), (INT_MIN + 1) / 2);
    record.money = -7;
    record.day = 0;
    EXPECT_EQ(PlayerRecordChecksum(record), -3);
}

TEST(PlayerRecord, LoadingChecksTheSumOfTheFirstTwelveWordsOnly) {
    struct Case {
        int word;  // changed in the file
        int32_t value;
        int outcome;
    };
    const Case cases[] = {
        {0, 99999, kRecordRefused},   // money without a new checksum
        {9, 2, kRecordRefused},       // the day
        {11, 5, kRecordRefused},      // a reserved word under the checksum
        {17, 15001, kRecordRefused},  // the checksum itself
        {14, 5, kRecordLoaded},       // today's event
        {18, 1, kRecordLoaded},       // the money mallet
        {20, 20, kRecordLoaded},      // the reel speed
    };
    for (const Case& c : cases) {
        std::vector<int32_t> words = NewGameWords();
        words[c.word] = c.value;
        WriteWords("saboten.dat", words);
        PlayerRecord record = NewRecord();
        EXPECT_EQ(LoadPlayerRecord(&record), c.outcome) << "word " << c.word;
        if (c.outcome == kRecordLoaded) {
            int32_t loaded[21];
            std::memcpy(loaded, &record, sizeof loaded);
            EXPECT_EQ(loaded[c.word], c.value);
        }
    }
    std::remove("saboten.dat");
    PlayerRecord record = NewRecord();
    EXPECT_EQ(LoadPlayerRecord(&record), kRecordMissing);
}

TEST(PlayerRecord, AShortFileLeavesTheRestAtNewGameValues) {
    // Money 40000 and day 5 in a 40-byte file: the checksum of the whole is not there, so the
    // new game's 0 stands and the file is refused; with the checksum reached it is taken.
    std::vector<int32_t> words = NewGameWords();
    words[0] = 40000;
    words[9] = 5;
    words[17] = (40000 + 5) / 2;
    WriteWords("saboten.dat", words, 40);
    PlayerRecord record = NewRecord();
    EXPECT_EQ(LoadPlayerRecord(&record), kRecordRefused);

    WriteWords("saboten.dat", words, 70);  // ends inside the mallet's word
    record = NewRecord();
    EXPECT_EQ(LoadPlayerRecord(&record), kRecordLoaded);
    EXPECT_EQ(record.money, 40000);
    EXPECT_EQ(record.day, 5);
    EXPECT_EQ(record.tomorrowEvent, 3);
    EXPECT_EQ(record.reelSpeed, 9);

    // Nothing at all: the new game's checksum word is 0, its sum 15000.
    WriteWords("saboten.dat", {});
    record = NewRecord();
    EXPECT_EQ(LoadPlayerRecord(&record), kRecordRefused);
}

TEST(PlayerRecord, WordsOutsideTheChecksumAreBroughtIntoRange) {
    struct Case {
        int word;
        int32_t stored, loaded;
    };
    const Case cases[] = {
        {13, -1, 0},  {14, 6, 5},     {15, INT_MIN, 0}, {15, INT_MAX, 5},
        {18, 7, 1},   {18, -3, 0},    {19, 2, 1},       {20, 0, 1},
        {20, -50, 1}, {20, 101, 100}, {20, 100, 100},   {16, 1234, 1234},  // reserved
    };
    for (const Case& c : cases) {
        std::vector<int32_t> words = NewGameWords();
        words[c.word] = c.stored;
        WriteWords("saboten.dat", words);
        PlayerRecord record = NewRecord();
        ASSERT_EQ(LoadPlayerRecord(&record), kRecordLoaded);
        int32_t loaded[21];
        std::memcpy(loaded, &record, sizeof loaded);
        EXPECT_EQ(loaded[c.word], c.loaded) << "word " << c.word << " stored " << c.stored;
    }
}

TEST(PlayerRecord, ASaveThatCannotBeWrittenKeepsTheLastGoodFile) {
    PlayerRecord record = NewRecord();
    ASSERT_EQ(SavePlayerRecord(&record), 0);
    const std::string good = ReadAll("saboten.dat");

    // The file beside it cannot be made.
    record.money = 5;
    ASSERT_EQ(mkdir("saboten.dat.new", 0777), 0);
    EXPECT_EQ(SavePlayerRecord(&record), -1);
    EXPECT_EQ(ReadAll("saboten.dat"), good);
    ASSERT_EQ(rmdir("saboten.dat.new"), 0);

    // It cannot take the file's place.
    std::remove("saboten.dat");
    ASSERT_EQ(mkdir("saboten.dat", 0777), 0);
    EXPECT_EQ(SavePlayerRecord(&record), -1);
    struct stat st;
    EXPECT_NE(stat("saboten.dat.new", &st), 0) << "the file beside it is left behind";
    ASSERT_EQ(rmdir("saboten.dat"), 0);

    // A full disk: the write itself fails.
    ASSERT_EQ(SavePlayerRecord(&record), 0);
    ASSERT_EQ(symlink("/dev/full", "saboten.dat.new"), 0);
    record.money = 6;
    EXPECT_EQ(SavePlayerRecord(&record), -1);
    EXPECT_EQ(ReadWords("saboten.dat")[0], 5);
    std::remove("saboten.dat.new");
}

TEST(StartupOptions, MissingShortAndStrangeFiles) {
    struct Case {
        std::vector<int32_t> words;
        size_t bytes;
        int32_t soundOn, windowMode;
    };
    const Case cases[] = {
        {{1, 1}, 8, 1, 1}, {{0, 0}, 8, 0, 0}, {{2, 1}, 8, 0, 1},     {{1, -1}, 8, 1, 0},
        {{1, 1}, 4, 1, 0}, {{1, 1}, 0, 0, 0}, {{1, 0, 7}, 12, 1, 0},
    };
    for (const Case& c : cases) {
        WriteWords("kidou.dat", c.words, c.bytes);
        StartupOptions options{5, 5};
        ReadStartupOptions(&options);
        EXPECT_EQ(options.soundOn, c.soundOn) << c.words[0] << " " << c.bytes;
        EXPECT_EQ(options.windowMode, c.windowMode);
    }
    std::remove("kidou.dat");
    StartupOptions options{};
    ReadStartupOptions(&options);
    EXPECT_EQ(options.soundOn, 1);
    EXPECT_EQ(options.windowMode, 1);

    WriteStartupOptions({0, 1});
    EXPECT_EQ(ReadWords("kidou.dat"), (std::vector<int32_t>{0, 1}));
}

// A folder in kidou.dat's place is no file: sound on and a window, and the exit's write leaves
// it. A read-only kidou.dat is read and kept as it is.
TEST(StartupOptions, AFolderIsMissingAndAReadOnlyFileIsKept) {
    ASSERT_EQ(mkdir("kidou.dat", 0777), 0);
    StartupOptions options{0, 0};
    ReadStartupOptions(&options);
    EXPECT_EQ(options.soundOn, 1);
    EXPECT_EQ(options.windowMode, 1);
    WriteStartupOptions({0, 0});
    struct stat st;
    ASSERT_EQ(stat("kidou.dat", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(rmdir("kidou.dat"), 0);

    WriteWords("kidou.dat", {0, 1});
    ASSERT_EQ(chmod("kidou.dat", 0444), 0);
    ReadStartupOptions(&options);
    EXPECT_EQ(options.soundOn, 0);
    EXPECT_EQ(options.windowMode, 1);
    WriteStartupOptions({1, 0});
    EXPECT_EQ(ReadWords("kidou.dat"), (std::vector<int32_t>{0, 1}));
    ASSERT_EQ(stat("kidou.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_NE(stat("kidou.dat.new", &st), 0);
}

}  // namespace
