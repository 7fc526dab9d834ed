// The machine's state at the slot screen: the words a machine save keeps, the slot screen's
// other words, and the pictures and sounds it loaded. Every slot-screen function works on one
// SlotScreen.
#pragma once

#include <cstdint>

struct PlayerRecord;

// s_save\play.dat holds these 30 words in this order.
struct MachineState {
    int32_t setting;          // 1 .. 6
    int32_t gamesSinceBonus;  // counter slot 0
    int32_t totalGames;       // normal games of the day; counter slot 1
    int32_t medals;           // counter slot 2
    int32_t bigCount;
    int32_t regCount;
    int32_t qzActivations;
    int32_t highestBigGain;
    int32_t roleFlag;  // RoleFlag
    int32_t bigStock;
    int32_t regStock;
    int32_t reel1Pos;  // pixels, 0 .. 1259; the stop index is the position / 60
    int32_t reel2Pos;
    int32_t reel3Pos;
    int32_t qzStock;
    int32_t hyperQzStock;
    int32_t reserved;
    int32_t playMode;  // PlayMode
    int32_t noticeLamp;
    int32_t noticeSoundPlayed;
    int32_t bonusLeadIn;
    int32_t pendingTrigger;    // PendingTrigger
    int32_t fourthReelAction;  // FourthReelAction
    int32_t fourthReelPattern;
    int32_t fourthReelX;
    int32_t fourthReelLamp;
    int32_t fourthReelDirection;  // 1 right, 0 left
    int32_t autoPlayMode;         // AutoPlayMode
    int32_t balanceOffset;        // yen
    int32_t reelSpeed;            // ms per 15 px reel step, 1 .. 100
};
static_assert(sizeof(MachineState) == 120, "play.dat is 30 words");

// s_save\etc.dat.
struct MachineExtraState {
    int32_t qzGamesLeft;
    int32_t qzFirstStopSide;  // 0: reel 2 is the one to stop first in the QZ two-choice, 1: reel 3
    int32_t sectionMedals;    // won since the QZ time or bonus began, bets subtracted
};

// RoleFlag.
constexpr int32_t kRoleNone = 0;
constexpr int32_t kRoleReplay = 1;
constexpr int32_t kRoleCherry2 = 2;
constexpr int32_t kRoleTen = 3;
constexpr int32_t kRoleCherry4 = 4;
constexpr int32_t kRoleFifteen = 5;
constexpr int32_t kRoleReg = 6;
constexpr int32_t kRoleBig = 7;
constexpr int32_t kRoleJac = 8;
constexpr int32_t kRoleBigGame = 12;
// In a BIG game, role 1 lets the replays line up for a JAC-in.
constexpr int32_t kRoleJacIn = 1;

// PlayMode.
constexpr int32_t kModeNormal = 0;
constexpr int32_t kModeQz = 1;
constexpr int32_t kModeSuperQz = 2;
constexpr int32_t kModeHyperQz = 3;
constexpr int32_t kModeReg = 4;
constexpr int32_t kModeBig = 5;
constexpr int32_t kModeJacIn = 6;

// PendingTrigger.
constexpr int32_t kTriggerNone = 0;
constexpr int32_t kTriggerHyperQz = 1;
constexpr int32_t kTriggerReg = 2;
constexpr int32_t kTriggerBig = 3;

// FourthReelAction.
constexpr int32_t kFourthIdle = 0;
constexpr int32_t kFourthDrawOnce = 1;
constexpr int32_t kFourthRunning = 2;
constexpr int32_t kFourthStopping = 3;

// ReelRunState.
constexpr int32_t kReelStopped = 0;
constexpr int32_t kReelSpinning = 1;
constexpr int32_t kReelStopRequested = 3;

// AutoPlayMode.
constexpr int32_t kAutoOff = 0;
constexpr int32_t kAutoUntilBig = 1;  // F4
constexpr int32_t kAutoLong = 2;      // F12

constexpr int32_t kNoticeLampLit = 3;
constexpr int kSlumpSampleCount = 201;
constexpr int kReelCount = 3;

// Sound effects, in their load order.
enum EffectSound {
    kSoundCoinOut,
    kSoundGet2c,
    kSoundGet4c,
    kSoundGet10,
    kSoundGet10a,
    kSoundStopA,
    kSoundStopB,
    kSoundHummerA,
    kSoundHummerB,
    kSoundHummerC,
    kSoundSelect,
    kSoundFlashA,
    kSoundRoll4th,
    kEffectSoundCount
};

// Symbol pictures are kept by SymbolCode (1 .. 7); a code without a picture holds -1.
constexpr int kSymbolSlots = 8;

struct SlotGraphs {
    int32_t slotBack;
    int32_t betButton;
    int32_t symbols[kSymbolSlots];
    int32_t brightSymbols[kSymbolSlots];
    int32_t stopButtons[3];  // 0 unlit, 1 lit, 2 lit in the second colour
    int32_t digits[10];
    int32_t notice;
    int32_t resultBack;
    int32_t banners[5];
    int32_t fourthReel;
    int32_t setting;
};

struct SlotSounds {
    int32_t effects[kEffectSoundCount];
    int32_t qzMusic;
    int32_t bigMusic;
};

// The notice lamp's pulse: rising in alpha, then falling in tint.
struct LampPulse {
    int32_t value;
    int32_t falling;
};

struct SlotScreen {
    MachineState machine;
    MachineExtraState extra;
    int32_t slumpSamples[kSlumpSampleCount];  // the balance in yen every 15 games
    int32_t investment;                       // yen paid for medals today, 0 or less
    int32_t bigGamesLeft;
    int32_t jacInsLeft;
    int32_t reelRunState[kReelCount];
    int32_t leaveFlag;
    int32_t soundOn;
    uint8_t keyStates[256];
    LampPulse lamp;
    PlayerRecord* record;
    int32_t* windowMode;
    SlotGraphs graphs;
    SlotSounds sounds;
};

// A reel's position word, reel 0 .. 2.
inline int32_t& ReelPos(MachineState& m, int reel) {
    return (&m.reel1Pos)[reel];
}
inline int32_t ReelPos(const MachineState& m, int reel) {
    return (&m.reel1Pos)[reel];
}

// The machine of a new day before its setting and stocks are drawn: the reels on 7-7-7 on a
// diagonal, the fourth reel dark at rest, the reel speed the player's.
MachineState FreshMachineState(int32_t reelSpeed);
// Every word of the screen at the start of a day, the handles -1; the machine is fresh.
void ResetSlotScreen(SlotScreen* s, int32_t soundOn, PlayerRecord* record, int32_t* windowMode);
