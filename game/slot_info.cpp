#include "game/slot_info.h"

#include "game/machine_state.h"
#include "library/doriz.h"

// Placeholder: the pages come with their own module.

void ShowInfoScreen(SlotScreen&, int32_t) {}
