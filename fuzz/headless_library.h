// A stand-in for the library's functions that the game calls, for targets that play the game
// itself: nothing is drawn or heard, time is a counter that the waits move on, H is held
// down and no other key, and every random number comes from the target's input. The game
// then plays a bonus in microseconds where the library on the scripted host takes minutes.
// Included by one target only; it links the game and the platform layer without the library.
#pragma once

#include <cstdint>
#include <cstring>

#include "library/doriz.h"

namespace headless {

// The random numbers: four bytes each while the input lasts, then a fixed sequence.
inline const uint8_t* g_draws = nullptr;
inline size_t g_drawBytes = 0;
inline uint64_t g_sequence = 0;
inline uint64_t g_nowUs = 0;

inline void TakeDrawsFrom(const uint8_t* data, size_t size) {
    g_draws = data;
    g_drawBytes = size;
    g_sequence = size;
}

constexpr int kHeldKey = 0x23;  // H: the lever of every game is pulled at once
constexpr int kAnyKey = 0x1C;

}  // namespace headless

int32_t RandomUpTo(int32_t n) {
    using namespace headless;
    uint32_t w = 0;
    if (g_drawBytes >= 4) {
        w = static_cast<uint32_t>(g_draws[0]) | static_cast<uint32_t>(g_draws[1]) << 8 |
            static_cast<uint32_t>(g_draws[2]) << 16 | static_cast<uint32_t>(g_draws[3]) << 24;
        g_draws += 4;
        g_drawBytes -= 4;
    } else {
        g_sequence = g_sequence * 6364136223846793005ull + 1442695040888963407ull;
        w = static_cast<uint32_t>(g_sequence >> 32);
    }
    // As the library scales its word to 0..n.
    const int64_t range = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
    return static_cast<int32_t>((static_cast<int64_t>(w) * range) >> 32);
}

// Each reading of the clock moves it on a microsecond, as the scripted host's does, so that a
// loop that only looks at the time still ends.
int32_t GetTickMilliseconds() {
    headless::g_nowUs += 1;
    return static_cast<int32_t>((headless::g_nowUs / 1000) & 0x7FFFFFFFu);
}
int WaitMilliseconds(int32_t milliseconds) {
    if (milliseconds > 0) headless::g_nowUs += static_cast<uint64_t>(milliseconds) * 1000;
    return 0;
}
int PumpWindowMessages() {
    return 0;
}

int IsKeyDown(int dik) {
    return dik == headless::kHeldKey ? 1 : 0;
}
int ReadAllKeyStates(uint8_t* buffer) {
    std::memset(buffer, 0, 256);
    buffer[headless::kHeldKey] = 1;
    return 0;
}
int WaitForAnyKey() {
    return headless::kAnyKey;
}
int PollAnyInput(int) {
    return headless::kAnyKey;
}

uint32_t MakeColorValue(int r, int g, int b) {
    return static_cast<uint32_t>((r & 255) << 16 | (g & 255) << 8 | (b & 255));
}
int DrawTextAt(int, int, const char*, uint32_t, uint32_t) {
    return 0;
}
int DrawIntegerAt(int, int, int, int, uint32_t, uint32_t) {
    return 0;
}
int DrawDecimalAt(int, int, double, int, uint32_t, uint32_t) {
    return 0;
}
int DrawGraphAt(int, int, int, int) {
    return 0;
}
int DrawSegment(int, int, int, int, uint32_t, int) {
    return 0;
}
int DrawRectangle(int, int, int, int, uint32_t, int) {
    return 0;
}
int SetTintRGB(int, int, int) {
    return 0;
}
int SetClipRect(int, int, int, int) {
    return 0;
}
int SetBlendState(int, int) {
    return 0;
}
int SetDrawFilterMode(int) {
    return 0;
}
int SetDefaultFontSize(int) {
    return 0;
}
int SetDefaultFontThickness(int) {
    return 0;
}
int LoadGraphFile(const char*, int) {
    return -1;
}
int LoadDivGraphFile(const char*, int total, int, int, int, int, int* handles, int) {
    for (int i = 0; i < total; ++i) handles[i] = -1;
    return -1;
}
int DeleteAllGraphs(int) {
    return 0;
}
int SelectDrawTarget(int) {
    return 0;
}
int PresentBackScreen() {
    return 0;
}

int LoadSoundFile(const char*, int, int) {
    return -1;
}
int PlaySoundHandle(int, int, int) {
    return -1;
}
int StopSoundHandle(int) {
    return -1;
}
int IsSoundHandlePlaying(int) {
    return 0;
}
int DeleteSoundHandle(int) {
    return -1;
}
int PlaySoundFile(const char*, int) {
    return -1;
}
int PlayMusicFile(const char*, int) {
    return -1;
}
int StopMusicFile() {
    return 0;
}
int IsMusicFilePlaying() {
    return 0;
}

int StartUpLibrary() {
    return 0;
}
int ShutDownLibrary() {
    return 0;
}
int SetWindowTitleText(const char*) {
    return 0;
}
int ChangeWindowMode(int) {
    return 0;
}
int SetScreenResolution(int, int, int, int) {
    return 0;
}
