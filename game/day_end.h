// The end of a day in the player's record: the balances of the last seven days, the day count,
// the living cost and the next day's event.
#pragma once

#include <cstdint>

struct PlayerRecord;

// What the end of a day ended with １日を終える shows.
constexpr int kDayEndNoPanel = 0;     // no money: nothing charged, no new event
constexpr int kDayEndLivingCost = 1;  // the living cost was paid
constexpr int kDayEndMallet = 2;      // the money mallet paid it

// A day ended without playing: the balances move on and so does the day; with money above 0
// the living cost is charged (or the mallet pays it) and the events move on.
int EndDayWithoutPlaying(PlayerRecord* record);

// A day at the machine booked into the record: the balance added to the money and made the
// newest day's, the events moved on and the reel speed kept.
void BookDayAtMachine(PlayerRecord* record, int32_t balance, int32_t reelSpeed);

// The living cost after a day at the machine, taken from the money and that day's balance
// while the money is above 0 and the mallet is not owned; 1 when it was charged.
int ChargeLivingCostAfterMachine(PlayerRecord* record);

// GAME OVER at the end of a pass of the day menu: money below 0.
bool IsGameOver(const PlayerRecord& record);
