// The span kernels in 64-byte registers, for processors with AVX-512 (byte and word lanes). Only
// this file is built for that processor; what it includes is built for the base one first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstdint>
#include <cstring>

#include "platform/d3d9/span_vectors.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
#endif

#define SPAN_LEVEL span_avx512

namespace d3d9 {
namespace span_avx512 {

struct Ops {
    using V = __m512i;
    using M = __mmask16;
    static constexpr int kBytes = 64;
    static constexpr bool kGathers = true;
    static V Gather(const uint8_t* row, const int* cols) {
        // Masked, from zero: the plain form starts from an undefined register too.
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), static_cast<__mmask16>(-1),
                                           Load(reinterpret_cast<const uint8_t*>(cols)), row, 4);
    }
    // Columns cols[0] to cols[0] + 15 at most: the texels from cols[0] on, loaded only as far
    // as the last column, put in place.
    static V Spread(const uint8_t* row, const int* cols) {
        const V c = Load(reinterpret_cast<const uint8_t*>(cols));
        const __mmask16 mask = static_cast<__mmask16>((2u << (cols[15] - cols[0])) - 1);
        const V texels =
            _mm512_maskz_loadu_epi32(mask, reinterpret_cast<const int*>(row) + cols[0]);
        return _mm512_maskz_permutexvar_epi32(
            static_cast<__mmask16>(-1), _mm512_sub_epi32(c, _mm512_set1_epi32(cols[0])), texels);
    }
    static V Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V Set16(uint32_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static V Set32(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    static V Set64(uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static V Lo(V v) { return _mm512_unpacklo_epi8(v, _mm512_setzero_si512()); }
    static V Hi(V v) { return _mm512_unpackhi_epi8(v, _mm512_setzero_si512()); }
    static V Pack(V lo, V hi) { return _mm512_packus_epi16(lo, hi); }
    static V Add16(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V Mul16(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V Srli16_8(V v) { return _mm512_srli_epi16(v, 8); }
    // The masked form: the plain one starts from an undefined register that GCC 12 warns of.
    static V Srli32_24(V v) { return _mm512_maskz_srli_epi32(static_cast<__mmask16>(-1), v, 24); }
    static V Alpha(V v) { return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(v, 0xFF), 0xFF); }
    static V AddSat8(V a, V b) { return _mm512_adds_epu8(a, b); }
    static V SubSat8(V a, V b) { return _mm512_subs_epu8(a, b); }
    static M InRange(V a, V lo, V hi, bool outside) {
        M in = _mm512_cmpgt_epi32_mask(a, lo) & _mm512_cmpgt_epi32_mask(hi, a);
        return outside ? static_cast<M>(~in) : in;
    }
    static V Select(M m, V a, V b) { return _mm512_mask_blend_epi32(m, b, a); }
};

}  // namespace span_avx512
}  // namespace d3d9

#include "platform/d3d9/span_vector_kernels.h"

namespace d3d9 {

SpanKernel PickAvx512Span(SpanBlend blend, bool modulate, bool test) {
    return span_avx512::Pick<span_avx512::Ops>(blend, modulate, test);
}

}  // namespace d3d9

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace d3d9 {

SpanKernel PickAvx512Span(SpanBlend, bool, bool) {
    return nullptr;
}

}  // namespace d3d9

#endif
