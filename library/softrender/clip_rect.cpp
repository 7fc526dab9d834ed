/*
 * Puts a rectangle's edges in order and then into the clip, so one lying wholly outside an ordered
 * clip collapses to zero width or height.
 */
#include "library/softrender/clip_rect.h"

int ClipRect(int32_t* rect, const int32_t* clip) {
    if (rect[2] < rect[0]) rect[2] = rect[0];
    if (rect[3] < rect[1]) rect[3] = rect[1];
    auto clamp = [](int32_t& v, int32_t lo, int32_t hi) {
        if (v > hi)
            v = hi;
        else if (v < lo)
            v = lo;
    };
    clamp(rect[3], clip[1], clip[3]);
    clamp(rect[1], clip[1], clip[3]);
    clamp(rect[2], clip[0], clip[2]);
    clamp(rect[0], clip[0], clip[2]);
    return 0;
}
