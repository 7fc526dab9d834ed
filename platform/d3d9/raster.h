// The rasterizer: pre-transformed points, lines and triangles through the fixed-function
// texture stages, alpha test, depth test and blending into a render target.
//
// Pixel centres lie at integer coordinates. A triangle covers the centres inside it and those
// on its top or left edges (positions are snapped to 1/16 pixel first); a line covers the
// pixels from its start up to, not including, the pixel of its end point; a point covers the
// pixel nearest to it. Everything is clipped to the rectangle the device passes (viewport,
// render target and scissor rectangle).
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/objects.h"

namespace d3d9 {

struct Sampler {
    Image* image = nullptr;  // level 0 of the bound texture; null when none is bound
    DWORD address_u = D3DTADDRESS_WRAP, address_v = D3DTADDRESS_WRAP;
    DWORD mag_filter = D3DTEXF_POINT, min_filter = D3DTEXF_POINT;
};

struct DrawSetup {
    Image* target = nullptr;
    Image* depth = nullptr;     // null: no depth buffer
    RECT clip{};                // pixels drawn: left <= x < right, top <= y < bottom
    const DWORD* rs = nullptr;  // D3DRS_COUNT render states
    const DWORD (*tss)[D3DTSS_COUNT] = nullptr;  // 8 stages
    Sampler samplers[8];
    bool temp_register = true;  // D3DTSS_RESULTARG honoured
    bool spans = true;          // the span kernels may be used
};

struct VertexFormat {
    UINT size = 0;  // bytes of one vertex
    int diffuse = -1, specular = -1;
    int tex_count = 0;
    int tex_offset[8] = {};
};

// False for a format that cannot be drawn (not pre-transformed, or malformed).
bool ParseFvf(DWORD fvf, VertexFormat& out);

// Vertices needed for `count` primitives of `type`; 0 for an unknown type.
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT count);

// Draws `count` primitives. `indices` (16-bit when index_size is 2, 32-bit when 4) may be null;
// every index has been checked against the vertices given.
void Draw(const DrawSetup& setup, const VertexFormat& format, D3DPRIMITIVETYPE type, UINT count,
          const uint8_t* vertices, UINT stride, const void* indices, int index_size);

}  // namespace d3d9
