// Font handles: cache sizing, cell sizes of the default font, the 40-slot table, deletion
// without leaks, the default font's refresh and the rebuild in place.
#include "tests/graphics/font_fixture.h"

#include "library/graphics/graph_handles.h"

namespace font_test {
namespace {

// Checks the font handle table and the glyph caches behind it, mostly with tests that run once on
// a device and once in software mode. They make fonts, then read the library's records and
// counters directly, so internal state is checked along with return values. A handle holds its
// slot number in the low 16 bits and a check value above them, which keeps a deleted handle
// invalid after its slot is used again. Two plain tests stand apart: one covers the cache
// arithmetic, the other starts and shuts down the library itself.
class FontHandlesTest : public FontLibraryTest {};

TEST(FontCacheSizing, TextureAndMemoryCachesFromCellSize) {
    struct Case {
        int cell, chars, width, height, slots;
    };
    const Case texture[] = {
        {24, 0, 512, 512, 441},       // 21 x 21
        {200, 0, 1024, 512, 10},      // 4 slots are too few: the width doubles
        {24, 100, 512, 512, 441},     // 24 x 11 = 264 -> 512
        {16, 10, 64, 64, 16},         // 16 x 4 = 64
        {8, 5000, 1024, 1024, 2024},  // 128 x 128 capped
    };
    for (const Case& c : texture) {
        SCOPED_TRACE(testing::Message() << c.cell << "/" << c.chars);
        FontCacheSize s = ComputeTextureCacheSize(c.cell, c.chars);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.slot_count, c.slots);
    }
    // A requested count is used as it stands here (77 stays 77), while the texture cache above
    // offers all the cells that fit its rounded size (100 becomes 441).
    EXPECT_EQ(ComputeMemoryCacheSlots(24, 0), 568);
    EXPECT_EQ(ComputeMemoryCacheSlots(160, 0), 20);
    EXPECT_EQ(ComputeMemoryCacheSlots(8, 0), 2024);
    EXPECT_EQ(ComputeMemoryCacheSlots(24, 77), 77);
}

TEST_P(FontHandlesTest, DefaultFontCellAndCache) {
    const FontRecord* rec = GetFontRecordToHandle(GetDefaultFontHandle());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->size, 16);
    EXPECT_EQ(rec->thickness, 6);
    EXPECT_EQ(rec->cell_size, 24);
    EXPECT_EQ(rec->font_height, 16);
    if (GetParam() == Mode::kDevice) {
        EXPECT_EQ(rec->texture_cache, 1);
        EXPECT_EQ(rec->slot_count, 441);
        EXPECT_EQ(rec->cache_width, 512);
        EXPECT_EQ(rec->cache_height, 512);
        // 512 / 24 rounds down to 21 whole cells, and 21 columns of 21 give the 441 slots.
        EXPECT_EQ(rec->cells_per_column, 21);
        EXPECT_TRUE(IsGraphHandleValid(rec->cache_graph));
        EXPECT_EQ(rec->staging.width, 512);
        EXPECT_EQ(rec->staging.format.bit_depth, 16);
    } else {
        EXPECT_EQ(rec->texture_cache, 0);
        EXPECT_EQ(rec->slot_count, 568);
        // The software cache is one column of cells, so it is 568 x 24 = 13632 lines high; at 1
        // bit per pixel a 24-pixel line takes 3 bytes.
        EXPECT_EQ(rec->cache_height, 568 * 24);
        EXPECT_EQ(rec->memory_bits_per_pixel, 1);
        EXPECT_EQ(rec->memory_line_bytes, 3);
        EXPECT_EQ(rec->cache_graph, -1);
    }

    // Edges: size 2 makes a plain font edged; -1 means 1. Edged at 16: cell 24, height 18.
    struct Case {
        int type, edge, want_type, want_edge;
    };
    for (Case c : {Case{0, 2, 1, 2}, Case{1, -1, 1, 1}, Case{0, -1, 0, 1}, Case{3, 1, 3, 1}}) {
        int font = CreateFontToHandle(nullptr, 16, 6, c.type, -1, c.edge, 0, -1, -1);
        const FontRecord* r = GetFontRecordToHandle(font);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->font_type, static_cast<uint32_t>(c.want_type));
        EXPECT_EQ(r->edge_size, c.want_edge);
        // Bit 0 of the type marks an edged font, here types 1 and 3. The edge counts twice in the
        // height, so edge 2 gives 20, which still fits the 24-pixel cell.
        if (c.want_type & 1) {
            EXPECT_EQ(r->font_height, 16 + 2 * c.want_edge);
            EXPECT_EQ(r->cell_size, 24);
        }
        if (GetParam() == Mode::kDevice && (c.want_type & 1)) {
            EXPECT_EQ(r->staging.width, 2 * r->cache_width);
        }
        EXPECT_EQ(DeleteFontToHandle(font), 0);
    }
}

TEST_P(FontHandlesTest, FortySlotsAndTheFortyFirstFails) {
    // The default font (and whatever else start-up made) hold the first slots.
    std::vector<int> fonts;
    for (int slot = 0; slot < kMaxFontHandles; ++slot) {
        if (g_FontSystem.table[slot]) continue;
        int font = CreateFontToHandle(nullptr, 12, 4, 0, -1, -1, 0, -1, -1);
        ASSERT_NE(font, -1) << slot;
        EXPECT_EQ(font & 0xFFFF, slot);
        EXPECT_EQ(font & kHandleKindMask, kFontHandleTag);
        fonts.push_back(font);
    }
    ASSERT_GE(fonts.size(), 3u);
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, 4, 0, -1, -1, 0, -1, -1), -1);
    std::vector<std::string> lines =
        doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("作成できるフォントハンドル数 40 の限界を超えました"),
              std::string::npos)
        << lines.back();

    // A freed slot is the lowest free one again, under a new check value.
    const int third = fonts[2];
    const int slot = third & 0xFFFF;
    EXPECT_EQ(DeleteFontToHandle(third), 0);
    EXPECT_EQ(DeleteFontToHandle(third), -1);
    int again = CreateFontToHandle(nullptr, 12, 4, 0, -1, -1, 0, -1, -1);
    EXPECT_EQ(again & 0xFFFF, slot);
    EXPECT_NE(again, third);
    // Both handles name the same slot and only the check value tells them apart, so a caller still
    // holding the old one cannot reach the new font.
    EXPECT_EQ(CheckFontHandleValid(third), 0);
    EXPECT_EQ(CheckFontHandleValid(again), 1);
}

TEST_P(FontHandlesTest, InvalidHandlesAreRejected) {
    const int font = GetDefaultFontHandle();
    // After -1 and 0 come the default font's handle with bit 16 flipped, with slot 39 in place of
    // its own and with a high bit set, then a tagged slot one past the last.
    for (int bad : {-1, 0, font ^ 0x00010000, (font & ~0xFFFF) | 39, font | 0x08000000,
                    kFontHandleTag | 40}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(GetFontRecordToHandle(bad), nullptr);
        EXPECT_EQ(CheckFontHandleValid(bad), 0);
        EXPECT_EQ(GetFontSizeToHandle(bad), -1);
        EXPECT_EQ(SetFontSpaceToHandle(1, bad), -1);
        EXPECT_EQ(DeleteFontToHandle(bad), -1);
        EXPECT_EQ(GetFontStateToHandle(nullptr, nullptr, nullptr, bad), -1);
    }
    // Starting from "x" shows that the call really writes the name and does not just leave the
    // buffer alone.
    char face[256] = "x";
    int size = 0, thickness = 0;
    EXPECT_EQ(GetFontStateToHandle(face, &size, &thickness, font), 0);
    EXPECT_STREQ(face, "");
    EXPECT_EQ(size, 16);
    EXPECT_EQ(thickness, 6);
}

TEST_P(FontHandlesTest, DeletedFontLeavesNothingBehind) {
    // Draw with it first, so that its cache holds glyphs and its buffers exist.
    const int allocations = g_System.alloc_count;
    const int graphs = g_GraphTable.count;
    const int gdi_fonts = win32::LiveFontObjectCount();
    const int faces = win32::OpenFontFaceCount();
    for (int type : {0, 1, 2, 3}) {
        int font = CreateFontToHandle(nullptr, 20, 6, type, -1, 2, 0, -1, -1);
        ASSERT_NE(font, -1);
        // -5 is neither result, so both writes show: 0 when the flag is registered, 1 when the
        // font is deleted. The font keeps the address, so it must be deleted before this variable
        // goes out of scope.
        int32_t lost = -5;
        EXPECT_EQ(SetFontLostFlag(font, &lost), 0);
        EXPECT_EQ(lost, 0);
        const std::string text = Sjis({kHiraganaA, 'x', kBlackSquare});
        EXPECT_EQ(DrawTextToHandle(10, 10, text.c_str(), MakeColorValue(255, 0, 0), font,
                                   MakeColorValue(0, 0, 255), 0),
                  0);
        // Without this the equal counts after deletion would prove little, since they would also
        // hold if no GDI font had been made.
        EXPECT_GT(win32::LiveFontObjectCount(), gdi_fonts);
        EXPECT_EQ(DeleteFontToHandle(font), 0);
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(g_System.alloc_count, allocations) << type;
        EXPECT_EQ(g_GraphTable.count, graphs) << type;
        EXPECT_EQ(win32::LiveFontObjectCount(), gdi_fonts);
        EXPECT_EQ(win32::OpenFontFaceCount(), faces);
    }
}

TEST_P(FontHandlesTest, DefaultFontFollowsItsSettings) {
    const int font = GetDefaultFontHandle();
    const int counter = g_FontSystem.check_counter;
    EXPECT_EQ(RefreshDefaultFont(), 0);
    EXPECT_EQ(RefreshDefaultFont(), 0);
    EXPECT_EQ(GetDefaultFontHandle(), font);
    EXPECT_EQ(g_FontSystem.check_counter, counter);  // nothing was made

    EXPECT_EQ(SetDefaultFontSize(12), 0);
    // A changed setting replaces the default font and the old handle dies with it, so the handle
    // has to be fetched again after a setter.
    const int twelve = GetDefaultFontHandle();
    EXPECT_NE(twelve, font);
    EXPECT_EQ(GetFontSizeToHandle(twelve), 12);
    EXPECT_EQ(CheckFontHandleValid(font), 0);
    EXPECT_EQ(SetDefaultFontThickness(10), 0);
    EXPECT_EQ(GetFontRecordToHandle(GetDefaultFontHandle())->thickness, 10);
    // -1 puts size and thickness back to 16 and 6, after the 12 and 10 set above.
    EXPECT_EQ(SetDefaultFontSizeAndThickness("ignored", -1, -1), 0);
    const FontRecord* rec = GetFontRecordToHandle(GetDefaultFontHandle());
    EXPECT_EQ(rec->size, 16);
    EXPECT_EQ(rec->thickness, 6);
    EXPECT_STREQ(rec->face_name, "");
}

TEST_P(FontHandlesTest, RebuildKeepsHandlesAndSpacing) {
    int a = CreateFontToHandle(nullptr, 14, 6, 1, -1, 2, 0, -1, -1);
    int b = CreateFontToHandle(nullptr, 24, 6, 2, -1, -1, 0, -1, -1);
    SetFontSpaceToHandle(5, a);
    SetFontSpaceToHandle(-1, b);
    int32_t lost = 0;
    SetFontLostFlag(a, &lost);
    const std::string text = Sjis({kHiraganaA, 'q'});
    // Drawing puts 'q' in the cache of the first font; otherwise the check for an empty cache
    // after the rebuild would pass without showing that anything was emptied.
    DrawTextToHandle(0, 0, text.c_str(), MakeColorValue(255, 255, 255), a, 0, 0);
    const int counter = g_FontSystem.check_counter;

    EXPECT_EQ(RebuildAllFontHandles(), 0);
    EXPECT_EQ(lost, 1);
    for (auto [font, spacing, size] : {std::tuple{a, 5, 14}, std::tuple{b, -1, 24}}) {
        const FontRecord* rec = GetFontRecordToHandle(font);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->spacing, spacing);
        EXPECT_EQ(rec->size, size);
        // The rebuild both sets the flag to 1 and drops its address, so the owner must register it
        // again to hear of the next loss.
        EXPECT_EQ(rec->lost_flag, nullptr);
        EXPECT_EQ(rec->char_map[static_cast<uint8_t>('q')].cached, 0u);  // caches start empty
    }
    EXPECT_EQ(CheckFontHandleValid(GetDefaultFontHandle()), 1);
    // The rebuild uses up no new check values, so handles held by callers stay good across it.
    EXPECT_EQ(g_FontSystem.check_counter, counter);
}

TEST(FontShutDown, LeavesNoFontObjectOrFaceBehind) {
    StartLibrary(Mode::kDevice);
    const std::string text = Sjis({kHiraganaA, 'k'});
    // Nothing deletes this font, so shutting down has to free it along with the default one.
    CreateFontToHandle(nullptr, 20, 6, 3, -1, 2, 0, -1, -1);
    EXPECT_EQ(DrawTextAt(0, 0, text.c_str(), MakeColorValue(255, 255, 255), 0), 0);
    EXPECT_GT(win32::OpenFontFaceCount(), 0);
    ASSERT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(win32::LiveFontObjectCount(), 0);
    EXPECT_EQ(win32::OpenFontFaceCount(), 0);
    for (FontRecord* rec : g_FontSystem.table) EXPECT_EQ(rec, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, FontHandlesTest, ::testing::Values(Mode::kDevice, Mode::kSoftware),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
}  // namespace font_test
