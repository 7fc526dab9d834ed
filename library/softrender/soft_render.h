// The software kernels that draw into MEMIMG surfaces with the current draw state, and the
// entry points through which the drawing functions hand over their software-mode draws.
#pragma once

#include <cstdint>

#include "library/softrender/memimg.h"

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
void BlendBlitMemImg(MEMIMG* dest, const MEMIMG* source, int x, int y, int transFlag,
                     const MEMIMG* blendGraph);
// x1 > x2 mirrors horizontally, y1 > y2 vertically.
void BlendStretchMemImg(MEMIMG* dest, const MEMIMG* source, const int32_t rect[4], int transFlag,
                        const MEMIMG* blendGraph);
// Null rectangle: the whole target.
void BlendFillRectMemImg(MEMIMG* dest, const int32_t* rect, uint32_t color);
void BlendLineMemImg(MEMIMG* dest, int x1, int y1, int x2, int y2, uint32_t color);
void BlendLineListMemImg(MEMIMG* dest, const LineRecord* records, int count);
// Null source: a flat triangle in `color`.
void BlendTriangleMemImg(MEMIMG* dest, const MEMIMG* source, const TriangleVertex vertices[3],
                         int transFlag, const MEMIMG* blendGraph, uint32_t color);

// Entry points onto the current software target; all return 0.
int SoftFillRect(int x1, int y1, int x2, int y2, uint32_t color);
int SoftDrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
// Corners in order around the outline.
int SoftDrawQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                 int fill);
// A w x h picture onto four corners: top-left, top-right, bottom-left, bottom-right. The graph
// wrappers pass the graph's view and size.
int SoftDrawMemImgQuad(const MEMIMG* view, int w, int h, int x1, int y1, int x2, int y2, int x3,
                       int y3, int x4, int y4, int transFlag);
