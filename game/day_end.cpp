/*
 * Settles a day in the player's record by one of two paths: a day skipped, or a day booked from
 * the machine and charged for living afterwards.
 */
#include "game/day_end.h"

#include "game/day_events.h"
#include "game/player_record.h"

int EndDayWithoutPlaying(PlayerRecord* record) {
    ShiftDayBalances(record);
    AdvanceDay(record);
    // The balances and the day have moved on even when this returns.
    if (record->money <= 0) return kDayEndNoPanel;
    int panel;
    if (record->hasMoneyMallet > 0) {
        record->dayBalances[0] = 0;
        panel = kDayEndMallet;
    } else {
        record->money = AddMoney(record->money, -kLivingCost);
        record->dayBalances[0] = -kLivingCost;
        panel = kDayEndLivingCost;
    }
    MoveEventsOn(record);
    return panel;
}

void BookDayAtMachine(PlayerRecord* record, int32_t balance, int32_t reelSpeed) {
    record->money = AddMoney(record->money, balance);
    ShiftDayBalances(record);
    record->dayBalances[0] = balance;
    MoveEventsOn(record);
    record->reelSpeed = reelSpeed;
}

int ChargeLivingCostAfterMachine(PlayerRecord* record) {
    if (record->money <= 0 || record->hasMoneyMallet > 0) return 0;
    record->money = AddMoney(record->money, -kLivingCost);
    // Added to the balance in slot 0, not stored over it: a day's winnings stay visible, less the
    // cost.
    record->dayBalances[0] = AddMoney(record->dayBalances[0], -kLivingCost);
    return 1;
}

bool IsGameOver(const PlayerRecord& record) {
    return record.money < 0;
}
