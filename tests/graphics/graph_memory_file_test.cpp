// Graphs made from image files held in memory take their alpha only from the alpha data given
// with them, never from a file: an alpha companion file in the working directory, named "_a"
// as a file name of nothing would give it, changes none of them.
#include "tests/graphics/gfx_fixture.h"

#include <climits>

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/render_state_cache.h"
#include "tests/graphics/image_fixtures.h"

namespace gfx_test {
namespace {

using pictures_test::Bytes;

constexpr int kMemSide = 8;

// A picture of side x side whose alpha is 0 everywhere (as an alpha companion: transparent).
Bytes ClearAlphaPicture(int side) {
    return pictures_test::BgraFile(0x08080808, static_cast<uint32_t>(side),
                                   static_cast<uint32_t>(side),
                                   Bytes(static_cast<size_t>(side) * side * 4, 0));
}

class GraphMemoryFile : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, 1);
    }

    // Texel (0, 0) of the built-in white texture, 0xAARRGGBB: opaque white unless an alpha
    // file got into it.
    static uint32_t WhiteTexel(const GraphRecord* white) {
        const GraphBaseTile* tile = white->tiles[0].base_tile;
        IDirect3DTexture9* texture = tile->twin ? tile->twin : tile->texture;
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        D3DLOCKED_RECT locked{};
        if (texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return 0xDEADBEEF;
        uint32_t v;
        std::memcpy(&v, locked.pBits, 4);
        texture->UnlockRect(0);
        return v;
    }

    static void ClearScreen() { DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1); }

    // Drawn with its transparency at (x, 0): whether the picture shows (mirrored or not), or
    // nothing at all.
    static std::string Shown(int graph, int x, bool mirrored) {
        if (DrawGraphAt(x, 0, graph, 1) != 0) return "not drawn";
        int shows = 0, hidden = 0;
        for (int y = 0; y < kMemSide; ++y)
            for (int i = 0; i < kMemSide; ++i) {
                const uint32_t pixel = ScreenPixel(x + i, y);
                if (pixel == PicturePixel(mirrored ? kMemSide - 1 - i : i, y))
                    ++shows;
                else if (pixel == 0)
                    ++hidden;
            }
        return shows == kMemSide * kMemSide    ? "picture"
               : hidden == kMemSide * kMemSide ? "nothing"
                                               : "something else";
    }
};

TEST_F(GraphMemoryFile, MemoryImagesReadNoAlphaFileNamedUnderscoreA) {
    const Bytes picture = PicturePng(kMemSide, kMemSide);
    const int size = static_cast<int>(picture.size());
    const Bytes clear = ClearAlphaPicture(kMemSide);
    for (int side : {kMemSide, 3}) {
        SCOPED_TRACE(testing::Message() << "\"_a\" of " << side << " x " << side);
        WriteFile("_a", ClearAlphaPicture(side));
        ClearScreen();

        // Made, and made again mirrored, from a memory image without alpha data.
        const int graph = CreateGraphFromMemoryFile(picture.data(), size, nullptr, 0, 1, 0);
        EXPECT_EQ(Shown(graph, 0, false), "picture");
        EXPECT_EQ(ReCreateGraphFromMemoryFile(picture.data(), size, graph, nullptr, 0, 1, 1), 0);
        EXPECT_EQ(Shown(graph, 20, true), "picture");

        // Alpha data given with the picture still counts, as does a file's own companion.
        const int with_alpha = CreateGraphFromMemoryFile(picture.data(), size, clear.data(),
                                                         static_cast<int>(clear.size()), 1, 0);
        ASSERT_GE(with_alpha, 0);
        EXPECT_EQ(Shown(with_alpha, 40, false), "nothing");
        EXPECT_EQ(ReCreateGraphFromMemoryFile(picture.data(), size, graph, clear.data(),
                                              static_cast<int>(clear.size()), 1, 0),
                  0);
        EXPECT_EQ(Shown(graph, 60, false), "nothing");
        WriteFile("pic.img", picture);
        WriteFile("pic_a.img", clear);
        const int from_file = LoadGraphFile("pic.img");
        ASSERT_GE(from_file, 0);
        EXPECT_EQ(GetGraphRecord(from_file)->base->desc.alpha_channel, 1);
        EXPECT_EQ(Shown(from_file, 80, false), "nothing");

        // The built-in white texture is a memory image too.
        DeleteAllGraphs();
        SetBlendState(13, 255);
        DrawRectangle(0, 100, 4, 104, MakeColorValue(40, 20, 10), 1);  // add, colour times four
        SetBlendState(0, 0);
        EXPECT_EQ(ScreenPixel(1, 101), 0xA05028u);
        const GraphRecord* white = GetGraphRecord(g_RenderCache.white_graph);
        ASSERT_NE(white, nullptr);
        EXPECT_EQ(WhiteTexel(white), 0xFFFFFFFFu);
        DeleteAllGraphs();
    }
}

// A size that describes no block of bytes is refused before anything is read.
TEST_F(GraphMemoryFile, SizesThatDescribeNoBlockAreRefused) {
    const Bytes picture = PicturePng(kMemSide, kMemSide);
    const int size = static_cast<int>(picture.size());
    const int graph = CreateGraphFromMemoryFile(picture.data(), size, nullptr, 0, 1, 0);
    ASSERT_GE(graph, 0);
    struct Case {
        const char* name;
        const void* data;
        int size;
        const void* alpha;
        int alpha_size;
    };
    const Case cases[] = {
        {"negative size", picture.data(), -1, nullptr, 0},
        {"lowest size", picture.data(), INT_MIN, nullptr, 0},
        {"no data", nullptr, 64, nullptr, 0},
        {"negative alpha size", picture.data(), size, picture.data(), -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateGraphFromMemoryFile(c.data, c.size, c.alpha, c.alpha_size, 1, 0), -1);
        EXPECT_EQ(ReCreateGraphFromMemoryFile(c.data, c.size, graph, c.alpha, c.alpha_size, 1, 0),
                  -1);
    }
    // No alpha data: its size does not matter.
    const int plain = CreateGraphFromMemoryFile(picture.data(), size, nullptr, -1, 1, 0);
    EXPECT_EQ(Shown(plain, 0, false), "picture");
}

}  // namespace
}  // namespace gfx_test
