// Circles, ellipses, triangles and single pixels on the draw target, drawn as row spans through
// the rectangle fill so that blend, tint, clip and mask hold as for DrawRectangle; and the
// reading of one pixel back.
#pragma once

#include <cstdint>

// Filled: the pixels within `radius` of the centre; else those of them with a 4-neighbour
// outside. A negative radius draws nothing.
int DrawCircleAt(int x, int y, int radius, uint32_t color, int fill);
// As the circle, with the radii along each axis; a radius of 0 leaves the line along the other.
int DrawEllipseAt(int x, int y, int rx, int ry, uint32_t color, int fill);
// Filled: the pixels whose centres lie inside by the top-left rule; else the three edges as
// DrawSegment draws them.
int DrawTriangleAt(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int DrawPointAt(int x, int y, uint32_t color);
// The pixel as a ColorValue, batched draws included; 0xFFFFFFFF outside the draw target.
uint32_t ReadScreenPixel(int x, int y);
