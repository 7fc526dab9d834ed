/*
 * Checks the low-level helpers for byte blocks, Shift-JIS text, Windows paths, number conversion
 * and 128-bit arithmetic against fixed tables and the compiler's own wide integers. The fixture
 * puts the shared character set in g_System back to Shift-JIS before each test, and the text
 * helpers that take no character set argument depend on it. Paths and strings are chosen so that a
 * search going byte by byte, without regard to double-byte characters, gives a different answer.
 * Buffers are often prefilled, so that a missing or excess write shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "library/system/base_helpers.h"
#include "library/system/system_data.h"
#include "platform/win32/win32.h"

// Shift-JIS bytes are written as escapes: 0x95 0x5C is a character whose second byte is "\".
namespace {

// The character set is global and outlives a test: the upper-case test leaves it at Hangeul.
// Setting it here keeps the results independent of test order.
class BaseHelpers : public ::testing::Test {
  protected:
    void SetUp() override { g_System.char_set = kCharSetShiftJis; }
};

}  // namespace

TEST_F(BaseHelpers, LeadByteRuleDependsOnTheCharacterSet) {
    struct Case {
        unsigned char byte;
        int32_t char_set;
        int expected;
    };
    // Shift-JIS rows sit on both sides of the lead ranges 0x81-0x9F and 0xE0-0xFC. The rows for
    // kind 7, which has no named constant here, give the Shift-JIS answers, while the Hangeul,
    // Big5 and GB2312 rows take high bytes such as 0xA0 as leads.
    const Case cases[] = {
        {0x80, kCharSetShiftJis, 0},
        {0x81, kCharSetShiftJis, 1},
        {0x9F, kCharSetShiftJis, 1},
        {0xA0, kCharSetShiftJis, 0},
        {0xDF, kCharSetShiftJis, 0},
        {0xE0, kCharSetShiftJis, 1},
        {0xFC, kCharSetShiftJis, 1},
        {0xFD, kCharSetShiftJis, 0},
        {0x41, kCharSetShiftJis, 0},
        {0xA0, kCharSetDefault, 0},
        {0x81, 7, 1},
        {0xA0, 7, 0},
        {0x80, kCharSetHangeul, 1},
        {0xA0, kCharSetBig5, 1},
        {0xFF, kCharSetGb2312, 1},
        {0x7F, kCharSetGb2312, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMultiByteLead(&c.byte, c.char_set), c.expected)
            << std::hex << int(c.byte) << " kind " << c.char_set;
}

TEST_F(BaseHelpers, PositionKindsWalkDoubleByteCharacters) {
    // Offsets: 0 is "a", 1 and 2 the pair, 3 "b", 4 the cut lead, 5 the terminator. The literal is
    // split because "b" is a hex digit and would otherwise join the escape before it.
    const char* text =
        "a\x95\x5C"
        "b\x82";  // single, pair, single, cut lead byte
    struct Case {
        const char* text;
        int32_t pos;
        int expected;
    };
    // 0 is a single byte, 1 a first byte, 2 a second byte. -1 covers a lead byte with nothing
    // after it, the terminator and positions beyond it, so position 9 must not be read.
    const Case cases[] = {
        {text, 0, 0},  {text, 1, 1},  {text, 2, 2}, {text, 3, 0},  {text, 4, -1},
        {text, 5, -1}, {text, 9, -1}, {"", 0, -1},  {"ab", 2, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMultiBytePosKind(c.text, c.pos, kCharSetShiftJis), c.expected)
            << "pos " << c.pos;
    // The same bytes under a kind where every high byte leads.
    EXPECT_EQ(GetMultiBytePosKind("\xA1"
                                  "a",
                                  1, kCharSetHangeul),
              2);
    EXPECT_EQ(GetMultiBytePosKind("\xA1"
                                  "a",
                                  1, kCharSetShiftJis),
              0);
}

TEST_F(BaseHelpers, ByteHelpers) {
    unsigned char buffer[16];
    for (int i = 0; i < 16; ++i) buffer[i] = static_cast<unsigned char>(i);
    // The ranges overlap with the destination higher: a plain ascending copy would read bytes it
    // had already overwritten and repeat 0, 1. The move back down below needs the opposite
    // direction.
    MoveBytes(buffer + 2, buffer, 10);
    const unsigned char shifted_up[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};
    EXPECT_EQ(0, std::memcmp(buffer, shifted_up, 16));
    MoveBytes(buffer, buffer + 2, 10);
    const unsigned char shifted_down[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 12, 13, 14, 15};
    EXPECT_EQ(0, std::memcmp(buffer, shifted_down, 16));

    FillBytes(buffer, 0xAB, 0);
    EXPECT_EQ(buffer[0], 0);
    // Fills offsets 1 to 3 only; the neighbours at 0 and 4 must keep their values.
    FillBytes(buffer + 1, 0xAB, 3);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[3], 0xAB);
    EXPECT_EQ(buffer[4], 4);

    EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
    // The result only tells equal (0) from different (1). It gives no order: memcmp would be
    // negative here.
    EXPECT_EQ(CompareBytes("abc", "abd", 3), 1);
    EXPECT_EQ(CompareBytes("x", "y", 0), 0);
    // A negative length counts as different even for identical text.
    EXPECT_EQ(CompareBytesN("abc", "abc", -1), 1);
    EXPECT_EQ(CompareBytesN("abc", "abc", 3), 0);
}

TEST_F(BaseHelpers, StringCopiesAndCompares) {
    char out[8];
    std::memset(out, 'x', sizeof(out));
    // The count leaves out the terminator: 3 characters write 4 bytes, and the "x" at offset 4
    // survives. The output therefore needs room for count + 1.
    CopyStringN(out, "abcdef", 3);
    EXPECT_EQ(0, std::memcmp(out, "abc\0x", 5));
    CopyStringN(out, "ab", 5);
    EXPECT_STREQ(out, "ab");
    CopyStringN(out, "ab", 0);
    EXPECT_STREQ(out, "");
    CopyStringN(out, "ab", -4);
    EXPECT_STREQ(out, "");
    CopyString(out, "hello");
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(CompareStrings("abc", "abc"), 0);
    EXPECT_EQ(CompareStrings("abc", "ABC"), 1);
    EXPECT_EQ(CompareStrings("abc", "ab"), 1);
}

TEST_F(BaseHelpers, FindCharSkipsSecondBytes) {
    const char* text =
        "\x95\x5C"
        "dir\\file";
    // The 0x5C at offset 1 belongs to the first character, so the match is the real separator at
    // offset 5.
    EXPECT_EQ(FindCharInString(text, '\\'), text + 5);
    EXPECT_EQ(FindCharInString("\x95\x5C", '\\'), nullptr);
    EXPECT_EQ(FindCharInString("", 'a'), nullptr);
    EXPECT_EQ(FindCharInString("abc", 'd'), nullptr);
    // A cut lead byte at the end must not carry the search past the terminator.
    const char cut[] = {'a', '\x82', '\0', '\\', '\0'};
    // Stepping two bytes over 0x82 and the terminator would land on the backslash at offset 3 and
    // return it.
    EXPECT_EQ(FindCharInString(cut, '\\'), nullptr);
}

TEST_F(BaseHelpers, UpperCaseLeavesDoubleByteCharactersAlone) {
    // 0x61 is "a" in ASCII but here the second byte of a pair, so it must stay while the "z" after
    // it changes.
    char text[] = "ab\x83\x61z1\x82";
    char* end = UpperCaseString(text);
    EXPECT_STREQ(text, "AB\x83\x61Z1\x82");
    EXPECT_EQ(end, text + std::strlen(text));

    // Under Shift-JIS 0xB0 is a single byte and the 0x61 after it would be raised; under Hangeul
    // the two form a pair.
    g_System.char_set = kCharSetHangeul;
    char korean[] =
        "\xB0\x61"
        "a";
    UpperCaseString(korean);
    EXPECT_STREQ(korean,
                 "\xB0\x61"
                 "A");
}

TEST_F(BaseHelpers, FullPathTable) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // "a\..\b\.\c" on "E:\x\" adds a, drops it for "..", adds b, skips "." and adds c. Surplus
    // ".." stops at the drive root, and a leading separator keeps just the base's drive. Slashes
    // become backslashes, and doubled or trailing ones collapse. A "." or ".." in last place stays
    // as text, and letter case is kept.
    const Case cases[] = {
        {"a\\..\\b\\.\\c", "E:\\x\\", "E:\\x\\b\\c"},
        {"\\\\srv\\s\\f", "E:\\x", "\\\\srv\\s\\f"},
        {"..\\up", "E:\\x", "E:\\up"},
        {"..\\..\\..\\up", "E:\\x", "E:\\up"},
        {"cg/menu.img", "C:\\game", "C:\\game\\cg\\menu.img"},
        {"\\top\\f", "D:\\work\\dir", "D:\\top\\f"},
        {"/top/f", "D:\\work", "D:\\top\\f"},
        {"//srv/s", "D:\\work", "\\\\srv\\s"},
        {"C:\\a\\b", "E:\\x", "C:\\a\\b"},
        {"c:/a//b/", "E:\\x", "c:\\a\\b"},
        {"C:rel", "E:\\x", "C:\\rel"},
        {"a\\.", "E:\\x", "E:\\x\\a\\."},
        {"a\\..", "E:\\x", "E:\\x\\a\\.."},
        {"Mixed\\Case", "e:\\X", "e:\\X\\Mixed\\Case"},
        {"", "E:\\x", "E:\\x"},
        // Second bytes equal to "\" belong to their characters.
        {"\x95\x5C\\b", "E:\\x", "E:\\x\\\x95\x5C\\b"},
        {"..\\c", "E:\\d\x95\x5C", "E:\\c"},
        {"f", "E:\\\x95\x5C", "E:\\\x95\x5C\\f"},
    };
    for (const Case& c : cases) {
        char out[MAX_PATH];
        EXPECT_EQ(ConvertToFullPath(c.path, out, c.base), 0);
        EXPECT_STREQ(out, c.expected) << "path " << c.path << " base " << c.base;
    }
    char out[MAX_PATH];
    // A null path returns the base unchanged, trailing separator included.
    ConvertToFullPath(nullptr, out, "E:\\x\\");
    EXPECT_STREQ(out, "E:\\x\\");

    // Without a base, the current directory of the file layer.
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    ConvertToFullPath("sub\\f.txt", out, nullptr);
    EXPECT_EQ(std::string(out), std::string(current) + "\\sub\\f.txt");
}

TEST_F(BaseHelpers, FullPathNeverOverrunsItsOutput) {
    std::string longest;
    // 40 components of 10 characters make 400, well beyond the Win32 MAX_PATH of 260.
    for (int i = 0; i < 40; ++i) longest += "component\\";
    char out[MAX_PATH + 16];
    std::memset(out, 0x7E, sizeof(out));
    ConvertToFullPath(longest.c_str(), out, "E:\\x");
    EXPECT_LT(std::strlen(out), static_cast<size_t>(MAX_PATH));
    // The 16 bytes after the nominal end are guards; a changed one means a write past MAX_PATH.
    for (size_t i = MAX_PATH; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0x7E);
}

TEST_F(BaseHelpers, IntToTextTable) {
    struct Case {
        int32_t value;
        int32_t radix;
        const char* expected;
    };
    // Negative values are a minus sign and the magnitude in any radix listed, so -255 in radix 16
    // is "-ff" and not a two's complement pattern. Digits above 9 are lower-case letters.
    const Case cases[] = {
        {-255, 16, "-ff"},
        {0, 2, "0"},
        {0, 16, "0"},
        {255, 2, "11111111"},
        {35, 36, "z"},
        {36, 36, "10"},
        {123456789, 10, "123456789"},
        {-7, 10, "-7"},
        {2147483647, 16, "7fffffff"},
    };
    for (const Case& c : cases) {
        char out[40];
        EXPECT_EQ(IntToText(c.value, out, c.radix), out);
        EXPECT_STREQ(out, c.expected) << c.value << " radix " << c.radix;
    }
}

TEST_F(BaseHelpers, FloatConversionsTruncateAndSaturate) {
    EXPECT_EQ(FloatToInt(-1.7f), -1);
    EXPECT_EQ(FloatToInt(1.7f), 1);
    // Out-of-range values and NaN give INT32_MIN whatever their sign, so a large positive input
    // turns negative instead of stopping at INT32_MAX.
    EXPECT_EQ(FloatToInt(3e9f), INT32_MIN);
    EXPECT_EQ(FloatToInt(-3e9f), INT32_MIN);
    EXPECT_EQ(FloatToInt(NAN), INT32_MIN);
    EXPECT_EQ(FloatToInt(INFINITY), INT32_MIN);
    EXPECT_EQ(FloatToInt(-INFINITY), INT32_MIN);
    EXPECT_EQ(FloatToInt(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(FloatToInt(2147483520.0f), 2147483520);  // the largest float below 2^31
    // The fraction is dropped before the range matters: 2147483647.9 still fits, 2147483648.0 does
    // not.
    EXPECT_EQ(DoubleToInt(2147483647.9), 2147483647);
    EXPECT_EQ(DoubleToInt(-2147483648.9), INT32_MIN);
    EXPECT_EQ(DoubleToInt(2147483648.0), INT32_MIN);
    EXPECT_EQ(AbsInt(-5), 5);
    EXPECT_EQ(AbsFloat(-2.5f), 2.5f);
    EXPECT_EQ(SqrtFloat(2.0f), std::sqrt(2.0f));
    float s = 0, c = 0;
    SinCos(0.5f, &s, &c);
    // Exact equality holds only if the sine is computed in higher precision and rounded to float
    // once.
    EXPECT_EQ(s, static_cast<float>(std::sin(0.5L)));
    EXPECT_EQ(c, static_cast<float>(std::cos(0.5L)));
}

namespace {

// Byte 0 is the least significant, so the loop starts at byte 15 and shifts each earlier byte in
// below.
unsigned __int128 FromBytes(const uint8_t bytes[16]) {
    unsigned __int128 v = 0;
    for (int i = 15; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

void ToBytes(unsigned __int128 v, uint8_t bytes[16]) {
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST_F(BaseHelpers, MultiplyAndDivideMatchWideArithmetic) {
    // The product is 10^24, beyond 64 bits, so the upper half of the result is used too.
    uint64_t a = 1000000000000000000ull, b = 1000000;
    uint8_t product[16];
    Mul64To128(&a, &b, product);
    const unsigned __int128 expected = static_cast<unsigned __int128>(a) * b;
    EXPECT_TRUE(FromBytes(product) == expected);
    uint64_t divisor = 3579545, quotient = 0;
    Div128By64(product, &divisor, &quotient);
    EXPECT_EQ(quotient, static_cast<uint64_t>(expected / 3579545));
    // A literal quotient, independent of the compiler's 128-bit division.
    EXPECT_EQ(quotient, 279365114840014582ull);

    // A spread of operands, from tiny to full width.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The shifts vary the operand widths separately: as 7 and 64 share no factor, q also runs
        // through all 64 shifts, in another order than p.
        uint64_t p = x >> (i % 64), q = (x * 0xBF58476D1CE4E5B9ull) >> ((i * 7) % 64);
        Mul64To128(&p, &q, product);
        const unsigned __int128 wide = static_cast<unsigned __int128>(p) * q;
        ASSERT_TRUE(FromBytes(product) == wide) << p << " * " << q;
        // Dividing by a shortened q can give a quotient wider than 64 bits; the cast below
        // compares its low half. Both q and the shifted value can be 0, hence the two fallbacks to
        // 1.
        uint64_t d = q == 0 ? 1 : q >> (i % 48);
        if (d == 0) d = 1;
        Div128By64(product, &d, &quotient);
        ASSERT_EQ(quotient, static_cast<uint64_t>(wide / d)) << p << " * " << q << " / " << d;
    }
}

TEST_F(BaseHelpers, DivideEdges) {
    uint8_t dividend[16];
    // The quotient starts at 1 so that the 0 expected from 9 / 10 proves a write.
    uint64_t quotient = 1, divisor = 10;
    ToBytes(9, dividend);
    Div128By64(dividend, &divisor, &quotient);
    EXPECT_EQ(quotient, 0u);

    // The quotient's low 64 bits when it is wider.
    const unsigned __int128 big = (static_cast<unsigned __int128>(5) << 64) | 7;
    ToBytes(big, dividend);
    divisor = 1;
    Div128By64(dividend, &divisor, &quotient);
    EXPECT_EQ(quotient, 7u);

    // Dividends from 2^127 up and a zero divisor end instead of looping.
    ToBytes(~static_cast<unsigned __int128>(0), dividend);
    divisor = 3;
    Div128By64(dividend, &divisor, &quotient);
    EXPECT_EQ(quotient, static_cast<uint64_t>(~static_cast<unsigned __int128>(0) / 3));
    // The previous division left a non-zero quotient, so the 0 below must come from this call.
    divisor = 0;
    Div128By64(dividend, &divisor, &quotient);
    EXPECT_EQ(quotient, 0u);
}
