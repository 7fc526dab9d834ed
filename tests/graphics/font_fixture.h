// The library started in window mode on the scripted host, on the Direct3D device or on
// software surfaces, with the screen read back as 0xRRGGBB pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <functional>
#include <tuple>
#include <vector>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/glyph_cache.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/text_draw.h"
#include "library/graphics/vertex_batch.h"
#include "library/pictures/color_format.h"
#include "library/graphics/graph_handles.h"
#include "platform/win32/win32.h"
#include "library/softrender/memimg.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"
#include "tests/support/system_log_text.h"

namespace font_test {

// The unit matrix for glyph outlines.
inline const MAT2 kIdentity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

enum class Mode { kDevice, kSoftware };

inline const char* ModeName(Mode m) {
    return m == Mode::kDevice ? "Device" : "Software";
}

// Shift-JIS codes, spelled out so that tests do not depend on how literals are compiled.
constexpr uint16_t kHiraganaA = 0x82A0;    // あ
constexpr uint16_t kBlackSquare = 0x81A1;  // ■
constexpr uint16_t kFullSpace = 0x8140;

inline std::string Sjis(std::initializer_list<unsigned> codes) {
    std::string s;
    for (unsigned c : codes) {
        if (c > 0xFF) s += static_cast<char>(c >> 8);
        s += static_cast<char>(c & 0xFF);
    }
    return s;
}

// Window mode follows the desktop's depth; the game's screen is 16-bit.
inline void StartLibrary(Mode mode, int bits = 16) {
    // Screen settings outlive a shut-down: each test starts from those of a new process.
    g_Graphics = GraphicsSystemState{};
    host::ScriptedHost::Instance().SetDesktop(1280, 1024, bits);
    host::SetSwitch("d3d9.fail.create_device", mode == Mode::kSoftware ? 1 : 0);
    SetWindowTitleText("font test");
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(g_Graphics.hardware_active, mode == Mode::kDevice ? 1 : 0);
    ASSERT_EQ(GetColorBitDepth(), bits);
}

// The draw target's pixels as 0xRRGGBB, row by row (screen targets only).
inline std::vector<uint32_t> ReadScreen(int* width = nullptr, int* height = nullptr) {
    std::vector<uint32_t> out;
    int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
    if (width) *width = w;
    if (height) *height = h;
    out.resize(static_cast<size_t>(w) * h);
    const ColorFormat* format;
    const uint8_t* bits;
    int pitch;
    D3DLOCKED_RECT locked{};
    if (g_Graphics.hardware_active) {
        FlushVertexBatch();
        IDirect3DSurface9* surface =
            g_D3D.sub_back_buffer ? g_D3D.sub_back_buffer : g_D3D.back_buffer;
        D3DSURFACE_DESC desc{};
        surface->GetDesc(&desc);
        format = GetD3DFormatColorFormat(desc.Format);
        if (surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
        bits = static_cast<const uint8_t*>(locked.pBits);
        pitch = locked.Pitch;
    } else {
        const MEMIMG& m = g_SoftScreen.primary;
        format = m.base->format;
        bits = m.pixels;
        pitch = m.base->pitch;
    }
    const int bpp = format->bytes_per_pixel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, bits + static_cast<size_t>(y) * pitch + x * bpp, bpp);
            uint32_t r, g, b;
            SplitColorFormatPixel(format, v, &r, &g, &b, nullptr);
            out[static_cast<size_t>(y) * w + x] = r << 16 | g << 8 | b;
        }
    if (g_Graphics.hardware_active) {
        IDirect3DSurface9* surface =
            g_D3D.sub_back_buffer ? g_D3D.sub_back_buffer : g_D3D.back_buffer;
        surface->UnlockRect();
    }
    return out;
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right, bottom exclusive
    bool empty() const { return right < 0; }
};

// The bounding box of the pixels that differ from `background` within a rectangle.
inline Box InkBox(const std::vector<uint32_t>& px, int width, int x0, int y0, int x1, int y1,
                  uint32_t background = 0) {
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (px[static_cast<size_t>(y) * width + x] != background) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
    return b;
}

inline void ClearScreen() {
    const int mode = g_DrawState.blend_mode, param = g_DrawState.blend_param;
    SetBlendState(0, 0);
    SetClipRect(0, 0, g_Graphics.screen_width, g_Graphics.screen_height);
    DrawRectangle(0, 0, g_Graphics.screen_width, g_Graphics.screen_height, MakeColorValue(0, 0, 0),
                  1);
    SetBlendState(mode, param);
}

class FontLibraryTest : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override { StartLibrary(GetParam()); }
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();  // the software mode's switch must not reach the next test
    }
};

}  // namespace font_test
