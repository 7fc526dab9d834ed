// The scaled plain copy at the masked level: each 64-byte register of target pixels is one word
// (16-bit) or doubleword (32-bit) permutation of one or two 64-byte windows of its source row,
// planned once per draw. Rows end with masked lanes, and the target's stores start on its 64-byte
// boundaries; a row that samples the source row of the row above is that row again.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "library/softrender/kernel_set.h"
#include "library/softrender/pixel_rules.h"
#include "library/system/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")
#endif

namespace softrender {
namespace {

// Pixels of a target row with their source columns, as groups of one register each: the first
// group ends where the target's 64-byte registers start (a whole register when the row starts on
// one), the last at the row's end.
template <int B>
class Plan {
  public:
    static constexpr int kLanes = 64 / B;

    Plan(const int32_t* cols, int width, int src_width, int phase) : width_(width) {
        first_ = phase > 0 ? phase : kLanes;
        groups_ = width <= first_ ? 1 : 1 + (width - first_ + kLanes - 1) / kLanes;
        int64_t reach = 0;  // the widest group's source pixels, its columns being in order
        for (int g = 0; g < groups_; ++g) {
            const int32_t* c = cols + Start(g);
            reach = std::max<int64_t>(reach, std::abs(c[Count(g) - 1] - c[0]) + 1);
        }
        windows_ = reach <= kLanes ? 1 : reach <= 2 * kLanes ? 2 : 0;
        if (windows_ == 0) return;
        const size_t bytes = static_cast<size_t>(groups_) * (64 + 4);
        uint8_t* block = bytes <= sizeof(stack_)
                             ? stack_
                             : static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(bytes)));
        if (block == nullptr) {
            windows_ = 0;
            return;
        }
        if (block != stack_) heap_ = block;
        idx_ = block;
        off_ = reinterpret_cast<int32_t*>(block + 64 * groups_);
        // A source row shorter than the windows is read from its start, its lanes masked.
        const int span = windows_ * kLanes;
        const int last_at = std::max(0, src_width - span);
        short_ = src_width < span;
        load_[0] = Lanes(std::min(src_width, kLanes));
        load_[1] = Lanes(std::clamp(src_width - kLanes, 0, kLanes));
        for (int g = 0; g < groups_; ++g) {
            const int32_t* c = cols + Start(g);
            const int n = Count(g);
            const int at = std::min(std::min(c[0], c[n - 1]), last_at);
            off_[g] = at * B;
            // Lanes past the row's end repeat its last column, inside the windows.
            for (int j = 0; j < kLanes; ++j) {
                const uint32_t i = static_cast<uint32_t>(c[std::min(j, n - 1)] - at);
                if constexpr (B == 2)
                    reinterpret_cast<uint16_t*>(idx_ + 64 * g)[j] = static_cast<uint16_t>(i);
                else
                    reinterpret_cast<uint32_t*>(idx_ + 64 * g)[j] = i;
            }
        }
        head_ = Lanes(Count(0));
        tail_ = Lanes(Count(groups_ - 1));
    }
    ~Plan() {
        if (heap_ != nullptr) FreeMemory(heap_);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // 0 when some group's columns reach past two windows: the plan cannot draw.
    int windows() const { return windows_; }
    // Source rows shorter than the windows, read with masked lanes.
    bool short_rows() const { return short_; }

    // R target rows, `pitch` bytes apart, from R source rows; two-window plans fetch row r's
    // `next` ahead. Two rows at once let their reads wait on memory together.
    template <int W, bool Short, int R>
    void Rows(uint8_t* out, int64_t pitch, const uint8_t* const* row,
              const uint8_t* const* next) const {
        const int groups = groups_;
        const uint8_t* __restrict idx = idx_;
        const int32_t* __restrict off = off_;
        auto group = [&](uint8_t* at, __mmask64 lanes, int g) {
            for (int r = 0; r < R; ++r)
                Store(at + r * pitch, lanes,
                      Group<W, Short>(row[r], W == 2 ? next[r] : nullptr, idx, off, g));
        };
        group(out, head_, 0);
        if (groups == 1) return;
        uint8_t* grid = out + B * first_ - 64;
        int g = 1;
        for (; g < groups - 1; ++g) group(grid + 64 * g, kAll, g);
        group(grid + 64 * g, tail_, g);
    }

  private:
    static __mmask64 Lanes(int n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }
    int Start(int g) const { return g == 0 ? 0 : first_ + (g - 1) * kLanes; }
    int Count(int g) const {
        return std::min(g == 0 ? first_ : Start(g) + kLanes, width_) - Start(g);
    }

    static constexpr __mmask64 kAll = ~__mmask64{0} >> (64 - kLanes);
    // Masked stores cost more than whole ones.
    static void Store(uint8_t* p, __mmask64 lanes, __m512i v) {
        if (lanes == kAll)
            _mm512_storeu_si512(p, v);
        else if constexpr (B == 2)
            _mm512_mask_storeu_epi16(p, static_cast<__mmask32>(lanes), v);
        else
            _mm512_mask_storeu_epi32(p, static_cast<__mmask16>(lanes), v);
    }
    // Masked loads cost more than whole ones: only rows shorter than the windows take them.
    template <bool Short>
    static __m512i Load(const uint8_t* p, __mmask64 lanes) {
        if constexpr (!Short)
            return _mm512_loadu_si512(p);
        else if constexpr (B == 2)
            return _mm512_maskz_loadu_epi16(static_cast<__mmask32>(lanes), p);
        else
            return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes), p);
    }

    template <int W, bool Short>
    __m512i Group(const uint8_t* row, const uint8_t* next, const uint8_t* __restrict idx,
                  const int32_t* __restrict off, int g) const {
        const uint8_t* at = row + off[g];
        const __m512i i = _mm512_load_si512(idx + 64 * g);
        if constexpr (W == 1) {
            const __m512i v = Load<Short>(at, load_[0]);
            if constexpr (B == 2)
                return _mm512_maskz_permutexvar_epi16(~__mmask32{0}, i, v);
            else
                return _mm512_maskz_permutexvar_epi32(~__mmask16{0}, i, v);
        } else {
            // Groups move on by more than a cache line: one fetch a group, a line on, reaches
            // every line (fetching both lines of a group cost more than it gained).
            _mm_prefetch(reinterpret_cast<const char*>(next + off[g] + 64), _MM_HINT_T0);
            const __m512i lo = Load<Short>(at, load_[0]), hi = Load<Short>(at + 64, load_[1]);
            if constexpr (B == 2)
                return _mm512_permutex2var_epi16(lo, i, hi);
            else
                return _mm512_permutex2var_epi32(lo, i, hi);
        }
    }

    int width_;
    int first_ = 0, groups_ = 0, windows_ = 0;
    bool short_ = false;
    __mmask64 head_ = 0, tail_ = 0, load_[2] = {0, 0};
    uint8_t* idx_ = nullptr;
    int32_t* off_ = nullptr;
    uint8_t* heap_ = nullptr;
    alignas(64) uint8_t stack_[8 * 1024];  // plans of rows up to about 1900 32-bit pixels
};

template <int B>
void StretchCopy(const StretchRect& a) {
    // The target's stores from its 64-byte boundaries on, when every row has the same ones.
    const uintptr_t lead = -reinterpret_cast<uintptr_t>(a.dst) & 63;
    const int phase = a.dst_pitch % 64 == 0 ? static_cast<int>(lead / B) : 0;
    const Plan<B> plan(a.cols, a.width, a.src_width, phase);
    const int windows = plan.windows();
    if (windows == 0) return WideKernels().stretch[KernelKey(B, kSrcDirect, 0, false, kPlain)](a);
    const bool shorter = plan.short_rows();
    const size_t row_bytes = static_cast<size_t>(a.width) * B;
    auto source_row = [&](int j) { return a.src + static_cast<int64_t>(a.rows[j]) * a.src_pitch; };
    // The target row after j that samples another source row (j itself at the end).
    auto next_index = [&](int j) {
        int n = j + 1;
        while (n < a.height && a.rows[n] == a.rows[j]) ++n;
        return n < a.height ? n : j;
    };
    for (int j = 0; j < a.height; ++j) {
        uint8_t* dst = a.dst + static_cast<int64_t>(j) * a.dst_pitch;
        if (j > 0 && a.rows[j] == a.rows[j - 1]) {
            std::memcpy(dst, dst - a.dst_pitch, row_bytes);
            continue;
        }
        const uint8_t* row0 = source_row(j);
        if (windows == 1) {
            // A growing draw reads little, and runs faster row by row without fetching ahead
            // (1.37x about a tenth faster).
            if (shorter)
                plan.template Rows<1, true, 1>(dst, a.dst_pitch, &row0, nullptr);
            else
                plan.template Rows<1, false, 1>(dst, a.dst_pitch, &row0, nullptr);
            continue;
        }
        // A shrinking one reads a new source row for most target rows: two new ones in a row go
        // together and fetch the two after them (0.73x at 32 bits 0.52 -> 0.64 of a block
        // copy's speed); fetching further ahead lost again.
        const uint8_t* rows[2] = {row0, nullptr};
        int r = 1;
        if (j + 1 < a.height && a.rows[j + 1] != a.rows[j]) rows[r++] = source_row(j + 1);
        const int n = next_index(j + r - 1);
        const uint8_t* next[2] = {source_row(n), source_row(next_index(n))};
        if (r == 2)
            shorter ? plan.template Rows<2, true, 2>(dst, a.dst_pitch, rows, next)
                    : plan.template Rows<2, false, 2>(dst, a.dst_pitch, rows, next);
        else
            shorter ? plan.template Rows<2, true, 1>(dst, a.dst_pitch, rows, next)
                    : plan.template Rows<2, false, 1>(dst, a.dst_pitch, rows, next);
        j += r - 1;
    }
}

}  // namespace

void AddMaskedStretch(KernelSet& set) {
    set.stretch[KernelKey(2, kSrcDirect, 0, false, kPlain)] = &StretchCopy<2>;
    set.stretch[KernelKey(4, kSrcDirect, 0, false, kPlain)] = &StretchCopy<4>;
}

}  // namespace softrender

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
