/*
 * Fills global lookup tables: fixed products and mixes of channel values, and a clamped weight
 * ramp rebuilt whenever the blend graph position or width is set.
 */
#include "library/softrender/blend_tables.h"

int32_t SignedProductTable[256][512];
int32_t ProductTable[256][256];
uint8_t Lerp6Table[64][64][64];
uint8_t BlendGraphFactorTable[256];

int InitMemImgTables() {
    for (int k = 0; k < 256; ++k) {
        for (int d = -255; d <= 255; ++d) SignedProductTable[k][d + 255] = k * d / 255;
        SignedProductTable[k][511] = 0;
        for (int b = 0; b < 256; ++b) ProductTable[k][b] = k * b / 255;
    }
    for (int w = 0; w < 64; ++w)
        for (int a = 0; a < 64; ++a)
            for (int b = 0; b < 64; ++b)
                Lerp6Table[w][a][b] = static_cast<uint8_t>((w * a + (63 - w) * b) / 63);
    return 0;
}

void SetMemImgBlendGraphParam(int position, int width) {
    int w = width + 1;
    int start = 256 - ((65536 / w) + 256) * position / 256;
    for (int i = 0; i < 256; ++i) {
        // With width 63 and position 128, w is 64 and start is -384, so i = 96 gives 0, 128 gives
        // 128 and 160 is clamped to 255.
        int v = i * 256 / w + start;
        BlendGraphFactorTable[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}
