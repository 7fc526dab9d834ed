// Vector forms of the commonest sourced rules: four 32-bit or eight 16-bit pixels per step, each
// giving exactly the scalar rule's pixel (the table lookups replaced by the exact integer forms
// they hold). A row runs its whole vectors here and its last pixels through the scalar rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/softrender/memimg.h"
#include "library/softrender/pixel_rules.h"

namespace softrender {

// Whether a blit or scaled-blit kernel has a vector form: white, no blend graph, and a source
// read straight from memory.
template <int B, int K, int M, bool G, bool W, int Sp>
constexpr bool HasVectorRow() {
#if defined(__SSE2__)
    if (G || !W) return false;
    if (K == kSrcAlpha) return M == 0 && Sp == kPlain;
    if (K != kSrcDirect) return false;
    if (M == 0) return Sp == kPlain;
    if (M == 1) return Sp == kAverage || (B == 4 && Sp == kPlain) || (B == 2 && Sp == kLerp6);
    if (M == 2 || M == 3) return B == 4 && Sp == kFullAmount;
    return false;
#else
    return false;
#endif
}

#if defined(__SSE2__)
namespace simd {

using V = __m128i;

inline V Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
inline void Store(uint8_t* p, V v) {
    _mm_storeu_si128(reinterpret_cast<V*>(p), v);
}
inline V Set32(uint32_t v) {
    return _mm_set1_epi32(static_cast<int>(v));
}
inline V Set16(uint32_t v) {
    return _mm_set1_epi16(static_cast<short>(v));
}
// m ? a : b, bit by bit.
inline V Select(V m, V a, V b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// d + floor((s - d) * w / 256) on 16-bit lanes holding bytes, w 0..256. The true value of
// d * 256 + (s - d) * w lies in 0..65280, so the wrapped 16-bit sum is exact.
inline V LerpLanes(V d, V s, V w) {
    V t = _mm_add_epi16(_mm_slli_epi16(d, 8), _mm_mullo_epi16(_mm_sub_epi16(s, d), w));
    return _mm_srli_epi16(t, 8);
}
// Lerp32 on four pixels; the weights per 16-bit lane, zero on the top byte keeps the target's.
inline V Lerp32x4(V d, V s, V wlo, V whi) {
    const V z = _mm_setzero_si128();
    V lo = LerpLanes(_mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(s, z), wlo);
    V hi = LerpLanes(_mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(s, z), whi);
    return _mm_packus_epi16(lo, hi);
}

// The 5-6-5 channels of eight 16-bit pixels, each in its own 16-bit lanes.
struct Channels {
    V b, g, r;
};
inline Channels Split565(V v) {
    return {_mm_and_si128(v, Set16(0x1F)), _mm_and_si128(_mm_srli_epi16(v, 5), Set16(0x3F)),
            _mm_srli_epi16(v, 11)};
}
inline V Join565(const Channels& c) {
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(c.r, 11), _mm_slli_epi16(c.g, 5)), c.b);
}

// What a draw fixes, in vector form.
struct Consts {
    V key;
    V p_lo;    // 32-bit mode 1: p on the colour lanes, 0 on the top byte
    V lerp_w;  // 16-bit mode 1: the 6-bit weight and its complement
    V lerp_cw;
    bool key_possible;  // a 16-bit target's key above 0xFFFF matches nothing
};

template <int B>
inline Consts MakeConsts(const RuleContext& c) {
    Consts k;
    k.key = B == 4 ? Set32(c.key) : Set16(c.key);
    k.key_possible = B == 4 || c.key <= 0xFFFF;
    k.p_lo =
        _mm_set_epi16(0, static_cast<short>(c.p), static_cast<short>(c.p), static_cast<short>(c.p),
                      0, static_cast<short>(c.p), static_cast<short>(c.p), static_cast<short>(c.p));
    k.lerp_w = Set16(c.p >> 2);
    k.lerp_cw = Set16(63 - (c.p >> 2));
    return k;
}

// (w * s + (63 - w) * d) / 63 truncated, as Lerp6Table holds it: the sum is at most 3969, where
// multiplying by 2081 and dropping 17 bits divides by 63 exactly.
inline V Lerp6Lanes(V d, V s, const Consts& k) {
    V x = _mm_add_epi16(_mm_mullo_epi16(s, k.lerp_w), _mm_mullo_epi16(d, k.lerp_cw));
    return _mm_srli_epi16(_mm_mulhi_epu16(x, Set16(2081)), 1);
}

// d + floor((s - d) * a / 256) per 16-bit lane, all values of a channel and a 0..255.
inline V MoveLanes(V d, V s, V a) {
    return _mm_add_epi16(d, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(s, d), a), 8));
}

// One rule on a vector of target pixels d and source colours s (alphas a: 32-bit lanes for 32-bit
// targets, 16-bit lanes for 16-bit ones).
template <int B, int M, bool UseA, int Sp>
inline V Rule(V d, V s, V a, const Consts& k) {
    if constexpr (M == 0 && !UseA) {
        return s;
    } else if constexpr (M == 0 && B == 4) {
        const V colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
        const V z = _mm_setzero_si128();
        V slo = _mm_unpacklo_epi8(s, z), shi = _mm_unpackhi_epi8(s, z);
        V wlo = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF), colour);
        V whi = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF), colour);
        V lo = LerpLanes(_mm_unpacklo_epi8(d, z), slo, wlo);
        V hi = LerpLanes(_mm_unpackhi_epi8(d, z), shi, whi);
        return _mm_packus_epi16(lo, hi);
    } else if constexpr (M == 0) {
        Channels dc = Split565(d), sc = Split565(s);
        return Join565(
            {MoveLanes(dc.b, sc.b, a), MoveLanes(dc.g, sc.g, a), MoveLanes(dc.r, sc.r, a)});
    } else if constexpr (M == 1 && Sp == kAverage) {
        if constexpr (B == 4)
            return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(d, 1), Set32(0x7F7F7F)),
                                 _mm_and_si128(_mm_srli_epi32(s, 1), Set32(0x7F7F7F)));
        else
            return _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(d, 1), Set16(0x7BEF)),
                                 _mm_and_si128(_mm_srli_epi16(s, 1), Set16(0x7BEF)));
    } else if constexpr (M == 1 && B == 4) {
        return Lerp32x4(d, s, k.p_lo, k.p_lo);
    } else if constexpr (M == 1) {
        Channels dc = Split565(d), sc = Split565(s);
        return Join565(
            {Lerp6Lanes(dc.b, sc.b, k), Lerp6Lanes(dc.g, sc.g, k), Lerp6Lanes(dc.r, sc.r, k)});
    } else if constexpr (M == 2) {
        V sum =
            _mm_add_epi32(_mm_and_si128(d, Set32(0x00FEFEFF)), _mm_and_si128(s, Set32(0x00FEFEFF)));
        V carry = _mm_and_si128(sum, Set32(0x01010100));
        return _mm_or_si128(sum, _mm_sub_epi32(carry, _mm_srli_epi32(carry, 8)));
    } else {
        V diff =
            _mm_sub_epi32(_mm_or_si128(d, Set32(0x01010100)), _mm_and_si128(s, Set32(0x00FEFEFF)));
        V keep = _mm_and_si128(diff, Set32(0x01010100));
        return _mm_and_si128(diff, _mm_sub_epi32(keep, _mm_srli_epi32(keep, 8)));
    }
}

// A vector's worth of 4-byte alpha sources: the colours as the target's pixels, the alphas in
// lanes of the same width.
template <int B>
inline void LoadAlphaSource(const uint8_t* sp, V* s, V* a) {
    if constexpr (B == 4) {
        *s = Load(sp);
        *a = _mm_srli_epi32(*s, 24);
    } else {
        V s0 = Load(sp), s1 = Load(sp + 16);
        *s = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(s0, 16), 16),
                             _mm_srai_epi32(_mm_slli_epi32(s1, 16), 16));
        *a = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 16), Set32(0xFF)),
                             _mm_and_si128(_mm_srli_epi32(s1, 16), Set32(0xFF)));
    }
}

// Runs the row's whole vectors; returns how many pixels it drew.
template <int B, int K, int M, bool T, int Sp>
inline int VectorRow(uint8_t* dst, const uint8_t* src, int n, const RuleContext& c) {
    constexpr int kLanes = 16 / B;
    constexpr int SB = SourceBytes<K, B>();
    const Consts k = MakeConsts<B>(c);
    if constexpr (T && K == kSrcDirect && B == 2) {
        if (!k.key_possible) return VectorRow<B, K, M, false, Sp>(dst, src, n, c);
    }
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        uint8_t* dp = dst + B * i;
        const uint8_t* sp = src + SB * i;
        V d = Load(dp);
        if constexpr (K == kSrcAlpha) {
            V s, a;
            LoadAlphaSource<B>(sp, &s, &a);
            V r = Rule<B, M, true, Sp>(d, s, a, k);
            if constexpr (T) {
                // Alpha 0 leaves the target, 255 takes the rule without the alpha.
                V opaque = B == 4 ? _mm_cmpeq_epi32(a, Set32(255)) : _mm_cmpeq_epi16(a, Set16(255));
                V clear = B == 4 ? _mm_cmpeq_epi32(a, _mm_setzero_si128())
                                 : _mm_cmpeq_epi16(a, _mm_setzero_si128());
                r = Select(opaque, Rule<B, M, false, Sp>(d, s, a, k), Select(clear, d, r));
            }
            Store(dp, r);
        } else {
            V s = Load(sp);
            V r = Rule<B, M, false, Sp>(d, s, s, k);
            if constexpr (T) {
                V hit = B == 4 ? _mm_cmpeq_epi32(s, k.key) : _mm_cmpeq_epi16(s, k.key);
                r = Select(hit, d, r);
            }
            Store(dp, r);
        }
    }
    return i;
}

// The longest row the run kernels spread into a kind per pixel; longer rows go run by run.
constexpr int kMaxKindRow = 2048;

// A run-table row spread into one kind byte per pixel, with fixed 64-byte stores so that a
// run's length costs no branch (a later run overwrites what an earlier one wrote past its end).
// Returns the table position after the row's end mark.
// Kinds as spread: what a source without alpha draws is all ones, so the spread is its mask.
template <int K>
inline const uint8_t* SpreadRuns(uint8_t* kinds, int width, const uint8_t* rt) {
    // Runs are placed at their unclipped start, clipped only for the store, which keeps the
    // running sum free of the clip; a run starting past the row lands in the padding.
    constexpr uint32_t kOpaqueKind = 0xFFFFFFFF;
    constexpr uint32_t kOtherKind = K == kSrcAlpha ? 0x01010101 : 0xFFFFFFFF;
    alignas(16) static const uint32_t kFills[4][4] = {
        {0, 0, 0, 0},
        {kOpaqueKind, kOpaqueKind, kOpaqueKind, kOpaqueKind},
        {kOtherKind, kOtherKind, kOtherKind, kOtherKind},
        {kOtherKind, kOtherKind, kOtherKind, kOtherKind}};
    const int64_t w = width;
    int64_t x = 0;
    for (uint8_t run; (run = *rt++) != kRunRowEnd;) {
        uint8_t* at = kinds + (x < w ? x : w);
        V v = _mm_load_si128(reinterpret_cast<const V*>(kFills[run >> 6]));
        Store(at, v);
        Store(at + 16, v);
        Store(at + 32, v);
        Store(at + 48, v);
        x += (run & 0x3F) + 1;
    }
    // Pixels past the last run are not drawn.
    if (x < w) std::memset(kinds + x, 0, static_cast<size_t>(w - x));
    return rt;
}

// One run-table row from its kinds, a vector at a time: 0 keeps the target, an opaque run (all
// ones) takes the rule without the alpha, a translucent one the rule with it.
template <int B, int K, int M, int Sp>
inline void DrawKinds(uint8_t* dst, const uint8_t* src, int width, const uint8_t* kinds,
                      const RuleContext& c) {
    constexpr int kLanes = 16 / B;
    constexpr int SB = SourceBytes<K, B>();
    const Consts k = MakeConsts<B>(c);
    const V zero = _mm_setzero_si128();
    // One vector of pixels under m, the kinds widened to the pixels' lanes.
    auto draw = [&](int i, V m) {
        uint8_t* dp = dst + B * i;
        const uint8_t* sp = src + SB * i;
        V d = Load(dp);
        if constexpr (K == kSrcAlpha) {
            V skip = B == 4 ? _mm_cmpeq_epi32(m, zero) : _mm_cmpeq_epi16(m, zero);
            V s, a;
            LoadAlphaSource<B>(sp, &s, &a);
            V opaque =
                B == 4 ? _mm_cmpeq_epi32(m, Set32(0xFFFFFFFF)) : _mm_cmpeq_epi16(m, Set16(0xFFFF));
            V r =
                Select(opaque, Rule<B, M, false, Sp>(d, s, a, k), Rule<B, M, true, Sp>(d, s, a, k));
            Store(dp, Select(skip, d, r));
        } else {
            V s = Load(sp);
            Store(dp, Select(m, Rule<B, M, false, Sp>(d, s, s, k), d));
        }
    };
    int i = 0;
    // Sixteen kinds per load.
    for (; i + 16 <= width; i += 16) {
        V m = Load(kinds + i);
        V lo = _mm_unpacklo_epi8(m, m), hi = _mm_unpackhi_epi8(m, m);
        if constexpr (B == 4) {
            draw(i, _mm_unpacklo_epi16(lo, lo));
            draw(i + 4, _mm_unpackhi_epi16(lo, lo));
            draw(i + 8, _mm_unpacklo_epi16(hi, hi));
            draw(i + 12, _mm_unpackhi_epi16(hi, hi));
        } else {
            draw(i, lo);
            draw(i + 8, hi);
        }
    }
    for (; i + kLanes <= width; i += kLanes) {
        V m;
        if constexpr (B == 4) {
            uint32_t four;
            std::memcpy(&four, kinds + i, 4);
            m = _mm_cvtsi32_si128(static_cast<int>(four));
            m = _mm_unpacklo_epi16(_mm_unpacklo_epi8(m, m), _mm_unpacklo_epi8(m, m));
        } else {
            m = _mm_loadl_epi64(reinterpret_cast<const V*>(kinds + i));
            m = _mm_unpacklo_epi8(m, m);
        }
        draw(i, m);
    }
    for (; i < width; ++i) {
        if (kinds[i] == 0) continue;
        uint32_t d = LoadPixel<B>(dst + B * i);
        if constexpr (K == kSrcDirect) {
            StorePixel<B>(dst + B * i, Blend<B, M, false, true, false, Sp>(
                                           d, LoadPixel<B>(src + SB * i), 0, 0, c));
        } else {
            uint32_t px = LoadPixel<4>(src + SB * i);
            uint32_t s = B == 4 ? px : px & 0xFFFF;
            uint32_t al = B == 4 ? px >> 24 : (px >> 16) & 0xFF;
            StorePixel<B>(dst + B * i, kinds[i] == 0xFF
                                           ? Blend<B, M, false, true, false, Sp>(d, s, 0, 0, c)
                                           : Blend<B, M, false, true, true, Sp>(d, s, al, 0, c));
        }
    }
}

}  // namespace simd
#endif

// The vector part of a row when the kernel has one; 0 otherwise.
template <int B, int K, int M, bool G, bool W, bool T, int Sp>
inline int VectorPart(uint8_t* dst, const uint8_t* src, int n, const RuleContext& c) {
#if defined(__SSE2__)
    if constexpr (HasVectorRow<B, K, M, G, W, Sp>())
        return simd::VectorRow<B, K, M, T, Sp>(dst, src, n, c);
#endif
    (void)dst, (void)src, (void)n, (void)c;
    return 0;
}

}  // namespace softrender
