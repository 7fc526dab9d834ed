// One day at the machine: the slot screen with its games, then the day's result.
#pragma once

#include <cstdint>

struct PlayerRecord;
struct SlotScreen;

// Plays a day at the machine and books its result into the record: the money, the balances,
// the events and the reel speed. Deletes every graph before it returns.
void RunSlotScreen(int32_t soundOn, PlayerRecord* record, int32_t* windowMode);

// One game at the machine: the counters and the tip panel, the lever wait with its keys, the
// bet, the lottery, the reels, the fourth reel's follow-up and the line evaluation, which plays
// a bonus that lines up.
void PlayGame(SlotScreen& s);

// The day's result screen, the day's `balance` among its figures.
void ShowDayResult(SlotScreen& s, int32_t balance);

// Loads the machine's pictures in their order, 10 ms apart (the setting's picture comes with
// the day's setting).
void LoadSlotPictures(SlotScreen& s);

// The day's balance in yen: the medals at 20 yen each and the money paid for them, less what
// a loaded machine brought with it.
int32_t DayBalance(const SlotScreen& s);

// The slot screen's state as the last day left it.
const SlotScreen& LastSlotScreen();
