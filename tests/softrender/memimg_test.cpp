// MEMIMG surfaces: creation, pitch, views, release, fill and the transfer of decoded images.
#include <climits>

#include "library/graphics/device_formats.h"
#include "library/graphics/graphics_startup.h"
#include "library/pictures/color_format.h"
#include "library/pictures/graph_image.h"
#include "library/system/memory.h"
#include "library/system/upward_calls.h"
#include "platform/host/host.h"
#include "tests/softrender/softrender_fixture.h"

namespace {

TEST_F(SoftRenderTest, CreationChoosesPitchAndPixelSize) {
    struct Case {
        int width, kind, palettized, alpha, pitch, shift, bytes;
    };
    const Case cases[] = {
        {3, kMemImg16, 0, 0, 16, -1, 2},     {256, kMemImg32, 0, 0, 1024, 10, 4},
        {640, kMemImg16, 0, 0, 1280, -1, 2}, {4, kMemImg16, 0, 1, 16, 4, 4},
        {5, kMemImg16, 1, 1, 16, -1, 1},     {16, kMemImg32, 1, 0, 16, 4, 1},
        {7, kMemImgValue8, 1, 1, 16, -1, 1}, {8, kMemImg32, 0, 1, 32, 5, 4},
    };
    for (const Case& c : cases) {
        MEMIMG m{};
        ASSERT_EQ(0, CreateMemImgWithOptions(&m, c.width, 2, -1, 0, c.kind, c.palettized, c.alpha,
                                             0, nullptr));
        EXPECT_EQ(c.pitch, m.base->pitch) << c.width;
        EXPECT_EQ(c.shift, m.base->pitch_shift) << c.width;
        EXPECT_EQ(c.bytes, MemImgBytesPerPixel(m.base)) << c.width;
        EXPECT_EQ(c.palettized && c.alpha ? 0 : c.alpha && c.kind < 2, m.base->alpha);
        EXPECT_EQ(-1, CreateMemImgWithOptions(&m, 4, 4, -1, 0, 0, 0, 0, 0, nullptr));
        ReleaseMemImg(&m);
        EXPECT_EQ(0, IsValidMemImg(&m));
    }
}

// Sizes whose buffer passes the allocator's 32-bit size fail as a refused allocation would,
// instead of getting a wrapped, too small buffer.
TEST_F(SoftRenderTest, SizesPastTheAllocatorsRangeAreRefused) {
    struct Case {
        int width, height, pitch, kind, side;
    };
    const Case cases[] = {
        {70000, 70000, -1, kMemImg32, 0},  // 19.6 GB of rows
        {INT_MAX, 1, -1, kMemImg16, 0},    // the pitch itself passes 2^31
        {65536, 65537, -1, kMemImg16, 0},  // 2^32 + 2^17 bytes
        {16, 3, INT_MAX, kMemImg16, 0},    // a caller's pitch times the height
        {-1, 4, -1, kMemImg16, 0},        {4, -1, -1, kMemImg16, 0},
        {65536, 65537, 16, kMemImg16, 1},  // the pixels fit, the run table would not
    };
    for (const Case& c : cases) {
        MEMIMG m{};
        EXPECT_EQ(-1, CreateMemImgWithOptions(&m, c.width, c.height, c.pitch, 0, c.kind, 0, 0,
                                              c.side, nullptr))
            << c.width << "x" << c.height;
        EXPECT_EQ(0, IsValidMemImg(&m));
        EXPECT_EQ(nullptr, m.base ? m.base->pixels : nullptr);
        if (m.base) {
            m.magic = kMemImgMagic;
            ReleaseMemImg(&m);
        }
    }
}

// Kind -1 is the screen's kind; a kind without a format gets no surface.
TEST_F(SoftRenderTest, ScreenKindAndKindsWithoutAFormat) {
    {
        // Before the library starts there is no screen but the 16-bit default.
        MEMIMG m{};
        ASSERT_EQ(0, CreateMemImg(&m, 4, 4, -1));
        EXPECT_EQ(kMemImg16, m.base->kind);
        ReleaseMemImg(&m);
    }
    g_UpwardCalls.color_bit_depth = GetColorBitDepth;  // as the start-up fills it
    for (int bits : {16, 32}) {
        g_Graphics.screen_color_bits = bits;
        MEMIMG m{}, part{};
        ASSERT_EQ(0, CreateMemImg(&m, 4, 4, -1));
        EXPECT_EQ(bits == 16 ? kMemImg16 : kMemImg32, m.base->kind);
        EXPECT_EQ(GetMemImgColorFormat(m.base->kind, 0, 0), m.base->format);
        FillMemImg(&m, nullptr, 0x12345678);
        EXPECT_EQ(bits == 16 ? 0x5678u : 0x12345678u, Get(&m, 3, 3));
        DeriveMemImg(&part, &m, 1, 2, 2, 2);
        EXPECT_EQ(m.pixels + 2 * m.base->pitch + bits / 8, part.pixels);
        ReleaseMemImg(&part);
        ReleaseMemImg(&m);
    }
    g_Graphics.screen_color_bits = 0;
    g_UpwardCalls.color_bit_depth = nullptr;
    const int blocks = CountLiveBlocks();
    for (int kind : {-1, -2, 4, INT_MIN, INT_MAX}) {
        MEMIMG m{};
        EXPECT_EQ(-1, CreateMemImgWithOptions(&m, 4, 4, -1, 0, kind, 0, 0, 1, nullptr)) << kind;
        EXPECT_EQ(0, IsValidMemImg(&m));
        if (kind != -1) {
            EXPECT_EQ(-1, CreateMemImg(&m, 4, 4, kind)) << kind;
        }
        EXPECT_EQ(nullptr, m.base) << kind;
    }
    EXPECT_EQ(blocks, CountLiveBlocks());
}

// A creation retried on a view whose last creation failed gets buffers of its own size, and a
// caller's buffer left from the failed attempt is neither kept nor freed.
TEST_F(SoftRenderTest, RetriedCreationGetsBuffersOfItsOwnSize) {
    const int blocks = CountLiveBlocks();
    // 16 x 4 at 32 bits: 256 bytes of pixels, then a run table of 21 x 4 bytes that fails.
    const int run_table_block = (16 + 5) * 4 + static_cast<int>(kAllocationRecordBytes);
    MEMIMG m{};
    host::SetSwitch("win32.heap.fail", run_table_block);
    EXPECT_EQ(-1, CreateMemImgWithOptions(&m, 16, 4, -1, 0, kMemImg32, 0, 0, 1, nullptr));
    host::SetSwitch("win32.heap.fail", 0);
    ASSERT_NE(nullptr, m.base);
    ASSERT_NE(nullptr, m.base->pixels);
    ASSERT_EQ(nullptr, m.base->run_table);
    ASSERT_EQ(0, CreateMemImgWithOptions(&m, 64, 64, -1, 0, kMemImg32, 0, 0, 1, nullptr));
    EXPECT_EQ(64u * 64 * 4, RecordOfBlock(m.base->pixels)->size);
    EXPECT_EQ(69u * 64, RecordOfBlock(m.base->run_table)->size);
    FillMemImg(&m, nullptr, 0xFFFFFFFF);
    ReleaseMemImg(&m);

    std::vector<uint32_t> mine(16 * 4, 0xCAFE);
    MEMIMG c{};
    host::SetSwitch("win32.heap.fail", run_table_block);
    EXPECT_EQ(-1, CreateMemImgWithOptions(&c, 16, 4, -1, 0, kMemImg32, 0, 0, 1, mine.data()));
    host::SetSwitch("win32.heap.fail", 0);
    ASSERT_EQ(0, CreateMemImgWithOptions(&c, 8, 8, -1, 0, kMemImg32, 0, 0, 0, nullptr));
    ASSERT_NE(reinterpret_cast<uint8_t*>(mine.data()), c.base->pixels);
    EXPECT_EQ(0, c.base->caller_pixels);
    EXPECT_EQ(8u * 8 * 4, RecordOfBlock(c.base->pixels)->size);
    ReleaseMemImg(&c);
    EXPECT_EQ(0xCAFEu, mine[0]);

    // Retried the other way round: the failed attempt's own buffer goes, the caller's is used.
    host::SetSwitch("win32.heap.fail", run_table_block);
    EXPECT_EQ(-1, CreateMemImgWithOptions(&c, 16, 4, -1, 0, kMemImg32, 0, 0, 1, nullptr));
    host::SetSwitch("win32.heap.fail", 0);
    ASSERT_EQ(0, CreateMemImgWithOptions(&c, 16, 4, -1, 0, kMemImg32, 0, 0, 0, mine.data()));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mine.data()), c.pixels);
    ReleaseMemImg(&c);
    EXPECT_EQ(blocks, CountLiveBlocks());
}

TEST_F(SoftRenderTest, ViewsShareTheBaseUntilTheLastRelease) {
    MEMIMG parent{}, child{}, outside{};
    ASSERT_EQ(0, CreateMemImg(&parent, 30, 30, kMemImg32));
    DeriveMemImg(&child, &parent, 10, 10, 20, 20);
    EXPECT_EQ(2, parent.base->ref_count);
    EXPECT_EQ(parent.pixels + 10 * 4 + 10 * parent.base->pitch, child.pixels);
    DeriveMemImg(&outside, &parent, 11, 10, 20, 20);
    EXPECT_EQ(0, IsValidMemImg(&outside));
    // Sizes whose end wraps past INT_MAX are outside too.
    DeriveMemImg(&outside, &parent, 1, 0, INT_MAX, 1);
    EXPECT_EQ(0, IsValidMemImg(&outside));
    DeriveMemImg(&outside, &parent, 0, 1, 1, INT_MAX);
    EXPECT_EQ(0, IsValidMemImg(&outside));
    EXPECT_EQ(2, parent.base->ref_count);

    ReleaseMemImg(&parent);
    EXPECT_EQ(0, IsValidMemImg(&parent));
    ASSERT_EQ(1, IsValidMemImg(&child));
    EXPECT_EQ(1, child.base->ref_count);
    FillMemImg(&child, nullptr, 0x12345678);  // pixels still alive
    ReleaseMemImg(&child);
    ReleaseMemImg(&child);  // a released view is left alone

    // A caller's buffer outlives the surface.
    std::vector<uint16_t> mine(16 * 4, 0xBEEF);
    MEMIMG view{};
    ASSERT_EQ(0, CreateMemImgWithOptions(&view, 8, 4, 32, 0, kMemImg16, 0, 0, 0, mine.data()));
    ReleaseMemImg(&view);
    EXPECT_EQ(0xBEEF, mine[0]);
}

TEST_F(SoftRenderTest, FillClipsToTheView) {
    MEMIMG* m = Surface(6, 4, 16, -1);
    FillMemImg(m, nullptr, 0x11111);
    EXPECT_EQ(0x1111u, Get(m, 5, 3));
    const int outside[4] = {7, 0, 12, 4}, empty[4] = {2, 2, 2, 4}, part[4] = {4, -3, 9, 1};
    FillMemImg(m, outside, 0x2222);
    FillMemImg(m, empty, 0x2222);
    FillMemImg(m, part, 0x3333);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(x >= 4 && y < 1 ? 0x3333u : 0x1111u, Get(m, x, y)) << x << "," << y;
}

TEST_F(SoftRenderTest, TransferBuildsPaletteRunTableAndAlphaLayer) {
    GraphImage image{};
    SetColorFormatPal8(&image.format);
    image.width = 73;
    image.height = 1;
    image.pitch = 80;
    std::vector<uint8_t> indices(80, 0);
    for (int x = 70; x < 73; ++x) indices[x] = static_cast<uint8_t>(15 + x - 70);
    image.pixels = indices.data();
    uint8_t bgr0[4] = {7, 130, 255, 0};
    std::memcpy(image.format.palette[17], bgr0, 4);

    MEMIMG m{};
    ASSERT_EQ(0, CreateMemImgWithOptions(&m, 73, 1, -1, 0, kMemImg16, 1, 0, 1, nullptr));
    ASSERT_GE(TransferGraphImageToMemImg(&image, nullptr, &m, 0, 0, 73, 1, 0, 0, 0), 0);
    EXPECT_EQ(18, m.base->palette_count);
    uint16_t entry;
    std::memcpy(&entry, m.base->palette + 2 * 17, 2);
    EXPECT_EQ(0xFC00, entry);
    EXPECT_EQ(0, std::memcmp(m.base->palette, m.base->palette_copy, 512));
    EXPECT_EQ(1, m.base->run_table_valid);
    const uint8_t runs[] = {0x3F, 0x05, 0x42, 0xC0};
    EXPECT_EQ(0, std::memcmp(runs, m.base->run_table, 4));
    ReleaseMemImg(&m);

    // Premultiplied alpha layer of a 32-bit pixel with alpha 128.
    GraphImage argb{};
    SetColorFormatARGB8(&argb.format);
    uint32_t px = 0x80C86432;
    argb.width = argb.height = 1;
    argb.pitch = 4;
    argb.pixels = &px;
    ASSERT_EQ(0, CreateMemImgWithOptions(&m, 1, 1, -1, 0, kMemImg32, 0, 1, 1, nullptr));
    ASSERT_GE(TransferGraphImageToMemImg(&argb, nullptr, &m, 0, 0, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(1, m.base->alpha_valid);
    const uint8_t want[4] = {25, 50, 100, 128};
    EXPECT_EQ(0, std::memcmp(want, m.base->alpha_layer, 4));
    EXPECT_EQ(0x80, m.base->run_table[0]);  // one translucent pixel
    EXPECT_EQ(0xC0, m.base->run_table[1]);
    ReleaseMemImg(&m);
}

}  // namespace
