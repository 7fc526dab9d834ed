/*
 * Gathers vertices in fixed memory and hands them to Direct3D in one call. A caller gets a write
 * position from ReserveBatchVertices, fills in its vertices there, then calls CommitBatchVertices
 * to advance the position and the count. The functions share g_Batch, whose kind and space
 * together pick the format row and the buffer.
 */
#include "library/graphics/vertex_batch.h"

#include <cstring>

#include "library/graphics/draw_state.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/render_state_cache.h"
#include "library/system/window_modes.h"

// Limit times stride has to fit the buffer of the same index: 2340 x 28 is 65520 of 65536 bytes.
// The last row is empty, as is its buffer pointer.
const VertexBatchFormat kVertexBatchFormats[6] = {
    {0x44, 20, 3225}, {0x144, 28, 2340}, {0x2C4, 40, 1638},
    {0x42, 16, 4096}, {0x142, 24, 2730}, {0, 0, 0},
};

VertexBatch g_Batch;

namespace {
// Fixed buffers so that appending never allocates; 3-D colour and textured share one.
alignas(16) uint8_t g_Buffer0[64512];
alignas(16) uint8_t g_Buffer1[65536];
alignas(16) uint8_t g_Buffer2[65536];
alignas(16) uint8_t g_Buffer3D[65536];

int CurrentIndex() {
    return g_Batch.kind + 3 * g_Batch.space;
}
}  // namespace

// Six vertices give 2 triangles as a list (4) but 4 as a strip or fan, the default case.
int BatchPrimitiveCount(int primitive, int n) {
    switch (primitive) {
        case 1:
            return n;
        case 2:
            return n / 2;
        case 3:
            return n - 1;
        case 4:
            return n / 3;
        default:
            return n - 2;
    }
}

// Without a device the batch is kept and -1 returned; otherwise it ends empty, even if a closed
// window or suppression kept it from being drawn.
int FlushVertexBatch() {
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return -1;
    VertexBatch& b = g_Batch;
    const int index = CurrentIndex();
    if (b.count != 0 && !GetWindowClosedFlag()) {
        BeginSceneIfNeeded();
        if (!g_PendingBlend.batch_suppressed) {
            const VertexBatchFormat& f = kVertexBatchFormats[index];
            SetFvfState(f.fvf);
            float identity[16];
            // An identity world matrix keeps the current world transform from moving these
            // vertices; it is put back after the draw.
            if (b.space == 1) {
                MakeIdentityMatrix(identity);
                ApplyWorldMatrix(identity);
            }
            device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(b.primitive),
                                    static_cast<UINT>(BatchPrimitiveCount(b.primitive, b.count)),
                                    b.buffer[index], static_cast<UINT>(f.stride));
            if (b.space == 1) ApplyWorldMatrix(&g_DrawState.world._11);
        }
    }
    b.count = 0;
    b.write = b.buffer[index];
    return 0;
}

void SetupVertexBatchBuffers() {
    VertexBatch& b = g_Batch;
    b.buffer[0] = g_Buffer0;
    b.buffer[1] = g_Buffer1;
    b.buffer[2] = g_Buffer2;
    b.buffer[3] = b.buffer[4] = g_Buffer3D;
    b.buffer[5] = nullptr;
    for (int i = 0; i < 3; ++i) {
        const VertexBatchFormat& f = kVertexBatchFormats[i];
        for (int v = 0; v < f.limit; ++v) {
            auto* p = reinterpret_cast<float*>(b.buffer[i] + v * f.stride);
            p[2] = 0.0f;
            p[3] = 1.0f;
            // Float slot 5 is byte 20, the specular colour behind four floats and the diffuse
            // colour.
            if (i == 2) reinterpret_cast<uint32_t*>(p)[5] = 0xFFFFFFFF;
        }
    }
    b.space = 0;
    b.kind = 1;
    b.count = 0;
    b.primitive = 4;
    b.write = b.buffer[1];
}

void SetVertexBatchKind(int kind) {
    g_Batch.kind = kind;
    g_Batch.count = 0;
    g_Batch.write = g_Batch.buffer[CurrentIndex()];
}

uint8_t* ReserveBatchVertices(int primitive, int n) {
    VertexBatch& b = g_Batch;
    // The flush has to precede the changes below because it draws with the old space and
    // primitive. It only empties the buffer, so n itself must fit.
    if (b.space != 0 || b.primitive != primitive ||
        b.count + n >= kVertexBatchFormats[CurrentIndex()].limit)
        FlushVertexBatch();
    if (b.space != 0) {
        b.space = 0;
        b.write = b.buffer[CurrentIndex()];
    }
    b.primitive = primitive;
    return b.write;
}

void CommitBatchVertices(int n) {
    g_Batch.write += n * kVertexBatchFormats[CurrentIndex()].stride;
    g_Batch.count += n;
}
