#include "library/pictures/builtin_images.h"

// Both: top-down, one run packet per step of a row, and the new-style footer.
#define TGA_FOOTER                                                                                \
    0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', \
        'L', 'E', '.', 0

const uint8_t kBuiltInWhiteTga[84] = {
    0,    0,    10,   0,    0,    0,    0,    0,    0,    0,    0,    0,
    8,    0,    8,    0,    32,   0x28,  // header: 8 x 8, 32 bits
    0x87, 0xFF, 0xFF, 0xFF, 0xFF,        // each row: a run of eight (blue, green, red, alpha)
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF,
    0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF,
    0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, TGA_FOOTER};

#define RAMP_ROW \
    0xBF, 0, 0, 0, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF

const uint8_t kBuiltInRampTga[172] = {0,        0,        10,       0,         0,
                                      0,        0,        0,        0,         0,
                                      0,        0,        0,        1,         8,
                                      0,        24,       0x20,  // header: 256 x 8, 24 bits
                                      RAMP_ROW, RAMP_ROW, RAMP_ROW, RAMP_ROW,  RAMP_ROW,
                                      RAMP_ROW, RAMP_ROW, RAMP_ROW, TGA_FOOTER};
