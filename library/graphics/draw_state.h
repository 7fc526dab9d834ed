// The draw state that every draw reads: blend mode, brightness, transparent colour, target,
// draw area and blend graph. Direct3D reads it through the render-state cache, the software
// kernels through the parameters taken from it for each draw. ResetDrawState (math3d) clears it at
// each graphics start; what must survive a reset (present wait, restore routine, lights) lives
// outside it.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct MEMIMG;
struct SoftDrawParams;

struct DepthSettings {
    int32_t enable;
    int32_t write_enable;
    int32_t func;
    int32_t bias;
};

struct DrawState {
    int32_t blend_mode;          // `BlendMode`, stored as passed
    int32_t blend_param;         // 0..255
    uint32_t draw_bright;        // `DrawBright` as 0x00RRGGBB
    uint32_t transparent_color;  // `TransparentColor`, 0x00RRGGBB
    int32_t draw_target;         // `DrawTarget`: graph handle, -2 back, -4 front (-3, -5 as back)
    int32_t target_width;
    int32_t target_height;
    int32_t draw_area[4];  // left, top, right, bottom; right and bottom exclusive
    float draw_area_f[4];
    int32_t draw_area_empty;
    int32_t requested_area[4];  // as last given to SetClipRect, for the restore after a reset
    int32_t blend_graph;        // handle, -1 none
    int32_t blend_graph_param[2];
    MEMIMG* blend_memimg;  // software mode: the blend graph's whole image
    void* blend_texture;   // Direct3D mode: the blend graph's first texture
    float blend_texture_inv_width;
    float blend_texture_inv_height;
    int32_t filter_mode;
    uint32_t vertex_color;  // 0xAARRGGBB
    MEMIMG* soft_target;    // where software drawing goes

    // Device-side settings of the Direct3D draws.
    float depth_2d;          // z of every 2-D vertex
    DepthSettings depth[2];  // [0] 2-D drawing, [1] 3-D drawing
    int32_t fill_mode;
    int32_t cull_mode;
    int32_t specular;
    int32_t fog_enable;
    int32_t fog_mode;
    uint32_t fog_color;
    float fog_start, fog_end, fog_density;
    int32_t max_anisotropy;
    int32_t alpha_test_func;  // -1: no override
    int32_t alpha_test_ref;
    int32_t mode0_uses_param;  // never set in this system
    int32_t blend_offset_x, blend_offset_y;
    uint32_t address_mode[8][3];  // U, V, W per sampler
    int32_t texture_transform_enable;
    D3DMATRIX texture_transform;
    int32_t texture_transform_resend;

    // Creation options of graphs made later.
    int32_t create_color_bits;
    int32_t create_draw_target;
    int32_t create_color_key;
    int32_t create_alpha_channel;
    int32_t create_system_mem;
    int32_t create_blend_image;              // no public setter: SetCreateGraphBlendImageFlag
    int32_t trans_color_edge_bleed_inverse;  // stores the inverse of the argument
    int32_t edge_bleed_enabled;              // never set in this system
    int32_t transparent_from_picture;        // never set: the top-left pixel keys the picture
    int32_t creating_movie;

    // Transforms and camera.
    D3DMATRIX world, view, projection, viewport;
    D3DMATRIX clip_viewport, clip_viewport_inverse;
    float viewport_origin_x, viewport_origin_y;
    float viewport_scale;
    int32_t projection_mode;  // 0 perspective, 1 orthographic, 2 caller's matrix
    float near_plane, far_plane;
    float aspect_factor;
    float field_of_view;
    float ortho_size;
    D3DMATRIX projection_source;
    D3DMATERIAL9 material;
    int32_t material_changed;
    // Lit 3-D draws; kept across the reset, none set in this system.
    int32_t lighting_off;
    int32_t diffuse_from_material;   // 0: the vertex colour is the diffuse source
    int32_t specular_from_material;  // 0: the vertex's second colour is the specular source
};

extern DrawState g_DrawState;

// The blend, brightness and clip of a software draw, as `state` holds them.
SoftDrawParams SoftDrawParamsOf(const DrawState& state);
