// The render-state cache in front of the device, counted call by call: unchanged states make no
// device call and keep the batch pending; a change draws the pending batch before it is sent.
#include "tests/graphics/gfx_fixture.h"

#include <cstring>
#include <functional>

#include "library/graphics/blend_table.h"
#include "library/graphics/d3d_draw.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_pack.h"

namespace gfx_test {
namespace {

using d3d9::DeviceCall;

class GfxStateCache : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed();
        std::vector<uint8_t> png = PicturePng(8, 8);
        graph_ =
            CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
        ASSERT_GE(graph_, 0);
        other_ =
            CreateGraphFromMemoryFile(png.data(), static_cast<int>(png.size()), nullptr, 0, 1, 0);
        ASSERT_GE(other_, 0);
    }
    // Leaves one graph's six vertices pending and the call counts at zero.
    void Pend() {
        DrawGraphAt(0, 0, graph_, 0);
        ASSERT_EQ(g_Batch.count, 6);
        d3d9::ResetDeviceCalls();
    }
    int graph_ = -1, other_ = -1;
};

struct Setter {
    const char* name;
    std::function<int()> same;    // sends the cached value
    std::function<int()> change;  // sends another value
    DeviceCall kind;              // what the change sends
    bool draws;                   // whether the change draws the pending batch first
};

RenderStateCache& C() {
    return g_RenderCache;
}

std::vector<Setter> Setters() {
    auto other_viewport = [] {
        const D3DVIEWPORT9& v = C().viewport;
        return SetViewportRect(static_cast<int>(v.X), static_cast<int>(v.Y),
                               static_cast<int>(v.X + v.Width - 1),
                               static_cast<int>(v.Y + v.Height));
    };
    return {
        {"ZEnable", [] { return SetZEnable(C().z_enable); },
         [] { return SetZEnable(C().z_enable ? 0 : 1); }, DeviceCall::RenderState, true},
        {"ZWriteEnable", [] { return SetZWriteEnable(C().z_write_enable); },
         [] { return SetZWriteEnable(!C().z_write_enable); }, DeviceCall::RenderState, true},
        {"ZFunc", [] { return SetZFunc(C().z_func); },
         [] { return SetZFunc(C().z_func == D3DCMP_LESS ? D3DCMP_GREATER : D3DCMP_LESS); },
         DeviceCall::RenderState, true},
        {"DepthBias", [] { return SetDepthBias(C().depth_bias); },
         [] { return SetDepthBias(C().depth_bias + 1); }, DeviceCall::RenderState, true},
        {"CullMode", [] { return SetCullMode(C().cull_mode); },
         [] { return SetCullMode((C().cull_mode + 1) % 3); }, DeviceCall::RenderState, true},
        {"DiffuseMaterialSource",
         [] { return SetDiffuseMaterialSource(C().diffuse_material_source); },
         [] { return SetDiffuseMaterialSource(!C().diffuse_material_source); },
         DeviceCall::RenderState, true},
        {"SpecularMaterialSource",
         [] { return SetSpecularMaterialSource(C().specular_material_source); },
         [] { return SetSpecularMaterialSource(!C().specular_material_source); },
         DeviceCall::RenderState, true},
        {"FogEnable", [] { return SetFogEnable(C().fog_enable); },
         [] { return SetFogEnable(!C().fog_enable); }, DeviceCall::RenderState, true},
        {"FogVertexMode", [] { return SetFogVertexMode(C().fog_vertex_mode); },
         [] { return SetFogVertexMode((C().fog_vertex_mode + 1) % 4); }, DeviceCall::RenderState,
         true},
        {"FogColor", [] { return SetFogColorState(C().fog_color); },
         [] { return SetFogColorState(C().fog_color ^ 0xFF); }, DeviceCall::RenderState, true},
        {"FogDensity", [] { return SetFogDensityState(C().fog_density); },
         [] { return SetFogDensityState(C().fog_density + 0.5f); }, DeviceCall::RenderState, true},
        {"MaxAnisotropy", [] { return SetMaxAnisotropy(C().anisotropy); },
         [] { return SetMaxAnisotropy(C().anisotropy + 3); }, DeviceCall::SamplerState, true},
        {"FilterMode", [] { return ApplyDrawModeToSamplers(C().filter_mode); },
         [] { return ApplyDrawModeToSamplers((C().filter_mode + 1) % 3); },
         DeviceCall::SamplerState, true},
        {"AddressU", [] { return SetTextureAddressU(static_cast<int>(C().sampler[0][kSampU]), 0); },
         [] {
             return SetTextureAddressU(
                 C().sampler[0][kSampU] == D3DTADDRESS_WRAP ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP,
                 0);
         },
         DeviceCall::SamplerState, true},
        {"Viewport", [] { return SetViewportState(&C().viewport); }, other_viewport,
         DeviceCall::Viewport, true},
        {"Scissor", [] { return SetScissorState(&C().scissor); },
         [] {
             RECT r = C().scissor;
             --r.right;
             return SetScissorState(&r);
         },
         DeviceCall::Scissor, true},
        {"RenderTarget", [] { return D3DSetRenderTargetSurface(C().render_target); }, nullptr,
         DeviceCall::RenderTarget, true},
        // The lighting switch and the texture-coordinate indices do not end the batch.
        {"Lighting", [] { return SetLightingEnable(C().lighting); },
         [] { return SetLightingEnable(!C().lighting); }, DeviceCall::RenderState, false},
        {"TexCoordIndices",
         [] {
             for (int i = 0; i < 8; ++i) C().stage[i].tex_coord_index = i;
             return ResetTexCoordIndices();
         },
         [] {
             C().stage[3].tex_coord_index = 0;
             return ResetTexCoordIndices();
         },
         DeviceCall::TextureStageState, false},
    };
}

TEST_F(GfxStateCache, UnchangedStateMakesNoDeviceCallAndAChangeDrawsTheBatchFirst) {
    for (const Setter& s : Setters()) {
        SCOPED_TRACE(s.name);
        Pend();
        EXPECT_EQ(s.same(), 0);
        EXPECT_EQ(d3d9::DeviceCallTotal(), 0);
        EXPECT_EQ(g_Batch.count, 6);
        if (!s.change) {
            FlushVertexBatch();
            continue;
        }
        s.change();
        const std::vector<DeviceCall> seq = d3d9::DeviceCallSequence();
        ASSERT_FALSE(seq.empty());
        EXPECT_GE(d3d9::DeviceCallCount(s.kind), 1);
        if (s.draws) {
            EXPECT_EQ(seq.front(), DeviceCall::Draw);  // under the old state
            EXPECT_EQ(d3d9::DeviceCallCount(DeviceCall::Draw), 1);
            EXPECT_EQ(g_Batch.count, 0);
        } else {
            EXPECT_EQ(d3d9::DeviceCallCount(DeviceCall::Draw), 0);
            EXPECT_EQ(g_Batch.count, 6);
            FlushVertexBatch();
        }
    }
}

TEST_F(GfxStateCache, ReapplyAllSendsUnchangedStatesAgain) {
    Pend();
    C().reapply_all = 1;
    SetZFunc(C().z_func);
    SetCullMode(C().cull_mode);
    C().reapply_all = 0;
    EXPECT_EQ(d3d9::DeviceCallCount(DeviceCall::RenderState), 2);
}

TEST_F(GfxStateCache, BlendRequestSettersDrawOnlyOnAChange) {
    PendingBlendState& p = g_PendingBlend;
    const std::vector<std::pair<std::function<int()>, std::function<int()>>> cases = {
        {[&] { return SetBlendModeState(p.blend_mode, p.alpha_channel, p.transparent); },
         [&] { return SetBlendModeState(p.blend_mode == 1 ? 2 : 1, 0, 0); }},
        {[&] { return SetAlphaTestState(p.alpha_test_func, p.alpha_test_ref); },
         [&] { return SetAlphaTestState(D3DCMP_GREATER, 7); }},
        {[&] { return SetDrawTexture(p.draw_texture); }, [&] { return SetDrawTexture(nullptr); }},
        {[&] { return SetBlendTexture(nullptr, 0, 0); },
         [&] { return SetBlendTexture(p.draw_texture, 10, 20); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        SetAlphaTestState(-1, 0);
        SetBlendTexture(nullptr, 0, 0);
        Pend();
        EXPECT_EQ(cases[i].first(), 0);
        EXPECT_EQ(d3d9::DeviceCallTotal(), 0);
        EXPECT_EQ(g_Batch.count, 6);
        EXPECT_EQ(cases[i].second(), 0);
        EXPECT_EQ(d3d9::DeviceCallSequence(), std::vector<DeviceCall>{DeviceCall::Draw});
        EXPECT_EQ(g_Batch.count, 0);
        EXPECT_EQ(p.state_dirty || p.texture_dirty, true);
    }
}

TEST_F(GfxStateCache, RepeatedDrawsMakeOneDrawCallAndATextureChangeOnlySetsTheTexture) {
    DrawGraphAt(0, 0, graph_, 0);
    FlushVertexBatch();
    d3d9::ResetDeviceCalls();
    DrawGraphAt(0, 0, graph_, 0);
    DrawGraphAt(10, 0, graph_, 0);
    EXPECT_EQ(d3d9::DeviceCallTotal(), 0);
    EXPECT_EQ(g_Batch.count, 12);
    // Another texture with the same states: the batch is drawn and only the texture is set.
    DrawGraphAt(20, 0, other_, 0);
    EXPECT_EQ(d3d9::DeviceCallSequence(),
              (std::vector<DeviceCall>{DeviceCall::Draw, DeviceCall::Texture}));
    EXPECT_EQ(g_Batch.count, 6);
    FlushVertexBatch();
    EXPECT_EQ(d3d9::DeviceCallCount(DeviceCall::Draw), 2);
    // An empty batch is not drawn.
    FlushVertexBatch();
    EXPECT_EQ(d3d9::DeviceCallTotal(), 3);
}

TEST_F(GfxStateCache, FogRangeAlwaysDrawsTheBatchAndABadFilterModeChangesNothing) {
    Pend();
    EXPECT_EQ(SetFogStartEndState(C().fog_start, C().fog_end), 0);
    EXPECT_EQ(d3d9::DeviceCallSequence(), std::vector<DeviceCall>{DeviceCall::Draw});
    Pend();
    const int mode = C().filter_mode;
    EXPECT_EQ(ApplyDrawModeToSamplers(3), -1);
    EXPECT_EQ(d3d9::DeviceCallSequence(), std::vector<DeviceCall>{DeviceCall::Draw});
    EXPECT_EQ(C().filter_mode, mode);
}

// An anisotropy below 1 reaches the samplers as 1, and 1 is what is kept; the next call with
// the same value still differs from it.
TEST_F(GfxStateCache, AnisotropyBelowOneIsSentAndKeptAsOne) {
    IDirect3DDevice9* d = g_D3D.device;
    ASSERT_GT(C().active_stages, 0);
    // A draw would set the draw state's anisotropy again, so the samplers are changed unbatched.
    SetMaxAnisotropy(4);
    d3d9::ResetDeviceCalls();
    EXPECT_EQ(SetMaxAnisotropy(0), 0);
    EXPECT_EQ(d3d9::DeviceCallSequence(),
              std::vector<DeviceCall>(C().active_stages, DeviceCall::SamplerState));
    EXPECT_EQ(C().anisotropy, 1);
    for (int s = 0; s < C().active_stages; ++s) {
        DWORD v = 0;
        d->GetSamplerState(s, D3DSAMP_MAXANISOTROPY, &v);
        EXPECT_EQ(v, 1u) << s;
        EXPECT_EQ(C().sampler[s][kSampAniso], 1u) << s;
    }
    Pend();
    EXPECT_EQ(SetMaxAnisotropy(0), 0);
    EXPECT_EQ(d3d9::DeviceCallSequence(), std::vector<DeviceCall>{DeviceCall::Draw});
    EXPECT_EQ(C().anisotropy, 1);
}

TEST_F(GfxStateCache, CullModeValuesReachTheDevice) {
    const std::pair<int, DWORD> cases[] = {
        {1, D3DCULL_CCW}, {2, D3DCULL_CW}, {5, D3DCULL_CCW}, {0, D3DCULL_NONE}};
    for (const auto& [mode, expected] : cases) {
        SetCullMode(mode);
        DWORD v = 0;
        g_D3D.device->GetRenderState(D3DRS_CULLMODE, &v);
        EXPECT_EQ(v, expected) << mode;
        EXPECT_EQ(C().cull_mode, mode);
    }
}

TEST_F(GfxStateCache, FailingViewportKeepsTheOldCacheSoItIsTriedAgain) {
    const D3DVIEWPORT9 old = C().viewport;
    // Larger than the render target: the device refuses it.
    const D3DVIEWPORT9 bad{0, 0, 5000, 5000, 0.0f, 1.0f};
    d3d9::ResetDeviceCalls();
    EXPECT_EQ(SetViewportState(&bad), -1);
    EXPECT_EQ(C().viewport.Width, old.Width);
    EXPECT_NE(LogText().find("ビューポートのセットに失敗しました"), std::string::npos);
    EXPECT_EQ(SetViewportState(&bad), -1);
    EXPECT_EQ(d3d9::DeviceCallCount(DeviceCall::Viewport), 2);
}

// A vertex list drawn as 3-D is set up with fog and the 3-D depth settings; a 2-D list with
// neither.
TEST_F(GfxStateCache, VertexListIn3DTakesFogAndTheThreeDDepthSettings) {
    IDirect3DDevice9* d = g_D3D.device;
    auto state = [d](D3DRENDERSTATETYPE type) {
        DWORD v = 0xDEAD;
        d->GetRenderState(type, &v);
        return v;
    };
    g_DrawState.fog_enable = 1;
    g_DrawState.depth[0] = {0, 0, D3DCMP_LESSEQUAL, 0};
    g_DrawState.depth[1] = {1, 1, D3DCMP_GREATER, 0};
    TexVertex2D v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                        {8, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                        {0, 8, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
    for (int is_3d : {1, 0, 1}) {
        SCOPED_TRACE(is_3d);
        ASSERT_EQ(D3DDrawVertexList(nullptr, v, 3, D3DPT_TRIANGLELIST, 0, 0, 0, is_3d), 0);
        EXPECT_EQ(state(D3DRS_FOGENABLE), is_3d ? 1u : 0u);
        EXPECT_EQ(state(D3DRS_ZENABLE), is_3d ? 1u : 0u);
        if (is_3d) {
            EXPECT_EQ(state(D3DRS_ZWRITEENABLE), 1u);
            EXPECT_EQ(state(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_GREATER));
        }
    }
}

// A lit 3-D draw set-up (nothing in the system asks for one) switches lighting on with the
// lights and the material of the draw state, and takes the colours from the vertices unless
// the draw state says the material; any other set-up switches lighting off again.
TEST_F(GfxStateCache, LitDrawSetUpBringsLightsAndMaterial) {
    IDirect3DDevice9* d = g_D3D.device;
    auto state = [d](D3DRENDERSTATETYPE type) {
        DWORD v = 0xDEAD;
        d->GetRenderState(type, &v);
        return v;
    };
    D3DSetupTextureDraw(nullptr, nullptr, 0);
    EXPECT_EQ(state(D3DRS_LIGHTING), 0u);

    D3DSetupTextureDraw(nullptr, nullptr, kSetupLit);
    EXPECT_EQ(state(D3DRS_LIGHTING), 1u);
    EXPECT_EQ(state(D3DRS_DIFFUSEMATERIALSOURCE), static_cast<DWORD>(D3DMCS_COLOR1));
    EXPECT_EQ(state(D3DRS_SPECULARMATERIALSOURCE), static_cast<DWORD>(D3DMCS_COLOR2));
    // The default light, (1, -1, 1) normalised, is device light 0.
    D3DLIGHT9 light{};
    BOOL on = FALSE;
    ASSERT_EQ(d->GetLight(0, &light), D3D_OK);
    d->GetLightEnable(0, &on);
    EXPECT_TRUE(on);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_NEAR(light.Direction.x, 0.57735f, 1e-5);
    EXPECT_NEAR(light.Direction.y, -0.57735f, 1e-5);
    D3DMATERIAL9 material{};
    d->GetMaterial(&material);
    EXPECT_EQ(std::memcmp(&material, &g_DrawState.material, sizeof material), 0);
    EXPECT_EQ(g_DrawState.material_changed, 0);

    // A changed material and the material as the colour source.
    g_DrawState.material.Power = 7;
    g_DrawState.material_changed = 1;
    g_DrawState.diffuse_from_material = 1;
    g_DrawState.specular_from_material = 1;
    D3DSetupTextureDraw(nullptr, nullptr, kSetupLit);
    d->GetMaterial(&material);
    EXPECT_EQ(material.Power, 7.0f);
    EXPECT_EQ(state(D3DRS_DIFFUSEMATERIALSOURCE), static_cast<DWORD>(D3DMCS_MATERIAL));
    EXPECT_EQ(state(D3DRS_SPECULARMATERIALSOURCE), static_cast<DWORD>(D3DMCS_MATERIAL));
    // Nothing changed: nothing is sent.
    d3d9::ResetDeviceCalls();
    D3DSetupTextureDraw(nullptr, nullptr, kSetupLit);
    EXPECT_EQ(d3d9::DeviceCallCount(DeviceCall::RenderState), 0);

    D3DSetupTextureDraw(nullptr, nullptr, 0);
    EXPECT_EQ(state(D3DRS_LIGHTING), 0u);
    // The draw state's lighting-off flag wins over the set-up's.
    g_DrawState.lighting_off = 1;
    D3DSetupTextureDraw(nullptr, nullptr, kSetupLit);
    EXPECT_EQ(state(D3DRS_LIGHTING), 0u);
    // These outlive the draw-state reset of the next start.
    g_DrawState.lighting_off = 0;
    g_DrawState.diffuse_from_material = 0;
    g_DrawState.specular_from_material = 0;
}

// Stage 1 as an untextured set-up leaves it, whatever came before: coordinate index 0, the
// current register as the result, every argument the vertex colour, both operations off. Mode
// 3's own set-up turns the operations off and leaves the arguments and the result as they were.
TEST_F(GfxStateCache, UntexturedSetUpsGiveStageOneItsOwnValues) {
    IDirect3DDevice9* d = g_D3D.device;
    const D3DTEXTURESTAGESTATETYPE kinds[] = {
        D3DTSS_TEXCOORDINDEX, D3DTSS_RESULTARG, D3DTSS_COLOROP,   D3DTSS_COLORARG1,
        D3DTSS_COLORARG2,     D3DTSS_ALPHAOP,   D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
    auto stage1 = [&] {
        FlushVertexBatch();
        std::vector<DWORD> v;
        for (D3DTEXTURESTAGESTATETYPE k : kinds) {
            DWORD value = 0xDEAD;
            d->GetTextureStageState(1, k, &value);
            v.push_back(value);
        }
        return v;
    };
    const DWORD kDiff = D3DTA_DIFFUSE, kOff = D3DTOP_DISABLE;
    const std::vector<DWORD> untextured = {0,     D3DTA_CURRENT, kOff,  kDiff,
                                           kDiff, kOff,          kDiff, kDiff};
    // A caller's block that leaves stage 1 with other values in every field.
    DrawStateBlock block{};
    block.alpha_func = D3DCMP_ALWAYS;
    block.texture_factor = 0xFFFFFFFF;
    block.src_blend = block.dest_blend = block.blend_op = -1;
    block.stage_count = 2;
    block.stages[0] = {0, 0, 0, -1, -1, D3DTOP_SELECTARG2, -1, -1, D3DTOP_SELECTARG2};
    block.stages[1] = {.texture_slot = 0,
                       .tex_coord_index = 1,
                       .result_temp = 1,
                       .alpha_arg1 = D3DTA_TFACTOR,
                       .alpha_arg2 = D3DTA_CURRENT,
                       .alpha_op = D3DTOP_ADD,
                       .color_arg1 = D3DTA_CURRENT,
                       .color_arg2 = D3DTA_TFACTOR,
                       .color_op = D3DTOP_MODULATE};
    const std::function<void()> leave_other_values[] = {
        // Mode 11 textured: a second stage with index 1 and the current register and factor.
        [&] {
            SetBlendState(11, 128);
            DrawGraphAt(0, 0, graph_, 0);
        },
        [&] { D3DReapplyDrawState(&block, 0, 0); },
    };
    for (int before = 0; before < 2; ++before)
        for (int mode : {0, 11, 10, 12, 3}) {
            SCOPED_TRACE(testing::Message() << "before " << before << ", mode " << mode);
            leave_other_values[before]();
            const std::vector<DWORD> left = stage1();
            ASSERT_NE(left[0], 0u);
            SetBlendState(mode, 128);
            DrawRectangle(0, 0, 4, 4, MakeColorValue(10, 20, 30), 1);
            std::vector<DWORD> want = untextured;
            if (mode == 3) {
                want = left;
                want[0] = 0;
                want[2] = want[5] = kOff;
            }
            EXPECT_EQ(stage1(), want);
        }
    SetBlendState(0, 255);
}

// The shader selection of a draw is cleared by every set-up, also one that keeps the shaders.
TEST_F(GfxStateCache, EverySetUpClearsTheShaderSelection) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(kSetupKeepShaders)}) {
        SCOPED_TRACE(flags);
        g_ShaderUse.select_vertex = g_ShaderUse.select_pixel = 1;
        D3DSetupTextureDraw(nullptr, nullptr, flags);
        EXPECT_EQ(g_ShaderUse.select_vertex, 0);
        EXPECT_EQ(g_ShaderUse.select_pixel, 0);
    }
}

}  // namespace
}  // namespace gfx_test
