#include "library/softrender/kernel_set.h"

#include <algorithm>

namespace softrender {
namespace {

const KernelSet* g_active = nullptr;

const KernelSet* SetOf(VectorLevel level) {
    return level == kVectorWide ? &WideKernels() : &BaseKernels();
}

}  // namespace

VectorLevel ProcessorVectorLevel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const VectorLevel level = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? kVectorWide : kVectorBase;
    }();
    return level;
#else
    return kVectorBase;
#endif
}

const KernelSet& Kernels() {
    if (g_active == nullptr) g_active = SetOf(ProcessorVectorLevel());
    return *g_active;
}

VectorLevel LimitVectorLevel(VectorLevel level) {
    VectorLevel used = std::min(level, ProcessorVectorLevel());
    g_active = SetOf(used);
    return used;
}

}  // namespace softrender
