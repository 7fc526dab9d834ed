// Blend images, which nothing in the program makes: a graph whose one weight per pixel is the
// red of the picture it is made from. The device keeps the weights as the alpha of a 32-bit
// texture, one per axis; software keeps them in a MEMIMG of one byte per pixel. The tests turn
// the creation option on, read back what the graph holds and draw through it as a blend graph.
#include "tests/graphics/gfx_fixture.h"

#include <cstring>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace {

constexpr char kBlendMemImgLine[] = "ブレンド画像用メモリイメージの作成に失敗しました";
constexpr char kMemImgLine[] = "メモリイメージの作成に失敗しました";

class GraphBlendImage : public GfxTest, public ::testing::WithParamInterface<int> {
  protected:
    // Hardware at `bits` (GetParam 16 or 32), or software (GetParam negative).
    void Start() {
        if (GetParam() < 0) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(GetParam() < 0 ? -GetParam() : GetParam());
        ASSERT_EQ(g_Graphics.hardware_active, GetParam() > 0 ? 1 : 0);
        // Default-pool textures cannot be locked: their system-memory twins are read instead.
        SetCreateGraphSystemMemFlag(1);
    }

    // A blend image of `image`, made with the option on and the option put back.
    static int MakeBlendImage(GraphImage* image) {
        SetCreateGraphBlendImageFlag(1);
        const int graph = CreateGraphFromGraphImage(image, nullptr, 1, 0, 0);
        SetCreateGraphBlendImageFlag(0);
        return graph;
    }

    // What the graph holds at (x, y): 0xAARRGGBB of the texture, or the MEMIMG's byte.
    static uint32_t Stored(int graph, int x, int y) {
        GraphRecord* g = GetGraphRecord(graph);
        EXPECT_NE(g, nullptr);
        if (!g) return 0xDEADBEEF;
        if (!g->base->desc.uses_textures) {
            const MEMIMG& m = g->view;
            return m.pixels[static_cast<size_t>(y) * m.base->pitch + x];
        }
        IDirect3DTexture9* texture = g->tiles[0].base_tile->twin;
        EXPECT_NE(texture, nullptr);
        if (!texture) return 0xDEADBEEF;
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint32_t v = 0;
        std::memcpy(&v, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        texture->UnlockRect(0);
        return v;
    }

    bool Device() const { return GetParam() > 0; }
    // What a blend image holds for a picture pixel of `rgb` (0x00RRGGBB): the texture keeps the
    // colour with the red as alpha, the MEMIMG the red alone.
    uint32_t Expected(uint32_t rgb) const { return Device() ? rgb | (rgb >> 16) << 24 : rgb >> 16; }
};

TEST_P(GraphBlendImage, WeightsAreThePictureRedOnTheDeviceAndInSoftware) {
    Start();
    // As wide as the screen, which an ordinary graph would take in two textures.
    constexpr int kWidth = 640, kHeight = 6;
    std::vector<uint8_t> png = PicturePng(kWidth, kHeight);
    SetCreateGraphBlendImageFlag(1);
    const int graph =
        CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
    SetCreateGraphBlendImageFlag(0);
    ASSERT_GE(graph, 0);
    const GraphBase* base = GetGraphRecord(graph)->base;
    EXPECT_EQ(base->desc.blend_image, 1);
    EXPECT_EQ(base->desc.drawable, 0);
    if (Device()) {
        EXPECT_EQ(base->desc.color_bits, 32);
        EXPECT_EQ(base->desc.alpha_channel, 1);
        EXPECT_EQ(base->desc.alpha_test, 0);
        EXPECT_EQ(base->format_index, kTexFormat32Alpha);
        ASSERT_EQ(base->tile_count, 1);
        EXPECT_EQ(base->tiles[0].texture_width, 1024);
        EXPECT_EQ(base->tiles[0].texture_height, 8);
    } else {
        EXPECT_EQ(base->memimg.base->kind, kMemImgValue8);
        // Not a draw target, as on the device.
        EXPECT_EQ(SelectDrawTarget(graph), -1);
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 13)
            ASSERT_EQ(Stored(graph, x, y), Expected(PicturePixel(x, y))) << x << "," << y;

    // New pixels for the graph, whole and in part, are weights too.
    GraphImage image{};
    ASSERT_EQ(AllocXRGB8GraphImage(kWidth, kHeight, &image), 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            SetGraphImagePixel(&image, x, y, (x * 3 + y * 50) & 0xFF, 0x5A, 0xA5, 255);
    auto shade = [](int x, int y) {
        return static_cast<uint32_t>(((x * 3 + y * 50) & 0xFF) << 16 | 0x5AA5);
    };
    ASSERT_EQ(TransferGraphImageToGraph(&image, nullptr, graph, 1, 0, 0), 0);
    for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(Stored(graph, x, 4), Expected(shade(x, 4))) << x;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) SetGraphImagePixel(&image, x, y, 200, 10, 20, 255);
    const int32_t part[4] = {0, 0, 4, 2};
    ASSERT_EQ(TransferGraphImagePartToGraph(&image, nullptr, nullptr, part, 3, 1, graph, 0), 0);
    EXPECT_EQ(Stored(graph, 3, 1), Expected(0xC80A14));
    EXPECT_EQ(Stored(graph, 6, 2), Expected(0xC80A14));
    EXPECT_EQ(Stored(graph, 7, 2), Expected(shade(7, 2)));
    EXPECT_EQ(Stored(graph, 3, 3), Expected(shade(3, 3)));
    FreeGraphImage(&image);
}

// Drawn through as a blend graph, the red decides: green and blue, which run the other way,
// take no part.
TEST_P(GraphBlendImage, RedOfThePictureCutsAGraphDrawnThroughIt) {
    Start();
    constexpr int kSide = 32;
    GraphImage image{};
    ASSERT_EQ(AllocXRGB8GraphImage(kSide, kSide, &image), 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int on = x < kSide / 2 ? 0 : 255;
            SetGraphImagePixel(&image, x, y, on, 255 - on, 255 - on, 255);
        }
    const int blend = MakeBlendImage(&image);
    ASSERT_GE(blend, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) SetGraphImagePixel(&image, x, y, 255, 0, 0, 255);
    const int red = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
    FreeGraphImage(&image);
    ASSERT_GE(red, 0);

    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    // Width 0: a hard threshold at the position.
    ASSERT_EQ(SetBlendGraph(blend, 128, 0), 0);
    ASSERT_EQ(DrawGraphAt(10, 10, red, 0), 0);
    SetBlendGraph(-1, 0, 0);
    for (int y : {10, 25, 10 + kSide - 1}) {
        for (int x : {10, 10 + kSide / 2 - 1}) EXPECT_EQ(ScreenPixel(x, y), 0u) << x << "," << y;
        for (int x : {10 + kSide / 2, 10 + kSide - 1}) {
            // Software weighs by 255 / 256 at most.
            const uint32_t shown = ScreenPixel(x, y);
            EXPECT_GE(shown >> 16, 0xF0u) << x << "," << y;
            EXPECT_EQ(shown & 0xFFFF, 0u) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, GraphBlendImage, ::testing::Values(16, 32, -16, -32));

// In software a graph whose MEMIMG cannot be had fails with its line, leaves no graph and
// frees what its creation had begun.
TEST_F(GfxTest, SoftwareGraphWithoutItsMemImgFailsWithItsLine) {
    host::SetSwitch("d3d9.fail.create_device", 1);
    StartWindowed(32);
    ASSERT_EQ(g_Graphics.hardware_active, 0);
    constexpr int kWidth = 40, kHeight = 30;
    struct Case {
        int blend_image;
        uint32_t pixel_bytes;  // the MEMIMG's pixels: the pitch is rounded up to 16 bytes
        const char* line;
    };
    for (const Case& c :
         {Case{1, 48 * kHeight, kBlendMemImgLine}, Case{0, 4 * kWidth * kHeight, kMemImgLine}}) {
        SCOPED_TRACE(c.line);
        GraphImage image{};
        ASSERT_EQ(AllocXRGB8GraphImage(kWidth, kHeight, &image), 0);
        const int blocks = CountLiveBlocks();
        const int graphs = g_GraphTable.count;
        const size_t log_size = LogText().size();
        host::SetSwitch("win32.heap.fail",
                        static_cast<int>(c.pixel_bytes + kAllocationRecordBytes));
        SetCreateGraphBlendImageFlag(c.blend_image);
        EXPECT_EQ(CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0), -1);
        SetCreateGraphBlendImageFlag(0);
        host::SetSwitch("win32.heap.fail", 0);
        const std::string written = LogText().substr(log_size);
        EXPECT_NE(written.find(c.line), std::string::npos);
        if (c.blend_image == 0) {
            EXPECT_EQ(written.find(kBlendMemImgLine), std::string::npos);
        }
        EXPECT_EQ(g_GraphTable.count, graphs);
        EXPECT_EQ(CountLiveBlocks(), blocks);
        FreeGraphImage(&image);
    }
}

}  // namespace
}  // namespace gfx_test
