#include "game/slot_screen.h"

#include "game/day_end.h"
#include "game/menu_input.h"
#include "game/player_record.h"
#include "library/doriz.h"

// Until the machine is built, a day there plays no game: nothing is won or lost, and the day
// is booked as any other.
void RunSlotScreen(int32_t, PlayerRecord* record, int32_t*) {
    FillScreen(0, 0, 0);
    BookDayAtMachine(record, 0, record->reelSpeed);
    DeleteAllGraphs(0);
    WaitMilliseconds(10);
}
