// The vertex and vector records that programs hand to the drawing and the 3-D math.
#pragma once

#include <cstdint>

// Vertex of DrawPrimitiveVertices: x, y, u, v, then colour bytes b, g, r, a.
struct DrawVertex {
    float x, y, u, v;
    uint8_t b, g, r, a;
};

struct Vector3 {
    float x, y, z;
};
