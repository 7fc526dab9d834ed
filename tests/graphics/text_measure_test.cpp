// Text widths and formatted text through doriz.h, on the device and on software surfaces: a text
// drawn whole and the same text drawn in two pieces, the second at the first's measured width,
// give the same pixels, for ASCII and Japanese, with the fonts' spacing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/graphics/public_draw_fixture.h"

namespace text_measure_test {
namespace {

using public_draw::LogLines;
using public_draw::Mode;
using public_draw::ModeName;
using public_draw::Picture;
using public_draw::PublicDrawTest;
using public_draw::ReadTarget;

// The whole text and its first piece both start at this point, so the two pictures can be compared
// pixel for pixel.
constexpr int kX = 37, kY = 50;

class TextMeasureTest : public PublicDrawTest {
  protected:
    // Painting the 640 x 480 target black between drawings keeps the previous text out of the next
    // ReadTarget. HasInk depends on it as well, since it takes a non-zero pixel for text.
    void Clear() { DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1); }

    static bool HasInk(const Picture& p) {
        for (uint32_t v : p.pixels)
            if (v) return true;
        return false;
    }
};

struct Piece {
    const char* text;
    // Counts bytes, not characters, and has to end between two characters: 4 in 間隔つき falls after 隔
    // when a kanji takes two bytes.
    int split;    // bytes of the first piece
    // The value -100 is a marker and is not passed on as a spacing, so a row cannot test a spacing
    // of -100.
    int spacing;  // -100: the default font
    int type;     // font type of the font made for the case
};

const Piece kPieces[] = {
    {"AB", 1, -100, -1},    {"Hello, world", 5, -100, -1}, {"日本語のテキスト", 6, -100, -1},
    {"Aあ1ｶ", 1, -100, -1}, {"W.i.d.e", 3, 5, -1},         {"間隔つき", 4, 7, -1},
    {"tight", 2, -2, -1},   {"Edge 縁", 4, 3, 1},
};

TEST_P(TextMeasureTest, TheSecondPieceStartsWhereTheWholeTextPutsIt) {
    for (const Piece& c : kPieces) {
        SCOPED_TRACE(c.text);
        // Stays -1 for a default-font row; draw and measure below choose the calls without a
        // handle by that.
        int font = -1;
        if (c.spacing != -100) {
            font = CreateFontToHandle(nullptr, 16, 3, c.type, -1, -1, 0, -1, -1);
            ASSERT_GE(font, 0);
            ASSERT_EQ(SetFontSpaceToHandle(c.spacing, font), 0);
        }
        const std::string whole = c.text, first = whole.substr(0, c.split),
                          rest = whole.substr(c.split);
        auto draw = [&](int x, const std::string& text) {
            return font < 0 ? DrawTextAt(x, kY, text.c_str(), white_, MakeColorValue(255, 0, 0))
                            : DrawTextToHandle(x, kY, text.c_str(), white_, font,
                                               MakeColorValue(255, 0, 0), 0);
        };
        auto measure = [&](const std::string& text) {
            return font < 0 ? MeasureTextWidth(text.c_str())
                            : MeasureTextWidthToHandle(text.c_str(), font);
        };
        Clear();
        ASSERT_EQ(draw(kX, whole), 0);
        const Picture together = ReadTarget(640, 480);
        // Two blank pictures would also compare equal, so the whole text has to show something
        // first.
        ASSERT_TRUE(HasInk(together));
        Clear();
        // The width includes the spacing after the last character, so kX + width is where the next
        // glyph belongs.
        const int width = measure(first);
        ASSERT_GT(width, 0);
        ASSERT_EQ(draw(kX, first), 0);
        ASSERT_EQ(draw(kX + width, rest), 0);
        EXPECT_TRUE(ReadTarget(640, 480).pixels == together.pixels);
        // The widths add up because each character brings its own spacing: W.i.d.e at spacing 5
        // holds 7 x 5 = 35, which is 15 in the first piece of three characters and 20 in the rest.
        EXPECT_EQ(measure(whole), width + measure(rest));
        if (font >= 0) DeleteFontToHandle(font);
    }
}

// Each glyph's advance plus the spacing, the trailing one included.
TEST_P(TextMeasureTest, SpacingAddsToEveryCharacter) {
    const int font = CreateFontToHandle(nullptr, 16, 3, -1, -1, -1, 0, -1, -1);
    ASSERT_GE(font, 0);
    const int plain = MeasureTextWidthToHandle("abc日本", font);
    ASSERT_GT(plain, 0);
    // The text has five characters. A new spacing replaces the last one: after 1 and 4, the value
    // -3 must give plain - 15, where spacings that added up would give plain + 10.
    for (int spacing : {1, 4, -3, 1000}) {
        SetFontSpaceToHandle(spacing, font);
        EXPECT_EQ(MeasureTextWidthToHandle("abc日本", font), plain + 5 * spacing) << spacing;
    }
    DeleteFontToHandle(font);
}

TEST_P(TextMeasureTest, BadArgumentsAnswerMinusOneWithALogLine) {
    // An empty text is valid and has width 0; only the calls below are failures.
    EXPECT_EQ(MeasureTextWidth(""), 0);
    struct Bad {
        const char* text;
        int font;
    };
    // The last row is wrong in both arguments and still has to write a single line.
    const Bad bad[] = {{nullptr, GetDefaultFontHandle()},
                       {"A", 12345},
                       {"A", -1},
                       {"A", INT_MIN},
                       {nullptr, INT_MAX}};
    for (const Bad& b : bad) {
        const int before = LogLines();
        EXPECT_EQ(MeasureTextWidthToHandle(b.text, b.font), -1);
        EXPECT_EQ(LogLines(), before + 1);
    }
    const int before = LogLines();
    EXPECT_EQ(MeasureTextWidth(nullptr), -1);
    EXPECT_EQ(LogLines(), before + 1);
}

TEST_P(TextMeasureTest, FormattedTextIsTheTextPrintfMakes) {
    const std::string long_text(300, 'x');
    struct Case {
        std::function<int(int, int)> formatted;
        // What DrawTextAt has to be given to produce the same pixels as the formatted call.
        std::string text;
    };
    const Case cases[] = {
        {[](int x, int y) {
             return DrawTextFormat(x, y, MakeColorValue(255, 255, 255), "Score %05d %s", 42,
                                   "日本");
         },
         "Score 00042 日本"},
        {[](int x, int y) {
             return DrawTextFormat(x, y, MakeColorValue(255, 255, 255), "%.2f%%", 12.345);
         },
         "12.35%"},
        {[&](int x, int y) {
             // long_text is captured by reference, which holds because it is declared before the
             // table and outlives it. The result has 301 characters.
             return DrawTextFormat(x, y, MakeColorValue(255, 255, 255), "%s!", long_text.c_str());
         },
         long_text + "!"},
    };
    for (const Case& c : cases) {
        Clear();
        ASSERT_EQ(c.formatted(kX, kY), 0);
        const Picture formatted = ReadTarget(640, 480);
        ASSERT_TRUE(HasInk(formatted));
        Clear();
        DrawTextAt(kX, kY, c.text.c_str(), white_, 0);
        EXPECT_TRUE(ReadTarget(640, 480).pixels == formatted.pixels) << c.text;
    }
}

TEST_P(TextMeasureTest, FormattedTextRefusesNoFormatAndHugeText) {
    Clear();
    const char* none = nullptr;
    int before = LogLines();
    EXPECT_EQ(DrawTextFormat(kX, kY, white_, none), -1);
    EXPECT_EQ(LogLines(), before + 1);
    before = LogLines();
    // A field width of 70000 makes a huge text out of a short format: 69999 blanks and the digit
    // 1.
    EXPECT_EQ(DrawTextFormat(kX, kY, white_, "%70000d", 1), -1);
    EXPECT_EQ(LogLines(), before + 1);
    // The target was cleared once, before both calls, so this shows that neither of them drew
    // anything.
    EXPECT_FALSE(HasInk(ReadTarget(640, 480)));
}

// 3000 characters a million pixels apart: the sum leaves the int range, which the width
// says with -1 and a line instead of wrapping; drawn, the text shows its first character alone.
TEST_P(TextMeasureTest, AWidthPastTheIntRangeIsRefusedAndTheTextStillDraws) {
    const int font = CreateFontToHandle(nullptr, 16, 3, -1, -1, -1, 0, -1, -1);
    ASSERT_GE(font, 0);
    const std::string text(3000, 'W');
    const int glyph = MeasureTextWidthToHandle("W", font);
    ASSERT_GT(glyph, 0);
    struct Case {
        int spacing;
        // A reference to text or fits, which therefore have to be declared before the table.
        const std::string& text;
        int64_t width;  // -1: past the range
    };
    // 2147 x 1000000 = 2147000000 leaves 483647 below INT_MAX, so the sum fits for a glyph advance
    // of up to 225 pixels. One more character would pass the limit.
    const std::string fits(2147, 'W');
    const Case cases[] = {
        {1000000, text, -1},
        {-1000000, text, -1},
        {INT_MAX, text, -1},
        {INT_MIN, text, -1},
        {1000000, fits, int64_t{2147} * (glyph + 1000000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spacing) + " x" + std::to_string(c.text.size()));
        ASSERT_EQ(SetFontSpaceToHandle(c.spacing, font), 0);
        const int before = LogLines();
        const int width = MeasureTextWidthToHandle(c.text.c_str(), font);
        if (c.width < 0) {
            EXPECT_EQ(width, -1);
            EXPECT_EQ(LogLines(), before + 1);
        } else {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(LogLines(), before);
        }
    }
    ASSERT_EQ(SetFontSpaceToHandle(1000000, font), 0);
    Clear();
    ASSERT_EQ(DrawTextToHandle(kX, kY, "W", white_, font, 0, 0), 0);
    const Picture one = ReadTarget(640, 480);
    ASSERT_TRUE(HasInk(one));
    // With a million pixels between characters, the second one lies far outside the 640 x 480
    // target, so the long text must look like a single W.
    for (int vertical = 0; vertical < 2; ++vertical) {
        Clear();
        ASSERT_EQ(DrawTextToHandle(kX, kY, "W", white_, font, 0, vertical), 0);
        const Picture first = ReadTarget(640, 480);
        Clear();
        EXPECT_EQ(DrawTextToHandle(kX, kY, text.c_str(), white_, font, 0, vertical), 0);
        EXPECT_TRUE(ReadTarget(640, 480).pixels == first.pixels) << vertical;
    }
    DeleteFontToHandle(font);
}

INSTANTIATE_TEST_SUITE_P(Modes, TextMeasureTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         ModeName);

// A plain TEST without the fixture, so nothing here starts the library before the calls.
TEST(TextMeasureBeforeStart, AnswersMinusOne) {
    EXPECT_EQ(MeasureTextWidth("A"), -1);
    EXPECT_EQ(MeasureTextWidthToHandle("A", 0), -1);
    EXPECT_EQ(DrawTextFormat(0, 0, 0, "%d", 5), -1);
}

}  // namespace
}  // namespace text_measure_test
