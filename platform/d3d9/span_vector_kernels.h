// The span kernels written once for every register width. A level file defines SPAN_LEVEL (its
// namespace) and an Ops struct of whole-register operations, then includes this inside its
// processor target, so the levels never share a symbol.
//
// Pixels are held as bytes 0xAARRGGBB and widened to 16-bit lanes for products; every product
// is rounded as the plain loops round it (round(x / 255) as (t + (t >> 8)) >> 8, t = x + 128,
// exact for x up to 255 * 255), so each lane gives what the plain loop gives for its pixel.
#pragma once

#ifndef SPAN_LEVEL
#error "the vector span kernels are built by the level files only"
#endif

namespace d3d9 {
namespace SPAN_LEVEL {

// round(x / 255) on 16-bit lanes holding at most 255 * 255.
template <class O>
inline typename O::V Div255(typename O::V x) {
    const typename O::V t = O::Add16(x, O::Set16(128));
    return O::Srli16_8(O::Add16(t, O::Srli16_8(t)));
}

template <class O>
inline typename O::V Mul(typename O::V a, typename O::V b) {
    return Div255<O>(O::Mul16(a, b));
}

// Constants of one job.
template <class O>
struct Consts {
    typename O::V src_or;  // alpha of opaque texels, and of a constant alpha
    typename O::V dst_or;  // alpha written to a target without alpha
    typename O::V k;       // stage constant per 16-bit lane: b, g, r, a of each pixel
    typename O::V lo, hi;  // pass range, as lo - 1 < a < hi + 1
    bool outside;
};

// One register of pixels: s the texels, d the target (read and written).
template <class O, SpanBlend B, bool Mod, bool Test>
inline void Step(typename O::V s, uint8_t* d, const Consts<O>& c) {
    using V = typename O::V;
    V S = O::Or(s, c.src_or);
    const V D0 = O::Load(d);
    const V D = O::Or(D0, c.dst_or);
    V sl = O::Lo(S), sh = O::Hi(S);
    if constexpr (Mod) {
        sl = Mul<O>(sl, c.k);
        sh = Mul<O>(sh, c.k);
        S = O::Pack(sl, sh);
    }
    V out;
    if constexpr (B == SpanBlend::Copy) {
        out = S;
    } else if constexpr (B == SpanBlend::Multiply) {
        out = O::Pack(Mul<O>(sl, O::Lo(D)), Mul<O>(sh, O::Hi(D)));
    } else {
        const V al = O::Alpha(sl), ah = O::Alpha(sh);
        if constexpr (B == SpanBlend::Alpha) {
            const V n = O::Set16(255);
            const V lo = O::Add16(O::Mul16(sl, al), O::Mul16(O::Lo(D), O::Sub16(n, al)));
            const V hi = O::Add16(O::Mul16(sh, ah), O::Mul16(O::Hi(D), O::Sub16(n, ah)));
            out = O::Pack(Div255<O>(lo), Div255<O>(hi));
        } else {
            const V p = O::Pack(Mul<O>(sl, al), Mul<O>(sh, ah));
            out = B == SpanBlend::Add ? O::AddSat8(D, p) : O::SubSat8(D, p);
        }
    }
    out = O::Or(out, c.dst_or);
    if constexpr (Test) {
        const auto pass = O::InRange(O::Srli32_24(S), c.lo, c.hi, c.outside);
        out = O::Select(pass, out, D0);
    }
    O::Store(d, out);
}

constexpr int kChunk = 256;

// A job: rows of up to kChunk pixels, 32-bit texels read in place where the row is a run of
// them, else gathered a register at a time where the level can, other texels converted into a
// row first; 16-bit targets widened and narrowed around the blend. The last pixels of a row go
// through one register in a scratch copy.
template <class O, SpanBlend B, bool Mod, bool Test>
void Kernel(const SpanJob& j) {
    constexpr int kLanes = O::kBytes / 4;
    Consts<O> c;
    PassRange range;
    bool plain = j.may_read_target && SpanReadsTarget(j);
    if (Test && !plain) {
        if (j.range != nullptr)
            range = *j.range;
        else
            plain = !SpanPassRange(j.pass, range);
    }
    if (plain) {
        PlainSpanKernel(j.src_format, j.dst_format, B, j.k)(j);
        return;
    }
    const bool src32 = j.src_format == D3DFMT_A8R8G8B8 || j.src_format == D3DFMT_X8R8G8B8;
    const bool dst32 = j.dst_format == D3DFMT_A8R8G8B8 || j.dst_format == D3DFMT_X8R8G8B8;
    c.src_or = O::Set32((j.src_format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u) | (j.alpha_or << 24));
    c.dst_or = O::Set32(j.dst_format == D3DFMT_A8R8G8B8 ? 0u : 0xFF000000u);
    const uint64_t ka = j.k >> 24, kr = (j.k >> 16) & 255, kg = (j.k >> 8) & 255, kb = j.k & 255;
    c.k = O::Set64(kb | kg << 16 | kr << 32 | ka << 48);
    c.lo = O::Set32(static_cast<uint32_t>(range.lo - 1));
    c.hi = O::Set32(static_cast<uint32_t>(range.hi + 1));
    c.outside = range.outside;

    const int width = j.width, height = j.height;
    const int* const cols = j.cols;
    bool run = src32;
    for (int x = 1; x < width && run; ++x) run = cols[x] == cols[0] + x;

    alignas(64) uint32_t sbuf[kChunk], dbuf[kChunk];
    alignas(64) uint8_t ts[O::kBytes] = {}, td[O::kBytes] = {};
    for (int y = 0; y < height; ++y) {
        const uint8_t* srow = j.src + static_cast<size_t>(j.rows[y]) * j.src_pitch;
        uint8_t* drow = j.dst + static_cast<size_t>(y) * j.dst_pitch;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = width - x0 < kChunk ? width - x0 : kChunk;
            const uint8_t* s = nullptr;
            const bool gather = src32 && !run && O::kGathers;
            if (run) {
                s = srow + 4 * static_cast<size_t>(cols[0] + x0);
            } else if (!gather) {
                GatherSpanRow(j.src_format, srow, cols + x0, n, sbuf);
                s = reinterpret_cast<const uint8_t*>(sbuf);
            }
            uint8_t* d;
            if (dst32) {
                d = drow + 4 * static_cast<size_t>(x0);
            } else {
                ExpandSpanRow(j.dst_format, drow + 2 * static_cast<size_t>(x0), n, dbuf);
                d = reinterpret_cast<uint8_t*>(dbuf);
            }
            int i = 0;
            // Columns that step by 0 or 1 (an enlarged texture) lie within one register's
            // texels from the first: one load and a permute in place of a gather.
            bool near = gather;
            for (int t = x0 + 1; t < x0 + n && near; ++t)
                near = static_cast<unsigned>(cols[t] - cols[t - 1]) <= 1;
            if (near) {
                for (; i + kLanes <= n; i += kLanes)
                    Step<O, B, Mod, Test>(O::Spread(srow, cols + x0 + i), d + 4 * i, c);
            } else if (gather) {
                for (; i + kLanes <= n; i += kLanes)
                    Step<O, B, Mod, Test>(O::Gather(srow, cols + x0 + i), d + 4 * i, c);
            } else {
                for (; i + kLanes <= n; i += kLanes)
                    Step<O, B, Mod, Test>(O::Load(s + 4 * i), d + 4 * i, c);
            }
            if (i < n) {
                const size_t bytes = 4 * static_cast<size_t>(n - i);
                if (gather) {
                    for (int t = 0; t < n - i; ++t)
                        std::memcpy(ts + 4 * t, srow + 4 * static_cast<size_t>(cols[x0 + i + t]),
                                    4);
                } else {
                    std::memcpy(ts, s + 4 * i, bytes);
                }
                std::memcpy(td, d + 4 * i, bytes);
                Step<O, B, Mod, Test>(O::Load(ts), td, c);
                std::memcpy(d + 4 * i, td, bytes);
            }
            if (!dst32) NarrowSpanRow(j.dst_format, dbuf, n, drow + 2 * static_cast<size_t>(x0));
        }
    }
}

template <class O, SpanBlend B>
SpanKernel PickFor(bool modulate, bool test) {
    if (modulate) return test ? &Kernel<O, B, true, true> : &Kernel<O, B, true, false>;
    return test ? &Kernel<O, B, false, true> : &Kernel<O, B, false, false>;
}

template <class O>
SpanKernel Pick(SpanBlend blend, bool modulate, bool test) {
    switch (blend) {
        case SpanBlend::Copy:
            return PickFor<O, SpanBlend::Copy>(modulate, test);
        case SpanBlend::Alpha:
            return PickFor<O, SpanBlend::Alpha>(modulate, test);
        case SpanBlend::Add:
            return PickFor<O, SpanBlend::Add>(modulate, test);
        case SpanBlend::RevSubtract:
            return PickFor<O, SpanBlend::RevSubtract>(modulate, test);
        case SpanBlend::Multiply:
            return PickFor<O, SpanBlend::Multiply>(modulate, test);
    }
    return nullptr;
}

}  // namespace SPAN_LEVEL
}  // namespace d3d9
