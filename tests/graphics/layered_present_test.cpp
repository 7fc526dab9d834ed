// The layered-window setting (nothing in this system turns it on): the present hands the whole
// screen picture to the layered window with the transparent colour cut out (by alpha, or before
// Windows Vista as a colour key), on the device and in software, and the host window shows the
// picture over black.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/system/window_extras.h"
#include "library/graphics/device_formats.h"

namespace gfx_test {
namespace {

constexpr uint32_t kBox = 0xC86432;

struct LayeredCase {
    const char* name;
    bool software, before_vista;
};

class LayeredPresent : public GfxTest, public ::testing::WithParamInterface<LayeredCase> {
  protected:
    void TearDown() override {
        g_System.layered_window = 0;  // a setting: it outlives the shut-down
        GfxTest::TearDown();
    }
};

TEST_P(LayeredPresent, TheScreenPictureReachesTheLayeredWindow) {
    const bool software = GetParam().software, keyed = GetParam().before_vista;
    if (software) host::SetSwitch("d3d9.fail.create_device", 1);
    if (keyed) {
        host::SetSwitch("win32.os_major", 5);
        host::SetSwitch("win32.os_minor", 1);
    }
    g_System.layered_window = 1;
    StartWindowed(32);
    ASSERT_EQ(g_Graphics.hardware_active, software ? 0 : 1);
    HWND window = g_System.main_window;
    ASSERT_NE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    int width, height;
    GetScreenSizeOrDefault(&width, &height);
    SetTransparentColor(255, 0, 255);
    DrawRectangle(0, 0, width, height, MakeColorValue(255, 0, 255), 1);
    DrawRectangle(10, 10, 50, 50, MakeColorValue(200, 100, 50), 1);
    const int target = g_DrawState.draw_target;

    ASSERT_EQ(PresentBackScreen(), 0);
    EXPECT_EQ(g_DrawState.draw_target, target);
    win32::LayeredImage shown;
    ASSERT_TRUE(win32::LayeredWindowImageOf(window, &shown));
    const int caption = g_System.caption_height;
    ASSERT_EQ(shown.size.cx, width);
    ASSERT_EQ(shown.size.cy, height + caption);
    auto at = [&](int x, int y) { return shown.pixels[(y + caption) * shown.size.cx + x]; };
    EXPECT_EQ(shown.flags, keyed ? ULW_COLORKEY : ULW_ALPHA);
    EXPECT_EQ(at(20, 20) & 0xFFFFFF, kBox);
    // The transparent colour: the key itself, or nothing at all.
    EXPECT_EQ(keyed ? at(5, 5) & 0xFFFFFF : at(5, 5), keyed ? 0xFF00FFu : 0u);
    EXPECT_EQ(at(width - 1, height - 1), at(5, 5));
    // The host window has no see-through pixels: it shows the picture over black.
    EXPECT_EQ(WindowPixel(20, 20), kBox);
    EXPECT_EQ(WindowPixel(5, 5), 0u);

    // The next present brings the next picture.
    DrawRectangle(10, 10, 50, 50, MakeColorValue(0, 0, 255), 1);
    ASSERT_EQ(PresentBackScreen(), 0);
    ASSERT_TRUE(win32::LayeredWindowImageOf(window, &shown));
    EXPECT_EQ(at(20, 20) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(WindowPixel(20, 20), 0x0000FFu);
}

// The picture's section holds the caption's rows too: when the caption grows and the screen
// stays, the section is made again, so the picture is written inside it and shown whole.
TEST_F(LayeredPresent, ACaptionThatGrowsGetsASectionWithItsRows) {
    g_System.layered_window = 1;
    StartWindowed(32);
    HWND window = g_System.main_window;
    int width, height;
    GetScreenSizeOrDefault(&width, &height);
    ASSERT_EQ(PresentBackScreen(), 0);
    g_System.caption_height += 40;
    const int caption = g_System.caption_height;
    DrawRectangle(0, 0, width, height, MakeColorValue(200, 100, 50), 1);
    ASSERT_EQ(PresentBackScreen(), 0);

    BITMAP section{};
    ASSERT_NE(GetObjectA(g_System.layered_dib, sizeof section, &section), 0);
    EXPECT_EQ(section.bmWidth, width);
    EXPECT_GE(std::abs(section.bmHeight), height + caption);
    win32::LayeredImage shown;
    ASSERT_TRUE(win32::LayeredWindowImageOf(window, &shown));
    ASSERT_EQ(shown.size.cy, height + caption);
    EXPECT_EQ(shown.pixels[static_cast<size_t>(height + caption) * width - 1] & 0xFFFFFF, kBox);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LayeredPresent,
                         ::testing::Values(LayeredCase{"Device", false, false},
                                           LayeredCase{"Software", true, false},
                                           LayeredCase{"DeviceBeforeVista", false, true}),
                         [](const ::testing::TestParamInfo<LayeredCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace gfx_test
