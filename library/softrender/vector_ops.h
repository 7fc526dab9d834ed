// Whole-register operations for the kernels' vector forms: one struct per register width with
// the same members, so that a kernel is written once for both. Members work lane by lane (lanes
// named by their bits); packs and unpacks keep the pixels in order. Only the level files include
// this, each inside its own namespace and processor target (SOFTRENDER_LEVEL; SOFTRENDER_WIDE
// for the 32-byte level), so the two compilations never share a symbol.
#pragma once

#include <cstdint>
#include <immintrin.h>

#ifndef SOFTRENDER_LEVEL
#error "the vector kernels are built by the level files only"
#endif

namespace softrender {
namespace SOFTRENDER_LEVEL {

// Byte masks: from kLaneMasks + 32 - n, the first n bytes are clear and the rest set.
alignas(64) inline constexpr uint8_t kLaneMasks[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct Ops128 {
    using V = __m128i;
    static constexpr int kBytes = 16;
#if defined(SOFTRENDER_WIDE)
    static constexpr bool kByteProducts = true;
    // Pairs of unsigned bytes times pairs of signed bytes, each pair's products summed to a word.
    static V MulAddBytes(V u, V s) {
        return _mm_maddubs_epi16(u, s);
    }
#else
    static constexpr bool kByteProducts = false;
#endif

    static V Load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const V*>(p));
    }
    static void Store(uint8_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<V*>(p), v);
    }
    static V Zero() {
        return _mm_setzero_si128();
    }
    static V Set8(uint32_t v) {
        return _mm_set1_epi8(static_cast<char>(v));
    }
    static V Set16(uint32_t v) {
        return _mm_set1_epi16(static_cast<short>(v));
    }
    static V Set32(uint32_t v) {
        return _mm_set1_epi32(static_cast<int>(v));
    }
    static V Set64(uint64_t v) {
        return _mm_set1_epi64x(static_cast<long long>(v));
    }

    static V And(V a, V b) {
        return _mm_and_si128(a, b);
    }
    static V Or(V a, V b) {
        return _mm_or_si128(a, b);
    }
    static V Xor(V a, V b) {
        return _mm_xor_si128(a, b);
    }
    static V AndNot(V a, V b) {
        return _mm_andnot_si128(a, b);
    }  // ~a & b

    static V Add16(V a, V b) {
        return _mm_add_epi16(a, b);
    }
    static V Sub16(V a, V b) {
        return _mm_sub_epi16(a, b);
    }
    static V Add32(V a, V b) {
        return _mm_add_epi32(a, b);
    }
    static V Sub32(V a, V b) {
        return _mm_sub_epi32(a, b);
    }
    static V MulLo16(V a, V b) {
        return _mm_mullo_epi16(a, b);
    }
    static V MulHiU16(V a, V b) {
        return _mm_mulhi_epu16(a, b);
    }
    static V MulHi16(V a, V b) {
        return _mm_mulhi_epi16(a, b);
    }
    static V SubsU16(V a, V b) {
        return _mm_subs_epu16(a, b);
    }
    static V Max16(V a, V b) {
        return _mm_max_epi16(a, b);
    }

    static V Sll16(V a, int n) {
        return _mm_slli_epi16(a, n);
    }
    static V Srl16(V a, int n) {
        return _mm_srli_epi16(a, n);
    }
    static V Sra16(V a, int n) {
        return _mm_srai_epi16(a, n);
    }
    static V Sll32(V a, int n) {
        return _mm_slli_epi32(a, n);
    }
    static V Srl32(V a, int n) {
        return _mm_srli_epi32(a, n);
    }
    static V Sra32(V a, int n) {
        return _mm_srai_epi32(a, n);
    }

    static V CmpEq8(V a, V b) {
        return _mm_cmpeq_epi8(a, b);
    }
    static V CmpEq16(V a, V b) {
        return _mm_cmpeq_epi16(a, b);
    }
    static V CmpEq32(V a, V b) {
        return _mm_cmpeq_epi32(a, b);
    }
    static V CmpGt32(V a, V b) {
        return _mm_cmpgt_epi32(a, b);
    }

    static V UnpackLo8(V a, V b) {
        return _mm_unpacklo_epi8(a, b);
    }
    static V UnpackHi8(V a, V b) {
        return _mm_unpackhi_epi8(a, b);
    }
    // Words to bytes with unsigned saturation, the inverse of the unpacks above.
    static V PackUs16(V lo, V hi) {
        return _mm_packus_epi16(lo, hi);
    }
    // Signed dwords to words with saturation, `lo`'s lanes first.
    static V PackS32(V lo, V hi) {
        return _mm_packs_epi32(lo, hi);
    }
    // Each group of four words takes its fourth word in every place.
    static V SpreadFourthWord(V a) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xFF), 0xFF);
    }

    // m ? a : b, bit by bit (m is all ones or all zeros per lane).
    static V Select(V m, V a, V b) {
#if defined(SOFTRENDER_WIDE)
        return _mm_blendv_epi8(b, a, m);
#else
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
#endif
    }
    static int MoveMask8(V a) {
        return _mm_movemask_epi8(a);
    }
    // Each eight bytes' sum, in their 64-bit lane.
    static V SumBytes(V a) {
        return _mm_sad_epu8(a, _mm_setzero_si128());
    }
    static V Add64(V a, V b) {
        return _mm_add_epi64(a, b);
    }
#if defined(SOFTRENDER_WIDE)
    // Bytes of `a` picked by the indices in m; an index with its top bit set gives 0.
    static V Shuffle8(V a, V m) {
        return _mm_shuffle_epi8(a, m);
    }
#endif
    // Bytes [from, to) set.
    static V ByteRange(int from, int to) {
        return AndNot(Load(kLaneMasks + 32 - to), Load(kLaneMasks + 32 - from));
    }
    // Two registers of 4-byte pixels at p (a 16-bit colour, then a byte) as one register of the
    // colours and one of the bytes widened to words.
    static void LoadColourByte(const uint8_t* p, V* colour, V* byte) {
        SplitColourByte(Load(p), Load(p + 16), colour, byte);
    }
    static void SplitColourByte(V p0, V p1, V* colour, V* byte) {
#if defined(SOFTRENDER_WIDE)
        const V pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, -1, 6, -1, 10, -1, 14, -1);
        V t0 = _mm_shuffle_epi8(p0, pick), t1 = _mm_shuffle_epi8(p1, pick);
        *colour = _mm_unpacklo_epi64(t0, t1);
        *byte = _mm_unpackhi_epi64(t0, t1);
#else
        *colour = PackS32(Sra32(Sll32(p0, 16), 16), Sra32(Sll32(p1, 16), 16));
        *byte = PackS32(And(Srl32(p0, 16), Set32(0xFF)), And(Srl32(p1, 16), Set32(0xFF)));
#endif
    }
};

#if defined(SOFTRENDER_WIDE)
struct Ops256 {
    using V = __m256i;
    static constexpr int kBytes = 32;
    static constexpr bool kByteProducts = true;
    static V MulAddBytes(V u, V s) { return _mm256_maddubs_epi16(u, s); }

    static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V Set8(uint32_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static V Set16(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static V Set64(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }

    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }

    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V MulLo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V MulHiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V MulHi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V SubsU16(V a, V b) { return _mm256_subs_epu16(a, b); }
    static V Max16(V a, V b) { return _mm256_max_epi16(a, b); }

    static V Sll16(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V Srl16(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V Sra16(V a, int n) { return _mm256_srai_epi16(a, n); }
    static V Sll32(V a, int n) { return _mm256_slli_epi32(a, n); }
    static V Srl32(V a, int n) { return _mm256_srli_epi32(a, n); }
    static V Sra32(V a, int n) { return _mm256_srai_epi32(a, n); }

    static V CmpEq8(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
    static V CmpEq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static V CmpEq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    static V CmpGt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }

    // The unpacks and packs work within each 16-byte half, which a round trip undoes.
    static V UnpackLo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V UnpackHi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static V PackUs16(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
    static V PackS32(V lo, V hi) {
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    }
    static V SpreadFourthWord(V a) {
        return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a, 0xFF), 0xFF);
    }

    static V Select(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
    static int MoveMask8(V a) { return _mm256_movemask_epi8(a); }
    static V SumBytes(V a) { return _mm256_sad_epu8(a, _mm256_setzero_si256()); }
    static V Add64(V a, V b) { return _mm256_add_epi64(a, b); }
    static V ByteRange(int from, int to) {
        return AndNot(Load(kLaneMasks + 32 - to), Load(kLaneMasks + 32 - from));
    }
    // Each register takes its halves 32 bytes apart (pixels 0-3 with 8-11, 4-7 with 12-15), so
    // that the in-half shuffles and unpacks leave the pixels in order.
    static void LoadColourByte(const uint8_t* p, V* colour, V* byte) {
        const V pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, -1, 6, -1, 10, -1, 14, -1, 0,
                                        1, 4, 5, 8, 9, 12, 13, 2, -1, 6, -1, 10, -1, 14, -1);
        V p0 = _mm256_inserti128_si256(_mm256_castsi128_si256(Ops128::Load(p)),
                                       Ops128::Load(p + 32), 1);
        V p1 = _mm256_inserti128_si256(_mm256_castsi128_si256(Ops128::Load(p + 16)),
                                       Ops128::Load(p + 48), 1);
        V t0 = _mm256_shuffle_epi8(p0, pick), t1 = _mm256_shuffle_epi8(p1, pick);
        *colour = _mm256_unpacklo_epi64(t0, t1);
        *byte = _mm256_unpackhi_epi64(t0, t1);
    }
};
#endif

}  // namespace SOFTRENDER_LEVEL
}  // namespace softrender
