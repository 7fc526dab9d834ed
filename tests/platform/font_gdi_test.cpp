// GDI fonts: face matching, text metrics, glyph bitmaps in both formats, blank characters,
// and the font objects' lifetime. Shift-JIS codes and face names are spelled out as bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// "ＭＳ ゴシック" in Shift-JIS.
const char kGothic932[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";
constexpr UINT kHiraganaA = 0x82A0;  // あ
constexpr UINT kFullSpace = 0x8140;
constexpr UINT kBlackSquare = 0x81A1;  // ■

const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

struct Glyph {
    DWORD result = 0;
    GLYPHMETRICS gm{};
    std::vector<BYTE> bits;
};

// A font selected into a memory DC, released in the order the library releases it.
class SelectedFont {
  public:
    SelectedFont(int height, int weight, const char* face = kGothic932,
                 DWORD charset = SHIFTJIS_CHARSET) {
        font_ =
            CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
        dc_ = CreateCompatibleDC(nullptr);
        old_ = SelectObject(dc_, font_);
    }
    ~SelectedFont() {
        SelectObject(dc_, old_);
        DeleteDC(dc_);
        DeleteObject(font_);
    }
    HDC dc() const { return dc_; }
    HFONT font() const { return font_; }
    TEXTMETRICA Metrics() const {
        TEXTMETRICA tm{};
        EXPECT_TRUE(GetTextMetricsA(dc_, &tm));
        return tm;
    }
    Glyph Render(UINT code, UINT format) const {
        Glyph g;
        DWORD size = GetGlyphOutlineA(dc_, code, format, &g.gm, 0, nullptr, &kIdentity);
        if (size == GDI_ERROR || size == 0) {
            g.result = size;
            return g;
        }
        g.bits.assign(size + 8, 0xCD);  // the tail shows writes past the size
        g.result = GetGlyphOutlineA(dc_, code, format, &g.gm, size, g.bits.data(), &kIdentity);
        EXPECT_EQ(g.result, size);
        for (size_t i = size; i < g.bits.size(); ++i) EXPECT_EQ(g.bits[i], 0xCD) << i;
        g.bits.resize(size);
        return g;
    }

  private:
    HFONT font_;
    HDC dc_;
    HGDIOBJ old_;
};

TEST(FontGdi, CellHeightFullWidthAdvanceAndWeightAcrossGameSizes) {
    struct Case {
        int height, weight;
    };
    const Case cases[] = {{12, 400}, {12, 1000}, {15, 600}, {16, 600}, {16, 400}, {24, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << "/" << c.weight);
        SelectedFont f(c.height, c.weight);
        ASSERT_NE(f.font(), nullptr);
        TEXTMETRICA tm = f.Metrics();
        EXPECT_EQ(tm.tmHeight, c.height);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        EXPECT_GT(tm.tmDescent, 0);
        EXPECT_EQ(tm.tmWeight, c.weight);
        Glyph full = f.Render(kHiraganaA, GGO_BITMAP);
        Glyph half = f.Render('A', GGO_BITMAP);
        EXPECT_EQ(full.gm.gmCellIncX, tm.tmMaxCharWidth);
        EXPECT_LT(half.gm.gmCellIncX, full.gm.gmCellIncX);
        // The glyph lies inside its cell: not above the ascent, not below the descent.
        EXPECT_LE(full.gm.gmptGlyphOrigin.y, tm.tmAscent);
        EXPECT_GE(full.gm.gmptGlyphOrigin.y - static_cast<int>(full.gm.gmBlackBoxY), -tm.tmDescent);
        EXPECT_LE(static_cast<int>(full.gm.gmBlackBoxX), tm.tmMaxCharWidth);
    }
    // The em spans the cell, so a 16-pixel font has 16-pixel full-width glyphs when not bold.
    EXPECT_EQ(SelectedFont(16, 400).Metrics().tmMaxCharWidth, 16);
}

TEST(FontGdi, HeavierWeightsWidenGlyphsAndAdvances) {
    SelectedFont normal(16, 400), bold(16, 600), heavy(16, 1000);
    Glyph n = normal.Render(kHiraganaA, GGO_BITMAP);
    Glyph b = bold.Render(kHiraganaA, GGO_BITMAP);
    Glyph h = heavy.Render(kHiraganaA, GGO_BITMAP);
    EXPECT_LT(n.gm.gmBlackBoxX, b.gm.gmBlackBoxX);
    EXPECT_LT(b.gm.gmBlackBoxX, h.gm.gmBlackBoxX);
    EXPECT_LT(n.gm.gmCellIncX, b.gm.gmCellIncX);
    EXPECT_EQ(b.gm.gmCellIncX, bold.Metrics().tmMaxCharWidth);
    auto ink = [](const Glyph& g) {
        int bits = 0;
        for (BYTE v : g.bits) bits += __builtin_popcount(v);
        return bits;
    };
    EXPECT_LT(ink(n), ink(h));
}

// Fonts of one face share it: each keeps its own size however their uses interleave, and a font
// made again at a size gives the glyphs it gave before.
TEST(FontGdi, FontsOfOneFaceKeepTheirOwnSizes) {
    Glyph alone[2];
    for (int i = 0; i < 2; ++i) {
        SelectedFont f(i == 0 ? 14 : 40, 400);
        alone[i] = f.Render(kHiraganaA, GGO_GRAY4_BITMAP);
    }
    ASSERT_LT(alone[0].gm.gmBlackBoxX, alone[1].gm.gmBlackBoxX);
    SelectedFont small(14, 400), large(40, 400);
    for (int round = 0; round < 2; ++round) {
        for (const SelectedFont* f : {&large, &small}) {
            const Glyph g = f->Render(kHiraganaA, GGO_GRAY4_BITMAP);
            const Glyph& want = alone[f == &small ? 0 : 1];
            EXPECT_EQ(g.gm.gmBlackBoxX, want.gm.gmBlackBoxX);
            EXPECT_EQ(g.gm.gmCellIncX, want.gm.gmCellIncX);
            EXPECT_EQ(g.bits, want.bits);
            // A glyph not asked for before is rendered at this font's size too.
            const Glyph square = f->Render(kBlackSquare + round, GGO_BITMAP);
            EXPECT_LE(square.gm.gmBlackBoxY, static_cast<UINT>(f->Metrics().tmHeight));
            EXPECT_GT(square.gm.gmBlackBoxY, static_cast<UINT>(f->Metrics().tmHeight / 2));
        }
    }
}

TEST(FontGdi, BitmapFormatsPadRowsToFourBytesAndAgreeOnTheBox) {
    SelectedFont f(24, 400);
    for (UINT code : {kHiraganaA, UINT('g'), kBlackSquare}) {
        SCOPED_TRACE(code);
        Glyph mono = f.Render(code, GGO_BITMAP);
        Glyph gray = f.Render(code, GGO_GRAY4_BITMAP);
        ASSERT_GT(mono.result, 0u);
        ASSERT_GT(gray.result, 0u);
        UINT w = mono.gm.gmBlackBoxX, h = mono.gm.gmBlackBoxY;
        EXPECT_EQ(mono.result, (w + 31) / 32 * 4 * h);
        EXPECT_EQ(gray.result, ((gray.gm.gmBlackBoxX + 3) & ~3u) * gray.gm.gmBlackBoxY);
        EXPECT_EQ(mono.gm.gmCellIncX, gray.gm.gmCellIncX);
        // No bits beyond the box's width in any row.
        UINT pitch = mono.result / h;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = w; x < pitch * 8; ++x)
                EXPECT_EQ(mono.bits[y * pitch + x / 8] & (0x80 >> (x % 8)), 0) << x << "," << y;
        UINT gpitch = gray.result / gray.gm.gmBlackBoxY;
        for (UINT y = 0; y < gray.gm.gmBlackBoxY; ++y)
            for (UINT x = 0; x < gpitch; ++x) {
                BYTE v = gray.bits[y * gpitch + x];
                EXPECT_LE(v, 16);
                if (x >= gray.gm.gmBlackBoxX) {
                    EXPECT_EQ(v, 0);
                }
            }
    }
    // A solid square reaches the top level, and its edge has intermediate levels or full ones.
    Glyph square = f.Render(kBlackSquare, GGO_GRAY4_BITMAP);
    EXPECT_EQ(*std::max_element(square.bits.begin(), square.bits.end()), 16);
}

// Strokes thinner than a pixel at the size: the underscore and the overline (￣).
constexpr UINT kUnderscore = '_';
constexpr UINT kOverline = 0x8150;

// The pixels of a glyph with ink, as (x right of the pen, y up from the baseline) points.
std::vector<std::pair<int, int>> InkPoints(const Glyph& g, UINT format) {
    std::vector<std::pair<int, int>> ink;
    if (g.result == 0 || g.result == GDI_ERROR) return ink;
    const UINT pitch = g.result / g.gm.gmBlackBoxY;
    for (UINT y = 0; y < g.gm.gmBlackBoxY; ++y)
        for (UINT x = 0; x < g.gm.gmBlackBoxX; ++x) {
            const BYTE* row = &g.bits[y * pitch];
            if (format == GGO_BITMAP ? (row[x / 8] & (0x80 >> (x % 8))) != 0 : row[x] != 0)
                ink.emplace_back(g.gm.gmptGlyphOrigin.x + static_cast<int>(x),
                                 g.gm.gmptGlyphOrigin.y - static_cast<int>(y));
        }
    return ink;
}

TEST(FontGdi, ThinStrokesKeepTheirInkInTheGreyFormat) {
    for (int weight : {400, 600}) {
        SelectedFont f(16, weight);
        for (UINT code : {kUnderscore, kOverline}) {
            SCOPED_TRACE(testing::Message() << weight << " " << code);
            const Glyph mono = f.Render(code, GGO_BITMAP), gray = f.Render(code, GGO_GRAY4_BITMAP);
            const auto mono_ink = InkPoints(mono, GGO_BITMAP);
            ASSERT_GE(mono_ink.size(), 6u);
            EXPECT_GT(gray.result, 0u);
            if (gray.result == 0) continue;
            EXPECT_EQ(gray.result, ((gray.gm.gmBlackBoxX + 3) & ~3u) * gray.gm.gmBlackBoxY);
            EXPECT_EQ(gray.gm.gmCellIncX, mono.gm.gmCellIncX);
            // Both formats hint this stroke alike, so the grey one inks where the 1-bit one does.
            const auto gray_ink = InkPoints(gray, GGO_GRAY4_BITMAP);
            for (const auto& p : mono_ink)
                EXPECT_NE(std::find(gray_ink.begin(), gray_ink.end(), p), gray_ink.end())
                    << p.first << "," << p.second;
        }
    }
}

// The glyphs of the codes at the sizes that have ink in the 1-bit format: each has ink in the
// grey one, and with `near` every 1-bit pixel has grey ink at it or next to it (the formats hint
// apart by a pixel at most). Codes without a character give the face's missing-glyph shape,
// which is checked alike. Returns the number of glyphs checked.
int CheckGreyInk(const std::vector<int>& sizes, const std::vector<UINT>& codes, bool near) {
    int checked = 0;
    for (int size : sizes) {
        SelectedFont f(size, 400);
        for (UINT code : codes) {
            const auto mono = InkPoints(f.Render(code, GGO_BITMAP), GGO_BITMAP);
            if (mono.empty()) continue;
            ++checked;
            const auto gray = InkPoints(f.Render(code, GGO_GRAY4_BITMAP), GGO_GRAY4_BITMAP);
            SCOPED_TRACE(testing::Message()
                         << "code " << std::hex << code << std::dec << " size " << size);
            EXPECT_FALSE(gray.empty());
            if (!near || gray.empty()) continue;
            for (const auto& [x, y] : mono) {
                auto close = [&](const std::pair<int, int>& p) {
                    return std::abs(p.first - x) <= 1 && std::abs(p.second - y) <= 1;
                };
                EXPECT_TRUE(std::any_of(gray.begin(), gray.end(), close)) << x << "," << y;
            }
        }
    }
    return checked;
}

std::vector<UINT> AllShiftJisCodes() {
    std::vector<UINT> codes;
    for (UINT c = 0x21; c <= 0xDF; ++c)
        if (c < 0x7F || c > 0xA0) codes.push_back(c);
    for (UINT lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (UINT trail = 0x40; trail <= 0xFC; ++trail)
            if (trail != 0x7F) codes.push_back(lead << 8 | trail);
    }
    return codes;
}

// Every glyph at sizes where thin strokes fell below a pixel, and the glyphs with thin strokes
// (the underscore, the overline, the radical's bar) pixel by pixel at every size from 8 to 64.
// DORIZ_GLYPH_SWEEP set checks every glyph at every size from 8 to 64 (it takes a while).
TEST(FontGdi, GlyphsWithInkInOneBitHaveInkInGrey) {
    std::vector<int> every_size;
    for (int size = 8; size <= 64; ++size) every_size.push_back(size);
    if (std::getenv("DORIZ_GLYPH_SWEEP") != nullptr) {
        const int checked = CheckGreyInk(every_size, AllShiftJisCodes(), false);
        std::printf("%d glyphs checked\n", checked);
        EXPECT_GT(checked, 57 * 7000);
        return;
    }
    EXPECT_GT(CheckGreyInk({8, 16, 30, 37}, AllShiftJisCodes(), false), 4 * 7000);
    constexpr UINT kRadical = 0x81E3;
    EXPECT_EQ(CheckGreyInk(every_size, {kUnderscore, kOverline, kRadical}, true), 3 * 57);
}

TEST(FontGdi, BlankCharactersHaveAdvanceAndNoBitmap) {
    SelectedFont f(16, 600);
    TEXTMETRICA tm = f.Metrics();
    const struct {
        UINT code;
        int advance;
    } blanks[] = {{0x20, f.Render('A', GGO_BITMAP).gm.gmCellIncX}, {kFullSpace, tm.tmMaxCharWidth}};
    for (auto b : blanks) {
        for (UINT format : {GGO_BITMAP, GGO_GRAY4_BITMAP}) {
            SCOPED_TRACE(testing::Message() << b.code << " " << format);
            GLYPHMETRICS gm{};
            BYTE buffer[16] = {};
            EXPECT_EQ(GetGlyphOutlineA(f.dc(), b.code, format, &gm, 0, nullptr, &kIdentity), 0u);
            EXPECT_EQ(
                GetGlyphOutlineA(f.dc(), b.code, format, &gm, sizeof buffer, buffer, &kIdentity),
                0u);
            EXPECT_GE(gm.gmBlackBoxX, 1u);
            EXPECT_GE(gm.gmBlackBoxY, 1u);
            EXPECT_EQ(gm.gmCellIncX, b.advance);
        }
    }
}

TEST(FontGdi, FaceNamesAllReachTheJapaneseFace) {
    // The Japanese name, no name, a name nobody has and the same name in UTF-8 all give a font
    // with Japanese glyphs of the same shape.
    SelectedFont named(16, 400);
    Glyph reference = named.Render(kHiraganaA, GGO_BITMAP);
    ASSERT_GT(reference.result, 0u);
    EXPECT_NE(reference.bits, named.Render(0x82A2, GGO_BITMAP).bits);  // a real glyph, not a box
    const char* utf8_name = reinterpret_cast<const char*>(u8"ＭＳ ゴシック");
    for (const char* face : {"", "No Such Face", utf8_name}) {
        for (DWORD charset : {SHIFTJIS_CHARSET, DEFAULT_CHARSET}) {
            SCOPED_TRACE(testing::Message() << face << " " << charset);
            SelectedFont other(16, 400, face, charset);
            ASSERT_NE(other.font(), nullptr);
            Glyph g = other.Render(kHiraganaA, GGO_BITMAP);
            EXPECT_EQ(g.bits, reference.bits);
        }
    }
}

TEST(FontGdi, BadCallsFailCleanly) {
    SelectedFont f(16, 400);
    GLYPHMETRICS gm{};
    BYTE small[4];
    MAT2 scaled = kIdentity;
    scaled.eM11.value = 2;
    EXPECT_EQ(
        GetGlyphOutlineA(f.dc(), kHiraganaA, GGO_BITMAP, &gm, sizeof small, small, &kIdentity),
        GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineA(f.dc(), kHiraganaA, GGO_BITMAP, &gm, 0, nullptr, nullptr),
              GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineA(f.dc(), kHiraganaA, GGO_BITMAP, &gm, 0, nullptr, &scaled),
              GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineA(f.dc(), kHiraganaA, 2, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    HDC unknown = reinterpret_cast<HDC>(0x1234);
    TEXTMETRICA tm;
    EXPECT_FALSE(GetTextMetricsA(unknown, &tm));
    EXPECT_EQ(GetGlyphOutlineA(unknown, 'A', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    // A code with no character in the set still answers, with the face's missing-glyph shape.
    EXPECT_NE(GetGlyphOutlineA(f.dc(), 0xFCFC, GGO_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
}

TEST(FontGdi, FontObjectsAreSelectedDescribedAndReleased) {
    int fonts = win32::LiveFontObjectCount(), faces = win32::OpenFontFaceCount();
    HFONT a = CreateFontA(16, 0, 0, 0, 600, TRUE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0,
                          NONANTIALIASED_QUALITY, FIXED_PITCH, kGothic932);
    HFONT b = CreateFontA(12, 0, 0, 0, 400, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, 0, 0,
                          NONANTIALIASED_QUALITY, FIXED_PITCH, "");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetObjectType(a), OBJ_FONT);
    EXPECT_EQ(win32::LiveFontObjectCount(), fonts + 2);
    EXPECT_EQ(win32::OpenFontFaceCount(), faces + 2);
    LOGFONTA lf{};
    EXPECT_EQ(GetObjectA(a, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, 16);
    EXPECT_EQ(lf.lfWeight, 600);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_STREQ(lf.lfFaceName, kGothic932);

    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ stock = SelectObject(dc, a);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmItalic, 1);
    EXPECT_EQ(SelectObject(dc, b), a);
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 12);
    EXPECT_FALSE(DeleteObject(b));  // still selected
    EXPECT_EQ(SelectObject(dc, stock), b);
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_TRUE(DeleteObject(b));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(win32::LiveFontObjectCount(), fonts);
    EXPECT_EQ(win32::OpenFontFaceCount(), faces);
}

// A program that made and released fonts of several faces ends with nothing of its font
// matching left behind: the other font tests run again with AddressSanitizer's leak checker
// preloaded, which ends a program with status 1 when a block is unreachable at its exit.
TEST(FontGdi, AProgramThatUsedFontsEndsWithoutLeaks) {
    const std::string runtime = DORIZ_ASAN_RUNTIME;
    if (runtime.empty()) GTEST_SKIP() << "the compiler has no AddressSanitizer runtime";
    std::vector<std::string> env = {"LD_PRELOAD=" + runtime, "ASAN_OPTIONS=detect_leaks=1"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    // The sweep over every glyph renders as the others do, only for much longer.
    std::string filter =
        "--gtest_filter=FontGdi.*:-FontGdi.AProgramThatUsedFontsEndsWithoutLeaks:"
        "FontGdi.GlyphsWithInkInOneBitHaveInkInGrey";
    char* argv[] = {program.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, 1, "leak_check.txt", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&output, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &output, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&output);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream in("leak_check.txt");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The checker cannot stop the program's threads where tracing processes is not allowed.
    if (text.find("LeakSanitizer has encountered a fatal error") != std::string::npos)
        GTEST_SKIP() << text;
    ASSERT_NE(text.find("[  PASSED  ]"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
}

}  // namespace
