// Clears and unscaled presents of the Direct3D stand-in, swept over formats, odd widths and
// rectangles against the plain rules: a clear sets exactly the pixels of its rectangles inside
// the viewport, and a present shows each back-buffer pixel with its fourth byte cleared.
#include <algorithm>
#include <random>
#include <string>

#include "platform/d3d9/objects.h"
#include "tests/platform/d3d9_fixture.h"

namespace d3d9_test {
namespace {

// The tests fill a surface with noise, run one operation and compare the bytes with a model worked
// out pixel by pixel. Noise and Bytes both copy whole rows with their padding, so one pitch
// indexes both results.
class D3d9ClearPresent : public DeviceTest {
  protected:
    // Every byte of a lockable surface noise; returns its bytes, rows `pitch` apart.
    static std::vector<uint8_t> Noise(IDirect3DSurface9* s, uint32_t seed, int* pitch) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        D3DLOCKED_RECT lr;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        // A fixed seed gives the same bytes on each run, so a failing case can be repeated.
        std::mt19937 rng(seed);
        auto* bytes = static_cast<uint8_t*>(lr.pBits);
        for (size_t i = 0; i < size_t(lr.Pitch) * d.Height; ++i) bytes[i] = uint8_t(rng());
        // Copied while the lock is held, since pBits is not to be used after UnlockRect.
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

// For each format and case, the test first learns how the colour is stored, then covers the target
// with noise, clears, and expects the stored colour inside and the old noise everywhere else.
TEST_F(D3d9ClearPresent, ClearSetsExactlyItsRectanglesInsideTheViewport) {
    struct Case {
        std::vector<D3DRECT> rects;  // none: the whole viewport
        D3DVIEWPORT9 viewport;
    };
    constexpr int kW = 13, kH = 7;
    const D3DVIEWPORT9 whole{0, 0, kW, kH, 0, 1};
    // In the fifth case the rectangle runs past the target on three sides and the viewport cuts it
    // down: x from 2 to 10 and y from 1 to 2, so 18 pixels change. In the sixth, one rectangle has
    // no width and the other has x1 = 7 above x2 = 3, so no pixel changes.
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
        // Bytes per pixel: the two 8-bit-per-channel formats take 4 and the four 16-bit ones take
        // 2.
        const int bytes = format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 ? 4 : 2;
        for (const Case& c : cases) {
            SCOPED_TRACE("format " + std::to_string(format) + " case " +
                         std::to_string(&c - cases));
            // The colour's encoding is the one pixel a clear of the first pixel leaves.
            const uint32_t color = 0x80000000u | (seed * 0x9E3779B9u >> 8);
            const D3DRECT corner{0, 0, 1, 1};
            // The last case's viewport is still set here. One starting at (3, 1) would cut off the
            // corner pixel, and the encoding read back would be noise.
            ASSERT_EQ(device_->SetViewport(&whole), D3D_OK);
            ASSERT_EQ(device_->Clear(1, &corner, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
            std::vector<uint8_t> encoded = Bytes(target);
            // Only the first pixel's bytes are kept: 2 or 4, as the format has it.
            encoded.resize(bytes);
            int pitch = 0;
            // Must follow the reading of the encoding, as it overwrites the whole target. The seed
            // moves on here, so the next case gets both new noise and a new colour.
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
                    // Outside the cleared area the wanted bytes are the noise from before, so a
                    // clear that spills over by one pixel fails. Row padding is not compared,
                    // since x stops at kW.
                    const uint8_t* want =
                        inside && in_rect ? encoded.data() : &before[y * pitch + x * bytes];
                    ASSERT_EQ(std::memcmp(&after[y * pitch + x * bytes], want, bytes), 0)
                        << "pixel " << x << "," << y;
                }
        }
        target->Release();
    }
}

// Depth buffers of several sizes under runs of depth clears (values, rectangles, viewports)
// and of draws that do or do not write depth, each compared after every step with a plain
// model: a clear sets clamp(z) on its rectangles inside the viewport and the buffer, a draw
// with depth test and writes on stores its z where its test passes. First, for each buffer and
// side, a draw, a clear to the first value that leaves out a strip on that side and a whole
// clear to it; then a random run.
TEST_F(D3d9ClearPresent, DepthBuffersHoldWhatEveryClearAndDrawLeft) {
    constexpr int kW = 13, kH = 7;
    MakeDevice(D3DFMT_X8R8G8B8, kW, kH);
    // A depth surface paired with the values it should hold. want is row by row with w values a
    // row and no padding; the destructor gives back the surface if one was made.
    struct Buffer {
        UINT w, h;
        IDirect3DSurface9* surface = nullptr;
        std::vector<float> want;
        ~Buffer() {
            if (surface) surface->Release();
        }
    };
    // One buffer as large as the render target, one larger both ways and one smaller both ways, so
    // that clipping by the target and clipping by the buffer are each met.
    Buffer buffers[] = {{kW, kH}, {16, 8}, {9, 5}};
    for (Buffer& b : buffers) {
        ASSERT_EQ(device_->CreateDepthStencilSurface(b.w, b.h, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0,
                                                     TRUE, &b.surface, nullptr),
                  D3D_OK);
        // A new buffer is expected to hold 1.0 throughout. The first check already depends on
        // this, since it compares the buffers that have not been bound yet as well.
        b.want.assign(size_t(b.w) * b.h, 1.0f);
    }
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // clear and draw update the model of this buffer and do not test it for null, so bind has to
    // come first. The random run starts with the last buffer still bound from the loop before it.
    Buffer* bound = nullptr;
    auto bind = [&](Buffer& b) {
        bound = &b;
        ASSERT_EQ(device_->SetDepthStencilSurface(b.surface), D3D_OK);
    };
    const D3DVIEWPORT9 whole{0, 0, kW, kH, 0, 1};
    auto in_view = [](const D3DVIEWPORT9& vp, int x, int y) {
        return x >= int(vp.X) && x < int(vp.X + vp.Width) && y >= int(vp.Y) &&
               y < int(vp.Y + vp.Height);
    };
    // No rectangles: the whole viewport.
    auto clear = [&](float z, const std::vector<D3DRECT>& rects, const D3DVIEWPORT9& vp,
                     bool target) {
        ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
        ASSERT_EQ(
            device_->Clear(static_cast<DWORD>(rects.size()), rects.empty() ? nullptr : rects.data(),
                           D3DCLEAR_ZBUFFER | (target ? D3DCLEAR_TARGET : 0), 0, z, 0),
            D3D_OK);
        // Clamps 2.0 to 1.0 and -1.0 to 0.0. For -0.0 both comparisons are false, so it stays
        // -0.0, and check tells it from 0.0.
        const float stored = z < 0 ? 0.0f : z > 1 ? 1.0f : z;
        // Pixels beyond the 13x7 render target must keep their depth even where the buffer goes
        // on: in the 16x8 buffer, columns 13 to 15 and row 7 are never changed by a clear.
        for (int y = 0; y < int(bound->h) && y < kH; ++y)
            for (int x = 0; x < int(bound->w) && x < kW; ++x) {
                bool in_rect = rects.empty();
                for (const D3DRECT& r : rects)
                    in_rect |= x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2;
                if (in_view(vp, x, y) && in_rect) bound->want[y * bound->w + x] = stored;
            }
    };
    // A quad with corners in either order: drawn either way round it covers the same pixels.
    auto draw = [&](float z, D3DRECT r, const D3DVIEWPORT9& vp, bool test, bool write, bool less) {
        ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
        device_->SetRenderState(D3DRS_ZENABLE, test ? D3DZB_TRUE : D3DZB_FALSE);
        device_->SetRenderState(D3DRS_ZWRITEENABLE, write ? TRUE : FALSE);
        device_->SetRenderState(D3DRS_ZFUNC, less ? D3DCMP_LESS : D3DCMP_ALWAYS);
        const float l = float(r.x1), t = float(r.y1), rr = float(r.x2), bb = float(r.y2);
        // Two triangles that share the diagonal from (l, bb) to (rr, t). The corners go in
        // unsorted, so a rectangle with x1 above x2 is drawn with the opposite winding.
        DrawColor({{l, t, z, 1, 0xFF102030},
                   {rr, t, z, 1, 0xFF102030},
                   {l, bb, z, 1, 0xFF102030},
                   {rr, bb, z, 1, 0xFF102030},
                   {l, bb, z, 1, 0xFF102030},
                   {rr, t, z, 1, 0xFF102030}},
                  D3DPT_TRIANGLELIST, 2);
        // Sorted only after the draw, for the model's sake: {9, 1, 5, 4} becomes {5, 1, 9, 4} and
        // covers x from 5 to 8.
        r = {std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2),
             std::max(r.y1, r.y2)};
        // Switching the depth test off also stops depth writes, so write alone changes nothing in
        // the model.
        if (test && write)
            for (int y = std::max(0, r.y1); y < std::min<int>(r.y2, int(bound->h)); ++y)
                for (int x = std::max(0, r.x1); x < std::min<int>(r.x2, int(bound->w)); ++x) {
                    float& d = bound->want[y * bound->w + x];
                    // With less set, an equal depth does not pass: drawing 0.5 over 0.5 keeps the
                    // old value. Without it the compare is ALWAYS and z is stored whatever was
                    // there.
                    if (x < kW && y < kH && in_view(vp, x, y) && (!less || z < d)) d = z;
                }
    };
    auto check = [&] {
        for (const Buffer& b : buffers) {
            // Reads the stored depths straight from the surface object instead of through a lock.
            // The buffers not bound are compared too, so a write to the wrong one is noticed.
            const auto& got = static_cast<d3d9::Surface*>(b.surface)->image.depth;
            ASSERT_EQ(got.size(), b.want.size());
            // Compared bit by bit, so 0.0 and -0.0 count as different.
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(std::memcmp(&got[i], &b.want[i], sizeof(float)), 0)
                    << (&b - buffers) << ": " << i % b.w << "," << i / b.w << " holds " << got[i]
                    << ", not " << b.want[i];
        }
    };

    const D3DVIEWPORT9 inner{2, 1, 8, 5, 0, 1};
    // Three buffers, four sides and two viewports make 24 rounds. Each ends with a whole clear,
    // but with the inner viewport the draw at 0.5 reaches just a part of the buffer.
    for (Buffer& b : buffers)
        for (int side = 0; side < 4; ++side)
            for (const D3DVIEWPORT9& vp : {whole, inner}) {
                SCOPED_TRACE(testing::Message() << "buffer " << (&b - buffers) << " side " << side
                                                << " viewport " << vp.X);
                bind(b);
                draw(0.5f, {-1, -1, 20, 20}, vp, true, true, false);
                check();
                // Starts larger than any of the buffers; one side is then pulled in so that one
                // row or column of the drawn area stays out of the clear.
                D3DRECT most{-1, -1, 20, 20};
                const LONG x1 = LONG(vp.X), y1 = LONG(vp.Y);
                // The last column both in the viewport and in the buffer. For the inner viewport
                // and the 9x5 buffer that is min(10, 9) - 1 = 8. As a right edge it is exclusive,
                // so column 8 is left at 0.5.
                const LONG x2 = std::min<LONG>(LONG(vp.X + vp.Width), LONG(b.w)) - 1;
                const LONG y2 = std::min<LONG>(LONG(vp.Y + vp.Height), LONG(b.h)) - 1;
                (side == 0   ? most.x1
                 : side == 1 ? most.y1
                 : side == 2 ? most.x2
                             : most.y2) = side == 0   ? x1 + 1
                                          : side == 1 ? y1 + 1
                                          : side == 2 ? x2
                                                      : y2;
                clear(1.0f, {most}, whole, false);
                check();
                // Same value as the clear before it, but not a repeat: the strip left at 0.5 still
                // has to change. A shortcut that took the buffer as already cleared to 1.0 would
                // fail the next check.
                clear(1.0f, {}, whole, false);
                check();
            }

    // Clears pick from all eight values, draws just from the first four. The value 1.0 is listed
    // twice, which makes it come up more often.
    const float values[] = {1.0f, 0.0f, 1.0f, 0.5f, -0.0f, 2.0f, -1.0f, 0.75f};
    std::mt19937 rng(61);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Edges on and around the buffers' and the target's edges.
    auto random_rect = [&] {
        const LONG xs[] = {-2, 0, 1, 5, 8, 9, 12, 13, 16, 18};
        const LONG ys[] = {-2, 0, 1, 3, 4, 5, 6, 7, 8, 10};
        // Corners come in any order. The clear model treats a reversed rectangle as empty, while
        // draw sorts it. Braces fix the order of the four picks, so the run is the same with each
        // compiler.
        return D3DRECT{xs[pick(10)], ys[pick(10)], xs[pick(10)], ys[pick(10)]};
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // One step in eight changes the buffer, four in eight clear and three in eight draw.
        const int what = pick(8);
        if (what == 0) {
            bind(buffers[pick(3)]);
            continue;
        }
        // Viewports mostly whole, as the library's clears have them.
        D3DVIEWPORT9 vp = whole;
        if (pick(3) == 0) {
            vp.X = pick(kW);
            vp.Y = pick(kH);
            // Keeps the viewport inside the target and at least one pixel wide: with X = 12,
            // pick(1) is 0 and the width is 1.
            vp.Width = 1 + pick(kW - vp.X);
            vp.Height = 1 + pick(kH - vp.Y);
        }
        if (what <= 4) {
            const float z = values[pick(8)];
            std::vector<D3DRECT> rects;
            if (pick(2) == 0)
                for (int n = 1 + pick(2); n > 0; --n) rects.push_back(random_rect());
            clear(z, rects, vp, pick(2) != 0);
        } else {
            const float z = values[pick(4)];
            const bool test = pick(4) != 0, write = pick(4) != 0, less = pick(2) == 0;
            draw(z, random_rect(), vp, test, write, less);
        }
        check();
    }
    // The device lets go of the last bound buffer before the Buffer destructors release their
    // surfaces.
    device_->SetDepthStencilSurface(nullptr);
}

TEST_F(D3d9ClearPresent, UnscaledPresentShowsEachPixelWithoutItsFourthByte) {
    std::vector<host::Frame> frames;
    // The hook keeps a reference to the local frames, so it has to be taken off again before the
    // test returns.
    d3d9::SetPresentHook([&](HWND, const host::Frame& f) { frames.push_back(f); });
    uint32_t seed = 5;
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8})
        for (UINT width = 1; width <= 11; ++width) {
            SCOPED_TRACE("format " + std::to_string(format) + " width " + std::to_string(width));
            MakeDevice(format, width, 3);
            int pitch = 0;
            const std::vector<uint8_t> bb = Noise(BackBuffer(), seed++, &pitch);
            // Rows are found by the surface's pitch, which need not be width * 4. The fourth byte
            // in memory is the top byte of the little-endian value, and the mask clears it.
            auto shown = [&](LONG x, LONG y) {
                uint32_t v;
                std::memcpy(&v, &bb[y * pitch + x * 4], 4);
                return v & 0x00FFFFFFu;
            };
            // Emptied for each width, so frames[0] is the whole present and frames[1] the partial
            // one.
            frames.clear();
            ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            ASSERT_EQ(frames.size(), 1u);
            for (LONG y = 0; y < 3; ++y)
                for (LONG x = 0; x < LONG(width); ++x)
                    ASSERT_EQ(frames[0].pixels[y * width + x], shown(x, y)) << x << "," << y;
            // A part moved by its rectangles: the window pixel at (x, y) of the destination
            // shows the source pixel as far into the source rectangle.
            if (width >= 3) {
                // Both rectangles are the same size, so nothing is scaled. For width 5 they are
                // {1, 1, 5, 3} and {0, 0, 4, 2}: window pixel (0, 0) shows back-buffer pixel (1,
                // 1).
                const RECT from{1, 1, LONG(width), 3}, to{0, 0, LONG(width) - 1, 2};
                ASSERT_EQ(device_->Present(&from, &to, nullptr, nullptr), D3D_OK);
                for (LONG y = 0; y < 2; ++y)
                    for (LONG x = 0; x < LONG(width) - 1; ++x)
                        ASSERT_EQ(frames[1].pixels[y * width + x], shown(x + 1, y + 1))
                            << x << "," << y;
            }
            // Each width needs its own back buffer, so the device and then its object are released
            // before MakeDevice runs again.
            device_->Release();
            d3d_->Release();
            device_ = nullptr;
            d3d_ = nullptr;
        }
    d3d9::SetPresentHook(nullptr);
}

}  // namespace
}  // namespace d3d9_test
