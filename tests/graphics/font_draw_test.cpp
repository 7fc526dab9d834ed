// Text drawing: numbers, spacing and blanks, line feeds, vertical text and its clipping,
// blending through the work surfaces, anti-aliased alpha values, and the subtract emulation
// around thick edges.
#include "tests/graphics/font_fixture.h"

#include <sstream>
#include <utility>

#include "library/graphics/render_state_cache.h"

namespace font_test {
namespace {

class FontDrawTest : public FontLibraryTest {};

std::vector<uint32_t> DrawnAlone(const std::function<int()>& draw) {
    ClearScreen();
    EXPECT_EQ(draw(), 0);
    return ReadScreen();
}

TEST_P(FontDrawTest, NumbersDrawAsTheirText) {
    const uint32_t white = MakeColorValue(255, 255, 255);
    auto as_text = DrawnAlone([&] { return DrawTextAt(20, 30, "-ff", white, 0); });
    auto as_int = DrawnAlone([&] { return DrawIntegerAt(20, 30, -255, 16, white, 0); });
    EXPECT_EQ(as_int, as_text);
    int w = g_Graphics.screen_width;
    EXPECT_FALSE(InkBox(as_int, w, 0, 0, w, 60).empty());
    auto decimal_text = DrawnAlone([&] { return DrawTextAt(20, 30, "2.50", white, 0); });
    auto decimal = DrawnAlone([&] { return DrawDecimalAt(20, 30, 2.5, 2, white, 0); });
    EXPECT_EQ(decimal, decimal_text);
    // A radix without digits, or a value too long for the buffer, draws safely.
    EXPECT_EQ(DrawIntegerAt(0, 0, 5, 1, white, 0), -1);
    EXPECT_EQ(DrawDecimalAt(0, 0, 1e300, 40, white, 0), 0);
}

TEST_P(FontDrawTest, EmptyTextAndBadHandles) {
    EXPECT_EQ(DrawTextAt(0, 0, "", MakeColorValue(255, 255, 255), 0), 0);
    EXPECT_EQ(DrawTextToHandle(0, 0, nullptr, 0, GetDefaultFontHandle(), 0, 0), 0);
    EXPECT_EQ(DrawTextToHandle(0, 0, "x", 0, GetDefaultFontHandle() ^ 0x10000, 0, 0), -1);
    auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("フォントハンドル値が異常です"), std::string::npos);
    EXPECT_EQ(
        DrawTextCoreToHandle(0, 0, 0, 0, 1, 1, "x", 0, nullptr, nullptr, 1, -1, 0, -1, 0, nullptr),
        -1);
}

TEST_P(FontDrawTest, SpacingBlanksAndLineFeedsStayOnTheLine) {
    const int font = GetDefaultFontHandle();
    FontRecord* rec = GetFontRecordToHandle(font);
    auto measure = [&](const std::string& s) {
        return DrawTextCoreToHandle(0, 0, 0, 0, 1, 1, s.c_str(), 0, nullptr, nullptr, 1, font, 0,
                                    -1, 0, nullptr);
    };
    const int full = measure(Sjis({kHiraganaA})), half = measure("A");
    EXPECT_EQ(measure(Sjis({kFullSpace})), full);
    ASSERT_EQ(SetFontSpaceToHandle(3, font), 0);
    EXPECT_EQ(measure(Sjis({kHiraganaA, 'A', kFullSpace, 'A'})), 2 * full + 2 * half + 4 * 3);
    SetFontSpaceToHandle(0, font);

    const int w = g_Graphics.screen_width;
    auto blank = DrawnAlone([&] {
        return DrawTextAt(10, 10, Sjis({kFullSpace, ' ', kFullSpace}).c_str(),
                          MakeColorValue(255, 255, 255), 0);
    });
    EXPECT_TRUE(InkBox(blank, w, 0, 0, w, 64).empty());

    // "H\nH": the second H follows on the same line, after the line feed's own advance.
    const int feed = measure("\n");
    EXPECT_EQ(measure("H\nH"), 2 * half + feed);
    auto px =
        DrawnAlone([&] { return DrawTextAt(10, 10, "H\nH", MakeColorValue(255, 255, 255), 0); });
    Box first = InkBox(px, w, 10, 0, 10 + half, 64);
    Box second = InkBox(px, w, 10 + half + feed, 0, 10 + 2 * half + feed, 64);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(second.top, first.top);
    EXPECT_EQ(second.bottom, first.bottom);
    EXPECT_LE(first.bottom, 10 + rec->font_height);
}

TEST_P(FontDrawTest, VerticalTextIsTheHorizontalTurnedClockwise) {
    const int font = GetDefaultFontHandle();
    const FontRecord* rec = GetFontRecordToHandle(font);
    const std::string text = Sjis({kHiraganaA, 'g', kBlackSquare});
    int size[2];
    const int advance = DrawTextCoreToHandle(0, 0, 0, 0, 1, 1, text.c_str(), 0, nullptr, nullptr, 1,
                                             font, 0, -1, 1, size);
    EXPECT_EQ(size[0], rec->font_height);
    EXPECT_EQ(size[1], advance);

    const uint32_t white = MakeColorValue(255, 255, 255);
    ClearScreen();
    ASSERT_EQ(DrawTextToHandle(10, 10, text.c_str(), white, font, 0, 0), 0);
    ASSERT_EQ(DrawTextToHandle(300, 10, text.c_str(), white, font, 0, 1), 0);
    int w, h;
    auto px = ReadScreen(&w, &h);
    const int fh = rec->font_height;
    int ink = 0;
    for (int y = 0; y < 10 + fh; ++y)
        for (int x = 10; x < 10 + advance; ++x) {
            bool horizontal = px[y * w + x] != 0;
            int vx = 300 + fh - 1 - (y - 10), vy = 10 + (x - 10);
            ASSERT_EQ(px[vy * w + vx] != 0, horizontal) << x << "," << y;
            ink += horizontal;
        }
    EXPECT_GT(ink, 50);
    EXPECT_TRUE(InkBox(px, w, 300 + fh, 0, w, h).empty());

    // A column that reaches past the draw area's right edge is cut there.
    ClearScreen();
    SetClipRect(0, 0, 100, 480);
    ASSERT_EQ(DrawTextToHandle(100 - fh / 2, 10, text.c_str(), white, font, 0, 1), 0);
    SetClipRect(0, 0, w, h);
    px = ReadScreen();
    EXPECT_FALSE(InkBox(px, w, 0, 0, 100, h).empty());
    EXPECT_TRUE(InkBox(px, w, 100, 0, w, h).empty());
}

TEST_P(FontDrawTest, BlendedTextGoesThroughTheWorkSurface) {
    // Half-blended white on black: the ink is grey, where plain drawing puts white.
    const std::string text = Sjis({kBlackSquare, 'W'});
    const int w = g_Graphics.screen_width;
    auto plain = DrawnAlone(
        [&] { return DrawTextAt(40, 40, text.c_str(), MakeColorValue(255, 255, 255), 0); });
    SetBlendState(1, 128);
    auto blended = DrawnAlone(
        [&] { return DrawTextAt(40, 40, text.c_str(), MakeColorValue(255, 255, 255), 0); });
    SetBlendState(0, 0);
    int ink = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(blended[i] != 0, plain[i] != 0) << i % w << "," << i / w;
        if (!plain[i]) continue;
        ++ink;
        const int r = blended[i] >> 16;
        EXPECT_GE(r, 110);
        EXPECT_LE(r, 145);
    }
    EXPECT_GT(ink, 100);

    // Anti-aliased text blends by coverage: full cover is (nearly, at alpha 240 from a memory
    // cache) the text colour, the edges between.
    const int aa = CreateFontToHandle(nullptr, 24, 6, 2, -1, -1, 0, -1, -1);
    auto smooth = DrawnAlone([&] {
        return DrawTextToHandle(40, 40, text.c_str(), MakeColorValue(255, 255, 255), aa, 0, 0);
    });
    int full = 0, partial = 0;
    for (uint32_t p : smooth) {
        const int r = p >> 16;
        full += r >= 230;
        partial += r > 0 && r < 230;
    }
    EXPECT_GT(full, 100);
    EXPECT_GT(partial, 10);
}

// Only texture caches scale (a memory cache draws nothing without a target). Scaled vertical text
// leaves the filter mode at bilinear; scaled horizontal text draws with the mode it finds and
// leaves it alone.
TEST_P(FontDrawTest, OnlyScaledVerticalTextLeavesTheFilterModeBilinear) {
    const int font = GetDefaultFontHandle();
    const uint32_t white = MakeColorValue(255, 255, 255);
    const bool texture = GetParam() == Mode::kDevice;
    const int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
    for (int vertical : {0, 1}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        ASSERT_EQ(SetDrawFilterMode(0), 0);
        ClearScreen();
        EXPECT_GT(DrawTextCoreToHandle(1, 20, 20, 1, 2.0, 2.0, "Hb", white, nullptr,
                                       g_DrawState.draw_area, 1, font, 0, -1, vertical, nullptr),
                  0);
        if (texture) EXPECT_FALSE(InkBox(ReadScreen(), w, 0, 0, w, h).empty());
        EXPECT_EQ(GetDrawFilterMode(), texture && vertical ? 1 : 0);
    }
    SetDrawFilterMode(0);
}

// The underscore is a stroke thinner than a pixel at size 16: anti-aliased fonts draw it bright,
// on the row where the plain font of the same edge draws it.
TEST_P(FontDrawTest, AntialiasedFontsDrawTheUnderscore) {
    const int w = g_Graphics.screen_width;
    Box plain[2];  // without and with an edge
    for (int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        const int font = CreateFontToHandle(nullptr, 16, -1, type, -1, -1, 0, -1, -1);
        ASSERT_NE(font, -1);
        auto px = DrawnAlone([&] {
            return DrawTextToHandle(20, 20, "_", MakeColorValue(255, 255, 255), font, 0, 0);
        });
        DeleteFontToHandle(font);
        const Box ink = InkBox(px, w, 0, 0, w, 80);
        EXPECT_FALSE(ink.empty());
        if (ink.empty()) continue;
        if (type < 2) {
            plain[type] = ink;
            continue;
        }
        const Box& want = plain[type & 1];
        EXPECT_EQ(ink.top, want.top);
        EXPECT_EQ(ink.bottom, want.bottom);
        EXPECT_GE(ink.right - ink.left, want.right - want.left);
        EXPECT_GE(*std::max_element(px.begin(), px.end()) >> 16, 230u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FontDrawTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         [](const auto& info) { return ModeName(info.param); });

TEST(FontDrawDevice, SubtractWithThickEdgesNeverBrightens) {
    host::SetSwitch("d3d9.caps.no_blendop", 1);
    StartLibrary(Mode::kDevice);
    ASSERT_EQ(g_DeviceCaps.blend_op, 0);
    // Without a blend operation the subtraction is emulated on the text rectangle; a thick edge
    // reaches past the font size, and must still be subtracted there.
    const int font = CreateFontToHandle(nullptr, 16, 6, 1, -1, 4, 0, -1, -1);
    ASSERT_NE(font, -1);
    const int w = g_Graphics.screen_width;
    SetClipRect(0, 0, w, g_Graphics.screen_height);
    DrawRectangle(0, 0, w, 100, MakeColorValue(128, 128, 128), 1);
    SetBlendState(3, 255);
    const std::string text = Sjis({kBlackSquare, 'g', 'y'});
    ASSERT_EQ(DrawTextToHandle(20, 20, text.c_str(), MakeColorValue(60, 60, 60), font,
                               MakeColorValue(40, 40, 40), 0),
              0);
    SetBlendState(0, 0);
    auto px = ReadScreen();
    int darker = 0, below_size = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = px[y * w + x] >> 16;
            ASSERT_LE(r, 132) << x << "," << y;
            if (r < 120) {
                ++darker;
                if (y >= 20 + 16 + 3) ++below_size;
            }
        }
    EXPECT_GT(darker, 100);
    EXPECT_GT(below_size, 0);  // the edge does reach below the size
    ShutDownLibrary();
    host::ClearSwitches();
}

// The pixels with ink in a rectangle of a surface, as (x, y) from its top-left corner: pixels
// other than `background` (raw), or for the screen (`split`) with any colour.
std::vector<std::pair<int, int>> InkIn(const MEMIMG& m, int x0, int y0, int width, int height,
                                       uint32_t background, bool split) {
    std::vector<std::pair<int, int>> ink;
    const int bpp = m.base->format->bytes_per_pixel;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, m.pixels + static_cast<size_t>(y0 + y) * m.base->pitch + (x0 + x) * bpp,
                        bpp);
            uint32_t r = 0, g = 0, b = 0;
            if (split) SplitColorFormatPixel(m.base->format, v, &r, &g, &b, nullptr);
            if (split ? (r | g | b) != 0 : v != background) ink.emplace_back(x, y);
        }
    return ink;
}

// Text that goes through a work surface (blended, or anti-aliased) puts on the screen every
// pixel that the same glyphs write when drawn straight into a surface, at the same places: rows
// hinted above the ascent or below the descent and columns past the advance included.
TEST(FontWorkSurface, EveryInkedPixelOfAGlyphReachesTheScreen) {
    StartLibrary(Mode::kSoftware);
    const MEMIMG& screen = g_SoftScreen.primary;
    const uint32_t white = MakeColorValue(255, 255, 255), red = MakeColorValue(255, 0, 0);
    // ￣ ＿ _ √ Ｗ あ g | j K ■
    const unsigned codes[] = {0x8150, 0x8151, '_', 0x81E3, 0x8276,      kHiraganaA,
                              'g',    '|',    'j', 'K',    kBlackSquare};
    constexpr int kBox = 128, kAt = 16;  // surface side; the text's start inside it
    const int32_t clip[4] = {0, 0, kBox, kBox};
    const int screen_x = 200, screen_y = 150;
    std::vector<std::string> cut;  // the cases whose screen differs from the straight drawing
    for (int type = 0; type < 4; ++type) {
        const bool aa = (type & kFontTypeAntialias) != 0;
        // A twin of the work surface the text goes through.
        MEMIMG straight{};
        ASSERT_GE(CreateMemImgWithOptions(&straight, kBox, kBox, -1, 0, screen.base->kind, 0,
                                          aa ? 1 : 0, 0, nullptr),
                  0);
        const uint32_t background = aa ? 0 : 1;
        for (int size = 8; size <= 48; ++size) {
            const int font = CreateFontToHandle(nullptr, size, -1, type, -1, -1, 0, -1, -1);
            ASSERT_NE(font, -1);
            for (unsigned code : codes)
                for (int vertical : {0, 1}) {
                    const std::string text = Sjis({code});
                    FillMemImg(&straight, nullptr, background);
                    DrawTextCoreToHandle(1, kAt, kAt, 0, 1, 1, text.c_str(), white, &straight, clip,
                                         1, font, red, -1, vertical, nullptr);
                    const auto want = InkIn(straight, 0, 0, kBox, kBox, background, false);
                    ASSERT_FALSE(want.empty());

                    ClearScreen();
                    SetBlendState(2, 255);  // added onto black: the colours themselves
                    ASSERT_EQ(DrawTextToHandle(screen_x, screen_y, text.c_str(), white, font, red,
                                               vertical),
                              0);
                    SetBlendState(0, 0);
                    const auto got =
                        InkIn(screen, screen_x - kAt, screen_y - kAt, kBox, kBox, 0, true);
                    if (got == want) continue;
                    std::ostringstream c;
                    c << "type " << type << " size " << size << " code " << std::hex << code
                      << std::dec << (vertical ? " vertical" : "") << ": " << got.size() << " of "
                      << want.size() << " pixels";
                    cut.push_back(c.str());
                }
            DeleteFontToHandle(font);
        }
        ReleaseMemImg(&straight);
    }
    std::ostringstream list;
    for (size_t i = 0; i < cut.size() && i < 40; ++i) list << cut[i] << "\n";
    EXPECT_TRUE(cut.empty()) << cut.size() << " cases differ:\n" << list.str();
    ShutDownLibrary();
    host::ClearSwitches();
}

// Where the draw area or the screen cuts the text, the work surface shows what the plain font
// draws straight onto the screen.
TEST(FontWorkSurface, CutTextShowsWhatStraightTextShows) {
    StartLibrary(Mode::kSoftware);
    const int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
    const uint32_t white = MakeColorValue(255, 255, 255), red = MakeColorValue(255, 0, 0);
    const std::string text = Sjis({'g', 0x8150, 0x8276, '|', kHiraganaA, 0x8151});
    struct Case {
        int x, y, vertical;
        int32_t area[4];
    };
    const Case cases[] = {
        {-37, 100, 0, {0, 0, w, h}},         {w - 50, h - 9, 0, {0, 0, w, h}},
        {100, -5, 1, {0, 0, w, h}},          {60, 61, 0, {70, 62, 120, 75}},
        {200, 200, 1, {205, 210, 240, 260}},
    };
    for (int type : {0, 1}) {
        const int font = CreateFontToHandle(nullptr, 16, -1, type, -1, -1, 0, -1, -1);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " at " << c.x << "," << c.y);
            std::vector<std::pair<int, int>> shown;  // the straight text's ink
            for (int blended : {0, 1}) {
                ClearScreen();
                SetClipRect(c.area[0], c.area[1], c.area[2], c.area[3]);
                SetBlendState(blended ? 2 : 0, 255);
                ASSERT_EQ(DrawTextToHandle(c.x, c.y, text.c_str(), white, font, red, c.vertical),
                          0);
                SetBlendState(0, 0);
                if (!blended) shown = InkIn(g_SoftScreen.primary, 0, 0, w, h, 0, true);
            }
            EXPECT_EQ(InkIn(g_SoftScreen.primary, 0, 0, w, h, 0, true), shown);
            EXPECT_FALSE(shown.empty());
        }
        DeleteFontToHandle(font);
    }
    ShutDownLibrary();
    host::ClearSwitches();
}

// Anti-aliased glyphs of memory caches: full coverage is alpha 240 alone and 255 as the text
// of an edged font; the edge alone is its level times 16 in the edge colour.
class FontAlphaTest : public ::testing::TestWithParam<int> {};

TEST_P(FontAlphaTest, AntialiasedMemoryGlyphsCarryTheirAlpha) {
    const int bits = GetParam();
    StartLibrary(Mode::kSoftware, bits);
    MEMIMG target{};
    ASSERT_GE(CreateMemImgWithOptions(&target, 64, 40, -1, 0, bits == 16 ? kMemImg16 : kMemImg32, 0,
                                      1, 0, nullptr),
              0);
    const uint32_t text_color = MakeColorValue(255, 255, 255) & ~MakeColorValue(0, 0, 0);
    const uint32_t edge_color = MakeColorValue(0, 0, 255) & ~MakeColorValue(0, 0, 0);
    const int shift = bits == 16 ? 16 : 24;
    const uint32_t color_mask = bits == 16 ? 0xFFFF : 0xFFFFFF;
    const int32_t clip[4] = {0, 0, 64, 40};
    struct Case {
        int type, edge, top_alpha;
    };
    for (Case c : {Case{2, -1, 240}, Case{3, 2, 255}}) {
        SCOPED_TRACE(c.type);
        FillMemImg(&target, nullptr, 0);
        const int font = CreateFontToHandle(nullptr, 24, 6, c.type, -1, c.edge, 0, -1, -1);
        ASSERT_EQ(GetFontRecordToHandle(font)->font_type, static_cast<uint32_t>(c.type));
        const std::string text = Sjis({kBlackSquare});
        ASSERT_GT(DrawTextCoreToHandle(1, 4, 4, 0, 1, 1, text.c_str(), text_color, &target, clip, 1,
                                       font, edge_color, -1, 0, nullptr),
                  0);
        int top = 0, edge_only = 0, text_only = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x) {
                uint32_t p;
                std::memcpy(&p, target.pixels + y * target.base->pitch + x * 4, 4);
                const int alpha = (p >> shift) & 0xFF;
                top = std::max(top, alpha);
                if (alpha == c.top_alpha) {
                    EXPECT_EQ(p & color_mask, text_color);
                    ++text_only;
                }
                if (c.type == 3 && alpha == 240 && (p & color_mask) == edge_color) ++edge_only;
            }
        EXPECT_EQ(top, c.top_alpha);
        EXPECT_GT(text_only, 50);
        if (c.type == 3) {
            EXPECT_GT(edge_only, 10);
        }
        DeleteFontToHandle(font);
    }
    ReleaseMemImg(&target);
    ShutDownLibrary();
    host::ClearSwitches();
}

INSTANTIATE_TEST_SUITE_P(Depths, FontAlphaTest, ::testing::Values(16, 32));

}  // namespace
}  // namespace font_test
