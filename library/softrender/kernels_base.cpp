// The base level of the vector kernels: 16-byte registers, which every x86-64 processor has.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "library/softrender/kernel_set.h"

#if defined(__SSE2__)
#include <immintrin.h>

#define SOFTRENDER_LEVEL base
#include "library/softrender/vector_kernels.h"

namespace softrender {

const KernelSet& BaseKernels() {
    static const KernelSet set = base::MakeKernelSet<base::Ops128, base::Ops128>();
    return set;
}

}  // namespace softrender
#else
namespace softrender {

const KernelSet& BaseKernels() {
    static const KernelSet set{};
    return set;
}

}  // namespace softrender
#endif
