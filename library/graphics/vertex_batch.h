// The one pending batch of vertices: batched draws append to it and it is drawn with a single
// DrawPrimitiveUP when a state or texture changes, it is full, or the screen is presented.
#pragma once

#include <cstdint>

struct ColorVertex2D {
    float x, y, z, rhw;
    uint32_t color;
};
struct TexVertex2D {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
struct BlendVertex2D {
    float x, y, z, rhw;
    uint32_t color, specular;
    float u0, v0, u1, v1;
};

struct VertexBatchFormat {
    uint32_t fvf;
    int32_t stride;
    int32_t limit;
};
// By kind + 3 x space.
extern const VertexBatchFormat kVertexBatchFormats[6];

struct VertexBatch {
    int32_t space;  // 0 screen, 1 3-D
    int32_t kind;   // 0 colour, 1 one texture, 2 two textures
    int32_t count;
    int32_t primitive;  // D3DPRIMITIVETYPE
    uint8_t* write;
    uint8_t* buffer[6];
};

extern VertexBatch g_Batch;

int FlushVertexBatch();
// Pre-fills the screen buffers (z 0, rhw 1, specular white) and starts the batch as space 0,
// kind 1; queues nothing.
void SetupVertexBatchBuffers();
// Sets the kind and moves the write position to the start of its buffer (batch must be empty).
void SetVertexBatchKind(int kind);
// Makes room for `n` vertices of `primitive` in screen space, drawing the batch first when it
// is another primitive, in 3-D space or would reach its limit; returns the write position.
uint8_t* ReserveBatchVertices(int primitive, int n);
void CommitBatchVertices(int n);
int BatchPrimitiveCount(int primitive, int vertices);
