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

// Writes the four files beside their places, then a record of what they hold, and then puts
// them in place. The record's taking its own place is the moment the new save takes effect:
// until then a load reads the old save, from then on the new one, even while some of its files
// still wait beside their places (a kill, or a file that cannot be replaced). 0 once the new
// save is in force, or -1 with the old one kept.
int WriteMachineSave(const MachineSave& save);

// Reads the four files and accepts them only when each has its exact size, every word is in
// its range, and, where a record exists, each file is the one the record names (beside its
// place when it has not reached it yet): a set made of two saves is refused. Files without a
// record, as earlier versions saved them, are taken as they are. 0, or -1 with `save`
// unspecified.
int ReadMachineSave(MachineSave* save);

// What a kill may have left: the files of a save in force are put in place, those of a save
// that never took effect removed. -1 when a file of the save in force could not be put in
// place (a save then keeps off it).
int TidyMachineSave();

// Every word in the range that the game's sums, products and counters hold.
bool MachineSaveValid(const MachineSave& save);

MachineSave GatherMachineSave(const SlotScreen& s);
