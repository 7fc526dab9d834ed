// Role frequencies of the lottery with the machine's state frozen (normal play, no stock of
// BIG, REG or hyper QZ, no trigger, at most 1560 games since a bonus): counted over many
// draws, and in closed form from the thresholds. Shared by the tests and the benchmark.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "game/game_random.h"
#include "game/lottery.h"
#include "game/machine_state.h"

namespace game_test {

constexpr int kSimRoles = 6;  // roles 0 .. 5; bonus roles are never given in their own game

struct RoleFrequencies {
    std::array<double, kSimRoles> role{};  // the game's final role
    double bigStocked = 0;                 // a BIG stock drawn
    double regStocked = 0;
    double released = 0;  // QZ time released
};

// What the thresholds imply. A release makes the game a QZ game, whose role is ten unless a
// four-medal cherry or a bonus stock was drawn; otherwise the last of the small roles'
// draws that hit decides, then the cherry, and a bonus stock clears the role.
inline RoleFrequencies ClosedForm(int32_t setting, int32_t qzStock) {
    constexpr double kRange = kLotteryRange + 1.0;
    const SettingOdds& s = OddsForSetting(setting);
    const double release = qzStock > 0 ? (qzStock * setting + 255) / kRange : 0;
    const SmallRoleOdds& o = kSmallRoleOdds[qzStock < 3 ? 0 : 1];
    const double p5 = o.fifteenBelow / kRange;
    const double p3 = 1.0 / (o.tenDraw + 1);
    const double p1 = static_cast<double>(o.replayHits) / (o.replayDraw + 1);
    const double p2 = o.cherry2Below / kRange;
    const double p4 = s.cherry4Below / kRange;
    const double pBig = ((s.bigBelow + 1) / 2) / kRange;
    const double pReg = kRegStockBelow / kRange;
    const double noBonus = (1 - pBig) * (1 - pReg);
    RoleFrequencies f;
    f.bigStocked = pBig;
    f.regStocked = pReg;
    f.released = release;
    // Normal games: no bonus stock and no cherry four, then the later small roles win.
    const double plain = (1 - release) * noBonus * (1 - p4);
    f.role[4] = (1 - release) * noBonus * p4;
    f.role[2] = plain * p2;
    f.role[1] = plain * (1 - p2) * p1;
    f.role[3] = plain * (1 - p2) * (1 - p1) * p3 + release * noBonus * (1 - p4);
    f.role[5] = plain * (1 - p2) * (1 - p1) * (1 - p3) * p5;
    f.role[0] = 1 - f.role[1] - f.role[2] - f.role[3] - f.role[4] - f.role[5];
    return f;
}

// A fast generator for the simulation (xorshift64*), drawn as RandomUpTo is: the top 32 bits
// times n + 1, shifted down.
inline uint64_t g_simState = 0x9E3779B97F4A7C15ull;
inline int32_t SimulationDraw(int32_t n) {
    g_simState ^= g_simState >> 12;
    g_simState ^= g_simState << 25;
    g_simState ^= g_simState >> 27;
    const uint64_t x = (g_simState * 0x2545F4914F6CDD1Dull) >> 32;
    return static_cast<int32_t>((x * (static_cast<uint64_t>(n) + 1)) >> 32);
}

// `draws` lotteries from the same frozen state; the fractions counted.
inline RoleFrequencies Simulate(int32_t setting, int32_t qzStock, int64_t draws,
                                uint64_t seed = 1) {
    g_simState = 0x9E3779B97F4A7C15ull ^ (seed * 0xD1B54A32D192ED03ull);
    SetGameRandomSource(&SimulationDraw);
    MachineState start = FreshMachineState(9);
    start.setting = setting;
    start.qzStock = qzStock;
    start.gamesSinceBonus = 1000;
    const MachineExtraState startExtra{};
    std::array<int64_t, kSimRoles> roles{};
    int64_t big = 0, reg = 0, released = 0;
    for (int64_t i = 0; i < draws; ++i) {
        MachineState m = start;
        MachineExtraState x = startExtra;
        RunGameLottery(m, x, false);
        if (m.roleFlag >= 0 && m.roleFlag < kSimRoles) ++roles[m.roleFlag];
        big += m.bigStock;
        reg += m.regStock;
        released += m.qzActivations;
    }
    SetGameRandomSource(nullptr);
    RoleFrequencies f;
    for (int r = 0; r < kSimRoles; ++r) f.role[r] = static_cast<double>(roles[r]) / draws;
    f.bigStocked = static_cast<double>(big) / draws;
    f.regStocked = static_cast<double>(reg) / draws;
    f.released = static_cast<double>(released) / draws;
    return f;
}

// How many standard deviations a counted fraction lies from its expected one.
inline double Deviations(double counted, double expected, int64_t draws) {
    const double sd = std::sqrt(expected * (1 - expected) / static_cast<double>(draws));
    return sd > 0 ? std::fabs(counted - expected) / sd : (counted == expected ? 0 : INFINITY);
}

// The largest deviation over the roles and the stock draws.
inline double WorstDeviation(const RoleFrequencies& counted, const RoleFrequencies& expected,
                             int64_t draws) {
    double worst = 0;
    for (int r = 0; r < kSimRoles; ++r)
        worst = std::fmax(worst, Deviations(counted.role[r], expected.role[r], draws));
    worst = std::fmax(worst, Deviations(counted.bigStocked, expected.bigStocked, draws));
    worst = std::fmax(worst, Deviations(counted.regStocked, expected.regStocked, draws));
    worst = std::fmax(worst, Deviations(counted.released, expected.released, draws));
    return worst;
}

}  // namespace game_test
