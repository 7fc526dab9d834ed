// Every Direct3D state the library sets goes through this cache: a setter whose value equals
// the cached one makes no device call; a change draws the pending vertex batch first, so that
// queued vertices are drawn under the states they were queued with.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct StageCache {
    IDirect3DBaseTexture9* texture;
    int32_t tex_coord_index;
    int32_t result_temp;
    int16_t alpha_arg1, alpha_arg2, alpha_op, color_arg1, color_arg2, color_op;
};

struct RenderStateCache {
    int32_t z_enable, z_write_enable, z_func, depth_bias;
    int32_t fill_mode, shade_mode, cull_mode, lighting, specular_enable;
    int32_t diffuse_material_source, specular_material_source;
    int32_t fog_enable, fog_vertex_mode;
    uint32_t fog_color;
    float fog_start, fog_end, fog_density;
    int32_t alpha_test_enable, alpha_ref, alpha_func, alpha_blend_enable;
    uint32_t texture_factor;
    int32_t src_blend, dest_blend, blend_op;
    uint32_t sampler[8][7];  // mag, min, mip, max anisotropy, address U, V, W
    int32_t filter_mode;     // applied filter mode, 3 = none yet
    int32_t anisotropy;
    int32_t sampler_set[8];
    StageCache stage[8];
    int32_t active_stages;
    int32_t texture_transform_enable[8];
    D3DMATRIX texture_transform[8];
    uint32_t fvf;
    D3DVIEWPORT9 viewport;
    RECT scissor;
    IDirect3DSurface9* render_target;
    int32_t reapply_all;
    int32_t white_graph;  // the built-in white texture's graph, 0 none
};

enum : int { kSampMag, kSampMin, kSampMip, kSampAniso, kSampU, kSampV, kSampW };

// The magnification, minification and mip filters of filter modes 0 (nearest), 1 (bilinear)
// and 2 (anisotropic).
extern const uint32_t kFilterModeFilters[3][3];

struct PendingBlendState {
    int32_t blend_mode;
    int32_t alpha_channel;
    int32_t transparent;
    IDirect3DTexture9* draw_texture;
    IDirect3DTexture9* blend_texture;
    int32_t blend_param1, blend_param2;
    int32_t alpha_test_func;  // -1: no override
    int32_t alpha_test_ref;
    int32_t modulate_color, modulate_alpha;
    int32_t state_dirty, texture_dirty;
    int32_t batch_suppressed;
};

extern RenderStateCache g_RenderCache;
extern PendingBlendState g_PendingBlend;

// Start values after device set-up (before D3DResetDrawState).
void InitRenderStateCache();
// Before the device objects are released: nothing cached may name one of them any more, and
// the queued vertices go with the picture they were meant for.
void ForgetDeviceObjects();
// A device made again starts from its own defaults, not from what the lost one was sent:
// every cached value goes to it, those that draws leave alone included (blend factors of -1,
// stage arguments left, stages and samplers past the current set-up), so that the cache is
// true for the new device before anything is compared with it. The viewport and scissor
// become the whole back buffer.
void SendCacheToNewDevice();

int SetZEnable(int value);
int SetZEnableNow(int value);
int SetZWriteEnable(int value);
int SetZFunc(int value);
int SetDepthBias(int value);
int SetCullMode(int mode);
int SetDiffuseMaterialSource(int flag);
int SetSpecularMaterialSource(int flag);
int SetLightingEnable(int flag);
int ApplyLightingEnable(int flag);
int SetFogEnable(int flag);
int SetFogVertexMode(int mode);
int SetFogColorState(uint32_t color);
int SetFogStartEndState(float start, float end);
int SetFogDensityState(float density);
int SetMaxAnisotropy(int n);
int ApplyDrawModeToSamplers(int mode);
int SetTextureAddressMode(int mode, int sampler);
int SetTextureAddressU(int mode, int sampler);
int SetTextureAddressV(int mode, int sampler);
int SetTextureAddressW(int mode, int sampler);
int ResetTexCoordIndices();
int SetTextureTransform(int stage, int enable, const D3DMATRIX* matrix);
int SetViewportState(const D3DVIEWPORT9* viewport);
int SetViewportRect(int x1, int y1, int x2, int y2);
int SetScissorState(const RECT* rect);
int D3DSetRenderTargetSurface(IDirect3DSurface9* surface);
int ApplyWorldMatrix(const float* m);
int ApplyViewMatrix(const float* m);
int ApplyProjectionMatrix(const float* m);
// Sends a render state when it differs from `cached` (or re-apply-all is on), drawing the
// batch first; stores it.
int SetCachedRenderState(D3DRENDERSTATETYPE state, int32_t* cached, int32_t value);
int SetFvfState(uint32_t fvf);

int SetBlendModeState(int mode, int alpha_channel, int transparent);
int SetAlphaTestState(int func, int ref);
int SetDrawTexture(IDirect3DTexture9* texture);
int SetBlendTexture(IDirect3DTexture9* texture, int param1, int param2);

int BeginSceneIfNeeded();
int EndSceneIfNeeded();

int SetDrawFilterMode(int mode);
int GetDrawFilterMode();
int SetFogMode(int mode);
int SetFogColor(int r, int g, int b);
int SetFogStartEnd(float start, float end);

int D3DApplyBaseStates();
int D3DResetDrawState();
