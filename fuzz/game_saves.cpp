// The game's own files on outside bytes: kidou.dat and saboten.dat as the game reads them, then
// the days, the shop and a save of whatever record was taken. The first byte tells how many of
// the following bytes are kidou.dat (up to 15); the rest is saboten.dat.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "game/day_end.h"
#include "game/game_random.h"
#include "game/player_record.h"
#include "game/shop.h"
#include "game/startup_options.h"

namespace {

int32_t FixedDraw(int32_t n) {
    return n / 2;
}

void Write(const char* path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool InRange(int32_t v, int32_t low, int32_t high) {
    return v >= low && v <= high;
}

char g_dir[] = "/tmp/doriz-fuzz-saves-XXXXXX";

void RemoveWorkDirectory() {
    for (const char* name : {"kidou.dat", "saboten.dat", "kidou.dat.new", "saboten.dat.new"})
        std::remove((std::string(g_dir) + "/" + name).c_str());
    rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0) std::abort();
    std::atexit(RemoveWorkDirectory);
    SetGameRandomSource(&FixedDraw);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t optionBytes = data[0] & 15u;
    const size_t rest = size - 1;
    const size_t kidou = optionBytes < rest ? optionBytes : rest;
    Write("kidou.dat", data + 1, kidou);
    Write("saboten.dat", data + 1 + kidou, rest - kidou);

    StartupOptions options{};
    ReadStartupOptions(&options);
    Require(InRange(options.soundOn, 0, 1) && InRange(options.windowMode, 0, 1), "options");

    PlayerRecord record;
    NewPlayerRecord(&record);
    if (LoadPlayerRecord(&record) != kRecordLoaded) return 0;
    Require(PlayerRecordChecksum(record) == record.checksum, "checksum");
    Require(InRange(record.yesterdayEvent, 0, 5) && InRange(record.todayEvent, 0, 5) &&
                InRange(record.tomorrowEvent, 0, 5),
            "events");
    Require(InRange(record.hasMoneyMallet, 0, 1) && InRange(record.hasSettingKey, 0, 1), "items");
    Require(InRange(record.reelSpeed, 1, 100), "reel speed");

    // A few days and purchases of any record, then a save that reads back as it was.
    for (int i = 0; i < 3; ++i) EndDayWithoutPlaying(&record);
    BookDayAtMachine(&record, record.dayBalances[3], record.reelSpeed);
    ChargeLivingCostAfterMachine(&record);
    AdvanceDay(&record);
    BuyShopItem(&record, kShopRowKey);
    IsGameOver(record);
    Require(SavePlayerRecord(&record) == 0, "save");
    PlayerRecord again;
    NewPlayerRecord(&again);
    Require(LoadPlayerRecord(&again) == kRecordLoaded, "reload");
    Require(std::memcmp(&again, &record, sizeof record) == 0, "round trip");
    return 0;
}
