// F8 and F6 at the slot screen's lever: a load replaces the machine and starts the day's
// balance from 0 with the fourth reel dark; a save right after writes that machine back; a
// refused or missing set leaves the machine as the day began.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/machine_saves.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/slot_screen.h"
#include "platform/win32/win32.h"
#include "tests/game/game_program.h"
#include "tests/game/slot_fixture.h"

namespace {

using game_test::ReadWords;

class MachineSavesProgram : public game_test::SlotLibraryTest {
  protected:
    // The day at the machine with keys pressed at the lever, then Esc and the result.
    // Keys are pressed 1500 ms apart from `ms` on.
    const SlotScreen& PlayDay(const std::vector<const char*>& keys, int ms = 2000) {
        PlayerRecord record;
        NewPlayerRecord(&record);
        int32_t windowMode = 1;
        for (const char* key : keys) {
            At(ms, std::string("press ") + key);
            ms += 1500;
        }
        At(ms, "press Escape");
        At(ms + 3000, "press Return");
        RunScript();
        RunSlotScreen(1, &record, &windowMode);
        return LastSlotScreen();
    }
};

// The select sound as built: mono 16-bit samples after a 44-byte header.
std::vector<int16_t> SelectSound() {
    const std::string data = game_test::ReadFileBytes(DORIZ_BINARY_DIR "/se/se_select.wav");
    std::vector<int16_t> samples(data.size() < 44 ? 0 : (data.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(data[44 + 2 * i]) |
                                          static_cast<uint8_t>(data[45 + 2 * i]) << 8);
    return samples;
}

// How often the select sound starts in a stereo capture, sample for sample over its first
// frames (nothing else plays at the lever meanwhile); -1 when the sound cannot be read.
int ClickStarts(const std::vector<int16_t>& capture) {
    const std::vector<int16_t> click = SelectSound();
    const long probe = std::min<long>(static_cast<long>(click.size()), 400);
    if (probe < 400) return -1;
    int starts = 0;
    const long frames = static_cast<long>(capture.size() / 2);
    for (long at = 0; at + probe <= frames; ++at) {
        long k = 0;
        while (k < probe && capture[2 * (at + k)] == click[k] &&
               capture[2 * (at + k) + 1] == click[k])
            ++k;
        if (k == probe) ++starts;
    }
    return starts;
}

MachineSave StoredSave() {
    MachineSave save{};
    save.machine = FreshMachineState(7);
    save.machine.setting = 3;
    save.machine.gamesSinceBonus = 55;
    save.machine.totalGames = 77;
    save.machine.medals = 40;
    save.machine.bigCount = 2;
    save.machine.regStock = 1;
    save.machine.reel2Pos = 600;
    save.machine.fourthReelLamp = 1;
    save.machine.balanceOffset = 123456;
    save.slumpSamples[5] = 3000;
    save.investment = -2000;
    save.extra = {4, 1, 9};
    return save;
}

TEST_F(MachineSavesProgram, F8BringsTheMachineBackWithTheBalanceAtZeroAndF6WritesItAgain) {
    ASSERT_EQ(mkdir("s_save", 0755), 0);
    ASSERT_EQ(WriteMachineSave(StoredSave()), 0);

    const SlotScreen& s = PlayDay({"F8", "F6"});
    const MachineState& m = s.machine;
    EXPECT_EQ(m.setting, 3);
    EXPECT_EQ(m.gamesSinceBonus, 55);
    EXPECT_EQ(m.totalGames, 77);
    EXPECT_EQ(m.medals, 40);
    EXPECT_EQ(m.regStock, 1);
    EXPECT_EQ(m.reel2Pos, 600);
    EXPECT_EQ(m.reelSpeed, 7);
    EXPECT_EQ(m.fourthReelLamp, 0);
    EXPECT_EQ(m.fourthReelAction, kFourthIdle);
    EXPECT_EQ(s.slumpSamples[5], 3000);
    EXPECT_EQ(s.investment, -2000);
    EXPECT_EQ(s.extra.qzFirstStopSide, 1);
    EXPECT_EQ(s.extra.sectionMedals, 9);
    EXPECT_EQ(m.balanceOffset, 40 / 5 * 100 - 2000);
    EXPECT_EQ(DayBalance(s), 0);

    // The save after the load holds the loaded machine with its new offset and dark lamp.
    const std::vector<int32_t> play = ReadWords("s_save/play.dat");
    ASSERT_EQ(play.size(), 30u);
    EXPECT_EQ(play[0], 3);
    EXPECT_EQ(play[25], 0);
    EXPECT_EQ(play[28], -1200);
    EXPECT_EQ(ReadWords("s_save/sb.dat"), std::vector<int32_t>{-2000});
    EXPECT_EQ(ReadWords("s_save/etc.dat"), (std::vector<int32_t>{4, 1, 9}));
    EXPECT_EQ(ReadWords("s_save/slump.dat")[5], 3000);
}

// The day begins with 50 medals lent for 1000 yen and no games.
void ExpectTheDaysMachine(const SlotScreen& s) {
    EXPECT_EQ(s.machine.totalGames, 0);
    EXPECT_EQ(s.machine.gamesSinceBonus, 0);
    EXPECT_EQ(s.machine.medals, 50);
    EXPECT_EQ(s.machine.balanceOffset, 0);
    EXPECT_EQ(s.investment, -1000);
    EXPECT_EQ(s.extra.sectionMedals, 0);
}

TEST_F(MachineSavesProgram, AWordOutOfRangeRefusesTheWholeSet) {
    ASSERT_EQ(mkdir("s_save", 0755), 0);
    MachineSave bad = StoredSave();
    bad.machine.reel1Pos = 99999;
    ASSERT_EQ(WriteMachineSave(bad), 0);
    const SlotScreen& s = PlayDay({"F8"});
    ExpectTheDaysMachine(s);
    EXPECT_NE(s.machine.reel1Pos, 99999);
}

TEST_F(MachineSavesProgram, AMissingFileRefusesTheWholeSet) {
    ASSERT_EQ(mkdir("s_save", 0755), 0);
    ASSERT_EQ(WriteMachineSave(StoredSave()), 0);
    std::remove("s_save/sb.dat");
    ExpectTheDaysMachine(PlayDay({"F8"}));
}

// F8 held as the key help asks, with no files: one click for the whole hold, and the machine
// as the day began.
TEST_F(MachineSavesProgram, F8WithoutTheFolderClicksOnceAndChangesNothing) {
    At(2000, "down F8");
    At(3500, "up F8");
    At(4500, "audio f8.wav");
    ExpectTheDaysMachine(PlayDay({}, 5000));
    EXPECT_EQ(ClickStarts(game_test::ReadStereoWave("f8.wav")), 1);
}

// A save killed after it took effect has a file still beside its place, and one killed before
// that a record beside its place: the program's start puts the one in place and removes the
// other, before anything reads them.
TEST(MachineSavesAtStart, TheProgramFinishesASaveThatAKillCutShort) {
    ASSERT_EQ(mkdir("s_save", 0755), 0);
    MachineSave before = StoredSave();
    before.extra = {8, 0, 1};
    ASSERT_EQ(WriteMachineSave(before), 0);
    // etc.dat held open without delete sharing cannot be replaced: it stays beside its place.
    HANDLE held = CreateFileA("s_save\\etc.dat", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(WriteMachineSave(StoredSave()), 0);
    CloseHandle(held);
    ASSERT_EQ(ReadWords("s_save/etc.dat"), (std::vector<int32_t>{8, 0, 1}));
    game_test::WriteWords("s_save/set.dat.new", {1, 2, 3});

    game_test::Script s;
    s.Wait(2500).Press("Escape").Wait(1000);
    ASSERT_EQ(game_test::RunGame(s), 0);

    EXPECT_EQ(ReadWords("s_save/etc.dat"), (std::vector<int32_t>{4, 1, 9}));
    EXPECT_TRUE(game_test::ReadFileBytes("s_save/etc.dat.new").empty());
    EXPECT_TRUE(game_test::ReadFileBytes("s_save/set.dat.new").empty());
    MachineSave back;
    ASSERT_EQ(ReadMachineSave(&back), 0);
    EXPECT_EQ(back.extra.qzGamesLeft, 4);
}

}  // namespace
