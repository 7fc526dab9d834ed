/*
 * Runs the draws of one game over the machine's state words: it spends stocks from earlier games,
 * picks this game's role, then adds new stocks. RunGameLottery calls the helpers in an order they
 * depend on, since they pass results through roleFlag, playMode, pendingTrigger and the stock
 * counts. A stocked BIG or REG first needs a trigger, whose lead-in must grow past
 * kLeadInEffective before the bonus role is given. DrawNoticeLamp runs apart from this and reads
 * the trigger and lead-in left behind. GameRandomUpTo(n) gives 0 to n inclusive, so a test for 0
 * hits once in n + 1.
 */
#include "game/lottery.h"

#include <algorithm>

#include "game/game_random.h"
#include "game/machine_state.h"

// Setting 1 draws the four-medal cherry on 215 of 32767 values, about 1 in 152, and stocks a BIG
// on the 74 even values below 148, about 1 in 443.
const SettingOdds kSettingOdds[6] = {
    {215, 3, 7, 4, 148}, {292, 2, 3, 4, 156}, {215, 3, 7, 3, 172},
    {292, 2, 3, 3, 181}, {215, 2, 7, 2, 192}, {255, 1, 3, 2, 199},
};

const SmallRoleOdds kSmallRoleOdds[2] = {
    {356, 12, 7, 1, 102},  // QZ stock below 3
    {400, 13, 74, 9, 87},  // 3 or more
};

namespace {

constexpr int32_t kQzReleaseBase = 255;
constexpr int32_t kQzLengthBase = 15;
constexpr int32_t kQzLengthSpread = 15;
constexpr int32_t kBatchLengthSpread = 5;
constexpr int32_t kHyperTriggerDraw = 34;
constexpr int32_t kHyperTriggerHits = 2;
constexpr int32_t kCeilingCherryDraw = 71;
constexpr int32_t kCeilingCherryGainSpread = 3;
constexpr int32_t kBonusTriggerDraw = 29;
constexpr int32_t kLeadInLimit = 12;
constexpr int32_t kLeadInSpread = 2;
constexpr int32_t kStockEffectDraw = 2;
constexpr int32_t kNoticeLampDraw = 300;

bool IsQzTime(int32_t playMode) {
    return playMode >= kModeQz && playMode <= kModeHyperQz;
}

// A QZ time or hyper QZ that starts from normal play or a bonus counts its medals afresh.
void StartSection(const MachineState& m, MachineExtraState& x) {
    // Reads playMode as the mode being left, so callers run it before they set the new one.
    if (m.playMode == kModeNormal || m.playMode > kModeHyperQz) x.sectionMedals = 0;
}

void FireHyperQz(MachineState& m, MachineExtraState& x) {
    StartSection(m, x);
    m.playMode = kModeHyperQz;
    // Thirty games, whatever a QZ time it interrupts had left.
    x.qzGamesLeft = kHyperQzGames;
    m.hyperQzStock -= 1;
    m.pendingTrigger = kTriggerNone;
    m.qzActivations += 1;
}

void ReleaseStocks(MachineState& m, MachineExtraState& x) {
    // The chance grows with stock and setting: 2 stocks at setting 3 make the bound 2 * 3 + 255 =
    // 261 of 32767 values.
    const int32_t r = GameRandomUpTo(kLotteryRange);
    if (r < m.qzStock * m.setting + kQzReleaseBase && m.playMode < kModeHyperQz && m.qzStock > 0 &&
        m.pendingTrigger == kTriggerNone) {
        StartSection(m, x);
        if (m.playMode < kModeQz) m.playMode = kModeQz;
        if (GameRandomUpTo(OddsForSetting(m.setting).superQzDraw) == 0) m.playMode = kModeSuperQz;
        x.qzGamesLeft += kQzLengthBase + GameRandomUpTo(kQzLengthSpread);
        m.qzStock -= 1;
        m.qzActivations += 1;
    }
    if (m.hyperQzStock > 0 && GameRandomUpTo(kHyperTriggerDraw) < kHyperTriggerHits &&
        m.playMode == kModeNormal && m.pendingTrigger == kTriggerNone)
        m.pendingTrigger = kTriggerHyperQz;
    // The previous game's two-medal cherry releases a batch, keeping one stock back.
    if (m.qzStock > 1 && m.roleFlag == kRoleCherry2) {
        StartSection(m, x);
        m.playMode = kModeQz;
        const int32_t k = 1 + GameRandomUpTo(m.qzStock - 1);
        // One length draw serves the whole batch: k = 3 and a draw of 2 give 3 * 17 = 51 games.
        x.qzGamesLeft += k * (kQzLengthBase + GameRandomUpTo(kBatchLengthSpread));
        m.qzStock -= k;
        m.qzActivations += k;
    }
}

// Makes each draw in turn and lets a later hit replace an earlier one, so the two-medal cherry
// outranks the replay, then the ten, then the fifteen.
void DrawSmallRoles(MachineState& m) {
    const SmallRoleOdds& odds = kSmallRoleOdds[m.qzStock < 3 ? 0 : 1];
    m.roleFlag = kRoleNone;
    if (GameRandomUpTo(kLotteryRange) < odds.fifteenBelow) m.roleFlag = kRoleFifteen;
    if (GameRandomUpTo(odds.tenDraw) == 0) m.roleFlag = kRoleTen;
    if (GameRandomUpTo(odds.replayDraw) < odds.replayHits) m.roleFlag = kRoleReplay;
    if (GameRandomUpTo(kLotteryRange) < odds.cherry2Below && m.pendingTrigger == kTriggerNone)
        m.roleFlag = kRoleCherry2;
}

void DrawCherry4(MachineState& m) {
    const SettingOdds& odds = OddsForSetting(m.setting);
    if (GameRandomUpTo(kLotteryRange) < odds.cherry4Below) {
        m.roleFlag = kRoleCherry4;
        if (GameRandomUpTo(odds.qzGainDraw) == 0)
            m.qzStock += 1 + GameRandomUpTo(odds.qzGainSpread);
        if (m.playMode == kModeQz || m.playMode == kModeSuperQz) m.hyperQzStock += 1;
    }
    // Past the ceiling a second, separate draw hits 1 time in 72; both can hit in one game and
    // their gains add up.
    if (m.gamesSinceBonus > kCeilingGames && GameRandomUpTo(kCeilingCherryDraw) == 0) {
        m.roleFlag = kRoleCherry4;
        m.qzStock += 1 + GameRandomUpTo(kCeilingCherryGainSpread);
        if (m.playMode == kModeQz || m.playMode == kModeSuperQz) m.hyperQzStock += 1;
    }
}

void DrawBonusTriggers(MachineState& m) {
    if (m.bigStock > 0 && GameRandomUpTo(kBonusTriggerDraw) == 0 &&
        m.pendingTrigger == kTriggerNone && m.playMode == kModeNormal)
        m.pendingTrigger = kTriggerBig;
    // The BIG draw goes first, so a BIG trigger set just above shuts the REG out.
    if (m.regStock > 0 && GameRandomUpTo(kBonusTriggerDraw) == 0 &&
        m.pendingTrigger == kTriggerNone && m.playMode == kModeNormal)
        m.pendingTrigger = kTriggerReg;
    // Grows from the very game that sets the trigger. From 0, steps of 3 reach 9, where the
    // trigger is due, on the third game and steps of 1 on the ninth; the highest value is 11 + 3 =
    // 14.
    if (m.pendingTrigger != kTriggerNone && m.bonusLeadIn < kLeadInLimit)
        m.bonusLeadIn += 1 + GameRandomUpTo(kLeadInSpread);
}

void SetFourthReel(MachineState& m, int32_t action, int32_t pattern, int32_t lamp,
                   int32_t direction) {
    m.fourthReelAction = action;
    m.fourthReelPattern = pattern;
    m.fourthReelLamp = lamp;
    m.fourthReelDirection = direction;
}

// The fourth-reel hint of a normal game, by its role and the stocks.
void ChooseFourthReelEffect(MachineState& m, bool leftTheLever, LotteryOutcome& out) {
    if (m.playMode == kModeNormal && m.pendingTrigger == kTriggerNone && !leftTheLever) {
        const int32_t d = GameRandomUpTo(53);
        if (d < m.setting && m.roleFlag > kRoleNone) {
            m.fourthReelAction = kFourthRunning;
            switch (m.roleFlag) {
                case kRoleReplay: {
                    const int32_t pattern = GameRandomUpTo(1) == 0 ? 2 : 6;
                    const int32_t lamp = m.bigStock == 0 ? 1 : 0;
                    SetFourthReel(m, kFourthRunning, pattern, lamp, GameRandomUpTo(1));
                    break;
                }
                case kRoleCherry2:
                    SetFourthReel(m, kFourthRunning, 5, 0, m.qzStock < 3 ? 1 : 0);
                    break;
                case kRoleTen: {
                    const int32_t pattern = GameRandomUpTo(2) == 0 ? 2 : 6;
                    SetFourthReel(m, kFourthRunning, pattern, 1, GameRandomUpTo(1));
                    break;
                }
                case kRoleCherry4:
                    SetFourthReel(m, kFourthRunning, m.qzStock < 4 ? 5 : 1, 1,
                                  m.setting < 5 ? 1 : 0);
                    break;
                case kRoleFifteen:
                    m.fourthReelPattern = 0;
                    break;
            }
            if (m.bigStock + m.regStock + m.hyperQzStock > 0 && GameRandomUpTo(5) == 0)
                SetFourthReel(m, kFourthRunning, GameRandomUpTo(2) == 0 ? 8 : 9, 0, 0);
        } else if (m.roleFlag == kRoleFifteen) {
            int32_t pattern = GameRandomUpTo(1) == 0 ? 6 : 9;
            if (GameRandomUpTo(5) == 0) pattern = 8;
            SetFourthReel(m, kFourthRunning, pattern, 1, GameRandomUpTo(1));
        }
        if (m.roleFlag == kRoleNone) {
            if (GameRandomUpTo(63) == 0) SetFourthReel(m, kFourthRunning, 0, 1, 1);
            if (GameRandomUpTo(799) == 0) {
                m.fourthReelAction = kFourthDrawOnce;
                m.fourthReelLamp = 1;
                m.fourthReelDirection = 0;
                out.stillPicture = true;
            }
            if (GameRandomUpTo(111) == 0) {
                // A QZ stock of 0 to 2 shows pattern 0, 3 to 7 pattern 1, 8 or more pattern 5;
                // from 12 on the lamp word is 0 too.
                const int32_t pattern = m.qzStock < 3 ? 0 : m.qzStock <= 7 ? 1 : 5;
                SetFourthReel(m, kFourthRunning, pattern, m.qzStock > 11 ? 0 : 1, 0);
            }
        }
    } else if ((m.pendingTrigger != kTriggerNone || leftTheLever) && m.bonusLeadIn < 9) {
        if (GameRandomUpTo(3) < 3) {
            if (GameRandomUpTo(2) == 0) {
                const int32_t pattern = GameRandomUpTo(1) == 0 ? 0 : 4;
                SetFourthReel(m, kFourthRunning, pattern, GameRandomUpTo(1), 0);
            }
        } else {
            if (GameRandomUpTo(2) == 0) m.fourthReelAction = kFourthRunning;
            m.fourthReelPattern = 8;
            m.fourthReelLamp = GameRandomUpTo(1);
            m.fourthReelDirection = 0;
        }
    }
}

void StockBigWithShake(MachineState& m) {
    m.bigStock += 1;
    // Marks the game only: RunGameLottery replaces this role again in normal play and QZ times,
    // while the stock stays.
    m.roleFlag = kRoleBig;
    if (GameRandomUpTo(kStockEffectDraw) == 0 && m.playMode == kModeNormal) {
        m.fourthReelAction = kFourthRunning;
        m.fourthReelPattern = 8;
    }
}

void DrawBonusStocks(MachineState& m) {
    // The ceiling and this draw, which is used last, can both hit and stock two BIGs in one game.
    const int32_t r = GameRandomUpTo(kLotteryRange);
    // The ceiling: from the 1561st game without a bonus, every game stocks a BIG.
    if (m.gamesSinceBonus > kCeilingGames) StockBigWithShake(m);
    if (GameRandomUpTo(kLotteryRange) < kRegStockBelow) {
        m.regStock += 1;
        m.roleFlag = kRoleReg;
    }
    if (r % 2 == 0 && r < OddsForSetting(m.setting).bigBelow) StockBigWithShake(m);
}

}  // namespace

const SettingOdds& OddsForSetting(int32_t setting) {
    return kSettingOdds[std::clamp(setting, 1, 6) - 1];
}

LotteryOutcome RunGameLottery(MachineState& m, MachineExtraState& x, bool leftTheLever) {
    LotteryOutcome out{false, false};
    if (m.bonusLeadIn > kLeadInEffective && m.pendingTrigger == kTriggerHyperQz) FireHyperQz(m, x);
    // Tested before the count goes down, so a hyper QZ gets its 30 games when no batch is released
    // into it: the call that fires it leaves 29, the thirtieth leaves 0 and the next one ends it.
    if (x.qzGamesLeft < 1 && IsQzTime(m.playMode)) {
        out.qzTimeEnded = true;
        m.playMode = kModeNormal;
        m.pendingTrigger = kTriggerNone;
        m.bonusLeadIn = 0;
    } else if (x.qzGamesLeft >= 1) {
        x.qzGamesLeft -= 1;
    }
    // QZ stocks wait while a BIG or REG is in stock. roleFlag still holds the previous game's role
    // here, which the batch release reads, so this must come before DrawSmallRoles.
    if (m.bigStock < 1 && m.regStock < 1) ReleaseStocks(m, x);
    DrawSmallRoles(m);
    DrawCherry4(m);
    DrawBonusTriggers(m);
    // The effect draws set only what they hit, so last game's action and pattern are cleared
    // first. DrawBonusStocks follows the role hints because it overwrites the roleFlag they read.
    m.fourthReelAction = kFourthIdle;
    m.fourthReelPattern = 0;
    ChooseFourthReelEffect(m, leftTheLever, out);
    DrawBonusStocks(m);
    if (IsQzTime(m.playMode)) {
        // Every QZ game pays ten unless a cherry or a bonus stock was drawn.
        if (m.roleFlag == kRoleCherry4 || m.roleFlag == kRoleReg || m.roleFlag == kRoleBig)
            m.roleFlag = kRoleNone;
        else
            m.roleFlag = kRoleTen;
        x.qzFirstStopSide = GameRandomUpTo(1);
    }
    // A bonus just stocked is not paid at once; a due trigger gives its bonus role.
    if (m.playMode == kModeNormal && m.roleFlag > kRoleFifteen) m.roleFlag = kRoleNone;
    // A small role drawn this game holds a due bonus back for a later one.
    if (m.playMode == kModeNormal && m.roleFlag == kRoleNone && m.bonusLeadIn > kLeadInEffective) {
        if (m.pendingTrigger == kTriggerBig) m.roleFlag = kRoleBig;
        if (m.pendingTrigger == kTriggerReg) m.roleFlag = kRoleReg;
    }
    if (m.playMode == kModeQz) {
        SetFourthReel(m, kFourthRunning, 3, 1, 1);
    } else if (m.playMode == kModeSuperQz || m.playMode == kModeHyperQz) {
        // The direction tells which reel to stop first: right for reel 2, left for reel 3. A plain
        // QZ, above, runs right whatever the side.
        SetFourthReel(m, kFourthRunning, 3, 1, x.qzFirstStopSide == 0 ? 1 : 0);
    }
    return out;
}

bool DrawNoticeLamp(MachineState& m) {
    if ((m.pendingTrigger != kTriggerReg && m.pendingTrigger != kTriggerBig) ||
        m.bonusLeadIn <= kLeadInEffective)
        return false;
    if (GameRandomUpTo(kNoticeLampDraw) != 0 || m.playMode != kModeNormal) return false;
    m.noticeLamp = kNoticeLampLit;
    // Once the sound has played, a further hit lights the lamp again but returns false.
    if (m.noticeSoundPlayed != 0) return false;
    m.noticeSoundPlayed = 1;
    return true;
}
