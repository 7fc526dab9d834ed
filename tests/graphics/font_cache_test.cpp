// Glyph caches: first-in first-out re-use, what a string caches, the cell contents against
// GDI's bitmaps, glyphs kept inside their cells, the cache graph's own format, and the cache
// graph made again after DeleteAllGraphs.
#include "tests/graphics/font_fixture.h"

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"

namespace font_test {
namespace {

// Puts Shift-JIS strings into a font's cache with CacheTextToHandle, then reads the font record
// itself: char_map says which slot holds a character, next_slot which slot is taken next, and the
// slot's cell_index where its pixels lie. DistinctKanji supplies enough characters to overflow a
// cache, and RenderWithGdi the bitmap a cell is held against. The suite runs once per mode; on the
// device the cells lie in a 16-bit texture with a staging copy, in software in a plain memory
// bitmap, so the pixel checks branch on texture_cache. Steps within a test build on the slots
// filled before them, so their order matters.
class FontCacheTest : public FontLibraryTest {};

// `n` distinct kanji, from lead byte 0x89 on.
std::string DistinctKanji(int n, std::vector<uint16_t>* keys = nullptr) {
    // A lead byte gives 188 characters, trail bytes 0x40 to 0xFC without 0x7F, so 442 characters
    // run into a third lead byte (2 * 188 = 376) and 569 into a fourth (3 * 188 = 564).
    std::string s;
    for (int lead = 0x89; n > 0; ++lead)
        for (int trail = 0x40; trail <= 0xFC && n > 0; ++trail) {
            // 0x7F is not a trail byte in Shift-JIS.
            if (trail == 0x7F) continue;
            s += static_cast<char>(lead);
            s += static_cast<char>(trail);
            // The key has the lead byte low and the trail byte high, as char_map is indexed: the
            // first character, 0x89 0x40, has key 0x4089.
            if (keys) keys->push_back(static_cast<uint16_t>(lead | trail << 8));
            --n;
        }
    return s;
}

// A glyph as GDI renders it; pitch is the bytes from one row of bits to the next, 0 for a glyph
// without rows.
struct GdiGlyph {
    GLYPHMETRICS gm{};
    std::vector<uint8_t> bits;
    int pitch = 0;
};

GdiGlyph RenderWithGdi(const FontRecord* rec, unsigned code, UINT format) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, rec->gdi_font);
    GdiGlyph g;
    // With no buffer the call only returns the size needed; the second call fills the bits.
    DWORD n = GetGlyphOutlineA(dc, code, format, &g.gm, 0, nullptr, &kIdentity);
    g.bits.resize(n);
    GetGlyphOutlineA(dc, code, format, &g.gm, n, g.bits.data(), &kIdentity);
    // GDI pads rows to four bytes, so the pitch comes from the returned size and not from the box
    // width: a plain glyph 14 pixels wide has 4 bytes a row, not 2.
    g.pitch = g.gm.gmBlackBoxY ? static_cast<int>(n / g.gm.gmBlackBoxY) : 0;
    // The record still owns its font, so it is taken out of the DC before the DC goes.
    SelectObject(dc, old);
    DeleteDC(dc);
    return g;
}

TEST_P(FontCacheTest, FullCacheReusesSlotsFirstInFirstOut) {
    const int font = GetDefaultFontHandle();
    FontRecord* rec = GetFontRecordToHandle(font);
    const int slots = rec->slot_count;
    EXPECT_EQ(slots, GetParam() == Mode::kDevice ? 441 : 568);
    std::vector<uint16_t> keys;
    const std::string text = DistinctKanji(slots + 1, &keys);

    // One more character than slots: the string caches as many as there are slots.
    int count = 0;
    // A limit of -1 takes the whole string. The count still covers the character that found no
    // slot.
    ASSERT_EQ(CacheTextToHandle(-1, text.c_str(), font, nullptr, &count), 0);
    EXPECT_EQ(count, slots + 1);
    EXPECT_EQ(rec->char_map[keys[slots]].cached, 0u);
    EXPECT_EQ(rec->char_map[keys[0]].slot, &rec->slots[0]);
    // Filling the last slot wrapped the index round, so the oldest entry is next to go.
    EXPECT_EQ(rec->next_slot, 0);

    // The next character evicts the first one cached.
    ASSERT_EQ(CacheTextToHandle(2, text.c_str() + 2 * slots, font, nullptr, nullptr), 0);
    // Kanji are two bytes each, so byte offset 2 * slots is the one left over (882 with 441
    // slots), and the limit of 2 bytes takes just that one.
    EXPECT_EQ(rec->char_map[keys[slots]].slot, &rec->slots[0]);
    EXPECT_EQ(rec->char_map[keys[0]].cached, 0u);
    // Using the first character again takes slot 1's cell and evicts the second.
    ASSERT_EQ(CacheTextToHandle(2, text.c_str(), font, nullptr, nullptr), 0);
    EXPECT_EQ(rec->char_map[keys[0]].slot, &rec->slots[1]);
    // A slot keeps its own cell when it is used again; only the glyph in it changes.
    EXPECT_EQ(rec->slots[1].cell_index, 1);
    EXPECT_EQ(rec->char_map[keys[1]].cached, 0u);
    EXPECT_EQ(rec->char_map[keys[2]].slot, &rec->slots[2]);

    // Measuring the whole string renders the characters that did not fit one by one.
    const FontRecord* r = rec;
    // Slot 0 now holds the last kanji of the string. Its advance is read before the measuring
    // call, which has to render characters the cache lacks.
    const int full = r->slots[0].advance;
    EXPECT_EQ(DrawTextCoreToHandle(0, 0, 0, 0, 1.0, 1.0, text.c_str(), 0, nullptr, nullptr, 1, font,
                                   0, -1, 0, nullptr),
              full * (slots + 1));
}

TEST_P(FontCacheTest, StringsListTheirCharactersAndCacheEachOnce) {
    const int font = GetDefaultFontHandle();
    FontRecord* rec = GetFontRecordToHandle(font);
    TEXTMETRICA tm{};
    {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, rec->gdi_font);
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    // "A A" with a full-width space: the repeated A is rendered once; both spaces are cached
    // with their advance and an empty box.
    const std::string text = Sjis({'A', ' ', 'A', kFullSpace});
    // Three bytes per character: its one or two bytes, then zeros. There is room for 16
    // characters.
    uint8_t list[3 * 16];
    int count = 0;
    ASSERT_EQ(CacheTextToHandle(-1, text.c_str(), font, list, &count), 0);
    EXPECT_EQ(count, 4);
    const uint8_t expected[] = {'A', 0, 0, ' ', 0, 0, 'A', 0, 0, 0x81, 0x40, 0};
    EXPECT_EQ(std::memcmp(list, expected, sizeof expected), 0);
    // Three slots for four listed characters, counted from an empty cache.
    EXPECT_EQ(rec->next_slot, 3);
    const GlyphCacheSlot* space = rec->char_map[' '].slot;
    const GlyphCacheSlot* full_space = rec->char_map[0x4081].slot;
    ASSERT_TRUE(space && full_space);
    EXPECT_EQ(space->width, 0);
    EXPECT_EQ(space->height, 0);
    EXPECT_EQ(full_space->width, 0);
    EXPECT_EQ(space->advance, rec->char_map['A'].slot->advance);
    EXPECT_EQ(full_space->advance, tm.tmMaxCharWidth);

    // A lead byte before the end is keyed alone; a limit inside a double-byte character still
    // takes all of it.
    const char tail[] = {'B', '\x82', 0};
    ASSERT_EQ(CacheTextToHandle(-1, tail, font, list, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rec->char_map[0x0082].cached, 1u);
    const std::string kana = Sjis({'C', kHiraganaA});
    // The bytes are 'C', 0x82, 0xA0, so a limit of 2 ends between the two halves of the kana. Its
    // key 0xA082 is a different entry from the lone 0x82 above.
    ASSERT_EQ(CacheTextToHandle(2, kana.c_str(), font, list, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[3], 0x82);
    EXPECT_EQ(list[4], 0xA0);
    EXPECT_EQ(rec->char_map[0xA082].cached, 1u);
}

TEST_P(FontCacheTest, CellsHoldGdiBitmaps) {
    // Plain and anti-aliased fonts; texture cells hold white with the shape in alpha, memory
    // cells hold bits or levels less one.
    for (int type : {0, 2}) {
        SCOPED_TRACE(type);
        const int font = CreateFontToHandle(nullptr, 16, 6, type, -1, -1, 0, -1, -1);
        FontRecord* rec = GetFontRecordToHandle(font);
        ASSERT_NE(rec, nullptr);
        const std::string text = Sjis({kBlackSquare, kHiraganaA});
        ASSERT_EQ(CacheTextToHandle(-1, text.c_str(), font, nullptr, nullptr), 0);
        for (unsigned code : {unsigned(kBlackSquare), unsigned(kHiraganaA)}) {
            // Character codes have the lead byte high and char_map keys have it low, so the bytes
            // are swapped: 0x82A0 becomes 0xA082.
            const GlyphCacheSlot* slot = rec->char_map[(code >> 8) | (code & 0xFF) << 8].slot;
            ASSERT_NE(slot, nullptr);
            const GdiGlyph g = RenderWithGdi(rec, code, type ? GGO_GRAY4_BITMAP : GGO_BITMAP);
            EXPECT_EQ(slot->width, static_cast<int>(g.gm.gmBlackBoxX));
            EXPECT_EQ(slot->height, static_cast<int>(g.gm.gmBlackBoxY));
            EXPECT_EQ(slot->advance, g.gm.gmCellIncX);
            EXPECT_EQ(slot->x_offset, g.gm.gmptGlyphOrigin.x);
            int gx, gy;
            GetGlyphCellOrigin(rec, slot->cell_index, &gx, &gy);
            int max_level = 0;
            for (int j = 0; j < slot->height; ++j)
                for (int i = 0; i < slot->width; ++i) {
                    // GGO_GRAY4_BITMAP has a byte per pixel with levels 0 to 16; GGO_BITMAP has a
                    // bit per pixel, leftmost highest, so column 10 is bit 5 of byte 1.
                    int v = type ? g.bits[j * g.pitch + i]
                                 : (g.bits[j * g.pitch + i / 8] >> (7 - i % 8)) & 1;
                    if (rec->texture_cache) {
                        const auto* row = static_cast<const uint8_t*>(rec->staging.pixels) +
                                          (gy + j) * rec->staging.pitch;
                        uint16_t px =
                            static_cast<uint16_t>(row[(gx + i) * 2] | row[(gx + i) * 2 + 1] << 8);
                        // Anti-aliased alpha is the top four bits and holds the level less one: 16
                        // gives 0xFFFF, 8 gives 0x7FFF and 1 gives 0x0FFF, the same as 0. Level 0
                        // needs its own case, since (0 << 12) - 1 would come out opaque. A plain
                        // glyph has its shape in the top bit alone.
                        uint16_t want =
                            type ? (v ? static_cast<uint16_t>((v << 12) - 1) | 0x0FFF : 0x0FFF)
                                 : (v ? 0xFFFF : 0x7FFF);
                        ASSERT_EQ(px, want) << i << "," << j;
                    } else {
                        const uint8_t* row = rec->memory_bitmap + (gy + j) * rec->memory_line_bytes;
                        int got = type ? row[i] : (row[i / 8] >> (7 - i % 8)) & 1;
                        ASSERT_EQ(got, type ? std::max(v - 1, 0) : v) << i << "," << j;
                        max_level = std::max(max_level, got);
                    }
                }
            // The solid square must reach GDI's level 16, stored as 15; thin strokes need not.
            if (type && !rec->texture_cache && code == kBlackSquare) {
                EXPECT_EQ(max_level, 15);
            }
        }
        DeleteFontToHandle(font);
    }
}

TEST_P(FontCacheTest, GlyphsLargerThanTheirCellStayInside) {
    // A cell shrunk below the glyph's size stands for a face whose glyphs outgrow their cell.
    for (int type : {0, 2}) {
        SCOPED_TRACE(type);
        const int font = CreateFontToHandle(nullptr, 16, 6, type, -1, -1, 0, -1, -1);
        FontRecord* rec = GetFontRecordToHandle(font);
        ASSERT_NE(rec, nullptr);
        rec->cell_size = 8;
        // Kept in step with the new cell size: a texture column holds as many 8-pixel cells as fit
        // its height, while a memory cache stacks its slots in one column.
        rec->cells_per_column = rec->texture_cache ? rec->cache_height / 8 : rec->slot_count;
        // Cleared so that a nonzero byte below the cell can only come from this glyph.
        if (!rec->texture_cache)
            std::memset(rec->memory_bitmap, 0, size_t(rec->cache_height) * rec->memory_line_bytes);
        const std::string text = Sjis({kBlackSquare});
        ASSERT_EQ(CacheTextToHandle(-1, text.c_str(), font, nullptr, nullptr), 0);
        const GlyphCacheSlot* slot = rec->char_map[0xA181].slot;
        ASSERT_NE(slot, nullptr);
        EXPECT_LE(slot->width, 8);
        EXPECT_LE(slot->height, 8);
        // Nothing written below the cell (the next cells) or, in a texture, right of it.
        if (rec->texture_cache) {
            const auto* px = static_cast<const uint8_t*>(rec->staging.pixels);
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    // In a texture the glyph starts one pixel in, so row 0 and column 0 of the
                    // cell must stay untouched too.
                    bool own = x >= 1 && x < 8 && y >= 1 && y < 8;
                    if (!own) {
                        // The high byte shows even a transparent pixel being written, as those are
                        // 0x7FFF or 0x0FFF and not 0.
                        ASSERT_EQ(px[y * rec->staging.pitch + x * 2 + 1], 0) << x << "," << y;
                    }
                }
        } else {
            // Cell 0 is rows 0 to 7; rows 8 to 23 belong to the two cells after it.
            for (int y = 8; y < 24; ++y)
                for (int i = 0; i < rec->memory_line_bytes; ++i)
                    ASSERT_EQ(rec->memory_bitmap[y * rec->memory_line_bytes + i], 0) << y;
        }
        DeleteFontToHandle(font);
    }
}

TEST_P(FontCacheTest, CacheGraphTakesItsOwnFormatAndLeavesTheCreationSettings) {
    // Settings opposite to what each kind of cache takes: the cache graph must not follow them,
    // and they must stand as set after it, for the next graph.
    struct Case {
        // A plain font's cache takes alpha test without an alpha channel and an anti-aliased one
        // the reverse, so each row asks for the other kind.
        int type, alpha, key;
    } cases[] = {{0, 1, 0}, {2, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetCreateGraphColorBits(32);
        SetCreateGraphAlphaChannelFlag(c.alpha);
        SetCreateGraphColorKeyFlag(c.key);
        const int font = CreateFontToHandle(nullptr, 16, 6, c.type, -1, -1, 0, -1, -1);
        const FontRecord* rec = GetFontRecordToHandle(font);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(GetCreateGraphColorBits(), 32);
        EXPECT_EQ(GetCreateGraphAlphaChannelFlag(), c.alpha);
        EXPECT_EQ(GetCreateGraphColorKeyFlag(), c.key);
        ASSERT_EQ(rec->texture_cache != 0, GetParam() == Mode::kDevice);
        if (rec->texture_cache) {
            const GraphRecord* cache = GetGraphRecord(rec->cache_graph);
            ASSERT_NE(cache, nullptr);
            const GraphFormatDesc& d = cache->base->desc;
            EXPECT_EQ(d.color_bits, 16);
            EXPECT_EQ(d.alpha_channel, c.type == 2 ? 1 : 0);
            EXPECT_EQ(d.alpha_test, c.type == 2 ? 0 : 1);
        }
        // Reading the settings back is not enough; a graph made now must really follow them.
        const int next = MakeDrawableGraph(8, 8);
        const GraphRecord* made = GetGraphRecord(next);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->base->desc.color_bits, 32);
        EXPECT_EQ(made->base->desc.alpha_channel, c.alpha);
        DeleteGraph(next);
        DeleteFontToHandle(font);
    }
}

TEST_P(FontCacheTest, TextDrawsAgainAfterDeleteAllGraphs) {
    const std::string text = Sjis({kHiraganaA, 'Z'});
    ClearScreen();
    ASSERT_EQ(DrawTextAt(5, 5, text.c_str(), MakeColorValue(255, 255, 255), 0), 0);
    int w, h;
    const std::vector<uint32_t> before = ReadScreen(&w, &h);
    // Without ink here, two blank screens would pass the comparison below.
    ASSERT_FALSE(InkBox(before, w, 0, 0, 64, 32).empty());

    FontRecord* rec = GetFontRecordToHandle(GetDefaultFontHandle());
    const int old_graph = rec->cache_graph;
    DeleteAllGraphs();
    if (rec->texture_cache) {
        // Deleting only marks the cache graph as lost; the next drawing makes a new one under
        // another handle and clears the mark. A memory cache has no graph to lose, so there only
        // the picture is compared.
        EXPECT_EQ(rec->cache_graph_lost, 1);
    }
    ClearScreen();
    ASSERT_EQ(DrawTextAt(5, 5, text.c_str(), MakeColorValue(255, 255, 255), 0), 0);
    EXPECT_EQ(ReadScreen(), before);
    if (rec->texture_cache) {
        EXPECT_EQ(rec->cache_graph_lost, 0);
        EXPECT_TRUE(IsGraphHandleValid(rec->cache_graph));
        EXPECT_NE(rec->cache_graph, old_graph);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FontCacheTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace font_test
