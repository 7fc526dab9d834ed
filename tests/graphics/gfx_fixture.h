// The library started on the scripted host for the graphics tests, with helpers that read the
// drawn picture back and make picture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/graphics/draw_state.h"
#include "library/graphics/graph_handles.h"
#include "library/pictures/graph_image.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/vertex_batch.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/user/host_window.h"
#include "library/graphics/draw_api.h"
#include "tests/graphics/image_writers.h"

namespace gfx_test {

inline host::ScriptedHost& Host() {
    return host::ScriptedHost::Instance();
}

// Pixel (x, y) of the test picture, 0x00RRGGBB.
inline uint32_t PicturePixel(int x, int y) {
    using pictures_test::Sample;
    return (Sample(x, y, 0, 8) << 16) | (Sample(x, y, 1, 8) << 8) | Sample(x, y, 2, 8);
}

inline std::vector<uint8_t> PicturePng(int width, int height) {
    pictures_test::PngSpec spec;
    spec.width = width;
    spec.height = height;
    return pictures_test::WritePng(spec);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string LogText() {
    std::ifstream f("Log.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A colour as the screen of `bits` bits would store and show it.
inline uint32_t Quantize(uint32_t rgb, int bits) {
    if (bits == 32) return rgb & 0xFFFFFF;
    const uint32_t r = (rgb >> 19) & 31, g = (rgb >> 10) & 63, b = (rgb >> 3) & 31;
    return ((r * 255 / 31) << 16) | ((g * 255 / 63) << 8) | (b * 255 / 31);
}

class GfxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Screen settings outlive a shut-down, as in a program that starts the library again:
        // each test starts from those of a new process.
        g_Graphics = GraphicsSystemState{};
        Host().Reset();
        Host().SetDesktop(1280, 1024, 32);
        baseline_ = d3d9::LiveObjectCount();
    }
    void TearDown() override {
        ShutDownLibrary();
        EXPECT_EQ(d3d9::LiveObjectCount(), baseline_);
        host::ClearSwitches();
    }

    // Starts in window mode on a desktop of `bits` bits.
    void StartWindowed(int bits = 32) {
        Host().SetDesktop(1280, 1024, bits);
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        SelectDrawTarget(-2);
    }

    // Render-target pixel of the screen (hardware) or primary-surface pixel (software), 0x00RRGGBB.
    static uint32_t ScreenPixel(int x, int y) {
        if (g_Graphics.hardware_active) {
            FlushVertexBatch();
            D3DLOCKED_RECT locked;
            // Full screen draws into the sub back buffer once it exists; it cannot be locked,
            // so it is read back the way the library reads the screen.
            if (g_D3D.sub_back_buffer) return ReadBackPixel(x, y);
            IDirect3DSurface9* s = g_D3D.back_buffer;
            D3DSURFACE_DESC desc;
            s->GetDesc(&desc);
            const RECT r{x, y, x + 1, y + 1};
            EXPECT_EQ(s->LockRect(&locked, &r, D3DLOCK_READONLY), D3D_OK);
            uint32_t v = 0;
            if (desc.Format == D3DFMT_X8R8G8B8) {
                std::memcpy(&v, locked.pBits, 4);
                v &= 0xFFFFFF;
            } else {
                uint16_t p;
                std::memcpy(&p, locked.pBits, 2);
                v = ((((p >> 11) & 31) * 255 / 31) << 16) | ((((p >> 5) & 63) * 255 / 63) << 8) |
                    ((p & 31) * 255 / 31);
            }
            s->UnlockRect();
            return v;
        }
        const MEMIMG& m = g_SoftScreen.primary;
        const uint8_t* row = m.pixels + y * m.base->pitch;
        if (m.base->kind == kMemImg32) {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            return v & 0xFFFFFF;
        }
        uint16_t p;
        std::memcpy(&p, row + x * 2, 2);
        return ((((p >> 11) & 31) * 255 / 31) << 16) | ((((p >> 5) & 63) * 255 / 63) << 8) |
               ((p & 31) * 255 / 31);
    }

    // Every pixel of the 640x480 screen as ScreenPixel gives it, row by row; read in one lock.
    static std::vector<uint32_t> ScreenPixels() {
        constexpr int kW = 640, kH = 480;
        std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
        const uint8_t* bits;
        int pitch, bytes;
        D3DLOCKED_RECT locked;
        IDirect3DSurface9* s = g_D3D.back_buffer;
        if (g_Graphics.hardware_active) {
            FlushVertexBatch();
            D3DSURFACE_DESC desc;
            s->GetDesc(&desc);
            EXPECT_EQ(s->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            bits = static_cast<const uint8_t*>(locked.pBits);
            pitch = locked.Pitch;
            bytes = desc.Format == D3DFMT_X8R8G8B8 ? 4 : 2;
        } else {
            const MEMIMG& m = g_SoftScreen.primary;
            bits = m.pixels;
            pitch = m.base->pitch;
            bytes = m.base->kind == kMemImg32 ? 4 : 2;
        }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* at = bits + static_cast<size_t>(y) * pitch + x * bytes;
                uint32_t v;
                if (bytes == 4) {
                    std::memcpy(&v, at, 4);
                    v &= 0xFFFFFF;
                } else {
                    uint16_t p;
                    std::memcpy(&p, at, 2);
                    v = ((((p >> 11) & 31) * 255 / 31) << 16) |
                        ((((p >> 5) & 63) * 255 / 63) << 8) | ((p & 31) * 255 / 31);
                }
                out[static_cast<size_t>(y) * kW + x] = v;
            }
        if (g_Graphics.hardware_active) s->UnlockRect();
        return out;
    }

    static uint32_t ReadBackPixel(int x, int y) {
        const RECT r{x, y, x + 1, y + 1};
        GraphImage image{};
        EXPECT_EQ(LockDrawScreen(&r, &image), 0);
        if (!image.pixels) return 0xDEADBEEF;
        uint32_t v = 0;
        if (image.format.bytes_per_pixel == 4) {
            std::memcpy(&v, image.pixels, 4);
            v &= 0xFFFFFF;
        } else {
            uint16_t p;
            std::memcpy(&p, image.pixels, 2);
            v = ((((p >> 11) & 31) * 255 / 31) << 16) | ((((p >> 5) & 63) * 255 / 63) << 8) |
                ((p & 31) * 255 / 31);
        }
        UnlockDrawScreen();
        return v;
    }

    // The host window's last presented frame pixel.
    static uint32_t WindowPixel(int x, int y) {
        auto w = Host().Window(win32::HostWindowOf(g_System.main_window));
        if (!w || w->last_frame.pixels.empty()) return 0xDEADBEEF;
        return w->last_frame.pixels[static_cast<size_t>(y) * w->last_frame.width + x] & 0xFFFFFF;
    }

    int baseline_ = 0;
};

}  // namespace gfx_test
