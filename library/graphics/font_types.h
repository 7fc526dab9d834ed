// The font type bits that font creation takes.
#pragma once

#include <cstdint>

enum : uint32_t {
    kFontTypeEdge = 1,
    kFontTypeAntialias = 2,
};
