// DXT pictures as graphs: in software mode the blocks are decoded before they reach the
// surface, so the graph draws as on the device; on the device every tile of a picture split
// into several takes its own blocks.
#include "tests/graphics/gfx_fixture.h"

#include <cstdlib>

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/pictures/dxt_decode.h"
#include "library/pictures/image_loaders.h"
#include "tests/graphics/image_fixtures.h"

namespace gfx_test {
namespace {

using pictures_test::Bytes;
using pictures_test::Put16;
using pictures_test::Put32;
using pictures_test::Put8;

// R5G6B5 colours whose channels are 0 or full: every decoder widens them alike.
constexpr uint16_t kDxtEnds[] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F, 0xFFFF, 0x0000};

enum class DxtKind { Opaque1, Alpha1, Explicit3, Interpolated5 };

// The block at (bx, by): two end colours that change from block to block and indices that
// change from pixel to pixel, so that a block or a pixel out of place shows.
void PutDxtBlock(Bytes& b, DxtKind kind, int bx, int by) {
    const int seed = bx * 3 + by * 5;
    if (kind == DxtKind::Explicit3) {
        // Alphas 0, 15 and between, in a row of four nibbles per pixel row.
        for (int row = 0; row < 4; ++row) Put16(b, (0xF0 + seed + row * 0x1111) & 0xFFFF);
    } else if (kind == DxtKind::Interpolated5) {
        Put8(b, seed % 2 ? 255 : 200);
        Put8(b, seed % 2 ? 0 : 40);
        for (int i = 0; i < 6; ++i) Put8(b, (0xC6 + 37 * i + seed * 11) & 0xFF);
    }
    uint16_t c0 = kDxtEnds[seed % 8], c1 = kDxtEnds[(seed + 3) % 8];
    // DXT1 takes four colours when colour 0 is the greater, else three and a transparent one.
    if ((c0 > c1) == (kind == DxtKind::Alpha1)) std::swap(c0, c1);
    Put16(b, c0);
    Put16(b, c1);
    Put32(b, 0xE4B11B4Eu ^ (static_cast<uint32_t>(seed) * 0x9E3779B9u));
}

Bytes DxtDds(DxtKind kind, int width, int height) {
    pictures_test::DdsSpec spec;
    spec.width = static_cast<uint32_t>(width);
    spec.height = static_cast<uint32_t>(height);
    const int number = kind == DxtKind::Explicit3 ? 3 : kind == DxtKind::Interpolated5 ? 5 : 1;
    spec.four_cc = pictures_test::Dxt(number);
    Bytes blocks;
    for (int by = 0; by < (height + 3) / 4; ++by)
        for (int bx = 0; bx < (width + 3) / 4; ++bx) PutDxtBlock(blocks, kind, bx, by);
    return pictures_test::DdsFile(spec, blocks);
}

int GraphOfDds(const Bytes& file) {
    return CreateGraphFromMemoryFile(file.data(), static_cast<int>(file.size()), nullptr, 0, 1, 0);
}

// The top-left w x h of the screen.
std::vector<uint32_t> ScreenCorner(const std::vector<uint32_t>& screen, int w, int h) {
    std::vector<uint32_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), screen.begin() + y * 640, screen.begin() + y * 640 + w);
    return out;
}

class GfxDxtSoftware : public GfxTest, public ::testing::WithParamInterface<int> {
  protected:
    // Each picture drawn opaque at (0, 0) and with its transparency at (0, 20), on black.
    std::vector<uint32_t> DrawPictures(bool software, const std::vector<Bytes>& files) {
        if (software) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(GetParam());
        EXPECT_EQ(g_Graphics.hardware_active, software ? 0 : 1);
        std::vector<uint32_t> shown;
        for (const Bytes& file : files) {
            DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
            const int graph = GraphOfDds(file);
            EXPECT_GE(graph, 0);
            EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
            EXPECT_EQ(DrawGraphAt(0, 20, graph, 1), 0);
            const std::vector<uint32_t> corner = ScreenCorner(ScreenPixels(), 16, 36);
            shown.insert(shown.end(), corner.begin(), corner.end());
            DeleteGraph(graph);
        }
        ShutDownLibrary();
        host::ClearSwitches();
        return shown;
    }
};

// Alpha of pixel (x, y) of a DXT file as the library decodes it.
std::vector<uint8_t> DecodedAlpha(const Bytes& file, int width, int height) {
    GraphImage image{};
    EXPECT_EQ(LoadGraphImageFile(nullptr, file.data(), static_cast<int>(file.size()), 1, &image, 0),
              0);
    EXPECT_EQ(DecodeDxtGraphImage(&image), 0);
    std::vector<uint8_t> alpha;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            alpha.push_back(static_cast<const uint8_t*>(image.pixels)[y * image.pitch + x * 4 + 3]);
    FreeGraphImage(&image);
    return alpha;
}

TEST_P(GfxDxtSoftware, DxtPicturesDrawAsOnTheDevice) {
    struct Case {
        const char* name;
        DxtKind kind;
        int width, height;
    };
    const Case cases[] = {
        {"DXT1", DxtKind::Opaque1, 16, 12},
        {"DXT1 of 8 x 4", DxtKind::Opaque1, 8, 4},
        {"DXT1 with one-bit alpha", DxtKind::Alpha1, 16, 12},
        {"DXT3", DxtKind::Explicit3, 16, 12},
        {"DXT5", DxtKind::Interpolated5, 16, 12},
        {"DXT5 of 10 x 6", DxtKind::Interpolated5, 10, 6},
    };
    std::vector<Bytes> files;
    for (const Case& c : cases) files.push_back(DxtDds(c.kind, c.width, c.height));
    const std::vector<uint32_t> device = DrawPictures(false, files);
    const std::vector<uint32_t> software = DrawPictures(true, files);
    ASSERT_EQ(device.size(), software.size());
    // The two blend a partly transparent pixel with their own rounding: one level of the
    // screen's channels apart at most (8 or 9 apart when five bits are widened to eight).
    const int step = GetParam() == 16 ? 9 : 1;
    auto near = [&](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                         static_cast<int>((b >> shift) & 0xFF)) > step)
                return false;
        return true;
    };
    const size_t per_case = device.size() / std::size(cases);
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> alpha = DecodedAlpha(files[n], c.width, c.height);
        int wrong = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 16; ++x) {
                const size_t i = n * per_case + static_cast<size_t>(y) * 16 + x;
                const bool drawn = x < c.width && (y < c.height || (y >= 20 && y < 20 + c.height));
                const int a = drawn ? alpha[static_cast<size_t>(y % 20) * c.width + x] : 255;
                bool same;
                if (y < 20)
                    // Drawn opaque. The colour under a DXT1 pixel of alpha 0 is each decoder's
                    // own: the device's is black.
                    same = a == 0 || software[i] == device[i];
                else
                    same = a == 0 || a == 255 ? software[i] == device[i]
                                              : near(software[i], device[i]);
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << software[i]
                                  << " for " << device[i];
            }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, GfxDxtSoftware, ::testing::Values(16, 32));

// Each tile of a DXT picture on a device with DXT textures takes the blocks of its own part.
TEST_F(GfxTest, EveryTileOfADxtPictureTakesItsOwnBlocks) {
    struct Case {
        const char* name;
        int max_texture, width, height;
    };
    for (const Case c :
         {Case{"two tiles across", 0, 640, 480}, Case{"tiles across and down", 64, 100, 72}}) {
        SCOPED_TRACE(c.name);
        if (c.max_texture) host::SetSwitch("d3d9.caps.max_texture", c.max_texture);
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, 1);
        const Bytes file = DxtDds(DxtKind::Opaque1, c.width, c.height);
        const int graph = GraphOfDds(file);
        ASSERT_GE(graph, 0);
        const GraphBase* base = GetGraphRecord(graph)->base;
        ASSERT_GT(base->tile_count, 1);
        if (c.max_texture) {
            EXPECT_GT(base->tiles[base->tile_count - 1].x, 0);
            EXPECT_GT(base->tiles[base->tile_count - 1].y, 0);
        }
        // The picture as the library decodes it; its end colours widen as the device's do.
        GraphImage decoded{};
        ASSERT_EQ(
            LoadGraphImageFile(nullptr, file.data(), static_cast<int>(file.size()), 1, &decoded, 0),
            0);
        ASSERT_EQ(DecodeDxtGraphImage(&decoded), 0);
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        const std::vector<uint32_t> screen = ScreenPixels();
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint32_t want;
                std::memcpy(&want,
                            static_cast<const uint8_t*>(decoded.pixels) +
                                static_cast<size_t>(y) * decoded.pitch + x * 4,
                            4);
                want &= 0xFFFFFF;
                if (screen[static_cast<size_t>(y) * 640 + x] != want && ++wrong <= 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": "
                                  << screen[static_cast<size_t>(y) * 640 + x] << " for " << want;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(LogText().find("DXTフォーマットのテクスチャに標準形式のイメージを転送"),
                  std::string::npos);
        FreeGraphImage(&decoded);
        DeleteGraph(graph);
        ShutDownLibrary();
        host::ClearSwitches();
    }
}

// A mip chain split into tiles: the tile at x = 64 takes, at each level whose start is still a
// block edge, the blocks of that level's own part.
TEST_F(GfxTest, DxtChainOfATileOffTheOriginTakesEachLevelsBlocks) {
    host::SetSwitch("d3d9.caps.max_texture", 64);
    StartWindowed(32);
    ASSERT_EQ(g_Graphics.hardware_active, 1);
    constexpr int kW = 96, kH = 64, kLevels = 7;
    pictures_test::DdsSpec spec;
    spec.flags |= 0x20000;
    spec.caps |= 0x400008;
    spec.width = kW;
    spec.height = kH;
    spec.mips = kLevels;
    spec.four_cc = pictures_test::Dxt(1);
    Bytes data;
    std::vector<size_t> starts;
    for (int l = 0; l < kLevels; ++l) {
        starts.push_back(data.size());
        const int across = (std::max(1, kW >> l) + 3) / 4, down = (std::max(1, kH >> l) + 3) / 4;
        for (int i = 0; i < across * down * 8; ++i)
            data.push_back(static_cast<uint8_t>(l * 71 + i * 13 + 5));
    }
    SetCreateGraphSystemMemFlag(1);  // default-pool textures are read through their twins
    const int graph = GraphOfDds(pictures_test::DdsFile(spec, data));
    ASSERT_GE(graph, 0);
    const GraphBase* base = GetGraphRecord(graph)->base;
    ASSERT_EQ(base->tile_count, 2);
    const GraphBaseTile& tile = base->tiles[1];
    ASSERT_EQ(tile.x, 64);
    IDirect3DTexture9* texture = tile.twin ? tile.twin : tile.texture;
    ASSERT_EQ(static_cast<int>(texture->GetLevelCount()), kLevels);
    for (int l = 0; (64 >> l) % 4 == 0; ++l) {
        SCOPED_TRACE(l);
        const int image_across = (std::max(1, kW >> l) + 3) / 4;
        const int across = (std::max(1, 32 >> l) + 3) / 4, down = (std::max(1, kH >> l) + 3) / 4;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(static_cast<UINT>(l), &locked, nullptr, D3DLOCK_READONLY),
                  D3D_OK);
        for (int y = 0; y < down; ++y) {
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
            const size_t from =
                starts[l] + (static_cast<size_t>(y) * image_across + (64 >> l) / 4) * 8;
            EXPECT_TRUE(std::equal(row, row + across * 8, data.begin() + from))
                << "block row " << y;
        }
        texture->UnlockRect(static_cast<UINT>(l));
    }
    DeleteGraph(graph);
}

}  // namespace
}  // namespace gfx_test
