// The wide level of the vector kernels: 32-byte registers, for processors with AVX2. Only the
// kernels are built for that processor; everything they include is built for the base one
// first, so no function shared with the rest of the program carries wide instructions.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "library/softrender/kernel_set.h"
#include "library/softrender/memimg.h"
#include "library/softrender/pixel_rules.h"
#include "library/system/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define SOFTRENDER_LEVEL wide
#define SOFTRENDER_WIDE 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "library/softrender/vector_kernels.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace softrender {

const KernelSet& WideKernels() {
    static const KernelSet set = wide::MakeKernelSet<wide::Ops256, wide::Ops128>();
    return set;
}

}  // namespace softrender
#else
namespace softrender {

const KernelSet& WideKernels() {
    return BaseKernels();
}

}  // namespace softrender
#endif
