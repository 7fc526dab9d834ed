// What the software device draws: coverage, lines, clipping, texture stages, alpha test, blending,
// sampling and the writes into 16-bit and 32-bit targets, each against a formula of its own.
#include <algorithm>
#include <functional>
#include <string>

#include "tests/platform/d3d9_fixture.h"

namespace d3d9_test {
namespace {

// The helpers work on device_ directly, so a test calls MakeDevice before any of them. State they
// set stays on that device until something sets it again.
class D3d9Raster : public DeviceTest {
  protected:
    // Every draw adds 1 to the blue channel of the pixels it covers.
    void CountingBlend() {
        // ONE / ONE blending adds the source to what is there, and stage 0 passes the vertex
        // colour through. The count holds only if the vertices have blue 1 and the target was
        // cleared to 0 before the draw.
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }

    // Pixels of the 64x64 target whose blue channel is 1, and the largest count seen.
    std::vector<std::pair<int, int>> Covered(int* max_count = nullptr) {
        // The scan runs row by row, so the list is ordered by y and then x. Tests that compare it
        // with a list in another order must sort that list first.
        std::vector<std::pair<int, int>> out;
        int top = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                int n = static_cast<int>(Pixel(x, y) & 255);
                top = std::max(top, n);
                // A centre drawn twice has blue 2 and drops out of the list, so a comparison with
                // expected pixels fails for doubles as well as for gaps. max_count tells the two
                // apart.
                if (n == 1) out.push_back({x, y});
            }
        if (max_count) *max_count = top;
        return out;
    }

    void UntexturedStage(DWORD cop, DWORD ca1, DWORD ca2, DWORD aop, DWORD aa1, DWORD aa2) {
        // Arguments come as colour operation with its two arguments, then the same for alpha.
        // Stage 0 alone is touched; its result argument and the later stages keep what they had.
        device_->SetTextureStageState(0, D3DTSS_COLOROP, cop);
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, ca1);
        device_->SetTextureStageState(0, D3DTSS_COLORARG2, ca2);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, aop);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, aa1);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, aa2);
    }

    void FillRect(float l, float t, float r, float b, DWORD color) {
        // The triangles are left-top, right-top, left-bottom and right-bottom, left-bottom,
        // right-top. Both run clockwise on the screen, so one cull mode treats them alike, and
        // they share the diagonal, whose centres must be drawn once. Pixel centres lie on whole
        // coordinates, so corners 2 and 6 cover 2 to 5.
        DrawColor({{l, t, 0, 1, color},
                   {r, t, 0, 1, color},
                   {l, b, 0, 1, color},
                   {r, b, 0, 1, color},
                   {l, b, 0, 1, color},
                   {r, t, 0, 1, color}},
                  D3DPT_TRIANGLELIST, 2);
    }
};

TEST_F(D3d9Raster, TrianglesSharingEdgesCoverEachCentreOnce) {
    struct Shape {
        const char* name;
        std::vector<ColorVertex> v;
        size_t pixels;  // expected count of covered centres, 0 = only check "never twice"
    };
    const DWORD c = 0x00000001;
    // Same vertex order as FillRect, but returned as a list so that a shape can be drawn and
    // counted in the common loop.
    auto quad = [&](float l, float t, float r, float b) {
        return std::vector<ColorVertex>{{l, t, 0, 1, c}, {r, t, 0, 1, c}, {l, b, 0, 1, c},
                                        {r, b, 0, 1, c}, {l, b, 0, 1, c}, {r, t, 0, 1, c}};
    };
    std::vector<ColorVertex> fan;
    // Eight separate 45 degree slices around a centre that lies on no pixel centre. Neighbours
    // compute their shared rim point from the same expression, which gives the same float; a point
    // differing in its last bit could open a gap or an overlap along the edge.
    for (int i = 0; i < 8; ++i) {
        double a0 = i * 3.14159265358979 / 4, a1 = (i + 1) * 3.14159265358979 / 4;
        fan.push_back({31.3f, 30.7f, 0, 1, c});
        fan.push_back({static_cast<float>(31.3 + 20 * std::cos(a0)),
                       static_cast<float>(30.7 + 20 * std::sin(a0)), 0, 1, c});
        fan.push_back({static_cast<float>(31.3 + 20 * std::cos(a1)),
                       static_cast<float>(30.7 + 20 * std::sin(a1)), 0, 1, c});
    }
    // The integer box takes columns 2 to 6 and rows 3 to 8, so 5 x 6 centres. The half-offset box
    // takes columns 10 to 13 and rows 20 and 21, so 4 x 2. The diamond's edges pass exactly
    // through centres, which puts the tie rule to work on its outline and on the shared diagonal.
    const Shape shapes[] = {
        {"integer box", quad(2, 3, 7, 9), 5 * 6},
        {"half-offset box", quad(9.5f, 19.5f, 13.5f, 21.5f), 4 * 2},
        {"diamond on centres",
         {{10, 0, 0, 1, c},
          {20, 10, 0, 1, c},
          {0, 10, 0, 1, c},
          {20, 10, 0, 1, c},
          {10, 20, 0, 1, c},
          {0, 10, 0, 1, c}},
         0},
        {"fan", fan, 0},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        MakeDevice();
        CountingBlend();
        Clear(0);
        DrawColor(s.v, D3DPT_TRIANGLELIST, static_cast<UINT>(s.v.size() / 3));
        int max_count = 0;
        auto covered = Covered(&max_count);
        // The largest count alone rejects an overlap (2) and an empty draw (0). A missing centre
        // inside a shape shows up in the size check, which runs where a count is given.
        EXPECT_EQ(max_count, 1) << "a centre was drawn twice or never";
        if (s.pixels) {
            EXPECT_EQ(covered.size(), s.pixels);
        }
        // The loop makes a new device for the next shape, so this one is released here, the device
        // before the d3d_ object, and the pointers are cleared so that none is left to a released
        // object.
        device_->Release();
        d3d_->Release();
        device_ = nullptr;
        d3d_ = nullptr;
    }
}

TEST_F(D3d9Raster, CentresOnEdgesBelongToTopAndLeftEdgesOnly) {
    MakeDevice();
    CountingBlend();
    Clear(0);
    // A box on integer corners: its left and top rows of centres are in, right and bottom out.
    FillRect(2, 2, 6, 6, 1);
    auto covered = Covered();
    // Thanks to the row order of Covered, the first entry is the top left pixel and the last one
    // the bottom right pixel.
    EXPECT_EQ(covered.front(), (std::pair<int, int>{2, 2}));
    EXPECT_EQ(covered.back(), (std::pair<int, int>{5, 5}));
    Clear(0);
    // The slanted edges are x = 10 - y and x = 10 + y. Row 9 therefore meets them exactly at the
    // centres 1 and 19, the ties that the left and right edge checks below look at.
    DrawColor({{10, 0, 0, 1, 1}, {20, 10, 0, 1, 1}, {0, 10, 0, 1, 1}}, D3DPT_TRIANGLELIST, 1);
    // The bottom edge (y = 10) is left out, and so is the apex, which lies on the right edge too.
    EXPECT_EQ(Pixel(10, 9) & 255, 1u);
    EXPECT_EQ(Pixel(10, 10) & 255, 0u);
    EXPECT_EQ(Pixel(10, 0) & 255, 0u);
    EXPECT_EQ(Pixel(10, 1) & 255, 1u);
    EXPECT_EQ(Pixel(1, 9) & 255, 1u);   // on the left edge
    EXPECT_EQ(Pixel(19, 9) & 255, 0u);  // on the right edge
}

TEST_F(D3d9Raster, LinesLeaveOutTheirLastPixel) {
    struct Case {
        float x0, y0, x1, y1;
        std::vector<std::pair<int, int>> pixels;
    };
    // An end is rounded to its nearest pixel and that pixel is left out: 9.9 ends at 10, so 9 is
    // still drawn, and 8.9 ends at 9, so 8 is the last. From (0, 0) to (4, 2) the rows are 0, 0.5,
    // 1, 1.5, and halves go up, giving 0, 1, 1, 2. A line that starts where it ends draws nothing.
    const Case cases[] = {
        {0,
         0,
         10,
         0,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
        {0,
         0,
         9.9f,
         0,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
        {4, 1, 0, 1, {{4, 1}, {3, 1}, {2, 1}, {1, 1}}},
        {5, 5, 5, 8.9f, {{5, 5}, {5, 6}, {5, 7}, {5, 8}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {7, 7, 7, 7, {}},
    };
    MakeDevice();
    CountingBlend();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        Clear(0);
        DrawColor({{c.x0, c.y0, 0, 1, 1}, {c.x1, c.y1, 0, 1, 1}}, D3DPT_LINELIST, 1);
        auto covered = Covered();
        auto expected = c.pixels;
        // The cases list pixels in the order the line runs, for example right to left, while
        // Covered reports rows from the top. Sorting by y and then x brings both into one order.
        std::sort(expected.begin(), expected.end(), [](auto a, auto b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(covered, expected);
    }
}

TEST_F(D3d9Raster, DrawsAndClearsStayInsideTheViewport) {
    MakeDevice();
    // The clear comes before SetViewport because a clear is itself limited to the viewport. Done
    // later, it would leave the outside pixels undefined for the comparison with black.
    Clear(0xFF000000);
    D3DVIEWPORT9 vp{8, 4, 16, 20, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
    UntexturedStage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                    D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    FillRect(-100, -100, 1000, 1000, 0xFFFFFFFF);
    // A point and a line beyond the edges are cut as well.
    DrawColor({{40, 40, 0, 1, 0xFFFFFFFF}}, D3DPT_POINTLIST, 1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // X 8 with width 16 gives columns 8 to 23, and Y 4 with height 20 gives rows 4 to 23.
            // The far edges are exclusive.
            bool inside = x >= 8 && x < 24 && y >= 4 && y < 24;
            ASSERT_EQ(Pixel(x, y) & 0xFFFFFF, inside ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    Clear(0xFF0000FF);
    // (8, 4) is the first pixel inside and (7, 4) its neighbour outside, which keeps the black of
    // the first clear.
    EXPECT_EQ(Pixel(8, 4) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Pixel(7, 4) & 0xFFFFFF, 0u);
    // A viewport off the target is refused and the old one stays.
    D3DVIEWPORT9 bad{60, 0, 10, 10, 0.0f, 1.0f};
    // X 60 plus width 10 reaches 70, beyond the 64 columns of the target. Reading the viewport
    // back proves that the refused call changed nothing.
    EXPECT_EQ(device_->SetViewport(&bad), D3DERR_INVALIDCALL);
    D3DVIEWPORT9 now;
    device_->GetViewport(&now);
    EXPECT_EQ(now.X, 8u);
}

TEST_F(D3d9Raster, BlendFactorsAndOperationsFollowTheFormula) {
    // The format must store alpha: the destination-alpha factors read it from the target, and the
    // loop below compares the alpha channel too.
    MakeDevice(D3DFMT_A8R8G8B8);
    const uint32_t S = 0x60C83214, D = 0xA05078F0, F = 0x40302010;  // source, destination, factor
    auto ch = [](uint32_t c, int i) { return (c >> (24 - 8 * i)) & 255; };  // a, r, g, b
    // The factor of channel i for a blend value, written from the definitions.
    auto factor = [&](DWORD f, int i) -> uint32_t {
        uint32_t sa = ch(S, 0), da = ch(D, 0);
        switch (f) {
            case D3DBLEND_ZERO:
                return 0;
            case D3DBLEND_ONE:
                return 255;
            case D3DBLEND_SRCCOLOR:
                return ch(S, i);
            case D3DBLEND_INVSRCCOLOR:
                return 255 - ch(S, i);
            case D3DBLEND_SRCALPHA:
                return sa;
            case D3DBLEND_INVSRCALPHA:
                return 255 - sa;
            case D3DBLEND_DESTALPHA:
                return da;
            case D3DBLEND_INVDESTALPHA:
                return 255 - da;
            case D3DBLEND_DESTCOLOR:
                return ch(D, i);
            case D3DBLEND_INVDESTCOLOR:
                return 255 - ch(D, i);
            case D3DBLEND_SRCALPHASAT:
                // Source alpha is 96 and 255 minus destination alpha is 95, so the colour factor
                // must be 95. Taking the source alpha without the minimum would be off by one
                // step; the alpha channel uses the full factor.
                return i == 0 ? 255 : std::min(sa, 255 - da);
            case D3DBLEND_BLENDFACTOR:
                return ch(F, i);
            case D3DBLEND_INVBLENDFACTOR:
                return 255 - ch(F, i);
        }
        return 0;
    };
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_BLENDFACTOR, F);
    UntexturedStage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                    D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    const DWORD ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT,
                         D3DBLENDOP_MIN, D3DBLENDOP_MAX};
    for (DWORD op : ops) {
        // The factors are walked as consecutive numbers. The two BOTH values lie inside that range
        // and are skipped because each stands for a pair of factors, which the one-factor formula
        // above cannot express.
        for (DWORD fs = D3DBLEND_ZERO; fs <= D3DBLEND_INVBLENDFACTOR; ++fs) {
            for (DWORD fd = D3DBLEND_ZERO; fd <= D3DBLEND_INVBLENDFACTOR; ++fd) {
                if (fs == D3DBLEND_BOTHSRCALPHA || fs == D3DBLEND_BOTHINVSRCALPHA ||
                    fd == D3DBLEND_BOTHSRCALPHA || fd == D3DBLEND_BOTHINVSRCALPHA)
                    continue;
                SCOPED_TRACE(testing::Message() << "op " << op << " src " << fs << " dest " << fd);
                device_->SetRenderState(D3DRS_BLENDOP, op);
                device_->SetRenderState(D3DRS_SRCBLEND, fs);
                device_->SetRenderState(D3DRS_DESTBLEND, fd);
                Clear(D);
                // The rectangle covers the two centres (0, 0) and (1, 0) of the top row.
                FillRect(0, 0, 2, 1, S);
                uint32_t got = Pixel(1, 0);
                for (int i = 0; i < 4; ++i) {
                    // The products stay undivided, up to 255 x 255 = 65025 each, so that the sum
                    // or difference is rounded once.
                    double s = ch(S, i) * double(factor(fs, i)),
                           d = ch(D, i) * double(factor(fd, i));
                    // The last branch serves REVSUBTRACT. MIN and MAX fall into it as well, but
                    // their value is replaced below.
                    double v = op == D3DBLENDOP_ADD        ? s + d
                               : op == D3DBLENDOP_SUBTRACT ? s - d
                                                           : d - s;
                    // Clamping happens on the undivided scale. Blue with ONE and ONE under ADD is
                    // (20 + 240) x 255 = 66300, cut to 65025, which gives 255; a negative
                    // difference becomes 0 before it reaches an unsigned result.
                    uint32_t want = RoundDiv(std::clamp(v, 0.0, 255.0 * 255.0), 255.0);
                    // MIN and MAX compare the plain channels; the factors play no part, so the
                    // result is the same for every pair in the loop.
                    if (op == D3DBLENDOP_MIN) want = std::min(ch(S, i), ch(D, i));
                    if (op == D3DBLENDOP_MAX) want = std::max(ch(S, i), ch(D, i));
                    ASSERT_EQ(ch(got, i), want) << "channel " << i;
                }
            }
        }
    }
    // BOTHSRCALPHA stands for the source-alpha pair whatever the destination factor says.
    device_->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA);
    // ZERO is chosen so that the pair and the literal setting disagree. Red must be (200 x 96 + 80
    // x 159) / 255 = 125; if the destination factor still counted, it would be 75.
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    Clear(D);
    FillRect(0, 0, 2, 1, S);
    uint32_t a = ch(S, 0);
    EXPECT_EQ(ch(Pixel(0, 0), 1), RoundDiv(ch(S, 1) * double(a) + ch(D, 1) * (255.0 - a), 255.0));
}

TEST_F(D3d9Raster, TextureStageOperationsFollowTheFormula) {
    MakeDevice(D3DFMT_A8R8G8B8);
    const uint32_t Dif = 0xC8643296, TF = 0x5A3CA0FF;
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, TF);
    auto ch = [](uint32_t c, int i) { return (c >> (24 - 8 * i)) & 255; };
    using Fn = std::function<double(double, double)>;
    struct Case {
        DWORD op;
        // Returns the value before rounding, on the 0 to 255 scale. The comparison rounds it once,
        // which matters for the scaled products: red under MODULATE2X is 2 x 100 x 60 / 255 =
        // 47.06, so 47, while doubling the rounded 24 would give 48.
        Fn f;  // of arg1, arg2 and (through capture) the alphas
    };
    // The blend operations weigh by the untouched alphas, 200 for the vertex and 90 for the
    // factor, even when the first argument is complemented or replicated.
    const double da = ch(Dif, 0), ta = ch(TF, 0);
    // In stage 0 the current colour is the vertex colour, so BLENDCURRENTALPHA has the same
    // formula as BLENDDIFFUSEALPHA.
    const Case cases[] = {
        {D3DTOP_SELECTARG1, [](double a, double) { return a; }},
        {D3DTOP_SELECTARG2, [](double, double b) { return b; }},
        {D3DTOP_MODULATE, [](double a, double b) { return a * b / 255; }},
        {D3DTOP_MODULATE2X, [](double a, double b) { return std::min(255.0, 2 * a * b / 255); }},
        {D3DTOP_MODULATE4X, [](double a, double b) { return std::min(255.0, 4 * a * b / 255); }},
        {D3DTOP_ADD, [](double a, double b) { return std::min(255.0, a + b); }},
        {D3DTOP_SUBTRACT, [](double a, double b) { return std::max(0.0, a - b); }},
        {D3DTOP_BLENDDIFFUSEALPHA,
         [=](double a, double b) { return (a * da + b * (255 - da)) / 255; }},
        {D3DTOP_BLENDFACTORALPHA,
         [=](double a, double b) { return (a * ta + b * (255 - ta)) / 255; }},
        {D3DTOP_BLENDCURRENTALPHA,
         [=](double a, double b) { return (a * da + b * (255 - da)) / 255; }},
    };
    // Plain arguments, complemented ones and alpha replicated into the colour.
    const DWORD modifiers[] = {0, D3DTA_COMPLEMENT, D3DTA_ALPHAREPLICATE};
    for (const auto& c : cases) {
        for (DWORD m : modifiers) {
            SCOPED_TRACE(testing::Message() << "op " << c.op << " modifier " << m);
            // Colour and alpha get the same operation and arguments, which lets one loop check the
            // four channels with one formula. The modifier sits on the first argument only.
            UntexturedStage(c.op, D3DTA_DIFFUSE | m, D3DTA_TFACTOR, c.op, D3DTA_DIFFUSE | m,
                            D3DTA_TFACTOR);
            Clear(0);
            FillRect(0, 0, 2, 1, Dif);
            uint32_t got = Pixel(0, 0);
            for (int i = 0; i < 4; ++i) {
                // With the vertex colour's red 100 and alpha 200, the first argument for red is
                // 100 when plain, 155 when complemented and 200 when alpha is replicated.
                double a1 = ch(Dif, (m == D3DTA_ALPHAREPLICATE) ? 0 : i);
                if (m == D3DTA_COMPLEMENT) a1 = 255 - a1;
                ASSERT_EQ(ch(got, i), RoundDiv(c.f(a1, ch(TF, i)), 1.0)) << "channel " << i;
            }
        }
    }
}

TEST_F(D3d9Raster, TextureStagesCarryCurrentTempAndTexture) {
    MakeDevice(D3DFMT_A8R8G8B8);
    auto tex = MakeTexture(D3DFMT_A8R8G8B8, 1, 1, {0x80FF4020});
    device_->SetTexture(0, tex);
    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0000FF);
    // Stage 0: texture x diffuse into temp; stage 1: blend temp and factor by texture alpha.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // The result goes to the temporary register, so stage 1 has to name D3DTA_TEMP to see it; its
    // current argument would not hold the product.
    device_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    // The weight comes from the vertex alpha 0x40: temp counts 64 parts and the texture factor 191
    // parts of 255. The texture's alpha 128 travels through temp into the alpha channel and does
    // not weigh the colours.
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDDIFFUSEALPHA);
    device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
    device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEMP);
    Clear(0);
    DrawTex(Quad(-0.5f, -0.5f, 1.5f, 0.5f, 0x40808080));
    // temp = (255x128, 64x128, 32x128) / 255 with alpha 128; then lerp to blue by 0x40.
    uint32_t t[3] = {RoundDiv(255 * 128, 255), RoundDiv(64 * 128, 255), RoundDiv(32 * 128, 255)};
    uint32_t f[3] = {0, 0, 255};
    uint32_t got = Pixel(0, 0);
    EXPECT_EQ(got >> 24, 128u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((got >> (16 - 8 * i)) & 255, RoundDiv(t[i] * 64.0 + f[i] * (255.0 - 64), 255))
            << i;
    tex->Release();
}

TEST_F(D3d9Raster, TwoTextureCoordinateSetsFeedTheirStages) {
    MakeDevice();
    // The draw call reads raw bytes, so the fields must stand in the order that the vertex format
    // below implies: position, diffuse, specular, then the coordinate sets. sizeof(V) is passed as
    // the stride.
    struct V {
        float x, y, z, rhw;
        DWORD diffuse, specular;
        float u0, v0, u1, v1;
    };
    // Black and white side by side, red above green. The product is black in the left column and
    // the plain colour of the second texture in the right one, so swapped coordinate sets would
    // show.
    auto across = MakeTexture(D3DFMT_X8R8G8B8, 2, 1, {0xFF000000, 0xFFFFFFFF});
    auto down = MakeTexture(D3DFMT_X8R8G8B8, 1, 2, {0xFFFF0000, 0xFF00FF00});
    device_->SetTexture(0, across);
    device_->SetTexture(1, down);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    const DWORD w = 0xFFFFFFFF, shine = 0x000000FF;
    // Set 0 runs along x, set 1 along y, over 2 x 2 pixels.
    V v[4] = {{-0.5f, -0.5f, 0, 1, w, shine, 0, 0, 0, 0},
              {1.5f, -0.5f, 0, 1, w, shine, 1, 0, 0, 0},
              {-0.5f, 1.5f, 0, 1, w, shine, 0, 0, 0, 1},
              {1.5f, 1.5f, 0, 1, w, shine, 1, 0, 0, 1}};
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
    // Specular is added after the last stage. The left column is black after the product and must
    // still become 0xFF blue, which would not happen if the specular colour were multiplied in.
    for (BOOL specular : {FALSE, TRUE}) {
        device_->SetRenderState(D3DRS_SPECULARENABLE, specular);
        Clear(0);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        DWORD add = specular ? 0xFF : 0;
        EXPECT_EQ(Pixel(0, 0) & 0xFFFFFF, add);
        EXPECT_EQ(Pixel(0, 1) & 0xFFFFFF, add);
        EXPECT_EQ(Pixel(1, 0) & 0xFFFFFF, 0xFF0000u | add);
        EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0x00FF00u | add);
    }
    across->Release();
    down->Release();
}

TEST_F(D3d9Raster, AlphaTestComparesWithTheReference) {
    MakeDevice();
    UntexturedStage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                    D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_ALPHAREF, 128);
    struct Case {
        DWORD func;
        std::function<bool(int, int)> pass;
    };
    const Case cases[] = {
        {D3DCMP_NEVER, [](int, int) { return false; }},
        {D3DCMP_LESS, [](int a, int r) { return a < r; }},
        {D3DCMP_EQUAL, [](int a, int r) { return a == r; }},
        {D3DCMP_LESSEQUAL, [](int a, int r) { return a <= r; }},
        {D3DCMP_GREATER, [](int a, int r) { return a > r; }},
        {D3DCMP_NOTEQUAL, [](int a, int r) { return a != r; }},
        {D3DCMP_GREATEREQUAL, [](int a, int r) { return a >= r; }},
        {D3DCMP_ALWAYS, [](int, int) { return true; }},
    };
    for (const auto& c : cases) {
        device_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        // One step below, at and one step above the reference separate the strict from the
        // inclusive comparisons; 0 and 255 add the ends of the range.
        for (int a : {0, 127, 128, 129, 255}) {
            Clear(0);
            // The colour is white over a target cleared to 0, so a non-black pixel means that the
            // test let the write through.
            FillRect(0, 0, 1, 1, (static_cast<DWORD>(a) << 24) | 0xFFFFFF);
            EXPECT_EQ((Pixel(0, 0) & 0xFFFFFF) != 0, c.pass(a, 128))
                << "func " << c.func << " alpha " << a;
        }
    }
}

TEST_F(D3d9Raster, PointAndBilinearSamplingClampAtTheEdges) {
    MakeDevice();
    auto tex = MakeTexture(D3DFMT_X8R8G8B8, 2, 1, {0xFF000000, 0xFFFFFFFF});
    device_->SetTexture(0, tex);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // 2 texels over 8 pixels.
    Clear(0);
    DrawTex(Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF));
    // Two texels over eight pixels give four pixels to each; the first draw relies on the point
    // filter that the device starts with.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 0) & 255, x < 4 ? 0u : 255u) << x;
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Clear(0);
    DrawTex(Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF));
    for (int x = 0; x < 8; ++x) {
        // Texel space: s = u x 2 - 0.5 with u at the pixel centre; clamped neighbours.
        double s = (x + 0.5) / 8 * 2 - 0.5;
        double i0 = std::floor(s);
        // The fraction is cut down to 256ths before it is used, not rounded, which matches the
        // weights the device mixes with.
        double f = std::floor((s - i0) * 256) / 256;
        // Taking any index below 1 as black and the rest as white does the clamping: index -1
        // repeats the first texel and index 2 the second. At x = 3, s is 0.375, so the mix is 255
        // x 0.375 = 95.6, giving 96; at x = 0, s is -0.375 and both neighbours are black.
        auto texel = [](double i) { return i < 1 ? 0.0 : 255.0; };
        EXPECT_EQ(Pixel(x, 0) & 255, RoundDiv(texel(i0) * (1 - f) + texel(i0 + 1) * f, 1.0)) << x;
    }
    // Wrapping repeats the texture instead.
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    Clear(0);
    // The coordinate runs from 0 to 2 over eight pixels, so four texels of two pixels each: black,
    // white, black, white.
    DrawTex(Quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFF, 0, 0, 2, 1));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 0) & 255, (x / 2) % 2 ? 255u : 0u) << x;
    tex->Release();
}

TEST_F(D3d9Raster, WritesRoundIntoSixteenAndThirtyTwoBitTargets) {
    // Several values sit next to a rounding step of five bits: 4 x 31 / 255 = 0.49 gives 0 and 5
    // gives 0.61, so 1; 127 gives 15 and 128 gives 16; 0xFB is the lowest value that reaches 31.
    // Truncating the low bits would miss these.
    const uint32_t colors[] = {0xFF000000, 0xFFFFFFFF, 0xFF040404, 0xFF050505,
                               0xFF7F7F7F, 0xFF808080, 0xFF123456, 0xFFFB02FC};
    for (D3DFORMAT fmt : {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8}) {
        MakeDevice(fmt);
        UntexturedStage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                        D3DTA_DIFFUSE, D3DTA_DIFFUSE);
        for (uint32_t c : colors) {
            Clear(0);
            FillRect(0, 0, 1, 1, c);
            uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255, want;
            auto q = [](uint32_t v, int bits) {
                return RoundDiv(v * double((1 << bits) - 1), 255.0);
            };
            // Channels are rounded apart and then packed. 0x123456 in 5-6-5 becomes 2, 13 and 10,
            // so 0x11AA.
            if (fmt == D3DFMT_R5G6B5)
                want = q(r, 5) << 11 | q(g, 6) << 5 | q(b, 5);
            else if (fmt == D3DFMT_X1R5G5B5)
                want = 0x8000 | q(r, 5) << 10 | q(g, 5) << 5 | q(b, 5);
            else
                want = c;
            // The colours in the list have alpha 0xFF, so the whole 32-bit value can be compared,
            // the unused byte included.
            EXPECT_EQ(Pixel(0, 0), want) << std::hex << "format " << fmt << " colour " << c;
        }
        device_->Release();
        d3d_->Release();
        device_ = nullptr;
        d3d_ = nullptr;
    }
}

TEST_F(D3d9Raster, FlatShadingTakesEachTrianglesFirstVertex) {
    MakeDevice();
    UntexturedStage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                    D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    std::vector<ColorVertex> strip = {{0, 0, 0, 1, 0xFFFF0000},
                                      {32, 0, 0, 1, 0xFF00FF00},
                                      {0, 32, 0, 1, 0xFF0000FF},
                                      {32, 32, 0, 1, 0xFFFFFFFF}};
    Clear(0);
    // No shade mode is set before this draw, so it runs with the one that MakeDevice leaves. The
    // strip's triangles are made of vertices 0, 1, 2 and 1, 2, 3, which is why the second takes
    // its colour from vertex 1.
    DrawColor(strip, D3DPT_TRIANGLESTRIP, 2);
    EXPECT_EQ(Pixel(2, 2) & 0xFFFFFF, 0xFF0000u);    // first triangle: vertex 0
    EXPECT_EQ(Pixel(30, 30) & 0xFFFFFF, 0x00FF00u);  // second triangle: vertex 1
    device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    Clear(0);
    DrawColor(strip, D3DPT_TRIANGLESTRIP, 2);
    // At the centre (16, 16) of the second triangle's hypotenuse: half green, half blue.
    uint32_t mid = Pixel(16, 16);
    EXPECT_NEAR(static_cast<int>((mid >> 8) & 255), 128, 2);
    EXPECT_NEAR(static_cast<int>(mid & 255), 128, 2);
    EXPECT_EQ((mid >> 16) & 255, 0u);
}

TEST_F(D3d9Raster, CullingDropsTheNamedWinding) {
    MakeDevice();
    UntexturedStage(D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                    D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    std::vector<ColorVertex> cw = {{0, 0, 0, 1, ~0u}, {8, 0, 0, 1, ~0u}, {0, 8, 0, 1, ~0u}};
    // Swapping the last two vertices keeps the same area and turns the winding round, so (1, 1)
    // lies inside both triangles.
    std::vector<ColorVertex> ccw = {cw[0], cw[2], cw[1]};
    struct Case {
        DWORD mode;
        bool cw_drawn, ccw_drawn;
    };
    // Culling names the winding that is dropped, so D3DCULL_CW leaves the counterclockwise
    // triangle. NONE shows first that both can be drawn at all.
    for (auto c : {Case{D3DCULL_NONE, true, true}, Case{D3DCULL_CW, false, true},
                   Case{D3DCULL_CCW, true, false}}) {
        device_->SetRenderState(D3DRS_CULLMODE, c.mode);
        Clear(0);
        DrawColor(cw, D3DPT_TRIANGLELIST, 1);
        EXPECT_EQ((Pixel(1, 1) & 0xFFFFFF) != 0, c.cw_drawn) << c.mode;
        Clear(0);
        DrawColor(ccw, D3DPT_TRIANGLELIST, 1);
        EXPECT_EQ((Pixel(1, 1) & 0xFFFFFF) != 0, c.ccw_drawn) << c.mode;
    }
}

// Vertices far beyond the target (as a graph stretched to a huge float corner gives) are cut to
// the target: what lies on it is drawn, each centre once, with the whole triangle's colours.
// A vertex that is no position (NaN, infinite) drops its primitive.
TEST_F(D3d9Raster, FarVerticesAreCutToTheTargetNotDropped) {
    MakeDevice();
    CountingBlend();
    const float kFar = 1073741824.0f;  // 2^30
    // Close to the largest float. The distance between -kHuge and kHuge is 6e38, which no float
    // holds, so edge differences taken in float would become infinite.
    const float kHuge = 3e38f;
    struct Case {
        const char* name;
        std::vector<ColorVertex> v;
        // Whether the centre (x, y) is covered.
        std::function<bool(int, int)> inside;
    };
    const DWORD c = 1;
    // Edges run along y = x / 2 + 0.25, y = x / 2 + 56.25 and x = 8.5, whose distances from
    // every centre are at least a quarter pixel.
    const ColorVertex A{8.5f, 4.5f, 0, 1, c}, B{8.5f, 60.5f, 0, 1, c}, C{kFar, kFar / 2, 0, 1, c},
        D{8.5f, kFar, 0, 1, c};
    // The same mirrored, with the far corner at the float limit on the left.
    const ColorVertex MA{55.5f, 4.5f, 0, 1, c}, MB{55.5f, 60.5f, 0, 1, c},
        MC{-kHuge, kHuge / 2, 0, 1, c}, MD{55.5f, kHuge, 0, 1, c};
    const Case cases[] = {
        {"whole target",
         {{-1e10f, -1e10f, 0, 1, c}, {1e10f, -1e10f, 0, 1, c}, {0, 1e10f, 0, 1, c}},
         [](int, int) { return true; }},
        {"whole target at the float limit",
         {{-kHuge, -kHuge, 0, 1, c}, {kHuge, -kHuge, 0, 1, c}, {0, kHuge, 0, 1, c}},
         [](int, int) { return true; }},
        {"one far corner",
         {A, C, B},
         [](int x, int y) { return x >= 9 && y > x / 2.0 + 0.25 && y < x / 2.0 + 56.25; }},
        // The two share the edge from B to the far corner C.
        {"two sharing a far edge",
         {A, C, B, B, C, D},
         [](int x, int y) { return x >= 9 && y > x / 2.0 + 0.25; }},
        {"two sharing an edge to the float limit",
         {MA, MB, MC, MB, MD, MC},
         [](int x, int y) { return x <= 55 && y > 32.25 - x / 2.0; }},
        {"a NaN corner", {A, B, {std::nanf(""), 30, 0, 1, c}}, [](int, int) { return false; }},
        {"an infinite corner", {A, B, {INFINITY, 30, 0, 1, c}}, [](int, int) { return false; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Clear(0);
        DrawColor(k.v, D3DPT_TRIANGLELIST, static_cast<UINT>(k.v.size() / 3));
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t n = Pixel(x, y) & 255;
                // Mismatches after the fifth are counted but not reported, which keeps the output
                // short when a whole region is wrong. A centre on the shared far edge drawn twice
                // shows here as 2.
                if (n != (k.inside(x, y) ? 1u : 0u) && ++wrong <= 5)
                    ADD_FAILURE() << x << "," << y << " drawn " << n << " times";
            }
    }

    // Gouraud colours of a triangle with a corner far up and left: blue = 128 + 2 (x - y) over
    // the whole triangle, as at its corners.
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    Clear(0);
    // The formula fits the three corners: 128 where x = y, 128 + 120 = 248 at (60, 0) and 128 -
    // 120 = 8 at (0, 60). Colours interpolated from a shortened triangle would leave it; one step
    // is allowed for rounding.
    DrawColor({{-1e17f, -1e17f, 0, 1, 128}, {60, 0, 0, 1, 248}, {0, 60, 0, 1, 8}},
              D3DPT_TRIANGLELIST, 1);
    for (auto [x, y] : {std::pair{10, 20}, {20, 10}, {5, 5}, {0, 40}, {40, 0}})
        EXPECT_NEAR(static_cast<int>(Pixel(x, y) & 255), 128 + 2 * (x - y), 1) << x << "," << y;
    // x + y = 80 lies beyond the edge x + y = 60, so this centre keeps the cleared value.
    EXPECT_EQ(Pixel(40, 40) & 255, 0u);
}

// Lines with an end far away are walked only where they cross the target.
TEST_F(D3d9Raster, LinesToFarPointsDrawTheirPartOnTheTarget) {
    MakeDevice();
    CountingBlend();
    struct Case {
        ColorVertex a, b;
        std::vector<std::pair<int, int>> pixels;
    };
    std::vector<std::pair<int, int>> row, column;
    // The row reaches column 63 because the pixel left out is the line's real end far to the
    // right, not the last one on the target.
    for (int x = 3; x < 64; ++x) row.push_back({x, 7});
    // Both ends of this line are off the target, so the full column of 64 is expected. It is
    // listed from the bottom up, as the line runs, and sorted later.
    for (int y = 63; y >= 0; --y) column.push_back({5, y});
    const Case cases[] = {
        {{3, 7, 0, 1, 1}, {1e10f, 7, 0, 1, 1}, row},
        {{5, 3e38f, 0, 1, 1}, {5, -3e38f, 0, 1, 1}, column},
        {{5, 3, 0, 1, 1}, {std::nanf(""), 3, 0, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        Clear(0);
        DrawColor({c.a, c.b}, D3DPT_LINELIST, 1);
        auto covered = Covered();
        auto expected = c.pixels;
        std::sort(expected.begin(), expected.end(), [](auto a, auto b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(covered, expected) << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y;
    }
}

// The span kernels give exactly what the per-pixel path gives.
TEST_F(D3d9Raster, SpanKernelsMatchThePerPixelPath) {
    struct Blend {
        const char* name;
        DWORD enable, src, dst, op;
    };
    const Blend blends[] = {
        {"copy", FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {"alpha", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {"add", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {"revsub", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT}};
    const D3DFORMAT sources[] = {D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
                                 D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_DXT5};
    const D3DFORMAT targets[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    // A fixed formula instead of random numbers keeps failures repeatable. The multiplication is
    // unsigned and wraps at 32 bits, and the second term sets further alpha bits in two of three
    // texels.
    std::vector<uint32_t> texels(16 * 16);
    for (int i = 0; i < 256; ++i)
        texels[i] = static_cast<uint32_t>(i * 0x9E3779B1u) |
                    (i % 3 == 0 ? 0 : 0x01000000u * (i * 37 % 256));
    for (D3DFORMAT dst : targets) {
        for (D3DFORMAT src : sources) {
            for (const auto& b : blends) {
                for (int variant = 0; variant < 5; ++variant) {
                    SCOPED_TRACE(testing::Message() << "target " << dst << " source " << src << " "
                                                    << b.name << " variant " << variant);
                    std::vector<uint8_t> result[2];
                    // The same scene is drawn twice, with the switch at 0 and at 1, and the bytes
                    // are kept by run. The switch is set before the device is made, so creation
                    // and drawing see the same value.
                    for (int generic = 0; generic < 2; ++generic) {
                        host::SetSwitch("d3d9.raster.generic", generic);
                        MakeDevice(dst);
                        IDirect3DTexture9* tex = nullptr;
                        if (src == D3DFMT_DXT5) {
                            ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, src, D3DPOOL_MANAGED,
                                                             &tex, nullptr),
                                      D3D_OK);
                            D3DLOCKED_RECT lr;
                            tex->LockRect(0, &lr, nullptr, 0);
                            // In this format 16 x 16 texels are 16 blocks of 16 bytes, so 256
                            // bytes fill the level. The factor 97 is odd, so each byte value
                            // occurs once.
                            for (int i = 0; i < 256; ++i)
                                static_cast<uint8_t*>(lr.pBits)[i] =
                                    static_cast<uint8_t>(i * 97 + 13);
                            tex->UnlockRect(0);
                        } else {
                            tex = MakeTexture(src, 16, 16, texels);
                        }
                        device_->SetTexture(0, tex);
                        // Variants: texture alone; modulated by the vertex colour; alpha from the
                        // vertex; alpha-tested texture, modulated and alone.
                        device_->SetTextureStageState(
                            0, D3DTSS_COLOROP, variant == 1 ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
                        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                        device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                        device_->SetTextureStageState(
                            0, D3DTSS_ALPHAOP, variant == 2 ? D3DTOP_SELECTARG2 : D3DTOP_MODULATE);
                        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                        device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
                        device_->SetRenderState(D3DRS_ALPHATESTENABLE, variant >= 3);
                        // Alpha must be greater than 16. Unmodulated, a texel passes from 17 on;
                        // scaled by the vertex alpha 0xA0 it needs 27, since 27 x 160 / 255 rounds
                        // to 17 and 26 gives 16.
                        device_->SetRenderState(D3DRS_ALPHAREF, 16);
                        device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, b.enable);
                        device_->SetRenderState(D3DRS_SRCBLEND, b.src);
                        device_->SetRenderState(D3DRS_DESTBLEND, b.dst);
                        device_->SetRenderState(D3DRS_BLENDOP, b.op);
                        device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
                        // The background is neither black nor opaque, so a blend that misreads the
                        // destination or its alpha changes the bytes.
                        Clear(0x80604020);
                        // White leaves the modulated alpha as the texture has it, which makes
                        // variants 0 and 4 the plain texture. In variant 3 the vertex colour
                        // reaches the result through alpha alone.
                        DWORD color = variant == 0 || variant == 4 ? 0xFFFFFFFF : 0xA0C08040;
                        // 1:1 at the library's half-pixel offset, stretched, mirrored, clipped.
                        DrawTex(Quad(3.5f, 4.5f, 19.5f, 20.5f, color));
                        DrawTex(Quad(20.5f, 1.5f, 57.5f, 25.5f, color));
                        DrawTex(Quad(40.5f, 30.5f, 8.5f, 50.5f, color));
                        DrawTex(Quad(-6.5f, 50.5f, 9.5f, 66.5f, color, 0.25f, 0.25f, 1.25f, 1.25f));
                        D3DLOCKED_RECT lr;
                        ASSERT_EQ(BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
                        const uint8_t* bytes = static_cast<const uint8_t*>(lr.pBits);
                        // The bytes are copied while the surface is locked, since the pointer must
                        // not be used after UnlockRect. Whole rows of Pitch bytes over the 64
                        // lines are taken, so the comparison is exact to the last bit and includes
                        // alpha.
                        result[generic].assign(bytes, bytes + lr.Pitch * 64);
                        BackBuffer()->UnlockRect();
                        tex->Release();
                        device_->Release();
                        d3d_->Release();
                        device_ = nullptr;
                        d3d_ = nullptr;
                    }
                    // No tolerance: a single step of difference in one channel fails.
                    ASSERT_EQ(result[0], result[1]);
                }
            }
        }
    }
}

// Rectangles of one colour without a texture are filled or blended at once, exactly as the
// per-pixel path draws them; a rectangle whose corners differ in colour keeps to that path.
TEST_F(D3d9Raster, FlatRectanglesMatchThePerPixelPath) {
    struct Blend {
        const char* name;
        DWORD enable, src, dst, op;
    };
    const Blend blends[] = {
        {"copy", FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        {"alpha", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {"add", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
        {"revsub", TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {"multiply", TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD}};
    const D3DFORMAT targets[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    for (D3DFORMAT dst : targets) {
        for (const auto& b : blends) {
            // Variants: the vertex colour; texture times colour with no texture bound; the
            // texture factor; alpha-tested colours that pass and fail.
            for (int variant = 0; variant < 4; ++variant) {
                SCOPED_TRACE(testing::Message()
                             << "target " << dst << " " << b.name << " variant " << variant);
                std::vector<uint8_t> result[2];
                for (int generic = 0; generic < 2; ++generic) {
                    host::SetSwitch("d3d9.raster.generic", generic);
                    MakeDevice(dst);
                    // Variant 2 takes colour from the texture factor but alpha still from the
                    // vertex. For variant 1 no texture is bound; no particular colour is expected,
                    // only that both paths agree.
                    UntexturedStage(variant == 1 ? D3DTOP_MODULATE : D3DTOP_SELECTARG1,
                                    variant == 2 ? D3DTA_TFACTOR : D3DTA_DIFFUSE, D3DTA_TEXTURE,
                                    D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE);
                    device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x70307090);
                    device_->SetRenderState(D3DRS_ALPHATESTENABLE, variant == 3);
                    // With GREATER than 0x90, the rectangles with alpha 0xA0 and 0xFF pass and
                    // those with 0x80 and 0x00 fail, so variant 3 holds both outcomes in one
                    // picture.
                    device_->SetRenderState(D3DRS_ALPHAREF, 0x90);
                    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, b.enable);
                    device_->SetRenderState(D3DRS_SRCBLEND, b.src);
                    device_->SetRenderState(D3DRS_DESTBLEND, b.dst);
                    device_->SetRenderState(D3DRS_BLENDOP, b.op);
                    Clear(0x80604020);
                    // The corners cover whole and half coordinates, a rectangle cut by the left
                    // and bottom edges, and one with alpha 0, which the "alpha" blend must leave
                    // invisible.
                    FillRect(3, 4, 19, 20, 0xA0C08040);
                    FillRect(20.5f, 1.5f, 57.5f, 25.5f, 0x80FF2010);
                    FillRect(-6, 50, 9, 70, 0xFF102030);
                    FillRect(30, 30, 50, 60, 0x00FFFFFF);
                    // Flat shading gives the first triangle blue and the second green, the colours
                    // of vertices 0 and 1. Filling this rectangle at once with one colour would
                    // differ from the per-pixel picture.
                    DrawColor({{40, 2, 0, 1, 0xFF0000FF},
                               {60, 2, 0, 1, 0xFF00FF00},
                               {40, 20, 0, 1, 0xFFFF0000},
                               {60, 20, 0, 1, 0xFF00FF00}},
                              D3DPT_TRIANGLESTRIP, 2);
                    D3DLOCKED_RECT lr;
                    ASSERT_EQ(BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
                    const uint8_t* bytes = static_cast<const uint8_t*>(lr.pBits);
                    // Copied under the lock, as whole rows, before the device that owns the
                    // surface is released.
                    result[generic].assign(bytes, bytes + lr.Pitch * 64);
                    BackBuffer()->UnlockRect();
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

}  // namespace
}  // namespace d3d9_test
