// The F8 load on outside bytes, and what the game then does with a set it accepts. The first
// byte's low four bits leave out play.dat, slump.dat, sb.dat, etc.dat; bit 4 writes the record
// of the set for the files as they are; bit 5 lets the last file present take every byte left
// (so it may be long); bit 6 plays a BIG rather than a REG. The rest is cut into the files
// present in that order at their whole sizes, and what follows them gives the game's random
// numbers, four bytes each (a fixed sequence once they run out).
//
// An accepted set is played the way a player goes on from F8: the data page and the slump
// graph, a game with automatic play (its lottery, reels and line evaluation), a bonus as one
// that lines up starts it, then the day's result booked into the record. The game runs on a
// stand-in of the library (headless_library.h), and the build checks signed overflow and
// division and stops at the first: any accepted set that the game cannot play is a finding,
// and so is one that never ends (-timeout).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/work_folder.h"
#include "fuzz/headless_library.h"
#include "game/day_end.h"
#include "game/line_evaluation.h"
#include "game/machine_saves.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/slot_info.h"
#include "game/slot_screen.h"

namespace {

const char* const kFiles[] = {"s_save/play.dat", "s_save/slump.dat", "s_save/sb.dat",
                              "s_save/etc.dat"};
constexpr size_t kSizes[] = {120, 804, 4, 12};
constexpr size_t kWholeSet = 120 + 804 + 4 + 12;
constexpr unsigned kWithRecord = 1u << 4;
constexpr unsigned kLastTakesTheRest = 1u << 5;
constexpr unsigned kBig = 1u << 6;

using fuzz_folder::g_folder;
using fuzz_folder::g_home;
using fuzz_folder::InFolder;
using fuzz_folder::PointArtifactsHome;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// Writes the files the flags ask for; returns where the random numbers begin.
size_t WriteSet(const uint8_t* data, size_t size) {
    const unsigned flags = data[0];
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if ((flags & (1u << i)) == 0) last = i;
    size_t at = 1;
    for (int i = 0; i < 4; ++i) {
        std::remove(kFiles[i]);
        std::remove((std::string(kFiles[i]) + ".new").c_str());
        if ((flags & (1u << i)) != 0) continue;
        const size_t take = i == last && (flags & kLastTakesTheRest) != 0
                                ? size - at
                                : std::min(kSizes[i], size - at);
        std::ofstream(kFiles[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(take));
        at += take;
    }
    std::remove("s_save/set.dat");
    std::remove("s_save/set.dat.new");
    if ((flags & kWithRecord) != 0) {
        // The record a save writes for these files, when they read back as a set.
        MachineSave as;
        if (ReadMachineSave(&as) == 0) WriteMachineSave(as);
    }
    return at;
}

void PlayTheSet(const MachineSave& save, bool big) {
    static SlotScreen s;
    PlayerRecord record;
    NewPlayerRecord(&record);
    record.todayEvent = RandomUpTo(5);
    record.tomorrowEvent = RandomUpTo(5);
    int32_t windowMode = 1;
    ResetSlotScreen(&s, 0, &record, &windowMode);
    // F8 at the lever: the load, the day's balance from here, the machine redrawn.
    SaveLoadMachineState(s, 1);
    Require(s.investment == save.investment && s.machine.medals == save.machine.medals, "loaded");
    ShowInfoScreen(s, kInfoDataAnalysis);
    ShowInfoScreen(s, kInfoSlumpGraph);
    // With F12 the reels stop by themselves.
    s.machine.autoPlayMode = kAutoLong;
    PlayGame(s);
    Require(s.leaveFlag == 0, "a game without leaving");
    // The bonus as the line evaluation starts one that lined up.
    s.machine.playMode = big ? kModeBig : kModeReg;
    PlayLinedUpBonus(s, big ? kBonusBig : kBonusReg);
    Require(s.machine.playMode == kModeNormal, "back from the bonus");
    const int32_t balance = DayBalance(s);
    ShowDayResult(s, balance);
    BookDayAtMachine(&record, balance, s.machine.reelSpeed);
}

int RunInput(const uint8_t* data, size_t size) {
    const size_t drawsAt = WriteSet(data, size);
    MachineSave save;
    if (ReadMachineSave(&save) != 0) return 0;
    const unsigned flags = data[0];
    Require((flags & 15u) == 0 && drawsAt >= 1 + kWholeSet, "whole files");
    Require((flags & kLastTakesTheRest) == 0 || size == 1 + kWholeSet, "no longer file");
    Require(MachineSaveValid(save), "valid");
    Require(std::memcmp(&save.machine, data + 1, 120) == 0, "play.dat in place");

    Require(WriteMachineSave(save) == 0, "save");
    MachineSave again;
    Require(ReadMachineSave(&again) == 0, "reload");
    Require(std::memcmp(&again, &save, sizeof save) == 0, "round trip");

    headless::TakeDrawsFrom(data + drawsAt, size - drawsAt);
    PlayTheSet(save, (flags & kBig) != 0);
    return 0;
}

void RemoveWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_home = std::filesystem::current_path().string();
    PointArtifactsHome(argc, argv);
    // Saves sync their files: a folder in memory keeps that cheap where there is one.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "doriz-fuzz-machine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_folder = pattern;
    std::atexit(RemoveWorkFolder);
    InFolder in_folder;
    if (mkdir("s_save", 0755) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    InFolder in_folder;
    return RunInput(data, size);
}
