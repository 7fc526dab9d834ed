/*
 * Converts the player record between its struct, 21 words and the encoded bytes of the save file,
 * and applies the rules for money and days. Loading decodes, tests the checksum and only then
 * clamps the words it does not cover; saving computes the checksum first. The money and day
 * functions change values in memory only, so progress lasts only once SavePlayerRecord has run.
 */
#include "game/player_record.h"

#include <cstring>
#include <limits>

#include "game/day_events.h"
#include "game/game_files.h"
#include "game/game_random.h"

// The struct is copied whole to and from the words, so its field order is the file format and it
// may hold no padding.
static_assert(sizeof(PlayerRecord) == kPlayerRecordBytes, "saboten.dat is 21 words");

namespace {

const char kRecordFile[] = "saboten.dat";
// Words 0 to 11, money through reserved44. The checksum field lies outside them, so storing it
// does not alter the sum.
constexpr int kChecksumWords = 12;

void ToWords(const PlayerRecord& record, int32_t* words) {
    std::memcpy(words, &record, sizeof record);
}

void FromWords(const int32_t* words, PlayerRecord* record) {
    std::memcpy(record, words, sizeof *record);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

}  // namespace

void NewPlayerRecord(PlayerRecord* record) {
    *record = PlayerRecord{};
    record->money = kStartMoney;
    record->day = 1;
    record->tomorrowEvent = GameRandomUpTo(kDayEventCount - 1);
    record->reelSpeed = kDefaultReelSpeed;
}

int32_t PlayerRecordChecksum(const PlayerRecord& record) {
    int32_t words[kPlayerRecordWords];
    ToWords(record, words);
    uint32_t sum = 0;
    for (int i = 0; i < kChecksumWords; ++i) sum += static_cast<uint32_t>(words[i]);
    // The sum becomes signed before it is halved: 0xFFFFFFFD is -3 and gives -1.
    return static_cast<int32_t>(sum) / 2;
}

int LoadPlayerRecord(PlayerRecord* record) {
    int32_t words[kPlayerRecordWords];
    // Filling the buffer from the caller's record first is what preserves the fields a short file
    // does not reach.
    ToWords(*record, words);
    uint8_t bytes[kPlayerRecordBytes];
    EncodeWords(words, bytes, kPlayerRecordWords);
    if (ReadGameFile(kRecordFile, bytes, kPlayerRecordBytes) < 0) return kRecordMissing;
    DecodeWords(bytes, words, kPlayerRecordWords);
    // The record is overwritten before the test, so after kRecordRefused it holds the refused
    // values, unclamped.
    FromWords(words, record);
    if (PlayerRecordChecksum(*record) != record->checksum) return kRecordRefused;
    BringUncheckedWordsIntoRange(record);
    return kRecordLoaded;
}

int SavePlayerRecord(PlayerRecord* record) {
    record->checksum = PlayerRecordChecksum(*record);
    int32_t words[kPlayerRecordWords];
    ToWords(*record, words);
    uint8_t bytes[kPlayerRecordBytes];
    EncodeWords(words, bytes, kPlayerRecordWords);
    return WriteGameFile(kRecordFile, bytes, kPlayerRecordBytes);
}

void BringUncheckedWordsIntoRange(PlayerRecord* record) {
    record->yesterdayEvent = Clamp(record->yesterdayEvent, 0, kDayEventCount - 1);
    record->todayEvent = Clamp(record->todayEvent, 0, kDayEventCount - 1);
    record->tomorrowEvent = Clamp(record->tomorrowEvent, 0, kDayEventCount - 1);
    record->hasMoneyMallet = record->hasMoneyMallet > 0 ? 1 : 0;
    record->hasSettingKey = record->hasSettingKey > 0 ? 1 : 0;
    record->reelSpeed = Clamp(record->reelSpeed, kMinReelSpeed, kMaxReelSpeed);
}

int32_t AddMoney(int32_t money, int32_t amount) {
    // Added in 64 bits so the overflow can be seen: 2147483000 + 1000 gives 2147483647.
    const int64_t sum = static_cast<int64_t>(money) + amount;
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(sum);
}

void ShiftDayBalances(PlayerRecord* record) {
    // Runs from the oldest entry down; going upwards would copy [0] into every place.
    for (int i = 6; i > 0; --i) record->dayBalances[i] = record->dayBalances[i - 1];
}

void AdvanceDay(PlayerRecord* record) {
    if (record->day >= kLastDayOfMonth) {
        // Counted as unsigned because signed overflow would be undefined.
        record->monthCount = static_cast<int32_t>(static_cast<uint32_t>(record->monthCount) + 1);
        record->day = 1;
    } else {
        record->day += 1;
    }
}
