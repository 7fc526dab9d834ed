#include "library/graphics/draw_state.h"

DrawState g_DrawState;
