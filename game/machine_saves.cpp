#include "game/machine_saves.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "game/fourth_reel.h"
#include "game/game_files.h"
#include "game/reel_drawing.h"
#include "game/reel_strips.h"
#include "game/slot_controls.h"
#include "game/slot_counters.h"
#include "game/slot_info.h"
#include "library/doriz.h"
#include "platform/win32/win32.h"

namespace {

constexpr int kFileCount = 4;
const char* const kFiles[kFileCount] = {"s_save\\play.dat", "s_save\\slump.dat", "s_save\\sb.dat",
                                        "s_save\\etc.dat"};
const char* const kAsideFiles[kFileCount] = {"s_save\\play.dat.new", "s_save\\slump.dat.new",
                                             "s_save\\sb.dat.new", "s_save\\etc.dat.new"};
constexpr int kWords[kFileCount] = {30, kSlumpSampleCount, 1, 3};
constexpr int kMostWords = kSlumpSampleCount;

// The fourth reel's x stays inside the strip's repeat between draws.
constexpr int32_t kFourthReelLowestX = -792;
constexpr int32_t kFourthReelHighestX = 458;
constexpr int32_t kFourthReelPatterns = 11;
// Keeps medals / 5 x 100 + investment inside 32 bits.
constexpr int32_t kMostMedals = 20000000;
constexpr int32_t kMostInvestment = 1000000000;

struct Range {
    int32_t low;
    int32_t high;
};

bool In(int32_t v, Range r) {
    return v >= r.low && v <= r.high;
}

// The words of each file, in memory order.
void FileWords(MachineSave& save, int32_t* words[kFileCount]) {
    words[0] = &save.machine.setting;
    words[1] = save.slumpSamples;
    words[2] = &save.investment;
    words[3] = &save.extra.qzGamesLeft;
}

bool RoleValid(int32_t role) {
    return In(role, {kRoleNone, kRoleJac}) || role == kRoleBigGame;
}

void RemoveAsides() {
    for (const char* aside : kAsideFiles) DeleteFileA(aside);
}

int WriteAside(const char* path, const int32_t* words, int count) {
    uint8_t bytes[4 * kMostWords];
    EncodeWords(words, bytes, count);
    FILE* file = win32::OpenRuntimeFile(path, "wb");
    if (file == nullptr) return -1;
    const size_t size = static_cast<size_t>(4 * count);
    bool written = std::fwrite(bytes, 1, size, file) == size;
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    return written ? 0 : -1;
}

void RedrawMachine(SlotScreen& s) {
    DrawAllReels(s);
    DrawFourthReelDark(s);
    DrawPlayCounters(s);
}

void WaitForSaveKeysReleased() {
    for (int key : {kKeyF6, kKeyF8}) {
        while (IsKeyDown(key)) {
            if (PumpWindowMessages() == -1) return;
        }
    }
}

}  // namespace

MachineSave GatherMachineSave(const SlotScreen& s) {
    MachineSave save;
    save.machine = s.machine;
    std::memcpy(save.slumpSamples, s.slumpSamples, sizeof save.slumpSamples);
    save.investment = s.investment;
    save.extra = s.extra;
    return save;
}

int WriteMachineSave(const MachineSave& save) {
    MachineSave copy = save;
    int32_t* words[kFileCount];
    FileWords(copy, words);
    for (int i = 0; i < kFileCount; ++i) {
        if (WriteAside(kAsideFiles[i], words[i], kWords[i]) != 0) {
            RemoveAsides();
            return -1;
        }
    }
    for (int i = 0; i < kFileCount; ++i) {
        if (MoveFileExA(kAsideFiles[i], kFiles[i],
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == FALSE) {
            RemoveAsides();
            return -1;
        }
    }
    return 0;
}

int ReadMachineSave(MachineSave* save) {
    int32_t* words[kFileCount];
    FileWords(*save, words);
    for (int i = 0; i < kFileCount; ++i) {
        // One byte more than the block tells a longer file from a whole one.
        uint8_t bytes[4 * kMostWords + 1];
        const int size = 4 * kWords[i];
        if (ReadGameFile(kFiles[i], bytes, size + 1) != size) return -1;
        DecodeWords(bytes, words[i], kWords[i]);
    }
    return MachineSaveValid(*save) ? 0 : -1;
}

bool MachineSaveValid(const MachineSave& save) {
    const MachineState& m = save.machine;
    bool valid = In(m.setting, {1, 6}) && In(m.playMode, {kModeNormal, kModeJacIn}) &&
                 RoleValid(m.roleFlag) && In(m.pendingTrigger, {kTriggerNone, kTriggerBig}) &&
                 In(m.fourthReelAction, {kFourthIdle, kFourthStopping}) &&
                 In(m.fourthReelPattern, {0, kFourthReelPatterns - 1}) &&
                 In(m.fourthReelX, {kFourthReelLowestX, kFourthReelHighestX}) &&
                 In(m.fourthReelLamp, {0, 1}) && In(m.fourthReelDirection, {0, 1}) &&
                 In(m.autoPlayMode, {kAutoOff, kAutoLong}) && In(m.reelSpeed, {1, 100}) &&
                 In(m.medals, {0, kMostMedals}) && In(save.investment, {-kMostInvestment, 0});
    for (int reel = 0; reel < kReelCount; ++reel)
        valid = valid && In(ReelPos(m, reel), {0, kReelTurnPixels - 1});
    // The slump graph takes each sample's magnitude.
    for (int32_t sample : save.slumpSamples) valid = valid && sample != INT32_MIN;
    return valid;
}

void SaveLoadMachineState(SlotScreen& s, int32_t mode) {
    PlayEffect(s, kSoundSelect);
    MachineSave save;
    const bool done =
        mode == 0 ? WriteMachineSave(GatherMachineSave(s)) == 0 : ReadMachineSave(&save) == 0;
    if (done && mode != 0) {
        s.machine = save.machine;
        std::memcpy(s.slumpSamples, save.slumpSamples, sizeof s.slumpSamples);
        s.investment = save.investment;
        s.extra = save.extra;
        s.machine.balanceOffset = s.machine.medals / 5 * 100 + s.investment;
    }
    if (done) RedrawMachine(s);
    // A refused one waits too: the key held as the help asks would call again every lever
    // pass and click each time.
    WaitForSaveKeysReleased();
    if (done) PlayEffect(s, kSoundSelect);
}
