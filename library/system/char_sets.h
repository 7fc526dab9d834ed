// Character-set kinds: the system's (g_System.char_set), and what a font is made for.
#pragma once

#include <cstdint>

enum : int32_t {
    kCharSetDefault = 0,
    kCharSetShiftJis = 1,
    kCharSetHangeul = 2,
    kCharSetBig5 = 3,
    kCharSetGb2312 = 4,
};
