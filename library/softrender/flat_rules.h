// The per-pixel rules of the flat-colour kernels (fill, line, flat triangle): one prepared
// colour against the target pixel, one function per blend mode and depth.
#pragma once

#include <cstdint>

#include "library/softrender/pixel_rules.h"

namespace softrender {

struct FlatContext {
    uint32_t color;  // prepared colour, a ready pixel value
    int32_t c[3];    // its blue, green and red components
    uint32_t q;      // the components scaled by p, packed (add and subtract)
    int32_t p;
    const int32_t* sp_row;
};

enum FlatBrightForm { kBrightShift, kBrightTable };

// Applies the brightness to the colour (fill and line: x * br >> 8 and only when it is not
// white; the triangle: through ProductTable always) and scales the amount by p.
void MakeFlatContext(FlatContext* f, int bpp, uint32_t color, uint32_t bright, uint32_t p,
                     FlatBrightForm form);

template <int Bpp, int Mode>
inline uint32_t FlatBlend(uint32_t d, const FlatContext& f) {
    constexpr uint32_t kTop = Bpp == 4 ? 0xFF000000u : 0u;
    if constexpr (Mode == 0) {
        return f.color;
    } else if constexpr (Mode == 2) {
        return Bpp == 4 ? PackedAdd32(f.q, d) : PackedAdd16(f.q, d);
    } else if constexpr (Mode == 3) {
        return Bpp == 4 ? PackedSub32(f.q, d) : PackedSub16(f.q, d);
    } else {
        uint32_t out = 0;
        for (int ch = 0; ch < 3; ++ch) {
            int32_t dv = Channel<Bpp>(d, ch), c = f.c[ch], v;
            if constexpr (Mode == 4) {
                v = (dv * c) >> ChannelWidth<Bpp>(ch);
            } else {
                int32_t t = Mode == 1    ? c
                            : Mode == 10 ? ChannelMax<Bpp>(ch) - c
                                         : (dv * c) >> ChannelWidth<Bpp>(ch);
                v = Bpp == 4 ? dv + (((t - dv) * f.p) >> 8) : dv + f.sp_row[t - dv];
            }
            out |= static_cast<uint32_t>(v) << ChannelShift<Bpp>(ch);
        }
        return (d & kTop) | out;
    }
}

// Runs f.template operator()<Bpp, Mode>() for the mode a flat draw runs.
template <class F>
inline void ForFlat(int bpp, int mode, F&& f) {
    ForDepth(bpp, [&](auto B) { ForMode(mode, [&](auto M) { f(B, M); }); });
}

}  // namespace softrender
