// The one routine that copies a rectangle between pixel buffers of any two ColorFormats.
#pragma once

#include <cstdint>

#include "library/pictures/color_format.h"

// Rectangles are left, top, right, bottom with right and bottom exclusive. The alpha image is
// laid out like the source and addressed by the same rectangle; its red channel is the alpha.
// Dither: 0 none, 1 ordered 4x4, 2 error carry. No clipping: callers clip to both buffers.
// Returns 0; -1 for a rectangle of zero width or height; for an 8-bit to 8-bit byte copy the
// highest byte value copied.
int ConvertPixelFormatBlt(void* dest, int dest_pitch, const ColorFormat* dest_format,
                          const void* source, int source_pitch, const ColorFormat* source_format,
                          const void* alpha, int alpha_pitch, const ColorFormat* alpha_format,
                          int dest_x, int dest_y, const int32_t* source_rect, int mirror,
                          int color_key, uint32_t transparent_color, int dither, int black_color,
                          int blend_image, int skip_transparent, int palette_remap);
