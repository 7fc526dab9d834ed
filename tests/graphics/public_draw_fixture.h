// The library started through doriz.h alone on the scripted host, on the Direct3D device or on
// software surfaces, with the draw target read back through LockDrawScreen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"

namespace public_draw {

// Runs each test on the Direct3D device or on software surfaces, chosen by the test parameter. The
// fixture resets the scripted host, starts the library and selects draw target -2; a test then
// draws and reads the result back with ReadTarget. Shut-down and the clearing of host switches
// follow each test.
enum class Mode { kDevice, kSoftware };

inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::kDevice ? "Device" : "Software";
}

// The target's pixels with only their colour bits, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A lock that yields no pixels records a test failure but still returns, with the size set and
// `pixels` empty, so At must not be called on that result.
inline Picture ReadTarget(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    const RECT r{0, 0, width, height};
    GraphImage image{};
    EXPECT_EQ(LockDrawScreen(&r, &image), 0);
    if (!image.pixels) return p;
    const ColorFormat& f = image.format;
    const uint32_t mask = f.red_mask | f.green_mask | f.blue_mask;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t v = 0;
            // Rows step by pitch, not width: with pitch 2560 and 4 bytes a pixel, (3, 2) lies at
            // byte 5132. Narrower pixels leave the rest of `v` zero.
            std::memcpy(
                &v,
                static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * f.bytes_per_pixel,
                f.bytes_per_pixel);
            p.pixels[static_cast<size_t>(y) * width + x] = v & mask;
        }
    UnlockDrawScreen();
    return p;
}

// A missing log counts as 0 lines, and a last line without a newline is not counted.
inline int LogLines() {
    std::FILE* f = std::fopen("Log.txt", "rb");
    if (!f) return 0;
    int lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    std::fclose(f);
    return lines;
}

class PublicDrawTest : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        host::ScriptedHost::Instance().SetDesktop(1280, 1024, bits_);
        // Must precede StartUpLibrary, which then falls back to software surfaces.
        if (GetParam() == Mode::kSoftware) host::SetSwitch("d3d9.fail.create_device", 1);
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_EQ(GetHardwareActiveFlag(), GetParam() == Mode::kDevice ? 1 : 0);
        SelectDrawTarget(-2);
        white_ = MakeColorValue(255, 255, 255);
    }
    // GoogleTest runs this even when an ASSERT in SetUp fails, so the switch cannot leak into the
    // next test.
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
    }

    // Read in SetUp, so a derived fixture has to change it before that runs.
    int bits_ = 32;
    uint32_t white_ = 0;
};

}  // namespace public_draw
