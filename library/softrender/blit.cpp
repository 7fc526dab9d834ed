// The kernels' loops are worth the vectorizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstring>

#include "library/softrender/pixel_rules.h"
#include "library/softrender/kernel_set.h"
#include "library/softrender/soft_render.h"

namespace softrender {
namespace {

struct BlitArgs {
    uint8_t* dst;
    const uint8_t* src;
    const uint8_t* graph;  // blend graph at the first drawn pixel, or null
    int32_t dst_pitch, src_pitch, graph_pitch;
    int32_t width, height;
    const uint8_t* run_table;  // run-table path only
    // The target's pixels are not the source's. Otherwise pixels are read and written strictly
    // in turn, rows top to bottom and pixels left to right, so that a pixel drawn before is
    // the source of a later one: no block move or vector kernel, which would read ahead.
    bool apart;
    RuleContext ctx;
};

// The 16-bit full-amount pairs of a row whose source is the target's own pixels: each pixel is
// read after the one before it is written. The first pixel of a pair comes out as it would
// alone; the second takes the pair's carry from the values the first was drawn from.
template <int K, int M, bool T>
void FullAmountPairs16InTurn(uint8_t* dst, const uint8_t* src, int n, const RuleContext& c) {
    constexpr int SB = SourceBytes<K, 2>();
    auto read = [&](int i, bool* skip) {
        uint32_t r = K == kSrcPal ? src[i] : LoadPixel<2>(src + 2 * i);
        *skip = T && r == c.key;
        return K == kSrcPal ? LoadPixel<2>(c.palette + 2 * r) : r;
    };
    int i = 0;
    for (; i + 1 < n; i += 2) {
        bool skip0, skip1;
        const uint32_t s0 = read(i, &skip0), d0 = LoadPixel<2>(dst + 2 * i);
        if (!skip0)
            StorePixel<2>(dst + 2 * i,
                          Blend<2, M, false, true, false, kFullAmount>(d0, s0, 0, 0, c));
        const uint32_t s1 = read(i + 1, &skip1), d1 = LoadPixel<2>(dst + 2 * i + 2);
        if (skip1) continue;
        uint32_t v;
        if (skip0)
            v = Blend<2, M, false, true, false, kFullAmount>(d1, s1, 0, 0, c);
        else if constexpr (M == 2)
            v = FullAddPair16(s0 | s1 << 16, d0 | d1 << 16) >> 16;
        else
            v = FullSubPair16(s0 | s1 << 16, d0 | d1 << 16) >> 16;
        StorePixel<2>(dst + 2 * i + 2, v);
    }
    if (i < n) SourcedPixel<2, K, M, false, true, T, kFullAmount>(dst + 2 * i, src + SB * i, 0, c);
}

// Whether a block of `rows` rows at `pitch` holds nothing but the rows' `row` bytes.
inline bool Contiguous(int32_t pitch, size_t row, int rows) {
    return rows == 1 || static_cast<int64_t>(pitch) == static_cast<int64_t>(row);
}

template <int B, int K, int M, bool G, bool W, bool T, int Sp>
void BlitRows(const BlitArgs& a) {
    constexpr int SB = SourceBytes<K, B>();
    constexpr bool kCopy =
        M == 0 && !G && W && !T && (K == kSrcDirect || (K == kSrcAlphaCopy && B == 4));
    uint8_t* dst = a.dst;
    const uint8_t* src = a.src;
    const uint8_t* g = a.graph;
    if constexpr (kCopy) {
        if (a.apart) {
            // Gap-free blocks go in one move, as row by row would give.
            const size_t row = static_cast<size_t>(a.width) * B;
            if (Contiguous(a.dst_pitch, row, a.height) && Contiguous(a.src_pitch, row, a.height)) {
                std::memcpy(dst, src, row * static_cast<size_t>(a.height));
                return;
            }
            for (int y = 0; y < a.height; ++y, dst += a.dst_pitch, src += a.src_pitch)
                std::memcpy(dst, src, row);
            return;
        }
    }
    for (int y = 0; y < a.height; ++y) {
        if constexpr (B == 2 && Sp == kFullAmount) {
            if (a.apart)
                FullAmountPairs16<K, M, T>(dst, src, 0, a.width, a.ctx);
            else
                FullAmountPairs16InTurn<K, M, T>(dst, src, a.width, a.ctx);
        } else {
            for (int i = 0; i < a.width; ++i)
                SourcedPixel<B, K, M, G, W, T, Sp>(dst + B * i, src + SB * i,
                                                   G ? a.ctx.factors[g[i]] : 0, a.ctx);
        }
        dst += a.dst_pitch;
        src += a.src_pitch;
        if constexpr (G) g += a.graph_pitch;
    }
}

// Run-table path: transparent runs are stepped over, opaque runs drawn without a test,
// translucent runs with their own alpha.
template <int B, int K, int M, bool G, bool W>
void BlitRuns(const BlitArgs& a) {
    constexpr int SB = SourceBytes<K, B>();
    const uint8_t* rt = a.run_table;
    for (int y = 0; y < a.height; ++y) {
        uint8_t* dst = a.dst + static_cast<int64_t>(y) * a.dst_pitch;
        const uint8_t* src = a.src + static_cast<int64_t>(y) * a.src_pitch;
        const uint8_t* g = G ? a.graph + static_cast<int64_t>(y) * a.graph_pitch : nullptr;
        int x = 0;
        for (uint8_t run; (run = *rt++) != kRunRowEnd;) {
            int n = (run & 0x3F) + 1;
            if (n > a.width - x) n = a.width - x;
            int kind = run >> 6;
            if constexpr (M == 0 && !G && W && (K == kSrcDirect || (K == kSrcAlpha && B == 4))) {
                // Opaque runs of a plain copy are block moves.
                if (kind == 1 && a.apart) {
                    std::memcpy(dst + B * x, src + SB * x, static_cast<size_t>(n) * B);
                    x += n;
                    continue;
                }
            }
            for (int i = x; kind != 0 && i < x + n; ++i) {
                uint32_t f = G ? a.ctx.factors[g[i]] : 0;
                uint32_t d = LoadPixel<B>(dst + B * i);
                if constexpr (K == kSrcPal) {
                    uint32_t s = LoadPixel<B>(a.ctx.palette + src[i] * B);
                    StorePixel<B>(dst + B * i, Blend<B, M, G, W, false, kPlain>(d, s, 0, f, a.ctx));
                } else if constexpr (K == kSrcDirect) {
                    uint32_t s = LoadPixel<B>(src + SB * i);
                    StorePixel<B>(dst + B * i, Blend<B, M, G, W, false, kPlain>(d, s, 0, f, a.ctx));
                } else {
                    uint32_t px = LoadPixel<4>(src + SB * i);
                    uint32_t s = B == 4 ? px : px & 0xFFFF;
                    uint32_t al = B == 4 ? px >> 24 : (px >> 16) & 0xFF;
                    StorePixel<B>(dst + B * i,
                                  kind == 1 ? Blend<B, M, G, W, false, kPlain>(d, s, 0, f, a.ctx)
                                            : Blend<B, M, G, W, true, kPlain>(d, s, al, f, a.ctx));
                }
            }
            x += n;
        }
    }
}

// Hands the draw to a vector kernel when the level has one for it.
bool RunVector(RectKernel kernel, const BlitArgs& a) {
    if (kernel == nullptr) return false;
    const RectArgs r{a.dst,   a.src,    a.dst_pitch, a.src_pitch,
                     a.width, a.height, a.run_table, &a.ctx};
    kernel(r);
    return true;
}

}  // namespace
}  // namespace softrender

using namespace softrender;

void BlendBlitMemImg(const SoftDrawParams& draw, MEMIMG* dest, const MEMIMG* source, int x, int y,
                     int transFlag, const MEMIMG* blendGraph) {
    const MemImgBase* sb = source->base;
    const MemImgBase* db = dest->base;
    if (sb->kind != db->kind || db->palettized == 1 || db->alpha == 1) return;
    if (db->kind != kMemImg16 && db->kind != kMemImg32) return;
    int mode = SourcedDrawMode(draw.blend_mode, draw.blend_param);
    if (mode < 0) return;

    // Clip in 64 bits so that a position near the end of the range cannot wrap.
    int64_t r[4] = {x, y, static_cast<int64_t>(x) + source->width,
                    static_cast<int64_t>(y) + source->height};
    if (r[2] < r[0]) r[2] = r[0];
    if (r[3] < r[1]) r[3] = r[1];
    for (int i = 0; i < 4; ++i) {
        int64_t lo = draw.draw_area[i & 1], hi = draw.draw_area[(i & 1) + 2];
        r[i] = r[i] < lo ? lo : r[i] > hi ? hi : r[i];
    }
    int width = static_cast<int>(r[2] - r[0]), height = static_cast<int>(r[3] - r[1]);
    if (width <= 0 || height <= 0) return;
    int ox = static_cast<int>(r[0] - x), oy = static_cast<int>(r[1] - y);
    bool bg = blendGraph != nullptr;
    // The blend graph is read at the source's pixels: one that does not cover the drawn part
    // would be read past its end. Graph draws refuse such a graph before they get here; text
    // from a memory cache, a work surface the size of the screen, does not.
    if (bg && (int64_t{ox} + width > blendGraph->width || int64_t{oy} + height > blendGraph->height))
        return;

    const int bpp = db->kind == kMemImg32 ? 4 : 2;
    const int src_bpp = MemImgBytesPerPixel(sb);
    int kind = SourceKindOf(sb);
    bool white = IsWhite(draw.draw_bright);
    bool trans = transFlag != 0;

    BlitArgs a;
    a.dst = dest->pixels + r[1] * db->pitch + r[0] * bpp;
    a.src =
        source->pixels + static_cast<int64_t>(oy) * sb->pitch + static_cast<int64_t>(ox) * src_bpp;
    a.graph =
        bg ? blendGraph->pixels + static_cast<int64_t>(oy) * blendGraph->base->pitch + ox : nullptr;
    a.dst_pitch = db->pitch;
    a.src_pitch = sb->pitch;
    a.graph_pitch = bg ? blendGraph->base->pitch : 0;
    a.width = width;
    a.height = height;
    a.run_table = sb->run_table;
    const uint8_t* dst_end = db->pixels + static_cast<int64_t>(db->pitch) * db->height;
    const uint8_t* src_end = sb->pixels + static_cast<int64_t>(sb->pitch) * sb->height;
    a.apart = dst_end <= sb->pixels || src_end <= db->pixels;
    MakeRuleContext(&a.ctx, static_cast<uint32_t>(draw.blend_param), draw.draw_bright, sb->palette,
                    sb->transparent_color);

    bool whole_base =
        source->pixels == sb->pixels && source->width == sb->width && source->height == sb->height;
    if (transFlag == 1 && sb->run_table_valid == 1 && sb->run_table != nullptr && whole_base &&
        width == source->width && height == source->height) {
        const KernelSet& set = Kernels();
        if (!bg && a.apart &&
            RunVector(
                (white ? set.runs : set.runs_bright)[KernelKey(bpp, kind, mode, true, kPlain)], a))
            return;
        ForDepth(bpp, [&](auto B) {
            ForKind(kind, [&](auto K) {
                ForMode(mode, [&](auto M) {
                    ForBool(bg, [&](auto G) {
                        ForBool(white, [&](auto W) { BlitRuns<B(), K(), M(), G(), W()>(a); });
                    });
                });
            });
        });
        return;
    }

    // The whole-pixel forms of the plain blit.
    bool plain_source = kind != kSrcAlpha;
    if (mode == 0 && !bg && white && kind == kSrcAlpha && !trans) {
        if (bpp == 4)
            BlitRows<4, kSrcAlphaCopy, 0, false, true, false, kPlain>(a);
        else
            BlitRows<2, kSrcAlphaCopy, 0, false, true, false, kPlain>(a);
        return;
    }
    int special = kPlain;
    if (mode == 1 && !bg && white && plain_source)
        special = draw.blend_param == 128 ? kAverage : bpp == 2 ? kLerp6 : kPlain;
    if ((mode == 2 || mode == 3) && draw.blend_param == 255 && !bg && white && plain_source)
        special = kFullAmount;
    // A brightness other than white leaves every draw in its plain form.
    const KernelSet& set = Kernels();
    if (!bg && a.apart &&
        RunVector((white ? set.blit : set.blit_bright)[KernelKey(bpp, kind, mode, trans, special)],
                  a))
        return;
    if (special != kPlain) {
        ForDepth(bpp, [&](auto B) {
            ForBool(kind == kSrcPal, [&](auto Pal) {
                ForBool(trans, [&](auto T) {
                    constexpr int K = Pal() ? kSrcPal : kSrcDirect;
                    if (special == kAverage)
                        BlitRows<B(), K, 1, false, true, T(), kAverage>(a);
                    else if (special == kLerp6)
                        BlitRows<B(), K, 1, false, true, T(), kLerp6>(a);
                    else if (mode == 2)
                        BlitRows<B(), K, 2, false, true, T(), kFullAmount>(a);
                    else
                        BlitRows<B(), K, 3, false, true, T(), kFullAmount>(a);
                });
            });
        });
        return;
    }
    ForDepth(bpp, [&](auto B) {
        ForKind(kind, [&](auto K) {
            ForMode(mode, [&](auto M) {
                ForBool(bg, [&](auto G) {
                    ForBool(white, [&](auto W) {
                        ForBool(trans,
                                [&](auto T) { BlitRows<B(), K(), M(), G(), W(), T(), kPlain>(a); });
                    });
                });
            });
        });
    });
}
