// The library's public functions: what a program built on it includes.
#pragma once

#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/text_draw.h"
#include "library/frame/frame.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/message_pump.h"
#include "library/system/random.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "library/sound/music_handles.h"
#include "library/sound/sound_handles.h"
#include "library/sound/sound_play.h"
