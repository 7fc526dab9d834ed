// Rectangle clipping shared by the software surfaces and the drawing functions above them.
#pragma once

#include <cstdint>

// Clips left, top, right, bottom in place by `clip`: right and bottom first raised to left and
// top, then every edge clamped into the clip. Returns 0.
int ClipRect(int32_t* rect, const int32_t* clip);
