// What a new drawable graph holds, what FillGraph covers and what ClearDrawTarget clears must be
// the same on the device and on software surfaces: each case is drawn on both and the screens
// compared, pixel for pixel.
#include "tests/graphics/gfx_fixture.h"

#include <functional>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"

namespace gfx_test {
namespace {

// The screen rectangle that the cases show their graph in.
constexpr int kShowX = 8, kShowY = 8, kShowW = 160, kShowH = 64;

struct Case {
    const char* name;
    // Draws on the started library; the screen rectangle above is compared.
    std::function<void()> draw;
    // What every pixel of the compared rectangle inside the shown graph must be (0x00RRGGBB).
    uint32_t want;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A screen of a colour that no case leaves behind.
void PaintScreen() {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 255), 1);
}

// A graph that can be a draw target.
int MakeTargetGraph(int width, int height) {
    SetCreateGraphDrawTargetFlag(1);
    const int g = MakeDrawableGraph(width, height);
    SetCreateGraphDrawTargetFlag(0);
    EXPECT_GE(g, 0);
    return g;
}

void SetBackground(int r, int g, int b) {
    g_System.background_red = r;
    g_System.background_green = g;
    g_System.background_blue = b;
}

const Case kCases[] = {
    {"NewDrawableGraphIsClear",
     [] {
         // A graph made, painted and deleted first leaves its pixels for the next one to reuse.
         const int old = MakeTargetGraph(kShowW, kShowH);
         FillGraph(old, 255, 255, 0, 255);
         DeleteGraph(old);
         const int g = MakeTargetGraph(kShowW, kShowH);
         PaintScreen();
         DrawGraphAt(kShowX, kShowY, g, 0);
     },
     0x000000},
    {"FillGraphIgnoresTheTargetsDrawArea",
     [] {
         const int g = MakeTargetGraph(kShowW, kShowH);
         SetClipRect(0, 0, 4, 4);
         FillGraph(g, 255, 0, 255, 255);
         SetClipRect(0, 0, 640, 480);
         PaintScreen();
         DrawGraphAt(kShowX, kShowY, g, 0);
     },
     0xFF00FF},
    {"ClearOfAGraphTarget",
     [] {
         const int g = MakeTargetGraph(kShowW, kShowH);
         SetBackground(0, 255, 255);
         SelectDrawTarget(g);
         EXPECT_EQ(ClearDrawTarget(nullptr), 0);
         SelectDrawTarget(-2);
         PaintScreen();
         DrawGraphAt(kShowX, kShowY, g, 0);
     },
     0x00FFFF},
    {"ClearOfAGraphTargetWiderThanTheScreen",
     [] {
         const int g = MakeTargetGraph(1024, kShowH);
         SetBackground(0, 255, 255);
         SelectDrawTarget(g);
         EXPECT_EQ(ClearDrawTarget(nullptr), 0);
         SelectDrawTarget(-2);
         PaintScreen();
         // Its right end, beyond the screen's width.
         DrawGraphAt(kShowX + kShowW - 1024, kShowY, g, 0);
     },
     0x00FFFF},
    {"ClearOfARectangleBeyondTheScreensWidth",
     [] {
         const int g = MakeTargetGraph(1024, kShowH);
         SetBackground(255, 255, 0);
         SelectDrawTarget(g);
         const int32_t rect[4] = {700, 0, 700 + kShowW, kShowH};
         EXPECT_EQ(ClearDrawTarget(rect), 0);
         SelectDrawTarget(-2);
         PaintScreen();
         DrawGraphAt(kShowX - 700, kShowY, g, 0);
     },
     0xFFFF00},
};

class FillClearMatch : public GfxTest, public ::testing::WithParamInterface<std::tuple<Case, int>> {
  protected:
    void TearDown() override {
        GfxTest::TearDown();
        SetBackground(0, 0, 0);  // a setting: it outlives the shut-down
    }

    // Starts on the device or on software surfaces at `bits`, runs the case and returns the
    // compared rectangle, row by row; graphics are shut down again.
    std::vector<uint32_t> Run(const Case& c, int bits, bool device) {
        if (!device) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(bits);
        EXPECT_EQ(g_Graphics.hardware_active, device ? 1 : 0);
        c.draw();
        std::vector<uint32_t> out;
        for (int y = kShowY; y < kShowY + kShowH; ++y)
            for (int x = kShowX; x < kShowX + kShowW; ++x) out.push_back(ScreenPixel(x, y));
        ShutDownLibrary();
        host::ClearSwitches();
        return out;
    }
};

TEST_P(FillClearMatch, DeviceAndSoftwareAgree) {
    const auto& [c, bits] = GetParam();
    const std::vector<uint32_t> device = Run(c, bits, true);
    const std::vector<uint32_t> soft = Run(c, bits, false);
    ASSERT_EQ(device.size(), soft.size());
    int device_wrong = 0, soft_wrong = 0, differ = 0;
    for (size_t i = 0; i < device.size(); ++i) {
        device_wrong += device[i] != c.want;
        soft_wrong += soft[i] != c.want;
        differ += device[i] != soft[i];
    }
    EXPECT_EQ(device_wrong, 0) << "device first pixel " << std::hex << device[0];
    EXPECT_EQ(soft_wrong, 0) << "software first pixel " << std::hex << soft[0];
    EXPECT_EQ(differ, 0);
}

std::string FillClearName(const ::testing::TestParamInfo<std::tuple<Case, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" +
           std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cases, FillClearMatch,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(16, 32)),
                         FillClearName);

// A software fill of a row wider than 2,048 pixels takes the long-row store; its last pixel is
// the colour too. The graph is shown with its right end at the screen's right edge.
TEST_F(GfxTest, SoftwareFillGraphOfAWideGraphReachesItsLastColumn) {
    for (int bits : {16, 32}) {
        host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(bits);
        ASSERT_EQ(g_Graphics.hardware_active, 0);
        const int g = MakeTargetGraph(2051, 2);
        ASSERT_EQ(FillGraph(g, 255, 0, 255, 255), 0);
        PaintScreen();
        DrawGraphAt(640 - 2051, 0, g, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 640; ++x)
                ASSERT_EQ(ScreenPixel(x, y), 0xFF00FFu)
                    << bits << " bits, graph column " << x + 2051 - 640 << ", row " << y;
        ShutDownLibrary();
        host::ClearSwitches();
    }
}

}  // namespace
}  // namespace gfx_test
