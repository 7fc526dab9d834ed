// What the slot screen calls of the info screens, the machine saves and the tip panel. Until
// they land, the info screens do nothing.
#pragma once

#include <cstdint>

struct SlotScreen;

// InfoScreenMode.
constexpr int32_t kInfoKeyHelp = 0;
constexpr int32_t kInfoDataAnalysis = 1;
constexpr int32_t kInfoSlumpGraph = 2;
constexpr int32_t kInfoScreenSaver = 3;

void ShowInfoScreen(SlotScreen& s, int32_t mode);
// Mode 0 saves the machine, 1 loads it; a load that is refused changes nothing.
void SaveLoadMachineState(SlotScreen& s, int32_t mode);
// The tip panel of the lower right corner for the day's game count.
void DrawTipPanel(SlotScreen& s);
