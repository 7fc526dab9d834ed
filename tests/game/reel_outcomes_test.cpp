// What each role can show when its reels have stopped: every order of stops at every moment,
// one reel after another, and quick stops whose slides overlap.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>

#include "game/game_random.h"
#include "game/line_evaluation.h"
#include "game/machine_state.h"
#include "game/reel_strips.h"
#include "tests/game/reel_play.h"

namespace {

using game_test::Ending;
using game_test::ReelMachine;

using game_test::HighDraw;
using game_test::LowDraw;

uint64_t g_rng = 88172645463325252ull;
int32_t XorShiftDraw(int32_t n) {
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 7;
    g_rng ^= g_rng << 17;
    return static_cast<int32_t>((g_rng >> 11) % static_cast<uint64_t>(n + 1));
}

struct Window {
    int32_t lines[kPayLineCount];
    int32_t role;
    bool Pays() const {
        for (int32_t l : lines)
            if (l != 0) return true;
        return false;
    }
    bool Has(int32_t symbol) const {
        for (int32_t l : lines)
            if (l == symbol) return true;
        return false;
    }
};

// Every window of the reels stopped one after another, both ways the chains' draws can go.
std::vector<Window> SequentialWindows(int32_t role, int32_t mode, int32_t side) {
    std::vector<Window> windows;
    for (auto draws : {&LowDraw, &HighDraw}) {
        const std::set<Ending> endings =
            game_test::EveryEnding([&] { return ReelMachine(role, mode, side); }, draws);
        for (const auto& [i1, i2, i3, left] : endings) {
            EXPECT_GE(i1, 0) << "a reel never stopped, role " << role;
            if (i1 < 0) continue;
            Window w{};
            game_test::LinesAt(i1, i2, i3, w.lines);
            w.role = left;
            windows.push_back(w);
        }
    }
    return windows;
}

// Games whose stop requests come a pass or a few apart, so that slides overlap.
std::vector<Window> QuickStopWindows(int32_t role, int32_t mode, int32_t side, int games) {
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                      {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    SetGameRandomSource(&XorShiftDraw);
    std::vector<Window> windows;
    for (int g = 0; g < games; ++g) {
        SlotScreen s = ReelMachine(role, mode, side);
        for (int r = 0; r < kReelCount; ++r) ReelPos(s.machine, r) = XorShiftDraw(83) * 15;
        const int* order = kOrders[XorShiftDraw(5)];
        int gaps[3] = {XorShiftDraw(3), XorShiftDraw(6), XorShiftDraw(6)};
        int next = 0;
        const bool stopped = game_test::PlayReels(s, [&](int) {
            if (next >= 3 || gaps[next]-- > 0) return -1;
            return order[next++];
        });
        EXPECT_TRUE(stopped) << "role " << role;
        Window w{};
        game_test::LinesAt(StopIndexOf(s.machine.reel1Pos), StopIndexOf(s.machine.reel2Pos),
                           StopIndexOf(s.machine.reel3Pos), w.lines);
        w.role = s.machine.roleFlag;
        windows.push_back(w);
    }
    SetGameRandomSource(nullptr);
    return windows;
}

std::vector<Window> AllWindows(int32_t role, int32_t mode, int32_t side = 0) {
    std::vector<Window> all = SequentialWindows(role, mode, side);
    const std::vector<Window> quick = QuickStopWindows(role, mode, side, 5000);
    all.insert(all.end(), quick.begin(), quick.end());
    return all;
}

TEST(ReelOutcomes, NoRoleNeverPays) {
    for (int32_t mode : {kModeNormal, kModeBig})
        for (const Window& w : AllWindows(kRoleNone, mode)) ASSERT_FALSE(w.Pays());
}

TEST(ReelOutcomes, TheTenRoleAlwaysLinesUpTheLantern) {
    struct Case {
        int32_t mode, side;
    };
    for (const Case c : {Case{kModeNormal, 0}, Case{kModeBig, 0}, Case{kModeQz, 0},
                         Case{kModeSuperQz, 1}, Case{kModeHyperQz, 0}, Case{kModeHyperQz, 1}}) {
        int kept = 0, lost = 0;
        for (const Window& w : AllWindows(kRoleTen, c.mode, c.side)) {
            if (w.role == kRoleTen) {
                ++kept;
                ASSERT_TRUE(w.Has(kSymbolChochin)) << "mode " << c.mode;
            } else {
                // The two-choice lost by stopping the wrong reel first.
                ++lost;
                ASSERT_EQ(w.role, kRoleNone);
                ASSERT_FALSE(w.Has(kSymbolChochin)) << "mode " << c.mode;
            }
        }
        EXPECT_GT(kept, 0);
        EXPECT_EQ(lost > 0, c.mode >= kModeQz && c.mode <= kModeHyperQz) << "mode " << c.mode;
    }
}

TEST(ReelOutcomes, TheJacRoleAlwaysWins) {
    for (int32_t mode : {kModeReg, kModeJacIn})
        for (const Window& w : AllWindows(kRoleJac, mode)) ASSERT_TRUE(w.Pays());
}

TEST(ReelOutcomes, CherryRolesShowTheirCherryOnlyWhereTheyPay) {
    // The two-medal cherry shows in reel 1's middle row or not at all; the four-medal one in
    // its top or bottom row or not at all.
    for (const Window& w : AllWindows(kRoleCherry2, kModeNormal)) {
        ASSERT_NE(w.lines[0], kSymbolCherry);
        ASSERT_NE(w.lines[2], kSymbolCherry);
    }
    int shown = 0;
    for (const Window& w : AllWindows(kRoleCherry4, kModeNormal)) {
        ASSERT_NE(w.lines[1], kSymbolCherry);
        shown += w.lines[0] == kSymbolCherry || w.lines[2] == kSymbolCherry;
    }
    EXPECT_GT(shown, 0);
}

TEST(ReelOutcomes, TheRegRoleNeverShowsSevensButTheBigRoleCanShowAReg) {
    int regs = 0;
    for (const Window& w : AllWindows(kRoleReg, kModeNormal)) {
        ASSERT_FALSE(w.Has(kSymbolSeven));
        regs += w.Has(kSymbolReg);
    }
    EXPECT_GT(regs, 0);
    // The BIG's chains let a REG through on the diagonal, even with the reels stopped one by
    // one: line evaluation pays a bonus only out of its stock (LineEvaluation tests).
    int sevens = 0, bigRegs = 0;
    for (const Window& w : SequentialWindows(kRoleBig, kModeNormal, 0)) {
        sevens += w.Has(kSymbolSeven);
        bigRegs += w.lines[3] == kSymbolReg;
    }
    EXPECT_GT(sevens, 0);
    EXPECT_GT(bigRegs, 0);
}

}  // namespace
