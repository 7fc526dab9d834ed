// Span kernels for the game's common draw: an axis-aligned textured rectangle with point
// sampling, copied or blended into a 16-bit or 32-bit target. A kernel is picked once per
// rectangle from a table keyed by source format, target format, blend and modulation, so the
// inner loop tests nothing that is fixed for the draw. The blends have vector forms for the
// widest registers the processor has, chosen once; they give what the plain loops give.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

enum class SpanBlend { Copy, Alpha, Add, RevSubtract, Multiply };

// Register widths of the vector kernels, narrowest first; Plain is the per-pixel loops.
enum class SpanLevel { Plain, Sse2, Avx2, Avx512 };

// The alpha test table as a range: drawn where lo <= a <= hi, or, with `outside`, where not.
struct PassRange {
    int lo = 0, hi = 255;
    bool outside = false;
};

struct SpanJob {
    const uint8_t* src = nullptr;  // texels; expanded blocks are A8R8G8B8
    size_t src_pitch = 0;
    uint8_t* dst = nullptr;  // the target's pixel (x0, y0)
    size_t dst_pitch = 0;
    int width = 0, height = 0;  // pixels of the rectangle after clipping
    const int* cols = nullptr;  // texel column of each pixel column
    const int* rows = nullptr;  // texel row of each pixel row
    // Stage result: colour = texel x k (channels of 0xAARRGGBB); alpha = (texel alpha OR
    // alpha_or) x k alpha, so alpha_or 0xFF gives the constant k alpha.
    uint32_t k = 0xFFFFFFFFu;
    uint32_t alpha_or = 0;
    const uint8_t* pass = nullptr;  // alpha test: 256 entries, 1 = drawn
    D3DFORMAT src_format = D3DFMT_A8R8G8B8, dst_format = D3DFMT_X8R8G8B8;  // as picked for
    // What a draw can tell once for all its rectangles: the pass table as a range (null: the
    // kernel works it out), and false where the texels lie in another image than the target.
    const PassRange* range = nullptr;
    bool may_read_target = true;
};

using SpanKernel = void (*)(const SpanJob& job);

// Null when the pair of formats has no kernel. The kernel suits the job's k (it skips the
// channels whose k is 255); `alpha_test` false needs a pass table of all ones;
// `texture_alpha` says alpha_or is 0.
SpanKernel PickSpanKernel(D3DFORMAT src, D3DFORMAT dst, SpanBlend blend, uint32_t k,
                          bool alpha_test, bool texture_alpha);
bool SpanTargetFormat(D3DFORMAT dst);
bool SpanSourceFormat(D3DFORMAT src);

// The widest level the processor runs, and the level the picks use: the widest unless capped.
SpanLevel ProcessorSpanLevel();
SpanLevel CurrentSpanLevel();
// Caps the level of later picks (tests sweep every level); returns the level now in use.
SpanLevel LimitSpanLevel(SpanLevel level);

// The per-pixel loop of a blend, which every other kernel must match: the reference of sweeps.
SpanKernel PlainSpanKernel(D3DFORMAT src, D3DFORMAT dst, SpanBlend blend, uint32_t k);

}  // namespace d3d9
