#include "platform/d3d9/spans.h"

#include <array>
#include <cstring>

#include "platform/d3d9/pixel_math.h"

namespace d3d9 {
namespace {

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
            uint32_t a = F == D3DFMT_A1R5G5B5 ? px::From1(v >> 15) : 255;
            return (a << 24) | (px::From5((v >> 10) & 31) << 16) | (px::From5((v >> 5) & 31) << 8) |
                   px::From5(v & 31);
        }
    }
}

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
            uint32_t t = Load<Src>(srow, cols[x]);
            uint32_t a = (t >> 24) | alpha_or, r = (t >> 16) & 255, g = (t >> 8) & 255, b = t & 255;
            if constexpr (M == Mod::All) {
                r = px::Mul(r, kr);
                g = px::Mul(g, kg);
                b = px::Mul(b, kb);
            }
            if constexpr (M != Mod::None) a = px::Mul(a, ka);
            if (!pass[a]) continue;
            if constexpr (B == SpanBlend::Copy) {
                Store<Dst>(drow, x, a, r, g, b);
            } else {
                uint32_t d = Load<Dst>(drow, x);
                uint32_t da = d >> 24, dr = (d >> 16) & 255, dg = (d >> 8) & 255, db = d & 255;
                if constexpr (B == SpanBlend::Alpha) {
                    Store<Dst>(drow, x, px::Lerp(a, da, a), px::Lerp(r, dr, a), px::Lerp(g, dg, a),
                               px::Lerp(b, db, a));
                } else if constexpr (B == SpanBlend::Add) {
                    // d x ONE is d exactly, so the sum rounds only the source product.
                    Store<Dst>(drow, x, px::AddSat(da, px::Mul(a, a)),
                               px::AddSat(dr, px::Mul(r, a)), px::AddSat(dg, px::Mul(g, a)),
                               px::AddSat(db, px::Mul(b, a)));
                } else {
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
    std::array<uint16_t, 65536> out{};
    std::array<uint8_t, 65536> alpha{};
    Texel16Tables() {
        for (uint32_t v = 0; v < 65536; ++v) {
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
            if (!pass[alpha[v] | alpha_or]) continue;
            std::memcpy(drow + 2 * x, &out[v], 2);
        }
    }
}

// 32-bit texels into a target without alpha, unchanged: each pixel is the texel made opaque.
void OpaqueCopy32(const SpanJob& j) {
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

constexpr D3DFORMAT kSources[] = {D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                  D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT kTargets[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr int kBlends = 4;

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

}  // namespace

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

SpanKernel PickSpanKernel(D3DFORMAT src, D3DFORMAT dst, SpanBlend blend, uint32_t k,
                          bool alpha_test, bool texture_alpha) {
    static_assert(kBlends == 4);
    Mod modulate =
        k == 0xFFFFFFFFu ? Mod::None : ((k | 0xFF000000u) == 0xFFFFFFFFu ? Mod::Alpha : Mod::All);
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
        if (src == dst && src == D3DFMT_A8R8G8B8 && texture_alpha) return &ExactCopy<4>;
        if (dst == D3DFMT_X8R8G8B8 && (src == D3DFMT_A8R8G8B8 || src == D3DFMT_X8R8G8B8))
            return &OpaqueCopy32;
    }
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

}  // namespace d3d9
