#include "library/pending.h"

#include <cstring>

#define PLACEHOLDER __attribute__((weak))

PLACEHOLDER int SetupTheoraYuvTables() { return 0; }
PLACEHOLDER int InitializeDirectSound() { return -1; }
PLACEHOLDER int TerminateDirectSound() { return -1; }
PLACEHOLDER int StopMusicFile() { return 0; }
PLACEHOLDER int ProcessAllStreamSounds() { return -1; }
PLACEHOLDER int UpdateAllSamplePlayers() { return -1; }
PLACEHOLDER int PollDirectMusicSegments() { return -1; }
PLACEHOLDER int RestoreAllMovies() { return 0; }
PLACEHOLDER int OnMciNotify() { return 0; }
PLACEHOLDER int PauseAllMovies() { return 0; }
PLACEHOLDER int ResumeAllMovies() { return 0; }

namespace {
int g_screen_width, g_screen_height;
}
PLACEHOLDER int GetScreenSizeOrDefault(int* width, int* height) {
    if (width) *width = g_screen_width ? g_screen_width : 640;
    if (height) *height = g_screen_height ? g_screen_height : 480;
    return 0;
}
PLACEHOLDER int SetScreenSizeRequest(int width, int height) {
    g_screen_width = width;
    g_screen_height = height;
    return 0;
}
PLACEHOLDER int GetColorBitDepth() { return 16; }
PLACEHOLDER int GetDisplayModeCount() { return 2; }
PLACEHOLDER DisplayModeEntry* GetDisplayModeEntry(DisplayModeEntry* out, int index) {
    static const DisplayModeEntry modes[] = {{640, 480, 16, 60}, {640, 480, 32, 60}};
    if (index < 0 || index >= 2) *out = {-1, -1, -1, -1};
    else *out = modes[index];
    return out;
}
PLACEHOLDER int IsHardwareRenderingAllowed() { return 1; }
PLACEHOLDER int SetScreen320x240Emulation(int) { return 0; }
PLACEHOLDER int SetGraphRestoreCallback(void (*)()) { return 0; }
PLACEHOLDER int InitializeGraphics() { return 0; }
PLACEHOLDER int TerminateGraphics() { return 0; }
PLACEHOLDER int SelectDrawTarget(int) { return 0; }
PLACEHOLDER int InitModelSystem() { return 0; }
PLACEHOLDER int TerminateModelSystem() { return 0; }
PLACEHOLDER int TerminateSoftImages() { return 0; }
PLACEHOLDER int DeleteFontToHandle(int) { return -1; }

PLACEHOLDER int TickJoypadVibration() { return 0; }
PLACEHOLDER int InitKeyInput() { return 0; }
PLACEHOLDER int ProcessKeyInput() { return 0; }
PLACEHOLDER int PumpSocketMessages(int) { return 0; }
PLACEHOLDER int TerminateNetWork() { return 0; }
