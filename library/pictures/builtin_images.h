// Pictures built into the library, as the image files the loaders read.
#pragma once

#include <cstdint>

// 8 x 8 opaque white: a run-length encoded 32-bit TGA (84 bytes).
extern const uint8_t kBuiltInWhiteTga[84];
// 256 x 8 in four steps of 64 columns: black, (85, 85, 85), (170, 170, 170), white; a
// run-length encoded 24-bit TGA (172 bytes).
extern const uint8_t kBuiltInRampTga[172];
