// Functions of library modules that are not written yet, called by modules that are. Each
// has a weak placeholder in pending.cpp that does the least its callers need and logs
// nothing; a module that lands defines the real function (which wins over the weak one),
// moves the declaration into its own header and deletes the placeholder here.
#pragma once

#include <cstdint>

// The sound module is built; included here for the files that take it from this header.
#include "library/sound/sound_module.h"


// Graphics.
#include "library/graphics/model_tables.h"

// Sockets.
#include "library/system/network.h"

// Needed by the log, the waits and the path helpers (system core).
// CreateFontToHandle, SetFontLostFlag, DeleteFontToHandle and DrawTextToHandle live with the
// fonts.
#include "library/graphics/font_handles.h"
#include "library/graphics/text_draw.h"

// FileTableGetCurrentDir now lives with the file function table.
#include "library/system/file_functions.h"

// Needed by the main window, its procedure, the window modes and the keyboard (system core).
// IsMmxAvailable (window_modes.h) and PollAnyInput (keyboard_mouse.h) are built; declared here
// too for the files that include this header for them.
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

// Graphics: the built parts (their headers), and the parts not built yet.
#include "library/graphics/device_formats.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/present_screen.h"
struct GraphImage;
// Shaders, vertex and index buffers.
#include "library/graphics/buffer_handles.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_declarations.h"
// Models.
#include "library/graphics/model_textures.h"
