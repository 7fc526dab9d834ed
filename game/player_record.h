// The player's progress, saboten.dat: 21 little-endian 32-bit words with a checksum over the
// first twelve.
#pragma once

#include <cstdint>

struct PlayerRecord {
    int32_t money;           // yen; may become negative
    int32_t dayBalances[7];  // [0] one day ago (newest) .. [6] seven days ago
    int32_t monthCount;      // grows each time the day passes 31
    int32_t day;             // 1 .. 31
    int32_t reserved40;
    int32_t reserved44;
    int32_t reserved48;
    int32_t yesterdayEvent;  // DayEvent 0 .. 5
    int32_t todayEvent;      // sets the machine's setting range
    int32_t tomorrowEvent;   // shown in advance
    int32_t reserved64;
    int32_t checksum;        // PlayerRecordChecksum
    int32_t hasMoneyMallet;  // 1: no living cost
    int32_t hasSettingKey;   // 1: keys 1 to 6 set the machine's setting
    int32_t reelSpeed;       // milliseconds per reel step, 1 .. 100
};

constexpr int kPlayerRecordWords = 21;
constexpr int kPlayerRecordBytes = 4 * kPlayerRecordWords;
constexpr int32_t kStartMoney = 30000;
constexpr int32_t kLivingCost = 2000;
constexpr int32_t kDefaultReelSpeed = 9;
constexpr int32_t kMinReelSpeed = 1;
constexpr int32_t kMaxReelSpeed = 100;
constexpr int32_t kLastDayOfMonth = 31;

// Outcomes of LoadPlayerRecord.
constexpr int kRecordLoaded = 0;
constexpr int kRecordMissing = -1;
constexpr int kRecordRefused = -2;  // the checksum does not match

// A new game: 30000 yen, day 1, no items, reel speed 9, tomorrow's event drawn from 0 to 5.
void NewPlayerRecord(PlayerRecord* record);

// Half the wrapping sum of the first twelve words (money to reserved48), toward zero.
int32_t PlayerRecordChecksum(const PlayerRecord& record);

// Reads saboten.dat over `record` (a short file leaves the rest as it was) and tests the
// checksum. A loaded record has its words outside the checksum brought into range.
int LoadPlayerRecord(PlayerRecord* record);

// Sets the checksum and writes saboten.dat; the last good file stays when this fails. 0 or -1.
int SavePlayerRecord(PlayerRecord* record);

// The events to 0 .. 5, the items to 0 or 1 and the reel speed to 1 .. 100: the checksum does
// not cover them, and they index pictures and pace loops.
void BringUncheckedWordsIntoRange(PlayerRecord* record);

// Money arithmetic that stops at the ends of the 32-bit range instead of wrapping round.
int32_t AddMoney(int32_t money, int32_t amount);

// [6..1] take [5..0]; [0] is left as it was.
void ShiftDayBalances(PlayerRecord* record);
// After day 31 comes day 1 of the next month.
void AdvanceDay(PlayerRecord* record);
