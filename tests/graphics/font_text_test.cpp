// Text drawn with the default font lands on the cell grid exactly as GDI shapes it, on the
// device and on software surfaces; measuring gives the drawn advance.
#include "tests/graphics/font_fixture.h"

namespace font_test {
namespace {

class FontTextTest : public FontLibraryTest {};

// The ink GDI gives a string at (x, y): each glyph at the pen plus its origin, the pen moving by
// the cell increments. Returns the advance.
int ReferenceInk(const std::string& text, int size, int weight, int x, int y, int width,
                 std::vector<uint8_t>& ink) {
    HFONT font =
        CreateFontA(size, 0, 0, 0, weight, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                    FIXED_PITCH, "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    int pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned code = static_cast<uint8_t>(text[i]);
        if ((code >= 0x81 && code <= 0x9F) || (code >= 0xE0 && code <= 0xFC))
            code = code << 8 | static_cast<uint8_t>(text[++i]);
        GLYPHMETRICS gm{};
        DWORD n = GetGlyphOutlineA(dc, code, GGO_BITMAP, &gm, 0, nullptr, &kIdentity);
        std::vector<uint8_t> bits(n + 4);
        if (n > 0 && n != GDI_ERROR) {
            GetGlyphOutlineA(dc, code, GGO_BITMAP, &gm, n, bits.data(), &kIdentity);
            int pitch = static_cast<int>(n / gm.gmBlackBoxY);
            for (UINT j = 0; j < gm.gmBlackBoxY; ++j)
                for (UINT k = 0; k < gm.gmBlackBoxX; ++k)
                    if (bits[j * pitch + k / 8] & (0x80 >> (k % 8))) {
                        int px = x + pen + gm.gmptGlyphOrigin.x + static_cast<int>(k);
                        int py = y + tm.tmAscent - gm.gmptGlyphOrigin.y + static_cast<int>(j);
                        ink[static_cast<size_t>(py) * width + px] = 1;
                    }
        }
        pen += gm.gmCellIncX;
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    return pen;
}

TEST_P(FontTextTest, DefaultFontDrawsGdiGlyphsOnTheCellGrid) {
    // "あAg■" at (37, 50), white on black.
    const std::string text = Sjis({kHiraganaA, 'A', 'g', kBlackSquare});
    ClearScreen();
    ASSERT_EQ(DrawTextAt(37, 50, text.c_str(), MakeColorValue(255, 255, 255), 0), 0);
    int w, h;
    std::vector<uint32_t> px = ReadScreen(&w, &h);
    ASSERT_FALSE(px.empty());

    std::vector<uint8_t> expected(px.size(), 0);
    int advance = ReferenceInk(text, 16, 600, 37, 50, w, expected);
    int mismatches = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        bool drawn = px[i] != 0;
        if (drawn != (expected[i] != 0) && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << i % w << "," << i / w << " drawn " << drawn;
        if (drawn) {
            EXPECT_EQ(px[i], 0xFFFFFFu);
        }
    }
    EXPECT_EQ(mismatches, 0);

    int size[2] = {0, 0};
    const int font = GetDefaultFontHandle();
    EXPECT_EQ(DrawTextCoreToHandle(0, 0, 0, 0, 1.0, 1.0, text.c_str(), 0, nullptr, nullptr, 1, font,
                                   0, -1, 0, size),
              advance);
    EXPECT_EQ(size[0], advance);
    EXPECT_EQ(size[1], GetFontRecordToHandle(font)->font_height);
}

INSTANTIATE_TEST_SUITE_P(Modes, FontTextTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace font_test
