// The vector span kernels against the plain per-pixel loop, at every vector level the processor
// runs; and rectangles drawn by the span road against the triangle rasterizer.
#include <array>
#include <random>

#include "platform/d3d9/spans.h"
#include "tests/platform/d3d9_fixture.h"

namespace d3d9_test {
namespace {

using d3d9::SpanBlend;
using d3d9::SpanLevel;

constexpr SpanLevel kVectorLevels[] = {SpanLevel::Sse2, SpanLevel::Avx2, SpanLevel::Avx512};

// The levels this processor runs; the cap goes back to the widest at the end of the test.
std::vector<SpanLevel> RunnableLevels() {
    std::vector<SpanLevel> out;
    for (SpanLevel l : kVectorLevels)
        if (l <= d3d9::ProcessorSpanLevel()) out.push_back(l);
    return out;
}

struct LevelCapReset {
    ~LevelCapReset() { d3d9::LimitSpanLevel(SpanLevel::Avx512); }
};

bool Wide(D3DFORMAT f) {
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
}

// Alpha test tables as the device makes them from a compare and a reference, and one that is
// no range (the kernels then hand the job to the plain loop).
std::array<uint8_t, 256> PassTable(int kind) {
    std::array<uint8_t, 256> t{};
    for (int a = 0; a < 256; ++a) {
        switch (kind) {
            case 0:
                t[a] = 1;
                break;
            case 1:
                t[a] = a > 16;  // greater than 16, as the library keys transparent graphs
                break;
            case 2:
                t[a] = a < 128;
                break;
            case 3:
                t[a] = a != 200;
                break;
            case 4:
                t[a] = a >= 255;
                break;
            default:
                t[a] = (a / 7) % 2;
                break;
        }
    }
    return t;
}
constexpr int kPassKinds = 6;

// Every blend, source and target format, stage constant (white, alpha only, vertex colours with
// 0 and 255 channels), constant alpha or texel alpha and pass table, over spans 1 to 70 pixels
// wide that start at every alignment, read as a run of texels, shrunk, mirrored, from one texel
// or enlarged up to the row's last texel: each vector level writes exactly the bytes the plain
// loop writes, and no others.
TEST(D3d9Spans, VectorKernelsMatchThePlainLoop) {
    LevelCapReset reset;
    const D3DFORMAT sources[] = {D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                 D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    const D3DFORMAT targets[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    const SpanBlend blends[] = {SpanBlend::Copy, SpanBlend::Alpha, SpanBlend::Add,
                                SpanBlend::RevSubtract, SpanBlend::Multiply};
    const uint32_t constants[] = {0xFFFFFFFF, 0x80FFFFFF, 0x00FFFFFF, 0xFF000000,
                                  0xA0C08040, 0x00000000, 0x01FF00FE, 0xFE7F80FF};
    constexpr int kTexW = 96, kTexH = 5, kH = 3, kDstW = 80;
    std::mt19937 rng(61);
    // Texel alphas 0, 255, 1, 254, 128 and anything; target bytes anything, the alpha byte of
    // a target without alpha too.
    std::vector<uint8_t> texels(kTexW * kTexH * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
        const uint8_t edge[] = {0, 255, 1, 254, 128};
        texels[i] = static_cast<uint8_t>(rng());
        if (i % 4 == 3 && (i / 4) % 3 != 0) texels[i] = edge[(i / 4) % 5];
        if (i % 4 != 3 && (i / 4) % 11 == 0) texels[i] = (i / 4) % 2 ? 255 : 0;
    }
    std::vector<uint8_t> target(kDstW * 4 * (kH + 2));
    for (auto& b : target) b = static_cast<uint8_t>(rng());
    std::vector<int> cols(kDstW);
    const int rows[kH] = {2, 0, 4};
    for (SpanLevel level : RunnableLevels()) {
        for (D3DFORMAT src : sources) {
            for (D3DFORMAT dst : targets) {
                for (SpanBlend blend : blends) {
                    for (uint32_t k : constants) {
                        for (int width = 1; width <= 70; ++width) {
                            const int shift = width % 4, reading = width % 5;
                            const int pass_kind = width % kPassKinds;
                            const bool texture_alpha = (width / 4) % 2 == 0;
                            for (int x = 0; x < width; ++x)
                                cols[x] = reading == 0   ? x + 3
                                          : reading == 1 ? (x * 5) / 4
                                          : reading == 2 ? 90 - x
                                          : reading == 3 ? 7
                                                         : kTexW - 1 - ((width - 1 - x) * 2) / 3;
                            auto pass = PassTable(pass_kind);
                            if (blend != SpanBlend::Copy && blend != SpanBlend::Multiply)
                                pass[0] = 0;
                            const bool alpha_test = pass_kind != 0;
                            SCOPED_TRACE(testing::Message()
                                         << "level " << static_cast<int>(level) << " source " << src
                                         << " target " << dst << " blend "
                                         << static_cast<int>(blend) << " k " << std::hex << k
                                         << std::dec << " width " << width);
                            d3d9::SpanJob job;
                            job.src = texels.data();
                            job.src_pitch = kTexW * (Wide(src) ? 4 : 2);
                            job.dst_pitch = kDstW * (Wide(dst) ? 4 : 2);
                            job.width = width;
                            job.height = kH;
                            job.cols = cols.data();
                            job.rows = rows;
                            job.k = k;
                            job.alpha_or = texture_alpha ? 0 : 0xFF;
                            job.pass = pass.data();
                            job.src_format = src;
                            job.dst_format = dst;
                            std::vector<uint8_t> out[2];
                            for (int vector = 0; vector < 2; ++vector) {
                                out[vector] = target;
                                job.dst = out[vector].data() + job.dst_pitch +
                                          shift * (Wide(dst) ? 4 : 2);
                                d3d9::SpanKernel kernel;
                                if (vector) {
                                    ASSERT_EQ(d3d9::LimitSpanLevel(level), level);
                                    kernel = d3d9::PickSpanKernel(src, dst, blend, k, alpha_test,
                                                                  texture_alpha);
                                } else {
                                    kernel = d3d9::PlainSpanKernel(src, dst, blend, k);
                                }
                                ASSERT_NE(kernel, nullptr);
                                kernel(job);
                            }
                            ASSERT_EQ(out[0], out[1]);
                        }
                    }
                }
            }
        }
    }
}

// A texture drawn onto itself, each row read where it is written: the vector levels draw pixel
// by pixel then, as the plain loop does.
TEST(D3d9Spans, KernelsReadingTheirOwnTargetKeepThePixelOrder) {
    LevelCapReset reset;
    constexpr int kW = 40, kH = 6;
    std::vector<uint8_t> image(kW * kH * 4);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<int> cols(kW - 3);
    for (int x = 0; x < kW - 3; ++x) cols[x] = x;
    const int rows[] = {0, 1, 2, 3};
    for (SpanLevel level : RunnableLevels()) {
        for (SpanBlend blend : {SpanBlend::Copy, SpanBlend::Alpha, SpanBlend::Multiply}) {
            std::vector<uint8_t> out[2];
            for (int vector = 0; vector < 2; ++vector) {
                out[vector] = image;
                d3d9::SpanJob job;
                job.src = out[vector].data();
                job.src_pitch = kW * 4;
                job.dst = out[vector].data() + 3 * 4;  // 3 pixels right of what it reads
                job.dst_pitch = kW * 4;
                job.width = kW - 3;
                job.height = 4;
                job.cols = cols.data();
                job.rows = rows;
                job.k = 0xC0FF8040;
                std::array<uint8_t, 256> pass;
                pass.fill(1);
                if (blend == SpanBlend::Alpha) pass[0] = 0;
                job.pass = pass.data();
                job.src_format = job.dst_format = D3DFMT_A8R8G8B8;
                d3d9::LimitSpanLevel(level);
                auto kernel =
                    vector ? d3d9::PickSpanKernel(D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, blend, job.k,
                                                  false, true)
                           : d3d9::PlainSpanKernel(D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, blend, job.k);
                kernel(job);
            }
            EXPECT_EQ(out[0], out[1])
                << "level " << static_cast<int>(level) << " blend " << static_cast<int>(blend);
        }
    }
}

class D3d9SpanRoad : public DeviceTest {};

// Rectangles as a program draws them, at random and at edge positions (whole pixels, the
// library's half-pixel offset, quarter pixels, past the target and the scissor rectangle),
// unscaled, scaled and mirrored, under a viewport and a scissor rectangle: the span road at
// each vector level covers the same pixels with the same colours as the triangle rasterizer.
TEST_F(D3d9SpanRoad, RectanglesMatchTheTriangleRasterizer) {
    LevelCapReset reset;
    struct Blend {
        const char* name;
        DWORD src, dst, op;
    };
    const Blend blends[] = {{"alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                            {"add", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                            {"revsub", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                            {"multiply", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD}};
    const D3DFORMAT targets[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5};
    std::vector<uint32_t> texels(32 * 32);
    std::mt19937 rng(7);
    for (auto& t : texels) {
        t = static_cast<uint32_t>(rng());
        if (t % 5 == 0) t &= 0x00FFFFFF;
        if (t % 7 == 0) t |= 0xFF000000;
    }
    // Positions: 1:1 at whole and half pixels, random fractions, scaled, mirrored, clipped.
    struct Rect {
        float l, t, r, b, u0, v0, u1, v1;
        int texture = 0;    // 1: a texture half as wide
        bool wrap = false;  // u wraps rather than clamps
    };
    std::vector<Rect> rects = {{3.5f, 4.5f, 35.5f, 36.5f, 0, 0, 1, 1},
                               {10, 10, 42, 42, 0, 0, 1, 1},
                               {-5.5f, -7.5f, 26.5f, 24.5f, 0, 0, 1, 1},
                               {50.25f, 40.75f, 82.25f, 72.75f, 0, 0, 1, 1},
                               {20.5f, 5.5f, 84.5f, 69.5f, 0, 0, 1, 1},
                               {40.5f, 30.5f, 8.5f, 50.5f, 0, 0, 1, 1},
                               {12.5f, 60.5f, 44.5f, 28.5f, 1, 1, 0, 0},
                               {0.5f, 0.5f, 1.5f, 1.5f, 0, 0, 1.0f / 32, 1.0f / 32},
                               {30.5f, 20.5f, 31.5f, 58.5f, 0.5f, 0, 0.53125f, 1}};
    for (int i = 0; i < 40; ++i) {
        auto f = [&](int lo, int hi) {
            return lo + static_cast<float>(rng() % ((hi - lo) * 8)) / 8.0f;
        };
        float l = f(-20, 70), t = f(-20, 70);
        float w = i % 2 ? 32 : f(1, 50), h = i % 2 ? 32 : f(1, 50);
        rects.push_back({l, t, l + w, t + h, 0, 0, i % 3 ? 1.0f : 0.5f, 1});
    }
    // Sprites as a program draws them, one after another: each rectangle differs from the one
    // before in one thing only (its place by whole pixels, its sub-pixel place, its length, its
    // texture coordinates, its texture's width, the addressing of u, the part the clip
    // rectangle cuts off), unscaled and scaled.
    const Rect run[] = {{6.5f, 7.25f, 38.5f, 39.25f, 0, 0, 1, 1},
                        {20.5f, 9.25f, 52.5f, 41.25f, 0, 0, 1, 1},
                        {6.5f, 7.25f, 54.5f, 55.25f, 0, 0, 1, 1},
                        {20.5f, 9.25f, 68.5f, 57.25f, 0, 0, 1, 1},
                        {20.25f, 9.25f, 68.25f, 57.25f, 0, 0, 1, 1},
                        {20.25f, 9.5f, 68.25f, 57.5f, 0, 0, 1, 1},
                        {20.25f, 9.5f, 68.5f, 57.75f, 0, 0, 1, 1},
                        {20.25f, 9.5f, 68.5f, 57.75f, 0, 0, 0.75f, 0.75f},
                        {20.25f, 9.5f, 68.5f, 57.75f, 0.25f, 0.25f, 0.75f, 0.75f},
                        {20.25f, 9.5f, 68.5f, 57.75f, 0.25f, 0.25f, 0.75f, 0.75f, 1},
                        {20.25f, 9.5f, 68.5f, 57.75f, -0.25f, 0.25f, 0.75f, 0.75f, 1},
                        {20.25f, 9.5f, 68.5f, 57.75f, -0.25f, 0.25f, 0.75f, 0.75f, 1, true},
                        {-10.5f, -12.5f, 90.5f, 88.5f, 0, 0, 1, 1},
                        {-11.5f, -13.5f, 89.5f, 87.5f, 0, 0, 1, 1},
                        {60.5f, 9.25f, 108.5f, 57.25f, 0, 0, 1, 1},
                        {20.5f, 9.25f, 68.5f, 57.25f, 0, 0, 1, 1}};
    rects.insert(rects.end(), std::begin(run), std::end(run));
    for (SpanLevel level : RunnableLevels()) {
        for (D3DFORMAT dst : targets) {
            for (const auto& b : blends) {
                for (int variant = 0; variant < 3; ++variant) {
                    SCOPED_TRACE(testing::Message()
                                 << "level " << static_cast<int>(level) << " target " << dst << " "
                                 << b.name << " variant " << variant);
                    std::vector<uint8_t> result[2];
                    for (int generic = 0; generic < 2; ++generic) {
                        host::SetSwitch("d3d9.raster.generic", generic);
                        d3d9::LimitSpanLevel(level);
                        MakeDevice(dst, 80, 72);
                        IDirect3DTexture9* tex[] = {MakeTexture(D3DFMT_A8R8G8B8, 32, 32, texels),
                                                    MakeTexture(D3DFMT_A8R8G8B8, 16, 32, texels)};
                        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
                        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                        device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                        device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
                        device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
                        device_->SetRenderState(D3DRS_ALPHATESTENABLE, variant == 2);
                        device_->SetRenderState(D3DRS_ALPHAREF, 16);
                        device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                        device_->SetRenderState(D3DRS_SRCBLEND, b.src);
                        device_->SetRenderState(D3DRS_DESTBLEND, b.dst);
                        device_->SetRenderState(D3DRS_BLENDOP, b.op);
                        Clear(0x80604020);
                        D3DVIEWPORT9 vp{2, 3, 75, 66, 0, 1};
                        device_->SetViewport(&vp);
                        RECT scissor{5, 1, 71, 65};
                        device_->SetScissorRect(&scissor);
                        device_->SetRenderState(D3DRS_SCISSORTESTENABLE, variant != 1);
                        for (size_t i = 0; i < rects.size(); ++i) {
                            const Rect& r = rects[i];
                            device_->SetTexture(0, tex[r.texture]);
                            device_->SetSamplerState(0, D3DSAMP_ADDRESSU,
                                                     r.wrap ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
                            const DWORD colors[] = {0xFFFFFFFF, 0xA0C08040, 0x00FFFFFF, 0xFF00FF80,
                                                    0x80FFFFFF};
                            DrawTex(Quad(r.l, r.t, r.r, r.b, colors[(i + variant) % 5], r.u0, r.v0,
                                         r.u1, r.v1));
                        }
                        D3DLOCKED_RECT lr;
                        ASSERT_EQ(BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
                        const uint8_t* bytes = static_cast<const uint8_t*>(lr.pBits);
                        result[generic].assign(bytes, bytes + lr.Pitch * 72);
                        BackBuffer()->UnlockRect();
                        for (IDirect3DTexture9* t : tex) t->Release();
                        device_->Release();
                        d3d_->Release();
                        device_ = nullptr;
                        d3d_ = nullptr;
                    }
                    ASSERT_EQ(result[0], result[1]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace d3d9_test
