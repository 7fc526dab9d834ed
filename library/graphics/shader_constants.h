// Shader constants: the library's copies of every constant register, kept whether or not
// shaders are in use so that a new device or a switch of sets can have them again, and sent to
// the device only while shaders are in use. Also the shader selection keys that the lighting
// and fog setters keep up to date.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

constexpr int kVertexFloatRegisters = 256;
constexpr int kPixelFloatRegisters = 32;  // of the library set
constexpr int kUserPixelFloatRegisters = 224;
constexpr int kIntRegisters = 16;
constexpr int kBoolRegisters = 16;

struct ConstantRange {
    int32_t first;
    int32_t count;  // 0: empty
};

struct ShaderConstantSets {
    // The library set: what the library computes (matrices, fog, lights, material).
    float vertex_float[kVertexFloatRegisters][4];
    float pixel_float[kPixelFloatRegisters][4];
    // The user set, with one pending range per kind; nothing in this system writes it.
    float user_vertex_float[kVertexFloatRegisters][4];
    int32_t user_vertex_int[kIntRegisters][4];
    BOOL user_vertex_bool[kBoolRegisters];
    float user_pixel_float[kUserPixelFloatRegisters][4];
    int32_t user_pixel_int[kIntRegisters][4];
    BOOL user_pixel_bool[kBoolRegisters];
    ConstantRange user_range[6];  // vertex float, int, bool, pixel float, int, bool
    int32_t current_set;          // 0: the library set is on the device
};
extern ShaderConstantSets g_ShaderConstants;

struct ShaderStateKey {
    uint32_t vertex;
    uint32_t pixel;
};
extern ShaderStateKey g_ShaderKey;

// Copy `count` registers into the library set at `first`; while shaders are in use the library
// set is made current and they are sent. -1 when the registers lie outside the set.
int SetVertexShaderConstantsF(int first, const float* data, int count);
int SetPixelShaderConstantsF(int first, const float* data, int count);
// Makes `set` (0 library, else user) current on the device; nothing unless shaders are in use
// and it is not current already.
int ApplyShaderConstants(int set);
// Vertex bool registers straight to the device (the light flags go whether or not shaders are
// in use); the fog mode flags go through here only while they are.
int SendVertexShaderBools(int first, const BOOL* data, int count);
// Derives the selection keys from the lighting, fog and light states.
int UpdateShaderStateKey();
