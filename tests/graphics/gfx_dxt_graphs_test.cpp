// DXT pictures as graphs: in software mode the blocks are decoded before they reach the
// surface, so the graph draws as on the device; on the device every tile of a picture split
// into several takes its own blocks. A DXT alpha image is decoded whatever its picture is.
#include "tests/graphics/gfx_fixture.h"

#include <cstdlib>
#include <functional>

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/model_textures.h"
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

// ---- DXT alpha images

// Red of alpha pixel (x, y): a DXT colour block of white (colour 0) and black (colour 1) in
// four-colour mode gives white, black, 2/3 and 1/3 of the way, truncated.
constexpr uint32_t kGreyLevels[4] = {255, 0, 170, 85};

uint32_t GreyIndex(int x, int y) {
    return static_cast<uint32_t>(x + 3 * y) % 4;
}

// An alpha image of `width` x `height` (multiples of 4) as DXT1, DXT3 or DXT5: grey levels
// that change from pixel to pixel and from row to row, or opaque white everywhere.
Bytes GreyDxt(int number, int width, int height, bool white) {
    Bytes blocks;
    for (int by = 0; by < height / 4; ++by)
        for (int bx = 0; bx < width / 4; ++bx) {
            if (number == 3)
                for (int i = 0; i < 4; ++i) Put16(blocks, 0xFFFF);
            if (number == 5) {
                Put8(blocks, 255);
                Put8(blocks, 255);
                for (int i = 0; i < 6; ++i) Put8(blocks, 0);
            }
            // DXT1 with equal colours is in three-colour mode: index 0 is still colour 0.
            Put16(blocks, 0xFFFF);
            Put16(blocks, white ? 0xFFFF : 0x0000);
            uint32_t indices = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    if (!white) indices |= GreyIndex(bx * 4 + x, by * 4 + y) << (2 * (4 * y + x));
            Put32(blocks, indices);
        }
    pictures_test::DdsSpec spec;
    spec.width = static_cast<uint32_t>(width);
    spec.height = static_cast<uint32_t>(height);
    spec.four_cc = pictures_test::Dxt(number);
    return pictures_test::DdsFile(spec, blocks);
}

// The same alpha image as a top-down 24-bit bitmap.
Bytes GreyBmp(int width, int height, bool white) {
    Bytes rows;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) Put8(rows, white ? 255 : kGreyLevels[GreyIndex(x, y)]);
    return pictures_test::BmpFile(24, 0, width, -height, {}, rows);
}

// One road to a graph with an alpha image: it makes the graph(s) from picture and alpha file
// bytes and draws them with transparency at (0, 0), 16 x 4 pixels in all.
struct AlphaRoad {
    const char* name;
    std::function<void(const Bytes& picture, const Bytes& alpha)> draw;
};

int MemoryGraph(const Bytes& picture, const Bytes& alpha, int mirror = 0) {
    return CreateGraphFromMemoryFile(picture.data(), static_cast<int>(picture.size()),
                                     alpha.empty() ? nullptr : alpha.data(),
                                     static_cast<int>(alpha.size()), 1, mirror);
}

void DrawAndDelete(int graph) {
    EXPECT_GE(graph, 0);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 1), 0);
    DeleteGraph(graph);
}

// A graph of loaded images, mirrored by the creation itself when asked.
void DrawImagesGraph(const Bytes& picture, const Bytes& alpha_file, int mirror) {
    GraphImage image{}, alpha{};
    EXPECT_EQ(LoadGraphImageWithAlpha(nullptr, picture.data(), static_cast<int>(picture.size()), 1,
                                      alpha_file.data(), static_cast<int>(alpha_file.size()), 1,
                                      &image, &alpha, 0),
              0);
    DrawAndDelete(CreateGraphFromGraphImage(&image, &alpha, 1, mirror, mirror));
    FreeGraphImage(&image);
    FreeGraphImage(&alpha);
}

void WritePictureFiles(const Bytes& picture, const Bytes& alpha) {
    WriteFile("p.png", picture);
    WriteFile("p_a.png", alpha);
}

const Bytes& ClearAlpha() {
    static const Bytes bytes = [] {
        Bytes rows(16 * 4 * 3, 0);
        return pictures_test::BmpFile(24, 0, 16, -4, {}, rows);
    }();
    return bytes;
}

const AlphaRoad kAlphaRoads[] = {
    {"memory file", [](const Bytes& p, const Bytes& a) { DrawAndDelete(MemoryGraph(p, a)); }},
    {"memory file mirrored",
     [](const Bytes& p, const Bytes& a) { DrawAndDelete(MemoryGraph(p, a, 1)); }},
    {"companion file",
     [](const Bytes& p, const Bytes& a) {
         WritePictureFiles(p, a);
         DrawAndDelete(LoadGraphFile("p.png", 0));
     }},
    {"companion file mirrored",
     [](const Bytes& p, const Bytes& a) {
         WritePictureFiles(p, a);
         DrawAndDelete(LoadGraphFileCore("p.png", 1, 1, 0));
     }},
    {"companion file divided",
     [](const Bytes& p, const Bytes& a) {
         WritePictureFiles(p, a);
         int pieces[2] = {-1, -1};
         EXPECT_EQ(LoadDivGraphFile("p.png", 2, 2, 1, 8, 4, pieces, 0), 0);
         for (int i = 0; i < 2; ++i) {
             EXPECT_EQ(DrawGraphAt(8 * i, 0, pieces[i], 1), 0);
             DeleteGraph(pieces[i]);
         }
     }},
    {"reloaded from files",
     [](const Bytes& p, const Bytes& a) {
         // Made with a clear alpha image, then reloaded with the one under test.
         WritePictureFiles(p, ClearAlpha());
         const int graph = LoadGraphFile("p.png", 0);
         WriteFile("p_a.png", a);
         RestoreAllGraphsFromFiles();
         DrawAndDelete(graph);
     }},
    {"memory file made again",
     [](const Bytes& p, const Bytes& a) {
         const int graph = MemoryGraph(p, ClearAlpha());
         EXPECT_EQ(ReCreateGraphFromMemoryFile(p.data(), static_cast<int>(p.size()), graph,
                                               a.data(), static_cast<int>(a.size()), 1, 0),
                   0);
         DrawAndDelete(graph);
     }},
    {"memory images", [](const Bytes& p, const Bytes& a) { DrawImagesGraph(p, a, 0); }},
    {"memory images mirrored here",
     [](const Bytes& p, const Bytes& a) { DrawImagesGraph(p, a, 1); }},
};

class GfxDxtAlpha : public GfxTest, public ::testing::WithParamInterface<std::tuple<bool, int>> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (std::get<0>(GetParam())) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(std::get<1>(GetParam()));
        ASSERT_EQ(g_Graphics.hardware_active, std::get<0>(GetParam()) ? 0 : 1);
    }

    // What a road draws over a coloured background.
    std::vector<uint32_t> Drawn(const AlphaRoad& road, const Bytes& picture, const Bytes& alpha) {
        DrawRectangle(0, 0, 640, 480, MakeColorValue(40, 80, 120), 1);
        road.draw(picture, alpha);
        return ScreenCorner(ScreenPixels(), 16, 4);
    }
};

// Every road draws a picture with a DXT alpha image as with the same alpha image in a bitmap:
// beside a plain picture, beside a DXT one, in each block format.
TEST_P(GfxDxtAlpha, DxtAlphaImagesDrawAsTheSameAlphaInABitmap) {
    const Bytes png = PicturePng(16, 4);
    const Bytes dxt_picture = DxtDds(DxtKind::Opaque1, 16, 4);
    struct Case {
        const char* name;
        const Bytes& picture;
        int number;
        bool white;
    };
    const Case cases[] = {
        {"PNG, white DXT1", png, 1, true},          {"PNG, grey DXT1", png, 1, false},
        {"PNG, grey DXT3", png, 3, false},          {"PNG, grey DXT5", png, 5, false},
        {"DXT1, grey DXT1", dxt_picture, 1, false}, {"DXT1, grey DXT5", dxt_picture, 5, false},
    };
    for (const AlphaRoad& road : kAlphaRoads)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            const std::vector<uint32_t> want = Drawn(road, c.picture, GreyBmp(16, 4, c.white));
            const std::vector<uint32_t> got =
                Drawn(road, c.picture, GreyDxt(c.number, 16, 4, c.white));
            int wrong = 0;
            for (size_t i = 0; i < want.size(); ++i)
                if (got[i] != want[i] && ++wrong <= 3)
                    ADD_FAILURE() << "at " << i % 16 << "," << i / 16 << ": " << std::hex << got[i]
                                  << " for " << want[i];
            EXPECT_EQ(wrong, 0);
        }
    // An opaque white alpha image leaves the picture as it is. (A 16-bit device keeps a
    // picture without alpha in a 16-bit texture, one with alpha in a 32-bit one.)
    if (std::get<0>(GetParam()) || std::get<1>(GetParam()) == 32) {
        const std::vector<uint32_t> alone = Drawn(kAlphaRoads[0], png, {});
        EXPECT_EQ(Drawn(kAlphaRoads[0], png, GreyDxt(1, 16, 4, true)), alone);
    }
}

INSTANTIATE_TEST_SUITE_P(SoftwareAndDevice, GfxDxtAlpha,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(16, 32)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "Software" : "Device") +
                                    std::to_string(std::get<1>(info.param));
                         });

// A model texture's alpha image turns with its colour image, DXT or not.
TEST_F(GfxTest, ModelTextureDxtAlphaTurnsWithItsColour) {
    const Bytes png = PicturePng(16, 4);
    auto alpha_reds = [&](const Bytes& alpha_file) {
        GraphImage colour{}, alpha{};
        EXPECT_EQ(LoadModelTextureImage(&colour, &alpha, png.data(), static_cast<int>(png.size()),
                                        alpha_file.data(), static_cast<int>(alpha_file.size()), 0,
                                        1.0f, 1),
                  0);
        std::vector<uint32_t> reds;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t r = 0;
                EXPECT_EQ(GetGraphImagePixelRGBA(&alpha, x, y, &r, nullptr, nullptr, nullptr), 0);
                reds.push_back(r);
            }
        FreeGraphImage(&colour);
        FreeGraphImage(&alpha);
        return reds;
    };
    const std::vector<uint32_t> want = alpha_reds(GreyBmp(16, 4, false));
    EXPECT_EQ(want[0], kGreyLevels[GreyIndex(15, 3)]);
    for (int number : {1, 5}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(alpha_reds(GreyDxt(number, 16, 4, false)), want);
    }
}

// ---- Mirrored DXT pictures

// The DXT file's pixels as the library decodes them, in an uncompressed 32-bit DDS.
Bytes PlainDdsOf(const Bytes& dxt) {
    GraphImage image{};
    EXPECT_EQ(LoadGraphImageFile(nullptr, dxt.data(), static_cast<int>(dxt.size()), 1, &image, 0),
              0);
    EXPECT_EQ(DecodeDxtGraphImage(&image), 0);
    Bytes rows;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) Put32(rows, GetGraphImagePixel(&image, x, y));
    pictures_test::DdsSpec spec;
    spec.width = static_cast<uint32_t>(image.width);
    spec.height = static_cast<uint32_t>(image.height);
    FreeGraphImage(&image);
    return pictures_test::DdsFile(pictures_test::Argb32(spec), rows);
}

// A DXT picture loaded mirrored shows as the same pixels uncompressed loaded mirrored, on every
// road, and still does after its graphs are reloaded from their file.
TEST_P(GfxDxtAlpha, MirroredDxtPicturesShowMirroredBeforeAndAfterAReload) {
    // Each road draws 16 x 4 pixels at (0, 0) from the picture's bytes; `reload` restores the
    // graphs made from files before the draw.
    struct Road {
        const char* name;
        std::function<void(const Bytes& picture, bool reload)> draw;
    };
    const Road roads[] = {
        {"memory file", [](const Bytes& p, bool) { DrawAndDelete(MemoryGraph(p, {}, 1)); }},
        {"memory file made again",
         [](const Bytes& p, bool) {
             const int graph = MemoryGraph(p, {}, 1);
             EXPECT_EQ(ReCreateGraphFromMemoryFile(p.data(), static_cast<int>(p.size()), graph,
                                                   nullptr, 0, 1, 1),
                       0);
             DrawAndDelete(graph);
         }},
        {"memory image mirrored here",
         [](const Bytes& p, bool) {
             GraphImage image{};
             EXPECT_EQ(
                 LoadGraphImageFile(nullptr, p.data(), static_cast<int>(p.size()), 1, &image, 0),
                 0);
             DrawAndDelete(CreateGraphFromGraphImage(&image, nullptr, 1, 1, 1));
             FreeGraphImage(&image);
         }},
        {"file",
         [](const Bytes& p, bool reload) {
             WriteFile("m.dds", p);
             const int graph = LoadGraphFileCore("m.dds", 1, 1, 0);
             if (reload) RestoreAllGraphsFromFiles();
             DrawAndDelete(graph);
         }},
        {"file divided",
         [](const Bytes& p, bool reload) {
             WriteFile("m.dds", p);
             int pieces[2] = {-1, -1};
             EXPECT_EQ(LoadDivGraphFileCore("m.dds", 2, 2, 1, 8, 4, pieces, 1, 1), 0);
             if (reload) RestoreAllGraphsFromFiles();
             for (int i = 0; i < 2; ++i) {
                 EXPECT_EQ(DrawGraphAt(8 * i, 0, pieces[i], 1), 0);
                 DeleteGraph(pieces[i]);
             }
         }},
    };
    auto drawn = [&](const Road& road, const Bytes& picture, bool reload) {
        DrawRectangle(0, 0, 640, 480, MakeColorValue(40, 80, 120), 1);
        road.draw(picture, reload);
        return ScreenCorner(ScreenPixels(), 16, 4);
    };
    for (DxtKind kind : {DxtKind::Opaque1, DxtKind::Interpolated5}) {
        const Bytes dxt = DxtDds(kind, 16, 4);
        const Bytes plain = PlainDdsOf(dxt);
        for (const Road& road : roads)
            for (bool reload : {false, true}) {
                SCOPED_TRACE(std::string(road.name) + (reload ? ", reloaded" : "") +
                             (kind == DxtKind::Opaque1 ? ", DXT1" : ", DXT5"));
                const std::vector<uint32_t> want = drawn(road, plain, reload);
                const std::vector<uint32_t> got = drawn(road, dxt, reload);
                int wrong = 0;
                for (size_t i = 0; i < want.size(); ++i) wrong += got[i] != want[i];
                EXPECT_EQ(wrong, 0);
            }
    }
}

}  // namespace
}  // namespace gfx_test
