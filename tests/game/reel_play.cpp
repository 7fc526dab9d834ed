/*
 * Plays the three reels without drawing and searches for every ending a role can reach. PlayReels
 * and StopOneReel both move, wrap and step the reels of a SlotScreen pass by pass; the first takes
 * requests at chosen passes, the second stops one reel from where it stands. EveryEnding installs
 * a random source, then Explore copies the screen for each stop it tries and recurses until no
 * reel turns. LinesAt turns three stop indexes into pay lines.
 */
#include "tests/game/reel_play.h"

#include <map>
#include <vector>

#include "game/game_random.h"
#include "game/line_evaluation.h"
#include "game/reel_strips.h"
#include "game/stop_control.h"

namespace game_test {

namespace {

constexpr int kPositions = kReelTurnPixels / kReelStepPixels;  // 84

// A reel whose stop was requested still moves here, so its slide goes on until a stop step ends
// it.
void Advance(SlotScreen& s) {
    for (int r = 0; r < kReelCount; ++r)
        if (s.reelRunState[r] > kReelStopped) ReelPos(s.machine, r) += kReelStepPixels;
}

// Setting 0 loses no pixels while positions are multiples of 15: 1245 + 15 lands exactly on 1260,
// the same place as 0.
void Wrap(SlotScreen& s) {
    for (int r = 0; r < kReelCount; ++r)
        if (ReelPos(s.machine, r) >= kReelTurnPixels) ReelPos(s.machine, r) = 0;
}

void StopSteps(SlotScreen& s) {
    for (int r = 0; r < kReelCount; ++r)
        if (s.reelRunState[r] == kReelStopRequested) RunStopStep(s, r, nullptr);
}

using StageKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;  // indexes (-1 turning), role

// Positions of turning reels stay out of the key because Explore sets them itself; the role is in
// it because a stop can change it.
StageKey KeyOf(const SlotScreen& s) {
    int32_t idx[3];
    for (int r = 0; r < kReelCount; ++r)
        idx[r] = s.reelRunState[r] == kReelStopped ? StopIndexOf(ReelPos(s.machine, r)) : -1;
    return {idx[0], idx[1], idx[2], s.machine.roleFlag};
}

// Reels 1's chain for REG and BIG reads the others' top rows while they turn.
bool TurningReelsMatter(const SlotScreen& s, int reel) {
    return reel == 0 && (s.machine.roleFlag == kRoleReg || s.machine.roleFlag == kRoleBig);
}

void Explore(const SlotScreen& s, std::set<Ending>& endings, std::set<StageKey>& seen) {
    if (!seen.insert(KeyOf(s)).second) return;
    std::vector<int> turning;
    for (int r = 0; r < kReelCount; ++r)
        if (s.reelRunState[r] != kReelStopped) turning.push_back(r);
    if (turning.empty()) {
        endings.insert({StopIndexOf(s.machine.reel1Pos), StopIndexOf(s.machine.reel2Pos),
                        StopIndexOf(s.machine.reel3Pos), s.machine.roleFlag});
        return;
    }
    for (int reel : turning) {
        std::vector<int> others;
        for (int r : turning)
            if (r != reel) others.push_back(r);
        const bool vary = TurningReelsMatter(s, reel) && !others.empty();
        // With two others turning, c counts 84 * 84 = 7056 pairs: c = 100 puts others[0] at 16 *
        // 15 = 240 px and others[1] at 1 * 15 = 15 px.
        const int otherCombos =
            vary ? (others.size() == 1 ? kPositions : kPositions * kPositions) : 1;
        for (int p = 0; p < kPositions; ++p) {
            for (int c = 0; c < otherCombos; ++c) {
                SlotScreen next = s;
                ReelPos(next.machine, reel) = p * kReelStepPixels;
                if (vary) {
                    ReelPos(next.machine, others[0]) = (c % kPositions) * kReelStepPixels;
                    if (others.size() == 2)
                        ReelPos(next.machine, others[1]) = (c / kPositions) * kReelStepPixels;
                }
                if (!StopOneReel(next, reel)) {
                    // Indexes of -1 mark a reel that never stopped, so callers must check for them
                    // before using the ending.
                    endings.insert({-1, -1, -1, next.machine.roleFlag});
                    continue;
                }
                // What the others show is decided again at their own request.
                for (int r : others) ReelPos(next.machine, r) = 0;
                Explore(next, endings, seen);
            }
        }
    }
}

}  // namespace

SlotScreen ReelMachine(int32_t role, int32_t playMode, int32_t firstStopSide) {
    SlotScreen s{};
    ResetSlotScreen(&s, 0, nullptr, nullptr);
    s.machine.roleFlag = role;
    s.machine.playMode = playMode;
    s.extra.qzFirstStopSide = firstStopSide;
    for (int32_t& state : s.reelRunState) state = kReelSpinning;
    return s;
}

bool PlayReels(SlotScreen& s, const std::function<int(int pass)>& requestAt, int maxPasses) {
    for (int pass = 0; pass < maxPasses; ++pass) {
        // The sum works as an all-stopped test because kReelStopped is 0 and the running states
        // are above it.
        if (s.reelRunState[0] + s.reelRunState[1] + s.reelRunState[2] == 0) return true;
        Advance(s);
        const int reel = requestAt(pass);
        if (reel >= 0 && s.reelRunState[reel] == kReelSpinning)
            s.reelRunState[reel] = kReelStopRequested;
        Wrap(s);
        StopSteps(s);
    }
    return s.reelRunState[0] + s.reelRunState[1] + s.reelRunState[2] == 0;
}

bool StopOneReel(SlotScreen& s, int reel, int maxPasses) {
    s.reelRunState[reel] = kReelStopRequested;
    // The stop step runs before the first move, so it sees the very position the caller set.
    for (int pass = 0; pass < maxPasses; ++pass) {
        Wrap(s);
        StopSteps(s);
        if (s.reelRunState[reel] == kReelStopped) return true;
        Advance(s);
    }
    return false;
}

// The source must depend on n alone, since a state reached twice is explored only once.
std::set<Ending> EveryEnding(const std::function<SlotScreen()>& start,
                             int32_t (*drawSource)(int32_t n)) {
    SetGameRandomSource(drawSource);
    std::set<Ending> endings;
    std::set<StageKey> seen;
    Explore(start(), endings, seen);
    SetGameRandomSource(nullptr);
    return endings;
}

void LinesAt(int32_t i1, int32_t i2, int32_t i3, int32_t lines[5]) {
    const int32_t idx[3] = {i1, i2, i3};
    int32_t window[3][3];
    for (int r = 0; r < kReelCount; ++r) {
        // Zeros stand in for rows that an out-of-range index leaves unwritten.
        int32_t rows[4] = {0, 0, 0, 0};
        GetReelSymbols(r, rows, idx[r]);
        for (int row = 0; row < 3; ++row) window[r][row] = rows[kRowTop + row];
    }
    FindWinningLines(window, lines);
}

}  // namespace game_test
