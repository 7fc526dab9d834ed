// Keys and timing shared by the lever waits and reel loops of normal games and bonuses.
#pragma once

#include <cstdint>

struct SlotScreen;

// DirectInput scan codes of the slot screen.
constexpr int kKeyEsc = 0x01;
constexpr int kKeyH = 0x23;
constexpr int kKeyJ = 0x24;
constexpr int kKeyK = 0x25;
constexpr int kKeyL = 0x26;
constexpr int kKeyF1 = 0x3B;
constexpr int kKeyF2 = 0x3C;
constexpr int kKeyF3 = 0x3D;
constexpr int kKeyF4 = 0x3E;
constexpr int kKeyF6 = 0x40;
constexpr int kKeyF8 = 0x42;
constexpr int kKeyF12 = 0x58;
constexpr int kKeyPageUp = 0xC9;
constexpr int kKeyPageDown = 0xD1;
constexpr int kKeyDigit1 = 0x02;  // 1 .. 6 follow

constexpr int32_t kLeverPassMs = 80;
// The automatic lever pulls after this many reel steps' time.
constexpr int32_t kAutoLeverSteps = 32;

// PageUp slows the reels by a millisecond a step and PageDown speeds them, at most once every
// 51 ms since `t0`, which a change moves on.
void ChangeReelSpeedByKeys(SlotScreen& s, int32_t* t0);

// F4 (automatic play until a BIG is due) or F12 (long automatic play) switches automatic play
// on with that mode or off; waits for the key's release and clicks.
void ToggleAutoPlay(SlotScreen& s, int key, int32_t mode);

// Plays an effect in the background from its start, when sound is on.
void PlayEffect(const SlotScreen& s, int effect);
// The same, only when it is not playing already.
void PlayEffectUnlessPlaying(const SlotScreen& s, int effect);
// Pumps messages until the key is up; false when the program must end.
bool WaitForKeyRelease(int key);

// Reels with a stop requested or spinning add up their run states.
int32_t RunStateSum(const SlotScreen& s);
// Every reel in run state above 0 moves 15 px and is drawn.
void AdvanceSpinningReels(SlotScreen& s);
void WrapReelPositions(SlotScreen& s);
// The first of J, K, L that is down requests its reel's stop when it spins; with none of them,
// true when Esc is down (the reel loop ends).
bool ReadStopKeys(SlotScreen& s);

// The follow-up of the fourth reel after the reels stopped: it runs while its action is at
// least `whileAtLeast`, a step per reel step.
void RunFourthReelOut(SlotScreen& s, int32_t whileAtLeast);
