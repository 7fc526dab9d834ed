/*
 * Keeps memory copies of the shader constants and passes them to the Direct3D 9 device while
 * shaders are in use. The setters write the library set first and then send it, so values set
 * without a device or without shaders are still kept. ApplyShaderConstants switches the device
 * between the library and user sets, with current_set recording which one it holds.
 * UpdateShaderStateKey is separate from this and packs cached render states into bit fields.
 */
#include "library/graphics/shader_constants.h"

#include <cstring>

#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_pack.h"

ShaderConstantSets g_ShaderConstants;
ShaderStateKey g_ShaderKey;

namespace {

bool Sending() {
    return g_ShaderUse.in_use && g_D3D.device;
}

// Sends one kind of user constant, with kind indexing user_range in the order of its fields. The
// range is used unchecked, so first and count must already lie inside the array for that kind.
void SendUserRange(int kind) {
    ShaderConstantSets& s = g_ShaderConstants;
    const ConstantRange r = s.user_range[kind];
    if (r.count <= 0) return;
    IDirect3DDevice9* d = g_D3D.device;
    const UINT first = static_cast<UINT>(r.first), count = static_cast<UINT>(r.count);
    switch (kind) {
        case 0:
            d->SetVertexShaderConstantF(first, s.user_vertex_float[first], count);
            break;
        case 1:
            d->SetVertexShaderConstantI(first, s.user_vertex_int[first], count);
            break;
        case 2:
            d->SetVertexShaderConstantB(first, s.user_vertex_bool + first, count);
            break;
        case 3:
            d->SetPixelShaderConstantF(first, s.user_pixel_float[first], count);
            break;
        case 4:
            d->SetPixelShaderConstantI(first, s.user_pixel_int[first], count);
            break;
        default:
            d->SetPixelShaderConstantB(first, s.user_pixel_bool + first, count);
            break;
    }
}

}  // namespace

int SetVertexShaderConstantsF(int first, const float* data, int count) {
    // Checked without the sum, which a count near INT_MAX would overflow.
    if (first < 0 || count < 0 || count > kVertexFloatRegisters - first) return -1;
    // Copied before the Sending test, so that a later switch back to set 0 can send the values
    // even if they cannot go out now.
    std::memcpy(g_ShaderConstants.vertex_float[first], data, sizeof(float) * 4 * count);
    if (!Sending()) return 0;
    // If a user set is current, this sends the whole library set before the new registers go out;
    // otherwise it does nothing.
    ApplyShaderConstants(0);
    g_D3D.device->SetVertexShaderConstantF(static_cast<UINT>(first), data,
                                           static_cast<UINT>(count));
    return 0;
}

int SetPixelShaderConstantsF(int first, const float* data, int count) {
    // With 32 registers, first = 30 allows a count of at most 2; a first above 32 makes the right
    // side negative and fails for any count.
    if (first < 0 || count < 0 || count > kPixelFloatRegisters - first) return -1;
    std::memcpy(g_ShaderConstants.pixel_float[first], data, sizeof(float) * 4 * count);
    if (!Sending()) return 0;
    ApplyShaderConstants(0);
    g_D3D.device->SetPixelShaderConstantF(static_cast<UINT>(first), data, static_cast<UINT>(count));
    return 0;
}

int ApplyShaderConstants(int set) {
    ShaderConstantSets& s = g_ShaderConstants;
    // Returning before current_set changes keeps it true to what was last sent.
    if (!Sending() || set == s.current_set) return 0;
    if (set == 0) {
        g_D3D.device->SetVertexShaderConstantF(0, s.vertex_float[0], kVertexFloatRegisters);
        g_D3D.device->SetPixelShaderConstantF(0, s.pixel_float[0], kPixelFloatRegisters);
    } else {
        for (int kind = 0; kind < 6; ++kind) SendUserRange(kind);
    }
    s.current_set = set;
    return 0;
}

int SendVertexShaderBools(int first, const BOOL* data, int count) {
    if (!g_D3D.device) return 0;
    g_D3D.device->SetVertexShaderConstantB(static_cast<UINT>(first), data,
                                           static_cast<UINT>(count));
    return 0;
}

// Vertex key: lighting, fog enable and vertex fog mode, then per device light 0 to 3 its type
// while it is enabled (0 when it is not). Pixel key: fog enable. Nothing reads them yet.
int UpdateShaderStateKey() {
    const RenderStateCache& c = g_RenderCache;
    // Lighting on, fog on and vertex fog mode 3 give 1 + 2 + 12 = 15. An enabled light 0 of type 3
    // then adds 3 << 4 = 48, making 63.
    uint32_t key = (c.lighting ? 1u : 0u) | (c.fog_enable ? 2u : 0u) |
                   ((static_cast<uint32_t>(c.fog_vertex_mode) & 3u) << 2);
    for (int i = 0; i < 4; ++i) {
        int enabled = 0;
        const D3DLIGHT9* light = GetDeviceLight(i, &enabled);
        const uint32_t type = light && enabled ? static_cast<uint32_t>(light->Type) & 3u : 0u;
        key |= type << (4 + 2 * i);
    }
    g_ShaderKey.vertex = key;
    g_ShaderKey.pixel = c.fog_enable ? 1u : 0u;
    return 0;
}
