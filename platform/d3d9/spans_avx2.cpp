// The span kernels in 32-byte registers, for processors with AVX2. Only this file is built for
// that processor; what it includes is built for the base one first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstdint>
#include <cstring>

#include "platform/d3d9/span_vectors.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// Names the namespace that holds Ops here and that Pick is taken from below. It differs for each
// register width, so inline functions built for this processor stay distinct symbols and cannot be
// merged with those of another width.
#define SPAN_LEVEL span_avx2

namespace d3d9 {
namespace span_avx2 {

struct Ops {
    using V = __m256i;
    using M = __m256i;
    static constexpr int kBytes = 32;
    static constexpr bool kGathers = true;
    // Reads eight columns, in whatever order they come; the scale of 4 makes each index count
    // 32-bit texels.
    static V Gather(const uint8_t* row, const int* cols) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(row),
                                      Load(reinterpret_cast<const uint8_t*>(cols)), 4);
    }
    // Columns cols[0] to cols[0] + 7 at most: the texels from cols[0] on, loaded only as far
    // as the last column, put in place.
    static V Spread(const uint8_t* row, const int* cols) {
        const V c = Load(reinterpret_cast<const uint8_t*>(cols));
        const V base = _mm256_set1_epi32(cols[0]);
        // cols[0] must be the smallest column and cols[7] the largest. Columns 10 10 11 11 12 12
        // 13 13 give the limit 4, so lanes 0 to 3 load texels 10 to 13 and nothing past them is
        // read; less the base, the indices are 0 0 1 1 2 2 3 3.
        const V mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(cols[7] - cols[0] + 1),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const V texels = _mm256_maskload_epi32(reinterpret_cast<const int*>(row) + cols[0], mask);
        return _mm256_permutevar8x32_epi32(texels, _mm256_sub_epi32(c, base));
    }
    static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V Set16(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static V Set64(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    // Unpacking works inside each 16-byte half: Lo widens pixels 0, 1, 4, 5 and Hi 2, 3, 6, 7.
    // Pack works by halves too, which restores the order.
    static V Lo(V v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    static V Hi(V v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    // Takes words as signed: 65025 (255 x 255) would pack to 0 unless shifted down first.
    static V Pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Mul16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V Srli16_8(V v) { return _mm256_srli_epi16(v, 8); }
    static V Srli32_24(V v) { return _mm256_srli_epi32(v, 24); }
    // Copies word 3 of each widened pixel, the alpha, over its four words.
    static V Alpha(V v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF); }
    static V AddSat8(V a, V b) { return _mm256_adds_epu8(a, b); }
    static V SubSat8(V a, V b) { return _mm256_subs_epu8(a, b); }
    // Both bounds are exclusive: the inclusive range 16 to 255 takes lo 15 and hi 256.
    static M InRange(V a, V lo, V hi, bool outside) {
        M in = _mm256_and_si256(_mm256_cmpgt_epi32(a, lo), _mm256_cmpgt_epi32(hi, a));
        return outside ? _mm256_xor_si256(in, _mm256_set1_epi32(-1)) : in;
    }
    static V Select(M m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
};

}  // namespace span_avx2
}  // namespace d3d9

#include "platform/d3d9/span_vector_kernels.h"

namespace d3d9 {

// Built for AVX2 like the kernels, so even this call needs a processor that has it.
SpanKernel PickAvx2Span(SpanBlend blend, bool modulate, bool test) {
    return span_avx2::Pick<span_avx2::Ops>(blend, modulate, test);
}

}  // namespace d3d9

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace d3d9 {

SpanKernel PickAvx2Span(SpanBlend, bool, bool) {
    return nullptr;
}

}  // namespace d3d9

#endif
