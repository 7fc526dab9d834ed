// The machine's save files in s_save: F6 stores the slot screen's machine, F8 brings it back.
#pragma once

#include <cstdint>

#include "game/machine_state.h"

// Everything the four files hold, in file order.
struct MachineSave {
    MachineState machine;                     // play.dat
    int32_t slumpSamples[kSlumpSampleCount];  // slump.dat
    int32_t investment;                       // sb.dat
    MachineExtraState extra;                  // etc.dat
};

// Writes the four files, each beside its old one first; only when all four are written are
// they put in place, so a failed save leaves the old set whole. 0, or -1.
int WriteMachineSave(const MachineSave& save);

// Reads the four files and accepts them only when each has its exact size and every word that
// picks from a table is in range. 0, or -1 with `save` unspecified.
int ReadMachineSave(MachineSave* save);

bool MachineSaveValid(const MachineSave& save);

MachineSave GatherMachineSave(const SlotScreen& s);
