// Graphs in software storage drawn whole and with a column clipped off: every overlapping pixel
// must come out the same, for every source kind, transparency flag, mode and parameter, both as
// loaded and after the screen has been copied into the graph. And a graph drawn onto itself.
#include "tests/graphics/gfx_fixture.h"

#include <cstring>
#include <vector>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"

namespace gfx_test {
namespace {

constexpr int kW = 12, kH = 5, kX = 100, kY = 100;
constexpr uint32_t kKey = 0x00FF03;  // the transparent colour, palette entry 0

class SoftGraphDraws : public GfxTest, public ::testing::WithParamInterface<int> {
  protected:
    void Start() {
        host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(GetParam());
        ASSERT_EQ(g_Graphics.hardware_active, 0);
    }

    // Stored pixel (x, y) of the primary surface.
    static uint32_t Raw(int x, int y) {
        const MEMIMG& m = g_SoftScreen.primary;
        const int bytes = m.base->kind == kMemImg32 ? 4 : 2;
        uint32_t v = 0;
        std::memcpy(&v, m.pixels + y * m.base->pitch + x * bytes, bytes);
        return v;
    }
    static void PutRaw(int x, int y, uint32_t v) {
        const MEMIMG& m = g_SoftScreen.primary;
        const int bytes = m.base->kind == kMemImg32 ? 4 : 2;
        std::memcpy(m.pixels + y * m.base->pitch + x * bytes, &v, bytes);
    }
    // A varied picture of the graph's size at (left, top).
    static void Paint(int left, int top, uint32_t seed) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                PutRaw(left + x, top + y,
                       (x * 0x3A1F27u + y * 0x0B5C63u + seed * 0x10305u) & 0xFFFFFF);
    }
};

// Source pictures of kW x kH: direct colours, palette indices and colours with alpha, each with
// the transparent colour (or alpha 0 and 255) among them.
void MakeDirect(GraphImage* image, std::vector<uint32_t>* px) {
    SetColorFormatXRGB8(&image->format);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            (*px)[y * kW + x] = (x + y) % 6 == 0 ? kKey : 0x800000 | (y * 50) << 8 | x * 21;
}
void MakePalettized(GraphImage* image, std::vector<uint32_t>* px) {
    SetColorFormatPal8(&image->format);
    for (int i = 0; i < 6; ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i * 11 + 3),
                                  static_cast<uint8_t>(255 - i * 30), static_cast<uint8_t>(i * 40),
                                  0};
        std::memcpy(image->format.palette[i], entry, 4);
    }
    auto* bytes = reinterpret_cast<uint8_t*>(px->data());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) bytes[y * kW * 4 + x] = static_cast<uint8_t>((x + y) % 6);
}
void MakeAlpha(GraphImage* image, std::vector<uint32_t>* px) {
    SetColorFormatARGB8(&image->format);
    static const uint32_t kAlphas[] = {0, 255, 128, 1, 254, 77};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            (*px)[y * kW + x] = kAlphas[(3 * x + y) % 6] << 24 | (x * 0x151Du + y * 0x2F0041u);
}

TEST_P(SoftGraphDraws, ClippedAndWholeDrawsAgree) {
    Start();
    SetTransparentColor(kKey >> 16, (kKey >> 8) & 0xFF, kKey & 0xFF);
    const struct {
        const char* name;
        void (*make)(GraphImage*, std::vector<uint32_t>*);
        bool alpha;
    } kSources[] = {{"direct", MakeDirect, false},
                    {"palettized", MakePalettized, false},
                    {"alpha", MakeAlpha, true}};
    const int32_t kModes[] = {0, 1, 2, 3, 4, 10, 11};
    const int32_t kParams[] = {0, 1, 127, 128, 254, 255};
    int cases = 0, differing = 0;
    for (const auto& source : kSources) {
        std::vector<uint32_t> px(kW * kH, 0);
        GraphImage image{};
        source.make(&image, &px);
        image.width = kW;
        image.height = kH;
        image.pitch = kW * 4;
        image.pixels = px.data();
        const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        ASSERT_GE(graph, 0) << source.name;
        for (bool copied : {false, true}) {
            if (copied) {
                SetBlendState(0, 0);
                SetClipRect(0, 0, 640, 480);
                Paint(300, 300, 99);
                ASSERT_EQ(CopyDrawScreenToGraph(300, 300, 300 + kW, 300 + kH, graph), 0);
            }
            for (int flag : {0, 1, 2})
                for (int32_t mode : kModes)
                    for (int32_t p : kParams) {
                        SetBlendState(mode, p);
                        // The 16-bit full-amount add and subtract pair pixels from the first
                        // drawn one, and a pair's second pixel comes out otherwise than alone:
                        // those draws lose two columns, so that the pairs stay the same.
                        const int cut = GetParam() == 16 && !source.alpha &&
                                                (mode == 2 || mode == 3) && p == 255
                                            ? 2
                                            : 1;
                        uint32_t drawn[2][kH][kW];
                        for (int clipped = 0; clipped < 2; ++clipped) {
                            Paint(kX, kY, static_cast<uint32_t>(mode * 7 + p));
                            SetClipRect(clipped ? kX + cut : 0, 0, 640, 480);
                            DrawGraphAt(kX, kY, graph, flag);
                            for (int y = 0; y < kH; ++y)
                                for (int x = 0; x < kW; ++x)
                                    drawn[clipped][y][x] = Raw(kX + x, kY + y);
                        }
                        ++cases;
                        bool same = true;
                        for (int y = 0; y < kH; ++y)
                            for (int x = cut; x < kW; ++x) same &= drawn[0][y][x] == drawn[1][y][x];
                        if (same) continue;
                        if (++differing <= 5)
                            ADD_FAILURE() << source.name << (copied ? " copied" : " loaded")
                                          << " flag " << flag << " mode " << mode << " p " << p;
                    }
        }
        DeleteGraph(graph);
    }
    EXPECT_EQ(differing, 0) << "of " << cases << " draws";
}

// A graph that is the draw target drawn one pixel to the right onto itself repeats its first
// pixel along the row, whatever the transparency flag.
TEST_P(SoftGraphDraws, GraphDrawnOntoItselfRepeatsItsFirstPixel) {
    Start();
    for (int flag : {0, 1, 2}) {
        GraphImage image{};
        ASSERT_EQ(AllocXRGB8GraphImage(8, 1, &image), 0);
        for (int x = 0; x < 8; ++x)
            SetGraphImagePixel(&image, x, 0, 32 * x + 8, 16 * x + 8, 8, 255);
        const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
        FreeGraphImage(&image);
        ASSERT_GE(graph, 0);
        ASSERT_EQ(SelectDrawTarget(graph), 0);
        DrawGraphAt(1, 0, graph, flag);
        SelectDrawTarget(-2);
        const MEMIMG& m = GetGraphRecord(graph)->view;
        const int bytes = MemImgBytesPerPixel(m.base);
        for (int x = 1; x < 8; ++x)
            EXPECT_EQ(0, std::memcmp(m.pixels, m.pixels + x * bytes, bytes))
                << "flag " << flag << " pixel " << x;
        DeleteGraph(graph);
    }
}

INSTANTIATE_TEST_SUITE_P(Software, SoftGraphDraws, ::testing::Values(16, 32));

}  // namespace
}  // namespace gfx_test
