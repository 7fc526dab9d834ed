// Functions of library modules that are not written yet, called by modules that are. Each
// has a weak placeholder in pending.cpp that does the least its callers need and logs
// nothing; a module that lands defines the real function (which wins over the weak one),
// moves the declaration into its own header and deletes the placeholder here.
#pragma once

#include <cstdint>

// Sound and movies.
int SetupTheoraYuvTables();
int InitializeDirectSound();
int TerminateDirectSound();
int StopMusicFile();
int ProcessAllStreamSounds();
int UpdateAllSamplePlayers();
int PollDirectMusicSegments();
int RestoreAllMovies();
int OnMciNotify();
int PauseAllMovies();
int ResumeAllMovies();

// Graphics.
struct DisplayModeEntry {
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t refresh;
};
int GetScreenSizeOrDefault(int* width, int* height);
int SetScreenSizeRequest(int width, int height);  // stores the requested screen size
int GetColorBitDepth();
int GetDisplayModeCount();
DisplayModeEntry* GetDisplayModeEntry(DisplayModeEntry* out, int index);
int IsHardwareRenderingAllowed();
int SetScreen320x240Emulation(int on);
int SetGraphRestoreCallback(void (*callback)());
int InitializeGraphics();
int TerminateGraphics();
int SelectDrawTarget(int target);
int InitModelSystem();
int TerminateModelSystem();
int TerminateSoftImages();
int DeleteFontToHandle(int font);

// Window extras, joypads, text input, sockets.
int TickJoypadVibration();
int InitKeyInput();
int ProcessKeyInput();
int PumpSocketMessages(int close_finished);
int TerminateNetWork();
