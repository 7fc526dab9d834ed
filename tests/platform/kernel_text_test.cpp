// Shift-JIS and UTF-8 conversion, the string calls and wsprintfA's limit. Shift-JIS bytes
// are spelled out, so the tests do not depend on how literals are compiled.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/kernel/kernel.h"

namespace {

// "ルヴェナ～ゾルメキ": the full-width tilde is 81 60.
const std::string kName932 =
    "\x83\x8b\x83\x94\x83\x46\x83\x69\x81\x60\x83\x5d\x83\x8b\x83\x81\x83\x4c";
const std::u16string kName16 = u"ルヴェナ～ゾルメキ";
// The cast is there because u8 literals are made of char8_t from C++20 on, which does not convert
// to const char*.
const std::string kNameUtf8 = reinterpret_cast<const char*>(u8"ルヴェナ～ゾルメキ");

// Converts in two calls: the first, without a buffer, gives the size, and the second must fill
// exactly that many units. The length is passed explicitly, so no NUL is counted or stored. A size
// of 0, from empty or refused input, skips the second call and gives an empty string.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    int n =
        MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()),
                                      out.data(), n),
                  n);
    }
    return out;
}

// The same two steps the other way. Only the second call gets used_default, so when the size is 0
// the caller's variable keeps its old value.
std::string ToBytes(UINT cp, const std::u16string& text, BOOL* used_default = nullptr) {
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      n, nullptr, used_default),
                  n);
    }
    return out;
}

TEST(KernelText, ShiftJisRoundTrips) {
    // CP_ACP and CP_OEMCP are symbolic values, and both must act as 932 here.
    for (UINT cp : {CP_ACP, CP_OEMCP, 932u}) {
        SCOPED_TRACE(cp);
        EXPECT_EQ(ToWide(cp, kName932), kName16);
        EXPECT_EQ(ToBytes(cp, kName16), kName932);
    }
    EXPECT_EQ(ToWide(CP_UTF8, kNameUtf8), kName16);
    EXPECT_EQ(ToBytes(CP_UTF8, kName16), kNameUtf8);
    EXPECT_EQ(win32::Cp932ToUtf8(kName932), kNameUtf8);
    EXPECT_EQ(win32::Utf8ToCp932(kNameUtf8), kName932);
    // Backslash and half-width katakana keep their single bytes.
    EXPECT_EQ(win32::Utf8ToCp932("a\\\xEF\xBD\xB1"), "a\\\xb1");  // U+FF71
}

TEST(KernelText, SizesAndTerminators) {
    const char* text = "abc";
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, nullptr, 0), 4);  // with the NUL
    WCHAR out[4];
    // Filled with FF so that the zero found in out[3] must have been written by the call.
    std::memset(out, 0xFF, sizeof(out));
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, out, 4), 4);
    EXPECT_EQ(out[3], u'\0');
    SetLastError(0);
    // Three units would hold the letters but not the NUL, and the call fails instead of cutting
    // the text.
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, out, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A length of 0 is an error, unlike -1, which means "up to the NUL".
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, 0, out, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, 3, out, 4), 0);  // not a code page we have

    char bytes[4];
    // One katakana takes two bytes, 83 41, and the NUL makes three; the next call, with room for
    // two, fails.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u30a2", -1, bytes, 4, nullptr, nullptr), 3);
    EXPECT_STREQ(bytes, "\x83\x41");
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u30a2", -1, bytes, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(KernelText, BytesThatAreNotTextAndCharactersShiftJisLacks) {
    // A lead byte without its trail, and a byte that leads nothing.
    for (const std::string& bad : {std::string("a\x81"), std::string("\xa0z")}) {
        // Without flags the bad byte becomes U+FFFD and the conversion goes on. With
        // MB_ERR_INVALID_CHARS the same bytes are refused, even when only the size is asked for.
        std::u16string wide = ToWide(932, bad);
        EXPECT_NE(wide.find(u'\uFFFD'), std::u16string::npos);
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bad.data(),
                                      static_cast<int>(bad.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
    BOOL used = FALSE;
    // U+1F600 is a surrogate pair, two UTF-16 units, yet gives one '?'; the other stands for
    // U+00E9.
    EXPECT_EQ(ToBytes(932, u"x\u00e9\U0001F600y", &used), "x??y");  // one '?' per character
    EXPECT_TRUE(used);
    // The variable is still TRUE from the call before, so this also shows that a clean conversion
    // sets it back to FALSE.
    EXPECT_EQ(ToBytes(932, u"xy", &used), "xy");
    EXPECT_FALSE(used);
    char out[8] = {};
    // A caller's own default character takes the place of '?'.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u00e9", 1, out, 8, "*", nullptr), 1);
    EXPECT_EQ(out[0], '*');
    EXPECT_EQ(win32::Utf8ToCp932("\xC3\xA9!"), "?!");  // U+00E9
    EXPECT_EQ(win32::Cp932ToUtf8("\x81"), "\xEF\xBF\xBD");
}

// Paths take no stand-in characters: what does not convert, or would come back as other text,
// refuses the whole conversion.
TEST(KernelText, StrictConversionsRefuseWhatDoesNotRoundTrip) {
    std::string out;
    EXPECT_TRUE(win32::TryCp932ToUtf8(kName932, &out));
    EXPECT_EQ(out, kNameUtf8);
    EXPECT_TRUE(win32::TryUtf8ToCp932(kNameUtf8, &out));
    EXPECT_EQ(out, kName932);
    // Empty text is a success with empty output, not a refusal.
    EXPECT_TRUE(win32::TryUtf8ToCp932("", &out));
    EXPECT_EQ(out, "");
    // A lead byte at the end, a lead byte followed by 20, which is below the lowest trail byte
    // (40), and two single bytes that stand for no character here.
    const char* bad_cp932[] = {"\x81", "a\x81\x20", "\xFD", "\x80"};
    for (const char* text : bad_cp932) {
        // Set again on each pass, because a refusal must leave the caller's string as it was.
        out = "untouched";
        EXPECT_FALSE(win32::TryCp932ToUtf8(text, &out)) << text;
        EXPECT_EQ(out, "untouched");
    }
    // é has no CP932 form; the yen sign and the overline convert one way only (to 5C, 7E); a
    // cut UTF-8 sequence is no text.
    const char* bad_utf8[] = {"caf\xC3\xA9", "a\xC2\xA5", "\xE2\x80\xBE", "\xE3\x82"};
    for (const char* text : bad_utf8) {
        out = "untouched";
        EXPECT_FALSE(win32::TryUtf8ToCp932(text, &out)) << text;
        EXPECT_EQ(out, "untouched");
    }
}

TEST(KernelText, StringCalls) {
    char buffer[16];
    EXPECT_EQ(lstrcpyA(buffer, "copy"), buffer);
    EXPECT_STREQ(buffer, "copy");
    EXPECT_EQ(lstrlenA(buffer), 4);
    EXPECT_EQ(lstrlenA(nullptr), 0);
    // The results are compared exactly, so they must be -1, 0 or 1 and not just have the right
    // sign. Only the case-blind call finds "CG.DXA" and "cg.dxa" equal. A null string sorts before
    // "a" and equals another null.
    struct Case {
        const char *a, *b;
        int cmp, cmpi;
    } cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"b", "a", 1, 1},
        {"ABC", "abc", -1, 0},
        {"ab", "abc", -1, -1},
        {"", "", 0, 0},
        {"CG.DXA", "cg.dxa", -1, 0},
        {"\x83\x41", "\x83\x42", -1, -1},
        {nullptr, "a", -1, -1},
        {nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // A Message prints a null char pointer as "(null)" by itself, so c.b needs no test of its
        // own.
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " / " << c.b);
        EXPECT_EQ(lstrcmpA(c.a, c.b), c.cmp);
        EXPECT_EQ(lstrcmpiA(c.a, c.b), c.cmpi);
    }
}

TEST(KernelText, WsprintfWritesAtMost1024Characters) {
    char out[64];
    // The result counts the characters of "n=-12/beef" without the NUL.
    EXPECT_EQ(wsprintfA(out, "%s=%d/%04x", "n", -12, 0xbeef), 10);
    EXPECT_STREQ(out, "n=-12/beef");

    // The '#' filling shows where writing stops: 1500 characters are cut to 1024, in places 0 to
    // 1023, the NUL goes to 1024, and 1025 is untouched. A full-length result therefore needs a
    // buffer of 1025 bytes.
    std::vector<char> big(2048, '#');
    std::string long_text(1500, 'x');
    EXPECT_EQ(wsprintfA(big.data(), "%s", long_text.c_str()), 1024);
    EXPECT_EQ(big[1023], 'x');
    EXPECT_EQ(big[1024], '\0');
    EXPECT_EQ(big[1025], '#');
}

TEST(KernelText, LeadBytesOfShiftJis) {
    // The values sit on both sides of each edge of the two lead ranges, 81 to 9F and E0 to FC.
    // Between them lie the single-byte half-width katakana, such as B1.
    struct Case {
        BYTE b;
        BOOL lead;
    } cases[] = {{0x00, FALSE}, {0x41, FALSE}, {0x80, FALSE}, {0x81, TRUE},
                 {0x9F, TRUE},  {0xA0, FALSE}, {0xB1, FALSE}, {0xDF, FALSE},
                 {0xE0, TRUE},  {0xFC, TRUE},  {0xFD, FALSE}, {0xFF, FALSE}};
    // Cast to int so that a failure prints a number and not a raw byte.
    for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByte(c.b), c.lead) << int(c.b);
}

}  // namespace
