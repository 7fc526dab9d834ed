// The vector kernels of one level: the blit's per-pixel and run-table paths and the scaled blit,
// written once over a register width O and the 16-byte width H that finishes rows. A row runs
// whole registers, then one register placed inside the row whose lanes outside the pixels to
// draw keep the target (rows narrower than a register go pixel by pixel).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "library/softrender/kernel_set.h"
#include "library/softrender/memimg.h"
#include "library/softrender/pixel_rules.h"
#include "library/softrender/vector_rules.h"

namespace softrender {
namespace SOFTRENDER_LEVEL {

// One register of target pixels d drawn from the source at sp, with the per-pixel path's tests:
// the key, or alpha 0 (kept) and 255 (drawn without the alpha).
template <class O, int B, int K, int M, bool T, int Sp>
inline typename O::V PixelStep(typename O::V d, const uint8_t* sp, const Consts<O>& k) {
    using V = typename O::V;
    if constexpr (K == kSrcAlpha) {
        V s, a;
        LoadAlphaSource<O, B>(sp, &s, &a);
        V r = Rule<O, B, M, true, Sp>(d, s, a, k);
        if constexpr (T) {
            V opaque = B == 4 ? O::CmpEq32(a, O::Set32(255)) : O::CmpEq16(a, O::Set16(255));
            V clear = B == 4 ? O::CmpEq32(a, O::Zero()) : O::CmpEq16(a, O::Zero());
            r = O::Select(opaque, Rule<O, B, M, false, Sp>(d, s, a, k), O::Select(clear, d, r));
        }
        return r;
    } else if constexpr (B == 2 && Sp == kFullAmount) {
        // Pairs from the row's first pixel; a pair with a skipped half goes pixel by pixel.
        V s = O::Load(sp);
        V pair = M == 2 ? AddPair16V<O>(s, d) : SubPair16V<O>(s, d);
        if constexpr (!T) return pair;
        V hit = O::CmpEq16(s, k.key);
        V single = Rule<O, 2, M, false, kFullAmount>(d, s, s, k);
        return O::Select(O::CmpEq32(hit, O::Zero()), pair, O::Select(hit, d, single));
    } else {
        V s = O::Load(sp);
        V r = Rule<O, B, M, false, Sp>(d, s, s, k);
        if constexpr (T) r = O::Select(B == 4 ? O::CmpEq32(s, k.key) : O::CmpEq16(s, k.key), d, r);
        return r;
    }
}

// One register of a run: every pixel drawn, with its alpha (UseA) or without.
template <class O, int B, int K, int M, bool UseA>
inline typename O::V SpanStep(typename O::V d, const uint8_t* sp, const Consts<O>& k) {
    typename O::V s, a;
    if constexpr (K == kSrcAlpha)
        LoadAlphaSource<O, B>(sp, &s, &a);
    else
        s = a = O::Load(sp);
    return Rule<O, B, M, UseA, kPlain>(d, s, a, k);
}

// Pixels [i, n) of a row in whole registers of `Step`; returns where it stopped.
template <class O, int B, int SB, class Step>
inline int Registers(uint8_t* dst, const uint8_t* src, int i, int n, Step step) {
    constexpr int kLanes = O::kBytes / B;
    for (; i + kLanes <= n; i += kLanes) {
        uint8_t* dp = dst + B * i;
        O::Store(dp, step(O::Load(dp), src + SB * i));
    }
    return i;
}

// Pixels [from, to) of a row of `width` with one register placed inside the row; false when the
// row is narrower than a register.
template <class O, int B, int SB, class Step>
inline bool Masked(uint8_t* dst, const uint8_t* src, int from, int to, int width, Step step) {
    constexpr int kLanes = O::kBytes / B;
    if (width < kLanes) return false;
    int at = std::min(from, width - kLanes);
    uint8_t* dp = dst + B * at;
    auto d = O::Load(dp);
    O::Store(dp,
             O::Select(O::ByteRange(B * (from - at), B * (to - at)), step(d, src + SB * at), d));
    return true;
}

// Both widths' constants of a draw.
template <class O, class H>
struct LevelConsts {
    Consts<O> o;
    Consts<H> h;
};
template <class O, class H, int B>
inline LevelConsts<O, H> MakeLevelConsts(const RuleContext& c) {
    return {MakeConsts<O, B>(c), MakeConsts<H, B>(c)};
}

// One row of the per-pixel path.
template <class O, class H, int B, int K, int M, bool T, int Sp>
inline void PixelRow(uint8_t* dst, const uint8_t* src, int width, const LevelConsts<O, H>& k,
                     const RuleContext& c) {
    constexpr int SB = SourceBytes<K, B>();
    auto step = [&](typename O::V d, const uint8_t* sp) {
        return PixelStep<O, B, K, M, T, Sp>(d, sp, k.o);
    };
    auto half = [&](typename H::V d, const uint8_t* sp) {
        return PixelStep<H, B, K, M, T, Sp>(d, sp, k.h);
    };
    int i = Registers<O, B, SB>(dst, src, 0, width, step);
    if constexpr (!std::is_same_v<O, H>) i = Registers<H, B, SB>(dst, src, i, width, half);
    if (i == width) return;
    if constexpr (B == 2 && Sp == kFullAmount) {
        FullAmountPairs16<K, M, T>(dst, src, i, width, c);
    } else {
        if (Masked<H, B, SB>(dst, src, i, width, width, half)) return;
        for (; i < width; ++i)
            SourcedPixel<B, K, M, false, true, T, Sp>(dst + B * i, src + SB * i, 0, c);
    }
}

template <class O, class H, int B, int K, int M, bool T, int Sp>
void PixelRect(const RectArgs& a) {
    if constexpr (T && K == kSrcDirect && B == 2) {
        // A key above 0xFFFF matches no 16-bit pixel.
        if (a.ctx->key > 0xFFFF) return PixelRect<O, H, B, K, M, false, Sp>(a);
    }
    const LevelConsts<O, H> k = MakeLevelConsts<O, H, B>(*a.ctx);
    for (int y = 0; y < a.height; ++y)
        PixelRow<O, H, B, K, M, T, Sp>(a.dst + static_cast<int64_t>(y) * a.dst_pitch,
                                       a.src + static_cast<int64_t>(y) * a.src_pitch, a.width, k,
                                       *a.ctx);
}

// Pixels [x, x + n) of a row of `width`, all drawn.
template <class O, class H, int B, int K, int M, bool UseA>
inline void Span(uint8_t* dst, const uint8_t* src, int x, int n, int width,
                 const LevelConsts<O, H>& k, const RuleContext& c) {
    constexpr int SB = SourceBytes<K, B>();
    auto step = [&](typename O::V d, const uint8_t* sp) {
        return SpanStep<O, B, K, M, UseA>(d, sp, k.o);
    };
    auto half = [&](typename H::V d, const uint8_t* sp) {
        return SpanStep<H, B, K, M, UseA>(d, sp, k.h);
    };
    const int end = x + n;
    int i = Registers<O, B, SB>(dst, src, x, end, step);
    if constexpr (!std::is_same_v<O, H>) i = Registers<H, B, SB>(dst, src, i, end, half);
    if (i == end || Masked<H, B, SB>(dst, src, i, end, width, half)) return;
    for (; i < end; ++i) {
        uint32_t d = LoadPixel<B>(dst + B * i);
        if constexpr (K == kSrcAlpha) {
            uint32_t px = LoadPixel<4>(src + SB * i);
            uint32_t s = B == 4 ? px : px & 0xFFFF;
            uint32_t al = B == 4 ? px >> 24 : (px >> 16) & 0xFF;
            StorePixel<B>(dst + B * i, Blend<B, M, false, true, UseA, kPlain>(d, s, al, 0, c));
        } else {
            StorePixel<B>(dst + B * i, Blend<B, M, false, true, false, kPlain>(
                                           d, LoadPixel<B>(src + SB * i), 0, 0, c));
        }
    }
}

// Run-table path. A row of short runs is drawn by the per-pixel path, which classifies each
// pixel as its run would (the table holds exactly that classification); a row of long runs goes
// run by run, stepping over transparent runs and drawing the others without a test.
template <class O, class H, int B, int K, int M>
void RunsRect(const RectArgs& a) {
    // Least average run length, in pixels, at which a row goes run by run: a per-pixel key is
    // cheap, a per-pixel alpha rule is not.
    constexpr int kRunPixels = K == kSrcDirect && M == 0 ? 24 : 6;
    const RuleContext& c = *a.ctx;
    const LevelConsts<O, H> k = MakeLevelConsts<O, H, B>(c);
    // A key above 0xFFFF matches no 16-bit pixel: every run is opaque.
    const bool keyed = !(K == kSrcDirect && B == 2 && c.key > 0xFFFF);
    const uint8_t* rt = a.run_table;
    for (int y = 0; y < a.height; ++y) {
        uint8_t* dst = a.dst + static_cast<int64_t>(y) * a.dst_pitch;
        const uint8_t* src = a.src + static_cast<int64_t>(y) * a.src_pitch;
        const uint8_t* runs = rt;
        while (*rt != kRunRowEnd) ++rt;
        const uint8_t* end = rt++;
        if ((end - runs) * kRunPixels > a.width) {
            if (keyed)
                PixelRow<O, H, B, K, M, true, kPlain>(dst, src, a.width, k, c);
            else
                PixelRow<O, H, B, K, M, false, kPlain>(dst, src, a.width, k, c);
            continue;
        }
        int x = 0;
        for (const uint8_t* r = runs; r < end && x < a.width;) {
            // Runs of one kind in a row are one span.
            const int kind = *r >> 6;
            int n = 0;
            do n += (*r++ & 0x3F) + 1;
            while (r < end && (*r >> 6) == kind);
            n = std::min(n, a.width - x);
            if (kind == 1 || (kind != 0 && K != kSrcAlpha))
                Span<O, H, B, K, M, false>(dst, src, x, n, a.width, k, c);
            else if (kind != 0)
                Span<O, H, B, K, M, true>(dst, src, x, n, a.width, k, c);
            x += n;
        }
    }
}

// Which vector kernels a level has.
template <int B, int K, int M, bool T, int Sp>
constexpr bool HasPixelKernel() {
    // The plain copy is a block move already.
    return HasVectorRule<B, K, M, Sp>() && !(K == kSrcDirect && M == 0 && !T);
}
template <int B, int K, int M>
constexpr bool HasRunKernel() {
    return HasVectorRule<B, K, M, kPlain>();
}

template <class O, class H, int I>
inline void FillKey(KernelSet& set) {
    constexpr int Sp = I % 4;
    constexpr bool T = (I / 4) % 2 != 0;
    constexpr int kSlot = (I / 8) % kModeSlots;
    constexpr int M = kSlot <= 4 ? kSlot : kSlot + 5;
    constexpr int K = (I / (8 * kModeSlots)) % 4;
    constexpr int B = I / (32 * kModeSlots) != 0 ? 4 : 2;
    static_assert(KernelKey(B, K, M, T, Sp) == I);
    if constexpr (HasPixelKernel<B, K, M, T, Sp>()) set.blit[I] = &PixelRect<O, H, B, K, M, T, Sp>;
    if constexpr (T && Sp == kPlain && HasRunKernel<B, K, M>())
        set.runs[I] = &RunsRect<O, H, B, K, M>;
}

template <class O, class H, int... I>
inline void FillKeys(KernelSet& set, std::integer_sequence<int, I...>) {
    (FillKey<O, H, I>(set), ...);
}

template <class O, class H>
KernelSet MakeKernelSet() {
    KernelSet set{};
    FillKeys<O, H>(set, std::make_integer_sequence<int, kKernelKeys>{});
    return set;
}

}  // namespace SOFTRENDER_LEVEL
}  // namespace softrender
