// The masked level: the wide set, with keyed copies in 64-byte registers whose stores skip the
// keyed lanes, for processors with AVX-512 (word lanes and masks). Such a copy never reads the
// target, and, storing the same pixel twice changing nothing, ends a row with a register that
// ends at the row's end; only rows narrower than a register mask their lanes to the row. Keyed
// pictures of long runs, and 32-bit ones of few runs a row, go run by run in the same registers.
// Only this file is built for that processor.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cstdint>

#include "library/softrender/kernel_set.h"
#include "library/softrender/memimg.h"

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

// Least average run length, in pixels, at which a keyed picture goes run by run: below it,
// stepping over runs costs more than reading the skipped source pixels.
constexpr int64_t kLongRunPixels = 64;
// At 32 bits a picture of at most this many runs a row also goes run by run: its rows'
// pattern repeats, and the per-pixel form stores every pixel of the row.
constexpr int64_t kFewRuns = 4;

// The lanes of `key` in a register of 16-bit (B 2) or 32-bit pixels, as a mask.
template <int B>
inline uint64_t KeyLanes(__m512i s, __m512i key, uint64_t lanes) {
    if constexpr (B == 2)
        return _mm512_mask_cmpeq_epi16_mask(static_cast<__mmask32>(lanes), s, key);
    else
        return _mm512_mask_cmpeq_epi32_mask(static_cast<__mmask16>(lanes), s, key);
}

template <int B>
inline __m512i LoadLanes(const uint8_t* p, uint64_t lanes) {
    if constexpr (B == 2)
        return _mm512_maskz_loadu_epi16(static_cast<__mmask32>(lanes), p);
    else
        return _mm512_maskz_loadu_epi32(static_cast<__mmask16>(lanes), p);
}

template <int B>
inline void StoreLanes(uint8_t* p, uint64_t lanes, __m512i v) {
    if constexpr (B == 2)
        _mm512_mask_storeu_epi16(p, static_cast<__mmask32>(lanes), v);
    else
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>(lanes), v);
}

// Rows of at least this many bytes store from the target's 64-byte boundaries: on long rows the
// stores that no longer split cache lines outweigh the lane moves that line the source up, on
// sprites' short rows they do not.
constexpr int64_t kAlignedRowBytes = 512;

// Lane i of the result is lane idx[i] of v. The zero-masked forms with every lane set are the
// same instruction; the plain ones start from an undefined register that g++ 12 warns about.
template <int B>
inline __m512i PermuteLanes(__m512i idx, __m512i v) {
    if constexpr (B == 2)
        return _mm512_maskz_permutexvar_epi16(~__mmask32{0}, idx, v);
    else
        return _mm512_maskz_permutexvar_epi32(~__mmask16{0}, idx, v);
}

template <int B>
inline __m512i SetLanes(int v) {
    return B == 2 ? _mm512_set1_epi16(static_cast<short>(v)) : _mm512_set1_epi32(v);
}

template <int B>
inline __m512i AddLanes(__m512i a, int v) {
    return B == 2 ? _mm512_add_epi16(a, SetLanes<B>(v)) : _mm512_add_epi32(a, SetLanes<B>(v));
}

// The keyed copy of rows of at least a register, with every store inside one 64-byte block of
// the target: the first block's lanes before the row and the last block's after it are masked
// off, and their source pixels are moved into place from a register loaded inside the row.
template <int B>
void KeyRectAligned(const RectArgs& a) {
    constexpr int kLanes = 64 / B;
    constexpr uint64_t kAll = kLanes == 64 ? ~uint64_t{0} : (uint64_t{1} << kLanes) - 1;
    const bool keyed = B == 4 || a.ctx->key <= 0xFFFF;
    const __m512i key = SetLanes<B>(static_cast<int>(a.ctx->key));
    const __m512i iota =
        B == 2 ? _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                  15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
               : _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const int64_t bytes = static_cast<int64_t>(a.width) * B;
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    auto put = [&](uint8_t* p, uint64_t lanes, __m512i v) {
        StoreLanes<B>(p, keyed ? lanes & ~KeyLanes<B>(v, key, lanes) : lanes, v);
    };
    for (int y = a.height; y > 0; --y, dst += dst_pitch, src += src_pitch) {
        const int64_t off = static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) & (64 - B));
        uint8_t* d = dst - off;
        const int64_t end = off + bytes;
        const int lo = static_cast<int>(off / B);
        const __m512i first = PermuteLanes<B>(AddLanes<B>(iota, -lo), _mm512_loadu_si512(src));
        if (end <= 64) {
            put(d, kAll & (kAll << lo) & (kAll >> ((64 - end) / B)), first);
            continue;
        }
        put(d, kAll & (kAll << lo), first);
        // Whole blocks, then the last one from the row's last 64 bytes.
        int64_t i = 64;
        for (; i + 64 <= end; i += 64) put(d + i, kAll, _mm512_loadu_si512(src + i - off));
        if (i < end) {
            const int shift = static_cast<int>((i + 64 - end) / B);
            put(d + i, kAll >> shift,
                PermuteLanes<B>(AddLanes<B>(iota, shift), _mm512_loadu_si512(src + bytes - 64)));
        }
    }
}

// Per-pixel keyed copy: every source pixel but the key's.
template <int B>
void KeyRect(const RectArgs& a) {
    if (static_cast<int64_t>(a.width) * B >= kAlignedRowBytes) return KeyRectAligned<B>(a);
    constexpr int kLanes = 64 / B;
    constexpr uint64_t kAll = kLanes == 64 ? ~uint64_t{0} : (uint64_t{1} << kLanes) - 1;
    // A key above 0xFFFF matches no 16-bit pixel.
    const bool keyed = B == 4 || a.ctx->key <= 0xFFFF;
    const __m512i key = B == 4 ? _mm512_set1_epi32(static_cast<int>(a.ctx->key))
                               : _mm512_set1_epi16(static_cast<short>(a.ctx->key));
    const int width = a.width;
    const int whole = width / kLanes * kLanes;
    const uint64_t tail = (uint64_t{1} << (width - whole)) - 1;
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    for (int y = a.height; y > 0; --y, dst += dst_pitch, src += src_pitch) {
        for (int i = 0; i < whole; i += kLanes) {
            const __m512i s = _mm512_loadu_si512(src + B * i);
            StoreLanes<B>(dst + B * i, keyed ? kAll & ~KeyLanes<B>(s, key, kAll) : kAll, s);
        }
        if (tail == 0) continue;
        if (whole > 0) {
            // A copy may store a pixel twice: the last register ends at the row's end.
            const int at = width - kLanes;
            const __m512i s = _mm512_loadu_si512(src + B * at);
            StoreLanes<B>(dst + B * at, keyed ? kAll & ~KeyLanes<B>(s, key, kAll) : kAll, s);
        } else {
            const __m512i s = LoadLanes<B>(src, tail);
            StoreLanes<B>(dst, keyed ? tail & ~KeyLanes<B>(s, key, tail) : tail, s);
        }
    }
}

// Run by run: transparent runs are stepped over, the others copied in 64-byte registers, the
// last one ending at the run's end, or masked to the run when it is shorter than a register.
template <int B>
void CopyRuns(const RectArgs& a) {
    constexpr int kLanes = 64 / B;
    const uint8_t* r = a.run_table;
    const int width = a.width;
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const int64_t dst_pitch = a.dst_pitch, src_pitch = a.src_pitch;
    for (int y = a.height; y > 0; --y, dst += dst_pitch, src += src_pitch) {
        int x = 0;
        for (;;) {
            const uint32_t run = *r++;
            if (run < kRunOpaque) {
                x += static_cast<int>(run) + 1;
                continue;
            }
            if (run == kRunRowEnd) break;
            const int n = std::min(static_cast<int>(run & 0x3F) + 1, width - x);
            uint8_t* d = dst + B * x;
            const uint8_t* s = src + B * x;
            x += n;
            if (n < kLanes) {
                const uint64_t lanes = (uint64_t{1} << n) - 1;
                StoreLanes<B>(d, lanes, LoadLanes<B>(s, lanes));
                continue;
            }
            const int64_t bytes = static_cast<int64_t>(n) * B;
            const __m512i last = _mm512_loadu_si512(s + bytes - 64);
            for (int64_t i = 0; i < bytes - 64; i += 64)
                _mm512_storeu_si512(d + i, _mm512_loadu_si512(s + i));
            _mm512_storeu_si512(d + bytes - 64, last);
        }
    }
}

// Run-table path of the keyed copy: a picture of long runs goes run by run, and so does a 32-bit
// one of few runs a row (a sprite); the rest goes pixel by pixel, which outruns run by run at 16
// bits even on sprites, whose rows are two registers. The first 64 bytes of the table stand for
// the picture.
template <int B>
void KeyRuns(const RectArgs& a) {
    const size_t size = static_cast<size_t>(a.width + 5) * static_cast<size_t>(a.height);
    const uint64_t bytes_in = size >= 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
    const uint64_t ends = _mm512_mask_cmpeq_epi8_mask(
        bytes_in, _mm512_maskz_loadu_epi8(bytes_in, a.run_table), _mm512_set1_epi8(-64));
    // Up to the last row that ends inside the sample.
    const int64_t marks = __builtin_popcountll(ends);
    const int64_t sampled = ends == 0 ? __builtin_popcountll(bytes_in) : 64 - __builtin_clzll(ends);
    const int64_t runs = sampled - marks;
    if (marks > 0 && ((B == 4 && runs <= kFewRuns * marks) ||
                      static_cast<int64_t>(a.width) * marks >= kLongRunPixels * runs))
        return CopyRuns<B>(a);
    KeyRect<B>(a);
}

}  // namespace

const KernelSet& MaskedKernels() {
    static const KernelSet set = [] {
        KernelSet s = WideKernels();
        s.blit[KernelKey(2, kSrcDirect, 0, true, kPlain)] = &KeyRect<2>;
        s.blit[KernelKey(4, kSrcDirect, 0, true, kPlain)] = &KeyRect<4>;
        s.runs[KernelKey(2, kSrcDirect, 0, true, kPlain)] = &KeyRuns<2>;
        s.runs[KernelKey(4, kSrcDirect, 0, true, kPlain)] = &KeyRuns<4>;
        AddMaskedConstAlpha(s);
        AddMaskedStretch(s);
        return s;
    }();
    return set;
}

}  // namespace softrender

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else
namespace softrender {

const KernelSet& MaskedKernels() {
    return WideKernels();
}

}  // namespace softrender
#endif
