/*
 * Turns the requested blending into Direct3D 9 render states and texture stages, and sends the
 * device what differs from g_RenderCache. D3DSetupTextureDraw brings g_PendingBlend in line with
 * g_DrawState before a draw and calls D3DApplyDrawState, which picks a table row, builds the
 * stages and passes them to SendResolved. A caller's block can take the place of all this, once or
 * until it is withdrawn. The cache has to mirror the device, with reapply_all forcing values out
 * again, and vertices already batched must be drawn before a state they depend on changes.
 */
#include "library/graphics/blend_table.h"

#include <cstring>

#include "library/pictures/builtin_images.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_constants.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_batch.h"

// The index is the blend mode; a row gives destination factor, source factor, stage variant and
// operation. A factor of -1 keeps the one in use. Mode 1 is ordinary alpha blending, mode 2 adds
// the source times its alpha, and mode 4 multiplies the destination by the source. Variant 1 fades
// to the texture factor, 2 inverts the colour, 3 multiplies by four.
const DeviceBlendRow kDeviceBlendTable[15] = {
    {-1, -1, 0, D3DBLENDOP_ADD},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD},
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD},
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_ADD},
    {-1, -1, 0, D3DBLENDOP_ADD},
    {-1, -1, 0, D3DBLENDOP_ADD},
    {D3DBLEND_ONE, D3DBLEND_ZERO, 0, D3DBLENDOP_ADD},
    {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, 0, D3DBLENDOP_ADD},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 2, D3DBLENDOP_ADD},
    {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, 1, D3DBLENDOP_ADD},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 3, D3DBLENDOP_ADD},
    {D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, D3DBLENDOP_REVSUBTRACT},
};

namespace {

constexpr int16_t L = -1;  // leave
// The complement flag makes a stage read one minus the value, so a texel of 0.2 counts as 0.8.
constexpr int16_t kTex = D3DTA_TEXTURE, kDiff = D3DTA_DIFFUSE, kCur = D3DTA_CURRENT,
                  kSpec = D3DTA_SPECULAR, kTF = D3DTA_TFACTOR,
                  kInvTex = D3DTA_TEXTURE | D3DTA_COMPLEMENT,
                  kInvDiff = D3DTA_DIFFUSE | D3DTA_COMPLEMENT;

// One channel's half of a stage: the operation and its two arguments, any of which may be L.
struct Op {
    int16_t op, arg1, arg2;
};

// Takes colour before alpha, while StageEntry stores alpha first and the operation after its
// arguments. The index is the texture coordinate set, not the stage number: a third stage may well
// read set 1.
StageEntry Stage(int index, Op color, Op alpha) {
    return {0, index, 0, alpha.arg1, alpha.arg2, alpha.op, color.arg1, color.arg2, color.op};
}

// Direct3D stops at the first stage whose colour operation is disabled, so this ends a set-up.
// Everything but the two operations is -1 and stays as it is.
const StageEntry kTerminator{0, -1, -1, L, L, D3DTOP_DISABLE, L, L, D3DTOP_DISABLE};

// Stages of one set-up; returns the stage count. `texture_stage` receives the stage of the
// draw texture (-1 none), `blend_stage` that of the blend texture.
int BuildTableSetup(int group, int a, int b, int s, StageEntry* st, int* texture_stage) {
    const Op sel1tex{D3DTOP_SELECTARG1, kTex, L};
    const Op modtex{D3DTOP_MODULATE, kTex, kDiff};
    // Odd groups have a blend texture, even ones are twice the variant and have none. a asks for
    // the colour to be multiplied by the diffuse colour, b for the alpha; s says where alpha comes
    // from: 0 diffuse, otherwise the draw texture as well.
    if (group == 1 || group == 7) {
        const Op k = group == 7 ? Op{D3DTOP_MODULATE4X, kTex, kDiff} : (a ? modtex : sel1tex);
        // Stage 0 reads the alpha of the blend texture and adds that of the texture factor.
        // D3DApplyDrawState may turn this addition into a subtraction, and replaces the operation
        // of stage 1, for a soft edge.
        st[0] = Stage(0, {D3DTOP_SELECTARG2, L, kDiff}, {D3DTOP_ADD, kTex, kTF});
        const Op cur1{D3DTOP_SELECTARG1, kCur, L};
        // The draw texture's own alpha is ignored, so two stages are enough: the blend alpha times
        // the diffuse alpha.
        if (s == 0) {
            st[1] = Stage(1, k, {D3DTOP_MODULATE, kCur, kDiff});
            *texture_stage = 1;
            return 2;
        }
        // The draw texture's alpha is multiplied in at stage 1. The diffuse alpha then needs a
        // third stage, which is left out when b is 0.
        if (s == 2) {
            st[1] = Stage(1, k, {D3DTOP_MODULATE, kTex, kCur});
            *texture_stage = 1;
            if (b == 0) return 2;
            st[2] = Stage(1, cur1, {D3DTOP_MODULATE, kDiff, kCur});
            return 3;
        }
        // Here the specular alpha takes stage 1, which reads no texture, and the draw texture
        // moves to stage 2. The quick path of D3DApplyDrawState relies on these positions and must
        // change with them.
        st[1] = Stage(1, cur1, {D3DTOP_MODULATE, kSpec, kCur});
        st[2] = Stage(1, k, {D3DTOP_MODULATE, kTex, kCur});
        *texture_stage = 2;
        if (b == 0) return 3;
        st[3] = Stage(0, cur1, {D3DTOP_MODULATE, kDiff, kCur});
        return 4;
    }
    const int variant = group / 2;
    Op color;
    if (variant == 3)
        color = {D3DTOP_MODULATE4X, kTex, kDiff};
    else if (variant == 2)
        color = a ? Op{D3DTOP_MODULATE, kInvTex, kDiff} : Op{D3DTOP_SELECTARG1, kInvTex, L};
    else
        color = a ? modtex : sel1tex;
    // With s at 0 the texture's alpha is ignored, so an opaque picture follows the diffuse alpha
    // alone.
    Op alpha = s == 0 ? Op{D3DTOP_SELECTARG2, L, kDiff} : (b ? modtex : sel1tex);
    st[0] = Stage(0, color, alpha);
    *texture_stage = 0;
    if (variant == 1) {
        // Mixes the colour towards the factor as alpha falls. With a white factor, a colour of 0.4
        // and an alpha of 0.25 give 0.4 * 0.25 + 0.75 = 0.85; when that is multiplied into the
        // screen, alpha 0 gives 1 and leaves the screen unchanged.
        st[1] = Stage(1, {D3DTOP_BLENDCURRENTALPHA, kCur, kTF}, {D3DTOP_SELECTARG1, kCur, L});
        return 2;
    }
    return 1;
}

// Stages 0 and 1 of an untextured set-up: its stage 1 stands in for the terminating stage.
int BuildUntexturedSetup(int mode, int variant, StageEntry* st) {
    if (mode == 3) {
        st[0] = Stage(0, {D3DTOP_SELECTARG1, kDiff, L}, {D3DTOP_SELECTARG2, L, kDiff});
        // Both operations are disabled and the arguments are left, unlike the other variants
        // below, which set them to diffuse.
        st[1] = Stage(0, {D3DTOP_DISABLE, L, L}, {D3DTOP_DISABLE, L, L});
        st[1].result_temp = -1;  // left, as its arguments are
        return 1;
    }
    Op color;
    switch (variant) {
        case 1:
            // The untextured form of the fade: the diffuse colour is mixed towards the factor by
            // the diffuse alpha.
            color = {D3DTOP_BLENDDIFFUSEALPHA, kDiff, kTF};
            break;
        case 2:
            color = {D3DTOP_SELECTARG1, kInvDiff, kDiff};
            break;
        case 3:
            // This operation reads a texture even though the draw has none, which is why
            // D3DApplyDrawState puts the built-in white one in stage 0.
            color = {D3DTOP_MODULATE4X, kDiff, kTex};
            break;
        default:
            color = {D3DTOP_SELECTARG2, kDiff, kDiff};
            break;
    }
    st[0] = Stage(0, color, {D3DTOP_SELECTARG2, kDiff, kDiff});
    st[1] = Stage(0, {D3DTOP_DISABLE, kDiff, kDiff}, {D3DTOP_DISABLE, kDiff, kDiff});
    return 1;
}

// A value of -1 changes neither cache nor device. Going through uint16_t keeps the sign bit from
// spreading over the upper half of the 32-bit value.
void SendStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, int16_t& cached, int16_t value) {
    if (value == L) return;
    if (!g_RenderCache.reapply_all && cached == value) return;
    cached = value;
    g_D3D.device->SetTextureStageState(stage, type,
                                       static_cast<DWORD>(static_cast<uint16_t>(value)));
}

// Null is a value like any other here: it takes the texture out of the stage.
void SendTexture(int stage, IDirect3DBaseTexture9* texture) {
    StageCache& c = g_RenderCache.stage[stage];
    if (!g_RenderCache.reapply_all && c.texture == texture) return;
    c.texture = texture;
    g_D3D.device->SetTexture(static_cast<DWORD>(stage), texture);
}

void SendBlendValue(D3DRENDERSTATETYPE state, int32_t& cached, int32_t value) {
    // -1 asks for no change, but under reapply_all the device is not taken to hold the cached
    // value, so one above 1 is sent again.
    if (value == -1) {
        if (g_RenderCache.reapply_all && cached > 1)
            g_D3D.device->SetRenderState(state, static_cast<DWORD>(cached));
        return;
    }
    if (!g_RenderCache.reapply_all && cached == value) return;
    cached = value;
    g_D3D.device->SetRenderState(state, static_cast<DWORD>(value));
}

// Tells whether the value was sent, so that SendResolved can renew the matching shader constant
// along with the texture factor.
bool SendRenderState(D3DRENDERSTATETYPE state, int32_t& cached, int32_t value) {
    if (!g_RenderCache.reapply_all && cached == value) return false;
    cached = value;
    g_D3D.device->SetRenderState(state, static_cast<DWORD>(value));
    return true;
}

// The blend render states and the processed stages of one set-up, as they are sent.
struct Resolved {
    int32_t alpha_test, alpha_ref, alpha_func, alpha_blend;
    int32_t factor;
    int32_t src_blend, dest_blend, blend_op;
};

// Sends the resolved states and `processed` stages through the cache. The alpha-test override
// of the blend request wins over the set-up's own alpha test.
void SendResolved(Resolved r, const StageEntry* st, IDirect3DBaseTexture9* const* textures,
                  int textured, int processed, int textures_only) {
    // Works on its own copy of r, so the override below does not reach the caller's values.
    RenderStateCache& c = g_RenderCache;
    const PendingBlendState& p = g_PendingBlend;
    if (p.alpha_test_func != -1) {
        r.alpha_test = 1;
        r.alpha_func = p.alpha_test_func;
        r.alpha_ref = p.alpha_test_ref;
    }
    SendRenderState(D3DRS_ALPHAFUNC, c.alpha_func, r.alpha_func);
    SendRenderState(D3DRS_ALPHAREF, c.alpha_ref, r.alpha_ref);
    SendRenderState(D3DRS_ALPHATESTENABLE, c.alpha_test_enable, r.alpha_test);
    SendRenderState(D3DRS_ALPHABLENDENABLE, c.alpha_blend_enable, r.alpha_blend);
    // The cache keeps the factor unsigned while the sender takes a signed reference, so it passes
    // through a local variable and is written back afterwards.
    int32_t cached_factor = static_cast<int32_t>(c.texture_factor);
    if (SendRenderState(D3DRS_TEXTUREFACTOR, cached_factor, r.factor)) {
        // Pixel register 5: the factor's bytes blue, green, red, alpha, each out of 255.
        const uint32_t f = static_cast<uint32_t>(r.factor);
        const float factor[4] = {
            static_cast<float>(f & 0xFF) / 255, static_cast<float>((f >> 8) & 0xFF) / 255,
            static_cast<float>((f >> 16) & 0xFF) / 255, static_cast<float>(f >> 24) / 255};
        SetPixelShaderConstantsF(5, factor, 1);
    }
    c.texture_factor = static_cast<uint32_t>(cached_factor);
    SendBlendValue(D3DRS_SRCBLEND, c.src_blend, r.src_blend);
    SendBlendValue(D3DRS_DESTBLEND, c.dest_blend, r.dest_blend);
    SendBlendValue(D3DRS_BLENDOP, c.blend_op, r.blend_op);

    for (int i = 0; i < processed; ++i) {
        // Stages 0 and 1 are gone through whenever they are in the count. From stage 2 on the loop
        // ends after a disabled stage, since the device reads nothing beyond it; for textures
        // alone there is no such end.
        if (i >= 2 && !textures_only && st[i - 1].alpha_op == D3DTOP_DISABLE) break;
        // A stage past the textured ones is given no texture, so the terminating stage does not
        // hold on to one from an earlier set-up.
        SendTexture(i, i < textured ? textures[i] : nullptr);
        StageCache& sc = c.stage[i];
        const DWORD stage = static_cast<DWORD>(i);
        if (st[i].tex_coord_index != -1 &&
            (c.reapply_all || sc.tex_coord_index != st[i].tex_coord_index)) {
            sc.tex_coord_index = st[i].tex_coord_index;
            g_D3D.device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX,
                                               static_cast<DWORD>(st[i].tex_coord_index));
        }
        // With textures_only, texture and coordinate set are sent and the operations stay as they
        // are, as a caller with its own shaders needs.
        if (textures_only) continue;
        // The result argument is touched only where the device has a temporary register; -1 leaves
        // it even there.
        if (g_DeviceCaps.temp_register && st[i].result_temp != -1 &&
            (c.reapply_all || sc.result_temp != st[i].result_temp)) {
            sc.result_temp = st[i].result_temp;
            g_D3D.device->SetTextureStageState(stage, D3DTSS_RESULTARG,
                                               st[i].result_temp ? D3DTA_TEMP : D3DTA_CURRENT);
        }
        SendStageState(stage, D3DTSS_ALPHAOP, sc.alpha_op, st[i].alpha_op);
        SendStageState(stage, D3DTSS_ALPHAARG1, sc.alpha_arg1, st[i].alpha_arg1);
        SendStageState(stage, D3DTSS_ALPHAARG2, sc.alpha_arg2, st[i].alpha_arg2);
        SendStageState(stage, D3DTSS_COLOROP, sc.color_op, st[i].color_op);
        SendStageState(stage, D3DTSS_COLORARG1, sc.color_arg1, st[i].color_arg1);
        SendStageState(stage, D3DTSS_COLORARG2, sc.color_arg2, st[i].color_arg2);
    }
}

// A caller's block: its values as they are, its stage count unchanged (no terminating stage,
// the active stage count kept).
int ApplyBlock(const DrawStateBlock& b, int textures_are_handles, int textures_only) {
    IDirect3DBaseTexture9* textures[8] = {};
    // The count comes from the caller and is held to 0 to 8, the size of the texture array.
    const int count = b.stage_count < 0 ? 0 : b.stage_count > 8 ? 8 : b.stage_count;
    for (int i = 0; i < count; ++i) {
        // The slot holds either a texture pointer or a graph handle, as the caller says. A handle
        // with no record, or one whose graph is not made of textures, leaves null, and for a graph
        // of several tiles the first one is used.
        const intptr_t slot = b.stages[i].texture_slot;
        if (!textures_are_handles) {
            textures[i] = reinterpret_cast<IDirect3DBaseTexture9*>(slot);
            continue;
        }
        const GraphRecord* g = GetGraphRecord(static_cast<int>(slot));
        if (g && g->base && g->base->desc.uses_textures && g->tile_count > 0)
            textures[i] = g->tiles[0].base_tile->texture;
    }
    const Resolved r{b.alpha_test_enable,
                     b.alpha_ref,
                     b.alpha_func,
                     b.alpha_blend_enable,
                     static_cast<int32_t>(b.texture_factor),
                     b.src_blend,
                     b.dest_blend,
                     b.blend_op};
    // The stage count is passed for both limits: the block has to bring its own disabled stage if
    // it wants one.
    SendResolved(r, b.stages, textures, count, count, textures_only);
    return 0;
}

// A copy of a caller's block, so the original may go away. While in_force is set,
// D3DApplyDrawState uses it in place of the pending state whenever it gets no block.
struct StoredBlock {
    DrawStateBlock block;
    int32_t in_force;
    int32_t textures_only;
};
StoredBlock g_StoredBlock;

}  // namespace

// The graph is made at the first request with create set and found by its handle afterwards. If
// that graph has been deleted, the lookup gives no record and it is made again. Without create the
// answer may be null.
IDirect3DTexture9* BuiltInWhiteTexture(bool create) {
    GraphRecord* g = GetGraphRecord(g_RenderCache.white_graph);
    if (!g && create) {
        // The program's transparent colour is set aside while the image loads, so that it has no
        // influence on the picture. It comes back from its packed form: 0xFF8000 is split into
        // 255, 128 and 0.
        const uint32_t kept = g_DrawState.transparent_color;
        SetTransparentColor(255, 0, 255);
        const int handle =
            CreateGraphFromMemoryFile(kBuiltInWhiteTga, sizeof kBuiltInWhiteTga, nullptr, 0, 1, 0);
        SetTransparentColor(static_cast<int>(kept >> 16), static_cast<int>((kept >> 8) & 0xFF),
                            static_cast<int>(kept & 0xFF));
        // A failed load is kept as 0 rather than as its error code, so the next request with
        // create tries again.
        g_RenderCache.white_graph = handle > 0 ? handle : 0;
        g = GetGraphRecord(g_RenderCache.white_graph);
    }
    if (!g || !g->base || !g->base->desc.uses_textures || g->tile_count < 1) return nullptr;
    return g->tiles[0].base_tile->texture;
}

// A block passed in comes first, then the stored one, then the pending state. The first two leave
// the pending flags as they are. Without a device, or with nothing to send, the result is -1.
int D3DApplyDrawState(const DrawStateBlock* block, int textures_are_handles, int textures_only) {
    if (!g_D3D.device) return -1;
    if (block) return ApplyBlock(*block, textures_are_handles, textures_only);
    if (g_StoredBlock.in_force)
        return ApplyBlock(g_StoredBlock.block, textures_are_handles, g_StoredBlock.textures_only);
    PendingBlendState& p = g_PendingBlend;
    RenderStateCache& c = g_RenderCache;
    if (!c.reapply_all && !p.state_dirty) {
        if (!p.texture_dirty) return -1;
        // When nothing but the texture has changed, it is put straight into its stage. The number
        // has to agree with BuildTableSetup: 0 without a blend texture, 2 when the specular alpha
        // takes stage 1, otherwise 1.
        const int stage = !p.blend_texture ? 0 : p.alpha_channel == 1 ? 2 : 1;
        SendTexture(stage, p.draw_texture);
        p.texture_dirty = 0;
        return 0;
    }
    p.state_dirty = p.texture_dirty = 0;
    // A mode outside 0 to 14 is drawn as mode 0, which also keeps the table index in range.
    const int mode = p.blend_mode >= 0 && p.blend_mode < 15 ? p.blend_mode : 0;
    DeviceBlendRow row = kDeviceBlendTable[mode];
    // Where the device can choose the operation, mode 3 becomes a true subtraction, the screen
    // minus the source times its alpha; the table row serves devices that cannot.
    if (mode == 3 && g_DeviceCaps.blend_op)
        row = {D3DBLEND_ONE, D3DBLEND_SRCALPHA, row.variant, D3DBLENDOP_REVSUBTRACT};
    const int blending = mode == 0 || mode == 6 ? 0 : 1;
    int32_t factor = static_cast<int32_t>(0xFFFFFFFF);
    const int X = p.alpha_channel, Y = p.transparent;
    // The alpha channel goes before the transparent colour. With the depth buffer on, the
    // texture's alpha is used even for a picture with neither, so that the alpha test further down
    // can act on it.
    int s = X ? 1 : Y ? 2 : (c.z_enable && !p.blend_texture) ? 2 : 0;
    // Reference and comparison start from the cached values: with the test off, there is then
    // nothing to send for them.
    int32_t alpha_test = 0, alpha_ref = c.alpha_ref, alpha_func = c.alpha_func;
    int32_t alpha_blend = blending;
    StageEntry st[9];
    int count = 0;
    IDirect3DBaseTexture9* textures[8] = {};

    // Only a blend texture can hold the batch back: one left set would swallow later draws.
    p.batch_suppressed = 0;
    if (!p.draw_texture) {
        SetVertexBatchKind(0);
        count = BuildUntexturedSetup(mode, row.variant, st);
        // The white texture is only looked up, not made: making one here might draw the batch in
        // the middle of a state change. D3DSetupTextureDraw has made it beforehand.
        if (mode != 3 && row.variant == 3) textures[0] = BuiltInWhiteTexture(false);
        factor = row.variant == 1 ? static_cast<int32_t>(0xFFFFFFFF)
                                  : static_cast<int32_t>(c.texture_factor);
    } else if (!p.blend_texture) {
        SetVertexBatchKind(1);
        int texture_stage = 0;
        count = BuildTableSetup(2 * row.variant, p.modulate_color, p.modulate_alpha, s, st,
                                &texture_stage);
        textures[texture_stage] = p.draw_texture;
        // A texel needs an alpha of at least 17 to be drawn. With depth testing and no transparent
        // colour, 1 is enough; dropping the rest keeps invisible texels from writing depth and
        // hiding what is drawn behind them later.
        if (Y == 1) {
            alpha_test = 1;
            alpha_ref = 16;
            alpha_func = D3DCMP_GREATER;
        } else if (c.z_enable) {
            alpha_test = 1;
            alpha_ref = 0;
            alpha_func = D3DCMP_GREATER;
        }
        // Modes 0 and 6 have no factors in the table, yet a picture with an alpha channel must
        // still be blended, so the ordinary alpha factors are put in.
        if (Y != 1 && X == 1 && blending == 0) {
            row.dest_blend = D3DBLEND_INVSRCALPHA;
            row.src_blend = D3DBLEND_SRCALPHA;
        }
        alpha_blend = X == 1 || blending == 1;
    } else {
        SetVertexBatchKind(2);
        const int group = g_DrawState.blend_mode == 12 || g_DrawState.blend_mode == 13 ? 7 : 1;
        int texture_stage = 1;
        count = BuildTableSetup(group, p.modulate_color, p.modulate_alpha, s, st, &texture_stage);
        textures[0] = p.blend_texture;
        textures[texture_stage] = p.draw_texture;
        if (blending == 0) {
            row.dest_blend = D3DBLEND_INVSRCALPHA;
            row.src_blend = D3DBLEND_SRCALPHA;
        }
        // At position 255 nothing is to be seen: in the soft case k comes to 0 and the full 255 is
        // subtracted from the blend alpha. The draw is held back altogether.
        p.batch_suppressed = p.blend_param1 == 255;
        const int w = p.blend_param2, pos = p.blend_param1;
        // A hard edge: pixels whose alpha reaches the position are drawn opaque, the others not at
        // all. The factor's alpha of 0 leaves the blend alpha as it is. At position 0, a reference
        // of 1 still drops the fully transparent texels of a picture that has them.
        if (w <= 1) {
            alpha_test = 1;
            alpha_func = D3DCMP_GREATEREQUAL;
            alpha_ref = pos == 0 && (X || Y) ? 1 : pos;
            alpha_blend = 0;
            factor = 0x00FFFFFF;
        } else {
            alpha_blend = 1;
            int R, F, M;
            // The narrower the edge, the steeper the ramp: the multiplication by 4, 2 or 1 in
            // stage 1 sets its slope, F is 256 times that number, and R is F plus 256, one full
            // ramp more.
            if (w <= 64)
                R = 1280, F = 1024, M = D3DTOP_MODULATE4X;
            else if (w <= 128)
                R = 768, F = 512, M = D3DTOP_MODULATE2X;
            else
                R = 512, F = 256, M = D3DTOP_MODULATE;
            // With w 64 and position 128, k is 1280 - 642 = 638. That is below 1024, so 255 - 158
            // = 97 is subtracted: a blend alpha of 97 gives 0, one of 130 gives 33 * 4 = 132, and
            // from 161 on the result is full.
            const int k = R - pos * R / 255;
            st[1].alpha_op = static_cast<int16_t>(M);
            int alpha;
            if (k < F) {
                alpha = 255 - k * 255 / F;
                st[0].alpha_op = D3DTOP_SUBTRACT;
            } else {
                // Near the start of the change the factor is added. At position 0 and w 64, k is
                // 1280 and the factor 64, which times 4 makes even a blend alpha of 0 fully
                // visible. The results are 64, 128 and 255 at most, so they fit the factor's top
                // byte.
                alpha = w <= 64 ? (k - 1024) / 4 : w <= 128 ? (k - 512) / 2 : (k - 256) * 255 / 256;
                st[0].alpha_op = D3DTOP_ADD;
            }
            factor = static_cast<int32_t>((static_cast<uint32_t>(alpha) << 24) | 0x00FFFFFF);
        }
    }
    // An untextured set-up brings its own stage 1.
    if (count < 8 && p.draw_texture) st[count] = kTerminator;

    // A new stage count means that other samplers are in use. The filter and anisotropy passed are
    // the cached ones, so reapply_all is raised for the two calls, as they would otherwise seem to
    // be sent already; then the caller's flag is put back.
    if (count != c.active_stages) {
        c.active_stages = count;
        const int keep = c.reapply_all;
        c.reapply_all = 1;
        ApplyDrawModeToSamplers(c.filter_mode);
        SetMaxAnisotropy(c.anisotropy);
        c.reapply_all = keep;
    }
    const Resolved r{alpha_test, alpha_ref,     alpha_func,     alpha_blend,
                     factor,     row.src_blend, row.dest_blend, row.blend_op};
    // One stage more than the count is processed, which takes in the disabled stage at the end. At
    // 8 stages there is no room for one and none is needed.
    SendResolved(r, st, textures, count, count < 8 ? count + 1 : 8, textures_only);
    return 0;
}

int D3DSetBlendTextureParams(const DrawStateBlock* block, int textures_only) {
    // What is batched so far belongs to the old state and is drawn before the block comes or goes.
    FlushVertexBatch();
    if (!block) {
        g_StoredBlock.in_force = 0;
        return 0;
    }
    g_StoredBlock.block = *block;
    g_StoredBlock.textures_only = textures_only;
    g_StoredBlock.in_force = 1;
    // Applying a stored block does not clear these flags, so they stay set for as long as it is in
    // force. Once it is withdrawn, the next draw builds the pending state from the beginning.
    g_PendingBlend.state_dirty = g_PendingBlend.texture_dirty = 1;
    D3DApplyDrawState(nullptr, 1, textures_only);
    return 0;
}

// Applies a block once, without storing it. The two flags come in the opposite order to those of
// D3DApplyDrawState.
int D3DReapplyDrawState(const DrawStateBlock* block, int textures_only, int textures_are_handles) {
    FlushVertexBatch();
    D3DApplyDrawState(block, textures_are_handles, textures_only);
    // Set after the call, since applying the pending state clears them. The next ordinary draw
    // then replaces what the block has left on the device.
    g_PendingBlend.state_dirty = g_PendingBlend.texture_dirty = 1;
    return 0;
}

// Brings the device into the state one draw needs, with the flags saying which parts matter. Depth
// is settled before blending, because D3DApplyDrawState reads the cached z_enable when it chooses
// the alpha source and the alpha test.
void D3DSetupTextureDraw(const GraphFormatDesc* format, IDirect3DTexture9* texture,
                         uint32_t flags) {
    if (!g_D3D.device) return;
    const DrawState& ds = g_DrawState;
    RenderStateCache& c = g_RenderCache;
    PendingBlendState& p = g_PendingBlend;
    if (!(flags & kSetupKeepShaders)) UnsetDeviceShaders();
    // Kept shaders are the caller's; the selection is for one draw only.
    g_ShaderUse.select_vertex = g_ShaderUse.select_pixel = 0;
    if ((flags & kSetupLit) && !ds.lighting_off) {
        // Switches lighting on, and sends the lights only when they changed (or a restore
        // asked for all of them).
        RefreshLights();
        if (ds.material_changed) {
            const D3DMATERIAL9 material = ds.material;
            D3DSetMaterial(&material);
            g_DrawState.material_changed = 0;
        }
        // 0 takes the colour from the material, 1 from the vertices; the setter is called only
        // when the cached source differs.
        const int diffuse = ds.diffuse_from_material ? 0 : 1;
        if (c.diffuse_material_source != diffuse) SetDiffuseMaterialSource(diffuse);
        const int specular_source = ds.specular_from_material ? 0 : 1;
        if (c.specular_material_source != specular_source)
            SetSpecularMaterialSource(specular_source);
    } else if (c.lighting) {
        ApplyLightingEnable(0);
    }
    const int specular = (flags & kSetupSpecular) && ds.specular ? 1 : 0;
    SetCachedRenderState(D3DRS_SPECULARENABLE, &c.specular_enable, specular);
    // There are two sets of depth settings, and the flag chooses the one for 3D draws.
    const DepthSettings& z = ds.depth[(flags & kSetupDepth3D) ? 1 : 0];
    if (z.enable) {
        SetZEnable(z.enable);
        SetZWriteEnable(z.write_enable);
        SetZFunc(z.func);
        SetDepthBias(z.bias);
    } else if (c.z_enable) {
        // The batched vertices were meant to be drawn with depth testing, so they go out before it
        // is switched off.
        FlushVertexBatch();
        c.z_enable = 0;
        g_D3D.device->SetRenderState(D3DRS_ZENABLE, 0);
    }
    SetCachedRenderState(D3DRS_FILLMODE, &c.fill_mode, ds.fill_mode);
    if (flags & kSetupFog)
        SetFogEnable(ds.fog_enable);
    else if (c.fog_enable)
        SetFogEnable(0);
    if (!(flags & kSetupKeepBlend)) {
        // Made here, before any state is sent: creating a graph may draw the batch. One made
        // again (after a restore or a deletion) is not in stage 0 yet, though nothing else
        // may have changed: the set-up is applied once more.
        if (!texture && ds.blend_mode >= 0 && ds.blend_mode < 15 && ds.blend_mode != 3 &&
            kDeviceBlendTable[ds.blend_mode].variant == 3) {
            IDirect3DTexture9* white = BuiltInWhiteTexture(true);
            if (white && c.stage[0].texture != white && !g_StoredBlock.in_force) {
                FlushVertexBatch();
                p.state_dirty = 1;
            }
        }
        int X = 0, Y = 0;
        if (texture && format && (flags & kSetupTransparent) &&
            (format->alpha_test || format->alpha_channel)) {
            // In modes 0 and 8 the format decides between alpha test and alpha channel. In other
            // modes, or with filter mode 1 and no flag to keep the test, the alpha is blended
            // instead: a picture with just a transparent colour then gets X 1 and Y 0.
            if ((ds.blend_mode == 0 || ds.blend_mode == 8) &&
                ((flags & kSetupKeepAlphaTest) || ds.filter_mode != 1)) {
                X = format->alpha_channel;
                Y = format->alpha_test;
            } else {
                X = 1;
            }
        }
        // A brightness of 0xFFFFFF would multiply by one, so the texture's colour is then taken
        // directly unless the flag asks otherwise. The alpha is multiplied in any mode but 0, and
        // in mode 0 when its parameter counts.
        const int a = (flags & kSetupModulateColor) || (ds.draw_bright & 0xFFFFFF) != 0xFFFFFF;
        const int b = (flags & kSetupModulateAlpha) || ds.blend_mode != 0 || ds.mode0_uses_param;
        if (a != p.modulate_color) {
            // Both choices change the stages, so the waiting vertices are drawn before the request
            // is altered.
            FlushVertexBatch();
            p.modulate_color = a;
            p.state_dirty = 1;
        }
        if (b != p.modulate_alpha) {
            FlushVertexBatch();
            p.modulate_alpha = b;
            p.state_dirty = 1;
        }
        if (p.draw_texture != texture) SetDrawTexture(texture);
        if (p.blend_mode != ds.blend_mode || p.alpha_channel != X || p.transparent != Y)
            SetBlendModeState(ds.blend_mode, X, Y);
        if (p.alpha_test_func != ds.alpha_test_func || p.alpha_test_ref != ds.alpha_test_ref)
            SetAlphaTestState(ds.alpha_test_func, ds.alpha_test_ref);
        // Reached after all the parts of the request are up to date, so several changes cost one
        // set-up. The handle flag matters for a stored block, whose slots are graph handles.
        if (p.state_dirty || p.texture_dirty) D3DApplyDrawState(nullptr, 1, 0);
    }
    const int32_t shade = (flags & kSetupGouraud) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
    SetCachedRenderState(D3DRS_SHADEMODE, &c.shade_mode, shade);
    if (c.filter_mode != ds.filter_mode) ApplyDrawModeToSamplers(ds.filter_mode);
    if (c.anisotropy != ds.max_anisotropy) SetMaxAnisotropy(ds.max_anisotropy);
    if (c.cull_mode != ds.cull_mode) SetCullMode(ds.cull_mode);
    // The transform is sent when it was marked as changed, and the mark is cleared so that later
    // draws do not repeat it.
    if (g_DrawState.texture_transform_resend) {
        SetTextureTransform(-1, ds.texture_transform_enable, &ds.texture_transform);
        g_DrawState.texture_transform_resend = 0;
    }
    if (flags & kSetupAddressFromState) {
        for (int which = 0; which < 2; ++which)
            for (int s = 0; s < 8; ++s) {
                // The second index is 0 for the horizontal and 1 for the vertical direction, in
                // the same order as the cache's entries from kSampU on. The batch is drawn before
                // a mode changes, since it may sample with the old one.
                const uint32_t mode = ds.address_mode[s][which];
                if (c.sampler[s][kSampU + which] != mode) {
                    FlushVertexBatch();
                    c.sampler[s][kSampU + which] = mode;
                    g_D3D.device->SetSamplerState(
                        static_cast<DWORD>(s), which ? D3DSAMP_ADDRESSV : D3DSAMP_ADDRESSU, mode);
                }
            }
    } else {
        // Without the flag the first four samplers are brought back to clamping, so that a repeat
        // mode from an earlier draw does not pull in texels from the opposite edge.
        for (int s = 0; s < 4; ++s)
            if (c.sampler[s][kSampU] != D3DTADDRESS_CLAMP ||
                c.sampler[s][kSampV] != D3DTADDRESS_CLAMP)
                SetTextureAddressMode(D3DTADDRESS_CLAMP, s);
    }
}
