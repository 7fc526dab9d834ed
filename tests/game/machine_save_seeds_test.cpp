// The machine-save fuzz target's seeds are made here. Set DORIZ_WRITE_MACHINE_SEEDS=1 to
// (re)write them into fuzz/corpus/game_machine_saves/; every run checks what the committed
// seeds load to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/game_files.h"
#include "game/machine_saves.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Goes through a scratch buffer because EncodeWords fills a raw pointer; each word takes 4 bytes,
// so 30 words add 120.
void PutWords(Bytes& out, const int32_t* words, int count) {
    Bytes bytes(static_cast<size_t>(4 * count));
    EncodeWords(words, bytes.data(), count);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Flags of the first byte (besides the four files left out, bits 0 to 3).
constexpr uint8_t kWithRecord = 1 << 4;
// The last file not left out gets every byte that remains instead of its fixed size.
constexpr uint8_t kLastTakesTheRest = 1 << 5;
// WriteFiles takes no account of this bit, so "edges" and "edges_big" put the same files on disk.
constexpr uint8_t kBig = 1 << 6;

// The flags byte, the four whole files, and random numbers for the game.
Bytes SeedOf(const MachineSave& save, uint8_t flags = 0, const std::vector<int32_t>& draws = {}) {
    Bytes out = {flags};
    // Reads on from the first field, so the 30 words must lie in a row in MachineState with
    // setting first; the three words of extra below rely on the same.
    PutWords(out, &save.machine.setting, 30);
    PutWords(out, save.slumpSamples, kSlumpSampleCount);
    PutWords(out, &save.investment, 1);
    PutWords(out, &save.extra.qzGamesLeft, 3);
    if (!draws.empty()) PutWords(out, draws.data(), static_cast<int>(draws.size()));
    return out;
}

// A save within the ranges, which the other seeds change; the slump samples cycle between -3000
// and 3000.
MachineSave PlayedSave() {
    MachineSave save{};
    save.machine = FreshMachineState(9);
    save.machine.setting = 4;
    save.machine.totalGames = 600;
    save.machine.medals = 250;
    for (int i = 2; i <= 40; ++i) save.slumpSamples[i] = (i % 7 - 3) * 1000;
    save.investment = -8000;
    save.extra = {5, 1, 30};
    return save;
}

// Every counter, count and stock at the top of its range, in QZ time with a BIG due.
MachineSave EdgeSave() {
    MachineSave save = PlayedSave();
    MachineState& m = save.machine;
    m.gamesSinceBonus = m.totalGames = m.medals = 999999;
    m.bigCount = m.regCount = m.qzActivations = m.highestBigGain = 999999;
    m.bigStock = m.regStock = m.qzStock = m.hyperQzStock = 999999;
    m.playMode = kModeQz;
    m.pendingTrigger = kTriggerBig;
    m.bonusLeadIn = 14;
    m.noticeLamp = kNoticeLampLit;
    // The lowest sample a load accepts, in the last place of the 201; one less would refuse the
    // set.
    save.slumpSamples[200] = -1000000000;
    save.investment = -1000000000;
    save.extra = {99999999, 0, -999999};
    return save;
}

// The name is also the file name in the corpus; loads says whether ReadMachineSave must take the
// files made from the bytes.
struct Seed {
    const char* name;
    Bytes bytes;
    bool loads;
};

std::vector<Seed> MakeSeeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"played", SeedOf(PlayedSave()), true});
    // A two-medal cherry last game with QZ stock, the record written: a batch release.
    MachineSave batch = PlayedSave();
    batch.machine.roleFlag = kRoleCherry2;
    batch.machine.qzStock = 12;
    seeds.push_back({"recorded_big", SeedOf(batch, kWithRecord | kBig, {0, 0, 7, 1 << 30}), true});
    seeds.push_back({"edges", SeedOf(EdgeSave()), true});
    seeds.push_back({"edges_big", SeedOf(EdgeSave(), kBig), true});
    MachineSave wild = PlayedSave();
    wild.machine.setting = 9;
    wild.machine.reel2Pos = 5000;
    seeds.push_back({"out_of_range", SeedOf(wild), false});
    MachineSave crash = PlayedSave();
    // INT32_MIN divided by -1 overflows, and the data page divides the games by the bonus counts,
    // so the ranges must refuse this set.
    crash.machine.totalGames = INT32_MIN;
    crash.machine.bigCount = -1;
    seeds.push_back({"most_negative_games", SeedOf(crash), false});
    Bytes shortEtc = SeedOf(PlayedSave());
    // The four files end the seed, so etc.dat gets 7 of its 12 bytes.
    shortEtc.resize(shortEtc.size() - 5);
    seeds.push_back({"short_etc", shortEtc, false});
    // Flag 2 leaves out slump.dat but not its bytes: sb.dat and etc.dat are then cut from the
    // start of the slump samples.
    seeds.push_back({"no_slump", SeedOf(PlayedSave(), 2), false});
    // etc.dat left out; sb.dat takes the rest.
    seeds.push_back({"long_sb", SeedOf(PlayedSave(), 8 | kLastTakesTheRest), false});
    return seeds;
}

// Writes the seed's files as the target does.
void WriteFiles(const Bytes& seed) {
    const char* const files[] = {"s_save/play.dat", "s_save/slump.dat", "s_save/sb.dat",
                                 "s_save/etc.dat"};
    const size_t sizes[] = {120, 804, 4, 12};
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if ((seed[0] & (1u << i)) == 0) last = i;
    size_t at = 1;
    for (int i = 0; i < 4; ++i) {
        // Removed even when left out, or the file of the seed before would stand in for the
        // missing one.
        std::remove(files[i]);
        if ((seed[0] & (1u << i)) != 0) continue;
        // In "long_sb", sb.dat starts at byte 925 of 941 and takes 16 bytes instead of 4.
        // Otherwise a seed that runs out gives a short or empty file.
        const size_t take = i == last && (seed[0] & kLastTakesTheRest) != 0
                                ? seed.size() - at
                                : std::min(sizes[i], seed.size() - at);
        std::ofstream(files[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data() + at),
                   static_cast<std::streamsize>(take));
        at += take;
    }
    // A record left from another seed would not match these files and would refuse them.
    std::remove("s_save/set.dat");
    MachineSave as;
    // The record comes from loading the bare files and saving them again, so a refused set gets
    // none.
    if ((seed[0] & kWithRecord) != 0 && ReadMachineSave(&as) == 0) WriteMachineSave(as);
}

Bytes ReadAll(const fs::path& path) {
    // A missing file reads as no bytes, which fails the comparison with the made seed.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(MachineSaveSeeds, CommittedSeedsAreTheMadeOnesAndLoadAsExpected) {
    const fs::path dir = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "game_machine_saves";
    // Being set is enough, whatever the value.
    const bool write = std::getenv("DORIZ_WRITE_MACHINE_SEEDS") != nullptr;
    if (write) fs::create_directories(dir);
    // WriteFiles does not make the folder, and the test must start where none exists.
    ASSERT_EQ(mkdir("s_save", 0755), 0);
    for (const Seed& seed : MakeSeeds()) {
        SCOPED_TRACE(seed.name);
        const fs::path path = dir / seed.name;
        if (write)
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.bytes.data()),
                       static_cast<std::streamsize>(seed.bytes.size()));
        // Also checked right after writing; in other runs a change to the made saves or their
        // encoding shows up here.
        EXPECT_EQ(ReadAll(path), seed.bytes);
        WriteFiles(seed.bytes);
        MachineSave save;
        EXPECT_EQ(ReadMachineSave(&save) == 0, seed.loads);
        if ((seed.bytes[0] & kWithRecord) != 0) {
            EXPECT_EQ(std::ifstream("s_save/set.dat").good(), seed.loads);
        }
    }
}
