/*
 * Keeps the global draw state and copies out what a software draw needs, so later changes leave
 * that copy alone.
 */
#include "library/graphics/draw_state.h"

#include <cstring>

#include "library/softrender/soft_render.h"

DrawState g_DrawState;

SoftDrawParams SoftDrawParamsOf(const DrawState& state) {
    SoftDrawParams p{state.blend_mode, state.blend_param, state.draw_bright, {}};
    std::memcpy(p.draw_area, state.draw_area, sizeof p.draw_area);
    return p;
}
