// The machine's four save files: their bytes, the loads that are refused, and saves that fail
// part of the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/machine_saves.h"
#include "game/machine_state.h"
#include "tests/game/game_program.h"

namespace {

using game_test::ReadFileBytes;
using game_test::ReadWords;
using game_test::WriteWords;

MachineSave SampleSave() {
    MachineSave save;
    save.machine = FreshMachineState(9);
    save.machine.setting = 5;
    save.machine.gamesSinceBonus = 123;
    save.machine.totalGames = 456;
    save.machine.medals = 789;
    save.machine.bigStock = 2;
    save.machine.reel1Pos = 1245;
    save.machine.playMode = kModeQz;
    save.machine.roleFlag = kRoleBig;
    save.machine.balanceOffset = -1000;
    for (int i = 0; i < kSlumpSampleCount; ++i) save.slumpSamples[i] = i * 100 - 7000;
    save.investment = -3000;
    save.extra = {17, 1, -42};
    return save;
}

class MachineSaves : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir("s_save", 0755), 0); }
};

TEST_F(MachineSaves, TheFourFilesHoldTheWordsInOrderAndReadBack) {
    const MachineSave save = SampleSave();
    ASSERT_EQ(WriteMachineSave(save), 0);

    EXPECT_EQ(ReadFileBytes("s_save/play.dat").size(), 120u);
    EXPECT_EQ(ReadFileBytes("s_save/slump.dat").size(), 804u);
    const std::vector<int32_t> play = ReadWords("s_save/play.dat");
    EXPECT_EQ(play[0], 5);
    EXPECT_EQ(play[3], 789);
    EXPECT_EQ(play[11], 1245);
    EXPECT_EQ(play[17], kModeQz);
    EXPECT_EQ(play[28], -1000);
    EXPECT_EQ(play[29], 9);
    EXPECT_EQ(ReadWords("s_save/slump.dat")[200], 13000);
    EXPECT_EQ(ReadWords("s_save/sb.dat"), std::vector<int32_t>{-3000});
    EXPECT_EQ(ReadWords("s_save/etc.dat"), (std::vector<int32_t>{17, 1, -42}));
    // Nothing is left beside them.
    EXPECT_TRUE(ReadFileBytes("s_save/play.dat.new").empty());

    MachineSave back;
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(ReadMachineSave(&back), 0);
    EXPECT_EQ(std::memcmp(&back, &save, sizeof save), 0);
}

// Each broken set is made from a good one; every one of them is refused.
TEST_F(MachineSaves, LoadsRefuseMissingFilesWrongSizesAndWordsOutOfRange) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
    };
    auto playWord = [](int index, int32_t value) {
        return [index, value] {
            std::vector<int32_t> w = ReadWords("s_save/play.dat");
            w[index] = value;
            WriteWords("s_save/play.dat", w);
        };
    };
    const Case cases[] = {
        {"no etc.dat", [] { std::remove("s_save/etc.dat"); }},
        {"no play.dat", [] { std::remove("s_save/play.dat"); }},
        {"short play.dat", [] { WriteWords("s_save/play.dat", ReadWords("s_save/play.dat"), 119); }},
        {"long sb.dat", [] { WriteWords("s_save/sb.dat", {-3000, 0}); }},
        {"short slump.dat", [] { WriteWords("s_save/slump.dat", {1, 2, 3}); }},
        {"empty etc.dat", [] { WriteWords("s_save/etc.dat", {}); }},
        {"setting 0", playWord(0, 0)},
        {"setting 7", playWord(0, 7)},
        {"role 9", playWord(8, 9)},
        {"role -1", playWord(8, -1)},
        {"reel 1 at 1260", playWord(11, 1260)},
        {"reel 3 at -15", playWord(13, -15)},
        {"play mode 7", playWord(17, 7)},
        {"trigger 4", playWord(21, 4)},
        {"fourth reel action 4", playWord(22, 4)},
        {"fourth reel pattern 11", playWord(23, 11)},
        {"fourth reel x far right", playWord(24, 1 << 30)},
        {"fourth reel lamp 2", playWord(25, 2)},
        {"fourth reel direction -1", playWord(26, -1)},
        {"auto play 3", playWord(27, 3)},
        {"reel speed 0", playWord(29, 0)},
        {"reel speed 101", playWord(29, 101)},
        {"medals -1", playWord(3, -1)},
        {"medals beyond the balance", playWord(3, INT32_MAX)},
        {"investment above 0", [] { WriteWords("s_save/sb.dat", {1}); }},
        {"sample without a magnitude",
         [] {
             std::vector<int32_t> w = ReadWords("s_save/slump.dat");
             w[100] = INT32_MIN;
             WriteWords("s_save/slump.dat", w);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(WriteMachineSave(SampleSave()), 0);
        MachineSave back;
        ASSERT_EQ(ReadMachineSave(&back), 0);
        c.breakIt();
        EXPECT_EQ(ReadMachineSave(&back), -1);
    }
}

TEST_F(MachineSaves, TheEdgesOfEachRangeAreAccepted) {
    MachineSave save = SampleSave();
    save.machine.setting = 6;
    save.machine.roleFlag = kRoleBigGame;
    save.machine.reel2Pos = 1259;
    save.machine.playMode = kModeJacIn;
    save.machine.fourthReelX = -792;
    save.machine.fourthReelPattern = 10;
    save.machine.reelSpeed = 100;
    save.investment = 0;
    save.slumpSamples[0] = INT32_MAX;
    ASSERT_EQ(WriteMachineSave(save), 0);
    MachineSave back;
    EXPECT_EQ(ReadMachineSave(&back), 0);
}

TEST(MachineSavesWithoutFolder, ASaveWithoutTheFolderWritesNothing) {
    EXPECT_EQ(WriteMachineSave(SampleSave()), -1);
    MachineSave back;
    EXPECT_EQ(ReadMachineSave(&back), -1);
}

// A save that cannot write its last file keeps the old set whole, with nothing beside it.
TEST_F(MachineSaves, ASaveFailingAtTheLastFileKeepsTheOldSet) {
    ASSERT_EQ(WriteMachineSave(SampleSave()), 0);
    const std::string oldPlay = ReadFileBytes("s_save/play.dat");
    ASSERT_EQ(mkdir("s_save/etc.dat.new", 0755), 0);

    MachineSave other = SampleSave();
    other.machine.setting = 2;
    other.investment = -9000;
    EXPECT_EQ(WriteMachineSave(other), -1);
    EXPECT_EQ(ReadFileBytes("s_save/play.dat"), oldPlay);
    EXPECT_EQ(ReadWords("s_save/sb.dat"), std::vector<int32_t>{-3000});
    EXPECT_TRUE(ReadFileBytes("s_save/play.dat.new").empty());
    MachineSave back;
    EXPECT_EQ(ReadMachineSave(&back), 0);
    EXPECT_EQ(back.machine.setting, 5);
}

}  // namespace
