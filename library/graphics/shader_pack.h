// Programmable shaders: the shader pack embedded in the program, read once a device that
// offers vertex and pixel shader 2.0 starts, its code tables, the two probe shaders that show
// whether the device takes shaders, and the use flag. Nothing draws with a shader: the draws
// remove any shader before they draw with the fixed-function stages.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

// The archive image built by tools/shader_pack: "DxShaderPack.bin" in a scrambled archive,
// the whole archive compressed.
extern const uint8_t kShaderArchiveImage[];
extern const uint32_t kShaderArchiveImageSize;

struct ShaderUseState {
    int32_t in_use;
    // What is set on the device: nothing in this system sets a shader or declaration, so
    // these stay 0 and are only ever cleared.
    int32_t vertex_shader;
    int32_t pixel_shader;
    int32_t declaration;
    // The shader selection of the next draw; cleared by every fixed-function draw.
    int32_t select_vertex;
    int32_t select_pixel;
};
extern ShaderUseState g_ShaderUse;

// 1 when the pack is loaded (at once when it already is), 0 when it cannot be.
int LoadShaderPack();
// Decides whether shaders are used on the device just created, and says so in the log.
int SetupShaderUse();
int IsShaderInUse();
// With a device: unsets its shaders and releases every shader object of the code tables.
int ReleaseShaderTables();
// At graphics shut-down: the pack, its archive image and archive state go; the next start
// loads the pack again.
int ReleaseShaderPack();
// A new device has nothing set: the shader and declaration markers become 0.
int ForgetShaderState();
// Before a fixed-function draw: a shader set on the device is removed (with the vertex
// declaration marker and the cached vertex format); the selection flags are cleared.
int UnsetDeviceShaders();

// The pack's code for a key (null when the pack has none or is not loaded), and the device
// shader made from it (null while none is).
const uint32_t* GetVertexShaderCode(int record, int column);
const uint32_t* GetPixelShaderCode(int record, int column);
IDirect3DVertexShader9* GetVertexShaderObject(int record, int column);
IDirect3DPixelShader9* GetPixelShaderObject(int record, int column);

// The compressed archive image the next load reads, in place of the built-in one; null puts
// the built-in one back. For tests that hand in a broken pack.
int UseShaderArchiveImage(const void* image, uint32_t size);
