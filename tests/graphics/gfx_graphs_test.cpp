// Graph handles, loading pictures into graphs and drawing them on the device and in software.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>
#include <climits>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/pictures/image_loaders.h"
#include "library/graphics/render_state_cache.h"
#include "library/system/archive_files.h"
#include "library/system/archive_writer.h"
#include "tests/support/hostile_archive.h"
#include "tests/support/process_memory.h"
#include "tests/support/system_log_text.h"

namespace gfx_test {
namespace {

class GfxGraphs : public GfxTest, public ::testing::WithParamInterface<int> {
  protected:
    // Hardware at `bits` (GetParam 16 or 32), or software (GetParam negative).
    void Start() {
        if (GetParam() < 0) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(GetParam() < 0 ? -GetParam() : GetParam());
    }
    int Bits() const { return GetParam() < 0 ? -GetParam() : GetParam(); }
    // A picture pixel as drawn: 16-bit graphs on the device live in A1R5G5B5 textures.
    uint32_t Shown(uint32_t rgb) const {
        if (GetParam() == 16) {
            auto five = [](uint32_t c) { return ((c >> 3) << 3) | (c >> 5); };
            rgb = (five(rgb >> 16 & 0xFF) << 16) | (five(rgb >> 8 & 0xFF) << 8) | five(rgb & 0xFF);
        }
        return Quantize(rgb, Bits());
    }
};

TEST_P(GfxGraphs, LoadedPictureDrawsItsExactPixels) {
    Start();
    ASSERT_EQ(CreateDirectoryA("cg", nullptr), TRUE);
    WriteFile("cg/menu_top_a.img", PicturePng(40, 30));
    const int graph = LoadGraphFile("cg\\menu_top_a.img");
    ASSERT_GE(graph, 0);
    int w, h;
    GetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    ASSERT_EQ(DrawGraphAt(7, 5, graph, 0), 0);
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 3)
            ASSERT_EQ(ScreenPixel(7 + x, 5 + y), Shown(PicturePixel(x, y))) << x << "," << y;
    EXPECT_EQ(ScreenPixel(6, 5), 0u);
    EXPECT_EQ(ScreenPixel(47, 5), 0u);
}

TEST_P(GfxGraphs, WideGraphDrawsSeamlesslyAcrossTiles) {
    host::SetSwitch("d3d9.caps.max_texture", 64);
    Start();
    WriteFile("wide.img", PicturePng(200, 20));
    const int graph = LoadGraphFile("wide.img");
    ASSERT_GE(graph, 0);
    if (GetParam() > 0) {
        EXPECT_GT(GetGraphRecord(graph)->tile_count, 1);
    }
    DrawGraphAt(0, 0, graph, 0);
    for (int x = 0; x < 200; ++x) ASSERT_EQ(ScreenPixel(x, 10), Shown(PicturePixel(x, 10))) << x;
}

// Sizes near INT_MAX are cut at the source's edge, not wrapped into one that seems to fit.
TEST_P(GfxGraphs, SubGraphOfAHugeSizeIsCutAtTheEdge) {
    Start();
    WriteFile("pic.img", PicturePng(40, 30));
    const int graph = LoadGraphFile("pic.img");
    ASSERT_GE(graph, 0);
    struct Case {
        int x, y, width, height, want_width, want_height;
    };
    for (const Case& c : {Case{1, 0, INT_MAX, 30, 39, 30}, Case{0, 1, 40, INT_MAX, 40, 29},
                          Case{39, 29, INT_MAX, INT_MAX, 1, 1}}) {
        const int part = MakeSubGraph(c.x, c.y, c.width, c.height, graph);
        ASSERT_GE(part, 0) << c.x << "," << c.y;
        int w = 0, h = 0;
        GetGraphSize(part, &w, &h);
        EXPECT_EQ(w, c.want_width);
        EXPECT_EQ(h, c.want_height);
        DeleteGraph(part);
    }
    // The scaled part draw hands its caller's size straight to the sub-graph.
    ASSERT_EQ(DrawScaledGraphPart(0, 0, 39, 29, 1, 1, INT_MAX, INT_MAX, graph, 0), 0);
    for (int y = 0; y < 29; y += 4)
        for (int x = 0; x < 39; x += 5)
            ASSERT_EQ(ScreenPixel(x, y), Shown(PicturePixel(x + 1, y + 1))) << x << "," << y;
}

TEST_P(GfxGraphs, TransparentColourIsNotDrawn) {
    Start();
    // The graph keeps the transparent colour current at its creation.
    const uint32_t key = PicturePixel(0, 0);
    SetTransparentColor(key >> 16, (key >> 8) & 0xFF, key & 0xFF);
    std::vector<uint8_t> png = PicturePng(8, 8);
    const int graph =
        CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
    SetTransparentColor(0, 0, 0);
    ASSERT_GE(graph, 0);
    DrawRectangle(0, 0, 20, 20, MakeColorValue(255, 255, 255), 1);
    DrawGraphAt(0, 0, graph, 1);
    EXPECT_EQ(ScreenPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(ScreenPixel(1, 0), Shown(PicturePixel(1, 0)));
    DrawGraphAt(0, 0, graph, 0);
    EXPECT_EQ(ScreenPixel(0, 0), Shown(key));
}

TEST_P(GfxGraphs, DrawBrightnessAndAreaApply) {
    Start();
    std::vector<uint8_t> png = PicturePng(16, 16);
    const int graph =
        CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
    SetClipRect(4, 4, 12, 12);
    SetTintRGB(128, 255, 0);
    DrawGraphAt(0, 0, graph, 0);
    SetTintRGB(255, 255, 255);
    EXPECT_EQ(ScreenPixel(3, 5), 0u);   // outside the area
    EXPECT_EQ(ScreenPixel(12, 5), 0u);  // right edge exclusive
    const uint32_t p = PicturePixel(5, 5);
    const uint32_t r = ((p >> 16) & 0xFF), g = (p >> 8) & 0xFF;
    const uint32_t got = ScreenPixel(5, 5);
    EXPECT_NEAR(static_cast<int>((got >> 16) & 0xFF), static_cast<int>(r * 128 / 255), 9);
    EXPECT_NEAR(static_cast<int>((got >> 8) & 0xFF), static_cast<int>(g), 5);
    EXPECT_EQ(got & 0xFF, 0u);
}

TEST_P(GfxGraphs, DeletingAllGraphsFreesThem) {
    Start();
    DeleteAllGraphs();  // the fonts' cache graphs
    const int live = d3d9::LiveObjectCount();
    std::vector<uint8_t> png = PicturePng(300, 40);
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(
            CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0),
            0);
    int pieces[4];
    WriteFile("div.img", png);
    ASSERT_EQ(LoadDivGraphFile("div.img", 4, 4, 1, 50, 40, pieces), 0);
    EXPECT_EQ(g_GraphTable.count, 7);  // three whole graphs and four pieces
    DeleteAllGraphs();
    EXPECT_EQ(g_GraphTable.count, 0);
    EXPECT_EQ(g_GraphTable.mark, 0);
    EXPECT_EQ(d3d9::LiveObjectCount(), live);
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, GfxGraphs, ::testing::Values(16, 32, -16, -32));

TEST_F(GfxTest, HandlesFollowTheMarkAndCheckValues) {
    StartWindowed();
    DeleteAllGraphs();  // the fonts' cache graphs too
    EXPECT_EQ(g_GraphTable.mark, 0);
    const int check = g_GraphTable.next_check;
    auto handle = [](int check_value, int slot) { return ((check_value | 0x800) << 16) | slot; };
    std::vector<uint8_t> png = PicturePng(4, 4);
    auto make = [&] {
        return CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1,
                                         0);
    };
    const int a = make(), b = make(), c = make();
    EXPECT_EQ(a, handle(check, 0));
    EXPECT_EQ(b, handle(check + 1, 1));
    EXPECT_EQ(c, handle(check + 2, 2));
    DeleteGraph(b);
    EXPECT_EQ(g_GraphTable.mark, 3);
    const int d = make();
    EXPECT_EQ(d & 0xFFFF, 3);  // not the freed slot 1
    DeleteGraph(d);
    DeleteGraph(c);
    EXPECT_EQ(g_GraphTable.mark, 1);
    EXPECT_EQ(GetGraphRecord(b), nullptr);
    EXPECT_EQ(IsGraphHandleValid(0x20000000), 0);  // a font handle
    EXPECT_EQ(IsGraphHandleValid(a | 0x8000), 0);  // index past the table
    int32_t lost = 7;
    SetGraphLostFlag(a, &lost);
    EXPECT_EQ(lost, 0);
    DeleteAllGraphs();
    EXPECT_EQ(lost, 1);
    const int e = make();
    EXPECT_EQ(e & 0xFFFF, 0);
    EXPECT_NE(e, a);  // a new check value
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(-2, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(GetGraphSize(-4, &w, &h), 0);
    for (int bad : {-1, -3, -5}) EXPECT_EQ(GetGraphSize(bad, &w, &h), -1);
}

// A handle that names no graph is refused by every graph draw alike, without a line.
TEST_F(GfxTest, EveryGraphDrawRefusesABadHandle) {
    StartWindowed();
    const int deleted = MakeDrawableGraph(8, 8);
    ASSERT_EQ(DeleteGraph(deleted), 0);
    const std::function<int(int)> kDraws[] = {
        [](int g) { return DrawGraphAt(0, 0, g, 0); },
        [](int g) { return DrawGraphStretched(0, 0, 9, 9, g, 0); },
        [](int g) { return DrawGraphStretchedF(0, 0, 9, 9, g, 0); },
        [](int g) { return DrawGraphMirrored(0, 0, g, 0); },
        [](int g) { return DrawGraphPart(0, 0, 0, 0, 4, 4, g, 0, 0); },
        [](int g) { return DrawScaledGraphPart(0, 0, 9, 9, 0, 0, 4, 4, g, 0); },
        [](int g) { return DrawGraphQuadF(0, 0, 9, 0, 9, 9, 0, 9, g, 0); },
    };
    const std::string log = doriz_test::ReadFileBytes("Log.txt");
    for (int bad : {-1, 0, deleted, 0x10000000, INT_MAX})
        for (size_t i = 0; i < std::size(kDraws); ++i)
            EXPECT_EQ(kDraws[i](bad), -1) << "draw " << i << " of " << std::hex << bad;
    EXPECT_EQ(doriz_test::ReadFileBytes("Log.txt"), log);
}

TEST_F(GfxTest, PictureLoadsFromTheArchive) {
    StartWindowed();
    ArchiveWriterEntry member;
    member.name = "MENU_TOP_A.IMG";
    member.data = PicturePng(12, 9);
    WriteFile("CG.DXA", BuildArchive({member}, ArchiveWriteOptions{}));
    const int graph = LoadGraphFile("cg\\menu_top_a.img");
    ASSERT_GE(graph, 0);
    DrawGraphAt(0, 0, graph, 0);
    EXPECT_EQ(ScreenPixel(11, 8), PicturePixel(11, 8));
    EXPECT_EQ(LoadGraphFile("cg\\missing.img"), -1);
    EXPECT_EQ(LoadGraphFile("nothing.img"), -1);
    EXPECT_NE(LogText().find("グラフィックファイル nothing.img がありません"), std::string::npos);
}

// A compressed member that claims more than the limit fails as a missing file does, before
// anything is allocated for it.
TEST_F(GfxTest, OversizedArchiveMemberFailsLikeAMissingFile) {
    StartWindowed();
    WriteFile("CG.DXA", doriz_test::LzBombArchive("X.IMG", kMaxArchiveMemberBytes + 1));
    const long before = doriz_test::PeakResidentKib();
    EXPECT_EQ(LoadGraphFile("cg\\x.img"), -1);
    EXPECT_LT(doriz_test::PeakResidentKib() - before, 16 * 1024);
    EXPECT_NE(LogText().find("グラフィックファイル cg\\x.img がありません"), std::string::npos);
}

TEST_F(GfxTest, DividedLoadCutsPiecesAndLeavesUnmadeEntries) {
    StartWindowed();
    WriteFile("count.img", PicturePng(220, 30));
    int pieces[10];
    ASSERT_EQ(LoadDivGraphFile("count.img", 10, 10, 1, 22, 30, pieces), 0);
    for (int i = 0; i < 10; ++i) {
        GraphRecord* r = GetGraphRecord(pieces[i]);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->reload_x, 22 * i);
        ASSERT_NE(r->file_name, nullptr);
    }
    DrawGraphAt(0, 0, pieces[3], 0);
    EXPECT_EQ(ScreenPixel(0, 0), PicturePixel(66, 0));
    // Rows run out before the total: the last entry is left as it was, and a value there that
    // happens to be another graph's handle does not get this file's name.
    std::vector<uint8_t> other = PicturePng(4, 4);
    int stranger =
        CreateGraphFromMemoryFile(other.data(), static_cast<int>(other.size()), nullptr, 0, 1, 0);
    int four[5] = {0, 0, 0, 0, stranger};
    ASSERT_EQ(LoadDivGraphFile("count.img", 5, 2, 2, 22, 15, four), 0);
    EXPECT_EQ(four[4], stranger);
    EXPECT_EQ(GetGraphRecord(stranger)->file_name, nullptr);
}

// Counts below 1, or across x down past the int range, would write handles past the caller's
// array (or none at all): both divided creators refuse them with a line and write nothing.
TEST_F(GfxTest, DividedCreatorsRefuseCountsOutsideTheIntRange) {
    StartWindowed();
    WriteFile("count.img", PicturePng(220, 30));
    GraphImage image{};
    ASSERT_EQ(LoadGraphImageFile("count.img", nullptr, 0, 0, &image, 0), 0);
    struct Counts {
        int total, across, down;
    };
    for (const Counts c :
         {Counts{2, 1000, -1128900429}, Counts{2, 1, -1}, Counts{2, 1, 0}, Counts{0, 1, 1},
          Counts{-1, 2, 1}, Counts{2, -3, 1}, Counts{3, 65536, 65536}, Counts{2, INT32_MAX, 2}}) {
        SCOPED_TRACE(testing::Message() << c.total << " " << c.across << " " << c.down);
        const int graphs = g_GraphTable.count;
        for (int creator = 0; creator < 2; ++creator) {
            int pieces[2] = {7, 7};
            const size_t log_size = LogText().size();
            const int result =
                creator == 0
                    ? LoadDivGraphFile("count.img", c.total, c.across, c.down, 22, 30, pieces)
                    : CreateDivGraphFromGraphImage(&image, nullptr, c.total, c.across, c.down, 22,
                                                   30, pieces, 1, 0, 0);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(pieces[0], 7);
            EXPECT_EQ(pieces[1], 7);
            const std::string added = LogText().substr(log_size);
            EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
        }
        EXPECT_EQ(g_GraphTable.count, graphs);
    }
    FreeGraphImage(&image);
}

// A piece whose position lies past the int range is refused, not wrapped into the picture.
TEST_F(GfxTest, DividedLoadWithPositionsPastTheIntRange) {
    StartWindowed();
    WriteFile("count.img", PicturePng(220, 30));
    // Mirrored, the first of five pieces 2^30 + 2 wide starts at 4 x (2^30 + 2), which is 8 in
    // 32 bits.
    const int graphs = g_GraphTable.count;
    int piece = 0;
    EXPECT_EQ(LoadDivGraphFileCore("count.img", 1, 5, 1, (1 << 30) + 2, 30, &piece, 1, 1), -1);
    EXPECT_EQ(piece, -1);
    EXPECT_EQ(g_GraphTable.count, graphs);
}

// A base holds 256 tiles: a picture that needs more along one axis, or in all, is not made (it
// would be drawn only as far as its tiles reach); one that needs exactly 256 is whole.
TEST_F(GfxTest, GraphNeedingMoreTilesThanABaseHoldsIsRefused) {
    host::SetSwitch("d3d9.caps.max_texture", 16);
    StartWindowed();
    const char* line = "テクスチャの分割数が多すぎてグラフィックの作成に失敗しました";
    struct Case {
        int width, height;
        bool made;
    };
    for (const Case& c : {Case{4200, 8, false}, Case{8, 4200, false}, Case{4097, 8, false},
                          Case{512, 144, false}, Case{4096, 8, true}, Case{512, 128, true}}) {
        const std::vector<uint8_t> png = PicturePng(c.width, c.height);
        const std::string log_before = LogText();
        const int graphs = g_GraphTable.count;
        const int graph =
            CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
        const bool logged = LogText().find(line, log_before.size()) != std::string::npos;
        if (!c.made) {
            EXPECT_EQ(graph, -1) << c.width << "x" << c.height;
            EXPECT_TRUE(logged) << c.width << "x" << c.height;
            EXPECT_EQ(g_GraphTable.count, graphs);
            continue;
        }
        ASSERT_GE(graph, 0) << c.width << "x" << c.height;
        EXPECT_FALSE(logged);
        // The far corner shows at the screen's.
        DrawGraphAt(640 - c.width, 480 - c.height, graph, 0);
        EXPECT_EQ(ScreenPixel(639, 479), PicturePixel(c.width - 1, c.height - 1))
            << c.width << "x" << c.height;
        DeleteGraph(graph);
    }
}

TEST_F(GfxTest, DeletingTheDrawTargetFallsBackToTheBackScreen) {
    StartWindowed();
    SetCreateGraphDrawTargetFlag(1);
    const int target = MakeDrawableGraph(64, 64);
    SetCreateGraphDrawTargetFlag(0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SelectDrawTarget(target), 0);
    DrawRectangle(0, 0, 8, 8, MakeColorValue(255, 0, 0), 1);
    DeleteGraph(target);
    EXPECT_EQ(GetDrawTargetScreen(), -2);
    DrawRectangle(0, 0, 8, 8, MakeColorValue(0, 255, 0), 1);
    EXPECT_EQ(ScreenPixel(1, 1), 0x00FF00u);
}

TEST_F(GfxTest, UnchangedStatesKeepOneBatch) {
    StartWindowed();
    std::vector<uint8_t> png = PicturePng(8, 8);
    const int graph =
        CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
    DrawGraphAt(0, 0, graph, 0);
    const int first = g_Batch.count;
    DrawGraphAt(10, 0, graph, 0);
    EXPECT_EQ(g_Batch.count, first + 6);  // appended, not drawn
    SetBlendState(0, 0);                  // no change: nothing drawn
    DrawGraphAt(20, 0, graph, 0);
    EXPECT_EQ(g_Batch.count, first + 12);
    SetBlendState(1, 128);
    DrawGraphAt(30, 0, graph, 0);
    EXPECT_EQ(g_Batch.count, 6);  // the change drew the pending batch first
    SetBlendState(0, 0);
    EXPECT_EQ(ScreenPixel(21, 1), PicturePixel(1, 1));
}

}  // namespace
}  // namespace gfx_test
