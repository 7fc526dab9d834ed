// Pictures with mip levels on the device: every level of the graph's texture holds the
// picture's own level, or level 0 halved when the picture brings fewer levels than the texture.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"

namespace gfx_test {
namespace {

using pictures_test::Argb32;
using pictures_test::Bytes;
using pictures_test::DdsSpec;
using pictures_test::Put32;

// The side of a mip level: halved once per level, rounded down, but never below 1. A side of 12
// goes 12, 6, 3, 1 and stays at 1 while the longer side is still shrinking.
int Side(int side, int level) {
    return std::max(1, side >> level);
}

// The count in `levels` includes level 0. The caller still has to choose the pixel layout, by a
// four_cc or through Argb32.
DdsSpec ChainSpec(int width, int height, int levels) {
    DdsSpec s;
    s.flags |= 0x20000;
    s.caps |= 0x400008;
    s.width = static_cast<uint32_t>(width);
    s.height = static_cast<uint32_t>(height);
    s.mips = static_cast<uint32_t>(levels);
    return s;
}

int LoadDds(const Bytes& file) {
    return CreateGraphFromMemoryFile(file.data(), static_cast<int>(file.size()), nullptr, 0, 1, 0);
}

// Looks at the first tile only, so the tests keep their pictures small. The pointer is borrowed
// from the graph's base and must not be used after DeleteGraph.
IDirect3DTexture9* FirstTexture(int graph) {
    GraphRecord* r = GetGraphRecord(graph);
    if (!r || !r->base->desc.uses_textures) return nullptr;
    const GraphBaseTile& t = r->base->tiles[0];
    return t.twin ? t.twin : t.texture;
}

class GfxGraphMips : public GfxTest {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on an active
    // device.
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, 1);
    }
};

// Block data is copied as it is, row of blocks by row of blocks: the texture of a picture whose
// side is no power of two is wider than the picture.
TEST_F(GfxGraphMips, DxtChainFillsEveryLevelOfTheTexture) {
    // Each chain runs down to 1x1: 24x12, 12x6, 6x3, 3x1, 1x1 makes five levels.
    struct Case {
        const char* name;
        int kind, width, height, levels;
    } cases[] = {
        {"square DXT1", 1, 16, 16, 5},
        {"wide DXT5", 5, 32, 8, 6},
        {"no power of two DXT3", 3, 24, 12, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes in one 4x4 block.
        const int block = c.kind == 1 ? 8 : 16;
        DdsSpec spec = ChainSpec(c.width, c.height, c.levels);
        spec.four_cc = pictures_test::Dxt(c.kind);
        std::vector<size_t> starts;  // of each level in the data
        Bytes data;
        for (int l = 0; l < c.levels; ++l) {
            // Partial blocks count as whole ones: the 6x3 level of the 24x12 picture takes 2 x 1
            // blocks.
            const int blocks = (Side(c.width, l) + 3) / 4 * ((Side(c.height, l) + 3) / 4);
            starts.push_back(data.size());
            // The value depends on level and position, so data from the wrong level or a shifted
            // row shows up: level 0 starts with 1, level 1 with 60.
            for (int i = 0; i < blocks * block; ++i)
                data.push_back(static_cast<uint8_t>(l * 59 + i * 7 + 1));
        }
        const int graph = LoadDds(pictures_test::DdsFile(spec, data));
        ASSERT_GE(graph, 0);
        IDirect3DTexture9* texture = FirstTexture(graph);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(static_cast<int>(texture->GetLevelCount()), c.levels);
        for (int l = 0; l < c.levels; ++l) {
            const int across = (Side(c.width, l) + 3) / 4, down = (Side(c.height, l) + 3) / 4;
            D3DLOCKED_RECT locked;
            ASSERT_EQ(texture->LockRect(static_cast<UINT>(l), &locked, nullptr, D3DLOCK_READONLY),
                      D3D_OK);
            for (int y = 0; y < down; ++y) {
                // For block formats Pitch is the step between rows of blocks. It can exceed the
                // picture's own row, while the rows in the file are packed without gaps.
                const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
                // Only the picture's blocks are compared, not what lies to their right. EXPECT
                // rather than ASSERT, because returning here would leave the level locked.
                EXPECT_TRUE(std::equal(row, row + across * block,
                                       data.begin() + starts[l] + y * across * block))
                    << "level " << l << " block row " << y;
            }
            texture->UnlockRect(static_cast<UINT>(l));
        }
        DeleteGraph(graph);
    }
}

// Level l pixel colour of the test chains.
uint32_t LevelColour(int level) {
    // Channels are either 0 or full, so the colours survive narrow channel formats exactly. They
    // repeat after five levels, the longest chain used with them.
    static const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};
    return colours[level % 5];
}

// Every texel of level l over the picture's part, as 0x00RRGGBB.
void ExpectLevelsFilled(int graph, int width, int height, int levels, bool halved) {
    IDirect3DTexture9* texture = FirstTexture(graph);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(static_cast<int>(texture->GetLevelCount()), levels);
    for (int l = 0; l < levels; ++l) {
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(static_cast<UINT>(l), &desc);
        // The texture's format is looked up, not assumed, so the check works for different channel
        // layouts.
        const ColorFormat* f = GetD3DFormatColorFormat(desc.Format);
        ASSERT_NE(f, nullptr);
        // Widens a channel to 8 bits: a full 5-bit channel gives 31 * 255 / 31 = 255. The width
        // must not be 0.
        auto channel = [](uint32_t v, uint32_t mask, int shift, int bits) {
            return ((v & mask) >> shift) * 255 / ((1u << bits) - 1);
        };
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(static_cast<UINT>(l), &locked, nullptr, D3DLOCK_READONLY),
                  D3D_OK);
        // Level 0 is a single colour, so halving it leaves that colour on every level below.
        const uint32_t want = halved ? LevelColour(0) : LevelColour(l);
        for (int y = 0; y < Side(height, l); ++y)
            for (int x = 0; x < Side(width, l); ++x) {
                // Zeroed first, because a 16-bit texel fills only the low two bytes.
                uint32_t v = 0;
                std::memcpy(&v,
                            static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch +
                                x * f->bytes_per_pixel,
                            f->bytes_per_pixel);
                const uint32_t rgb = channel(v, f->red_mask, f->red_shift, f->red_width) << 16 |
                                     channel(v, f->green_mask, f->green_shift, f->green_width)
                                         << 8 |
                                     channel(v, f->blue_mask, f->blue_shift, f->blue_width);
                EXPECT_EQ(rgb, want) << "level " << l << " at " << x << "," << y;
            }
        texture->UnlockRect(static_cast<UINT>(l));
    }
}

TEST_F(GfxGraphMips, UncompressedChainFillsEveryLevel) {
    for (auto [width, height] : {std::pair{8, 8}, {8, 2}}) {
        SCOPED_TRACE(width * 100 + height);
        // Counts until both sides have shifted to 0: 8x2 gives 8x2, 4x1, 2x1 and 1x1, four levels.
        int levels = 1;
        while ((width >> levels) > 0 || (height >> levels) > 0) ++levels;
        const DdsSpec spec = Argb32(ChainSpec(width, height, levels));
        Bytes data;
        for (int l = 0; l < levels; ++l)
            for (int i = 0; i < Side(width, l) * Side(height, l); ++i)
                Put32(data, 0xFF000000 | LevelColour(l));
        const int graph = LoadDds(pictures_test::DdsFile(spec, data));
        ASSERT_GE(graph, 0);
        ExpectLevelsFilled(graph, width, height, levels, false);
        DeleteGraph(graph);
    }
}

// A device without block formats gets the first level decoded, and the others made from it.
TEST_F(GfxGraphMips, DxtChainOnADeviceWithoutBlockFormatsIsHalvedFromLevelZero) {
    // SetUp has already started the device, so it is shut down and started again with the format
    // switched off.
    ShutDownLibrary();
    host::SetSwitch("d3d9.format.off.DXT1", 1);
    StartWindowed(32);
    for (auto [width, height] : {std::pair{8, 8}, {16, 4}}) {
        SCOPED_TRACE(width * 100 + height);
        int levels = 1;
        while ((width >> levels) > 0 || (height >> levels) > 0) ++levels;
        DdsSpec spec = ChainSpec(width, height, levels);
        spec.four_cc = pictures_test::Dxt(1);
        Bytes data;
        // The lower levels get colours of their own, so using them instead of halving level 0
        // would fail the check.
        for (int l = 0; l < levels; ++l) {
            // Solid blocks: both end colours the same, every index 0.
            const uint32_t c = LevelColour(l);
            // Packs to 5-6-5 bits: 0xFFFF00 becomes 0xF800 | 0x07E0 = 0xFFE0.
            const uint32_t c565 = ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F);
            const int blocks = (Side(width, l) + 3) / 4 * ((Side(height, l) + 3) / 4);
            for (int b = 0; b < blocks; ++b) {
                Put32(data, c565 | (c565 << 16));
                Put32(data, 0);
            }
        }
        const Bytes file = pictures_test::DdsFile(spec, data);
        // Read after the file is built and before the load, so the comparison after DeleteGraph
        // covers the graph's whole life.
        const int32_t blocks_before = g_System.alloc_count;
        const int graph = LoadDds(file);
        ASSERT_GE(graph, 0);
        ExpectLevelsFilled(graph, width, height, levels, true);
        DrawGraphAt(0, 0, graph, 0);
        EXPECT_EQ(ScreenPixel(width - 1, height - 1), 0xFF0000u);
        DeleteGraph(graph);
        // The loaded blocks are freed once, by their owner.
        EXPECT_EQ(g_System.alloc_count, blocks_before);
    }
}

}  // namespace
}  // namespace gfx_test
