// The device's first state after graphics start: the samplers' filters come from the filter
// mode the cache last applied, and start-up ends with the device and the blend request as the
// reset draw state gives them, so that the first draw has nothing left over to correct.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/blend_table.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"

namespace gfx_test {
namespace {

using d3d9::DeviceCall;

DWORD DeviceSampler(DWORD sampler, D3DSAMPLERSTATETYPE type) {
    DWORD value = 0xDEADBEEF;
    g_D3D.device->GetSamplerState(sampler, type, &value);
    return value;
}

DWORD DeviceState(D3DRENDERSTATETYPE state) {
    DWORD value = 0xDEADBEEF;
    g_D3D.device->GetRenderState(state, &value);
    return value;
}

// Each sampler's three filters on the device, and in the cache.
void ExpectFilters(int first_sampler, const DWORD (&filters)[3]) {
    static const D3DSAMPLERSTATETYPE kTypes[3] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER,
                                                  D3DSAMP_MIPFILTER};
    for (DWORD s = static_cast<DWORD>(first_sampler); s < 8; ++s)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(DeviceSampler(s, kTypes[k]), filters[k])
                << "sampler " << s << " filter " << k;
            EXPECT_EQ(g_RenderCache.sampler[s][kSampMag + k], filters[k])
                << "sampler " << s << " filter " << k;
        }
}

class DeviceFirstState : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        Host().SetDisplayModes({{640, 480, 32, 60}, {800, 600, 32, 60}});
        StartWindowed(32);
    }
};

TEST_F(DeviceFirstState, TheFirstStartSendsPointFilters) {
    ExpectFilters(0, {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE});
}

// A new device after a screen-mode change gets, on every sampler the first draw leaves alone,
// the filters of the mode the cache last applied.
TEST_F(DeviceFirstState, ANewDeviceTakesTheFiltersOfTheCachedFilterMode) {
    struct Case {
        int mode;
        DWORD filters[3];
    };
    const Case cases[] = {
        {1, {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE}},
        {2, {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}},
        {0, {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE}},
    };
    int width = 640;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetDrawFilterMode(c.mode);
        DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 0, 0), 1);
        FlushVertexBatch();
        ASSERT_EQ(g_RenderCache.filter_mode, c.mode);
        width = width == 640 ? 800 : 640;
        ASSERT_EQ(SetScreenResolution(width, width * 3 / 4, 32, 0), 0);
        ExpectFilters(1, c.filters);
    }
}

// Any other cached mode sends the filters already cached, sampler by sampler.
TEST_F(DeviceFirstState, AnUnknownCachedModeSendsTheCachedFilters) {
    g_RenderCache.filter_mode = 3;
    for (int s = 0; s < 8; ++s) {
        g_RenderCache.sampler[s][kSampMag] = D3DTEXF_LINEAR;
        g_RenderCache.sampler[s][kSampMin] = s % 2 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC;
        g_RenderCache.sampler[s][kSampMip] = D3DTEXF_POINT;
    }
    ASSERT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
    for (int s = 1; s < 8; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(DeviceSampler(static_cast<DWORD>(s), D3DSAMP_MAGFILTER), DWORD{D3DTEXF_LINEAR});
        EXPECT_EQ(DeviceSampler(static_cast<DWORD>(s), D3DSAMP_MINFILTER),
                  DWORD{s % 2 ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC});
        EXPECT_EQ(DeviceSampler(static_cast<DWORD>(s), D3DSAMP_MIPFILTER), DWORD{D3DTEXF_POINT});
    }
}

// Right after start-up, first and after a screen-mode change that follows other settings, the
// blend request has no alpha-test override and the device has no alpha test: setting up a draw
// from the reset draw state sends nothing.
TEST_F(DeviceFirstState, StartUpLeavesTheStateOfTheResetDrawState) {
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        if (start == 1) {
            SetBlendState(1, 128);
            SetDrawFilterMode(1);
            DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 0, 0), 1);
            ASSERT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
        }
        EXPECT_EQ(g_PendingBlend.alpha_test_func, -1);
        EXPECT_EQ(g_PendingBlend.blend_mode, 0);
        EXPECT_EQ(DeviceState(D3DRS_ALPHATESTENABLE), 0u);
        EXPECT_EQ(DeviceState(D3DRS_ALPHABLENDENABLE), 0u);
        EXPECT_EQ(DeviceState(D3DRS_FILLMODE), DWORD{D3DFILL_SOLID});
        EXPECT_EQ(g_RenderCache.filter_mode, 0);
        d3d9::ResetDeviceCalls();
        D3DSetupTextureDraw(nullptr, nullptr, 0);
        if (g_PendingBlend.state_dirty) D3DApplyDrawState(nullptr, 1, 0);
        EXPECT_EQ(d3d9::DeviceCallTotal(), 0);
    }
}

}  // namespace
}  // namespace gfx_test
