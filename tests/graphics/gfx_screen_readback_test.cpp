// Reading the drawn picture back (locking the draw screen, copying it into graphs), the pixels
// of palettized graphs in software storage, and the software present at 16 bits.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"

namespace gfx_test {
namespace {

// Colours whose channels are 0 or 255 survive every pixel format exactly.
uint32_t PatternColour(int x, int y) {
    // The pattern is made of blocks 7 wide and 5 high. The index moves by 1 per column and 2 per
    // row, modulo 5, so touching blocks differ and a copy shifted by a pixel shows at their
    // borders: (14, 5) gives 2 + 2 = 4, white. Black is not in the list, which keeps the pattern
    // apart from a cleared screen.
    static const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF};
    return colours[(x / 7 + y / 5 * 2) % 5];
}

// Whole blocks, 20 across and 12 down. The rectangles that the tests compare with PatternColour
// must stay inside this area, because outside it the screen is black.
constexpr int kPatternW = 140, kPatternH = 60;

void DrawPattern() {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    for (int y = 0; y < kPatternH; y += 5)
        for (int x = 0; x < kPatternW; x += 7) {
            // Sampled at the block's top left corner; the loops step by the block size, so the
            // colour holds for the whole rectangle.
            const uint32_t c = PatternColour(x, y);
            DrawRectangle(x, y, x + 7, y + 5, MakeColorValue(c >> 16, (c >> 8) & 0xFF, c & 0xFF),
                          1);
        }
}

// Turns a stored pixel of whatever format the lock returned into 0xRRGGBB. Only bytes_per_pixel
// bytes are copied into a zeroed value, so a 16-bit pixel does not pick up bits of its neighbour.
uint32_t ImagePixel(const GraphImage& image, int x, int y) {
    const ColorFormat& f = image.format;
    uint32_t v = 0;
    std::memcpy(&v,
                static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * f.bytes_per_pixel,
                f.bytes_per_pixel);
    // Scales a channel to 0..255 by its own maximum: with five bits, 31 becomes 31 * 255 / 31 =
    // 255 and 0 stays 0. That is why the pattern's colours compare exactly at 16 bits too.
    auto channel = [v](uint32_t mask, int shift, int bits) {
        return ((v & mask) >> shift) * 255 / ((1u << bits) - 1);
    };
    return channel(f.red_mask, f.red_shift, f.red_width) << 16 |
           channel(f.green_mask, f.green_shift, f.green_width) << 8 |
           channel(f.blue_mask, f.blue_shift, f.blue_width);
}

// GetParam: screen bits, negative on software surfaces.
class GfxReadBack : public GfxTest, public ::testing::WithParamInterface<int> {
  protected:
    // The switch must be set before start-up, where the device is created. Checking
    // hardware_active makes sure that the run is on the kind of surface its parameter names.
    void Start() {
        if (GetParam() < 0) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(GetParam() < 0 ? -GetParam() : GetParam());
        ASSERT_EQ(g_Graphics.hardware_active, GetParam() > 0 ? 1 : 0);
        DrawPattern();
    }
};

TEST_P(GfxReadBack, LockedDrawScreenShowsTheDrawnPixels) {
    Start();
    // Right and bottom are exclusive, so the image is 130 - 10 = 120 by 50 - 8 = 42, and its pixel
    // (0, 0) is screen pixel (10, 8).
    const RECT r{10, 8, 130, 50};
    GraphImage image{};
    ASSERT_EQ(LockDrawScreen(&r, &image), 0);
    EXPECT_EQ(image.width, 120);
    EXPECT_EQ(image.height, 42);
    EXPECT_EQ(image.format.bit_depth, std::abs(GetParam()));
    for (int y = 0; y < image.height; y += 3)
        for (int x = 0; x < image.width; x += 2)
            ASSERT_EQ(ImagePixel(image, x, y), PatternColour(10 + x, 8 + y)) << x << "," << y;
    GraphImage again{};
    EXPECT_EQ(LockDrawScreen(&r, &again), -1);  // one lock at a time
    EXPECT_EQ(UnlockDrawScreen(), 0);

    // In turn: left of the screen, past its right edge at 640, zero width, and bottom above top.
    // None may take the lock, and the unlock afterwards still returns 0 with nothing held.
    const RECT bad[] = {{-1, 0, 10, 10}, {0, 0, 641, 10}, {5, 0, 5, 10}, {0, 10, 10, 9}};
    for (const RECT& b : bad) EXPECT_EQ(LockDrawScreen(&b, &image), -1) << b.left << "," << b.right;
    EXPECT_EQ(UnlockDrawScreen(), 0);
}

TEST_P(GfxReadBack, ScreenCopiedIntoAGraphDrawsTheSamePixels) {
    // Set before start-up so that the device starts with this limit; a graph 100 wide then needs
    // more than one tile.
    host::SetSwitch("d3d9.caps.max_texture", 64);  // a graph of several tiles
    Start();
    struct Case {
        const char* name;
        bool drawable;
        int x, y, w, h;
    } cases[] = {
        {"plain graph over tiles", false, 3, 2, 100, 50},
        {"draw-target graph", true, 20, 10, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawPattern();
        SetCreateGraphDrawTargetFlag(c.drawable ? 1 : 0);
        // The picture only gives the plain graph its size; the copy from the screen replaces its
        // pixels.
        std::vector<uint8_t> png = PicturePng(c.w, c.h);
        const int graph = c.drawable
                              ? MakeDrawableGraph(c.w, c.h)
                              : CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()),
                                                          nullptr, 0, 1, 0);
        SetCreateGraphDrawTargetFlag(0);
        ASSERT_GE(graph, 0);
        // One row more than the graph holds is refused; the exact size on the next line is
        // accepted.
        EXPECT_EQ(CopyDrawScreenToGraph(c.x, c.y, c.x + c.w, c.y + c.h + 1, graph), -1);
        ASSERT_EQ(CopyDrawScreenToGraph(c.x, c.y, c.x + c.w, c.y + c.h, graph), 0);
        // Clears the source, so the pixels checked below can only have come from the graph.
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        ASSERT_EQ(DrawGraphAt(200, 100, graph, 0), 0);
        for (int y = 0; y < c.h; y += 3)
            for (int x = 0; x < c.w; x += 2)
                ASSERT_EQ(ScreenPixel(200 + x, 100 + y), PatternColour(c.x + x, c.y + y))
                    << x << "," << y;
        DeleteGraph(graph);
    }
    EXPECT_EQ(CopyDrawScreenToGraph(0, 0, 10, 10, 0x08001234), -1);
}

// The stored pixels of the draw target, read through its lock.
std::vector<uint32_t> TargetPixels(int width, int height) {
    // Returns the raw stored values without conversion, which is enough for comparing surfaces of
    // the same format. If the lock fails the result is empty, so callers check the size before
    // indexing.
    const RECT whole{0, 0, width, height};
    GraphImage image{};
    std::vector<uint32_t> out;
    if (LockDrawScreen(&whole, &image) != 0) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v,
                        static_cast<const uint8_t*>(image.pixels) + y * image.pitch +
                            x * image.format.bytes_per_pixel,
                        image.format.bytes_per_pixel);
            out.push_back(v);
        }
    UnlockDrawScreen();
    return out;
}

// The draw target copied into a view of itself, one pixel or one row each way: the view ends
// holding what the target held before the copy, and nothing else changes. A view of another
// graph gets the pixels at its own place too.
TEST_P(GfxReadBack, DrawTargetCopiedIntoAViewOfItselfGetsWhatItHeldBefore) {
    Start();
    constexpr int kW = 64, kH = 32, kViewW = 40, kViewH = 20;
    SetCreateGraphDrawTargetFlag(1);
    const int graph = MakeDrawableGraph(kW, kH), other = MakeDrawableGraph(kW, kH);
    SetCreateGraphDrawTargetFlag(0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(other, 0);
    // Reads another graph by making it the draw target for a moment, then selects graph again,
    // whatever was selected before. The copy under test reads from the current target, so this has
    // to be restored.
    auto pixels_of = [&](int holder) {
        SelectDrawTarget(holder);
        std::vector<uint32_t> pixels = TargetPixels(kW, kH);
        SelectDrawTarget(graph);
        return pixels;
    };
    // The offsets make source and view overlap in both directions. With the view at x = 1 and the
    // source at 0, a plain left-to-right copy in place would overwrite pixel 1 before reading it
    // and smear pixel 0 along the row.
    struct Case {
        int holder;              // the graph the view is made of
        int view_x, view_y;      // the view's place in it
        int source_x, source_y;  // the copied rectangle's in the target
    } cases[] = {{graph, 1, 0, 0, 0}, {graph, 0, 0, 1, 0}, {graph, 0, 1, 0, 0}, {graph, 0, 0, 0, 1},
                 {graph, 1, 1, 0, 0}, {graph, 0, 0, 1, 1}, {other, 8, 4, 0, 0}};
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.holder == graph ? "view " : "other's view ") << c.view_x << ","
                     << c.view_y << " from " << c.source_x << "," << c.source_y);
        // Neighbouring pixels differ even with five bits per channel: a step in y changes red by
        // 8, and a step in x flips the lowest bit of x ^ y and so changes blue. A copy that is off
        // by one therefore cannot pass.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                DrawRectangle(x, y, x + 1, y + 1, MakeColorValue(y * 8, x * 4, ((x ^ y) & 7) * 32),
                              1);
        const std::vector<uint32_t> before = TargetPixels(kW, kH);
        // Starts from the holder's own contents, so pixels outside the view are checked for being
        // left unchanged.
        std::vector<uint32_t> expected = pixels_of(c.holder);
        ASSERT_EQ(before.size(), size_t{kW * kH});
        ASSERT_EQ(expected.size(), size_t{kW * kH});
        // Builds the wanted result from the separate before copy, which overlap cannot disturb:
        // for the view at (1, 0) from (0, 0), expected[1] is before[0].
        for (int y = 0; y < kViewH; ++y)
            for (int x = 0; x < kViewW; ++x)
                expected[(c.view_y + y) * kW + c.view_x + x] =
                    before[(c.source_y + y) * kW + c.source_x + x];
        const int view = MakeSubGraph(c.view_x, c.view_y, kViewW, kViewH, c.holder);
        ASSERT_GE(view, 0);
        EXPECT_EQ(CopyDrawScreenToGraph(c.source_x, c.source_y, c.source_x + kViewW,
                                        c.source_y + kViewH, view),
                  0);
        const std::vector<uint32_t> after = pixels_of(c.holder);
        int wrong = 0;
        for (size_t i = 0; i < after.size(); ++i) wrong += after[i] != expected[i];
        EXPECT_EQ(wrong, 0);
        DeleteGraph(view);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, GfxReadBack, ::testing::Values(16, 32, -16, -32));

// A palettized picture in software storage keeps its indices, and the transparent colour is
// stored as the first palette index that shows it.
TEST_F(GfxTest, PalettizedGraphInSoftwareStorageKeepsIndicesAndTransparentIndex) {
    host::SetSwitch("d3d9.fail.create_device", 1);
    StartWindowed(32);
    pictures_test::PngSpec spec;
    spec.width = 12;
    spec.height = 5;
    spec.colour_type = PNG_COLOR_TYPE_PALETTE;
    spec.palette_size = 6;  // entry i: (40 i, 255 - 30 i, 11 i + 3); pixel (x, y): (x + y) % 6
    const std::vector<uint8_t> png = pictures_test::WritePng(spec);
    // Entry 3 is (120, 255 - 90, 33 + 3) = (120, 165, 36), and entry 5 is (200, 105, 58). The
    // colour (1, 2, 3) is in no entry and is stored as index 0.
    struct Case {
        int r, g, b;
        uint32_t index;
    } cases[] = {{120, 165, 36, 3}, {0, 255, 3, 0}, {200, 105, 58, 5}, {1, 2, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Set before the graph is created, because the base made at loading holds the matching
        // index.
        SetTransparentColor(c.r, c.g, c.b);
        const int graph =
            CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
        ASSERT_GE(graph, 0);
        const MemImgBase* base = GetGraphRecord(graph)->base->memimg.base;
        // Must hold before the loops below, which read one byte per pixel as a palette index.
        ASSERT_TRUE(base->palettized);
        EXPECT_EQ(base->transparent_color, c.index);
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x)
                ASSERT_EQ(base->pixels[y * base->pitch + x], (x + y) % 6) << x << "," << y;
        // Palette entries take four bytes, so entry 3 starts at byte 12. The mask drops the top
        // byte, leaving (120, 165, 36) as 0x78A524.
        uint32_t entry;
        std::memcpy(&entry, base->palette + 4 * 3, 4);
        EXPECT_EQ(entry & 0xFFFFFF, 0x78A524u);
        DeleteGraph(graph);
    }
    // Puts black back as the transparent colour after the last case.
    SetTransparentColor(0, 0, 0);
}

// A 16-bit software screen reaches the window through the bit-field DIB description.
TEST_F(GfxTest, SixteenBitSoftwareScreenReachesTheWindow) {
    host::SetSwitch("d3d9.fail.create_device", 1);
    StartWindowed(16);
    ASSERT_EQ(g_Graphics.hardware_active, 0);
    ASSERT_EQ(g_SoftScreen.primary.base->kind, kMemImg16);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(200, 100, 50), 1);
    DrawRectangle(630, 470, 640, 480, MakeColorValue(0, 255, 255), 1);
    ASSERT_EQ(PresentBackScreen(), 0);
    // 0xC86432 is (200, 100, 50), which 16 bits cannot hold exactly, so the wanted value goes
    // through the same loss. The cyan corner has only 0 and 255 channels and is compared as it is.
    const uint32_t fill = Quantize(0xC86432, 16);
    // Three corners, the middle, and (629, 469), the last pixel diagonally before the cyan corner,
    // so a picture that is shifted or upside down is noticed.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {320, 240}, {629, 469}})
        EXPECT_EQ(WindowPixel(x, y), fill) << x << "," << y;
    EXPECT_EQ(WindowPixel(630, 470), 0x00FFFFu);
    EXPECT_EQ(WindowPixel(639, 479), 0x00FFFFu);
}

}  // namespace
}  // namespace gfx_test
