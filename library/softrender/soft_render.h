// The software kernels that draw into MEMIMG surfaces with the draw parameters they are given,
// and the entry points through which the drawing functions hand over their software-mode draws.
#pragma once

#include <cstdint>

#include "library/softrender/memimg.h"

// What a draw reads besides its surfaces; the caller fills it from its own draw state.
struct SoftDrawParams {
    int32_t blend_mode;    // `BlendMode` as stored; each kernel maps it to the mode it runs
    int32_t blend_param;   // 0..255
    uint32_t draw_bright;  // 0x00RRGGBB
    int32_t draw_area[4];  // clip: left, top, right, bottom; right and bottom exclusive
};

struct LineRecord {
    int32_t x1, y1, x2, y2;  // the line stops before (x2, y2)
    uint32_t color;
    int32_t blend_param;  // stored by the callers, not read
};

struct TriangleVertex {
    int32_t x, y;  // target pixels
    int32_t u, v;  // source pixels
};

// Kernels: nothing is reported; refused surface pairs, empty clips and modes without a rule
// draw nothing. Rectangles are x1, y1, x2, y2 with the right and bottom edges exclusive.
void BlendBlitMemImg(const SoftDrawParams& draw, MEMIMG* dest, const MEMIMG* source, int x, int y,
                     int transFlag, const MEMIMG* blendGraph);
// x1 > x2 mirrors horizontally, y1 > y2 vertically.
void BlendStretchMemImg(const SoftDrawParams& draw, MEMIMG* dest, const MEMIMG* source,
                        const int32_t rect[4], int transFlag, const MEMIMG* blendGraph);
// Null rectangle: the whole target.
void BlendFillRectMemImg(const SoftDrawParams& draw, MEMIMG* dest, const int32_t* rect,
                         uint32_t color);
void BlendLineMemImg(const SoftDrawParams& draw, MEMIMG* dest, int x1, int y1, int x2, int y2,
                     uint32_t color);
void BlendLineListMemImg(const SoftDrawParams& draw, MEMIMG* dest, const LineRecord* records,
                         int count);
// Null source: a flat triangle in `color`.
void BlendTriangleMemImg(const SoftDrawParams& draw, MEMIMG* dest, const MEMIMG* source,
                         const TriangleVertex vertices[3], int transFlag, const MEMIMG* blendGraph,
                         uint32_t color);

// Entry points onto a software target; all return 0.
int SoftFillRect(const SoftDrawParams& draw, MEMIMG* target, int x1, int y1, int x2, int y2,
                 uint32_t color);
int SoftDrawBoxOutline(const SoftDrawParams& draw, MEMIMG* target, int x1, int y1, int x2, int y2,
                       uint32_t color);
// Corners in order around the outline.
int SoftDrawQuad(const SoftDrawParams& draw, MEMIMG* target, const MEMIMG* blendGraph, int x1,
                 int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill);
// A w x h picture onto four corners: top-left, top-right, bottom-left, bottom-right. The graph
// wrappers pass the graph's view and size.
int SoftDrawMemImgQuad(const SoftDrawParams& draw, MEMIMG* target, const MEMIMG* blendGraph,
                       const MEMIMG* view, int w, int h, int x1, int y1, int x2, int y2, int x3,
                       int y3, int x4, int y4, int transFlag);
