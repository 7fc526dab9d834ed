/*
 * Tears the Direct3D device down, starts it again and puts back what lived on it. The order
 * matters: resources come first, then the draw target, the cached states, the picture contents,
 * and last the values a caller had chosen. Both public entries meet in ResetGraphicsSystem, whose
 * flag turns a nested call away. D3DRestoreDeviceState reads the wanted values from the shared
 * caches g_RenderCache, g_PendingBlend and g_DrawState and sends them through the ordinary
 * setters.
 */
#include "library/graphics/device_restore.h"

#include "library/graphics/blend_table.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/masks.h"
#include "library/graphics/math3d.h"
#include "library/graphics/model_tables.h"
#include "library/graphics/model_textures.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/vertex_batch.h"
#include "library/system/keyboard_mouse.h"

namespace {

// Starting the input devices again pumps messages; an activation among them must not release
// the device under a reset that is still running.
bool g_Resetting = false;

void ReleaseDeviceObjects() {
    ForgetDeviceObjects();
    // The built-in white texture comes from memory, so a restore would leave it blank: it is
    // made again when it is next needed.
    if (g_RenderCache.white_graph) DeleteGraph(g_RenderCache.white_graph);
    ReleaseMaskScreen();
    ReleaseAllDeviceResources();
}

// The blend graph's texture is a new object now.
void ReselectBlendGraph() {
    DrawState& ds = g_DrawState;
    if (ds.blend_graph == -1) return;
    const int graph = ds.blend_graph;
    // SetBlendGraph returns early when the handle and both parameters equal the stored ones.
    // Clearing the stored handle first makes it fetch the new texture; if it fails, no blend graph
    // stays selected.
    ds.blend_graph = -1;
    SetBlendGraph(graph, ds.blend_graph_param[0], ds.blend_graph_param[1]);
}

// Returns 0 on every path, also when no device could be made.
int Reset(int width, int height, int color_bits, int refresh_rate, int mode) {
    GraphicsSystemState& gs = g_Graphics;
    // Read before the start, because afterwards hardware_active holds the outcome of
    // StartDirect3D9.
    const bool hardware = gs.hardware_active != 0;
    if (hardware) ReleaseDeviceObjects();
    ReleaseDirect3D();
    if (mode == kResetNewMode) {
        gs.screen_width = width;
        gs.screen_height = height;
        gs.screen_color_bits = color_bits;
        gs.screen_refresh_rate = refresh_rate;
    } else {
        TerminateInput();
        InitializeInput();
    }
    // Hardware or software holds until the next start: software graphs and surfaces have no
    // device objects to come back to.
    const int forbidden = gs.hardware_forbidden;
    if (!hardware) gs.hardware_forbidden = 1;
    StartDirect3D9();
    // Only this one start is bound to the mode in use; the setting itself goes back to what it
    // was.
    gs.hardware_forbidden = forbidden;
    if (!gs.hardware_active) {
        // Without a device there is no surface to draw on in either mode: hardware mode stays,
        // every draw finds no device and draws nothing, and the next activation tries again.
        gs.hardware_active = hardware ? 1 : 0;
        return 0;
    }

    SendCacheToNewDevice();
    RestoreAllDeviceResources();
    RestoreMaskScreen();
    DrawState& ds = g_DrawState;
    // Selecting the target also sets up the camera for it, so the matrices in use are copied first
    // and sent back near the end.
    const D3DMATRIX view = ds.view, projection = ds.projection, viewport = ds.viewport;
    SelectDrawTarget(ds.draw_target);
    D3DRestoreDeviceState();
    // The clear has to come before the pictures are loaded: the draw target may itself be a graph,
    // and a later clear would wipe its restored contents.
    for (int i = 0; i < 2; ++i) {
        ClearDrawTarget(nullptr);
        PresentBackScreen();
    }
    if (mode == kResetNewMode) {
        RestoreAllGraphsFromFiles();
        RestoreModelTextures();
        RebuildAllFontHandles();
    } else {
        RunGraphRestore();
    }
    D3DResetDrawState();
    SetupAllModelVertexBuffers();
    ForceLightRefresh();
    // Only a restore brings back the requested clip area and the matrices; a mode change keeps the
    // area and camera that the steps above set up.
    if (mode == kResetRestore) {
        SetDrawArea(ds.requested_area[0], ds.requested_area[1], ds.requested_area[2],
                    ds.requested_area[3], nullptr);
        SetWorldTransform(&ds.world._11);
        SetViewMatrix(&view._11);
        SetCameraProjectionMatrix(&projection._11);
        SetViewportMatrix(&viewport._11);
    }
    // Comes after the graphs have their textures again, because SetBlendGraph takes the texture
    // pointer from the graph's first tile.
    ReselectBlendGraph();
    return 0;
}

}  // namespace

// The four -1 values are placeholders: kResetRestore does not read them.
int RestoreGraphicsAsIs() {
    return ResetGraphicsSystem(-1, -1, -1, -1, kResetRestore);
}

// A call during a running reset, or before graphics have started, does nothing. The result is 0
// either way, so it does not tell whether a device exists.
int ResetGraphicsSystem(int width, int height, int color_bits, int refresh_rate, int mode) {
    if (g_Resetting || !g_Graphics.started) return 0;
    g_Resetting = true;
    Reset(width, height, color_bits, refresh_rate, mode);
    g_Resetting = false;
    return 0;
}

int D3DRestoreDeviceState() {
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return -1;
    RenderStateCache& c = g_RenderCache;
    PendingBlendState& p = g_PendingBlend;
    DrawState& ds = g_DrawState;
    device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    // Fixed at the first set-up and kept in no cache: a new device starts without them.
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    // Stays raised while the cached values are handed back to their own setters, and is lowered on
    // the last step. The only early return lies above this line, so it cannot be left raised.
    c.reapply_all = 1;
    p.draw_texture = nullptr;
    SetVertexBatchKind(g_Batch.kind);

    SetBlendModeState(p.blend_mode, p.alpha_channel, p.transparent);
    SetCullMode(c.cull_mode);
    ApplyDrawModeToSamplers(c.filter_mode);
    SetBlendModeState(p.blend_mode, p.alpha_channel, p.transparent);
    device->SetRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(c.shade_mode));
    SetMaxAnisotropy(c.anisotropy);
    SetCullMode(c.cull_mode);

    for (int s = 0; s < 8; ++s) {
        SetTextureAddressU(static_cast<int>(c.sampler[s][kSampU]), s);
        SetTextureAddressV(static_cast<int>(c.sampler[s][kSampV]), s);
        SetTextureAddressW(static_cast<int>(c.sampler[s][kSampW]), s);
    }
    for (int s = 0; s < 8; ++s) {
        // A copy is passed, so the argument does not point into the cache entry that the setter
        // may write.
        const D3DMATRIX m = c.texture_transform[s];
        SetTextureTransform(s, 0, &m);
    }
    ds.texture_transform_resend = 1;

    SetFogEnable(c.fog_enable);
    SetFogVertexMode(c.fog_vertex_mode);
    SetFogColorState(c.fog_color);
    SetFogStartEndState(c.fog_start, c.fog_end);
    SetFogDensityState(c.fog_density);

    SetZEnable(c.z_enable);
    SetZWriteEnable(c.z_write_enable);
    SetZFunc(c.z_func);
    SetDepthBias(c.depth_bias);
    SetCachedRenderState(D3DRS_FILLMODE, &c.fill_mode, c.fill_mode);

    if (g_Graphics.hardware_active) {
        device->SetTransform(D3DTS_WORLD, &ds.world);
        ApplyViewMatrix(&ds.view._11);
        const D3DMATRIX projection = ds.projection, viewport = ds.viewport;
        SetProjectionMatrix(&projection._11);
        SetViewportMatrix(&viewport._11);
        const D3DMATERIAL9 material = *GetCachedDeviceMaterial();
        D3DSetMaterial(&material);
    }

    SetCachedRenderState(D3DRS_SPECULARENABLE, &c.specular_enable, c.specular_enable);
    SetDiffuseMaterialSource(c.diffuse_material_source);
    SetSpecularMaterialSource(c.specular_material_source);

    D3DSetAmbientColor(GetCachedAmbientColor());
    SetLightingEnable(c.lighting);
    D3DResendDeviceLights();

    // The area is kept as corners, while a viewport takes a position and a size: 100, 50, 740, 530
    // becomes 640 by 480 at 100, 50. SetDrawArea keeps the corners ordered, so neither size wraps
    // below zero. The scissor takes the corners as they are.
    const int32_t* a = ds.draw_area;
    const D3DVIEWPORT9 area{static_cast<DWORD>(a[0]),
                            static_cast<DWORD>(a[1]),
                            static_cast<DWORD>(a[2] - a[0]),
                            static_cast<DWORD>(a[3] - a[1]),
                            0.0f,
                            1.0f};
    SetViewportState(&area);
    const RECT scissor{a[0], a[1], a[2], a[3]};
    SetScissorState(&scissor);
    ResetTexCoordIndices();

    D3DApplyDrawState(nullptr, 1, 0);
    D3DResetDrawState();
    c.reapply_all = 0;
    return 0;
}
