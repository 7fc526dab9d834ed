/*
 * Draws a rectangle of texels into a render target through loops compiled per source format,
 * target format, blend and stage constant. PickSpanKernel turns those run-time choices into one
 * function pointer: a table or straight copy where the texel is stored unmodified, else a vector
 * kernel of the current level, else the plain loop. The pointer is then run on a SpanJob, whose
 * rows and cols give the texel for each pixel. Vector kernels call back here for row conversion,
 * pass ranges, overlap checks and the plain loop. The level cap is shared by later picks.
 */
#include "platform/d3d9/spans.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/d3d9/pixel_math.h"
#include "platform/d3d9/span_vectors.h"

namespace d3d9 {
namespace {

// Tabulates the 8-bit to 5- or 6-bit channel conversion at compile time, so Store does two kinds
// of lookup instead of arithmetic per channel. A value of Bits other than 5 gives the 6-bit table.
template <int Bits>
constexpr std::array<uint8_t, 256> Narrow() {
    std::array<uint8_t, 256> t{};
    for (uint32_t c = 0; c < 256; ++c)
        t[c] = static_cast<uint8_t>(Bits == 5 ? px::To5(c) : px::To6(c));
    return t;
}
constexpr std::array<uint8_t, 256> kTo5 = Narrow<5>();
constexpr std::array<uint8_t, 256> kTo6 = Narrow<6>();

// Source and target pixels in the channel form of the pipeline.
template <D3DFORMAT F>
inline uint32_t Load(const uint8_t* row, int x) {
    // X8R8G8B8 has its unused top byte forced to 255, so whatever the texture holds there cannot
    // reach the alpha test or the blend. The memcpy keeps the read valid for byte rows of any
    // alignment.
    if constexpr (F == D3DFMT_A8R8G8B8 || F == D3DFMT_X8R8G8B8) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return F == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
    } else {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        if constexpr (F == D3DFMT_R5G6B5) {
            return 0xFF000000u | (px::From5(v >> 11) << 16) | (px::From6((v >> 5) & 63) << 8) |
                   px::From5(v & 31);
        } else if constexpr (F == D3DFMT_A4R4G4B4) {
            return (px::From4(v >> 12) << 24) | (px::From4((v >> 8) & 15) << 16) |
                   (px::From4((v >> 4) & 15) << 8) | px::From4(v & 15);
        } else {
            // The two 1555 formats share this branch. Only A1R5G5B5 takes alpha from bit 15;
            // X1R5G5B5 reads as opaque.
            uint32_t a = F == D3DFMT_A1R5G5B5 ? px::From1(v >> 15) : 255;
            return (a << 24) | (px::From5((v >> 10) & 31) << 16) | (px::From5((v >> 5) & 31) << 8) |
                   px::From5(v & 31);
        }
    }
}

// Channels must already be at most 255: a larger one would index past the 16-bit tables, or spill
// into its neighbour in a 32-bit pixel. The 16-bit branch writes R5G6B5 and drops alpha; X8R8G8B8
// gets 255 in its top byte.
template <D3DFORMAT F>
inline void Store(uint8_t* row, int x, uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    if constexpr (F == D3DFMT_A8R8G8B8 || F == D3DFMT_X8R8G8B8) {
        uint32_t v = ((F == D3DFMT_X8R8G8B8 ? 255 : a) << 24) | (r << 16) | (g << 8) | b;
        std::memcpy(row + 4 * x, &v, 4);
    } else {
        uint16_t v = static_cast<uint16_t>((kTo5[r] << 11) | (kTo6[g] << 5) | kTo5[b]);
        std::memcpy(row + 2 * x, &v, 2);
    }
}

// How the stage constant k applies: not at all, to alpha only (a white draw colour with a blend
// parameter), or to every channel.
enum class Mod { None, Alpha, All };

// The reference loop that the vector kernels must match. Each pixel is loaded, modulated, tested,
// blended and stored before the next texel is read, going left to right and top to bottom. That
// order decides the result when texels and target share memory, which is why the vector kernels
// hand such jobs back to this loop.
template <D3DFORMAT Src, D3DFORMAT Dst, SpanBlend B, Mod M>
void Kernel(const SpanJob& j) {
    // Everything the loop reads is copied out first: stores into the byte rows could alias the
    // job, and would make the compiler load its fields again for every pixel.
    const uint32_t kr = (j.k >> 16) & 255, kg = (j.k >> 8) & 255, kb = j.k & 255;
    const uint32_t ka = j.k >> 24, alpha_or = j.alpha_or;
    const int* const cols = j.cols;
    const int* const rows = j.rows;
    const uint8_t* const pass = j.pass;
    const uint8_t* const src = j.src;
    const size_t src_pitch = j.src_pitch, dst_pitch = j.dst_pitch;
    const int width = j.width, height = j.height;
    uint8_t* const dst = j.dst;
    for (int y = 0; y < height; ++y) {
        const uint8_t* srow = src + static_cast<size_t>(rows[y]) * src_pitch;
        uint8_t* drow = dst + static_cast<size_t>(y) * dst_pitch;
        for (int x = 0; x < width; ++x) {
            // The column comes from a table, so stretching and mirroring need no code of their
            // own: cols of 0, 0, 1, 1 draw two texels over four pixels.
            uint32_t t = Load<Src>(srow, cols[x]);
            // An alpha_or of 0 keeps the texel's alpha and 255 makes it opaque. It is applied
            // before the stage constant, so with 255 the final alpha is just that of k.
            uint32_t a = (t >> 24) | alpha_or, r = (t >> 16) & 255, g = (t >> 8) & 255, b = t & 255;
            if constexpr (M == Mod::All) {
                r = px::Mul(r, kr);
                g = px::Mul(g, kg);
                b = px::Mul(b, kb);
            }
            if constexpr (M != Mod::None) a = px::Mul(a, ka);
            // The table is indexed by the modulated alpha: texel alpha 128 with constant alpha 128
            // gives round(16384 / 255) = 64, so pass[64] decides. A rejected pixel leaves the
            // target unread and unwritten.
            if (!pass[a]) continue;
            if constexpr (B == SpanBlend::Copy) {
                Store<Dst>(drow, x, a, r, g, b);
            } else {
                uint32_t d = Load<Dst>(drow, x);
                uint32_t da = d >> 24, dr = (d >> 16) & 255, dg = (d >> 8) & 255, db = d & 255;
                // Alpha is blended by the same formula as the colours. With source 200, target 100
                // and a = 128, the result is (200 x 128 + 100 x 127) / 255, rounded to 150.
                if constexpr (B == SpanBlend::Alpha) {
                    Store<Dst>(drow, x, px::Lerp(a, da, a), px::Lerp(r, dr, a), px::Lerp(g, dg, a),
                               px::Lerp(b, db, a));
                } else if constexpr (B == SpanBlend::Add) {
                    // d x ONE is d exactly, so the sum rounds only the source product.
                    Store<Dst>(drow, x, px::AddSat(da, px::Mul(a, a)),
                               px::AddSat(dr, px::Mul(r, a)), px::AddSat(dg, px::Mul(g, a)),
                               px::AddSat(db, px::Mul(b, a)));
                } else if constexpr (B == SpanBlend::Multiply) {
                    // d x source colour, s x ZERO: one product each.
                    Store<Dst>(drow, x, px::Mul(da, a), px::Mul(dr, r), px::Mul(dg, g),
                               px::Mul(db, b));
                } else {
                    // The source product is taken away from the target and stops at 0: target 50,
                    // source 200 and a = 128 give 50 - 100, stored as 0.
                    Store<Dst>(drow, x, px::SubSat(da, px::Mul(a, a)),
                               px::SubSat(dr, px::Mul(r, a)), px::SubSat(dg, px::Mul(g, a)),
                               px::SubSat(db, px::Mul(b, a)));
                }
            }
        }
    }
}

// Same format, no change to any channel: rows of texels are copied as they are. A texture drawn
// onto itself as the render target copies between overlapping rows, hence memmove.
template <int Bytes>
void ExactCopy(const SpanJob& j) {
    // One block copy per row is possible only if the columns rise by exactly 1. Repeated, skipped
    // or mirrored columns go texel by texel. Neither path looks at pass, k or alpha_or, so the
    // pick must rule those out first.
    bool contiguous = true;
    for (int x = 1; x < j.width && contiguous; ++x) contiguous = j.cols[x] == j.cols[0] + x;
    for (int y = 0; y < j.height; ++y) {
        const uint8_t* srow = j.src + static_cast<size_t>(j.rows[y]) * j.src_pitch;
        uint8_t* drow = j.dst + static_cast<size_t>(y) * j.dst_pitch;
        if (contiguous) {
            std::memmove(drow, srow + static_cast<size_t>(j.cols[0]) * Bytes,
                         static_cast<size_t>(j.width) * Bytes);
        } else {
            for (int x = 0; x < j.width; ++x)
                std::memmove(drow + x * Bytes, srow + static_cast<size_t>(j.cols[x]) * Bytes,
                             Bytes);
        }
    }
}

// 16-bit texels copied unchanged into a 16-bit target: each texel value is looked up once in
// tables of the target value and the alpha that the per-pixel arithmetic gives it.
template <D3DFORMAT Src, D3DFORMAT Dst>
struct Texel16Tables {
    // The two tables take 192 KB for each format pair. They are filled through Load and Store
    // themselves, so a lookup cannot differ from what the plain loop would write.
    std::array<uint16_t, 65536> out{};
    std::array<uint8_t, 65536> alpha{};
    Texel16Tables() {
        for (uint32_t v = 0; v < 65536; ++v) {
            // The value is laid out low byte first, as a texel lies in memory, and the stored
            // bytes are joined again in the same order below.
            const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
            const uint32_t t = Load<Src>(bytes, 0);
            uint8_t stored[2];
            Store<Dst>(stored, 0, t >> 24, (t >> 16) & 255, (t >> 8) & 255, t & 255);
            out[v] = static_cast<uint16_t>(stored[0] | stored[1] << 8);
            alpha[v] = static_cast<uint8_t>(t >> 24);
        }
    }
};

template <D3DFORMAT Src, D3DFORMAT Dst>
void TableCopy16(const SpanJob& j) {
    // Built on the first draw with this format pair and kept for the life of the program, so later
    // jobs pay only for the lookups.
    static const auto* tables = new Texel16Tables<Src, Dst>;
    const uint16_t* const out = tables->out.data();
    const uint8_t* const alpha = tables->alpha.data();
    const uint8_t* const pass = j.pass;
    const uint32_t alpha_or = j.alpha_or;
    const int* const cols = j.cols;
    for (int y = 0; y < j.height; ++y) {
        const uint8_t* srow = j.src + static_cast<size_t>(j.rows[y]) * j.src_pitch;
        uint8_t* drow = j.dst + static_cast<size_t>(y) * j.dst_pitch;
        for (int x = 0; x < j.width; ++x) {
            uint16_t v;
            std::memcpy(&v, srow + 2 * static_cast<size_t>(cols[x]), 2);
            // The alpha test still runs here, which lets this loop serve draws with and without
            // one. alpha_or changes only the test, since the R5G6B5 result holds no alpha.
            if (!pass[alpha[v] | alpha_or]) continue;
            std::memcpy(drow + 2 * x, &out[v], 2);
        }
    }
}

// 32-bit texels into a target without alpha, unchanged: each pixel is the texel made opaque.
void OpaqueCopy32(const SpanJob& j) {
    // Both source formats can share this loop because the top byte is overwritten with 255 either
    // way. The pass table is not consulted, so it must not be picked for an alpha-tested draw.
    bool contiguous = true;
    for (int x = 1; x < j.width && contiguous; ++x) contiguous = j.cols[x] == j.cols[0] + x;
    for (int y = 0; y < j.height; ++y) {
        const uint8_t* srow = j.src + static_cast<size_t>(j.rows[y]) * j.src_pitch;
        uint8_t* drow = j.dst + static_cast<size_t>(y) * j.dst_pitch;
        if (contiguous) {
            const uint8_t* from = srow + static_cast<size_t>(j.cols[0]) * 4;
            for (int x = 0; x < j.width; ++x) {
                uint32_t v;
                std::memcpy(&v, from + 4 * x, 4);
                v |= 0xFF000000u;
                std::memcpy(drow + 4 * x, &v, 4);
            }
        } else {
            for (int x = 0; x < j.width; ++x) {
                uint32_t v;
                std::memcpy(&v, srow + static_cast<size_t>(j.cols[x]) * 4, 4);
                v |= 0xFF000000u;
                std::memcpy(drow + 4 * x, &v, 4);
            }
        }
    }
}

// These lists answer the format queries below and must agree with the cases in PlainKernel and
// PickTarget: a format listed here without a case there would be reported as supported yet get a
// null kernel.
constexpr D3DFORMAT kSources[] = {D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                  D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT kTargets[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr int kBlends = 5;

// Last step of the chain from PlainKernel through PickTarget and PickBlend, each of which fixes
// one more template argument. Together they instantiate 6 sources x 3 targets x 5 blends x 3 modes
// = 270 loops, so a new format or blend adds many at once.
template <D3DFORMAT Src, D3DFORMAT Dst, SpanBlend B>
constexpr SpanKernel Pick(Mod mod) {
    switch (mod) {
        case Mod::None:
            return &Kernel<Src, Dst, B, Mod::None>;
        case Mod::Alpha:
            return &Kernel<Src, Dst, B, Mod::Alpha>;
        default:
            return &Kernel<Src, Dst, B, Mod::All>;
    }
}

template <D3DFORMAT Src, D3DFORMAT Dst>
SpanKernel PickBlend(SpanBlend blend, Mod mod) {
    switch (blend) {
        case SpanBlend::Copy:
            return Pick<Src, Dst, SpanBlend::Copy>(mod);
        case SpanBlend::Alpha:
            return Pick<Src, Dst, SpanBlend::Alpha>(mod);
        case SpanBlend::Add:
            return Pick<Src, Dst, SpanBlend::Add>(mod);
        case SpanBlend::RevSubtract:
            return Pick<Src, Dst, SpanBlend::RevSubtract>(mod);
        case SpanBlend::Multiply:
            return Pick<Src, Dst, SpanBlend::Multiply>(mod);
    }
    return nullptr;
}

template <D3DFORMAT Src>
SpanKernel PickTarget(D3DFORMAT dst, SpanBlend blend, Mod mod) {
    switch (dst) {
        case D3DFMT_R5G6B5:
            return PickBlend<Src, D3DFMT_R5G6B5>(blend, mod);
        case D3DFMT_X8R8G8B8:
            return PickBlend<Src, D3DFMT_X8R8G8B8>(blend, mod);
        case D3DFMT_A8R8G8B8:
            return PickBlend<Src, D3DFMT_A8R8G8B8>(blend, mod);
        default:
            return nullptr;
    }
}

// White (0xFFFFFFFF) needs no products, 0x80FFFFFF scales alpha only, and 0xFF80FFFF scales every
// channel. Skipping the colour products for white changes nothing, as x times 255 over 255 is x.
Mod ModOf(uint32_t k) {
    return k == 0xFFFFFFFFu ? Mod::None
                            : ((k | 0xFF000000u) == 0xFFFFFFFFu ? Mod::Alpha : Mod::All);
}

SpanKernel PlainKernel(D3DFORMAT src, D3DFORMAT dst, SpanBlend blend, Mod modulate) {
    switch (src) {
        case D3DFMT_R5G6B5:
            return PickTarget<D3DFMT_R5G6B5>(dst, blend, modulate);
        case D3DFMT_X1R5G5B5:
            return PickTarget<D3DFMT_X1R5G5B5>(dst, blend, modulate);
        case D3DFMT_A1R5G5B5:
            return PickTarget<D3DFMT_A1R5G5B5>(dst, blend, modulate);
        case D3DFMT_A4R4G4B4:
            return PickTarget<D3DFMT_A4R4G4B4>(dst, blend, modulate);
        case D3DFMT_X8R8G8B8:
            return PickTarget<D3DFMT_X8R8G8B8>(dst, blend, modulate);
        case D3DFMT_A8R8G8B8:
            return PickTarget<D3DFMT_A8R8G8B8>(dst, blend, modulate);
        default:
            return nullptr;
    }
}

// The vector kernels call this for one chunk of a row at a time, passing cols already advanced to
// the chunk. The output is packed from out[0].
template <D3DFORMAT F>
void Gather(const uint8_t* row, const int* cols, int n, uint32_t* out) {
    for (int i = 0; i < n; ++i) out[i] = Load<F>(row, cols[i]);
}

template <D3DFORMAT F>
void Expand(const uint8_t* row, int n, uint32_t* out) {
    for (int i = 0; i < n; ++i) out[i] = Load<F>(row, i);
}

// Starts at the highest level, so the processor alone decides until LimitSpanLevel lowers it.
SpanLevel g_level_cap = SpanLevel::Avx512;

}  // namespace

// Any format without a case is read as A8R8G8B8 rather than refused, so the caller must have
// checked the source format before.
void GatherSpanRow(D3DFORMAT src, const uint8_t* row, const int* cols, int n, uint32_t* out) {
    switch (src) {
        case D3DFMT_R5G6B5:
            return Gather<D3DFMT_R5G6B5>(row, cols, n, out);
        case D3DFMT_X1R5G5B5:
            return Gather<D3DFMT_X1R5G5B5>(row, cols, n, out);
        case D3DFMT_A1R5G5B5:
            return Gather<D3DFMT_A1R5G5B5>(row, cols, n, out);
        case D3DFMT_A4R4G4B4:
            return Gather<D3DFMT_A4R4G4B4>(row, cols, n, out);
        case D3DFMT_X8R8G8B8:
            return Gather<D3DFMT_X8R8G8B8>(row, cols, n, out);
        default:
            return Gather<D3DFMT_A8R8G8B8>(row, cols, n, out);
    }
}

void ExpandSpanRow(D3DFORMAT dst, const uint8_t* row, int n, uint32_t* out) {
    (void)dst;  // R5G6B5 is the one 16-bit target
    Expand<D3DFMT_R5G6B5>(row, n, out);
}

// All n pixels are written back, including those the vector kernel rejected. Widening a 16-bit
// pixel and narrowing it again must therefore return the same bits, or rejected pixels would
// change.
void NarrowSpanRow(D3DFORMAT dst, const uint32_t* in, int n, uint8_t* row) {
    (void)dst;
    for (int i = 0; i < n; ++i)
        Store<D3DFMT_R5G6B5>(row, i, in[i] >> 24, (in[i] >> 16) & 255, (in[i] >> 8) & 255,
                             in[i] & 255);
}

// Lets the vector kernels replace 256 lookups by two comparisons. Ones at 0..9 and 200..255 are
// not one run, so the second round finds the zeros and gives 10..199 with outside set. A table
// with several runs of both kinds returns false, and the kernel then uses the plain loop.
bool SpanPassRange(const uint8_t* pass, PassRange& out) {
    // A run of ones, else a run of zeros among ones; an empty table is the empty run 1..0.
    for (int outside = 0; outside < 2; ++outside) {
        const uint8_t want = outside ? 0 : 1;
        int lo = 0;
        while (lo < 256 && (pass[lo] != 0) != (want != 0)) ++lo;
        if (lo == 256) {
            if (outside) break;
            // With nothing passing, the kernel's test becomes 0 < a < 1, which no whole alpha
            // meets.
            out = {1, 0, false};
            return true;
        }
        // This search needs no lower bound, because lo has already found an entry of the wanted
        // kind.
        int hi = 255;
        while ((pass[hi] != 0) != (want != 0)) --hi;
        bool one_run = true;
        for (int a = lo; a <= hi && one_run; ++a) one_run = (pass[a] != 0) == (want != 0);
        if (one_run) {
            out = {lo, hi, outside != 0};
            return true;
        }
    }
    return false;
}

// Compares two whole byte spans, not single pixels. The source span starts at column 0 of its
// lowest row, and both spans include the gaps between rows, so the answer may be true when no
// pixel is shared. That costs speed only; a false answer must be certain.
bool SpanReadsTarget(const SpanJob& j) {
    // An empty job touches no memory, and returning here also keeps rows[0] and cols[0] from being
    // read.
    if (j.width <= 0 || j.height <= 0) return false;
    // Both row extremes are needed because rows may run downwards or repeat. The lowest column is
    // not tracked, since the span simply begins at the row start.
    int row_lo = j.rows[0], row_hi = j.rows[0], col_hi = j.cols[0];
    for (int y = 1; y < j.height; ++y) {
        row_lo = std::min(row_lo, j.rows[y]);
        row_hi = std::max(row_hi, j.rows[y]);
    }
    for (int x = 1; x < j.width; ++x) col_hi = std::max(col_hi, j.cols[x]);
    const size_t src_bytes =
        j.src_format == D3DFMT_A8R8G8B8 || j.src_format == D3DFMT_X8R8G8B8 ? 4 : 2;
    const size_t dst_bytes = j.dst_format == D3DFMT_R5G6B5 ? 2 : 4;
    const uintptr_t s0 =
        reinterpret_cast<uintptr_t>(j.src) + static_cast<size_t>(row_lo) * j.src_pitch;
    const uintptr_t s1 = reinterpret_cast<uintptr_t>(j.src) +
                         static_cast<size_t>(row_hi) * j.src_pitch +
                         (static_cast<size_t>(col_hi) + 1) * src_bytes;
    const uintptr_t d0 = reinterpret_cast<uintptr_t>(j.dst);
    const uintptr_t d1 = d0 + static_cast<size_t>(j.height - 1) * j.dst_pitch +
                         static_cast<size_t>(j.width) * dst_bytes;
    // The ends are exclusive, so a source that stops exactly where the target starts does not
    // count as overlapping.
    return s0 < d1 && d0 < s1;
}

SpanLevel ProcessorSpanLevel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The processor is asked once and the answer kept. SSE2 needs no check, being part of every
    // x86-64 processor. The widest level needs AVX-512BW besides the foundation set, because the
    // kernels work on 16-bit lanes.
    static const SpanLevel level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return SpanLevel::Sse2;
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                   ? SpanLevel::Avx512
                   : SpanLevel::Avx2;
    }();
    return level;
#else
    return SpanLevel::Plain;
#endif
}

// Taking the minimum relies on SpanLevel being ordered from the plain loop to the widest
// registers. A cap above what the processor has is therefore harmless.
SpanLevel CurrentSpanLevel() {
    return std::min(g_level_cap, ProcessorSpanLevel());
}

// Returns the level really in effect, which may be lower than the one asked for. Kernels picked
// earlier are plain function pointers and stay as they were.
SpanLevel LimitSpanLevel(SpanLevel level) {
    g_level_cap = level;
    return CurrentSpanLevel();
}

// Gives the general loop even where a copy loop would do, as its callers need the per-pixel order
// and the pass test. A null result means an unsupported format.
SpanKernel PlainSpanKernel(D3DFORMAT src, D3DFORMAT dst, SpanBlend blend, uint32_t k) {
    return PlainKernel(src, dst, blend, ModOf(k));
}

bool SpanTargetFormat(D3DFORMAT dst) {
    for (auto f : kTargets)
        if (f == dst) return true;
    return false;
}

bool SpanSourceFormat(D3DFORMAT src) {
    for (auto f : kSources)
        if (f == src) return true;
    return false;
}

// Tries the most specialised loop first. The job run later must agree with the arguments given
// here, because a loop picked for a white constant never reads k, and one picked without a test
// may ignore the pass table.
SpanKernel PickSpanKernel(D3DFORMAT src, D3DFORMAT dst, SpanBlend blend, uint32_t k,
                          bool alpha_test, bool texture_alpha) {
    static_assert(kBlends == 5);
    Mod modulate = ModOf(k);
    // Comes before the check for an alpha test because the table loops do that test themselves.
    if (blend == SpanBlend::Copy && modulate == Mod::None && dst == D3DFMT_R5G6B5) {
        switch (src) {
            case D3DFMT_X1R5G5B5:
                return &TableCopy16<D3DFMT_X1R5G5B5, D3DFMT_R5G6B5>;
            case D3DFMT_A1R5G5B5:
                return &TableCopy16<D3DFMT_A1R5G5B5, D3DFMT_R5G6B5>;
            case D3DFMT_A4R4G4B4:
                return &TableCopy16<D3DFMT_A4R4G4B4, D3DFMT_R5G6B5>;
            default:
                break;
        }
    }
    if (blend == SpanBlend::Copy && modulate == Mod::None && !alpha_test) {
        if (src == dst && src == D3DFMT_R5G6B5) return &ExactCopy<2>;
        // The block copy keeps the texel's own alpha, so it fits only when texture_alpha is set;
        // otherwise the draw goes on to a kernel that applies alpha_or.
        if (src == dst && src == D3DFMT_A8R8G8B8 && texture_alpha) return &ExactCopy<4>;
        if (dst == D3DFMT_X8R8G8B8 && (src == D3DFMT_A8R8G8B8 || src == D3DFMT_X8R8G8B8))
            return &OpaqueCopy32;
    }
    // Looked up even if a vector kernel will be used: the vector picks take no formats, so this
    // null check is what rejects an unsupported pair.
    SpanKernel plain = PlainKernel(src, dst, blend, modulate);
    if (plain == nullptr) return nullptr;
    // Blends other than multiply skip alpha 0, so their tables are never all ones.
    const bool test = alpha_test || (blend != SpanBlend::Copy && blend != SpanBlend::Multiply);
    // The vector kernels have no alpha-only mode. They multiply all four channels, and the 255 in
    // each colour lane leaves the colours exact.
    const bool mod = modulate != Mod::None;
    SpanKernel vector = nullptr;
    switch (CurrentSpanLevel()) {
        case SpanLevel::Avx512:
            vector = PickAvx512Span(blend, mod, test);
            break;
        case SpanLevel::Avx2:
            vector = PickAvx2Span(blend, mod, test);
            break;
        case SpanLevel::Sse2:
            vector = PickSse2Span(blend, mod, test);
            break;
        case SpanLevel::Plain:
            break;
    }
    return vector != nullptr ? vector : plain;
}

}  // namespace d3d9
