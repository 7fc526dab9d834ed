// GDI: device contexts, DIB sections, DIB transfers, fonts and glyph outlines.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/gdi/dib.h"
#include "platform/win32/gdi/font.h"
