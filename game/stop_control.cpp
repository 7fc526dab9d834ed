/*
 * Brings a reel that was asked to stop to rest on an index that suits the game's role. StopReel
 * runs one stop step: RunStopStep slides the reel to the next symbol boundary, ChooseStopIndex
 * selects a chain and turns it into a target, and the reel stops only if the target is the index
 * it stands on. Otherwise it has to turn on, and the choice is made afresh at the next boundary.
 * The parts share the SlotScreen: role, play mode, positions and run states. Choosing is not a
 * pure query, since it can clear the role and draw random numbers.
 */
#include "game/stop_control.h"

#include "game/fourth_reel.h"
#include "game/game_random.h"
#include "game/line_evaluation.h"
#include "game/machine_state.h"
#include "game/reel_drawing.h"
#include "game/reel_strips.h"
#include "game/slot_layout.h"
#include "library/doriz.h"

namespace {

using C = PairCondition;
constexpr C A = C::kAlways;

// The chains, pairs from the highest bound to the lowest.
constexpr ChainPair k1APairs[] = {{22, 21, A}, {18, 17, A}, {14, 13, A},
                                  {10, 9, A},  {5, 4, A},   {1, 0, A}};
// A target is compared with the index the reel stands on, not jumped to. Index 18 lies below
// bounds 22 and 20 and gets 19; at 19 the target is 19 again and the reel stops. Index 20 gets 21,
// which no index equals, so the reel goes round to 0 and stops there by the pair 1→0.
constexpr ChainPair k1BPairs[] = {{22, 21, A}, {20, 19, A}, {18, 17, A}, {14, 13, A},
                                  {10, 9, A},  {5, 4, A},   {1, 0, A}};
constexpr ChainPair k1CPairs[] = {{20, 19, A}, {18, 17, A}, {16, 15, A},
                                  {12, 11, A}, {8, 7, A},   {3, 2, A}};
// Indexes 19 and 20 lie below no bound and get kNoTarget, so the reel goes round to 0, whose
// target is 1, and stops at 1.
constexpr ChainPair k1DPairs[] = {{19, 18, A}, {15, 14, A}, {11, 10, A}, {6, 5, A}, {2, 1, A}};
constexpr ChainPair k1EPairs[] = {{21, 20, A}, {17, 16, A}, {15, 14, A}, {13, 12, A}, {11, 10, A},
                                  {9, 8, A},   {7, 6, A},   {4, 3, A},   {2, 1, A}};
constexpr ChainPair k1FPairs[] = {{22, 21, A}, {19, 18, A}, {14, 13, A},
                                  {10, 9, A},  {6, 5, A},   {1, 0, A}};
// Has no pair for 0, unlike 1F: index 0 gets 5 and slides on, while index 20, which 1F passes
// over, is a stop here.
constexpr ChainPair k1GPairs[] = {{21, 20, A}, {19, 18, A}, {14, 13, A}, {10, 9, A}, {6, 5, A}};
// 19→19: indexes 17 and 18 pass on to 20.
constexpr ChainPair k1HPairs[] = {{21, 20, A}, {19, 19, A}, {17, 16, A}, {15, 14, A}, {13, 12, A},
                                  {11, 10, A}, {9, 8, A},   {7, 6, A},   {4, 3, A}};
constexpr ChainPair k2APairs[] = {{20, 19, A}, {16, 15, A}, {13, 12, A},
                                  {9, 8, A},   {6, 5, A},   {2, 1, A}};
constexpr ChainPair k2BPairs[] = {{19, 18, A}, {16, 15, A}, {12, 11, A},
                                  {9, 8, A},   {5, 4, A},   {2, 1, A}};
constexpr ChainPair k2CPairs[] = {{22, 21, A}, {19, 18, A}, {15, 14, A}, {12, 11, A},
                                  {8, 7, A},   {5, 4, A},   {1, 0, A}};
constexpr ChainPair k2DPairs[] = {{21, 20, A}, {17, 16, A}, {14, 13, A},
                                  {10, 9, A},  {7, 6, A},   {3, 2, A}};
constexpr ChainPair k2EPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {11, 10, A},
                                  {8, 7, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k2FPairs[] = {{18, 17, A}, {15, 14, A}, {11, 10, A}, {8, 7, A}, {5, 4, A}};
// Index 3 stops when its draw is below 4; otherwise its target is 4 and the reel stops one symbol
// later. The draw is also made at 0 to 2, where neither target stops the reel.
constexpr ChainPair k2F3Pairs[] = {{18, 17, A}, {15, 14, A}, {11, 10, A},
                                   {8, 7, A},   {5, 4, A},   {4, 3, C::kDrawBelow4Of4}};
constexpr ChainPair k2GPairs[] = {{18, 17, A}, {15, 14, A}, {11, 10, A}, {8, 7, A}, {4, 3, A}};
constexpr ChainPair k2HPairs[] = {{21, 20, A}, {19, 18, A}, {17, 16, A}, {14, 13, A}, {12, 11, A},
                                  {11, 10, A}, {7, 6, A},   {5, 4, A},   {3, 2, A}};
constexpr ChainPair k2IPairs[] = {{22, 21, A}, {20, 19, A}, {15, 14, A}, {13, 12, A},
                                  {8, 7, A},   {6, 5, A},   {1, 0, A}};
constexpr ChainPair k2JPairs[] = {{21, 20, A}, {17, 16, A}, {14, 13, A}, {10, 9, A},
                                  {7, 6, A},   {5, 4, A},   {3, 2, A}};
// Neighbouring bounds make neighbouring stops: index 18 gets 18, and index 19 gets 19 because
// bound 19 no longer covers it.
constexpr ChainPair k2KPairs[] = {{20, 19, A}, {19, 18, A}, {17, 16, A}, {14, 13, A}, {12, 11, A},
                                  {9, 8, A},   {7, 6, A},   {5, 4, A},   {2, 1, A}};
constexpr ChainPair k2LPairs[] = {{20, 19, A}, {17, 16, A}, {13, 12, A},
                                  {9, 8, A},   {6, 5, A},   {2, 1, A}};
constexpr ChainPair k2MPairs[] = {{19, 18, A}, {15, 14, A}, {12, 11, A}, {8, 7, A}, {5, 4, A}};
constexpr ChainPair k2NPairs[] = {{22, 21, A}, {20, 19, A}, {15, 14, A}, {13, 12, A},
                                  {8, 7, A},   {6, 5, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k2PPairs[] = {{21, 20, A}, {19, 18, A}, {17, 16, A}, {14, 13, A},
                                  {10, 9, A},  {7, 6, A},   {3, 2, A}};
constexpr ChainPair k2QPairs[] = {{22, 21, A}, {20, 19, A}, {18, 17, A}, {15, 14, A},
                                  {11, 10, A}, {8, 7, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k2RPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {11, 10, A},
                                  {8, 7, A},   {5, 4, A},   {1, 0, A}};
constexpr ChainPair k2SPairs[] = {{21, 20, A}, {19, 18, A}, {17, 16, A}, {14, 13, A},
                                  {12, 11, A}, {11, 10, A}, {7, 6, A},   {3, 2, A}};
constexpr ChainPair k2TPairs[] = {{21, 20, A}, {19, 18, A}, {14, 13, A}, {12, 11, A},
                                  {10, 9, A},  {7, 6, A},   {3, 2, A}};
constexpr ChainPair k2UPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {11, 10, A},
                                  {8, 7, A},   {6, 5, A},   {1, 0, A}};
constexpr ChainPair k2VPairs[] = {{22, 21, A}, {20, 19, A}, {18, 17, A}, {13, 12, A},
                                  {11, 10, A}, {6, 5, A},   {1, 0, A}};
constexpr ChainPair k2WPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {11, 10, A},
                                  {8, 7, A},   {5, 4, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k2XPairs[] = {{21, 20, A}, {18, 17, A}, {14, 13, A},
                                  {11, 10, A}, {7, 6, A},   {4, 3, A}};
constexpr ChainPair k2YPairs[] = {{22, 21, A}, {19, 18, A}, {15, 14, A}, {12, 11, A},
                                  {8, 7, A},   {5, 4, A},   {1, 0, A}};
constexpr ChainPair k2ZPairs[] = {{21, 20, A}, {19, 18, A}, {14, 13, A}, {12, 11, A},
                                  {7, 6, A},   {5, 4, A},   {3, 2, A}};
// 15→12: indexes 13 and 14 pass on to 17.
constexpr ChainPair k2aPairs[] = {{22, 21, A}, {18, 17, A}, {15, 12, A}, {11, 10, A},
                                  {6, 5, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k2bPairs[] = {{22, 21, A}, {19, 18, A}, {15, 14, A}, {12, 11, A},
                                  {8, 7, A},   {7, 6, A},   {2, 1, A},   {1, 0, A}};
// 4→5: indexes 1 to 3 pass on to 7.
constexpr ChainPair k2cPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {11, 10, A},
                                  {8, 7, A},   {4, 5, A},   {1, 0, A}};
constexpr ChainPair k3APairs[] = {{20, 19, A}, {17, 16, A}, {13, 12, A},
                                  {10, 9, A},  {6, 5, A},   {3, 2, A}};
// There is no bound between 19 and 12, so indexes 12 to 17 all slide on to 18, where 3C brings 12
// to 14 to rest at 14.
constexpr ChainPair k3BPairs[] = {{22, 21, A}, {19, 18, A}, {12, 11, A},
                                  {8, 7, A},   {5, 4, A},   {1, 0, A}};
constexpr ChainPair k3CPairs[] = {{22, 21, A}, {19, 18, A}, {15, 14, A}, {12, 11, A},
                                  {8, 7, A},   {5, 4, A},   {1, 0, A}};
constexpr ChainPair k3DPairs[] = {{21, 20, A}, {18, 17, A}, {14, 13, A},
                                  {11, 10, A}, {7, 6, A},   {4, 3, A}};
constexpr ChainPair k3EPairs[] = {{22, 21, A}, {20, 19, A}, {15, 14, A}, {13, 12, A},
                                  {10, 9, A},  {8, 7, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k3FPairs[] = {{21, 20, A}, {18, 17, A}, {14, 13, A},
                                  {11, 10, A}, {10, 9, A},  {3, 2, A}};
// Index 7 stops on a draw of 2 or 3; on a lower draw it keeps target 9 from the pair before.
// Indexes 0 to 2 draw a number as well, though a later pair then replaces the result.
constexpr ChainPair k3GPairs[] = {{22, 21, A},
                                  {20, 19, A},
                                  {17, 16, A},
                                  {15, 14, A},
                                  {13, 12, A},
                                  {10, 9, A},
                                  {8, 7, C::kDraw3AtLeast2},
                                  {3, 2, A},
                                  {1, 0, A}};
constexpr ChainPair k3HPairs[] = {{22, 21, A}, {19, 18, A}, {15, 14, A}, {12, 11, A},
                                  {8, 7, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k3IPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {12, 11, A},
                                  {8, 7, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k3JPairs[] = {{21, 20, A}, {18, 17, A}, {17, 16, A}, {13, 12, A},
                                  {10, 9, A},  {7, 6, A},   {4, 3, A},   {3, 2, A}};
constexpr ChainPair k3KPairs[] = {{22, 21, A}, {15, 14, A}, {10, 9, A},
                                  {8, 7, A},   {4, 3, A},   {1, 0, A}};
constexpr ChainPair k3LPairs[] = {{21, 20, A}, {18, 17, A}, {14, 13, A}, {11, 10, A},
                                  {10, 9, A},  {6, 5, A},   {3, 2, A}};
constexpr ChainPair k3MPairs[] = {{22, 21, A}, {18, 17, A}, {15, 14, A}, {11, 10, A},
                                  {8, 7, A},   {5, 4, A},   {1, 0, A}};
constexpr ChainPair k3NPairs[] = {{21, 20, A}, {18, 17, A}, {17, 16, A}, {13, 12, A},
                                  {11, 10, A}, {7, 6, A},   {4, 3, A},   {3, 2, A}};
// With a lantern in reel 1's bottom row indexes 8 and 9 get target 9; with anything else they keep
// 11 and the reel slides past.
constexpr ChainPair k3PPairs[] = {
    {22, 21, A}, {19, 18, A}, {15, 14, A}, {12, 11, A}, {10, 9, C::kBottom1Chochin},
    {8, 7, A},   {4, 3, A},   {1, 0, A}};
// The two conditions exclude each other, so just one of the neighbouring stops is open: with
// replay in reel 1's bottom row index 15 stops and 16 goes on to 18, otherwise 15 gets target 16
// and the reel stops there.
constexpr ChainPair k3QPairs[] = {{21, 20, A},
                                  {19, 18, A},
                                  {17, 16, C::kBottom1NotReplay},
                                  {16, 15, C::kBottom1Replay},
                                  {12, 11, A},
                                  {11, 10, A},
                                  {8, 7, A},
                                  {5, 4, A},
                                  {4, 3, A}};
// Index 14 stops on a draw of 2 and otherwise goes on to 16; index 0 stops on a draw of 2 and
// otherwise goes on to index 2. An evaluation at 0 lies below both conditioned bounds and so draws
// two numbers, the first of which has no effect on the target.
constexpr ChainPair k3RPairs[] = {{22, 21, A}, {17, 16, A}, {15, 14, C::kDraw2Is2}, {10, 9, A},
                                  {8, 7, A},   {3, 2, A},   {1, 0, C::kDraw2Is2}};
// As in 3Q one of two neighbouring stops is open: replay in reel 1's bottom row gives 8 and sends
// index 9 on to 11, anything else gives 9.
constexpr ChainPair k3SPairs[] = {{22, 21, A},
                                  {19, 18, A},
                                  {15, 14, A},
                                  {12, 11, A},
                                  {10, 9, C::kBottom1NotReplay},
                                  {9, 8, C::kBottom1Replay},
                                  {7, 6, A},
                                  {4, 3, A},
                                  {1, 0, A}};

// The drawing conditions take a fresh number at each call, so a pair can fail at one boundary and
// apply at the next.
bool PairApplies(PairCondition c, int32_t bottom1) {
    switch (c) {
        case C::kAlways:
            return true;
        case C::kDrawBelow4Of4:
            return GameRandomUpTo(4) < 4;
        case C::kDraw3AtLeast2:
            return GameRandomUpTo(3) >= 2;
        case C::kDraw2Is2:
            return GameRandomUpTo(2) == 2;
        case C::kBottom1Chochin:
            return bottom1 == kSymbolChochin;
        case C::kBottom1Replay:
            return bottom1 == kSymbolReplay;
        case C::kBottom1NotReplay:
            return bottom1 != kSymbolReplay;
    }
    return false;
}

// A snapshot for choosing a chain. The rows are read at the current index of a turning reel too,
// so what they show for such a reel holds for this one evaluation only.
struct ReelView {
    int32_t rows[kReelCount][4];
    bool stopped[kReelCount];
};

ReelView ViewReels(const SlotScreen& s) {
    ReelView v{};
    for (int r = 0; r < kReelCount; ++r) {
        GetReelSymbols(r, v.rows[r], StopIndexOf(ReelPos(s.machine, r)));
        v.stopped[r] = s.reelRunState[r] == kReelStopped;
    }
    return v;
}

// Compares by number, so the QZ modes have to stay in one run from kModeQz to kModeHyperQz.
bool IsQzTime(int32_t playMode) {
    return playMode >= kModeQz && playMode <= kModeHyperQz;
}

bool IsRegOrSeven(int32_t symbol) {
    return symbol == kSymbolReg || symbol == kSymbolSeven;
}

// Goes by which outer reels stand. With reel 3 alone, its REG or seven decides, REG before seven
// and top row before bottom. With both, matching pairs are tried first, so a REG or seven on top
// of reel 1 gets to 2P or 2Q only when reel 3 shows no partner at its top or bottom. If reel 1's
// top row shows something other than tool, REG or seven, no chain is left and the result is
// kChainRestOnNothing.
ChainId RegChainReel2(const ReelView& v) {
    const int32_t top1 = v.rows[0][kRowTop], bottom1 = v.rows[0][kRowBottom];
    const int32_t top3 = v.rows[2][kRowTop], bottom3 = v.rows[2][kRowBottom];
    if (!v.stopped[0] && !v.stopped[2]) return k2F;
    if (!v.stopped[0]) {
        if (top3 == kSymbolReg) return k2G;
        if (bottom3 == kSymbolReg) return k2H;
        if (top3 == kSymbolSeven) return k2I;
        if (bottom3 == kSymbolSeven) return k2J;
        return k2K;
    }
    if (!v.stopped[2]) return k2F3;
    if (top1 == kSymbolTool) return k2L;
    if (top1 == kSymbolReg && top3 == kSymbolReg) return k2G;
    if (top1 == kSymbolReg && bottom3 == kSymbolReg) return k2M;
    if (top1 == kSymbolSeven && top3 == kSymbolSeven) return k2N;
    if (top1 == kSymbolSeven && bottom3 == kSymbolSeven) return k2J;
    if (IsRegOrSeven(top1)) {
        if ((bottom1 == kSymbolReplay && top3 == kSymbolReplay) ||
            (bottom1 == kSymbolChochin && bottom3 == kSymbolChochin))
            return k2P;
        return k2Q;
    }
    return kChainRestOnNothing;
}

// Tests in the order of RegChainReel2, with one more case: a seven in reel 1's bottom row still
// finds a chain, 2X or 2Y by reel 3's top row. Chains 2K, 2L, 2P and 2Q serve both roles, so a
// change to their pairs changes REG and BIG alike.
ChainId BigChainReel2(const ReelView& v) {
    const int32_t top1 = v.rows[0][kRowTop], bottom1 = v.rows[0][kRowBottom];
    const int32_t top3 = v.rows[2][kRowTop], bottom3 = v.rows[2][kRowBottom];
    if (!v.stopped[0] && !v.stopped[2]) return k2R;
    if (!v.stopped[0]) {
        if (top3 == kSymbolReg) return k2U;
        if (bottom3 == kSymbolReg) return k2S;
        if (top3 == kSymbolSeven) return k2V;
        if (bottom3 == kSymbolSeven) return k2T;
        return k2K;
    }
    if (!v.stopped[2]) return k2W;
    if (top1 == kSymbolTool) return k2L;
    if (top1 == kSymbolReg && top3 == kSymbolReg) return k2c;
    if (top1 == kSymbolReg && bottom3 == kSymbolReg) return k2b;
    if (top1 == kSymbolSeven && top3 == kSymbolSeven) return k2a;
    if (top1 == kSymbolSeven && bottom3 == kSymbolSeven) return k2Z;
    if (IsRegOrSeven(top1)) {
        if ((bottom1 == kSymbolReplay && top3 == kSymbolReplay) ||
            (bottom1 == kSymbolChochin && bottom3 == kSymbolChochin))
            return k2P;
        return k2Q;
    }
    if (bottom1 == kSymbolSeven) return top3 == kSymbolSeven ? k2X : k2Y;
    return kChainRestOnNothing;
}

// Has a chain for whatever the others show, so reel 3, unlike reel 2, does not end in
// kChainRestOnNothing. With both others stopped, reel 2's top row is tested before its middle: REG
// on top of reel 1 with REG in the middle of reel 2 gives 3J, with neither it gives 3H.
ChainId RegChainReel3(const ReelView& v) {
    const int32_t top1 = v.rows[0][kRowTop];
    const int32_t top2 = v.rows[1][kRowTop], middle2 = v.rows[1][kRowMiddle];
    if (!v.stopped[0] && !v.stopped[1]) return k3E;
    if (!v.stopped[0]) return middle2 == kSymbolReplay ? k3D : k3F;
    if (!v.stopped[1]) return k3G;
    if (top1 == kSymbolReg && top2 == kSymbolReg) return k3P;
    if (top1 == kSymbolReg && middle2 == kSymbolReg) return k3J;
    if (top1 == kSymbolReg) return k3H;
    if (top1 == kSymbolSeven && top2 == kSymbolSeven) return k3Q;
    if (top1 == kSymbolSeven) return k3I;
    return k3H;
}

// Differs from RegChainReel3 where a seven on top of reel 1 has no seven on top of reel 2: here
// that falls through to 3H instead of 3I. Chains 3D and 3H serve both roles.
ChainId BigChainReel3(const ReelView& v) {
    const int32_t top1 = v.rows[0][kRowTop];
    const int32_t top2 = v.rows[1][kRowTop], middle2 = v.rows[1][kRowMiddle];
    if (!v.stopped[0] && !v.stopped[1]) return k3K;
    if (!v.stopped[0]) return middle2 == kSymbolReplay ? k3D : k3L;
    if (!v.stopped[1]) return k3R;
    if (top1 == kSymbolReg && top2 == kSymbolReg) return k3S;
    if (top1 == kSymbolReg && middle2 == kSymbolReg) return k3N;
    if (top1 == kSymbolSeven && top2 == kSymbolSeven) return k3M;
    return k3H;
}

// A role no table knows (only a loaded machine file brings one) stops as a game without a
// role would.
constexpr ChainId kUnknownRoleChain[kReelCount] = {k1A, k2A, k3A};

// Whether the window the reels show, with `reel` at `index`, pays nothing at all.
bool WindowPaysNothing(const SlotScreen& s, int reel, int32_t index) {
    // Only `reel` is placed at the trial index; the others are read where they are. The row buffer
    // holds four entries and the line check takes three, so those from kRowTop on are copied over.
    int32_t window[kReelCount][3];
    for (int r = 0; r < kReelCount; ++r) {
        int32_t rows[4] = {0, 0, 0, 0};
        GetReelSymbols(r, rows, r == reel ? index : StopIndexOf(ReelPos(s.machine, r)));
        for (int row = 0; row < 3; ++row) window[r][row] = rows[kRowTop + row];
    }
    int32_t lines[kPayLineCount];
    FindWinningLines(window, lines);
    for (int32_t line : lines)
        if (line != 0) return false;
    return true;
}

// At rest where nothing lines up; when no index of the strip manages that, where it stands.
int32_t RestOnNothing(const SlotScreen& s, int reel) {
    const int32_t index = StopIndexOf(ReelPos(s.machine, reel));
    if (WindowPaysNothing(s, reel, index)) return index;
    // The scan only asks whether a suitable index exists; the slide finds it, because the test
    // above is repeated at each boundary. Without the fallback a strip with no such index would
    // keep the reel turning for ever. One scan speaks for the whole slide, as this is reached only
    // with both other reels stopped.
    for (int32_t i = 0; i < kStripLength; ++i)
        if (WindowPaysNothing(s, reel, i)) return kNoTarget;
    return index;
}

// A completed turn restarts at 0, which is itself a symbol boundary, so a slide that reaches the
// end of the strip ends there.
void WrapReels(MachineState& m) {
    for (int r = 0; r < kReelCount; ++r)
        if (ReelPos(m, r) >= kReelTurnPixels) ReelPos(m, r) = 0;
}

// Declared ahead because StopReel passes it on before its definition.
int StopStepFrameWithDrawing(SlotScreen& s, int reel);

}  // namespace

// Indexed by ChainId, so the entries must stand in the order of the enum; a swapped pair would
// still compile and give reels the wrong stops. The spans point at the constant arrays above,
// which live as long as the program.
const StopChain kStopChains[kChainCount] = {
    {"1A", k1APairs}, {"1B", k1BPairs}, {"1C", k1CPairs}, {"1D", k1DPairs}, {"1E", k1EPairs},
    {"1F", k1FPairs}, {"1G", k1GPairs}, {"1H", k1HPairs}, {"2A", k2APairs}, {"2B", k2BPairs},
    {"2C", k2CPairs}, {"2D", k2DPairs}, {"2E", k2EPairs}, {"2F", k2FPairs}, {"2F3", k2F3Pairs},
    {"2G", k2GPairs}, {"2H", k2HPairs}, {"2I", k2IPairs}, {"2J", k2JPairs}, {"2K", k2KPairs},
    {"2L", k2LPairs}, {"2M", k2MPairs}, {"2N", k2NPairs}, {"2P", k2PPairs}, {"2Q", k2QPairs},
    {"2R", k2RPairs}, {"2S", k2SPairs}, {"2T", k2TPairs}, {"2U", k2UPairs}, {"2V", k2VPairs},
    {"2W", k2WPairs}, {"2X", k2XPairs}, {"2Y", k2YPairs}, {"2Z", k2ZPairs}, {"2a", k2aPairs},
    {"2b", k2bPairs}, {"2c", k2cPairs}, {"3A", k3APairs}, {"3B", k3BPairs}, {"3C", k3CPairs},
    {"3D", k3DPairs}, {"3E", k3EPairs}, {"3F", k3FPairs}, {"3G", k3GPairs}, {"3H", k3HPairs},
    {"3I", k3IPairs}, {"3J", k3JPairs}, {"3K", k3KPairs}, {"3L", k3LPairs}, {"3M", k3MPairs},
    {"3N", k3NPairs}, {"3P", k3PPairs}, {"3Q", k3QPairs}, {"3R", k3RPairs}, {"3S", k3SPairs},
};

// `chain` must be below kChainCount. kChainRestOnNothing equals that count and would read past the
// table, so ChooseStopIndex deals with it first.
int32_t EvaluateStopChain(ChainId chain, int32_t index, int32_t bottom1) {
    int32_t target = kNoTarget;
    // Runs through all pairs instead of leaving at a match, since a later, lower bound replaces an
    // earlier target. The bound is tested before the condition so that a pair out of reach draws
    // no number. Chain 3G at index 5 takes 21, 19, 16, 14, 12 and 9 in turn, then 7 if the draw is
    // 2 or 3; bound 3 no longer applies.
    for (const ChainPair& p : kStopChains[chain].pairs)
        if (index < p.bound && PairApplies(p.condition, bottom1)) target = p.target;
    return target;
}

ChainId SelectChainReel1(SlotScreen& s) {
    const MachineState& m = s.machine;
    switch (m.roleFlag) {
        case kRoleNone:
        case kRoleFifteen:
            return k1A;
        case kRoleReplay:
            // 1B adds the pair 20→19 to 1A: once another reel stands, indexes 18 and 19 lead to a
            // stop at 19 instead of going round to 0.
            return s.reelRunState[1] == kReelStopped || s.reelRunState[2] == kReelStopped ? k1B
                                                                                          : k1A;
        case kRoleCherry2:
            return k1C;
        case kRoleTen:
            return m.playMode == kModeHyperQz ? k1D : k1A;
        case kRoleCherry4:
            return k1E;
        case kRoleReg:
        case kRoleBig: {
            // Read while those reels may still turn.
            const ReelView v = ViewReels(s);
            // The answer can change between 1F and 1G during one stop, because the other reels may
            // turn on before the next boundary is judged.
            return v.rows[1][kRowTop] == kSymbolTool && v.rows[2][kRowTop] == kSymbolTool ? k1G
                                                                                          : k1F;
        }
        case kRoleJac:
            // JAC in a mode below kModeReg leaves the switch and stops like a game without a role;
            // the selectors of reels 2 and 3 do the same.
            if (m.playMode >= kModeReg) return k1H;
            break;
        case kRoleBigGame:
            return k1D;
    }
    return kUnknownRoleChain[0];
}

ChainId SelectChainReel2(SlotScreen& s) {
    MachineState& m = s.machine;
    switch (m.roleFlag) {
        case kRoleNone:
        case kRoleCherry4:
        case kRoleFifteen:
            return k2A;
        case kRoleReplay:
            return k2B;
        case kRoleCherry2:
            return k2C;
        case kRoleTen:
            // With qzFirstStopSide 1 reel 3 has to be stopped before reel 2, with 0 the other way
            // round, which SelectChainReel3 tests. Clearing roleFlag outlasts this call: later
            // evaluations, those of the other reels included, choose as in a game without a role.
            if (IsQzTime(m.playMode) && s.reelRunState[2] == kReelSpinning &&
                s.extra.qzFirstStopSide == 1) {
                m.roleFlag = kRoleNone;
                return k2A;
            }
            return k2D;
        case kRoleReg:
            return RegChainReel2(ViewReels(s));
        case kRoleBig:
            return BigChainReel2(ViewReels(s));
        case kRoleJac:
            if (m.playMode >= kModeReg) return k2E;
            break;
        case kRoleBigGame:
            return k2D;
    }
    return kUnknownRoleChain[1];
}

ChainId SelectChainReel3(SlotScreen& s) {
    MachineState& m = s.machine;
    switch (m.roleFlag) {
        case kRoleNone:
        case kRoleCherry2:
            return k3A;
        case kRoleReplay:
        case kRoleCherry4:
            return k3B;
        case kRoleTen: {
            // Counts in the QZ modes only; in the other modes a ten takes 3C in whichever order
            // the reels are stopped.
            const bool wrongFirst =
                s.reelRunState[1] == kReelSpinning && s.extra.qzFirstStopSide == 0;
            if (m.playMode == kModeQz || m.playMode == kModeSuperQz) {
                if (!wrongFirst) return k3C;
                m.roleFlag = kRoleNone;
                return k3A;
            }
            if (m.playMode == kModeHyperQz) {
                if (!wrongFirst) return k3D;
                m.roleFlag = kRoleNone;
                return k3B;
            }
            return k3C;
        }
        case kRoleFifteen:
        case kRoleBigGame:
            return k3D;
        case kRoleReg:
            return RegChainReel3(ViewReels(s));
        case kRoleBig:
            return BigChainReel3(ViewReels(s));
        case kRoleJac:
            if (m.playMode >= kModeReg) return k3D;
            break;
    }
    return kUnknownRoleChain[2];
}

// Meant to be called once per boundary: a second call may draw other numbers or find the role
// already cleared, and so give another target.
int32_t ChooseStopIndex(SlotScreen& s, int reel) {
    const ChainId chain = reel == 0   ? SelectChainReel1(s)
                          : reel == 1 ? SelectChainReel2(s)
                                      : SelectChainReel3(s);
    if (chain == kChainRestOnNothing) return RestOnNothing(s, reel);
    // Matters only to chains 3P, 3Q and 3S, which are selected with reel 1 already stopped, so the
    // symbol is final by then.
    const int32_t bottom1 = SymbolAt(0, s.machine.reel1Pos, kRowBottom);
    return EvaluateStopChain(chain, StopIndexOf(ReelPos(s.machine, reel)), bottom1);
}

bool RunStopStep(SlotScreen& s, int reel, StopStepFrame frame) {
    MachineState& m = s.machine;
    // A reel already on a boundary skips the loop and is judged at once. After a false return it
    // still stands on its boundary, and a further call would only judge the same index again, so
    // the caller has to move it off first.
    while (ReelPos(m, reel) % kSymbolHeight != 0) {
        ReelPos(m, reel) += kReelStepPixels;
        for (int r = 0; r < kReelCount; ++r)
            if (r != reel && s.reelRunState[r] > kReelStopped) ReelPos(m, r) += kReelStepPixels;
        // The frame runs before the wrap and can therefore see a position of a full turn. The
        // early exit wraps as well, because the index is taken from the position right after the
        // loop.
        if (frame != nullptr && frame(s, reel) == -1) {
            WrapReels(m);
            break;
        }
        WrapReels(m);
    }
    const int32_t index = StopIndexOf(ReelPos(m, reel));
    if (ChooseStopIndex(s, reel) != index) return false;
    s.reelRunState[reel] = kReelStopped;
    return true;
}

void MoveFourthReelInStopStep(SlotScreen& s, int reel) {
    MachineState& m = s.machine;
    if (m.fourthReelAction != kFourthRunning && m.fourthReelAction != kFourthStopping) return;
    const int32_t pattern = m.fourthReelPattern;
    bool moves = pattern >= 0 && pattern <= 3;
    // These patterns hold the fourth reel while the run states of the two other reels add up to 2
    // or more: states 1 and 0 let it move, 1 and 1 do not. The reel being stopped is left out of
    // the sum.
    if (pattern >= 4 && pattern <= 8) {
        int32_t others = 0;
        for (int r = 0; r < kReelCount; ++r)
            if (r != reel) others += s.reelRunState[r];
        moves = others < 2;
    }
    if (moves) m.fourthReelX += m.fourthReelDirection == 1 ? kFourthReelStep : -kFourthReelStep;
}

void StopReel(SlotScreen& s, int reel) {
    // Drawn only on the step that brings the reel to rest, not while it still slides.
    if (RunStopStep(s, reel, &StopStepFrameWithDrawing))
        DrawGraphAt(kStopButtonX[reel], kStopButtonY, s.graphs.stopButtons[0], 1);
}

namespace {

int StopStepFrameWithDrawing(SlotScreen& s, int reel) {
    DrawReel(s, reel);
    // Only the reels that RunStopStep has just moved are drawn again; a stopped reel keeps its
    // picture.
    for (int r = 0; r < kReelCount; ++r)
        if (r != reel && s.reelRunState[r] > kReelStopped) DrawReel(s, r);
    // Reel 1 waits before the fourth reel is moved and drawn, the others after it; either way a
    // step waits reelSpeed milliseconds once.
    if (reel == 0) WaitMilliseconds(s.machine.reelSpeed);
    MoveFourthReelInStopStep(s, reel);
    DrawFourthReel(s);
    if (reel != 0) WaitMilliseconds(s.machine.reelSpeed);
    // A result of -1 goes back to RunStopStep, which then breaks off the slide between two
    // boundaries.
    return PumpWindowMessages();
}

}  // namespace
