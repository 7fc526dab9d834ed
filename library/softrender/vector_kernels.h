// The vector kernels of one level: the blit's per-pixel and run-table paths and the scaled blit,
// written once over a register width O and the 16-byte width H that finishes rows. A row runs
// whole registers, then one register placed inside the row whose lanes outside the pixels to
// draw keep the target (rows narrower than a register go pixel by pixel).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "library/softrender/kernel_set.h"
#include "library/softrender/memimg.h"
#include "library/softrender/pixel_rules.h"
#include "library/softrender/vector_rules.h"
#include "library/system/memory.h"

namespace softrender {
namespace SOFTRENDER_LEVEL {

// One register of target pixels d drawn from the source at sp, with the per-pixel path's tests:
// the key, or alpha 0 (kept) and 255 (drawn without the alpha). W: white brightness.
template <class O, int B, int K, int M, bool T, int Sp, bool W = true>
inline typename O::V PixelStep(typename O::V d, const uint8_t* sp, const Consts<O>& k) {
    using V = typename O::V;
    if constexpr (K == kSrcAlpha) {
        V s, a;
        LoadAlphaSource<O, B>(sp, &s, &a);
        if constexpr (T && M == 0)
            return ClassifiedOver<O, B, W>(d, W ? s : Brighten<O, B>(s, k), a);
        V r = Rule<O, B, M, true, Sp, W>(d, s, a, k);
        if constexpr (T) {
            V opaque = B == 4 ? O::CmpEq32(a, O::Set32(255)) : O::CmpEq16(a, O::Set16(255));
            V clear = B == 4 ? O::CmpEq32(a, O::Zero()) : O::CmpEq16(a, O::Zero());
            r = O::Select(opaque, Rule<O, B, M, false, Sp, W>(d, s, a, k), O::Select(clear, d, r));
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
        V r = Rule<O, B, M, false, Sp, W>(d, s, s, k);
        if constexpr (T) r = O::Select(B == 4 ? O::CmpEq32(s, k.key) : O::CmpEq16(s, k.key), d, r);
        return r;
    }
}

// One register of a run: every pixel drawn, with its alpha (UseA) or without.
template <class O, int B, int K, int M, bool UseA, bool W>
inline typename O::V SpanStep(typename O::V d, const uint8_t* sp, const Consts<O>& k) {
    typename O::V s, a;
    if constexpr (K == kSrcAlpha)
        LoadAlphaSource<O, B>(sp, &s, &a);
    else
        s = a = O::Load(sp);
    return Rule<O, B, M, UseA, kPlain, W>(d, s, a, k);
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

// A whole row of at least one register: registers from the start, and a last one that ends at
// the row's end. That one is worked out before the others are stored, from the target as it
// was, so the pixels it shares with the one before it get the same value twice.
template <class O, int B, int SB, class Step>
inline void Overlapped(uint8_t* dst, const uint8_t* src, int width, Step step) {
    constexpr int kLanes = O::kBytes / B;
    const int last = width - kLanes;
    const auto tail = step(O::Load(dst + B * last), src + SB * last);
    for (int i = 0; i < last; i += kLanes) {
        uint8_t* dp = dst + B * i;
        O::Store(dp, step(O::Load(dp), src + SB * i));
    }
    O::Store(dst + B * last, tail);
}

// Rows shorter than this many registers go as overlapped registers; longer ones first align
// their stores to the target's register boundaries, which pays on long 32-bit rows (add 8898 ->
// 11471 Mpixel/s) but would cost short ones the reload of pixels their first register stored.
constexpr int kShortRowRegisters = 16;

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
template <class O, class H, int B, int K, int M, bool T, int Sp, bool W = true>
inline void PixelRow(uint8_t* dst, const uint8_t* src, int width, const LevelConsts<O, H>& k,
                     const RuleContext& c) {
    constexpr int SB = SourceBytes<K, B>();
    auto step = [&](typename O::V d, const uint8_t* sp) {
        return PixelStep<O, B, K, M, T, Sp, W>(d, sp, k.o);
    };
    auto half = [&](typename H::V d, const uint8_t* sp) {
        return PixelStep<H, B, K, M, T, Sp, W>(d, sp, k.h);
    };
    if constexpr (!(B == 2 && Sp == kFullAmount)) {
        constexpr int kLanes = O::kBytes / B, kHalfLanes = H::kBytes / B;
        if (width >= kLanes && width < kShortRowRegisters * kLanes)
            return Overlapped<O, B, SB>(dst, src, width, step);
        if (width >= kHalfLanes && width < kLanes)
            return Overlapped<H, B, SB>(dst, src, width, half);
    }
    int i = 0;
    if constexpr (!std::is_same_v<O, H> && !(B == 2 && Sp == kFullAmount)) {
        // Long rows start with a register that reaches the target's next register boundary, so
        // that the stores after it never straddle two cache lines.
        constexpr int kLanes = O::kBytes / B;
        const int head =
            static_cast<int>((-reinterpret_cast<uintptr_t>(dst) & (O::kBytes - 1)) / B);
        if (head != 0 && width >= 4 * kLanes && Masked<O, B, SB>(dst, src, 0, head, width, step))
            i = head;
    }
    i = Registers<O, B, SB>(dst, src, i, width, step);
    if constexpr (!std::is_same_v<O, H>) i = Registers<H, B, SB>(dst, src, i, width, half);
    if (i == width) return;
    if constexpr (B == 2 && Sp == kFullAmount) {
        FullAmountPairs16<K, M, T>(dst, src, i, width, c);
    } else {
        if (Masked<H, B, SB>(dst, src, i, width, width, half)) return;
        for (; i < width; ++i)
            SourcedPixel<B, K, M, false, W, T, Sp>(dst + B * i, src + SB * i, 0, c);
    }
}

template <class O, class H, int B, int K, int M, bool T, int Sp, bool W = true>
void PixelRect(const RectArgs& a) {
    if constexpr (T && K == kSrcDirect && B == 2) {
        // A key above 0xFFFF matches no 16-bit pixel.
        if (a.ctx->key > 0xFFFF) return PixelRect<O, H, B, K, M, false, Sp, W>(a);
    }
    const LevelConsts<O, H> k = MakeLevelConsts<O, H, B>(*a.ctx);
    // Copies, as the target's stores could otherwise alias the arguments.
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    const int width = a.width;
    for (int y = a.height; y > 0; --y, dst += dst_pitch, src += src_pitch)
        PixelRow<O, H, B, K, M, T, Sp, W>(dst, src, width, k, *a.ctx);
}

// A copy of at least 16 bytes in registers that may overlap (the same bytes land twice), with a
// branch for each size class rather than a loop for spans of up to four registers.
template <class O, class H>
inline void CopyBytes(uint8_t* d, const uint8_t* s, int bytes) {
    constexpr int K = O::kBytes;
    if (K > H::kBytes && bytes < K) {
        H::Store(d, H::Load(s));
        H::Store(d + bytes - H::kBytes, H::Load(s + bytes - H::kBytes));
        return;
    }
    if (bytes <= 2 * K) {
        auto a = O::Load(s), b = O::Load(s + bytes - K);
        O::Store(d, a);
        O::Store(d + bytes - K, b);
        return;
    }
    if (bytes <= 3 * K) {
        auto a = O::Load(s), b = O::Load(s + K), c = O::Load(s + bytes - K);
        O::Store(d, a);
        O::Store(d + K, b);
        O::Store(d + bytes - K, c);
        return;
    }
    if (bytes <= 4 * K) {
        auto a = O::Load(s), b = O::Load(s + K), c = O::Load(s + bytes - 2 * K),
             e = O::Load(s + bytes - K);
        O::Store(d, a);
        O::Store(d + K, b);
        O::Store(d + bytes - 2 * K, c);
        O::Store(d + bytes - K, e);
        return;
    }
    if (bytes <= 8 * K) {
        auto a = O::Load(s), b = O::Load(s + K), c = O::Load(s + 2 * K), e = O::Load(s + 3 * K);
        auto f = O::Load(s + bytes - 4 * K), g = O::Load(s + bytes - 3 * K),
             h = O::Load(s + bytes - 2 * K), j = O::Load(s + bytes - K);
        O::Store(d, a);
        O::Store(d + K, b);
        O::Store(d + 2 * K, c);
        O::Store(d + 3 * K, e);
        O::Store(d + bytes - 4 * K, f);
        O::Store(d + bytes - 3 * K, g);
        O::Store(d + bytes - 2 * K, h);
        O::Store(d + bytes - K, j);
        return;
    }
    // Longer: the first register, then stores from the target's next register boundary on.
    O::Store(d, O::Load(s));
    for (int i = K - static_cast<int>(reinterpret_cast<uintptr_t>(d) & (K - 1)); i < bytes - K;
         i += K)
        O::Store(d + i, O::Load(s + i));
    O::Store(d + bytes - K, O::Load(s + bytes - K));
}

// Gap-free blocks of at least this many bytes go to the C library's block move, which picks its
// own way for the processor it runs on: from 32 KiB to 1 MiB the registers below copied at 0.67
// to 0.96 of its speed at both wide levels here (about 1.0 beyond), from 3 to 24 KiB at 0.87 to
// 1.66, and row by row at 1.0 to 1.6.
constexpr int64_t kBlockMoveBytes = 32 * 1024;

// The plain copy at the wide level: a gap-free block as one span, other rectangles row by row,
// with stores from the target's register boundaries, four registers a step.
template <class O, class H, int B>
void CopyRect(const RectArgs& a) {
    constexpr int K = O::kBytes;
    const int64_t row = static_cast<int64_t>(a.width) * B;
    const bool block = a.height == 1 || (a.dst_pitch == row && a.src_pitch == row);
    const int64_t span = block ? row * a.height : row;
    if (block && span >= kBlockMoveBytes) {
        std::memcpy(a.dst, a.src, static_cast<size_t>(span));
        return;
    }
    for (int y = 0; y < (block ? 1 : a.height); ++y) {
        uint8_t* d = a.dst + static_cast<int64_t>(y) * a.dst_pitch;
        const uint8_t* s = a.src + static_cast<int64_t>(y) * a.src_pitch;
        if (span < 8 * K) {
            if (span >= H::kBytes)
                CopyBytes<O, H>(d, s, static_cast<int>(span));
            else
                std::memcpy(d, s, static_cast<size_t>(span));
            continue;
        }
        O::Store(d, O::Load(s));
        int64_t i = K - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & (K - 1));
        for (; i + 4 * K <= span; i += 4 * K) {
            auto v0 = O::Load(s + i), v1 = O::Load(s + i + K), v2 = O::Load(s + i + 2 * K),
                 v3 = O::Load(s + i + 3 * K);
            O::Store(d + i, v0);
            O::Store(d + i + K, v1);
            O::Store(d + i + 2 * K, v2);
            O::Store(d + i + 3 * K, v3);
        }
        for (; i + K <= span; i += K) O::Store(d + i, O::Load(s + i));
        O::Store(d + span - K, O::Load(s + span - K));
    }
}

// A run's copy of at least 16 bytes: up to four registers as a block copy, longer runs register
// by register, the last ending at the run's end, which on sprites' 32-bit rows outruns the block
// copy's eight overlapping registers.
template <class O, class H>
inline void CopyRun(uint8_t* d, const uint8_t* s, int bytes) {
    constexpr int K = O::kBytes;
    if (bytes <= 4 * K) return CopyBytes<O, H>(d, s, bytes);
    const auto last = O::Load(s + bytes - K);
    for (int i = 0; i < bytes - K; i += K) O::Store(d + i, O::Load(s + i));
    O::Store(d + bytes - K, last);
}

// Pixels [x, x + n) of a row of `width`, all drawn.
template <class O, class H, int B, int K, int M, bool UseA, bool W>
inline void Span(uint8_t* dst, const uint8_t* src, int x, int n, int width,
                 const LevelConsts<O, H>& k, const RuleContext& c) {
    constexpr int SB = SourceBytes<K, B>();
    auto step = [&](typename O::V d, const uint8_t* sp) {
        return SpanStep<O, B, K, M, UseA, W>(d, sp, k.o);
    };
    auto half = [&](typename H::V d, const uint8_t* sp) {
        return SpanStep<H, B, K, M, UseA, W>(d, sp, k.h);
    };
    const int end = x + n;
    if constexpr (M == 0 && !UseA && SB == B && W) {
        if (n * B >= H::kBytes) return CopyRun<O, H>(dst + B * x, src + B * x, n * B);
    }
    int i = x;
    if constexpr (!std::is_same_v<O, H>) {
        // As the per-pixel rows: a long span's stores from a register boundary on.
        constexpr int kLanes = O::kBytes / B;
        const int head =
            static_cast<int>((-reinterpret_cast<uintptr_t>(dst + B * x) & (O::kBytes - 1)) / B);
        if (head != 0 && n >= 4 * kLanes && Masked<O, B, SB>(dst, src, x, x + head, width, step))
            i = x + head;
    }
    i = Registers<O, B, SB>(dst, src, i, end, step);
    if constexpr (!std::is_same_v<O, H>) i = Registers<H, B, SB>(dst, src, i, end, half);
    if (i == end || Masked<H, B, SB>(dst, src, i, end, width, half)) return;
    for (; i < end; ++i) {
        uint32_t d = LoadPixel<B>(dst + B * i);
        if constexpr (K == kSrcAlpha) {
            uint32_t px = LoadPixel<4>(src + SB * i);
            uint32_t s = B == 4 ? px : px & 0xFFFF;
            uint32_t al = B == 4 ? px >> 24 : (px >> 16) & 0xFF;
            StorePixel<B>(dst + B * i, Blend<B, M, false, W, UseA, kPlain>(d, s, al, 0, c));
        } else {
            StorePixel<B>(dst + B * i, Blend<B, M, false, W, false, kPlain>(
                                           d, LoadPixel<B>(src + SB * i), 0, 0, c));
        }
    }
}

// A register of a keyed copy of a picture of few runs a row: left when it holds nothing but the
// key, else blended with the target. Telling whole colour from colour and key as well
// mispredicted where a sprite's rows turn from key to colour, which moves from row to row, and
// cost more than reading the target. Registers may overlap the one before: a keyed pixel stores
// the target's own value back.
template <class O, int B>
inline void KeyCopyRegister(uint8_t* d, const uint8_t* s, typename O::V key) {
    constexpr int kAll = O::kBytes == 32 ? -1 : 0xFFFF;
    const auto v = O::Load(s);
    const auto hit = B == 4 ? O::CmpEq32(v, key) : O::CmpEq16(v, key);
    if (O::MoveMask8(hit) != kAll) O::Store(d, O::Select(hit, O::Load(d), v));
}

template <class O, class H, int B>
void KeyCopyRect(const RectArgs& a) {
    constexpr int kLanes = O::kBytes / B, kHalfLanes = H::kBytes / B;
    const uint32_t key = a.ctx->key;
    const auto wide_key = B == 4 ? O::Set32(key) : O::Set16(key);
    const auto half_key = B == 4 ? H::Set32(key) : H::Set16(key);
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    const int width = a.width;
    for (int y = a.height; y > 0; --y, dst += dst_pitch, src += src_pitch) {
        if (width >= kLanes) {
            for (int i = 0; i < width - kLanes; i += kLanes)
                KeyCopyRegister<O, B>(dst + B * i, src + B * i, wide_key);
            KeyCopyRegister<O, B>(dst + B * (width - kLanes), src + B * (width - kLanes), wide_key);
        } else if (width >= kHalfLanes) {
            for (int i = 0; i < width - kHalfLanes; i += kHalfLanes)
                KeyCopyRegister<H, B>(dst + B * i, src + B * i, half_key);
            KeyCopyRegister<H, B>(dst + B * (width - kHalfLanes), src + B * (width - kHalfLanes),
                                  half_key);
        } else {
            for (int i = 0; i < width; ++i)
                if (LoadPixel<B>(src + B * i) != key)
                    StorePixel<B>(dst + B * i, LoadPixel<B>(src + B * i));
        }
    }
}

enum RunForm { kPixelByPixel, kShortRows, kLongRuns };

// How a run table's picture is drawn: run by run when its runs are of at least `min_run` pixels
// on average, or when its rows have few runs (whose pattern repeats from row to row, as the
// processor foresees), else pixel by pixel. The first 64 bytes of the table stand for the
// picture: a whole count would cost a small picture as much as drawing a tenth of it.
template <class O>
inline RunForm RunFormOf(const uint8_t* table, int width, int rows, int64_t min_run) {
    constexpr int64_t kFewRuns = 4;
    constexpr size_t kSample = 64;
    const size_t size = static_cast<size_t>(width + 5) * static_cast<size_t>(rows);
    int64_t marks = 0, bytes = 0;
    if (size >= kSample) {
        uint64_t m = 0;
        for (size_t j = 0; j < kSample; j += O::kBytes)
            m |= static_cast<uint64_t>(static_cast<uint32_t>(
                     O::MoveMask8(O::CmpEq8(O::Load(table + j), O::Set8(kRunRowEnd)))))
                 << j;
        // Up to the last row that ends inside the sample.
        marks = __builtin_popcountll(m);
        bytes = marks == 0 ? static_cast<int64_t>(kSample) : 64 - __builtin_clzll(m);
    } else {
        for (size_t i = 0; i < size && marks < rows; ++i)
            if (table[i] == kRunRowEnd) ++marks, bytes = static_cast<int64_t>(i) + 1;
        if (marks == 0) bytes = static_cast<int64_t>(size);
    }
    const int64_t runs = bytes - marks;
    return static_cast<int64_t>(width) * marks >= min_run * runs ? kLongRuns
           : runs <= kFewRuns * marks                            ? kShortRows
                                                                 : kPixelByPixel;
}

// The set bits of a byte mask; the base level's processor may lack the instruction.
inline int MaskBits(uint32_t m) {
#if defined(__POPCNT__)
    return __builtin_popcount(m);
#else
    m -= (m >> 1) & 0x55555555;
    m = (m & 0x33333333) + ((m >> 2) & 0x33333333);
    return static_cast<int>((((m + (m >> 4)) & 0x0F0F0F0F) * 0x01010101) >> 24);
#endif
}

// A run table's drawn runs and the pixels they hold, counted up to its last row's end, or until
// more than `most` runs are seen (then `runs` is past `most` and the pixels are left uncounted).
struct DrawnRuns {
    int64_t runs = 0, opaque_pixels = 0, translucent_pixels = 0;
};
template <class O>
inline DrawnRuns CountDrawnRuns(const uint8_t* table, int width, int rows, int64_t most) {
    using V = typename O::V;
    constexpr int kLanes = O::kBytes, kLanes64 = kLanes / 8;
    constexpr size_t kCheck = 8 * kLanes;  // bytes between looks at the runs so far
    const size_t size = static_cast<size_t>(width + 5) * static_cast<size_t>(rows);
    const V kinds = O::Set8(0xC0), lengths = O::Set8(0x3F), ends = O::Set8(kRunRowEnd),
            ones = O::Set8(1);
    const V opaque_kind = O::Set8(kRunOpaque), translucent_kind = O::Set8(kRunTranslucent);
    // In 64-bit lanes: the runs of each drawn kind, and their lengths less one.
    V sums[4] = {O::Zero(), O::Zero(), O::Zero(), O::Zero()};
    alignas(32) uint64_t lanes[kLanes64];
    auto total = [&](V v) {
        O::Store(reinterpret_cast<uint8_t*>(lanes), v);
        int64_t t = 0;
        for (uint64_t lane : lanes) t += static_cast<int64_t>(lane);
        return t;
    };
    DrawnRuns d;
    int64_t marks = 0;
    size_t i = 0;
    for (; marks < rows && i + kLanes <= size; i += kLanes) {
        const V v = O::Load(table + i);
        uint32_t end = static_cast<uint32_t>(O::MoveMask8(O::CmpEq8(v, ends)));
        const int n = MaskBits(end);
        V kind = O::And(v, kinds);
        if (marks + n >= rows) {
            // The bytes after the last row's end are none of the table's.
            for (int64_t k = rows - marks; k > 1; --k) end &= end - 1;
            kind = O::And(kind, O::ByteRange(0, __builtin_ctz(end) + 1));
            marks = rows;
        } else {
            marks += n;
        }
        const V o = O::CmpEq8(kind, opaque_kind), t = O::CmpEq8(kind, translucent_kind);
        const V len = O::And(v, lengths);
        sums[0] = O::Add64(sums[0], O::SumBytes(O::And(o, ones)));
        sums[1] = O::Add64(sums[1], O::SumBytes(O::And(o, len)));
        sums[2] = O::Add64(sums[2], O::SumBytes(O::And(t, ones)));
        sums[3] = O::Add64(sums[3], O::SumBytes(O::And(t, len)));
        if ((i + kLanes) % kCheck == 0 && total(O::Add64(sums[0], sums[2])) > most) {
            d.runs = most + 1;
            return d;
        }
    }
    int64_t counts[4] = {total(sums[0]), total(sums[1]), total(sums[2]), total(sums[3])};
    for (; marks < rows && i < size; ++i) {
        const uint32_t run = table[i];
        if (run == kRunRowEnd) ++marks;
        const int at = run >= kRunRowEnd        ? -1
                       : run >= kRunTranslucent ? 2
                       : run >= kRunOpaque      ? 0
                                                : -1;
        if (at >= 0) ++counts[at], counts[at + 1] += run & 0x3F;
    }
    d.runs = counts[0] + counts[2];
    d.opaque_pixels = counts[0] + counts[1];
    d.translucent_pixels = counts[2] + counts[3];
    return d;
}

// Whether a 16-bit alpha picture draws faster run by run than pixel by pixel. Walking a drawn
// run costs the same at every register width (about 6.6 ns here), while the per-pixel path's
// cost a pixel halves with the width, so wide registers leave the runs only pictures of long
// opaque runs or wide transparent margins. Weights in hundredths of a nanosecond, fitted on 1000
// sprite shapes (4 to 256 pixels a side, hard and soft edges, holes) at each level. Pictures of
// up to `kCounted` pixels go pixel by pixel uncounted: there the count costs more than a wrong
// choice does on average.
template <class O>
inline bool RunsPayForAlpha16(const RectArgs& a) {
    constexpr bool kWide = O::kBytes > 16;
    constexpr int64_t kRun = 660, kOpaque = kWide ? 3 : 1, kTranslucent = kWide ? 23 : 33,
                      kPixel = kWide ? 20 : 42, kDraw = kWide ? 2230 : 1750,
                      kCounted = kWide ? 1024 : 256;
    const int64_t pixels = static_cast<int64_t>(a.width) * a.height;
    if (pixels <= kCounted) return false;
    const int64_t budget = pixels * kPixel + kDraw;
    const DrawnRuns d = CountDrawnRuns<O>(a.run_table, a.width, a.height, budget / kRun);
    return d.runs * kRun + d.opaque_pixels * kOpaque + d.translucent_pixels * kTranslucent < budget;
}

// Run-table path. A picture of short runs is drawn by the per-pixel path, which classifies each
// pixel as its run would (the table holds exactly that classification); a picture of long runs,
// or of few runs a row, goes run by run, stepping over transparent runs and drawing the others
// without a test. A 16-bit alpha copy goes the way its counted runs make the faster.
template <class O, class H, int B, int K, int M, bool W = true>
void RunsRect(const RectArgs& a) {
    // Least average run length, in pixels, at which a picture goes run by run: a per-pixel key
    // costs little, even at 32 bits where it reads the target, a per-pixel alpha rule much more.
    constexpr int64_t kRunPixels = K == kSrcDirect && M == 0 ? (B == 4 ? 32 : 48)
                                   : K == kSrcAlpha          ? 8
                                                             : 16;
    const RuleContext& c = *a.ctx;
    if constexpr (K == kSrcAlpha && M == 0 && B == 2 && W) {
        if (!RunsPayForAlpha16<O>(a)) return PixelRect<O, H, B, K, M, true, kPlain, W>(a);
    } else {
        const RunForm form = RunFormOf<O>(a.run_table, a.width, a.height, kRunPixels);
        if (form == kPixelByPixel) {
            // A key above 0xFFFF matches no 16-bit pixel, as every run of such a table is opaque.
            PixelRect<O, H, B, K, M, true, kPlain, W>(a);
            return;
        }
        if constexpr (K == kSrcDirect && M == 0 && B == 2 && W && !std::is_same_v<O, H>) {
            // 16-bit sprites: a row is a few registers, cheaper to test than to walk run by run.
            if (form == kShortRows && c.key <= 0xFFFF) return KeyCopyRect<O, H, B>(a);
        }
    }
    const LevelConsts<O, H> k = MakeLevelConsts<O, H, B>(c);
    const uint8_t* r = a.run_table;
    const int width = a.width;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    for (int y = 0; y < a.height; ++y, dst += dst_pitch, src += src_pitch) {
        int x = 0;
        for (;;) {
            const uint32_t run = *r++;
            if (run < kRunOpaque) {
                x += static_cast<int>(run) + 1;  // a transparent run only moves on
                continue;
            }
            if (run == kRunRowEnd) break;
            int n = std::min(static_cast<int>(run & 0x3F) + 1, width - x);
            if (run < kRunTranslucent || K != kSrcAlpha)
                Span<O, H, B, K, M, false, W>(dst, src, x, n, width, k, c);
            else
                Span<O, H, B, K, M, true, W>(dst, src, x, n, width, k, c);
            x += n;
        }
    }
}

// Gathers the sampled source pixels of a scaled row. The wide level plans, once per draw, each
// group of target pixels as a permutation of a window of source bytes at the group's columns:
// 4-byte pixels eight to a 32-byte register by their indices, smaller ones sixteen bytes to a
// byte shuffle. The windows are one register wide when every group's columns fit in one, else
// two; a draw whose groups reach further, or whose source rows are shorter, goes pixel by pixel,
// as the base level does. A shrinking draw reads whole source rows from further out in memory, so
// it fetches the next row ahead; a growing one reads little and runs faster without.
template <int SB>
class Gather {
  public:
    // `phase`: the target pixels before the first one whose store starts a 32-byte register.
    Gather(const int32_t* cols, int width, int src_width, int phase) : cols_(cols), width_(width) {
#if defined(SOFTRENDER_WIDE)
        Plan(cols, src_width, phase);
#else
        (void)src_width;
        (void)phase;
#endif
    }
    ~Gather() {
        if (heap_ != nullptr) FreeMemory(heap_);
    }
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;

    void Row(uint8_t* out, const uint8_t* row, const uint8_t* next) const {
#if defined(SOFTRENDER_WIDE)
        if (windows_ == 1) return Windows<1>(out, row, next);
        if (windows_ == 2) return Windows<2>(out, row, next);
#else
        (void)next;
#endif
        for (int i = 0; i < width_; ++i) std::memcpy(out + SB * i, row + SB * cols_[i], SB);
    }

    // Two rows of 4-byte pixels at once, the second's target `pitch` bytes after the first's,
    // when the plan reads two windows a group (a shrinking draw): the loads of two source rows
    // then wait on memory together (0.73x at 32 bits about 6 per cent faster; smaller pixels
    // gain nothing). False when the plan is another.
    bool Rows2(uint8_t* out, int64_t pitch, const uint8_t* row0, const uint8_t* row1,
               const uint8_t* next0, const uint8_t* next1) const {
#if defined(SOFTRENDER_WIDE)
        if constexpr (SB == 4) {
            if (windows_ != 2) return false;
            const Controls p{offsets_, ctl_};
            const int whole = lead_ + (width_ - phase_) / kPer;
            uint8_t* grid = out + 4 * phase_ - 32 * lead_;
            int g = 0;
            auto both = [&](uint8_t* at) {
                Eight<2>(at, row0, next0, p, g);
                Eight<2>(at + pitch, row1, next1, p, g);
            };
            if (lead_ != 0) both(out), ++g;
            for (; g < whole; ++g) both(grid + 32 * g);
            if (g < groups_) both(out + 4 * (width_ - kPer));
            return true;
        }
#endif
        (void)out, (void)pitch, (void)row0, (void)row1, (void)next0, (void)next1;
        return false;
    }

  private:
    static constexpr int kPer = SB == 4 ? 8 : 16 / SB;  // target pixels a group
    static constexpr int kWindow = SB == 4 ? 32 : 16;   // bytes of a window

    // The first target pixel of group g. Lead groups cover the row's first pixels; the others
    // follow from `phase_` on, where the target's stores start on a register boundary, and the
    // last ends at the row's end.
    int Start(int g) const {
        return g < lead_ ? g * kPer : std::min(phase_ + (g - lead_) * kPer, width_ - kPer);
    }

#if defined(SOFTRENDER_WIDE)
    void Plan(const int32_t* cols, int src_width, int phase) {
        if (width_ < kPer) return;
        // The lead: one 32-byte store at the row's start, when the grid does not start there.
        if (phase > 0 && phase + 2 * kPer <= width_) {
            phase_ = phase;
            lead_ = SB == 4 ? 1 : 2;
        }
        const int groups = lead_ + (width_ - phase_ + kPer - 1) / kPer;
        int64_t reach = 0;  // the widest group's bytes, its columns being in order
        for (int g = 0; g < groups; ++g) {
            const int32_t* c = cols + Start(g);
            reach = std::max<int64_t>(reach, (std::abs(c[kPer - 1] - c[0]) + 1) * SB);
        }
        const int windows = reach <= kWindow ? 1 : reach <= 2 * kWindow ? 2 : 0;
        const int64_t row_bytes = static_cast<int64_t>(src_width) * SB;
        if (windows == 0 || row_bytes < windows * kWindow) return;
        // Controls: 32 indices' bytes a group of 4-byte pixels; 16 shuffle bytes a group and
        // window of the others, a pair of groups sharing a 32-byte register.
        const int ctl = SB == 4 ? 32 : 16 * windows;
        const size_t ctl_bytes = static_cast<size_t>((groups + 1) / 2 * 2) * ctl;
        const size_t bytes = ctl_bytes + static_cast<size_t>(groups) * 4;
        uint8_t* block = bytes <= sizeof(stack_)
                             ? stack_
                             : static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(bytes)));
        if (block == nullptr) return;
        if (block != stack_) heap_ = block;
        ctl_ = block;
        offsets_ = reinterpret_cast<int32_t*>(block + ctl_bytes);
        for (int g = 0; g < groups; ++g) {
            const int32_t* c = cols + Start(g);
            const int64_t lo = std::min(c[0], c[kPer - 1]) * int64_t{SB};
            const int32_t at = static_cast<int32_t>(std::min(lo, row_bytes - windows * kWindow));
            offsets_[g] = at;
            if constexpr (SB == 4) {
                // Index bits 0-2 pick the pixel in a window; the top bit picks the second window.
                int32_t* idx = reinterpret_cast<int32_t*>(ctl_ + 32 * g);
                for (int j = 0; j < 8; ++j) {
                    const uint32_t i = static_cast<uint32_t>(c[j] - at / 4);
                    idx[j] = static_cast<int32_t>((i & 7) | (i & 8) << 28);
                }
            } else {
                for (int j = 0; j < 16; ++j) {
                    const int from = c[j / SB] * SB + j % SB - at;
                    if (windows == 1) {
                        ctl_[16 * g + j] = static_cast<uint8_t>(from);
                    } else {
                        uint8_t* m = ctl_ + 64 * (g / 2) + 16 * (g % 2);
                        m[j] = static_cast<uint8_t>(from < 16 ? from : 0x80);
                        m[32 + j] = static_cast<uint8_t>(from >= 16 ? from - 16 : 0x80);
                    }
                }
            }
        }
        groups_ = groups;
        windows_ = windows;
    }

    // Group g of 4-byte pixels, stored at dst.
    // The plan goes in by pointers of its own, which the target's stores cannot change.
    struct Controls {
        const int32_t* __restrict off;
        const uint8_t* __restrict ctl;
    };

    template <int W>
    static void Eight(uint8_t* dst, const uint8_t* row, const uint8_t* next, Controls p, int g) {
        const uint8_t* at = row + p.off[g];
        if constexpr (W == 2)
            _mm_prefetch(reinterpret_cast<const char*>(next + p.off[g]), _MM_HINT_T0);
        const __m256i idx = Ops256::Load(p.ctl + 32 * g);
        __m256i v = _mm256_permutevar8x32_epi32(Ops256::Load(at), idx);
        if constexpr (W == 2) {
            const __m256i far = _mm256_permutevar8x32_epi32(Ops256::Load(at + 32), idx);
            v = _mm256_castps_si256(_mm256_blendv_ps(
                _mm256_castsi256_ps(v), _mm256_castsi256_ps(far), _mm256_castsi256_ps(idx)));
        }
        Ops256::Store(dst, v);
    }

    // Groups g and g + 1 of smaller pixels (g even), one in each half of a register at dst.
    template <int W>
    static void Pair(uint8_t* dst, const uint8_t* row, const uint8_t* next, Controls p, int g) {
        const uint8_t *a = row + p.off[g], *b = row + p.off[g + 1];
        __m256i v;
        if constexpr (W == 1) {
            const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(Ops128::Load(a)),
                                                       Ops128::Load(b), 1);
            v = _mm256_shuffle_epi8(lo, Ops256::Load(p.ctl + 16 * g));
        } else {
            // A pair moves on by less than a cache line: one fetch a pair reaches every line.
            _mm_prefetch(reinterpret_cast<const char*>(next + p.off[g + 1]), _MM_HINT_T0);
            // Both windows whole, then their first and second halves side by side.
            const __m256i x = Ops256::Load(a), y = Ops256::Load(b);
            const uint8_t* m = p.ctl + 32 * g;
            v = Ops256::Or(
                _mm256_shuffle_epi8(_mm256_permute2x128_si256(x, y, 0x20), Ops256::Load(m)),
                _mm256_shuffle_epi8(_mm256_permute2x128_si256(x, y, 0x31), Ops256::Load(m + 32)));
        }
        Ops256::Store(dst, v);
    }

    // Group g of smaller pixels alone.
    template <int W>
    static void Single(uint8_t* dst, const uint8_t* row, Controls p, int g) {
        const uint8_t* a = row + p.off[g];
        Ops128::V v;
        if constexpr (W == 1) {
            v = Ops128::Shuffle8(Ops128::Load(a), Ops128::Load(p.ctl + 16 * g));
        } else {
            const uint8_t* m = p.ctl + 64 * (g / 2) + 16 * (g % 2);
            v = Ops128::Or(Ops128::Shuffle8(Ops128::Load(a), Ops128::Load(m)),
                           Ops128::Shuffle8(Ops128::Load(a + 16), Ops128::Load(m + 32)));
        }
        Ops128::Store(dst, v);
    }

    template <int W>
    void Windows(uint8_t* out, const uint8_t* row, const uint8_t* next) const {
        const int groups = groups_, lead = lead_;
        const Controls p{offsets_, ctl_};
        // The groups wholly inside the row, from the phase on, and where they store.
        const int whole = lead + (width_ - phase_) / kPer;
        uint8_t* grid = out + SB * phase_ - 16 * lead * (SB == 4 ? 2 : 1);
        int g = 0;
        if constexpr (SB == 4) {
            if (lead != 0) Eight<W>(out, row, next, p, g++);
            for (; g < whole; ++g) Eight<W>(grid + 32 * g, row, next, p, g);
            if (g < groups) Eight<W>(out + 4 * (width_ - kPer), row, next, p, g);
        } else {
            if (lead != 0) Pair<W>(out, row, next, p, 0), g = 2;
            for (; g + 1 < whole; g += 2) Pair<W>(grid + 16 * g, row, next, p, g);
            for (; g < groups; ++g) Single<W>(out + SB * Start(g), row, p, g);
        }
    }
#endif

    const int32_t* cols_;
    int width_;
    int groups_ = 0;
    int lead_ = 0, phase_ = 0;
    int windows_ = 0;  // 0: pixel by pixel
    uint8_t* ctl_ = nullptr;
    int32_t* offsets_ = nullptr;
    uint8_t* heap_ = nullptr;
#if defined(SOFTRENDER_WIDE)
    alignas(32) uint8_t stack_[12 * 1024];  // plans of rows up to about 2700 target pixels
#endif
};

// Scaled blit: each row's sampled pixels gathered, then drawn as the per-pixel path draws; a
// copy gathers straight into the target and repeats a row that samples the same source row.
template <class O, class H, int B, int K, int M, bool T, bool W = true>
void StretchKernel(const StretchRect& a) {
    constexpr int SB = SourceBytes<K, B>();
    constexpr bool kSourceOnly = M == 0 && !T && K != kSrcAlpha && W;
    const RuleContext& c = *a.ctx;
    // A copy gathers straight into the target: the stores from its register boundaries on, when
    // every row has the same boundaries.
    const uintptr_t lead_bytes = -reinterpret_cast<uintptr_t>(a.dst) & 31;
    const int phase =
        kSourceOnly && a.dst_pitch % 32 == 0 && lead_bytes % SB == 0 ? int(lead_bytes / SB) : 0;
    const Gather<SB> gather(a.cols, a.width, a.src_width, phase);
    const size_t row_bytes = static_cast<size_t>(a.width) * B;
    // The target row after j that samples another source row (or j, at the end), and that
    // source row, which the next gather reads: fetched ahead while this one runs.
    auto next_index = [&](int j) {
        int n = j + 1;
        while (n < a.height && a.rows[n] == a.rows[j]) ++n;
        return n < a.height ? n : j;
    };
    auto source_row = [&](int j) { return a.src + static_cast<int64_t>(a.rows[j]) * a.src_pitch; };
    auto next_row = [&](int j) { return source_row(next_index(j)); };
    if constexpr (kSourceOnly) {
        for (int j = 0; j < a.height; ++j) {
            uint8_t* dst = a.dst + static_cast<int64_t>(j) * a.dst_pitch;
            // A pair of rows that sample two new source rows may go together.
            if (SB == 4 && j + 1 < a.height && (j == 0 || a.rows[j] != a.rows[j - 1]) &&
                a.rows[j + 1] != a.rows[j]) {
                const int n = next_index(j + 1);
                if (gather.Rows2(dst, a.dst_pitch, source_row(j), source_row(j + 1), source_row(n),
                                 next_row(n))) {
                    ++j;
                    continue;
                }
            }
            if (j > 0 && a.rows[j] == a.rows[j - 1])
                std::memcpy(dst, dst - a.dst_pitch, row_bytes);
            else
                gather.Row(dst, a.src + static_cast<int64_t>(a.rows[j]) * a.src_pitch, next_row(j));
        }
    } else {
        if constexpr (T && K == kSrcDirect && B == 2) {
            if (c.key > 0xFFFF) return StretchKernel<O, H, B, K, M, false, W>(a);
        }
        const LevelConsts<O, H> k = MakeLevelConsts<O, H, B>(c);
        alignas(32) uint8_t stack_row[4096];
        const size_t bytes = static_cast<size_t>(a.width) * SB;
        uint8_t* strip = bytes <= sizeof(stack_row)
                             ? stack_row
                             : static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(bytes)));
        if (strip == nullptr) return;
        for (int j = 0; j < a.height; ++j) {
            if (j == 0 || a.rows[j] != a.rows[j - 1])
                gather.Row(strip, a.src + static_cast<int64_t>(a.rows[j]) * a.src_pitch,
                           next_row(j));
            PixelRow<O, H, B, K, M, T, kPlain, W>(a.dst + static_cast<int64_t>(j) * a.dst_pitch,
                                                  strip, a.width, k, c);
        }
        if (strip != stack_row) FreeMemory(strip);
    }
}

// Blended fill: the colour is a source pixel that every target pixel meets, so the sourced rules
// give the flat ones.
template <class O, class H, int B, int M>
void FillRect(const FillArgs& a) {
    const RuleContext& c = *a.ctx;
    const LevelConsts<O, H> k = MakeLevelConsts<O, H, B>(c);
    const typename O::V s = B == 4 ? O::Set32(a.color) : O::Set16(a.color);
    const typename H::V hs = B == 4 ? H::Set32(a.color) : H::Set16(a.color);
    auto step = [&](typename O::V d, const uint8_t*) {
        return Rule<O, B, M, false, kPlain>(d, s, s, k.o);
    };
    auto half = [&](typename H::V d, const uint8_t*) {
        return Rule<H, B, M, false, kPlain>(d, hs, hs, k.h);
    };
    const uint8_t* none = nullptr;
    for (int y = 0; y < a.height; ++y) {
        uint8_t* dst = a.dst + static_cast<int64_t>(y) * a.pitch;
        int i = Registers<O, B, 0>(dst, none, 0, a.width, step);
        if constexpr (!std::is_same_v<O, H>) i = Registers<H, B, 0>(dst, none, i, a.width, half);
        if (i == a.width || Masked<H, B, 0>(dst, none, i, a.width, a.width, half)) continue;
        for (; i < a.width; ++i)
            StorePixel<B>(dst + B * i, Blend<B, M, false, true, false, kPlain>(
                                           LoadPixel<B>(dst + B * i), a.color, 0, 0, c));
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
    // Under a brightness even a plain copy weighs its pixels.
    if constexpr (Sp == kPlain && HasVectorRule<B, K, M, kPlain>())
        set.blit_bright[I] = &PixelRect<O, H, B, K, M, T, kPlain, false>;
    if constexpr (K == kSrcDirect && M == 0 && !T && Sp == kPlain && O::kBytes > 16)
        set.blit[I] = &CopyRect<O, H, B>;
    if constexpr (T && Sp == kPlain && HasRunKernel<B, K, M>())
        set.runs[I] = &RunsRect<O, H, B, K, M>;
    if constexpr (T && Sp == kPlain && HasRunKernel<B, K, M>())
        set.runs_bright[I] = &RunsRect<O, H, B, K, M, false>;
    if constexpr (Sp == kPlain && HasVectorRule<B, K, M, kPlain>())
        set.stretch[I] = &StretchKernel<O, H, B, K, M, T>;
    if constexpr (Sp == kPlain && HasVectorRule<B, K, M, kPlain>())
        set.stretch_bright[I] = &StretchKernel<O, H, B, K, M, T, false>;
}

// In chunks of 64 keys, as compilers bound the length of a fold.
template <class O, class H, int Base, int... I>
inline void FillKeys(KernelSet& set, std::integer_sequence<int, I...>) {
    (FillKey<O, H, Base + I>(set), ...);
}
template <class O, class H, int... Chunk>
inline void FillChunks(KernelSet& set, std::integer_sequence<int, Chunk...>) {
    (FillKeys<O, H, Chunk * 64>(set, std::make_integer_sequence<int, 64>{}), ...);
}

template <class O, class H, int B, int... M>
inline void FillFills(KernelSet& set, std::integer_sequence<int, M...>) {
    ((set.fill[BlendFillKey(B, M + 1)] = &FillRect<O, H, B, M + 1>), ...);
}

template <class O, class H>
KernelSet MakeKernelSet() {
    static_assert(kKernelKeys % 64 == 0);
    KernelSet set{};
    FillChunks<O, H>(set, std::make_integer_sequence<int, kKernelKeys / 64>{});
    FillFills<O, H, 2>(set, std::make_integer_sequence<int, 4>{});
    FillFills<O, H, 4>(set, std::make_integer_sequence<int, 4>{});
    return set;
}

}  // namespace SOFTRENDER_LEVEL
}  // namespace softrender
