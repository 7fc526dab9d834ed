// GDI: device contexts, DIB sections, DIB transfers, fonts and glyph outlines.
#pragma once

#include "platform/win32/types.h"
