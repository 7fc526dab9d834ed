// The picture shown while the window is inactive. Nothing in this system supplies one; the test
// does, and the repaint shows it on the window, stretched to the screen when its size differs,
// while the program's back screen and draw settings come back as they were.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/draw_api.h"
#include "library/graphics/render_state_cache.h"
#include "library/frame/window_proc.h"
#include "library/graphics/device_formats.h"

namespace gfx_test {
namespace {

constexpr uint32_t kGame = 0xC86432, kSaved = 0x1428C8;

struct SavedScreenCase {
    const char* name;
    bool software;
    int divisor;  // the saved picture's size is the screen's divided by this
};

class SavedScreen : public GfxTest, public ::testing::WithParamInterface<SavedScreenCase> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        if (GetParam().software) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(32);
        ASSERT_EQ(g_Graphics.hardware_active, GetParam().software ? 0 : 1);
        GetScreenSizeOrDefault(&width_, &height_);
    }
    void TearDown() override {
        const bool supplied = g_System.saved_screen_image != nullptr;
        GfxTest::TearDown();
        // Shut-down frees what was supplied.
        if (supplied) {
            EXPECT_EQ(image_.pixels, nullptr);
        }
        EXPECT_EQ(g_System.saved_screen_image, nullptr);
        FreeGraphImage(&image_);
    }

    // The saved picture, in the system's keeping until shut-down frees its pixels.
    void Supply() {
        const int d = GetParam().divisor;
        ASSERT_EQ(AllocXRGB8GraphImage(width_ / d, height_ / d, &image_), 0);
        for (int y = 0; y < image_.height; ++y)
            for (int x = 0; x < image_.width; ++x)
                static_cast<uint32_t*>(image_.pixels)[y * image_.width + x] = kSaved;
        g_System.saved_screen_image = &image_;
    }

    GraphImage image_{};
    int width_ = 0, height_ = 0;
};

TEST_P(SavedScreen, RepaintShowsItAndGivesTheScreenBack) {
    SelectDrawTarget(-2);
    DrawRectangle(0, 0, width_, height_, MakeColorValue(200, 100, 50), 1);
    EXPECT_EQ(RepaintFromSavedScreen(nullptr), -1);  // nothing to show yet
    Supply();
    // What the program left set, none of which may reach the copies.
    SelectDrawTarget(-4);
    SetDrawFilterMode(0);
    SetPresentWaitVBlank(1);
    SetBlendState(2, 128);
    SetTintRGB(10, 20, 30);
    const int graphs = g_GraphTable.count;

    ASSERT_EQ(RepaintFromSavedScreen(nullptr), 0);
    for (auto [x, y] : {std::pair{0, 0}, {width_ / 2, height_ / 2}, {width_ - 1, height_ - 1}})
        EXPECT_EQ(WindowPixel(x, y), kSaved) << x << "," << y;
    EXPECT_EQ(g_DrawState.draw_target, -4);
    EXPECT_EQ(GetDrawFilterMode(), 0);
    EXPECT_EQ(GetPresentWaitVBlank(), 1);
    EXPECT_EQ(g_DrawState.blend_mode, 2);
    EXPECT_EQ(g_DrawState.blend_param, 128);
    EXPECT_EQ(g_DrawState.draw_bright, 0x0A141Eu);
    EXPECT_EQ(g_System.always_run, 0);
    // The saved picture's graph stays for the next repaint; the copy of the screen goes.
    EXPECT_EQ(g_GraphTable.count, graphs + 1);
    SetBlendState(0, 255);
    SetTintRGB(255, 255, 255);
    SelectDrawTarget(-2);
    for (auto [x, y] : {std::pair{0, 0}, {width_ - 1, height_ - 1}})
        EXPECT_EQ(ScreenPixel(x, y), kGame) << x << "," << y;

    ASSERT_EQ(RepaintFromSavedScreen(nullptr), 0);
    EXPECT_EQ(g_GraphTable.count, graphs + 1);
    // Nothing is drawn while the library shuts down.
    g_System.close_state = 1;
    EXPECT_EQ(RepaintFromSavedScreen(nullptr), 0);
    g_System.close_state = 0;
}

// Leaving the window shows the saved picture; coming back shows the program's again.
TEST_P(SavedScreen, ShownWhenTheWindowIsLeft) {
    SelectDrawTarget(-2);
    DrawRectangle(0, 0, width_, height_, MakeColorValue(200, 100, 50), 1);
    Supply();
    Host().KeepAllFrames(true);
    host::Event lost{host::EventType::FocusLost}, gained{host::EventType::FocusGained};
    lost.window = gained.window = Host().MainWindow();
    Host().PushEvent(lost);
    Host().PushEvent(gained);
    for (int i = 0; i < 4; ++i) PumpWindowMessages();
    ASSERT_EQ(g_System.active, 1);
    bool saved_shown = false;
    for (const host::Frame& f : Host().AllFrames(Host().MainWindow()))
        if (!f.pixels.empty() && (f.pixels[0] & 0xFFFFFF) == kSaved) saved_shown = true;
    EXPECT_TRUE(saved_shown);
    EXPECT_EQ(ScreenPixel(0, 0), kGame);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SavedScreen,
                         ::testing::Values(SavedScreenCase{"Device", false, 1},
                                           SavedScreenCase{"DeviceHalf", false, 2},
                                           SavedScreenCase{"Software", true, 1},
                                           SavedScreenCase{"SoftwareHalf", true, 2}),
                         [](const ::testing::TestParamInfo<SavedScreenCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace gfx_test
