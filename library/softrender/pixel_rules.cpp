/*
 * Prepares a sourced draw: one function settles which blend mode really runs, the other gathers
 * the table rows and constants that Blend reads for each pixel.
 */
#include "library/softrender/pixel_rules.h"

namespace softrender {

void MakeRuleContext(RuleContext* c, uint32_t p, uint32_t bright, const uint8_t* palette,
                     uint32_t key) {
    c->bright[0] = ProductTable[bright & 0xFF];
    c->bright[1] = ProductTable[(bright >> 8) & 0xFF];
    c->bright[2] = ProductTable[(bright >> 16) & 0xFF];
    c->p_row = ProductTable[p & 0xFF];
    // A difference of -255 lands on the row's element 0, so Blend can index with negative values.
    c->sp_row = SignedProductTable[p & 0xFF] + 255;
    // Six bits of p pick the table: 128 gives 32, 255 gives 63.
    c->lerp = &Lerp6Table[(p & 0xFF) >> 2][0][0];
    c->p = p & 0xFF;
    c->factors = BlendGraphFactorTable;
    c->palette = palette;
    c->key = key;
}

int SourcedDrawMode(int32_t mode, int32_t p) {
    // A negative mode wraps to a huge value, so the m > 11 test rejects it too.
    uint32_t m = static_cast<uint32_t>(mode);
    if (m > 11 || (m >= 5 && m <= 9)) return -1;
    if (m == 1 && p == 255) return 0;
    // A subtract at strength 0 draws nothing from every source kind, palettized ones included.
    if (m >= 1 && m <= 3 && p == 0) return -1;
    return static_cast<int>(m);
}

}  // namespace softrender
