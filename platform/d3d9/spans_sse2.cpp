// The span kernels in 16-byte registers, which every x86-64 processor has.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstdint>
#include <cstring>

#include "platform/d3d9/span_vectors.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define SPAN_LEVEL span_sse2

namespace d3d9 {
namespace span_sse2 {

struct Ops {
    using V = __m128i;
    using M = __m128i;
    static constexpr int kBytes = 16;
    static constexpr bool kGathers = false;
    // SSE2 has no gather instruction. Gather and Spread give Ops the same members as the wider
    // versions but return zero without reading a texel, so no kernel may use their results;
    // kGathers is false to say so.
    static V Gather(const uint8_t*, const int*) { return _mm_setzero_si128(); }
    static V Spread(const uint8_t*, const int*) { return _mm_setzero_si128(); }
    static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Set16(uint32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static V Set64(uint64_t v) { return _mm_set1_epi64x(static_cast<long long>(v)); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    // Lo widens pixels 0 and 1 to 16-bit channels and Hi pixels 2 and 3, so Pack(Lo(v), Hi(v))
    // gives v back.
    static V Lo(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static V Hi(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    static V Pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    // The low 16 bits hold the largest product of two channels, 255 x 255 = 65025, if read as
    // unsigned; the logical shift in Srli16_8 then gives 254.
    static V Mul16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static V Srli16_8(V v) { return _mm_srli_epi16(v, 8); }
    static V Srli32_24(V v) { return _mm_srli_epi32(v, 24); }
    static V Alpha(V v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }
    static V AddSat8(V a, V b) { return _mm_adds_epu8(a, b); }
    static V SubSat8(V a, V b) { return _mm_subs_epu8(a, b); }
    // The compares are signed, so a lo of -1 lets alpha 0 pass. `outside` flips whole lanes, which
    // stay all ones or all zeros.
    static M InRange(V a, V lo, V hi, bool outside) {
        M in = _mm_and_si128(_mm_cmpgt_epi32(a, lo), _mm_cmpgt_epi32(hi, a));
        return outside ? _mm_xor_si128(in, _mm_set1_epi32(-1)) : in;
    }
    // Blends by bit logic, as the byte blend instruction came after SSE2; each mask lane must be
    // all ones or all zeros.
    static V Select(M m, V a, V b) {
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
};

}  // namespace span_sse2
}  // namespace d3d9

#include "platform/d3d9/span_vector_kernels.h"

namespace d3d9 {

SpanKernel PickSse2Span(SpanBlend blend, bool modulate, bool test) {
    return span_sse2::Pick<span_sse2::Ops>(blend, modulate, test);
}

}  // namespace d3d9

#else

namespace d3d9 {

SpanKernel PickSse2Span(SpanBlend, bool, bool) {
    return nullptr;
}

}  // namespace d3d9

#endif
