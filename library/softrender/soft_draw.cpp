/*
 * Breaks rectangles, box outlines and four-cornered shapes into calls on the fill, line-list and
 * triangle kernels. Clipping and blending are left to those kernels, which get the draw parameters
 * unchanged. No state is kept between calls, and the result is 0 even when a kernel draws nothing.
 */
#include "library/softrender/soft_render.h"

int SoftFillRect(const SoftDrawParams& draw, MEMIMG* target, int x1, int y1, int x2, int y2,
                 uint32_t color) {
    const int32_t rect[4] = {x1, y1, x2, y2};
    BlendFillRectMemImg(draw, target, rect, color);
    return 0;
}

// A box from (10, 10) to (13, 13) gives r = b = 12: four lines of two pixels each, eight in all.
int SoftDrawBoxOutline(const SoftDrawParams& draw, MEMIMG* target, int x1, int y1, int x2, int y2,
                       uint32_t color) {
    const int32_t p = draw.blend_param;
    // An edge at INT_MIN stays there: one beside it lies as far outside every target.
    const int32_t r = x2 == INT32_MIN ? x2 : x2 - 1, b = y2 == INT32_MIN ? y2 : y2 - 1;
    // Each line leaves out its end point, so every outline pixel is drawn once.
    const LineRecord lines[4] = {
        {x1, y1, r, y1, color, p},
        {r, y1, r, b, color, p},
        {r, b, x1, b, color, p},
        {x1, b, x1, y1, color, p},
    };
    BlendLineListMemImg(draw, target, lines, 4);
    return 0;
}

// Only a fill of 1 paints the inside; other values draw the four sides as lines, and the blend
// graph is then not used.
int SoftDrawQuad(const SoftDrawParams& draw, MEMIMG* target, const MEMIMG* blendGraph, int x1,
                 int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill) {
    if (fill == 1) {
        // Split along the diagonal from corner 2 to corner 4.
        const TriangleVertex first[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x4, y4, 0, 0}};
        const TriangleVertex second[3] = {{x3, y3, 0, 0}, {x4, y4, 0, 0}, {x2, y2, 0, 0}};
        BlendTriangleMemImg(draw, target, nullptr, first, 0, blendGraph, color);
        BlendTriangleMemImg(draw, target, nullptr, second, 0, blendGraph, color);
        return 0;
    }
    const int32_t p = draw.blend_param;
    const LineRecord lines[4] = {
        {x1, y1, x2, y2, color, p},
        {x2, y2, x3, y3, color, p},
        {x3, y3, x4, y4, color, p},
        {x4, y4, x1, y1, color, p},
    };
    BlendLineListMemImg(draw, target, lines, 4);
    return 0;
}

int SoftDrawMemImgQuad(const SoftDrawParams& draw, MEMIMG* target, const MEMIMG* blendGraph,
                       const MEMIMG* view, int w, int h, int x1, int y1, int x2, int y2, int x3,
                       int y3, int x4, int y4, int transFlag) {
    // The far corners carry w and h, one past the last texel. An upright picture 4 wide drawn from
    // x = 0 to 4 thus steps one texel a pixel, and pixel 4, at u = 4, is skipped by the triangle
    // kernel.
    const TriangleVertex p1{x1, y1, 0, 0}, p2{x2, y2, w, 0}, p3{x3, y3, 0, h}, p4{x4, y4, w, h};
    const TriangleVertex first[3] = {p1, p2, p3};
    const TriangleVertex second[3] = {p2, p3, p4};
    BlendTriangleMemImg(draw, target, view, first, transFlag, blendGraph, 0);
    BlendTriangleMemImg(draw, target, view, second, transFlag, blendGraph, 0);
    return 0;
}
