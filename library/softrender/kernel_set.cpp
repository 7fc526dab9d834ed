/*
 * Matches the processor's features to one of three kernel sets and stores the choice in a global
 * pointer, which later draws read without probing again.
 */
#include "library/softrender/kernel_set.h"

#include <algorithm>

namespace softrender {

const KernelSet* g_kernel_set = nullptr;

namespace {

const KernelSet* SetOf(VectorLevel level) {
    return level == kVectorMasked ? &MaskedKernels()
           : level == kVectorWide ? &WideKernels()
                                  : &BaseKernels();
}

}  // namespace

VectorLevel ProcessorVectorLevel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const VectorLevel level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return kVectorBase;
        // The masked level needs all three AVX-512 features; with AVX2 but any of them absent, the
        // wide set is used.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl")
                   ? kVectorMasked
                   : kVectorWide;
    }();
    return level;
#else
    return kVectorBase;
#endif
}

const KernelSet& ChooseKernels() {
    g_kernel_set = SetOf(ProcessorVectorLevel());
    return *g_kernel_set;
}

VectorLevel LimitVectorLevel(VectorLevel level) {
    // The lower level wins: asking for kVectorMasked on a processor that stops at AVX2 gives
    // kVectorWide.
    VectorLevel used = std::min(level, ProcessorVectorLevel());
    g_kernel_set = SetOf(used);
    return used;
}

}  // namespace softrender
