// Writing a picture as a PNG file through the library's file names (Windows paths, archives
// aside), one row at a time, so that no picture-sized block is needed.
#pragma once

#include <cstdint>

// Gives row `y` as `width` pixels of blue, green, red, alpha bytes, or null to give up.
using PngRowSource = const uint8_t* (*)(void* context, int y);

// 8-bit RGBA, or RGB when `with_alpha` is 0 (the alpha bytes are dropped). 0, or -1 when the
// file cannot be made or written; a file that failed half-way is deleted.
int WritePngFile(const char* path, int width, int height, int with_alpha, PngRowSource rows,
                 void* context);
