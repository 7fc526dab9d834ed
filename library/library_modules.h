// The headers of the library's modules that the frame, the window procedure and the message
// pump call into, taken together.
#pragma once

#include <cstdint>

// Sound.
#include "library/sound/sound_module.h"

// Graphics.
#include "library/graphics/model_tables.h"

// Sockets.
#include "library/system/network.h"

// Fonts, for the log, the waits and the path helpers.
#include "library/graphics/font_handles.h"
#include "library/graphics/text_draw.h"

#include "library/system/file_functions.h"

// System core.
int IsMmxAvailable();
int PollAnyInput(int mask);
#include "platform/win32/win32.h"
// Window extras.
#include "library/system/window_extras.h"
// Text input and IME.
#include "library/system/key_input.h"
// Joypads.
#include "library/system/joypads.h"
// Graphics.
#include "library/graphics/masks.h"

// Graphics.
#include "library/graphics/device_formats.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/soft_images.h"
struct GraphImage;
// Shaders, vertex and index buffers.
#include "library/graphics/buffer_handles.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_declarations.h"
// Models.
#include "library/graphics/model_textures.h"
