// The per-pixel rules of the sourced kernels (blit, scaled blit, textured triangle): how one
// source pixel and the target pixel under it combine for each blend mode. Everything fixed for
// a draw is a template argument, so the loops built on these functions test only what belongs
// to the pixel itself (transparent colour, alpha 0 or 255).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "library/softrender/blend_tables.h"

namespace softrender {

enum SourceKind : int {
    kSrcPal,        // one index byte into the palette
    kSrcDirect,     // a pixel of the target's own format
    kSrcAlpha,      // 4 bytes: colour and alpha
    kSrcAlphaCopy,  // an alpha source copied whole, alpha ignored (the blit's plain copy)
};

// Whole-pixel forms that only the unscaled blit uses.
enum SpecialForm : int {
    kPlain,
    kAverage,     // mode 1 at p = 128: halves added
    kLerp6,       // 16-bit mode 1 through Lerp6Table
    kFullAmount,  // modes 2 and 3 at p = 255: the source pixel itself is the amount
};

struct RuleContext {
    const int32_t* bright[3];  // ProductTable rows of the blue, green and red brightness
    const int32_t* p_row;      // ProductTable[p]
    const int32_t* sp_row;     // SignedProductTable[p] + 255, indexed by a signed difference
    const uint8_t* lerp;       // Lerp6Table[p >> 2]
    uint32_t p;
    const uint8_t* factors;  // BlendGraphFactorTable
    const uint8_t* palette;
    uint32_t key;
};

// Fills the context from the draw state's parameter and brightness.
inline void MakeRuleContext(RuleContext* c, uint32_t p, uint32_t bright, const uint8_t* palette,
                            uint32_t key) {
    c->bright[0] = ProductTable[bright & 0xFF];
    c->bright[1] = ProductTable[(bright >> 8) & 0xFF];
    c->bright[2] = ProductTable[(bright >> 16) & 0xFF];
    c->p_row = ProductTable[p & 0xFF];
    c->sp_row = SignedProductTable[p & 0xFF] + 255;
    c->lerp = &Lerp6Table[(p & 0xFF) >> 2][0][0];
    c->p = p & 0xFF;
    c->factors = BlendGraphFactorTable;
    c->palette = palette;
    c->key = key;
}

inline bool IsWhite(uint32_t bright) {
    return (bright & 0xFFFFFF) == 0xFFFFFF;
}

// Channel 0 blue, 1 green, 2 red; Bpp 4 is X8R8G8B8, Bpp 2 R5G6B5.
template <int Bpp>
constexpr int ChannelShift(int ch) {
    return Bpp == 4 ? 8 * ch : (ch == 0 ? 0 : ch == 1 ? 5 : 11);
}
template <int Bpp>
constexpr int ChannelWidth(int ch) {
    return Bpp == 4 ? 8 : (ch == 1 ? 6 : 5);
}
template <int Bpp>
constexpr int32_t ChannelMax(int ch) {
    return (1 << ChannelWidth<Bpp>(ch)) - 1;
}
template <int Bpp>
inline int32_t Channel(uint32_t v, int ch) {
    return static_cast<int32_t>((v >> ChannelShift<Bpp>(ch)) & ChannelMax<Bpp>(ch));
}

// d + floor((t - d) * w / 2^N), the weighted move towards t.
template <int N>
inline int32_t MoveToward(int32_t d, int32_t t, uint32_t w) {
    if constexpr (N > 16)
        return d + static_cast<int32_t>((static_cast<int64_t>(t - d) * w) >> N);
    else
        return d + (((t - d) * static_cast<int32_t>(w)) >> N);
}

template <int Bpp>
inline uint32_t LoadPixel(const uint8_t* p) {
    if constexpr (Bpp == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
}
template <int Bpp>
inline void StorePixel(uint8_t* p, uint32_t v) {
    if constexpr (Bpp == 4) {
        std::memcpy(p, &v, 4);
    } else {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, 2);
    }
}

inline uint32_t FullAdd32(uint32_t s, uint32_t d) {
    uint32_t sum = (d & 0x00FEFEFF) + (s & 0x00FEFEFF);
    uint32_t carry = sum & 0x01010100;
    return sum | (carry - (carry >> 8));
}
inline uint32_t FullAdd16(uint32_t s, uint32_t d) {
    uint32_t sum = (d & 0xF7DF) + (s & 0xF7DF);
    uint32_t carry = sum & 0x08210820;
    return (sum | (carry - (carry >> 5))) & 0xFFFF;
}
// Two 16-bit pixels at once, the first in the low half; the second loses the low bit of its
// blue to the first one's red carry.
inline uint32_t FullAddPair16(uint32_t s, uint32_t d) {
    uint64_t t = static_cast<uint64_t>(s & 0xF7DEF7DF) + (d & 0xF7DEF7DF);
    uint32_t sum = static_cast<uint32_t>(t);
    uint32_t k = sum & 0x08210820;
    return (k - ((k >> 5) | static_cast<uint32_t>(t >> 32) << 27)) | sum;
}
inline uint32_t FullSubPair16(uint32_t s, uint32_t d) {
    uint32_t x = d | 0x08210820, y = s & 0xF7DEF7DF;
    uint32_t diff = x - y;
    uint32_t k = diff & 0x08210820;
    return diff & ((k - (k >> 5)) | (x < y ? 0 : 0xF8000000));
}

// d + floor((t - d) * w / 256) on the three colour bytes at once, formed as
// (d * (256 - w) + t * w) >> 8, which never borrows between channels.
inline uint32_t Lerp32(uint32_t d, uint32_t t, uint32_t w) {
    uint32_t rb = ((d & 0xFF00FF) * (256 - w) + (t & 0xFF00FF) * w) >> 8;
    uint32_t g = ((d & 0x00FF00) * (256 - w) + (t & 0x00FF00) * w) >> 8;
    return (d & 0xFF000000) | (rb & 0xFF00FF) | (g & 0x00FF00);
}

// One source colour s (32-bit: the whole pixel or palette entry; 16-bit: the colour word) over
// the target pixel d. UseA: the source alpha a weighs the pixel; BG: the blend-graph factor f.
template <int Bpp, int Mode, bool BG, bool White, bool UseA, int Sp>
inline uint32_t Blend(uint32_t d, uint32_t s, uint32_t a, uint32_t f, const RuleContext& c) {
    constexpr int kExtra = int(BG) + int(UseA);
    constexpr uint32_t kTop = Bpp == 4 ? 0xFF000000u : 0u;
    const uint32_t wfa = (BG ? f : 1) * (UseA ? a : 1);
    auto bright = [&](int32_t x, int ch) -> int32_t { return White ? x : c.bright[ch][x]; };
    uint32_t out = 0;

    if constexpr (Mode == 0) {
        if constexpr (kExtra == 0 && White) {
            return s;
        } else if constexpr (Bpp == 4 && kExtra == 1 && White) {
            return Lerp32(d, s, wfa);
        } else {
            for (int ch = 0; ch < 3; ++ch) {
                int32_t sv = bright(Channel<Bpp>(s, ch), ch);
                int32_t v = kExtra == 0 ? sv : MoveToward<8 * kExtra>(Channel<Bpp>(d, ch), sv, wfa);
                out |= static_cast<uint32_t>(v) << ChannelShift<Bpp>(ch);
            }
            return (d & kTop) | out;
        }
    } else if constexpr (Mode == 1) {
        if constexpr (Sp == kAverage) {
            return Bpp == 4 ? ((d >> 1) & 0x7F7F7F) + ((s >> 1) & 0x7F7F7F)
                            : ((d >> 1) & 0x7BEF) + ((s >> 1) & 0x7BEF);
        }
        if constexpr (Bpp == 4 && kExtra == 0 && White) return Lerp32(d, s, c.p);
        for (int ch = 0; ch < 3; ++ch) {
            int32_t dv = Channel<Bpp>(d, ch);
            int32_t sv = bright(Channel<Bpp>(s, ch), ch);
            int32_t v;
            if constexpr (Bpp == 2 && Sp == kLerp6)
                v = c.lerp[sv * 64 + dv];
            else if constexpr (Bpp == 2 && kExtra == 0)
                v = dv + c.sp_row[sv - dv];
            else
                v = MoveToward<8 * (kExtra + 1)>(dv, sv, wfa * c.p);
            out |= static_cast<uint32_t>(v) << ChannelShift<Bpp>(ch);
        }
        return (d & kTop) | out;
    } else if constexpr (Mode == 2 || Mode == 3) {
        if constexpr (Sp == kFullAmount) {
            if constexpr (Mode == 2) return Bpp == 4 ? FullAdd32(s, d) : FullAdd16(s, d);
            return Bpp == 4 ? PackedSub32(s & 0x00FFFFFF, d) : PackedSub16(s, d);
        }
        for (int ch = 0; ch < 3; ++ch) {
            int32_t x = Channel<Bpp>(s, ch);
            int32_t q;
            if constexpr (Bpp == 4) {
                if constexpr (kExtra == 0)
                    q = c.p_row[bright(x, ch)];
                else
                    q = static_cast<int32_t>((static_cast<uint32_t>(bright(x, ch)) * wfa * c.p) >>
                                             (8 * (kExtra + 1)));
            } else if constexpr (BG) {
                // The brightness first, then the weights, then the parameter.
                uint32_t sv = static_cast<uint32_t>(bright(x, ch));
                q = c.p_row[UseA ? (sv * f * a) >> 16 : (sv * f) >> 8];
            } else if constexpr (UseA) {
                // Without a blend graph the alpha scales the raw field before the brightness.
                q = c.p_row[bright(static_cast<int32_t>((static_cast<uint32_t>(x) * a) >> 8), ch)];
            } else {
                q = c.p_row[bright(x, ch)];
            }
            out |= static_cast<uint32_t>(q) << ChannelShift<Bpp>(ch);
        }
        if constexpr (Mode == 2) return Bpp == 4 ? PackedAdd32(out, d) : PackedAdd16(out, d);
        return Bpp == 4 ? PackedSub32(out, d) : PackedSub16(out, d);
    } else if constexpr (Mode == 4) {
        for (int ch = 0; ch < 3; ++ch) {
            uint32_t dv = static_cast<uint32_t>(Channel<Bpp>(d, ch));
            uint32_t sv = static_cast<uint32_t>(bright(Channel<Bpp>(s, ch), ch));
            uint32_t v = (dv * sv * wfa) >> (ChannelWidth<Bpp>(ch) + 8 * kExtra);
            out |= v << ChannelShift<Bpp>(ch);
        }
        return (d & kTop) | out;
    } else {  // 10 and 11: move towards the inverted source or the product
        for (int ch = 0; ch < 3; ++ch) {
            int32_t dv = Channel<Bpp>(d, ch);
            int32_t x = Channel<Bpp>(s, ch);
            int32_t t;
            int32_t v;
            if constexpr (Mode == 10) {
                t = bright(ChannelMax<Bpp>(ch) - x, ch);
            } else {
                t = (bright(x, ch) * dv) >> ChannelWidth<Bpp>(ch);
            }
            if constexpr (Mode == 11 && Bpp == 2 && !BG && White && UseA) {
                if (ch == 1) {
                    // Green keeps five more bits of the product.
                    int32_t prod = (x * dv) >> 1;
                    v = dv + (((prod - 32 * dv) * static_cast<int32_t>(a * c.p)) >> 21);
                } else {
                    v = MoveToward<16>(dv, t, a * c.p);
                }
            } else if constexpr (Bpp == 2 && kExtra == 0) {
                v = dv + c.sp_row[t - dv];
            } else {
                v = MoveToward<8 * (kExtra + 1)>(dv, t, wfa * c.p);
            }
            out |= static_cast<uint32_t>(v) << ChannelShift<Bpp>(ch);
        }
        return (d & kTop) | out;
    }
}

template <int Kind, int Bpp>
constexpr int SourceBytes() {
    return Kind == kSrcPal ? 1 : Kind == kSrcDirect ? Bpp : 4;
}

// Reads the source pixel at `src`, applies the skip rules and writes the result to `dst`.
template <int Bpp, int Kind, int Mode, bool BG, bool White, bool Trans, int Sp>
inline void SourcedPixel(uint8_t* dst, const uint8_t* src, uint32_t f, const RuleContext& c) {
    if constexpr (Kind == kSrcPal) {
        uint32_t index = *src;
        if (Trans && index == c.key) return;
        uint32_t s = LoadPixel<Bpp>(c.palette + index * Bpp);
        StorePixel<Bpp>(dst,
                        Blend<Bpp, Mode, BG, White, false, Sp>(LoadPixel<Bpp>(dst), s, 0, f, c));
    } else if constexpr (Kind == kSrcDirect) {
        uint32_t s = LoadPixel<Bpp>(src);
        if (Trans && s == c.key) return;
        StorePixel<Bpp>(dst,
                        Blend<Bpp, Mode, BG, White, false, Sp>(LoadPixel<Bpp>(dst), s, 0, f, c));
    } else {
        uint32_t px = LoadPixel<4>(src);
        uint32_t s = Bpp == 4 ? px : px & 0xFFFF;
        if constexpr (Kind == kSrcAlphaCopy) {
            StorePixel<Bpp>(dst, s);
        } else {
            uint32_t a = Bpp == 4 ? px >> 24 : (px >> 16) & 0xFF;
            if constexpr (Trans) {
                if (a == 0) return;
                if (a == 255) {
                    StorePixel<Bpp>(dst, Blend<Bpp, Mode, BG, White, false, Sp>(LoadPixel<Bpp>(dst),
                                                                                s, 0, f, c));
                    return;
                }
            }
            StorePixel<Bpp>(dst,
                            Blend<Bpp, Mode, BG, White, true, Sp>(LoadPixel<Bpp>(dst), s, a, f, c));
        }
    }
}

// The 16-bit full-amount add (M 2) or subtract (M 3) over pixels [i, n) of a row, in pairs
// counted from the row's first drawn pixel (i even); a pair with a skipped half, and an odd last
// pixel, go alone.
template <int K, int M, bool T>
inline void FullAmountPairs16(uint8_t* dst, const uint8_t* src, int i, int n,
                              const RuleContext& c) {
    constexpr int SB = SourceBytes<K, 2>();
    for (; i + 1 < n; i += 2) {
        uint32_t r0 = K == kSrcPal ? src[i] : LoadPixel<2>(src + 2 * i);
        uint32_t r1 = K == kSrcPal ? src[i + 1] : LoadPixel<2>(src + 2 * i + 2);
        bool skip0 = T && r0 == c.key, skip1 = T && r1 == c.key;
        uint32_t s0 = K == kSrcPal ? LoadPixel<2>(c.palette + 2 * r0) : r0;
        uint32_t s1 = K == kSrcPal ? LoadPixel<2>(c.palette + 2 * r1) : r1;
        uint32_t d0 = LoadPixel<2>(dst + 2 * i), d1 = LoadPixel<2>(dst + 2 * i + 2);
        if (!skip0 && !skip1) {
            uint32_t s = s0 | s1 << 16, d = d0 | d1 << 16;
            uint32_t r = M == 2 ? FullAddPair16(s, d) : FullSubPair16(s, d);
            StorePixel<2>(dst + 2 * i, r);
            StorePixel<2>(dst + 2 * i + 2, r >> 16);
        } else {
            if (!skip0)
                StorePixel<2>(dst + 2 * i,
                              Blend<2, M, false, true, false, kFullAmount>(d0, s0, 0, 0, c));
            if (!skip1)
                StorePixel<2>(dst + 2 * i + 2,
                              Blend<2, M, false, true, false, kFullAmount>(d1, s1, 0, 0, c));
        }
    }
    if (i < n) SourcedPixel<2, K, M, false, true, T, kFullAmount>(dst + 2 * i, src + SB * i, 0, c);
}

// Compile-time dispatch over what a draw fixes, so each combination gets a loop of its own.
template <int V>
using IntC = std::integral_constant<int, V>;

template <class F>
inline void ForBool(bool v, F&& f) {
    if (v)
        f(std::true_type{});
    else
        f(std::false_type{});
}
template <class F>
inline void ForDepth(int bpp, F&& f) {
    if (bpp == 4)
        f(IntC<4>{});
    else
        f(IntC<2>{});
}
template <class F>
inline void ForKind(int kind, F&& f) {
    switch (kind) {
        case kSrcPal:
            f(IntC<kSrcPal>{});
            break;
        case kSrcDirect:
            f(IntC<kSrcDirect>{});
            break;
        default:
            f(IntC<kSrcAlpha>{});
            break;
    }
}
template <class F>
inline void ForMode(int mode, F&& f) {
    switch (mode) {
        case 0:
            f(IntC<0>{});
            break;
        case 1:
            f(IntC<1>{});
            break;
        case 2:
            f(IntC<2>{});
            break;
        case 3:
            f(IntC<3>{});
            break;
        case 4:
            f(IntC<4>{});
            break;
        case 10:
            f(IntC<10>{});
            break;
        case 11:
            f(IntC<11>{});
            break;
        default:
            break;
    }
}

// The mode a sourced draw runs, or -1 for nothing drawn: modes 5 to 9 and above 11 (negative
// ones included) draw nothing, mode 1 at 255 is mode 0, modes 1 to 3 at 0 draw nothing.
inline int SourcedDrawMode(int32_t mode, int32_t p) {
    uint32_t m = static_cast<uint32_t>(mode);
    if (m > 11 || (m >= 5 && m <= 9)) return -1;
    if (m == 1 && p == 255) return 0;
    // A subtract at strength 0 draws nothing from every source kind, palettized ones included.
    if (m >= 1 && m <= 3 && p == 0) return -1;
    return static_cast<int>(m);
}

// The source kind of a base by its flags (a flag counts only when it holds 1).
template <class Base>
inline int SourceKindOf(const Base* b) {
    return b->palettized == 1 ? kSrcPal : b->alpha == 1 ? kSrcAlpha : kSrcDirect;
}

}  // namespace softrender
