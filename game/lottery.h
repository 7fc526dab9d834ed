// The internal lottery of a normal game and the stock feature: the game's role, the QZ, hyper
// QZ, BIG and REG stocks and their releases, triggers and lead-ins, the QZ modes and the
// fourth-reel effect. Plain functions over the machine's words; every number is drawn with
// GameRandomUpTo.
#pragma once

#include <cstdint>

struct MachineState;
struct MachineExtraState;

// Per setting 1 .. 6 (index setting - 1).
struct SettingOdds {
    int32_t cherry4Below;  // RandomUpTo(32766) below this: the four-medal cherry
    int32_t qzGainDraw;    // RandomUpTo(this) == 0: the cherry also gains QZ stock
    int32_t qzGainSpread;  // the gain is 1 + RandomUpTo(this)
    int32_t superQzDraw;   // RandomUpTo(this) == 0: a release becomes super QZ
    int32_t bigBelow;      // an even draw below this stocks a BIG
};
extern const SettingOdds kSettingOdds[6];

// The small roles' odds, by QZ stock below 3 and 3 or more.
struct SmallRoleOdds {
    int32_t fifteenBelow;  // RandomUpTo(32766) below
    int32_t tenDraw;       // RandomUpTo(this) == 0
    int32_t replayDraw;    // RandomUpTo(this) below replayHits
    int32_t replayHits;
    int32_t cherry2Below;  // RandomUpTo(32766) below, with no trigger pending
};
extern const SmallRoleOdds kSmallRoleOdds[2];

constexpr int32_t kLotteryRange = 32766;  // RandomUpTo(32766): 32767 values
constexpr int32_t kRegStockBelow = 45;
constexpr int32_t kCeilingGames = 1560;  // games without a bonus before the ceiling
constexpr int32_t kHyperQzGames = 30;
constexpr int32_t kLeadInEffective = 8;  // lead-in above this: the trigger is due

const SettingOdds& OddsForSetting(int32_t setting);

// What the lottery leaves for the screen to do.
struct LotteryOutcome {
    bool qzTimeEnded;   // stop the QZ music
    bool stillPicture;  // draw the fourth reel lit once, now
};

// The lottery of one normal game, between the bet and the reels. `leftTheLever`: the lever
// wait ended by leaving.
LotteryOutcome RunGameLottery(MachineState& m, MachineExtraState& x, bool leftTheLever);

// The notice lamp's draw in a pass of the reel loop: true when the lamp lit for the first time
// (its sound plays and its pulse starts over).
bool DrawNoticeLamp(MachineState& m);
