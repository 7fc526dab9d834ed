// Two steps of making a graph from a decoded picture that nothing in this system switches on:
// the edge bleed, which gives the transparent pixels next to visible ones their neighbour's
// colour, and taking the transparent colour from the picture's top-left pixel. The tests turn
// the library's switches on and read the texels the graph got.
#include "tests/graphics/gfx_fixture.h"

#include <cstring>

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace {

constexpr uint32_t kPictureKey = 0xFF00FF, kPictureRed = 0xC81E14, kPictureBlue = 0x1428C8;

class GraphFromImage : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, 1);
        // Default-pool textures cannot be locked: their system-memory twins are read instead.
        SetCreateGraphSystemMemFlag(1);
    }

    // A 4 x 3 X8R8G8B8 picture of `rows` (0x00RRGGBB, row by row).
    static GraphImage Picture(const uint32_t (&rows)[3][4]) {
        GraphImage image{};
        EXPECT_EQ(AllocXRGB8GraphImage(4, 3, &image), 0);
        for (int y = 0; y < 3; ++y)
            std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch, rows[y], 16);
        return image;
    }

    // Texel (x, y) of the graph's first texture as 0xAARRGGBB.
    static uint32_t Texel(int graph, int x, int y) {
        GraphRecord* g = GetGraphRecord(graph);
        EXPECT_NE(g, nullptr);
        if (!g || g->tile_count < 1) return 0xDEADBEEF;
        IDirect3DTexture9* texture = g->tiles[0].base_tile->twin;
        EXPECT_NE(texture, nullptr);
        if (!texture) return 0xDEADBEEF;
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        texture->UnlockRect(0);
        return v;
    }
};

// A red pixel and a blue one in a field of the key colour. Only with both the library's switch
// and the bleed setting do the key pixels beside them take their colours; each keeps alpha 0.
TEST_F(GraphFromImage, EdgeBleedColoursTheTransparentNeighboursOfVisiblePixels) {
    const uint32_t rows[3][4] = {{kPictureKey, kPictureKey, kPictureKey, kPictureKey},
                                 {kPictureKey, kPictureRed, kPictureKey, kPictureBlue},
                                 {kPictureKey, kPictureKey, kPictureKey, kPictureKey}};
    struct Case {
        int library_switch, bleed_setting;
        bool bleeds;
    };
    for (const Case c : {Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "switch " << c.library_switch << ", setting " << c.bleed_setting);
        SetTransparentColor(255, 0, 255);
        g_DrawState.edge_bleed_enabled = c.library_switch;
        SetTransColorEdgeBleed(c.bleed_setting);
        const int blocks = CountLiveBlocks();
        GraphImage image = Picture(rows);
        const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        ASSERT_GE(graph, 0);
        // The caller's picture is left as it was.
        EXPECT_EQ(static_cast<uint32_t*>(image.pixels)[4 + 1], kPictureRed);
        EXPECT_EQ(image.format.alpha_width, 0);
        FreeGraphImage(&image);
        EXPECT_EQ(Texel(graph, 1, 1), 0xFF000000u | kPictureRed);
        EXPECT_EQ(Texel(graph, 3, 1), 0xFF000000u | kPictureBlue);
        if (c.bleeds) {
            // Left, above and below the red pixel; the one between the two takes the colour of
            // the pixel whose turn comes last (the blue one, to its right).
            EXPECT_EQ(Texel(graph, 0, 1), kPictureRed);
            EXPECT_EQ(Texel(graph, 1, 0), kPictureRed);
            EXPECT_EQ(Texel(graph, 1, 2), kPictureRed);
            EXPECT_EQ(Texel(graph, 2, 1), kPictureBlue);
            EXPECT_EQ(Texel(graph, 3, 0), kPictureBlue);
            EXPECT_EQ(Texel(graph, 0, 0) >> 24, 0u);  // no visible neighbour: still the key
        } else {
            for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}})
                EXPECT_NE(Texel(graph, x, y) & 0xFFFFFF, kPictureRed) << x << "," << y;
            // The key's pixels are cut away only with the setting on (it is the transfer's
            // colour-key flag).
            for (auto [x, y] : {std::pair{0, 1}, {2, 1}, {0, 0}})
                EXPECT_EQ(Texel(graph, x, y) >> 24, c.bleed_setting ? 0u : 255u) << x << "," << y;
        }
        DeleteGraph(graph);
        EXPECT_EQ(CountLiveBlocks(), blocks);
    }
    g_DrawState.edge_bleed_enabled = 0;
}

// With the library's switch for it on, the picture's top-left pixel is the transparent colour
// for its own creation only.
TEST_F(GraphFromImage, TopLeftPixelCanBeTheTransparentColour) {
    const uint32_t rows[3][4] = {{kPictureBlue, kPictureRed, kPictureKey, kPictureBlue},
                                 {kPictureRed, kPictureBlue, kPictureRed, kPictureRed},
                                 {kPictureKey, kPictureKey, kPictureBlue, kPictureRed}};
    SetTransparentColor(255, 0, 255);
    for (const int on : {0, 1}) {
        SCOPED_TRACE(on);
        g_DrawState.transparent_from_picture = on;
        GraphImage image = Picture(rows);
        const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(graph, 0);
        EXPECT_EQ(g_DrawState.transparent_color, kPictureKey);
        EXPECT_EQ(Texel(graph, 0, 0) >> 24, on ? 0u : 255u);
        EXPECT_EQ(Texel(graph, 2, 2) >> 24, on ? 0u : 255u);
        EXPECT_EQ(Texel(graph, 2, 0) >> 24, on ? 255u : 0u);
        EXPECT_EQ(Texel(graph, 1, 0) >> 24, 255u);
        DeleteGraph(graph);
    }
    g_DrawState.transparent_from_picture = 0;
}

}  // namespace
}  // namespace gfx_test
