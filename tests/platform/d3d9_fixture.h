// A software device on the scripted host, with helpers to draw pre-transformed vertices and read
// pixels back, for the Direct3D 9 tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/host/host.h"

namespace d3d9_test {

// x, y, z, rhw, diffuse, u, v (0x144).
struct TexVertex {
    // Field order and sizes must match the layout that kTexFvf declares, because DrawTex hands the
    // raw array to the device with sizeof(TexVertex), 28 bytes, as the stride.
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
constexpr DWORD kTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// x, y, z, rhw, diffuse (0x44).
struct ColorVertex {
    float x, y, z, rhw;
    DWORD color;
};
constexpr DWORD kColorFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// An opaque, non-null handle; MakeDevice passes the same value as focus window and device window.
inline HWND FakeWindow() {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5150));
}

// Tests call MakeDevice first, since the drawing and reading helpers use device_ without a null
// check.
class DeviceTest : public ::testing::Test {
  protected:
    // The null checks cover tests that never made a device. The live count is read only after both
    // releases, so a texture or other object the test still holds fails it here.
    void TearDown() override {
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        device_ = nullptr;
        d3d_ = nullptr;
        EXPECT_EQ(d3d9::LiveObjectCount(), 0);
        host::ClearSwitches();
    }

    // A windowed device with a lockable back buffer of the given format and size.
    IDirect3DDevice9* MakeDevice(D3DFORMAT format = D3DFMT_X8R8G8B8, UINT width = 64,
                                 UINT height = 64) {
        // Call this once per test: both pointers are overwritten without releasing earlier
        // objects.
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        EXPECT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.BackBufferFormat = format;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = FakeWindow();
        pp.Windowed = TRUE;
        // Raw locks the back buffer directly, which Direct3D allows only when this flag was set at
        // creation.
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
                  D3D_OK);
        // The library's 2-D set-up: no culling, no lighting, flat shading.
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        // With flat shading a triangle takes the diffuse colour of its first vertex, so differing
        // colours are not blended across it.
        device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        return device_;
    }

    // Returns a borrowed pointer: callers must not release it or use it after the device is gone.
    IDirect3DSurface9* BackBuffer() {
        IDirect3DSurface9* s = nullptr;
        device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
        s->Release();  // the device keeps it
        return s;
    }

    // Raw pixel of a lockable surface (2 or 4 bytes).
    static uint32_t Raw(IDirect3DSurface9* s, int x, int y) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Rows are stepped by Pitch, which may exceed width times pixel size.
        const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch;
        uint32_t v = 0;
        bool wide = d.Format == D3DFMT_X8R8G8B8 || d.Format == D3DFMT_A8R8G8B8;
        // Pixel x = 3 lies at byte 12 in the two 32-bit formats and at byte 6 otherwise. A 2-byte
        // pixel fills the low half of the zeroed v.
        std::memcpy(&v, p + x * (wide ? 4 : 2), wide ? 4 : 2);
        s->UnlockRect();
        return v;
    }

    uint32_t Pixel(int x, int y) { return Raw(BackBuffer(), x, y); }

    // ASSERT_EQ returns from this helper only, so the calling test carries on after a failure.
    void Clear(D3DCOLOR c) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0), D3D_OK);
    }

    // An axis-aligned textured rectangle as the library writes it: two triangles of a list.
    static std::vector<TexVertex> Quad(float l, float t, float r, float b, DWORD color,
                                       float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
        // The triangles wind in opposite directions, the first clockwise on screen and the second
        // counter-clockwise, so both are drawn only because MakeDevice turns culling off.
        return {{l, t, 0, 1, color, u0, v0}, {r, t, 0, 1, color, u1, v0},
                {l, b, 0, 1, color, u0, v1}, {r, b, 0, 1, color, u1, v1},
                {l, b, 0, 1, color, u0, v1}, {r, t, 0, 1, color, u1, v0}};
    }

    void DrawTex(const std::vector<TexVertex>& v, D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST) {
        device_->SetFVF(kTexFvf);
        // Six list vertices give 6 / 3 = 2 triangles; four strip or fan vertices give 4 - 2 = 2.
        // Other types need at least three vertices, as the unsigned subtraction would wrap below
        // two.
        UINT count = type == D3DPT_TRIANGLELIST ? static_cast<UINT>(v.size() / 3)
                                                : static_cast<UINT>(v.size() - 2);
        ASSERT_EQ(device_->DrawPrimitiveUP(type, count, v.data(), sizeof(TexVertex)), D3D_OK);
    }

    // The caller gives the primitive count, so types with other vertex ratios, such as lines, work
    // too.
    void DrawColor(const std::vector<ColorVertex>& v, D3DPRIMITIVETYPE type, UINT count) {
        device_->SetFVF(kColorFvf);
        ASSERT_EQ(device_->DrawPrimitiveUP(type, count, v.data(), sizeof(ColorVertex)), D3D_OK);
    }

    // A managed texture filled from 0xAARRGGBB texels (row-major, width x height).
    IDirect3DTexture9* MakeTexture(D3DFORMAT format, int width, int height,
                                   const std::vector<uint32_t>& argb) {
        // The caller owns the returned texture and must release it before TearDown. argb needs at
        // least width * height entries.
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
            for (int x = 0; x < width; ++x) {
                uint32_t c = argb[y * width + x];
                uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
                uint32_t v = c;
                int bytes = 4;
                switch (format) {
                    case D3DFMT_R5G6B5:
                        // Low bits are dropped, not rounded: 0xFFFF8040 gives 31 << 11 | 32 << 5 |
                        // 8 = 0xFC08.
                        v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
                        bytes = 2;
                        break;
                    case D3DFMT_A1R5G5B5:
                        // Alpha keeps only its top bit: 0x80 and above become 1, 0x7F and below
                        // become 0.
                        v = (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
                        bytes = 2;
                        break;
                    case D3DFMT_X1R5G5B5:
                        // The unused top bit is always set, whatever the source alpha.
                        v = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
                        bytes = 2;
                        break;
                    case D3DFMT_A4R4G4B4:
                        v = (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4);
                        bytes = 2;
                        break;
                    default:
                        // Other formats are written as unchanged 32-bit texels, so only 4-byte
                        // ones laid out as ARGB fit here.
                        break;
                }
                std::memcpy(row + x * bytes, &v, bytes);
            }
        }
        t->UnlockRect(0);
        return t;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

// Independent reference: round(x) for the non-negative quotients of the tests.
inline uint32_t RoundDiv(double num, double den) {
    // Halves round up: 5 / 2 gives floor(3.0) = 3, while 7 / 3 gives floor(2.83) = 2. den must not
    // be zero.
    return static_cast<uint32_t>(std::floor(num / den + 0.5));
}

}  // namespace d3d9_test
