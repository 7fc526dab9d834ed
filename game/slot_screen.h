// One day at the machine.
#pragma once

#include <cstdint>

struct PlayerRecord;

// Plays a day at the machine and books its result into the record: the money, the balances,
// the events and the reel speed. Deletes every graph before it returns.
void RunSlotScreen(int32_t soundOn, PlayerRecord* record, int32_t* windowMode);
