// The lookup tables and packed saturating operations on which every software kernel rests.
#pragma once

#include <cstdint>

// [k][d + 255] = k * d / 255 toward zero, for d in -255..255; rows 512 entries apart.
extern int32_t SignedProductTable[256][512];
// [a][b] = a * b / 255, truncated.
extern int32_t ProductTable[256][256];
// [w][a][b] = (w * a + (63 - w) * b) / 63, truncated.
extern uint8_t Lerp6Table[64][64][64];
// Blend-graph byte -> weight, for the current blend graph parameters.
extern uint8_t BlendGraphFactorTable[256];

int InitMemImgTables();
void SetMemImgBlendGraphParam(int position, int width);

// Saturating add and subtract of a packed amount Q to or from a whole target pixel D. The low
// bits of the middle channels carry the neighbour's carry or borrow, by design.
inline uint32_t PackedAdd32(uint32_t q, uint32_t d) {
    uint32_t sum = (q & 0x00FEFEFF) + (d & 0x00FEFEFF);
    uint32_t carry = sum & 0x01010100;
    return sum | (carry - (carry >> 8)) | ((q | d) & 0x00010100);
}

inline uint32_t PackedAdd16(uint32_t q, uint32_t d) {
    uint32_t sum = (q & 0xF7DEF7DF) + (d & 0xF7DEF7DF);
    uint32_t carry = sum & 0x08210820;
    return (sum | (carry - (carry >> 5)) | ((q | d) & 0x0820)) & 0xFFFF;
}

inline uint32_t PackedSub32(uint32_t q, uint32_t d) {
    uint32_t diff = (d | 0x01010100) - (q & 0xFEFEFEFF);
    uint32_t keep = diff & 0x01010100;
    return diff & (keep - (keep >> 8));
}

inline uint32_t PackedSub16(uint32_t q, uint32_t d) {
    uint32_t diff = (d | 0x08210820) - (q & 0xF7DEF7DF);
    uint32_t keep = diff & 0x08210820;
    return diff & (keep - (keep >> 5)) & 0xFFFF;
}
