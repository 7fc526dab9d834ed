/*
 * Reads numbers back from captured frames by exact pixel comparison. Counters are cut into fixed
 * cells and matched against a strip of ten digits, which both counter readers share; a result
 * value is instead drawn afresh and compared as a whole.
 */
#include "tests/game/slot_frames.h"

#include <string>
#include <vector>

#include "game/slot_counters.h"
#include "library/doriz.h"
#include "tests/game/game_program.h"

namespace game_test {

namespace {

constexpr int kDigitWidth = 22;
constexpr int kDigitHeight = 30;

// The strip is read at the first call and kept for the rest of the process.
const host::Frame& Digits() {
    static const host::Frame digits = ReadFrame(DORIZ_DATA_DIR "/../cg/count.img");
    return digits;
}

// Nothing here checks bounds, so the callers must make sure the cell lies inside the frame.
bool CellIs(const host::Frame& frame, int x, int y, int digit) {
    const host::Frame& d = Digits();
    for (int row = 0; row < kDigitHeight; ++row)
        for (int col = 0; col < kDigitWidth; ++col)
            if (frame.pixels[(y + row) * frame.width + x + col] !=
                d.pixels[row * d.width + digit * kDigitWidth + col])
                return false;
    return true;
}

bool CellIsBlack(const host::Frame& frame, int x, int y) {
    for (int row = 0; row < kDigitHeight; ++row)
        for (int col = 0; col < kDigitWidth; ++col)
            if (frame.pixels[(y + row) * frame.width + x + col] != 0) return false;
    return true;
}

}  // namespace

int32_t ReadCounter(const host::Frame& frame, int slot) {
    const CounterSlot& c = kCounterSlots[slot];
    // Digit d starts at column d * 22, so a strip not 220 wide would be cut in the wrong places.
    if (frame.width < 640 || Digits().width != 10 * kDigitWidth) return -1;
    int32_t value = 0;
    for (int x = c.x; x + kDigitWidth <= c.clearRight; x += kDigitWidth) {
        // A counter whose first cell is black therefore reads as 0, not -1.
        if (CellIsBlack(frame, x, c.y)) break;
        int digit = -1;
        for (int d = 0; d < 10 && digit < 0; ++d)
            if (CellIs(frame, x, c.y, d)) digit = d;
        if (digit < 0) return -1;
        value = value * 10 + digit;
    }
    return value;
}

std::string ReadDigitCells(const host::Frame& frame, int x, int y, int cells) {
    std::string out;
    for (int i = 0; i < cells; ++i, x += kDigitWidth) {
        char shown = '?';
        // A cell outside the frame becomes '?' and the loop goes on, so the string has one
        // character per cell asked for.
        const bool inside = x >= 0 && y >= 0 && x + kDigitWidth <= frame.width &&
                            y + kDigitHeight <= frame.height && Digits().width == 10 * kDigitWidth;
        if (!inside) {
            out += shown;
            continue;
        }
        if (CellIsBlack(frame, x, y)) shown = ' ';
        for (int d = 0; d < 10 && shown == '?'; ++d)
            if (CellIs(frame, x, y, d)) shown = static_cast<char>('0' + d);
        out += shown;
    }
    return out;
}

int ResultValueDifference(const host::Frame& result, int y, int32_t value) {
    const host::Frame reference = DrawReference([&] {
        SetDefaultFontSize(16);
        SetDefaultFontThickness(5);
        DrawIntegerAt(320, y, value, 10, MakeColorValue(255, 255, 255), 0);
    });
    // For y = 310 the box starts at row 308, leaving out the other rows' values.
    return TextDifference(result, reference, 310, y - 2, 575, y + 22);
}

}  // namespace game_test
