/*
 * Produces 32-bit pseudo-random words in batches with the Mersenne Twister recurrence. Seeding
 * fills the shared state and makes the first batch; draws then read tempered words from an output
 * buffer, and a draw that finds it used up regenerates the whole batch. The vector and plain paths
 * compute the same words, so the choice made at seeding affects speed only. All of this works on
 * one global without a lock, so callers on several threads must serialize themselves.
 */
#include "library/system/random.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#define DORIZ_RANDOM_VECTOR 1
#endif

// The index starts at the end of the batch, so a first draw without a seed enters the refill
// branch and seeds itself.
RandomState g_Random = {{}, kRandomWords, {}, 0, 0};

namespace {

constexpr int kShift = 397;
constexpr int kFirstRun = kRandomWords - kShift;  // 227
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

// Joins the top bit of one word to the low 31 bits of the next; the matrix is mixed in only when
// that joined value is odd.
inline uint32_t Twist(uint32_t current, uint32_t next, uint32_t far) {
    const uint32_t y = (current & kUpper) | (next & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

inline uint32_t Temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

#ifdef DORIZ_RANDOM_VECTOR
// Four words of the recurrence at once. Every word read is either above the ones written
// (still the old value) or far enough below (already the new one), as in the plain loop.
inline void TwistBlock(uint32_t* state, int i, int far) {
    const __m128i upper = _mm_set1_epi32(static_cast<int>(kUpper));
    const __m128i lower = _mm_set1_epi32(static_cast<int>(kLower));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i matrix = _mm_set1_epi32(static_cast<int>(kMatrix));
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + i + 1));
    const __m128i farv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + far));
    const __m128i y = _mm_or_si128(_mm_and_si128(cur, upper), _mm_and_si128(next, lower));
    // The compare widens the low bit to an all-ones or all-zero lane, which selects the matrix
    // without a branch.
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(y, one), one);
    const __m128i r =
        _mm_xor_si128(_mm_xor_si128(farv, _mm_srli_epi32(y, 1)), _mm_and_si128(odd, matrix));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + i), r);
}

inline void TemperBlock(const uint32_t* in, uint32_t* out) {
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(0x9D2C5680)));
    y = _mm_xor_si128(
        y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xEFC60000u))));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), y);
}
#endif

}  // namespace

void SeedRandom(uint32_t seed) {
    uint32_t s = seed;
    for (int i = 0; i < kRandomWords; ++i) {
        // Each state word takes its upper half from one generator step and its lower half from the
        // next: seed 0 gives 0, then 0x00011C59.
        const uint32_t s1 = s * 69069u + 1u;
        g_Random.state[i] = (s & 0xFFFF0000u) | (s1 >> 16);
        s = s1 * 69069u + 1u;
    }
    // Must be set before the regeneration below, which picks its path by it.
    g_Random.mmx = CheckCpuMmxSupport();
    g_Random.seeded = 1;
    RegenerateRandom();
}

uint32_t NextRandomWord() {
    if (g_Random.index >= kRandomWords) {
        if (!g_Random.seeded) SeedRandom(4357);
        RegenerateRandom();
    }
    return g_Random.output[g_Random.index++];
}

// Scales a word to 0..n, both ends included, by keeping the high half of a product: for n = 5, the
// word 0x80000000 gives 3.
int32_t RandomUpTo(int32_t n) {
    const int64_t w = NextRandomWord();
    // n + 1 in 64 bits: for INT32_MAX the 32-bit sum would turn negative.
    const int64_t range = int64_t{n} + 1;
    return static_cast<int32_t>((w * range) >> 32);
}

int32_t CheckCpuMmxSupport() {
#ifdef DORIZ_RANDOM_VECTOR
    // __get_cpuid_max answers 0 when the identification instruction is missing.
    if (__get_cpuid_max(0, nullptr) == 0) return 0;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    return (edx & bit_MMX) ? 1 : 0;
#else
    return 0;
#endif
}

void RegenerateRandom() {
    if (g_Random.mmx)
        RegenerateRandomMmx();
    else
        RegenerateRandomPlain();
}

void RegenerateRandomPlain() {
    uint32_t* state = g_Random.state;
    for (int i = 0; i < kFirstRun; ++i) state[i] = Twist(state[i], state[i + 1], state[i + kShift]);
    // The last word's successor wraps to word 0, which must already be the new value, so this copy
    // follows the first run.
    state[kRandomWords] = state[0];
    for (int i = kFirstRun; i < kRandomWords; ++i)
        state[i] = Twist(state[i], state[i + 1], state[i - kFirstRun]);
    for (int i = 0; i < kRandomWords; ++i) g_Random.output[i] = Temper(state[i]);
    g_Random.index = 0;
}

void RegenerateRandomMmx() {
#ifdef DORIZ_RANDOM_VECTOR
    uint32_t* state = g_Random.state;
    int i = 0;
    for (; i + 4 <= kFirstRun; i += 4) TwistBlock(state, i, i + kShift);
    // Blocks stop at 224; words 224 to 226 go singly, since a block there would read past the
    // state.
    for (; i < kFirstRun; ++i) state[i] = Twist(state[i], state[i + 1], state[i + kShift]);
    state[kRandomWords] = state[0];
    for (; i + 4 <= kRandomWords; i += 4) TwistBlock(state, i, i - kFirstRun);
    for (; i < kRandomWords; ++i) state[i] = Twist(state[i], state[i + 1], state[i - kFirstRun]);
    // The word count, 624, divides by 4, so no tail loop is needed.
    for (i = 0; i < kRandomWords; i += 4) TemperBlock(state + i, g_Random.output + i);
    g_Random.index = 0;
#else
    RegenerateRandomPlain();
#endif
}
