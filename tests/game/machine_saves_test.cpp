// The machine's four save files: their bytes, the loads that are refused, the ranges of the
// words, and saves that fail or are killed part of the way.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "game/machine_saves.h"
#include "game/machine_state.h"
#include "platform/win32/win32.h"
#include "tests/game/game_program.h"

namespace {

using game_test::ReadFileBytes;
using game_test::ReadWords;
using game_test::WriteWords;

const char* const kFiles[] = {"s_save/play.dat", "s_save/slump.dat", "s_save/sb.dat",
                              "s_save/etc.dat"};
const char* const kLeftovers[] = {"s_save/play.dat.new", "s_save/slump.dat.new",
                                  "s_save/sb.dat.new", "s_save/etc.dat.new", "s_save/set.dat.new"};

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

// Another save that differs from the sample in every file.
MachineSave OtherSave() {
    MachineSave save = SampleSave();
    save.machine.setting = 2;
    save.slumpSamples[7] = 5555;
    save.investment = -9000;
    save.extra.qzGamesLeft = 3;
    return save;
}

bool Same(const MachineSave& a, const MachineSave& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// Which of the two saves a load brings: 'A', 'B', '-' refused, '?' something else.
char Loaded(const MachineSave& a, const MachineSave& b) {
    MachineSave back;
    std::memset(&back, 0x55, sizeof back);
    if (ReadMachineSave(&back) != 0) return '-';
    return Same(back, a) ? 'A' : Same(back, b) ? 'B' : '?';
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
    // Beside them only the record of the set; nothing is left beside their places.
    EXPECT_EQ(ReadFileBytes("s_save/set.dat").size(), 32u);
    for (const char* leftover : kLeftovers) EXPECT_FALSE(Exists(leftover)) << leftover;

    MachineSave back;
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(ReadMachineSave(&back), 0);
    EXPECT_TRUE(Same(back, save));
}

// The four files as earlier versions left them, with no record: taken as they are when each is
// whole and in range.
TEST_F(MachineSaves, FilesOfEarlierVersionsLoadWithoutARecord) {
    const MachineSave save = SampleSave();
    ASSERT_EQ(WriteMachineSave(save), 0);
    ASSERT_EQ(std::remove("s_save/set.dat"), 0);
    EXPECT_EQ(Loaded(save, save), 'A');
    // Such a set may even be one of two saves: nothing tells.
    WriteWords("s_save/etc.dat", {3, 0, 0});
    EXPECT_EQ(Loaded(save, save), '?');
    // The next save writes a record.
    ASSERT_EQ(WriteMachineSave(OtherSave()), 0);
    EXPECT_EQ(Loaded(save, OtherSave()), 'B');
    EXPECT_TRUE(Exists("s_save/set.dat"));
}

// Without a record, the sizes and ranges alone decide, as the README says.
TEST_F(MachineSaves, FilesOfEarlierVersionsAreTakenOnlyWholeAndInRange) {
    struct Case {
        const char* what;
        const char* file;
        int word;  // set to `value`; -1 leaves the words
        int32_t value;
        size_t bytes;
        char loads;
    };
    const Case cases[] = {
        {"as saved", "s_save/play.dat", -1, 0, 120, 'A'},
        {"play.dat of 60 bytes", "s_save/play.dat", -1, 0, 60, '-'},
        {"play.dat of 130 bytes", "s_save/play.dat", -1, 0, 130, '-'},
        {"setting 9", "s_save/play.dat", 0, 9, 120, '-'},
        {"reel position 5000", "s_save/play.dat", 11, 5000, 120, '-'},
        {"etc.dat of 8 bytes", "s_save/etc.dat", -1, 0, 8, '-'},
    };
    const MachineSave save = SampleSave();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(WriteMachineSave(save), 0);
        ASSERT_EQ(std::remove("s_save/set.dat"), 0);
        std::vector<int32_t> words = ReadWords(c.file);
        if (c.word >= 0) words[c.word] = c.value;
        words.resize(33, 0);
        WriteWords(c.file, words, c.bytes);
        EXPECT_EQ(Loaded(save, save), c.loads);
    }
}

// Each broken set is made from a good one; every one of them is refused.
TEST_F(MachineSaves, LoadsRefuseMissingFilesWrongSizesAndMixedSets) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
    };
    auto withoutRecord = [](std::function<void()> change) {
        return [change] {
            std::remove("s_save/set.dat");
            change();
        };
    };
    auto fileOf = [](const char* path) {
        return [path] {
            const std::string bytes = ReadFileBytes(path);
            ASSERT_EQ(WriteMachineSave(OtherSave()), 0);
            std::FILE* f = std::fopen(path, "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        };
    };
    const Case cases[] = {
        {"no etc.dat", [] { std::remove("s_save/etc.dat"); }},
        {"no play.dat", [] { std::remove("s_save/play.dat"); }},
        {"short play.dat",
         [] { WriteWords("s_save/play.dat", ReadWords("s_save/play.dat"), 119); }},
        {"long sb.dat",
         [] {
             WriteWords("s_save/sb.dat", {-3000, 0});
         }},
        {"short slump.dat",
         [] {
             WriteWords("s_save/slump.dat", {1, 2, 3});
         }},
        {"empty etc.dat", [] { WriteWords("s_save/etc.dat", {}); }},
        {"no etc.dat, no record", withoutRecord([] { std::remove("s_save/etc.dat"); })},
        {"long sb.dat, no record", withoutRecord([] {
             WriteWords("s_save/sb.dat", {-3000, 0});
         })},
        {"short record", [] { WriteWords("s_save/set.dat", ReadWords("s_save/set.dat"), 31); }},
        {"record of another set", [] { WriteWords("s_save/set.dat", std::vector<int32_t>(8, 7)); }},
        // A file of the save before, each passing the ranges on its own.
        {"etc.dat of another save", fileOf("s_save/etc.dat")},
        {"play.dat of another save", fileOf("s_save/play.dat")},
        {"a word changed", [] { WriteWords("s_save/sb.dat", {-4000}); }},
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

// A word of the save, by where it lies in the struct.
struct Word {
    const char* name;
    int32_t* (*of)(MachineSave&);
};
#define PLAY_WORD(field)                                         \
    Word {                                                       \
#field, [](MachineSave & s) { return &s.machine.field; } \
    }
#define EXTRA_WORD(field)                                      \
    Word {                                                     \
#field, [](MachineSave & s) { return &s.extra.field; } \
    }

TEST(MachineSaveRanges, EveryWordHasARangeThatTheGameHolds) {
    const Word investment{"investment", [](MachineSave& s) { return &s.investment; }};
    const Word sample{"slump sample", [](MachineSave& s) { return &s.slumpSamples[100]; }};
    struct Case {
        Word word;
        std::vector<int32_t> refused;
        std::vector<int32_t> accepted;
    };
    constexpr int32_t kMin = INT32_MIN;
    constexpr int32_t kMax = INT32_MAX;
    const Case cases[] = {
        {PLAY_WORD(setting), {0, 7}, {1, 6}},
        // Counters, counts and stocks: six digits, as the counters show them.
        {PLAY_WORD(gamesSinceBonus), {-1, 1000000, kMax}, {0, 999999}},
        {PLAY_WORD(totalGames), {-1, kMin, 1000000}, {0, 999999}},
        {PLAY_WORD(medals), {-1, 1000000, kMax}, {0, 999999}},
        // The data page divides the games by these.
        {PLAY_WORD(bigCount), {-1, kMin, 1000000}, {0, 999999}},
        {PLAY_WORD(regCount), {-1, kMin, 1000000}, {0, 999999}},
        {PLAY_WORD(qzActivations), {-1, 1000000}, {0, 999999}},
        {PLAY_WORD(highestBigGain), {-1, 1000000}, {0, 999999}},
        // F6 is taken at the lever of a normal game: the bonuses' roles and modes are theirs.
        {PLAY_WORD(roleFlag), {-1, 8, 12}, {0, 7}},
        {PLAY_WORD(bigStock), {-1, 1000000, kMax}, {0, 999999}},
        {PLAY_WORD(regStock), {-1, 1000000, kMax}, {0, 999999}},
        {PLAY_WORD(reel1Pos), {-15, 1260}, {0, 1259}},
        {PLAY_WORD(reel3Pos), {-1, 99999}, {0, 1245}},
        {PLAY_WORD(qzStock), {-1, kMin, 1000000}, {0, 999999}},
        {PLAY_WORD(hyperQzStock), {-1, 1000000, kMax}, {0, 999999}},
        {PLAY_WORD(reserved), {}, {kMin, kMax}},
        {PLAY_WORD(playMode), {-1, 4, 5, 6}, {0, 3}},
        {PLAY_WORD(noticeLamp), {-1, 1, 2, 4}, {0, 3}},
        {PLAY_WORD(noticeSoundPlayed), {-1, 2}, {0, 1}},
        {PLAY_WORD(bonusLeadIn), {-1, 15, kMin}, {0, 14}},
        {PLAY_WORD(pendingTrigger), {-1, 4}, {0, 3}},
        {PLAY_WORD(fourthReelAction), {-1, 4}, {0, 3}},
        {PLAY_WORD(fourthReelPattern), {-1, 11}, {0, 10}},
        {PLAY_WORD(fourthReelX), {-793, 459, 1 << 30}, {-792, 458}},
        {PLAY_WORD(fourthReelLamp), {-1, 2}, {0, 1}},
        {PLAY_WORD(fourthReelDirection), {-1, 2}, {0, 1}},
        {PLAY_WORD(autoPlayMode), {-1, 3}, {0, 2}},
        // A load works the offset out afresh.
        {PLAY_WORD(balanceOffset), {}, {kMin, kMax}},
        {PLAY_WORD(reelSpeed), {0, 101}, {1, 100}},
        {EXTRA_WORD(qzGamesLeft), {-1, 100000000, kMax}, {0, 99999999}},
        {EXTRA_WORD(qzFirstStopSide), {-1, 2}, {0, 1}},
        {EXTRA_WORD(sectionMedals), {kMin, -1000000, 1000000}, {-999999, 999999}},
        {investment, {1, -1000000001, kMin}, {0, -1000000000}},
        {sample, {kMin, -1000000001, 1000000001, kMax}, {-1000000000, 1000000000}},
    };
    const MachineSave good = SampleSave();
    ASSERT_TRUE(MachineSaveValid(good));
    for (const Case& c : cases) {
        for (const int32_t v : c.refused) {
            MachineSave save = good;
            *c.word.of(save) = v;
            EXPECT_FALSE(MachineSaveValid(save)) << c.word.name << " " << v;
        }
        for (const int32_t v : c.accepted) {
            MachineSave save = good;
            *c.word.of(save) = v;
            EXPECT_TRUE(MachineSaveValid(save)) << c.word.name << " " << v;
        }
    }
}

// A save whose words are each at the edge of their ranges is written and read back whole.
TEST_F(MachineSaves, TheEdgesOfEachRangeGoThroughAFile) {
    MachineSave save = SampleSave();
    save.machine.setting = 6;
    save.machine.totalGames = 999999;
    save.machine.bigCount = 0;
    save.machine.qzStock = 999999;
    save.machine.roleFlag = kRoleBig;
    save.machine.reel2Pos = 1259;
    save.machine.playMode = kModeHyperQz;
    save.machine.fourthReelX = -792;
    save.machine.fourthReelPattern = 10;
    save.machine.reelSpeed = 100;
    save.investment = -1000000000;
    save.slumpSamples[0] = 1000000000;
    save.extra = {99999999, 1, -999999};
    ASSERT_EQ(WriteMachineSave(save), 0);
    EXPECT_EQ(Loaded(save, save), 'A');
    // A word beyond its range in a file refuses the whole set, with or without the record.
    save.machine.bigCount = -1;
    ASSERT_EQ(WriteMachineSave(save), 0);
    EXPECT_EQ(Loaded(save, save), '-');
    std::remove("s_save/set.dat");
    EXPECT_EQ(Loaded(save, save), '-');
}

TEST(MachineSavesWithoutFolder, ASaveWithoutTheFolderWritesNothing) {
    EXPECT_EQ(WriteMachineSave(SampleSave()), -1);
    MachineSave back;
    EXPECT_EQ(ReadMachineSave(&back), -1);
    EXPECT_EQ(TidyMachineSave(), 0);
}

// What stands in a step's way: a folder where it writes a file, or a handle held without
// delete sharing on the file it replaces.
class Obstacle {
  public:
    Obstacle(const char* path, bool folder) : path_(path), folder_(folder) {
        if (folder_) {
            EXPECT_EQ(mkdir(path, 0755), 0) << path;
        } else {
            handle_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
        }
    }
    void Remove() {
        if (folder_) rmdir(path_);
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        folder_ = false;
    }
    ~Obstacle() { Remove(); }

  private:
    const char* path_;
    bool folder_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A save that fails at any of its steps leaves one whole save that a load takes: the old one
// until the record of the new one is in place, the new one from then on. The next start (the
// tidy) or save finishes or clears what the failure left.
TEST_F(MachineSaves, ASaveFailingAtEachStepLeavesOneWholeSave) {
    struct Step {
        const char* what;
        const char* path;
        bool folder;
        char loads;
    };
    const Step steps[] = {
        {"write play.dat beside", "s_save/play.dat.new", true, 'A'},
        {"write slump.dat beside", "s_save/slump.dat.new", true, 'A'},
        {"write sb.dat beside", "s_save/sb.dat.new", true, 'A'},
        {"write etc.dat beside", "s_save/etc.dat.new", true, 'A'},
        {"write the record beside", "s_save/set.dat.new", true, 'A'},
        {"put the record in place", "s_save/set.dat", false, 'A'},
        {"put play.dat in place", "s_save/play.dat", false, 'B'},
        {"put slump.dat in place", "s_save/slump.dat", false, 'B'},
        {"put sb.dat in place", "s_save/sb.dat", false, 'B'},
        {"put etc.dat in place", "s_save/etc.dat", false, 'B'},
    };
    const MachineSave a = SampleSave();
    const MachineSave b = OtherSave();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(WriteMachineSave(a), 0);
        Obstacle obstacle(step.path, step.folder);
        EXPECT_EQ(WriteMachineSave(b), step.loads == 'B' ? 0 : -1);
        EXPECT_EQ(Loaded(a, b), step.loads);
        if (step.loads == 'B') {
            // The file still beside its place keeps a further save off: the set in force is
            // whole only with it.
            EXPECT_EQ(TidyMachineSave(), -1);
            EXPECT_EQ(WriteMachineSave(a), -1);
            EXPECT_EQ(Loaded(a, b), 'B');
        }
        obstacle.Remove();
        EXPECT_EQ(TidyMachineSave(), 0);
        EXPECT_EQ(Loaded(a, b), step.loads);
        for (const char* leftover : kLeftovers) EXPECT_FALSE(Exists(leftover)) << leftover;
    }
}

// What the four files in place make on their own, the record put by for the read.
char LoadedWithoutRecord(const MachineSave& a, const MachineSave& b) {
    EXPECT_EQ(std::rename("s_save/set.dat", "s_save/set.dat.kept"), 0);
    const char loaded = Loaded(a, b);
    EXPECT_EQ(std::rename("s_save/set.dat.kept", "s_save/set.dat"), 0);
    return loaded;
}

// The save killed at random moments, again and again: each kill leaves one of the two saves
// for a load, and the tidy of the next start leaves it whole in place with nothing beside it.
// DORIZ_SAVE_KILLS sets the number of kills (50 by default); where they fell is printed.
TEST_F(MachineSaves, AKilledSaveLeavesOneWholeSave) {
    const MachineSave a = SampleSave();
    const MachineSave b = OtherSave();
    ASSERT_EQ(WriteMachineSave(a), 0);
    const char* env = std::getenv("DORIZ_SAVE_KILLS");
    const int kills = env != nullptr ? std::atoi(env) : 50;
    std::mt19937 delays(28);
    int clean = 0, beforeRecord = 0, mixedInPlace = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE(k);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = 0;; ++n) WriteMachineSave(n % 2 == 0 ? b : a);
        }
        usleep(std::uniform_int_distribution<int>(0, 120000)(delays));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const char loaded = Loaded(a, b);
        ASSERT_TRUE(loaded == 'A' || loaded == 'B') << loaded;
        bool leftovers = false;
        for (const char* leftover : kLeftovers) leftovers = leftovers || Exists(leftover);
        if (!leftovers)
            ++clean;
        else if (LoadedWithoutRecord(a, b) == loaded)
            ++beforeRecord;
        else
            ++mixedInPlace;

        ASSERT_EQ(TidyMachineSave(), 0);
        EXPECT_EQ(Loaded(a, b), loaded);
        EXPECT_EQ(LoadedWithoutRecord(a, b), loaded);
        for (const char* leftover : kLeftovers) EXPECT_FALSE(Exists(leftover)) << leftover;
    }
    std::printf(
        "%d kills: %d with nothing beside the files, %d before the record took its place, "
        "%d after it with the files in place from two saves\n",
        kills, clean, beforeRecord, mixedInPlace);
}

// ---- Power cuts: what a disk that keeps only what was flushed may hold after a save.

// A change the file layer made in s_save, with the file's bytes right after a write or flush.
struct Change {
    win32::FileChange kind;
    std::string name;  // empty: the folder itself
    std::string to;
    std::string bytes;
};

std::string BaseName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

class ChangeRecorder {
  public:
    ChangeRecorder() { win32::WatchFileChanges(&Record, this); }
    ~ChangeRecorder() { win32::WatchFileChanges(nullptr, nullptr); }
    std::vector<Change> changes;

  private:
    static void Record(win32::FileChange kind, const char* path, const char* to, void* self) {
        const std::string p = path;
        Change change{kind, BaseName(p), to ? BaseName(to) : "", ""};
        if (kind == win32::FileChange::kFlushFolder) {
            if (change.name != "s_save") return;
            change.name.clear();
        } else if (BaseName(p.substr(0, p.find_last_of('/'))) != "s_save") {
            return;
        }
        if (kind == win32::FileChange::kWrite || kind == win32::FileChange::kFlush)
            change.bytes = ReadFileBytes(p);
        static_cast<ChangeRecorder*>(self)->changes.push_back(change);
    }
};

std::string Describe(const Change& c) {
    switch (c.kind) {
        case win32::FileChange::kCreate:
            return "create " + c.name;
        case win32::FileChange::kWrite:
            return "write " + c.name;
        case win32::FileChange::kFlush:
            return "flush " + c.name;
        case win32::FileChange::kFlushFolder:
            return "flush folder";
        case win32::FileChange::kRename:
            return "rename " + c.name + " " + c.to;
        case win32::FileChange::kDelete:
            return "delete " + c.name;
    }
    return "?";
}

using Folder = std::map<std::string, std::string>;  // name: bytes

Folder ReadSaveFolder() {
    Folder folder;
    DIR* dir = opendir("s_save");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") folder[name] = ReadFileBytes("s_save/" + name);
    }
    if (dir) closedir(dir);
    return folder;
}

void MakeSaveFolder(const Folder& folder) {
    for (const auto& [name, bytes] : ReadSaveFolder()) std::remove(("s_save/" + name).c_str());
    for (const auto& [name, bytes] : folder) {
        std::FILE* f = std::fopen(("s_save/" + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// The disk after a cut: every entry made durable by the folder's last flush, each create,
// rename and delete since then kept or lost, and each file's bytes as last flushed or as
// last written.
class CrashModel {
  public:
    explicit CrashModel(const Folder& start) {
        for (const auto& [name, bytes] : start) live_[name] = NewFile(bytes, bytes);
        durable_ = live_;
    }

    void Apply(const Change& c) {
        using K = win32::FileChange;
        switch (c.kind) {
            case K::kCreate:
                live_[c.name] = NewFile("", "");
                pending_.push_back({c.kind, c.name, "", live_[c.name]});
                break;
            case K::kWrite:
                files_[live_.at(c.name)].written = c.bytes;
                break;
            case K::kFlush:
                files_[live_.at(c.name)].written = c.bytes;
                files_[live_.at(c.name)].flushed = c.bytes;
                break;
            case K::kRename: {
                const int file = live_.at(c.name);
                live_.erase(c.name);
                live_[c.to] = file;
                pending_.push_back({c.kind, c.name, c.to, file});
                break;
            }
            case K::kDelete:
                pending_.push_back({c.kind, c.name, "", live_.at(c.name)});
                live_.erase(c.name);
                break;
            case K::kFlushFolder:
                durable_ = live_;
                pending_.clear();
                break;
        }
    }

    // Every folder the cut may leave.
    std::vector<Folder> States() const {
        std::vector<Folder> states;
        for (unsigned kept = 0; kept < (1u << pending_.size()); ++kept) {
            std::map<std::string, int> names = durable_;
            for (size_t i = 0; i < pending_.size(); ++i) {
                if (!(kept >> i & 1)) continue;
                const Entry& e = pending_[i];
                const auto at = names.find(e.name);
                const bool there = at != names.end() && at->second == e.file;
                if (e.kind == win32::FileChange::kCreate) {
                    names[e.name] = e.file;
                } else if (there) {
                    names.erase(at);
                    if (e.kind == win32::FileChange::kRename) names[e.to] = e.file;
                }
            }
            std::vector<std::string> unsettled;  // bytes not yet flushed as written
            for (const auto& [name, file] : names)
                if (files_[file].written != files_[file].flushed) unsettled.push_back(name);
            for (unsigned written = 0; written < (1u << unsettled.size()); ++written) {
                Folder folder;
                for (const auto& [name, file] : names) folder[name] = files_[file].flushed;
                for (size_t i = 0; i < unsettled.size(); ++i)
                    if (written >> i & 1)
                        folder[unsettled[i]] = files_[names[unsettled[i]]].written;
                states.push_back(folder);
            }
        }
        return states;
    }

  private:
    struct File {
        std::string written, flushed;
    };
    struct Entry {
        win32::FileChange kind;
        std::string name, to;
        int file;
    };
    int NewFile(const std::string& written, const std::string& flushed) {
        files_.push_back({written, flushed});
        return static_cast<int>(files_.size()) - 1;
    }
    std::vector<File> files_;
    std::map<std::string, int> live_, durable_;
    std::vector<Entry> pending_;
};

// The save's changes in order: every file the record names, and its entry, are on the disk
// before the record takes its place, so a power cut at any moment leaves the earlier save or
// the new one whole, and the next start's tidy leaves that one in place, unmixed.
TEST_F(MachineSaves, APowerCutAtAnyMomentLeavesOneWholeSave) {
    const MachineSave a = SampleSave();
    const MachineSave b = OtherSave();
    ASSERT_EQ(WriteMachineSave(a), 0);
    const Folder before = ReadSaveFolder();
    std::vector<Change> changes;
    {
        ChangeRecorder recorder;
        ASSERT_EQ(WriteMachineSave(b), 0);
        changes = recorder.changes;
    }

    std::vector<std::string> order;
    for (const Change& c : changes) order.push_back(Describe(c));
    std::vector<std::string> expected;
    for (const char* file :
         {"play.dat.new", "slump.dat.new", "sb.dat.new", "etc.dat.new", "set.dat.new"})
        for (const char* step : {"create ", "write ", "flush "})
            expected.push_back(step + std::string(file));
    expected.push_back("flush folder");
    for (const char* file : {"set.dat", "play.dat", "slump.dat", "sb.dat", "etc.dat"}) {
        const std::string aside = file + std::string(".new");
        expected.push_back("flush " + aside);
        expected.push_back("rename " + aside + " " + file);
        expected.push_back("flush folder");
    }
    EXPECT_EQ(order, expected);

    CrashModel model(before);
    int states = 0, earlier = 0, later = 0, refused = 0, mixed = 0, mixedInPlace = 0;
    for (size_t cut = 0; cut <= changes.size(); ++cut) {
        if (cut > 0) model.Apply(changes[cut - 1]);
        for (const Folder& state : model.States()) {
            ++states;
            MakeSaveFolder(state);
            const char loaded = Loaded(a, b);
            EXPECT_EQ(TidyMachineSave(), 0);
            const char tidied = Loaded(a, b);
            const bool recorded = Exists("s_save/set.dat");
            const char inPlace = recorded ? LoadedWithoutRecord(a, b) : tidied;
            bool leftovers = false;
            for (const char* leftover : kLeftovers) leftovers = leftovers || Exists(leftover);
            if (loaded == 'A' && tidied == 'A') ++earlier;
            if (loaded == 'B' && tidied == 'B') ++later;
            if (loaded == '-' || tidied == '-') ++refused;
            if (loaded == '?' || tidied == '?' || loaded != tidied) ++mixed;
            if (inPlace == '?' || (tidied != '-' && inPlace != tidied)) ++mixedInPlace;
            EXPECT_TRUE(loaded == tidied && (loaded == 'A' || loaded == 'B'))
                << "cut after " << (cut ? order[cut - 1] : "nothing") << ": " << loaded << tidied;
            EXPECT_EQ(inPlace, tidied);
            EXPECT_FALSE(leftovers);
        }
    }
    std::printf(
        "%zu changes, %d crash states: %d load the earlier save, %d the new one, %d refused, "
        "%d mixed, %d mixed in place after the tidy\n",
        changes.size(), states, earlier, later, refused, mixed, mixedInPlace);
}

}  // namespace
