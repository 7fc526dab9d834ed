// The library's frame: start-up, shut-down and the per-frame message pump, each under the
// recursive, first-come-first-served API lock; and the one exit for unrecoverable failures.
#pragma once

#include <cstdint>

int StartUpLibrary();
int ShutDownLibrary();
int PumpWindowMessages();
void LockLibrary();
void UnlockLibrary();
int InitializeSystem();
int TerminateSystem();
[[noreturn]] void FatalErrorExit(const char* text);
[[noreturn]] void FatalErrorExitFormat(const char* format, ...);
int LogSystemInformation();

// Loads the system libraries of the start-up table that are not loaded yet ("ws2_32.dll",
// "Imm32.dll", "winmm.dll", "ole32.dll", "comctl32.dll"); with `late` also "dwmapi.dll"
// and "User32.dll".
void LoadSystemLibraryTable(bool late);
void FreeSystemLibraryTable();

// Message processing (message_pump.cpp).
int ProcessWindowMessages();
void WaitWhileInactive();
