// Drawing the machine: reels at the ends of their turn and clipped to the reel window, the
// strips' rows, the counters' digits, the cells the winning lines light, and the special flash
// cut short by H. Drawn on the scripted host with the built pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/fourth_reel.h"
#include "game/machine_state.h"
#include "game/reel_drawing.h"
#include "game/reel_flash.h"
#include "game/reel_strips.h"
#include "game/slot_counters.h"
#include "game/slot_screen.h"
#include "library/doriz.h"
#include "tests/game/slot_fixture.h"
#include "tests/game/slot_frames.h"

namespace {

TEST(ReelStrips, RowsAtAStopIndex) {
    int32_t rows[4] = {0, 0, 0, 0};
    GetReel2Symbols(rows, 9);
    EXPECT_EQ(std::vector<int32_t>(rows, rows + 4), (std::vector<int32_t>{7, 1, 3, 4}));
    GetReel2Symbols(rows, 0);
    EXPECT_EQ(std::vector<int32_t>(rows, rows + 4), (std::vector<int32_t>{3, 4, 1, 3}));
    int32_t at21[4];
    GetReel1Symbols(at21, 21);
    GetReel1Symbols(rows, 0);
    EXPECT_EQ(std::vector<int32_t>(at21, at21 + 4), std::vector<int32_t>(rows, rows + 4));
    int32_t untouched[4] = {-1, -1, -1, -1};
    GetReel3Symbols(untouched, 22);
    GetReel3Symbols(untouched, -1);
    EXPECT_EQ(untouched[0], -1);
    // Reel 2 has no cherry; every reel two sevens; REG twice on reel 1, once on the others.
    auto count = [](int reel, int32_t symbol) {
        int n = 0;
        for (int32_t s : kReelStrips[reel]) n += s == symbol;
        return n;
    };
    EXPECT_EQ(count(1, kSymbolCherry), 0);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(count(r, kSymbolSeven), 2);
    EXPECT_EQ(count(0, kSymbolReg), 2);
    EXPECT_EQ(count(1, kSymbolReg), 1);
    EXPECT_EQ(count(2, kSymbolReg), 1);
}

// The number a counter shows, written plainly: slot 3 shows values over 999 divided by 10, a
// negative value shows as 0, and every digit of the value is drawn.
std::string ShownNumber(int32_t value, int slot) {
    int64_t v = value;
    if (slot == kCounterPayout && v > 999) v /= 10;
    if (v < 0) v = 0;
    return std::to_string(v);
}

const int32_t kCounterEdges[] = {0, 9, 10, 999, 1000, 9999, 10009, 12345, 99999, 999999, 1234567};

TEST(SlotCounters, DigitsAsTheCountersShowThem) {
    struct Case {
        int32_t value;
        int slot;
        std::vector<int> digits;
    };
    const Case cases[] = {{0, 0, {0}},
                          {7, 2, {7}},
                          {10, 1, {1, 0}},
                          {999, 3, {9, 9, 9}},
                          {1000, 3, {1, 0, 0}},
                          {1000, 2, {1, 0, 0, 0}},
                          {-5, 2, {0}},
                          {123456, 1, {1, 2, 3, 4, 5, 6}},
                          {999999, 0, {9, 9, 9, 9, 9, 9}},
                          // A value wider than its slot's area keeps all its digits.
                          {1000000, 0, {1, 0, 0, 0, 0, 0, 0}},
                          {1234567, 2, {1, 2, 3, 4, 5, 6, 7}},
                          {2147483647, 2, {2, 1, 4, 7, 4, 8, 3, 6, 4, 7}},
                          {9999, 3, {9, 9, 9}},
                          {10000, 3, {1, 0, 0, 0}},
                          {10009, 3, {1, 0, 0, 0}},
                          {12345, 3, {1, 2, 3, 4}},
                          {2147483647, 3, {2, 1, 4, 7, 4, 8, 3, 6, 4}},
                          {-2147483647 - 1, 3, {0}},
                          {3, 4, {3}},
                          {99999, 4, {9, 9, 9, 9, 9}},
                          {30, 5, {3, 0}},
                          {100, 5, {1, 0, 0}}};
    for (const Case& c : cases) {
        int digits[12];
        const int n = CounterDigits(c.value, c.slot, digits);
        EXPECT_EQ(std::vector<int>(digits, digits + n), c.digits) << c.value << " " << c.slot;
    }
    for (int slot = 0; slot < 6; ++slot) {
        for (int32_t value : kCounterEdges) {
            int digits[12];
            const int n = CounterDigits(value, slot, digits);
            std::string shown;
            for (int i = 0; i < n; ++i) shown += static_cast<char>('0' + digits[i]);
            EXPECT_EQ(shown, ShownNumber(value, slot)) << value << " in slot " << slot;
        }
    }
}

TEST(ReelFlash, CellsTheWinningLinesLight) {
    struct Case {
        int32_t lines[5];
        int32_t window[3][3];  // [reel][row]
        int32_t playMode;
        std::vector<int> cells;  // reel * 10 + row
        std::vector<int32_t> symbols;
    };
    const Case cases[] = {
        // A row shows reel 1's symbol across; a cherry line lights reel 1 alone.
        {{1, 0, 0, 0, 0}, {{1, 3, 4}, {1, 3, 4}, {1, 3, 4}}, 0, {0, 10, 20}, {1, 1, 1}},
        {{0, 2, 0, 0, 0}, {{4, 2, 1}, {3, 3, 3}, {5, 4, 1}}, 0, {1}, {2}},
        // A diagonal lights its word; a word of 2 there lights nothing.
        {{0, 0, 0, 7, 0}, {{7, 1, 1}, {1, 7, 1}, {1, 1, 7}}, 0, {0, 11, 22}, {7, 7, 7}},
        {{0, 0, 0, 2, 0}, {{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}, 0, {}, {}},
        // A REG game without a middle line lights REG, replay, replay there.
        {{0, 0, 0, 0, 0}, {{3, 5, 1}, {4, 3, 1}, {1, 4, 3}}, kModeReg, {1, 11, 21}, {5, 1, 1}},
        {{0, 0, 0, 0, 0}, {{3, 5, 1}, {4, 3, 1}, {1, 4, 3}}, kModeNormal, {}, {}},
    };
    for (const Case& c : cases) {
        FlashCell cells[kMaxLitCells];
        int32_t symbols[kMaxLitCells];
        const int n = WinningLineCells(c.lines, c.window, c.playMode, cells, symbols);
        std::vector<int> got;
        for (int i = 0; i < n; ++i) got.push_back(cells[i].reel * 10 + cells[i].row);
        EXPECT_EQ(got, c.cells);
        EXPECT_EQ(std::vector<int32_t>(symbols, symbols + n), c.symbols);
    }
}

class ReelDrawingTest : public game_test::SlotLibraryTest {
  protected:
    void SetUp() override {
        game_test::SlotLibraryTest::SetUp();
        ResetSlotScreen(&s_, 0, nullptr, nullptr);
        LoadSlotPictures(s_);
        SelectDrawTarget(-2);
    }
    host::Frame Present() {
        PresentBackScreen();
        return host_->Window(host_->MainWindow())->last_frame;
    }
    SlotScreen s_{};
};

bool SameInside(const host::Frame& a, const host::Frame& b, int x1, int y1, int x2, int y2) {
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (a.pixels[y * a.width + x] != b.pixels[y * b.width + x]) return false;
    return true;
}

TEST_F(ReelDrawingTest, AReelDrawsTheSameAtBothEndsOfItsTurnAndStaysInItsWindow) {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(40, 80, 120), 1);
    s_.machine.reel2Pos = 0;
    DrawReel2(s_);
    const host::Frame atZero = Present();
    s_.machine.reel2Pos = 1260;
    DrawReel2(s_);
    const host::Frame atTurn = Present();
    EXPECT_TRUE(SameInside(atZero, atTurn, 0, 0, 640, 480));

    s_.machine.reel2Pos = 1245;  // index 20 and 45 px on
    DrawRectangle(0, 0, 640, 480, MakeColorValue(40, 80, 120), 1);
    DrawReel2(s_);
    const host::Frame moving = Present();
    const uint32_t fill = moving.pixels[0];
    int outside = 0, inside = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool in = x >= 139 && x < 517 && y >= 70 && y < 250;
            const bool changed = moving.pixels[y * 640 + x] != fill;
            outside += !in && changed;
            inside += in && changed;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);
    // Its column is covered from the top of the window to the bottom.
    for (int y = 70; y < 250; ++y) EXPECT_NE(moving.pixels[y * 640 + 268 + 60], fill) << y;
    // The draw area is the whole screen again.
    DrawRectangle(0, 0, 10, 10, MakeColorValue(255, 0, 0), 1);
    EXPECT_NE(Present().pixels[0], fill);
}

// Each slot draws its number's digits from its x, 22 px apart, read back from the screen:
// every whole cell the screen shows, in the top band those of the slot's cleared area (past it
// the next counter's caption lies under the digits).
TEST_F(ReelDrawingTest, CountersDrawEveryDigitOfTheirNumber) {
    for (int slot = 0; slot < 6; ++slot) {
        const CounterSlot& c = kCounterSlots[slot];
        const int cells = slot <= kCounterMedals ? (c.clearRight - c.x) / 22 : (640 - c.x) / 22;
        for (int32_t value : kCounterEdges) {
            DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
            DrawCounter(s_, value, slot);
            std::string shown = ShownNumber(value, slot);
            shown.resize(static_cast<size_t>(cells), ' ');
            EXPECT_EQ(game_test::ReadDigitCells(Present(), c.x, c.y, cells), shown)
                << value << " in slot " << slot;
        }
    }
}

TEST_F(ReelDrawingTest, HoldingHCutsTheSpecialFlashShortAfterItsFirstCell) {
    DrawAllReels(s_);
    const host::Frame plain = Present();
    At(0, "down H");
    RunScript();
    WaitMilliseconds(5);
    PumpWindowMessages();
    ASSERT_TRUE(IsKeyDown(0x23));
    const int32_t none[5] = {0, 0, 0, 0, 0};
    PlayReelFlash(s_, none, kFlashSpecial);
    const host::Frame flashed = Present();
    // Only reel 1's top cell is lit; the rest shows the plain reels.
    EXPECT_FALSE(SameInside(plain, flashed, 139, 70, 259, 130));
    EXPECT_TRUE(SameInside(plain, flashed, 139, 130, 517, 250));
    EXPECT_TRUE(SameInside(plain, flashed, 259, 70, 517, 130));
    // And the draw area is the whole screen.
    DrawRectangle(0, 0, 10, 10, MakeColorValue(255, 0, 0), 1);
    EXPECT_NE(Present().pixels[0], plain.pixels[0]);
}

TEST_F(ReelDrawingTest, AFourthReelRunEndsAtItsStopPointOrAtOnceWithoutOne) {
    s_.machine.fourthReelAction = kFourthStopping;
    s_.machine.fourthReelPattern = 2;
    s_.machine.fourthReelX = -32;
    DrawFourthReel(s_);
    EXPECT_EQ(s_.machine.fourthReelAction, kFourthStopping);
    s_.machine.fourthReelX = -42;
    DrawFourthReel(s_);
    EXPECT_EQ(s_.machine.fourthReelAction, kFourthIdle);
    // A pattern with no stop point, as only a loaded machine brings, would run for ever.
    s_.machine.fourthReelAction = kFourthStopping;
    s_.machine.fourthReelPattern = 23;
    DrawFourthReel(s_);
    EXPECT_EQ(s_.machine.fourthReelAction, kFourthIdle);
}

}  // namespace
