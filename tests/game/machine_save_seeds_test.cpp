// The machine-save fuzz target's seeds are made here. Set DORIZ_WRITE_MACHINE_SEEDS=1 to
// (re)write them into fuzz/corpus/game_machine_saves/; every run checks what the committed
// seeds load to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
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

void PutWords(Bytes& out, const int32_t* words, int count) {
    Bytes bytes(static_cast<size_t>(4 * count));
    EncodeWords(words, bytes.data(), count);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The flags byte and the four whole files.
Bytes SeedOf(const MachineSave& save, uint8_t missing = 0) {
    Bytes out = {missing};
    PutWords(out, &save.machine.setting, 30);
    PutWords(out, save.slumpSamples, kSlumpSampleCount);
    PutWords(out, &save.investment, 1);
    PutWords(out, &save.extra.qzGamesLeft, 3);
    return out;
}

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

struct Seed {
    const char* name;
    Bytes bytes;
    bool loads;
};

std::vector<Seed> MakeSeeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"played", SeedOf(PlayedSave()), true});
    MachineSave wild = PlayedSave();
    wild.machine.setting = 9;
    wild.machine.reel2Pos = 5000;
    seeds.push_back({"out_of_range", SeedOf(wild), false});
    Bytes shortEtc = SeedOf(PlayedSave());
    shortEtc.resize(shortEtc.size() - 5);
    seeds.push_back({"short_etc", shortEtc, false});
    seeds.push_back({"no_slump", SeedOf(PlayedSave(), 2), false});
    return seeds;
}

// Writes the seed's files as the target does for a seed with no file left out or cut.
void WriteFiles(const Bytes& seed) {
    const char* const files[] = {"s_save/play.dat", "s_save/slump.dat", "s_save/sb.dat",
                                 "s_save/etc.dat"};
    const size_t sizes[] = {120, 804, 4, 12};
    size_t at = 1;
    for (int i = 0; i < 4; ++i) {
        std::remove(files[i]);
        if ((seed[0] & (1u << i)) != 0) continue;
        const size_t take = i == 3 ? seed.size() - at : sizes[i];
        std::ofstream(files[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data() + at), static_cast<std::streamsize>(take));
        at += take;
    }
}

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(MachineSaveSeeds, CommittedSeedsAreTheMadeOnesAndLoadAsExpected) {
    const fs::path dir = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "game_machine_saves";
    const bool write = std::getenv("DORIZ_WRITE_MACHINE_SEEDS") != nullptr;
    if (write) fs::create_directories(dir);
    ASSERT_EQ(mkdir("s_save", 0755), 0);
    for (const Seed& seed : MakeSeeds()) {
        SCOPED_TRACE(seed.name);
        const fs::path path = dir / seed.name;
        if (write) std::ofstream(path, std::ios::binary)
                       .write(reinterpret_cast<const char*>(seed.bytes.data()),
                              static_cast<std::streamsize>(seed.bytes.size()));
        EXPECT_EQ(ReadAll(path), seed.bytes);
        WriteFiles(seed.bytes);
        MachineSave save;
        EXPECT_EQ(ReadMachineSave(&save) == 0, seed.loads);
    }
}
