// Masks made, loaded and put on the layer through the public interface, checked by the pixels
// that land, on the device (with either mask alpha format) and in software, against a plain
// model of the layer written from the rules: mode 0 replaces, mode 1 only opens, a mask is
// clipped to the layer wherever it lies, and FillMaskLayer opens or closes all of it.
#include "library/doriz.h"
#include "tests/graphics/gfx_fixture.h"
#include "tests/graphics/png_readback.h"

#include <climits>
#include <string>
#include <vector>

namespace gfx_test {
namespace mask_layer {
namespace {

// Checks the public mask calls by the pixels that reach the screen, with LayerModel as an
// independent record of which of them should be open. Each test runs once per Mode: SetUp turns
// the mode into host switches, starts the library and confirms that it runs on the device or in
// software as asked. The main test gives the same puts to the library and to the model, then draws
// red over blue with masking on, so a pixel's colour tells open from closed. The others compare
// masked draws with unmasked ones, or count return values and log lines. Masking can be switched
// on only after another mask call has made the layer.
constexpr int kW = 640, kH = 480;

// DeviceA8 sets no switch, DeviceA4 takes the A8R8G8B8 format away so that the mask alpha falls
// back to a 16-bit one, and Software makes device creation fail.
enum class Mode { DeviceA8, DeviceA4, Software };

// The layer as the rules describe it: true where open.
struct LayerModel {
    // One flag per layer pixel, row by row, so (x, y) is at y * kW + x. It starts open because the
    // library's layer is made open.
    std::vector<bool> open = std::vector<bool>(kW * kH, true);

    void Fill(bool value) { open.assign(kW * kH, value); }
    // The mask holds mw * mh flags, row by row. Each pixel is clipped by itself, so any position
    // is accepted, also one that leaves nothing on the layer.
    void Put(int x, int y, const std::vector<bool>& mask, int mw, int mh, int mode) {
        for (int my = 0; my < mh; ++my)
            for (int mx = 0; mx < mw; ++mx) {
                // Widened before the addition, since INT_MAX + 1 would overflow an int. As long
                // long it is 2147483648, which the bounds check then drops.
                const long long lx = static_cast<long long>(x) + mx,
                                ly = static_cast<long long>(y) + my;
                if (lx < 0 || ly < 0 || lx >= kW || ly >= kH) continue;
                const bool m = mask[my * mw + mx];
                // Where the layer is open and the mask pixel is closed, mode 0 closes it and mode
                // 1 leaves it open.
                if (mode == 0 || m) open[ly * kW + lx] = m;
            }
    }
};

class MaskLayer : public GfxTest, public ::testing::WithParamInterface<Mode> {
  protected:
    // The switches must be set before StartWindowed, because start-up creates the device and picks
    // its formats.
    void SetUp() override {
        GfxTest::SetUp();
        if (GetParam() == Mode::DeviceA4) host::SetSwitch("d3d9.format.off.A8R8G8B8", 1);
        if (GetParam() == Mode::Software) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(32);
        // Without this check a switch that had no effect would let the Software run pass on the
        // device.
        ASSERT_EQ(GetHardwareActiveFlag(), GetParam() == Mode::Software ? 0 : 1);
    }

    // Takes 0xRRGGBB and paints through the public rectangle call, so the fill obeys the mask
    // whenever masking is on.
    static void FillScreen(uint32_t rgb) {
        DrawRectangle(0, 0, kW, kH, MakeColorValue(rgb >> 16, rgb >> 8 & 255, rgb & 255), 1);
    }
};

TEST_P(MaskLayer, MasksPutOnTheLayerDecideWhereDrawsLand) {
    // The layer comes open with the first call, and masking waits to be asked for.
    EXPECT_EQ(EnableMaskDrawing(1), -1);
    // This first handle also makes the layer, which is why the switch is refused above and
    // accepted later on. Making the layer also drops the use flag from its initial 1 to 0.
    const int m1 = CreateMaskHandle(37, 23);
    ASSERT_GE(m1, 0);
    EXPECT_EQ(GetMaskUseFlag(), 0);
    std::vector<bool> open1(37 * 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // Gives diagonal stripes: along row 0 the remainders are 0, 3, 6, 2, so x = 0 and x =
            // 3 are open and 1 and 2 closed. Only open pixels are set, so the test also relies on
            // a new mask being closed.
            open1[y * 37 + x] = (x * 3 + y * 5) % 7 < 3;
            if (open1[y * 37 + x]) {
                ASSERT_EQ(SetMaskPixel(m1, x, y, 1), 0);
            }
        }
    // Open where the red is 128 or more: 127 and 128 are both among the reds.
    WriteFile("m2.png", PngOf(29, 31, false, [](int x, int y) {
                  // The red sits in the top byte and the next two bytes are 255 throughout, so a
                  // loader that read one of those instead would open the whole mask. The pixel (3,
                  // 25) gives 27 + 100 = 127 and (4, 23) gives 36 + 92 = 128.
                  return static_cast<uint32_t>((x * 9 + y * 4) % 256) << 24 | 0xFFFF00u;
              }));
    // The file was written as m2.png, so this load also needs the name to match without regard to
    // case.
    const int m2 = LoadMaskFromPicture("M2.PNG");
    ASSERT_GE(m2, 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetMaskSize(m2, &w, &h), 0);
    EXPECT_EQ(w, 29);
    EXPECT_EQ(h, 31);
    std::vector<bool> open2(29 * 31);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 29; ++x) open2[y * 29 + x] = (x * 9 + y * 4) % 256 >= 128;

    LayerModel model;
    struct Put {
        int x, y, which, mode;
    };
    // The puts overlap, so their order matters: the one at (110, 60) overwrites part of the one at
    // (100, 50). At (620, 470) only 20 by 10 pixels of the 37 by 23 mask remain. At x = -37 the
    // mask ends just left of the layer, and 640 and 480 are the first positions past it. The
    // INT_MAX and INT_MIN rows would come back onto the layer if the clipping wrapped round.
    const Put puts[] = {
        {5, 5, 1, 1},
        {100, 50, 2, 0},
        {110, 60, 1, 0},
        {300, 200, 2, 1},
        {620, 470, 1, 0},
        {-10, -7, 2, 0},
        {630, -20, 2, 0},
        {-20, 460, 1, 0},
        {-37, 0, 1, 0},
        {640, 0, 1, 0},
        {0, 480, 2, 0},
        {INT_MAX, 0, 1, 0},
        {INT_MIN, INT_MIN, 2, 0},
        {INT_MAX - 5, INT_MAX - 5, 2, 1},
        {INT_MIN, 3, 1, 0},
    };
    // Starts closed, because on an open layer a mode 1 put could change nothing.
    ASSERT_EQ(FillMaskLayer(0), 0);
    model.Fill(false);
    for (const Put& p : puts) {
        SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << " mode " << p.mode);
        // A put that misses the layer altogether must still return 0.
        ASSERT_EQ(PutMaskOnLayer(p.x, p.y, p.which == 1 ? m1 : m2, p.mode), 0);
        if (p.which == 1)
            model.Put(p.x, p.y, open1, 37, 23, p.mode);
        else
            model.Put(p.x, p.y, open2, 29, 31, p.mode);
    }

    // The blue goes down while masking is still off, so it covers every pixel, and the red after
    // the switch can land only on open ones.
    FillScreen(0x0000FF);
    ASSERT_EQ(EnableMaskDrawing(1), 0);
    EXPECT_EQ(GetMaskUseFlag(), 1);
    FillScreen(0xFF0000);
    const std::vector<uint32_t> screen = ScreenPixels();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(screen[y * kW + x], model.open[y * kW + x] ? 0xFF0000u : 0x0000FFu)
                << x << "," << y;

    // Both ways at once for the whole layer.
    ASSERT_EQ(FillMaskLayer(1), 0);
    // One colour proves both fills: green everywhere means that the open layer let all of the
    // green through and the closed one stopped all of the yellow.
    FillScreen(0x00FF00);
    ASSERT_EQ(FillMaskLayer(0), 0);
    FillScreen(0xFFFF00);
    for (const uint32_t p : ScreenPixels()) ASSERT_EQ(p, 0x00FF00u);
    // Masking off: draws land everywhere again, whatever the layer holds.
    ASSERT_EQ(EnableMaskDrawing(0), 0);
    FillScreen(0xFFFFFF);
    for (const uint32_t p : ScreenPixels()) ASSERT_EQ(p, 0xFFFFFFu);
    EXPECT_EQ(ReleaseMaskHandle(m1), 0);
    EXPECT_EQ(ReleaseMaskHandle(m2), 0);
}

// Each kind of draw, masked, gives what it gives unmasked where the layer is open and leaves
// the target where it is closed.
TEST_P(MaskLayer, GraphsRectanglesLinesAndTextGoThroughTheMask) {
    WriteFile("pic.png", PicturePng(300, 40));
    const int graph = LoadGraphFile("pic.png", 0);
    ASSERT_GE(graph, 0);
    const int font = CreateFontToHandle(nullptr, 24, 3, -1, -1, -1, 0, -1, -1);
    ASSERT_GE(font, 0);
    // The scene paints its own background, so both runs start alike. The picture, the rectangles,
    // the line and the first text cross x = 200 above y = 200, and the second text lies in the
    // open part below.
    auto scene = [&] {
        FillScreen(0x0000FF);
        DrawGraphAt(50, 10, graph, 0);
        DrawRectangle(150, 60, 260, 90, MakeColorValue(255, 0, 0), 1);
        DrawRectangle(150, 95, 260, 120, MakeColorValue(0, 255, 0), 0);
        DrawSegment(120, 130, 300, 160, MakeColorValue(255, 255, 0), 1);
        DrawTextToHandle(100, 170, "WWWWWWWWWW", MakeColorValue(255, 255, 255), font, 0, 0);
        DrawTextAt(100, 210, "Masked text", MakeColorValue(255, 128, 0), 0);
    };
    scene();
    const std::vector<uint32_t> plain = ScreenPixels();

    // Open left of x = 200 and below y = 200, closed elsewhere.
    ASSERT_EQ(FillMaskLayer(1), 0);
    // A new mask is closed throughout. Put at x = 200 it reaches column 639 and row 199, and mode
    // 0 is needed, since mode 1 would leave the layer open.
    const int closed = CreateMaskHandle(440, 200);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(PutMaskOnLayer(200, 0, closed, 0), 0);
    // Painted before masking goes on, because the scene's own background fill cannot reach the
    // closed part.
    FillScreen(0x0000FF);
    ASSERT_EQ(EnableMaskDrawing(1), 0);
    scene();
    const std::vector<uint32_t> masked = ScreenPixels();
    int landed_right = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool open = x < 200 || y >= 200;
            ASSERT_EQ(masked[y * kW + x], open ? plain[y * kW + x] : 0x0000FFu) << x << "," << y;
            // Counts the pixels that the unmasked scene drew where the mask is closed. If there
            // were none, the comparison above would pass without showing any masking there.
            landed_right += !open && plain[y * kW + x] != 0x0000FFu;
        }
    // The scene did reach into the closed part.
    EXPECT_GT(landed_right, 1000);
}

TEST_P(MaskLayer, EveryBadArgumentIsRefusedWithOneLogLine) {
    const int mask = CreateMaskHandle(3, 2);
    ASSERT_GE(mask, 0);
    const int gone = CreateMaskHandle(1, 1);
    ASSERT_EQ(ReleaseMaskHandle(gone), 0);
    const int graph = MakeDrawableGraph(4, 4);
    ASSERT_GE(graph, 0);
    WriteFile("garbage.bmp", std::vector<uint8_t>(100, 'B'));
    int v = 0;
    // The mask is 3 by 2, so x = 3 is the first column past it. In the 8193 by 8193 case each side
    // is shorter than the refused 16385, and it is the product, 67,125,249 pixels, that is too
    // large.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"create 0 wide", [] { return CreateMaskHandle(0, 1); }},
        {"create 0 high", [] { return CreateMaskHandle(1, 0); }},
        {"create negative", [] { return CreateMaskHandle(-5, 5); }},
        {"create INT_MIN", [] { return CreateMaskHandle(INT_MIN, 2); }},
        {"create side too long", [] { return CreateMaskHandle(16385, 1); }},
        {"create too many pixels", [] { return CreateMaskHandle(8193, 8193); }},
        {"create INT_MAX", [] { return CreateMaskHandle(INT_MAX, INT_MAX); }},
        {"load null", [] { return LoadMaskFromPicture(nullptr); }},
        {"load missing", [] { return LoadMaskFromPicture("missing.png"); }},
        {"load garbage", [] { return LoadMaskFromPicture("garbage.bmp"); }},
        {"size released", [&] { return GetMaskSize(gone, &v, &v); }},
        {"size graph", [&] { return GetMaskSize(graph, &v, &v); }},
        {"pixel released", [&] { return SetMaskPixel(gone, 0, 0, 1); }},
        {"pixel past", [&] { return SetMaskPixel(mask, 3, 0, 1); }},
        {"pixel INT_MIN", [&] { return SetMaskPixel(mask, 0, INT_MIN, 1); }},
        {"pixel value 2", [&] { return SetMaskPixel(mask, 0, 0, 2); }},
        {"pixel value -1", [&] { return SetMaskPixel(mask, 0, 0, -1); }},
        {"put -1", [] { return PutMaskOnLayer(0, 0, -1, 0); }},
        {"put released", [&] { return PutMaskOnLayer(0, 0, gone, 0); }},
        {"put graph", [&] { return PutMaskOnLayer(0, 0, graph, 0); }},
        {"put INT_MAX", [] { return PutMaskOnLayer(0, 0, INT_MAX, 0); }},
        {"put mode 2", [&] { return PutMaskOnLayer(0, 0, mask, 2); }},
        {"put mode -1", [&] { return PutMaskOnLayer(0, 0, mask, -1); }},
        {"fill 2", [] { return FillMaskLayer(2); }},
        {"fill -1", [] { return FillMaskLayer(-1); }},
        {"release released", [&] { return ReleaseMaskHandle(gone); }},
        {"release graph", [&] { return ReleaseMaskHandle(graph); }},
        {"release -1", [] { return ReleaseMaskHandle(-1); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const int before = CountLogLines(LogText());
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(CountLogLines(LogText()), before + 1);
    }
    // The 512 slots (one taken above), and then one line for the one too many.
    std::vector<int> masks;
    // The released handle gave its slot back, so 1 + 511 = 512. A refused call above that had kept
    // a slot would make this loop fail early.
    for (int i = 0; i < 511; ++i) {
        masks.push_back(CreateMaskHandle(1, 1));
        ASSERT_GE(masks.back(), 0) << i;
    }
    const int before = CountLogLines(LogText());
    EXPECT_EQ(CreateMaskHandle(1, 1), -1);
    EXPECT_EQ(CountLogLines(LogText()), before + 1);
    EXPECT_EQ(ReleaseAllMaskHandles(), 0);
    // The mask made at the start went with the others, so its handle is refused, and the creation
    // after it shows that the slots can be used again.
    EXPECT_EQ(GetMaskSize(mask, nullptr, nullptr), -1);
    ASSERT_GE(CreateMaskHandle(1, 1), 0);
}

// Before the layer exists the switch is refused aloud and keeps the flag; the library's own
// switches around a change of draw target stay quiet.
TEST_P(MaskLayer, TheSwitchBeforeTheLayerIsRefusedWithOneLine) {
    ASSERT_EQ(GetMaskUseFlag(), 1);
    for (int flag : {1, 0}) {
        const int before = CountLogLines(LogText());
        EXPECT_EQ(EnableMaskDrawing(flag), -1);
        EXPECT_EQ(CountLogLines(LogText()), before + 1);
        EXPECT_EQ(GetMaskUseFlag(), 1);
    }
    // The flag is raised only while the graph is made, so that the graph can be selected as a draw
    // target. The log lines are counted after that, which leaves the two SelectDrawTarget calls as
    // the only ones measured.
    SetCreateGraphDrawTargetFlag(1);
    const int graph = MakeDrawableGraph(8, 8);
    SetCreateGraphDrawTargetFlag(0);
    const int before = CountLogLines(LogText());
    ASSERT_GE(graph, 0);
    EXPECT_EQ(SelectDrawTarget(graph), 0);
    EXPECT_EQ(SelectDrawTarget(-2), 0);
    EXPECT_EQ(CountLogLines(LogText()), before);
}

TEST_P(MaskLayer, BeforeStartUpAndAfterShutDownNothingIsMade) {
    ShutDownLibrary();
    EXPECT_EQ(CreateMaskHandle(4, 4), -1);
    EXPECT_EQ(LoadMaskFromPicture("pic.png"), -1);
    EXPECT_EQ(FillMaskLayer(1), -1);
    EXPECT_EQ(EnableMaskDrawing(1), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, MaskLayer,
                         ::testing::Values(Mode::DeviceA8, Mode::DeviceA4, Mode::Software),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             // The returned text becomes the end of the test's name, where
                             // GoogleTest accepts only letters, digits and underscores.
                             switch (info.param) {
                                 case Mode::DeviceA8:
                                     return std::string("DeviceA8");
                                 case Mode::DeviceA4:
                                     return std::string("DeviceA4");
                                 default:
                                     return std::string("Software");
                             }
                         });

}  // namespace
}  // namespace mask_layer
}  // namespace gfx_test
