// The vector forms of the sourced kernels, one set per vector width: the base set uses the
// 16-byte registers every x86-64 processor has, the wide set 32-byte ones. The widest set the
// processor runs is chosen once, at the first draw; a draw then takes its kernel from the set
// by what it fixes, and a null entry means the plain loops draw it.
#pragma once

#include <cstdint>

#include "library/softrender/pixel_rules.h"

namespace softrender {

// A blit's rectangle: first drawn pixel of target and source, whole rows.
struct RectArgs {
    uint8_t* dst;
    const uint8_t* src;
    int32_t dst_pitch, src_pitch;
    int32_t width, height;
    const uint8_t* run_table;  // run-table kernels: the source's first row
    const RuleContext* ctx;
};

// A scaled blit's visible rectangle and its sampling; the target's pixels are not the source's.
struct StretchRect {
    uint8_t* dst;  // first visible target pixel
    const uint8_t* src;
    int32_t dst_pitch, src_pitch;
    int32_t width, height;  // visible size
    int32_t src_width;      // pixels in a source row
    const int32_t* cols;    // source column of each visible target column
    const int32_t* rows;    // source row of each visible target row
    const RuleContext* ctx;
};

// A blended fill's rectangle and its colour, the brightness applied.
struct FillArgs {
    uint8_t* dst;  // first pixel
    int32_t pitch;
    int32_t width, height;
    uint32_t color;
    const RuleContext* ctx;
};

using RectKernel = void (*)(const RectArgs&);
using StretchKernel = void (*)(const StretchRect&);
using FillKernel = void (*)(const FillArgs&);

// Keys over what a vector kernel fixes: depth, source kind, mode, transparency, special form.
constexpr int kModeSlots = 7;  // modes 0 to 4, 10 and 11
constexpr int kKernelKeys = 2 * 4 * kModeSlots * 2 * 4;
constexpr int ModeSlot(int mode) {
    return mode <= 4 ? mode : mode - 5;
}
constexpr int KernelKey(int bpp, int kind, int mode, bool trans, int special) {
    return (((((bpp == 4 ? 1 : 0) * 4 + kind) * kModeSlots + ModeSlot(mode)) * 2 +
             (trans ? 1 : 0)) *
            4) +
           special;
}

// Keys of the blended fills: depth and mode 1 to 4 (mode 0 is a block store already).
constexpr int kFillKeys = 2 * 5;
constexpr int BlendFillKey(int bpp, int mode) {
    return (bpp == 4 ? 5 : 0) + mode;
}

struct KernelSet {
    RectKernel blit[kKernelKeys];        // per-pixel path of the blit
    RectKernel runs[kKernelKeys];        // run-table path (transparency 1, plain forms)
    StretchKernel stretch[kKernelKeys];  // scaled blit (plain forms)
    // The three above under a brightness other than white, which leaves only the plain forms.
    RectKernel blit_bright[kKernelKeys];
    RectKernel runs_bright[kKernelKeys];
    StretchKernel stretch_bright[kKernelKeys];
    FillKernel fill[kFillKeys];  // blended fill
};

// The set in use: the widest the processor runs, unless a test has capped it. Null until the
// first draw chooses it.
extern const KernelSet* g_kernel_set;
const KernelSet& ChooseKernels();
inline const KernelSet& Kernels() {
    return g_kernel_set != nullptr ? *g_kernel_set : ChooseKernels();
}

enum VectorLevel : int {
    kVectorBase = 0,    // 16-byte registers
    kVectorWide = 1,    // 32-byte registers
    kVectorMasked = 2,  // the wide set, keyed copies in 64-byte registers with lane masks
};
// The widest level the processor runs.
VectorLevel ProcessorVectorLevel();
// Test switch: draws use at most `level` (never more than the processor runs); returns the level
// now in use.
VectorLevel LimitVectorLevel(VectorLevel level);

// Each level's set, built by its own file.
const KernelSet& BaseKernels();
const KernelSet& WideKernels();
const KernelSet& MaskedKernels();
// The masked level's 16-bit constant alpha, where the processor permutes bytes across a register.
void AddMaskedConstAlpha(KernelSet& set);
// The masked level's scaled plain copy, gathered by lane permutations of 64-byte windows.
void AddMaskedStretch(KernelSet& set);

}  // namespace softrender
