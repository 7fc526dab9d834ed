// Picture files whose own format carries alpha become graphs with alpha through LoadGraphFile
// and draw blended over what lies beneath them: grey and alpha PNG, bit-field BMP with an alpha
// mask, 16-bit TGA with an alpha bit. A 32-bit BMP whose fourth bytes are all 0 draws opaque.
#include "library/doriz.h"
#include "tests/graphics/gfx_fixture.h"

namespace gfx_test {
namespace {

using pictures_test::Bytes;

constexpr uint32_t kUnder = 0x285078;

// The alpha blend of the device: the picture weighted by its alpha, what lies beneath by the
// rest, each channel rounded to the nearest.
uint32_t Blended(uint32_t argb, uint32_t under) {
    const uint32_t a = argb >> 24;
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        const uint32_t s = argb >> shift & 0xFF, d = under >> shift & 0xFF;
        out |= (s * a + d * (255 - a) + 127) / 255 << shift;
    }
    return out;
}

Bytes Bmp32(int compression, int header_size, const std::vector<uint32_t>& pixels) {
    pictures_test::BmpSpec s;
    s.header_size = header_size;
    s.bits = 32;
    s.compression = static_cast<uint32_t>(compression);
    s.width = static_cast<int>(pixels.size());
    s.height = 1;
    const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    std::memcpy(s.masks, masks, sizeof(masks));
    Bytes rows;
    for (uint32_t p : pixels) pictures_test::Put32(rows, p);
    return pictures_test::BmpFileOf(s, rows);
}

class GraphFileAlpha : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, 1);
    }
};

TEST_F(GraphFileAlpha, PicturesWithAlphaDrawBlended) {
    Bytes tga;
    for (uint32_t v : {0xFC00u, 0x03E0u, 0x801Fu}) pictures_test::Put16(tga, v);
    struct Case {
        const char* file;
        Bytes bytes;
        uint32_t argb[3];  // the picture's pixels as its format defines them
    } cases[] = {
        {"grey_alpha.png",
         pictures_test::WriteGreyPng(3, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA,
                                     {200, 255, 100, 0, 50, 128}),
         {0xFFC8C8C8, 0x00646464, 0x80323232}},
        {"alpha_mask.bmp",
         Bmp32(3, 124, {0xFFFF0000, 0x0000FF00, 0x80123456}),
         {0xFFFF0000, 0x0000FF00, 0x80123456}},
        {"alpha_bit.tga",
         pictures_test::TgaFile(2, 3, 1, 16, 0x21, tga),
         {0xFFFF0000, 0x0000FF00, 0xFF0000FF}},
        {"zero_fourth_bytes.bmp",
         Bmp32(0, 40, {0x00FF0000, 0x0000FF00, 0x00123456}),
         {0xFFFF0000, 0xFF00FF00, 0xFF123456}},
    };
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0x28, 0x50, 0x78), 1);
    int y = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(c.file, c.bytes);
        const int graph = LoadGraphFile(c.file, 0);
        EXPECT_GE(graph, 0);
        EXPECT_EQ(DrawGraphAt(0, y, graph, 1), 0);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(ScreenPixel(x, y), Blended(c.argb[x], kUnder)) << "pixel " << x;
        }
        EXPECT_EQ(ScreenPixel(3, y), kUnder);
        DeleteGraph(graph, 0);
        y += 4;
    }
}

}  // namespace
}  // namespace gfx_test
