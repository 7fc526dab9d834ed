/*
 * Keeps a copy of what the Direct3D 9 device was last sent and routes state changes through it.
 * The public draw-state setters store the wanted value in g_DrawState and pass it to a
 * device-level setter, which compares it with g_RenderCache, flushes the vertex batch where
 * needed, then records and sends it. Blend, alpha-test and texture requests are just noted in
 * g_PendingBlend with dirty flags. Setting reapply_all makes the comparisons fail, so the whole
 * state can be resent with the same setters. After device creation InitRenderStateCache has to run
 * before D3DResetDrawState; a recreated device gets SendCacheToNewDevice.
 */
#include "library/graphics/render_state_cache.h"

#include <cstring>

#include "library/graphics/blend_table.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/shader_constants.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_batch.h"
#include "library/system/log.h"

RenderStateCache g_RenderCache;
// The blend request as asked for, not as the device holds it: the setters below change it and
// raise its dirty flags without a device call of their own.
PendingBlendState g_PendingBlend;

// Rows are filter modes, columns follow kSampMag, kSampMin, kSampMip, so ApplyDrawModeToSamplers
// can use one index k for the column and for the cache slot kSampMag + k.
const uint32_t kFilterModeFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                           {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                           {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};

namespace {

IDirect3DDevice9* Device() {
    return g_D3D.device;
}

// With reapply_all set, even an equal value counts as different; D3DResetDrawState relies on this
// to send cached values back through their own setters.
bool Differs(int32_t cached, int32_t value) {
    return g_RenderCache.reapply_all || cached != value;
}

DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Must stay in the order of the kSamp enum: SendSampler uses the same index for this table and for
// the cache row, and SendCacheToNewDevice walks both together.
const D3DSAMPLERSTATETYPE kSamplerStates[7] = {
    D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER, D3DSAMP_MAXANISOTROPY,
    D3DSAMP_ADDRESSU,  D3DSAMP_ADDRESSV,  D3DSAMP_ADDRESSW};

// Neither compares nor draws the batch; callers do both first. The cache takes the value before
// the device answers, so it holds the request even if the call fails.
int SendSampler(int sampler, int which, uint32_t value) {
    g_RenderCache.sampler[sampler][which] = value;
    return Device()->SetSamplerState(static_cast<DWORD>(sampler), kSamplerStates[which], value) ==
                   D3D_OK
               ? 0
               : -1;
}

// Address modes of one sampler (or all, for -1) for the given slots, compared as a whole.
int SetAddress(int mode, int sampler, const int* slots, int slot_count) {
    if (!Device()) return 0;
    if (sampler > 7) return -1;
    // A negative sampler means the range 0 to 7; otherwise first and last are the same sampler.
    const int first = sampler < 0 ? 0 : sampler, last = sampler < 0 ? 7 : sampler;
    bool differs = g_RenderCache.reapply_all;
    // One differing slot is enough to resend the whole range, and the check is finished before the
    // first send so that the batch is drawn once, under the old modes.
    for (int s = first; s <= last; ++s)
        for (int i = 0; i < slot_count; ++i)
            if (g_RenderCache.sampler[s][slots[i]] != static_cast<uint32_t>(mode)) differs = true;
    if (!differs) return 0;
    FlushVertexBatch();
    int result = 0;
    for (int s = last; s >= first; --s)
        for (int i = 0; i < slot_count; ++i)
            result = SendSampler(s, slots[i], static_cast<uint32_t>(mode));
    return result;
}

// Vertex register 10: what linear and exponential fog need, from the cached values.
void FogConstant() {
    const RenderStateCache& c = g_RenderCache;
    const float range = c.fog_end - c.fog_start;
    // The linear factor (end - d) / (end - start) is split into a constant and a slope, leaving
    // one multiply and one add per vertex. With start 10 and end 110 the first two values are 1.1
    // and -0.01; at depth 60 that gives 1.1 - 0.6 = 0.5. The last value is e, the base for the
    // exponential modes.
    const float fog[4] = {c.fog_end / range, -1.0f / range, c.fog_density, 2.7182817f};
    SetVertexShaderConstantsF(10, fog, 1);
}

// The transpose of `m` into vertex registers `first` to `first` + 3.
void MatrixConstants(int first, const float* m) {
    // A matrix takes four registers of four floats, so the ranges must not overlap: the projection
    // uses 2 to 5, the view 6 to 9 and the fog constant 10.
    float t[16];
    MakeTransposedMatrix(t, m);
    SetVertexShaderConstantsF(first, t, 4);
}

}  // namespace

void InitRenderStateCache() {
    RenderStateCache& c = g_RenderCache;
    // These three must be read before the memset and put back after it; everything else starts
    // from zero or from the values below.
    const int32_t keep_diffuse = c.diffuse_material_source,
                  keep_specular = c.specular_material_source, keep_white = c.white_graph;
    std::memset(&c, 0, sizeof c);
    c.diffuse_material_source = keep_diffuse;
    c.specular_material_source = keep_specular;
    c.white_graph = keep_white;  // graphs outlive a new device
    c.cull_mode = 0;
    c.lighting = 1;
    c.shade_mode = D3DSHADE_FLAT;
    c.specular_enable = 1;
    c.fog_end = 1.0f;
    c.fog_density = 1.0f;  // the device's own default, which set-up never changes
    // No row of kFilterModeFilters has this index. ApplyDrawModeToSamplers rejects it before
    // indexing, so a reset made before any mode was applied leaves the filters alone.
    c.filter_mode = 3;
    c.anisotropy = 1;
    c.fill_mode = D3DFILL_SOLID;
    c.z_enable = 1;
    c.z_func = D3DCMP_LESSEQUAL;
    c.z_write_enable = 1;
    c.alpha_func = D3DCMP_ALWAYS;
    c.texture_factor = 0xFFFFFFFF;
    c.src_blend = D3DBLEND_ONE;
    c.dest_blend = D3DBLEND_ZERO;
    c.blend_op = D3DBLENDOP_ADD;
    for (int s = 0; s < 8; ++s) {
        // The address modes come from the draw state, so the wrap or clamp choices stored there
        // survive the reset. kSampU + a reaches the U, V and W slots, 4 to 6.
        for (int a = 0; a < 3; ++a) c.sampler[s][kSampU + a] = g_DrawState.address_mode[s][a];
        c.sampler[s][kSampAniso] = 1;
        c.stage[s].tex_coord_index = s;
        c.stage[s].color_op = s == 0 ? 4 : 1;  // the device's own defaults
        c.stage[s].alpha_op = s == 0 ? 2 : 1;
        c.stage[s].color_arg1 = c.stage[s].alpha_arg1 = D3DTA_TEXTURE;
        c.stage[s].color_arg2 = c.stage[s].alpha_arg2 = D3DTA_CURRENT;
    }
    // Limits SetMaxAnisotropy and ApplyDrawModeToSamplers to sampler 0 until more stages are in
    // use.
    c.active_stages = 1;
    c.fvf = 0x144;
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    c.viewport = {0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0.0f, 1.0f};
    c.scissor = {0, 0, w, h};
    c.render_target = g_D3D.back_buffer;
    std::memset(&g_PendingBlend, 0, sizeof g_PendingBlend);
    // Zero from the memset would count as an alpha-test override, so "no override" has to be
    // written explicitly. The dirty flag marks the fresh request as not yet applied.
    g_PendingBlend.alpha_test_func = -1;
    g_PendingBlend.state_dirty = 1;
}

// Clears pointers without releasing them: the cache stores surfaces and textures without taking a
// reference, so ownership stays elsewhere.
void ForgetDeviceObjects() {
    RenderStateCache& c = g_RenderCache;
    for (StageCache& stage : c.stage) stage.texture = nullptr;
    c.render_target = nullptr;
    // Makes the next SetFvfState with a nonzero format differ from the cache and reach the device.
    c.fvf = 0;
    PendingBlendState& p = g_PendingBlend;
    p.draw_texture = nullptr;
    p.blend_texture = nullptr;
    // The pending textures are gone, so both the blend state and the texture binding have to be
    // worked out again before the next draw.
    p.state_dirty = p.texture_dirty = 1;
    g_DrawState.blend_texture = nullptr;
    SetVertexBatchKind(g_Batch.kind);
}

// Sends values straight to the device instead of through the setters, since comparing them with
// the cache would suppress the very calls that are needed. Does nothing without a device.
void SendCacheToNewDevice() {
    IDirect3DDevice9* d = Device();
    if (!d) return;
    RenderStateCache& c = g_RenderCache;
    // Pairs each state with its cached value, converted as the matching setter does it: z_enable
    // counts as on just for 1, cull modes 0 and 2 are mapped, and the float fog values go as bits.
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {
        {D3DRS_ZENABLE, c.z_enable == 1 ? 1u : 0u},
        {D3DRS_ZWRITEENABLE, static_cast<DWORD>(c.z_write_enable)},
        {D3DRS_ZFUNC, static_cast<DWORD>(c.z_func)},
        {D3DRS_DEPTHBIAS, static_cast<DWORD>(c.depth_bias)},
        {D3DRS_FILLMODE, static_cast<DWORD>(c.fill_mode)},
        {D3DRS_SHADEMODE, static_cast<DWORD>(c.shade_mode)},
        {D3DRS_CULLMODE, c.cull_mode == 0   ? D3DCULL_NONE
                         : c.cull_mode == 2 ? D3DCULL_CW
                                            : D3DCULL_CCW},
        {D3DRS_LIGHTING, static_cast<DWORD>(c.lighting)},
        {D3DRS_SPECULARENABLE, static_cast<DWORD>(c.specular_enable)},
        {D3DRS_DIFFUSEMATERIALSOURCE, c.diffuse_material_source ? D3DMCS_COLOR1 : D3DMCS_MATERIAL},
        {D3DRS_SPECULARMATERIALSOURCE,
         c.specular_material_source ? D3DMCS_COLOR2 : D3DMCS_MATERIAL},
        {D3DRS_FOGENABLE, static_cast<DWORD>(c.fog_enable)},
        {D3DRS_FOGVERTEXMODE, static_cast<DWORD>(c.fog_vertex_mode)},
        {D3DRS_FOGCOLOR, c.fog_color},
        {D3DRS_FOGSTART, Bits(c.fog_start)},
        {D3DRS_FOGEND, Bits(c.fog_end)},
        {D3DRS_FOGDENSITY, Bits(c.fog_density)},
        {D3DRS_ALPHATESTENABLE, static_cast<DWORD>(c.alpha_test_enable)},
        {D3DRS_ALPHAREF, static_cast<DWORD>(c.alpha_ref)},
        {D3DRS_ALPHAFUNC, static_cast<DWORD>(c.alpha_func)},
        {D3DRS_ALPHABLENDENABLE, static_cast<DWORD>(c.alpha_blend_enable)},
        {D3DRS_TEXTUREFACTOR, c.texture_factor},
        {D3DRS_SRCBLEND, static_cast<DWORD>(c.src_blend)},
        {D3DRS_DESTBLEND, static_cast<DWORD>(c.dest_blend)},
        {D3DRS_BLENDOP, static_cast<DWORD>(c.blend_op)},
    };
    for (const auto& s : states) d->SetRenderState(s.state, s.value);
    for (DWORD s = 0; s < 8; ++s)
        for (int k = 0; k < 7; ++k) d->SetSamplerState(s, kSamplerStates[k], c.sampler[s][k]);
    for (DWORD s = 0; s < 8; ++s) {
        StageCache& st = c.stage[s];
        // A new device has no textures bound, so the cache must not claim one; the texture itself
        // is not touched.
        st.texture = nullptr;
        d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(st.tex_coord_index));
        // D3DTSS_RESULTARG is sent just where the device reports a temporary register.
        if (g_DeviceCaps.temp_register)
            d->SetTextureStageState(s, D3DTSS_RESULTARG,
                                    st.result_temp ? D3DTA_TEMP : D3DTA_CURRENT);
        const struct {
            D3DTEXTURESTAGESTATETYPE type;
            int16_t value;
        } stage[] = {{D3DTSS_ALPHAOP, st.alpha_op},     {D3DTSS_ALPHAARG1, st.alpha_arg1},
                     {D3DTSS_ALPHAARG2, st.alpha_arg2}, {D3DTSS_COLOROP, st.color_op},
                     {D3DTSS_COLORARG1, st.color_arg1}, {D3DTSS_COLORARG2, st.color_arg2}};
        // The 16-bit fields are widened through uint16_t so that no sign bits spread into the
        // upper half: a stored -1 goes out as 0x0000FFFF, not 0xFFFFFFFF.
        for (const auto& t : stage)
            d->SetTextureStageState(s, t.type, static_cast<DWORD>(static_cast<uint16_t>(t.value)));
        const bool transform = c.texture_transform_enable[s] == 1;
        d->SetTextureStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS,
                                transform ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
        // The matrix matters just while the transform is on; SetTextureTransform sends one again
        // when it enables a stage.
        if (transform)
            d->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s),
                            &c.texture_transform[s]);
    }
    // With both entries emptied, the next real surface and the next nonzero vertex format are seen
    // as changes and sent.
    c.render_target = nullptr;
    c.fvf = 0;
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    const D3DVIEWPORT9 viewport{0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0.0f, 1.0f};
    const RECT scissor{0, 0, w, h};
    // The cached rectangles may equal the full-screen ones although the new device has not
    // received them, so the comparison is forced to fail for these two calls. The caller's flag is
    // put back afterwards, as this may run inside a wider reapply.
    const int32_t keep = c.reapply_all;
    c.reapply_all = 1;
    SetViewportState(&viewport);
    SetScissorState(&scissor);
    c.reapply_all = keep;
}

// `cached` should point at the entry that belongs to `state`; it is overwritten after the batch is
// drawn, so the flush still sees the old value. Returns 0 when nothing had to be sent and -1
// without a device or when the device refuses.
int SetCachedRenderState(D3DRENDERSTATETYPE state, int32_t* cached, int32_t value) {
    if (!Device()) return -1;
    if (!Differs(*cached, value)) return 0;
    FlushVertexBatch();
    *cached = value;
    return Device()->SetRenderState(state, static_cast<DWORD>(value)) == D3D_OK ? 0 : -1;
}

int SetZEnable(int value) {
    if (!Device()) return -1;
    if (!Differs(g_RenderCache.z_enable, value)) return 0;
    FlushVertexBatch();
    // Keeps the raw value while the device gets 1 or 0, which is why this does not go through
    // SetCachedRenderState: a value of 2 is cached as 2 and sent as off.
    g_RenderCache.z_enable = value;
    Device()->SetRenderState(D3DRS_ZENABLE, value == 1 ? 1 : 0);
    return 0;
}
int SetZEnableNow(int value) {
    return SetZEnable(value);
}
// This and the next two setters report -1 just for a missing device; the result of the send itself
// is dropped.
int SetZWriteEnable(int v) {
    if (!Device()) return -1;
    SetCachedRenderState(D3DRS_ZWRITEENABLE, &g_RenderCache.z_write_enable, v);
    return 0;
}
int SetZFunc(int v) {
    if (!Device()) return -1;
    SetCachedRenderState(D3DRS_ZFUNC, &g_RenderCache.z_func, v);
    return 0;
}
int SetDepthBias(int v) {
    if (!Device()) return -1;
    SetCachedRenderState(D3DRS_DEPTHBIAS, &g_RenderCache.depth_bias, v);
    return 0;
}

// Mode 0 culls nothing, 2 culls clockwise faces, and any other value culls counter-clockwise ones.
// The cache holds the mode number, not the D3DCULL value.
int SetCullMode(int mode) {
    if (!Device()) return 0;
    if (!Differs(g_RenderCache.cull_mode, mode)) return 0;
    FlushVertexBatch();
    g_RenderCache.cull_mode = mode;
    Device()->SetRenderState(D3DRS_CULLMODE, mode == 0   ? D3DCULL_NONE
                                             : mode == 2 ? D3DCULL_CW
                                                         : D3DCULL_CCW);
    return 0;
}

// A nonzero flag takes the diffuse colour from the vertex, zero from the material. The raw flag is
// compared, so 1 and 2 count as different although both send D3DMCS_COLOR1.
int SetDiffuseMaterialSource(int flag) {
    if (!Device()) return 0;
    if (!Differs(g_RenderCache.diffuse_material_source, flag)) return 0;
    FlushVertexBatch();
    g_RenderCache.diffuse_material_source = flag;
    return Device()->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE,
                                    flag ? D3DMCS_COLOR1 : D3DMCS_MATERIAL) == D3D_OK
               ? 0
               : -1;
}

// Works like SetDiffuseMaterialSource, but a nonzero flag selects the second vertex colour.
int SetSpecularMaterialSource(int flag) {
    if (!Device()) return 0;
    if (!Differs(g_RenderCache.specular_material_source, flag)) return 0;
    FlushVertexBatch();
    g_RenderCache.specular_material_source = flag;
    return Device()->SetRenderState(D3DRS_SPECULARMATERIALSOURCE,
                                    flag ? D3DMCS_COLOR2 : D3DMCS_MATERIAL) == D3D_OK
               ? 0
               : -1;
}

// The lighting switch alone changes without drawing the batch: lit and unlit 2-D vertices
// look the same.
int SetLightingEnable(int flag) {
    if (!Device()) return 0;
    if (!Differs(g_RenderCache.lighting, flag)) return 0;
    g_RenderCache.lighting = flag;
    UpdateShaderStateKey();
    return Device()->SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(flag)) == D3D_OK ? 0 : -1;
}
int ApplyLightingEnable(int flag) {
    return SetLightingEnable(flag);
}

int SetFogEnable(int flag) {
    if (!Device()) return 0;
    if (!Differs(g_RenderCache.fog_enable, flag)) return 0;
    FlushVertexBatch();
    g_RenderCache.fog_enable = flag;
    // Runs after the cache holds the new flag, as in the other setters that affect the shader
    // state key.
    UpdateShaderStateKey();
    return Device()->SetRenderState(D3DRS_FOGENABLE, static_cast<DWORD>(flag)) == D3D_OK ? 0 : -1;
}

int SetFogVertexMode(int mode) {
    if (!Device()) return 0;
    if (!Differs(g_RenderCache.fog_vertex_mode, mode)) return 0;
    FlushVertexBatch();
    if (IsShaderInUse()) {
        // One flag per fog formula and a last one for "any fog": D3DFOG_EXP gives {0, 1, 0, 1},
        // and D3DFOG_NONE clears all four. They go out after the flush so that queued vertices
        // keep the old formula.
        const BOOL kinds[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2,
                               mode != D3DFOG_NONE};
        SendVertexShaderBools(0, kinds, 4);
    }
    g_RenderCache.fog_vertex_mode = mode;
    UpdateShaderStateKey();
    return Device()->SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(mode)) == D3D_OK ? 0
                                                                                             : -1;
}

int SetFogColorState(uint32_t color) {
    if (!Device()) return 0;
    // SetCachedRenderState works on an int32_t, so the unsigned colour passes through a local
    // copy. If nothing changed, the copy still has the old colour and writing it back has no
    // effect.
    int32_t cached = static_cast<int32_t>(g_RenderCache.fog_color);
    const int r = SetCachedRenderState(D3DRS_FOGCOLOR, &cached, static_cast<int32_t>(color));
    g_RenderCache.fog_color = static_cast<uint32_t>(cached);
    return r;
}

// Start and end are compared separately, but both feed the same shader constant. When both change
// it is sent twice: going from 0 and 1 to 10 and 110, first with range 1 - 10 = -9, then with the
// final 100. No draw happens in between, so just the second one counts.
int SetFogStartEndState(float start, float end) {
    if (!Device()) return 0;
    FlushVertexBatch();
    RenderStateCache& c = g_RenderCache;
    if (c.reapply_all || c.fog_start != start) {
        c.fog_start = start;
        Device()->SetRenderState(D3DRS_FOGSTART, Bits(start));
        FogConstant();
    }
    if (c.reapply_all || c.fog_end != end) {
        c.fog_end = end;
        Device()->SetRenderState(D3DRS_FOGEND, Bits(end));
        FogConstant();
    }
    return 0;
}

int SetFogDensityState(float density) {
    if (!Device()) return 0;
    // Differs takes integers, and converting would make densities such as 0.2 and 0.7 look equal,
    // so the floats are compared directly.
    if (!g_RenderCache.reapply_all && g_RenderCache.fog_density == density) return 0;
    FlushVertexBatch();
    g_RenderCache.fog_density = density;
    FogConstant();
    return Device()->SetRenderState(D3DRS_FOGDENSITY, Bits(density)) == D3D_OK ? 0 : -1;
}

int SetMaxAnisotropy(int n) {
    if (!Device()) return -1;
    RenderStateCache& c = g_RenderCache;
    // Anything below 1 is raised to 1, the lowest value a sampler accepts; a request of 0 or -5 is
    // stored as 1.
    const int32_t applied = n < 1 ? 1 : n;
    const uint32_t value = static_cast<uint32_t>(applied);
    // The first pass just looks for a difference, so that the batch is drawn before any sampler
    // changes; the second sends the samplers that need it.
    bool differs = c.reapply_all;
    for (int s = 0; s < c.active_stages; ++s)
        if (c.sampler[s][kSampAniso] != value) differs = true;
    if (!differs && c.anisotropy == n) return 0;
    FlushVertexBatch();
    for (int s = 0; s < c.active_stages; ++s)
        if (c.reapply_all || c.sampler[s][kSampAniso] != value) SendSampler(s, kSampAniso, value);
    // What the samplers hold, not the request.
    c.anisotropy = applied;
    return 0;
}

// Applies one row of kFilterModeFilters to the samplers of the active stages. A mode outside 0 to
// 2 still draws the batch, but returns -1 and leaves the filters and filter_mode as they were.
int ApplyDrawModeToSamplers(int mode) {
    if (!Device()) return -1;
    RenderStateCache& c = g_RenderCache;
    if (mode < 0 || mode > 2) {
        FlushVertexBatch();
        return -1;
    }
    bool differs = c.reapply_all;
    for (int s = 0; s < c.active_stages; ++s)
        for (int k = 0; k < 3; ++k)
            if (c.sampler[s][kSampMag + k] != kFilterModeFilters[mode][k]) differs = true;
    if (differs) {
        FlushVertexBatch();
        for (int s = 0; s < c.active_stages; ++s)
            for (int k = 0; k < 3; ++k)
                if (c.reapply_all || c.sampler[s][kSampMag + k] != kFilterModeFilters[mode][k])
                    SendSampler(s, kSampMag + k, kFilterModeFilters[mode][k]);
    }
    // Recorded even when no sampler had to change, so that D3DResetDrawState resends this mode.
    c.filter_mode = mode;
    return 0;
}

int SetTextureAddressMode(int mode, int sampler) {
    static const int slots[3] = {kSampU, kSampV, kSampW};
    return SetAddress(mode, sampler, slots, 3);
}
int SetTextureAddressU(int mode, int sampler) {
    static const int slots[1] = {kSampU};
    return SetAddress(mode, sampler, slots, 1);
}
int SetTextureAddressV(int mode, int sampler) {
    static const int slots[1] = {kSampV};
    return SetAddress(mode, sampler, slots, 1);
}
int SetTextureAddressW(int mode, int sampler) {
    static const int slots[1] = {kSampW};
    return SetAddress(mode, sampler, slots, 1);
}

// Gives stage n coordinate set n and draws no batch, so a caller with queued vertices has to flush
// first. After D3DApplyBaseStates, which sets 0, 1, 1, 0, stages 2 and 3 are the ones of the first
// four that get resent.
int ResetTexCoordIndices() {
    if (!Device()) return 0;
    for (int s = 0; s < 8; ++s)
        if (g_RenderCache.reapply_all || g_RenderCache.stage[s].tex_coord_index != s) {
            g_RenderCache.stage[s].tex_coord_index = s;
            Device()->SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXCOORDINDEX,
                                           static_cast<DWORD>(s));
        }
    return 0;
}

// Matrices are not compared: a new one is sent on each call that leaves the transform on. `matrix`
// must be readable even when switching off, because it is copied into the cache in that case too.
int SetTextureTransform(int stage, int enable, const D3DMATRIX* matrix) {
    if (!Device()) return 0;
    RenderStateCache& c = g_RenderCache;
    // Stage -1 covers stages 0 to 3, not all eight, and skips the checks for what is already set.
    if (stage == -1) {
        FlushVertexBatch();
        for (int s = 0; s < 4; ++s) {
            Device()->SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXTURETRANSFORMFLAGS,
                                           enable == 1 ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
            if (enable == 1)
                Device()->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s),
                                       matrix);
            c.texture_transform_enable[s] = enable;
            c.texture_transform[s] = *matrix;
        }
        return 0;
    }
    if (stage < 0 || stage >= 8) return 0;
    // Switching off a stage that is already off needs neither a flush nor a device call.
    if (!c.texture_transform_enable[stage] && enable == 0) return 0;
    FlushVertexBatch();
    if (enable == 1) {
        // The flag is sent on the change from off to on; a stage already on just gets the new
        // matrix.
        if (!c.texture_transform_enable[stage])
            Device()->SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS,
                                           D3DTTFF_COUNT3);
        Device()->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), matrix);
    } else {
        Device()->SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS,
                                       D3DTTFF_DISABLE);
    }
    c.texture_transform_enable[stage] = enable;
    c.texture_transform[stage] = *matrix;
    return 0;
}

// Position and size decide whether anything changed; a viewport that differs in MinZ or MaxZ alone
// is taken as equal. The viewports built here all use 0 to 1.
int SetViewportState(const D3DVIEWPORT9* v) {
    if (!Device()) return -1;
    const D3DVIEWPORT9& c = g_RenderCache.viewport;
    if (!g_RenderCache.reapply_all && c.X == v->X && c.Y == v->Y && c.Width == v->Width &&
        c.Height == v->Height)
        return 0;
    FlushVertexBatch();
    // The scene is closed after the batch is drawn, since drawing needs it open;
    // BeginSceneIfNeeded opens it again later.
    EndSceneIfNeeded();
    const HRESULT hr = Device()->SetViewport(v);
    if (hr != D3D_OK)
        return WriteLogFormat("ビューポートのセットに失敗しました ErrorCode %x\n",
                              static_cast<unsigned>(hr));
    // Reached on success alone, so a refused viewport is not cached and the same request is tried
    // again next time.
    g_RenderCache.viewport = *v;
    return 0;
}

// The second corner is exclusive: x1 = 100 and x2 = 740 give a width of 640. An x2 below x1 wraps
// to a huge width, which is handed to the device as it is.
int SetViewportRect(int x1, int y1, int x2, int y2) {
    // The extent as the device takes it, in 32 unsigned bits: no corners overflow it.
    const D3DVIEWPORT9 v{static_cast<DWORD>(x1),
                         static_cast<DWORD>(y1),
                         static_cast<DWORD>(x2) - static_cast<DWORD>(x1),
                         static_cast<DWORD>(y2) - static_cast<DWORD>(y1),
                         0.0f,
                         1.0f};
    return SetViewportState(&v);
}

// Follows the steps of SetViewportState, but compares the whole rectangle and caches it whatever
// the device answers.
int SetScissorState(const RECT* rect) {
    if (!Device()) return -1;
    const RECT& c = g_RenderCache.scissor;
    if (!g_RenderCache.reapply_all && c.left == rect->left && c.top == rect->top &&
        c.right == rect->right && c.bottom == rect->bottom)
        return 0;
    FlushVertexBatch();
    EndSceneIfNeeded();
    Device()->SetScissorRect(rect);
    g_RenderCache.scissor = *rect;
    return 0;
}

// The surface is remembered by pointer without taking a reference, so it must be forgotten through
// ForgetDeviceObjects before it is released.
int D3DSetRenderTargetSurface(IDirect3DSurface9* surface) {
    if (!Device()) return -1;
    if (!g_RenderCache.reapply_all && g_RenderCache.render_target == surface) return 0;
    FlushVertexBatch();
    Device()->SetRenderTarget(0, surface);
    g_RenderCache.render_target = surface;
    // Zeroed so that a null surface yields an empty size instead of reading uninitialised memory.
    D3DSURFACE_DESC desc{};
    if (surface) surface->GetDesc(&desc);
    const D3DVIEWPORT9 v{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    // Direct3D resets the viewport to the whole new target by itself. If the cached one already
    // has that size, the skipped call leaves cache and device in agreement.
    SetViewportState(&v);
    return 0;
}

// The matrix functions keep no cached copy and draw no batch: each call reaches the device. `m`
// must point to 16 floats laid out like D3DMATRIX.
int ApplyWorldMatrix(const float* m) {
    if (Device()) Device()->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(m));
    return 0;
}
int ApplyViewMatrix(const float* m) {
    if (!Device()) return 0;
    Device()->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(m));
    ApplyShaderConstants(0);
    MatrixConstants(6, m);
    // Light constants depend on the view matrix, so they are rebuilt from the same matrix that was
    // just sent.
    RecomputeLightViewConstants(m);
    return 0;
}
int ApplyProjectionMatrix(const float* m) {
    if (!Device()) return 0;
    Device()->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(m));
    MatrixConstants(2, m);
    return 0;
}

// Draws no batch before the change, unlike most setters here. A cached 0 stands for "unknown"
// after the functions that clear it.
int SetFvfState(uint32_t fvf) {
    if (!Device()) return -1;
    if (g_RenderCache.fvf == fvf && !g_RenderCache.reapply_all) return 0;
    g_RenderCache.fvf = fvf;
    Device()->SetFVF(fvf);
    return 0;
}

// ---- The blend request

int SetBlendModeState(int mode, int alpha_channel, int transparent) {
    if (!Device()) return -1;
    PendingBlendState& p = g_PendingBlend;
    if (!g_RenderCache.reapply_all && p.blend_mode == mode && p.alpha_channel == alpha_channel &&
        p.transparent == transparent)
        return 0;
    FlushVertexBatch();
    p.blend_mode = mode;
    p.alpha_channel = alpha_channel;
    p.transparent = transparent;
    p.state_dirty = 1;
    return 0;
}

int SetAlphaTestState(int func, int ref) {
    if (!Device()) return -1;
    PendingBlendState& p = g_PendingBlend;
    if (!g_RenderCache.reapply_all && p.alpha_test_func == func && p.alpha_test_ref == ref)
        return 0;
    FlushVertexBatch();
    p.alpha_test_func = func;
    p.alpha_test_ref = ref;
    p.state_dirty = 1;
    return 0;
}

int SetDrawTexture(IDirect3DTexture9* texture) {
    if (!Device()) return -1;
    PendingBlendState& p = g_PendingBlend;
    if (!g_RenderCache.reapply_all && p.draw_texture == texture) return 0;
    FlushVertexBatch();
    // Changing from one texture to another just needs a new binding. Going between a texture and
    // none also affects how the stages combine colours, so the blend state is marked as well: null
    // to A sets both flags, A to B sets texture_dirty alone.
    if ((p.draw_texture == nullptr) != (texture == nullptr)) p.state_dirty = 1;
    p.draw_texture = texture;
    p.texture_dirty = 1;
    return 0;
}

int SetBlendTexture(IDirect3DTexture9* texture, int param1, int param2) {
    if (!Device()) return -1;
    PendingBlendState& p = g_PendingBlend;
    // -1 keeps the stored parameter: with 64 and 0 stored, a call with -1 and 5 results in 64 and
    // 5.
    const int np1 = param1 == -1 ? p.blend_param1 : param1;
    const int np2 = param2 == -1 ? p.blend_param2 : param2;
    // Without a blend texture the parameters have no bearing on the comparison, so clearing it
    // twice is no change whatever they are.
    bool same = texture
                    ? (p.blend_texture == texture && p.blend_param1 == np1 && p.blend_param2 == np2)
                    : p.blend_texture == nullptr;
    if (same && !g_RenderCache.reapply_all) return 0;
    FlushVertexBatch();
    p.blend_texture = texture;
    p.blend_param1 = np1;
    p.blend_param2 = np2;
    p.state_dirty = 1;
    return 0;
}

// ---- Scene bracket

int BeginSceneIfNeeded() {
    if (g_D3D.d3d && g_D3D.device && !g_D3D.in_scene) {
        g_D3D.device->BeginScene();
        g_D3D.in_scene = 1;
    }
    return 0;
}

int EndSceneIfNeeded() {
    if (g_D3D.d3d && g_D3D.device && g_D3D.in_scene) {
        g_D3D.device->EndScene();
        g_D3D.in_scene = 0;
    }
    return 0;
}

// ---- Draw-state setters of the public API

int SetDrawFilterMode(int mode) {
    // Start-up resets the draw state: a mode set before it would be lost.
    if (GraphicsNotStarted("SetDrawFilterMode")) return -1;
    if (mode == g_DrawState.filter_mode) return 0;
    g_DrawState.filter_mode = mode;
    // Without hardware drawing the mode is just remembered in the draw state.
    if (g_Graphics.hardware_active) ApplyDrawModeToSamplers(mode);
    return 0;
}

int GetDrawFilterMode() {
    return g_DrawState.filter_mode;
}

int SetFogMode(int mode) {
    if (GraphicsNotStarted("SetFogMode")) return -1;
    const bool hw = g_Graphics.hardware_active && Device();
    // An equal draw state is not enough to skip the call: the cache may have been reset since, for
    // example to fog mode 0 while the draw state still says D3DFOG_LINEAR. Then the mode is sent
    // again. SetFogColor and SetFogStartEnd check in the same way.
    if (mode == g_DrawState.fog_mode && !(hw && g_RenderCache.fog_vertex_mode != mode)) return 0;
    FlushVertexBatch();
    g_DrawState.fog_mode = mode;
    if (hw) SetFogVertexMode(mode);
    return 0;
}

int SetFogColor(int r, int g, int b) {
    if (GraphicsNotStarted("SetFogColor")) return -1;
    // The macro keeps the low 8 bits of each component, without clamping: 300 becomes 44. (255,
    // 128, 0) gives 0xFFFF8000.
    const uint32_t color = D3DCOLOR_ARGB(255, r, g, b);
    const bool hw = g_Graphics.hardware_active && Device();
    if (color == g_DrawState.fog_color && !(hw && g_RenderCache.fog_color != color)) return 0;
    FlushVertexBatch();
    g_DrawState.fog_color = color;
    if (hw) SetFogColorState(color);
    return 0;
}

int SetFogStartEnd(float start, float end) {
    if (GraphicsNotStarted("SetFogStartEnd")) return -1;
    const bool hw = g_Graphics.hardware_active && Device();
    if (start == g_DrawState.fog_start && end == g_DrawState.fog_end &&
        !(hw && (g_RenderCache.fog_start != start || g_RenderCache.fog_end != end)))
        return 0;
    FlushVertexBatch();
    g_DrawState.fog_start = start;
    g_DrawState.fog_end = end;
    if (hw) SetFogStartEndState(start, end);
    return 0;
}

// ---- Whole-state operations

int D3DApplyBaseStates() {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    FlushVertexBatch();
    RenderStateCache& c = g_RenderCache;
    for (DWORD s = 0; s < 4; ++s) {
        d->SetSamplerState(s, D3DSAMP_ADDRESSU, c.sampler[s][kSampU]);
        d->SetSamplerState(s, D3DSAMP_ADDRESSV, c.sampler[s][kSampV]);
    }
    // Stages 1 and 2 share the second coordinate set, while stage 3 returns to the first. The
    // cache follows, so ResetTexCoordIndices can tell what to undo.
    static const int kIndices[4] = {0, 1, 1, 0};
    for (DWORD s = 0; s < 4; ++s) {
        d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(kIndices[s]));
        c.stage[s].tex_coord_index = kIndices[s];
    }
    if (g_DeviceCaps.temp_register)
        for (DWORD s = 0; s < 4; ++s) {
            d->SetTextureStageState(s, D3DTSS_RESULTARG, D3DTA_CURRENT);
            c.stage[s].result_temp = 0;
        }
    d->SetRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(c.shade_mode));
    d->SetRenderState(D3DRS_LIGHTING, static_cast<DWORD>(c.lighting));
    // Sent without changing c.cull_mode; D3DResetDrawState sends the cached mode afterwards
    // through SetCullMode.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    static const float kVertexZero[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float kPixelZero[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    SetVertexShaderConstantsF(0, kVertexZero, 1);
    SetPixelShaderConstantsF(0, kPixelZero, 1);
    UnsetDeviceShaders();
    // With the shaders unset, the vertex format has to be set again, so the cached one is dropped.
    c.fvf = 0;
    return 0;
}

int D3DResetDrawState() {
    if (!Device()) return -1;
    RenderStateCache& c = g_RenderCache;
    // Set after the device check, so an early return cannot leave it on. From here to the end each
    // setter gets its own cached value and sends it regardless.
    c.reapply_all = 1;
    const D3DVIEWPORT9 viewport = c.viewport;
    const RECT scissor = c.scissor;
    SetViewportState(&viewport);
    SetScissorState(&scissor);
    // Must come before the setters below: it puts fixed values such as D3DCULL_NONE on the device,
    // which the cached ones then replace.
    D3DApplyBaseStates();
    ApplyDrawModeToSamplers(c.filter_mode);
    D3DApplyDrawState(nullptr, 1, 0);
    SetZEnable(c.z_enable);
    SetZWriteEnable(c.z_write_enable);
    SetZFunc(c.z_func);
    SetDepthBias(c.depth_bias);
    SetCachedRenderState(D3DRS_FILLMODE, &c.fill_mode, c.fill_mode);
    SetCullMode(c.cull_mode);
    SetCachedRenderState(D3DRS_SHADEMODE, &c.shade_mode, c.shade_mode);
    const D3DMATERIAL9 material = *GetCachedDeviceMaterial();
    D3DSetMaterial(&material);
    SetCachedRenderState(D3DRS_SPECULARENABLE, &c.specular_enable, c.specular_enable);
    SetDiffuseMaterialSource(c.diffuse_material_source);
    SetSpecularMaterialSource(c.specular_material_source);
    // Back to comparing; left on, it would make each later setter call flush the batch and reach
    // the device.
    c.reapply_all = 0;
    return 0;
}
