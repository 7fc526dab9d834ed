// Fonts, text metrics and glyph outlines over FreeType and fontconfig.
#pragma once

#include "platform/win32/types.h"
