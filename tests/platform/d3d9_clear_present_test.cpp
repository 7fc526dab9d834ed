// Clears and unscaled presents of the Direct3D stand-in, swept over formats, odd widths and
// rectangles against the plain rules: a clear sets exactly the pixels of its rectangles inside
// the viewport, and a present shows each back-buffer pixel with its fourth byte cleared.
#include <random>
#include <string>

#include "tests/platform/d3d9_fixture.h"

namespace d3d9_test {
namespace {

class D3d9ClearPresent : public DeviceTest {
  protected:
    // Every byte of a lockable surface noise; returns its bytes, rows `pitch` apart.
    static std::vector<uint8_t> Noise(IDirect3DSurface9* s, uint32_t seed, int* pitch) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        std::mt19937 rng(seed);
        auto* bytes = static_cast<uint8_t*>(lr.pBits);
        for (size_t i = 0; i < size_t(lr.Pitch) * d.Height; ++i) bytes[i] = uint8_t(rng());
        std::vector<uint8_t> out(bytes, bytes + size_t(lr.Pitch) * d.Height);
        *pitch = lr.Pitch;
        s->UnlockRect();
        return out;
    }
    static std::vector<uint8_t> Bytes(IDirect3DSurface9* s) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const auto* bytes = static_cast<const uint8_t*>(lr.pBits);
        std::vector<uint8_t> out(bytes, bytes + size_t(lr.Pitch) * d.Height);
        s->UnlockRect();
        return out;
    }
};

TEST_F(D3d9ClearPresent, ClearSetsExactlyItsRectanglesInsideTheViewport) {
    struct Case {
        std::vector<D3DRECT> rects;  // none: the whole viewport
        D3DVIEWPORT9 viewport;
    };
    constexpr int kW = 13, kH = 7;
    const D3DVIEWPORT9 whole{0, 0, kW, kH, 0, 1};
    const Case cases[] = {
        {{}, whole},
        {{}, {3, 1, 5, 4, 0, 1}},
        {{{0, 0, 1, 1}}, whole},
        {{{1, 2, 12, 3}, {5, 0, 6, 7}}, whole},
        {{{-4, -4, 40, 3}}, {2, 1, 9, 5, 0, 1}},
        {{{4, 4, 4, 6}, {7, 1, 3, 2}}, whole},  // empty
        {{{12, 6, 13, 7}}, whole},
    };
    const D3DFORMAT formats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5,
                                 D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};
    MakeDevice(D3DFMT_X8R8G8B8, 16, 16);
    uint32_t seed = 1;
    for (D3DFORMAT format : formats) {
        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device_->CreateRenderTarget(kW, kH, format, D3DMULTISAMPLE_NONE, 0, TRUE, &target,
                                              nullptr),
                  D3D_OK);
        ASSERT_EQ(device_->SetRenderTarget(0, target), D3D_OK);
        const int bytes = format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 ? 4 : 2;
        for (const Case& c : cases) {
            SCOPED_TRACE("format " + std::to_string(format) + " case " +
                         std::to_string(&c - cases));
            // The colour's encoding is the one pixel a clear of the first pixel leaves.
            const uint32_t color = 0x80000000u | (seed * 0x9E3779B9u >> 8);
            const D3DRECT corner{0, 0, 1, 1};
            ASSERT_EQ(device_->SetViewport(&whole), D3D_OK);
            ASSERT_EQ(device_->Clear(1, &corner, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
            std::vector<uint8_t> encoded = Bytes(target);
            encoded.resize(bytes);
            int pitch = 0;
            const std::vector<uint8_t> before = Noise(target, seed++, &pitch);
            ASSERT_EQ(device_->SetViewport(&c.viewport), D3D_OK);
            ASSERT_EQ(device_->Clear(static_cast<DWORD>(c.rects.size()),
                                     c.rects.empty() ? nullptr : c.rects.data(), D3DCLEAR_TARGET,
                                     color, 1.0f, 0),
                      D3D_OK);
            const std::vector<uint8_t> after = Bytes(target);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const D3DVIEWPORT9& v = c.viewport;
                    bool inside = x >= int(v.X) && x < int(v.X + v.Width) && y >= int(v.Y) &&
                                  y < int(v.Y + v.Height);
                    bool in_rect = c.rects.empty();
                    for (const D3DRECT& r : c.rects)
                        in_rect |= x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2;
                    const uint8_t* want =
                        inside && in_rect ? encoded.data() : &before[y * pitch + x * bytes];
                    ASSERT_EQ(std::memcmp(&after[y * pitch + x * bytes], want, bytes), 0)
                        << "pixel " << x << "," << y;
                }
        }
        target->Release();
    }
}

TEST_F(D3d9ClearPresent, UnscaledPresentShowsEachPixelWithoutItsFourthByte) {
    std::vector<host::Frame> frames;
    d3d9::SetPresentHook([&](HWND, const host::Frame& f) { frames.push_back(f); });
    uint32_t seed = 5;
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8})
        for (UINT width = 1; width <= 11; ++width) {
            SCOPED_TRACE("format " + std::to_string(format) + " width " + std::to_string(width));
            MakeDevice(format, width, 3);
            int pitch = 0;
            const std::vector<uint8_t> bb = Noise(BackBuffer(), seed++, &pitch);
            auto shown = [&](LONG x, LONG y) {
                uint32_t v;
                std::memcpy(&v, &bb[y * pitch + x * 4], 4);
                return v & 0x00FFFFFFu;
            };
            frames.clear();
            ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            ASSERT_EQ(frames.size(), 1u);
            for (LONG y = 0; y < 3; ++y)
                for (LONG x = 0; x < LONG(width); ++x)
                    ASSERT_EQ(frames[0].pixels[y * width + x], shown(x, y)) << x << "," << y;
            // A part moved by its rectangles: the window pixel at (x, y) of the destination
            // shows the source pixel as far into the source rectangle.
            if (width >= 3) {
                const RECT from{1, 1, LONG(width), 3}, to{0, 0, LONG(width) - 1, 2};
                ASSERT_EQ(device_->Present(&from, &to, nullptr, nullptr), D3D_OK);
                for (LONG y = 0; y < 2; ++y)
                    for (LONG x = 0; x < LONG(width) - 1; ++x)
                        ASSERT_EQ(frames[1].pixels[y * width + x], shown(x + 1, y + 1))
                            << x << "," << y;
            }
            device_->Release();
            d3d_->Release();
            device_ = nullptr;
            d3d_ = nullptr;
        }
    d3d9::SetPresentHook(nullptr);
}

}  // namespace
}  // namespace d3d9_test
