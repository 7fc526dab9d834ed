// The on-screen log in the present: drawn over the picture in plain white over the whole screen,
// whatever the program has set, and the program's own draw state back afterwards.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/screen_log.h"
#include "library/graphics/text_draw.h"

namespace gfx_test {
namespace {

// GetParam: true on the device, false on software surfaces.
class ScreenLogPresent : public GfxTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (!GetParam()) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed();
        ASSERT_EQ(g_Graphics.hardware_active, GetParam() ? 1 : 0);
    }

    // The presented frame's top rows, where two lines of the panel go.
    static std::vector<uint32_t> TopOfFrame() {
        std::vector<uint32_t> out;
        const auto w = Host().Window(win32::HostWindowOf(g_System.main_window));
        EXPECT_TRUE(w && w->last_frame.width >= 200 && w->last_frame.height >= 40);
        if (!w || w->last_frame.pixels.empty()) return out;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                out.push_back(
                    w->last_frame.pixels[static_cast<size_t>(y) * w->last_frame.width + x] &
                    0xFFFFFF);
        return out;
    }

    static void ClearScreen() {
        SetBlendState(0, 255);
        SetTintRGB(255, 255, 255);
        SetClipRect(0, 0, 640, 480);
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    }
};

TEST_P(ScreenLogPresent, PanelIsDrawnOverTheFrameAndTheProgramsStateComesBack) {
    ASSERT_EQ(SetScreenLogLine(0, "ROvevar 3.05"), 0);
    ASSERT_EQ(SetScreenLogLine(1, "MW"), 0);

    // What the panel should look like: its two lines drawn plainly with its font.
    ClearScreen();
    const uint32_t white = MakeColorValue(255, 255, 255);
    const int font = g_System.screen_log.font_handle;
    ASSERT_EQ(DrawTextToHandle(0, 0, "ROvevar 3.05", white, font, 0, 0), 0);
    ASSERT_EQ(DrawTextToHandle(0, 16, "MW", white, font, 0, 0), 0);
    ASSERT_EQ(PresentBackScreen(), 0);
    const std::vector<uint32_t> expected = TopOfFrame();
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0xFFFFFFu), 0);

    // The program's state keeps the panel neither blended, tinted nor cut by its draw area.
    ClearScreen();
    SetBlendState(1, 128);
    SetTintRGB(10, 20, 30);
    // Asked with corners off the screen, kept as asked for a restore of the device.
    SetClipRect(-50, 100, 200, 900);
    ASSERT_EQ(PresentBackScreen(), 0);
    EXPECT_EQ(TopOfFrame(), std::vector<uint32_t>(expected.size(), 0u)) << "panel drawn while off";
    ASSERT_EQ(SetScreenLogEnabled(1), 0);
    EXPECT_EQ(IsScreenLogEnabled(), 1);
    ASSERT_EQ(PresentBackScreen(), 0);
    EXPECT_EQ(TopOfFrame(), expected);

    const DrawState& ds = g_DrawState;
    EXPECT_EQ(ds.blend_mode, 1);
    EXPECT_EQ(ds.blend_param, 128);
    EXPECT_EQ(ds.draw_bright, 0x0A141Eu);
    const int32_t area[4] = {0, 100, 200, 480}, requested[4] = {-50, 100, 200, 900};
    EXPECT_TRUE(std::equal(area, area + 4, ds.draw_area));
    EXPECT_TRUE(std::equal(requested, requested + 4, ds.requested_area));
    EXPECT_EQ(ds.draw_area_empty, 0);
    if (GetParam()) {
        EXPECT_EQ(ds.vertex_color, 0x800A141Eu);
    }
    // The next draw of the program goes through its own area, blend and brightness.
    DrawRectangle(0, 0, 640, 480, white, 1);
    EXPECT_EQ(ScreenPixel(250, 150), 0u);
    EXPECT_EQ(ScreenPixel(150, 50), 0u);
    // White tinted to (10, 20, 30), half of it over black.
    const uint32_t inside = ScreenPixel(150, 150);
    EXPECT_NEAR(static_cast<int>(inside >> 16), 5, 1);
    EXPECT_NEAR(static_cast<int>((inside >> 8) & 0xFF), 10, 1);
    EXPECT_NEAR(static_cast<int>(inside & 0xFF), 15, 1);
}

INSTANTIATE_TEST_SUITE_P(DeviceAndSoftware, ScreenLogPresent, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Device" : "Software"; });

}  // namespace
}  // namespace gfx_test
