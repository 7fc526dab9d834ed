#include "game/machine_saves.h"

#include <cstdint>
#include <cstring>

#include "game/fourth_reel.h"
#include "game/game_files.h"
#include "game/player_record.h"
#include "game/reel_drawing.h"
#include "game/reel_strips.h"
#include "game/slot_controls.h"
#include "game/slot_counters.h"
#include "game/slot_info.h"
#include "library/doriz.h"
#include "platform/win32/win32.h"

namespace {

const char kSaveFolder[] = "s_save";
constexpr int kFileCount = 4;
const char* const kFiles[kFileCount] = {"s_save\\play.dat", "s_save\\slump.dat", "s_save\\sb.dat",
                                        "s_save\\etc.dat"};
const char* const kAsideFiles[kFileCount] = {"s_save\\play.dat.new", "s_save\\slump.dat.new",
                                             "s_save\\sb.dat.new", "s_save\\etc.dat.new"};
// The set record: the fingerprint of each file of the save in force. Putting a new one in its
// place is the moment a save takes effect.
const char kSetFile[] = "s_save\\set.dat";
const char kSetAside[] = "s_save\\set.dat.new";
constexpr int kWords[kFileCount] = {30, kSlumpSampleCount, 1, 3};
constexpr int kMostWords = kSlumpSampleCount;
constexpr int kSetWords = 2 * kFileCount;
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

struct Range {
    int32_t low;
    int32_t high;
};

constexpr Range kAny = {INT32_MIN, INT32_MAX};
// Games, medals, bonuses and stocks: six digits, what the counters show. Automatic play at the
// fastest reels runs about two games a second, so ten hours a day for a week is about 500,000
// games, and the medals, bonuses and stocks of such a week stay below that.
constexpr Range kCount = {0, 999999};
// A batch release of the whole stock adds at most 20 games for each stocked QZ.
constexpr Range kQzGamesLeft = {0, 99999999};
// The section's gain runs below 0 while bets outrun pay-outs.
constexpr Range kSectionMedals = {-999999, 999999};
// Yen: the medals at 20 yen each with room, and the money paid for them.
constexpr Range kInvestment = {-1000000000, 0};
constexpr Range kSlumpSample = {-1000000000, 1000000000};

// play.dat, word by word; noticeLamp is 0 or 3 (below).
constexpr Range kPlayRanges[30] = {
    {1, 6},                          // setting
    kCount,                          // gamesSinceBonus
    kCount,                          // totalGames
    kCount,                          // medals
    kCount,                          // bigCount
    kCount,                          // regCount
    kCount,                          // qzActivations
    kCount,                          // highestBigGain
    {kRoleNone, kRoleBig},           // roleFlag: a save is made at the lever of a normal game
    kCount,                          // bigStock
    kCount,                          // regStock
    {0, kReelTurnPixels - 1},        // reel1Pos
    {0, kReelTurnPixels - 1},        // reel2Pos
    {0, kReelTurnPixels - 1},        // reel3Pos
    kCount,                          // qzStock
    kCount,                          // hyperQzStock
    kAny,                            // reserved: never read
    {kModeNormal, kModeHyperQz},     // playMode: the bonuses set their own
    {0, kNoticeLampLit},             // noticeLamp
    {0, 1},                          // noticeSoundPlayed
    {0, 14},                         // bonusLeadIn: grows by 1 to 3 while below 12
    {kTriggerNone, kTriggerBig},     // pendingTrigger
    {kFourthIdle, kFourthStopping},  // fourthReelAction
    {0, 10},                         // fourthReelPattern
    {-792, 458},                     // fourthReelX: inside the strip's repeat between draws
    {0, 1},                          // fourthReelLamp
    {0, 1},                          // fourthReelDirection
    {kAutoOff, kAutoLong},           // autoPlayMode
    kAny,                            // balanceOffset: a load works it out afresh
    {kMinReelSpeed, kMaxReelSpeed},  // reelSpeed
};
constexpr Range kExtraRanges[3] = {kQzGamesLeft, {0, 1}, kSectionMedals};

bool In(int32_t v, Range r) {
    return v >= r.low && v <= r.high;
}

bool AllIn(const int32_t* words, const Range* ranges, int count) {
    for (int i = 0; i < count; ++i)
        if (!In(words[i], ranges[i])) return false;
    return true;
}

// The words of each file, in memory order.
void FileWords(MachineSave& save, int32_t* words[kFileCount]) {
    words[0] = &save.machine.setting;
    words[1] = save.slumpSamples;
    words[2] = &save.investment;
    words[3] = &save.extra.qzGamesLeft;
}

// 64-bit FNV-1a.
uint64_t Fingerprint(const uint8_t* bytes, int size) {
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// A file of exactly `size` bytes, read into `bytes` (room for one byte more).
bool ReadExactly(const char* path, uint8_t* bytes, int size) {
    return ReadGameFile(path, bytes, size + 1) == size;
}

// The fingerprints of the set in force: 1, 0 when there is no record (a save of an earlier
// version, or none), -1 when the record is not whole.
int ReadSetRecord(uint64_t sums[kFileCount]) {
    uint8_t bytes[4 * kSetWords + 1];
    const int read = ReadGameFile(kSetFile, bytes, sizeof bytes);
    if (read == -1) return 0;
    if (read != 4 * kSetWords) return -1;
    int32_t words[kSetWords];
    DecodeWords(bytes, words, kSetWords);
    for (int i = 0; i < kFileCount; ++i)
        sums[i] = static_cast<uint32_t>(words[2 * i]) |
                  static_cast<uint64_t>(static_cast<uint32_t>(words[2 * i + 1])) << 32;
    return 1;
}

// File `i` of the recorded set at `path`, into `bytes`.
bool ReadRecorded(const char* path, int i, uint64_t sum, uint8_t* bytes) {
    const int size = 4 * kWords[i];
    return ReadExactly(path, bytes, size) && Fingerprint(bytes, size) == sum;
}

// Written through to the disk, so that the set record never names bytes a crash could lose.
int WriteAside(const char* path, const uint8_t* bytes, int size) {
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) != FALSE &&
              written == static_cast<DWORD>(size);
    ok = FlushFileBuffers(file) != FALSE && ok;
    ok = CloseHandle(file) != FALSE && ok;
    return ok ? 0 : -1;
}

// The entries of the files a record names must be on the disk before the record takes its
// place: a power cut may otherwise keep the record and lose a file it names.
int FlushSaveFolder() {
    HANDLE folder = CreateFileA(kSaveFolder, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return -1;
    const bool ok = FlushFileBuffers(folder) != FALSE;
    return CloseHandle(folder) != FALSE && ok ? 0 : -1;
}

void DiscardAsides() {
    for (const char* aside : kAsideFiles) DeleteFileA(aside);
    DeleteFileA(kSetAside);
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

int TidyMachineSave() {
    DeleteFileA(kSetAside);
    uint64_t sums[kFileCount];
    if (ReadSetRecord(sums) != 1) {
        // Nothing took effect: whatever lies beside the files is an unfinished save.
        for (const char* aside : kAsideFiles) DeleteFileA(aside);
        return 0;
    }
    int result = 0;
    for (int i = 0; i < kFileCount; ++i) {
        uint8_t bytes[4 * kMostWords + 1];
        if (ReadRecorded(kFiles[i], i, sums[i], bytes)) {
            DeleteFileA(kAsideFiles[i]);
        } else if (ReadRecorded(kAsideFiles[i], i, sums[i], bytes)) {
            if (MoveFileExA(kAsideFiles[i], kFiles[i], kMoveFlags) == FALSE) result = -1;
        } else {
            DeleteFileA(kAsideFiles[i]);
        }
    }
    return result;
}

int WriteMachineSave(const MachineSave& save) {
    // A save in force whose file still waits beside its place is the only whole one: the
    // files of a new save must not take its place there.
    if (TidyMachineSave() != 0) return -1;
    MachineSave copy = save;
    int32_t* words[kFileCount];
    FileWords(copy, words);
    int32_t record[kSetWords];
    for (int i = 0; i < kFileCount; ++i) {
        uint8_t bytes[4 * kMostWords];
        const int size = 4 * kWords[i];
        EncodeWords(words[i], bytes, kWords[i]);
        const uint64_t sum = Fingerprint(bytes, size);
        record[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(sum));
        record[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(sum >> 32));
        if (WriteAside(kAsideFiles[i], bytes, size) != 0) {
            DiscardAsides();
            return -1;
        }
    }
    uint8_t recordBytes[4 * kSetWords];
    EncodeWords(record, recordBytes, kSetWords);
    if (WriteAside(kSetAside, recordBytes, sizeof recordBytes) != 0 || FlushSaveFolder() != 0 ||
        MoveFileExA(kSetAside, kSetFile, kMoveFlags) == FALSE) {
        DiscardAsides();
        return -1;
    }
    // The new save is in force. A file that cannot take its place now stays beside it, where a
    // load reads it and the next start or save moves it in.
    for (int i = 0; i < kFileCount; ++i)
        if (MoveFileExA(kAsideFiles[i], kFiles[i], kMoveFlags) == FALSE) break;
    return 0;
}

int ReadMachineSave(MachineSave* save) {
    uint64_t sums[kFileCount];
    const int recorded = ReadSetRecord(sums);
    if (recorded < 0) return -1;
    int32_t* words[kFileCount];
    FileWords(*save, words);
    for (int i = 0; i < kFileCount; ++i) {
        uint8_t bytes[4 * kMostWords + 1];
        const bool read = recorded == 0 ? ReadExactly(kFiles[i], bytes, 4 * kWords[i])
                                        : ReadRecorded(kFiles[i], i, sums[i], bytes) ||
                                              ReadRecorded(kAsideFiles[i], i, sums[i], bytes);
        if (!read) return -1;
        DecodeWords(bytes, words[i], kWords[i]);
    }
    return MachineSaveValid(*save) ? 0 : -1;
}

bool MachineSaveValid(const MachineSave& save) {
    const MachineState& m = save.machine;
    static_assert(sizeof m == sizeof kPlayRanges / sizeof kPlayRanges[0] * 4);
    if (!AllIn(&m.setting, kPlayRanges, 30) || !AllIn(&save.extra.qzGamesLeft, kExtraRanges, 3))
        return false;
    if (m.noticeLamp != 0 && m.noticeLamp != kNoticeLampLit) return false;
    if (!In(save.investment, kInvestment)) return false;
    for (int32_t sample : save.slumpSamples)
        if (!In(sample, kSlumpSample)) return false;
    return true;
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
