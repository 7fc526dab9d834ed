// The blend table: per blend mode the device blend factors, operation and texture-stage
// program, applied through the render-state cache before each Direct3D draw.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct GraphFormatDesc;

struct DeviceBlendRow {
    int32_t dest_blend;  // -1: leave
    int32_t src_blend;
    int32_t variant;
    int32_t blend_op;
};
extern const DeviceBlendRow kDeviceBlendTable[15];

struct StageEntry {
    intptr_t texture_slot;  // a block's texture: a device texture or a graph handle
    int32_t tex_coord_index;
    int32_t result_temp;
    int16_t alpha_arg1, alpha_arg2, alpha_op, color_arg1, color_arg2, color_op;
};

// Flags of D3DSetupTextureDraw.
enum : uint32_t {
    kSetupTransparent = 0x1,
    kSetupKeepAlphaTest = 0x2,
    kSetupGouraud = 0x8,
    kSetupModulateColor = 0x20,
    kSetupModulateAlpha = 0x40,
    kSetupFog = 0x80,
    kSetupKeepBlend = 0x100,
    kSetupLit = 0x200,
    kSetupSpecular = 0x400,
    kSetupDepth3D = 0x800,
    kSetupAddressFromState = 0x1000,
    kSetupKeepShaders = 0x2000,
};

// States and stages that a caller brings itself instead of the blend request (the masks do).
// -1 leaves a blend factor or operation, and a stage value, as it is.
struct DrawStateBlock {
    int32_t alpha_test_enable;
    int32_t alpha_ref;
    int32_t alpha_func;
    int32_t alpha_blend_enable;
    uint32_t texture_factor;
    int32_t src_blend;
    int32_t dest_blend;
    int32_t blend_op;
    int32_t stage_count;
    StageEntry stages[8];
};

void D3DSetupTextureDraw(const GraphFormatDesc* format, IDirect3DTexture9* texture, uint32_t flags);
// Applies `block`, else the stored block while one is in force, else the pending blend
// request. 0; -1 without a device, or when nothing of the request was dirty.
int D3DApplyDrawState(const DrawStateBlock* block, int textures_are_handles, int textures_only);
// Stores `block` (its textures read as graph handles) and keeps it in force for every apply;
// null ends it.
int D3DSetBlendTextureParams(const DrawStateBlock* block, int textures_only);
// Applies `block` once; the next ordinary draw then works out its own states again.
int D3DReapplyDrawState(const DrawStateBlock* block, int textures_only, int textures_are_handles);
// The 8 x 8 opaque white texture that untextured draws of the times-four modes multiply by;
// made as a graph on first need (with `create`) and made again once that graph is gone.
IDirect3DTexture9* BuiltInWhiteTexture(bool create);
