// 16-bit constant alpha at the masked level, for processors that also permute bytes across a
// whole register. Each field's source and target values meet as a byte pair in one word, which
// one product weighs: blue's and red's pairs are a byte permutation of the two registers, green's
// a bit-field pick from each; rows end with masked lanes instead of a plain tail.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstdint>

#include "library/softrender/kernel_set.h"
#include "library/softrender/pixel_rules.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")
#endif

namespace softrender {
namespace {

constexpr int kLanes = 32;

// Byte j of the pair registers: even j the source's, odd j the target's byte of pixel j / 2;
// `high` picks the pixels' high bytes (red at their top) over their low ones (blue at their foot).
struct PairIndex {
    alignas(64) uint8_t b[64];
};
constexpr PairIndex MakePairIndex(int high) {
    PairIndex t{};
    for (int j = 0; j < 64; ++j) t.b[j] = static_cast<uint8_t>((j & 1) * 64 + (j & ~1) + high);
    return t;
}
constexpr PairIndex kLowPairs = MakePairIndex(0), kHighPairs = MakePairIndex(1);

struct AlphaConsts {
    __m512i weights;  // the 6-bit weight on the source's byte, its complement on the target's
    __m512i low_pairs, high_pairs;
    __m512i green_at;  // each byte: bit 3 of its pixel, where green sits 2 bits up a byte
    __m512i blue_mask, green_mask, red_mask, green_field, red_field;
    __m512i div63, div63_x4;
};

// Target pixels d under source pixels s.
inline __m512i Blend(__m512i d, __m512i s, const AlphaConsts& k) {
    // Each weighed sum is at most 63 * 63 * 4, far from the products' signed saturation.
    const __m512i b = _mm512_and_si512(_mm512_permutex2var_epi8(s, k.low_pairs, d), k.blue_mask);
    const __m512i r = _mm512_and_si512(_mm512_permutex2var_epi8(s, k.high_pairs, d), k.red_mask);
    // The zero-masked form with every lane set is the same instruction; the plain one starts
    // from an undefined register that g++ 12 warns about.
    __m512i g = _mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, k.green_at, s);
    g = _mm512_and_si512(_mm512_mask_multishift_epi64_epi8(g, 0xAAAAAAAAAAAAAAAAull, k.green_at, d),
                         k.green_mask);
    // (w * s + (63 - w) * d) / 63: blue's exactly; green's (from 4 times the sum) at its field's
    // place and red's (from 8 times) 7 bits under its own, each over less than one unit of it,
    // which the merge drops.
    const __m512i qb =
        _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_maddubs_epi16(b, k.weights), k.div63), 1);
    const __m512i qg = _mm512_mulhi_epu16(_mm512_maddubs_epi16(g, k.weights), k.div63_x4);
    const __m512i qr =
        _mm512_slli_epi16(_mm512_mulhi_epu16(_mm512_maddubs_epi16(r, k.weights), k.div63), 7);
    // (A & B) | C twice: each field's bits over the rest.
    const __m512i gb = _mm512_ternarylogic_epi32(qg, k.green_field, qb, 0xEA);
    return _mm512_ternarylogic_epi32(qr, k.red_field, gb, 0xEA);
}

// Lanes of s to draw under the key: all of them when T is false.
template <bool T>
inline __mmask32 Drawn(__m512i s, __m512i key, __mmask32 lanes) {
    if constexpr (T)
        return _mm512_mask_cmpneq_epi16_mask(lanes, s, key);
    else
        return lanes;
}

template <bool T>
void ConstAlphaRect(const RectArgs& a) {
    // A key above 0xFFFF matches no 16-bit pixel.
    if constexpr (T) {
        if (a.ctx->key > 0xFFFF) return ConstAlphaRect<false>(a);
    }
    const uint32_t w = a.ctx->p >> 2;
    AlphaConsts k;
    k.weights = _mm512_set1_epi16(static_cast<short>(w | (63 - w) << 8));
    k.low_pairs = _mm512_load_si512(kLowPairs.b);
    k.high_pairs = _mm512_load_si512(kHighPairs.b);
    k.green_at = _mm512_set1_epi64(0x3333232313130303);
    k.blue_mask = _mm512_set1_epi16(0x1F1F);
    k.green_mask = _mm512_set1_epi16(static_cast<short>(0xFCFC));
    k.red_mask = _mm512_set1_epi16(static_cast<short>(0xF8F8));
    k.green_field = _mm512_set1_epi16(0x07E0);
    k.red_field = _mm512_set1_epi16(static_cast<short>(0xF800));
    // floor(x * 2081 / 2^17) is x / 63 for x up to 3969, and floor(4x * 8324 / 2^16) is
    // floor(x / 63) * 32 plus less than 32.
    k.div63 = _mm512_set1_epi16(2081);
    k.div63_x4 = _mm512_set1_epi16(8324);
    const __m512i key = _mm512_set1_epi16(static_cast<short>(a.ctx->key));

    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    const int width = a.width;
    const int whole = width / kLanes * kLanes;
    const __mmask32 tail = static_cast<__mmask32>((uint64_t{1} << (width - whole)) - 1);
    for (int y = a.height; y > 0; --y, dst += dst_pitch, src += src_pitch) {
        for (int i = 0; i < whole; i += kLanes) {
            const __m512i s = _mm512_loadu_si512(src + 2 * i);
            const __m512i d = _mm512_loadu_si512(dst + 2 * i);
            if constexpr (T)
                _mm512_mask_storeu_epi16(dst + 2 * i, Drawn<T>(s, key, ~__mmask32{0}),
                                         Blend(d, s, k));
            else
                _mm512_storeu_si512(dst + 2 * i, Blend(d, s, k));
        }
        if (tail == 0) continue;
        const __m512i s = _mm512_maskz_loadu_epi16(tail, src + 2 * whole);
        const __m512i d = _mm512_maskz_loadu_epi16(tail, dst + 2 * whole);
        _mm512_mask_storeu_epi16(dst + 2 * whole, Drawn<T>(s, key, tail), Blend(d, s, k));
    }
}

}  // namespace

void AddMaskedConstAlpha(KernelSet& set) {
    if (!__builtin_cpu_supports("avx512vbmi")) return;
    set.blit[KernelKey(2, kSrcDirect, 1, false, kLerp6)] = &ConstAlphaRect<false>;
    set.blit[KernelKey(2, kSrcDirect, 1, true, kLerp6)] = &ConstAlphaRect<true>;
}

}  // namespace softrender

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
