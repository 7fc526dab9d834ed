// The library's frame: start-up and shut-down of every module, under the API lock.
#pragma once

#include <cstdint>

int StartUpLibrary();
int ShutDownLibrary();
int InitializeSystem();
int TerminateSystem();
int LogSystemInformation();

// Loads the system libraries of the start-up table that are not loaded yet ("ws2_32.dll",
// "Imm32.dll", "winmm.dll", "ole32.dll", "comctl32.dll"); with `late` also "dwmapi.dll"
// and "User32.dll".
void LoadSystemLibraryTable(bool late);
void FreeSystemLibraryTable();
