// The kernels' loops are worth the vectorizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cstring>
#include <utility>

#include "library/softrender/pixel_rules.h"
#include "library/softrender/kernel_set.h"
#include "library/softrender/soft_render.h"
#include "library/system/memory.h"

namespace softrender {
namespace {

struct StretchArgs {
    uint8_t* dst;  // first visible target pixel
    const uint8_t* src;
    const uint8_t* graph;
    int32_t dst_pitch, src_pitch, graph_pitch;
    int32_t width, height;  // visible size
    const int32_t* cols;    // source column of each visible target column
    const int32_t* rows;    // source row of each visible target row
    bool reuse_rows;        // the target's pixels are not the source's: rows, strips may be used
    RuleContext ctx;
};

template <int B, int K, int M, bool G, bool W, bool T>
void StretchRows(const StretchArgs& a) {
    constexpr int SB = SourceBytes<K, B>();
    // Kernels whose pixels come from the source alone: a row that samples the same source row
    // as the one above is that row again.
    constexpr bool kSourceOnly = M == 0 && !G && W && !T && K != kSrcAlpha;
    for (int j = 0; j < a.height; ++j) {
        uint8_t* dst = a.dst + static_cast<int64_t>(j) * a.dst_pitch;
        if constexpr (kSourceOnly) {
            if (a.reuse_rows && j > 0 && a.rows[j] == a.rows[j - 1]) {
                std::memcpy(dst, dst - a.dst_pitch, static_cast<size_t>(a.width) * B);
                continue;
            }
        }
        const uint8_t* src = a.src + static_cast<int64_t>(a.rows[j]) * a.src_pitch;
        const uint8_t* g = G ? a.graph + static_cast<int64_t>(a.rows[j]) * a.graph_pitch : nullptr;
        int i = 0;
        for (; i < a.width; ++i) {
            int32_t c = a.cols[i];
            SourcedPixel<B, K, M, G, W, T, kPlain>(dst + B * i, src + SB * c,
                                                   G ? a.ctx.factors[g[c]] : 0, a.ctx);
        }
    }
}

// Source index of target offset i from the rectangle's edge: (i * 65536) / scale, the 16.16
// nearest sampling at the pixel's left edge. Worked in 64 bits and kept inside the source, so
// huge rectangles or sources neither overflow nor read past a row. The quotient steps along with
// its remainder, as a division per pixel would cost a small draw as much as its pixels.
void MapAxis(int32_t* out, int64_t first, int count, int64_t size, int64_t span, bool mirror) {
    const uint64_t scale = static_cast<uint64_t>(span) * 65536 / static_cast<uint64_t>(size);
    // index = floor(k * num / den)
    const uint64_t num = scale != 0 ? 65536 : static_cast<uint64_t>(size);
    const uint64_t den = scale != 0 ? scale : static_cast<uint64_t>(span);
    const uint64_t step = num / den, step_rem = num % den;
    const uint64_t start = static_cast<uint64_t>(first) * num;
    uint64_t q = start / den, r = start % den;
    for (int i = 0; i < count; ++i) {
        int64_t s = static_cast<int64_t>(q);
        if (s > size - 1) s = size - 1;
        out[i] = static_cast<int32_t>(mirror ? size - 1 - s : s);
        q += step;
        r += step_rem;
        if (r >= den) {
            ++q;
            r -= den;
        }
    }
}

}  // namespace
}  // namespace softrender

using namespace softrender;

void BlendStretchMemImg(const SoftDrawParams& draw, MEMIMG* dest, const MEMIMG* source,
                        const int32_t rect[4], int transFlag, const MEMIMG* blendGraph) {
    const MemImgBase* sb = source->base;
    const MemImgBase* db = dest->base;
    if (sb->kind != db->kind || db->palettized == 1 || db->alpha == 1) return;
    int64_t x1 = rect[0], y1 = rect[1], x2 = rect[2], y2 = rect[3];
    bool mirror_x = x1 > x2, mirror_y = y1 > y2;
    if (mirror_x) std::swap(x1, x2);
    if (mirror_y) std::swap(y1, y2);
    int64_t w = x2 - x1, h = y2 - y1;
    if (w == 0 || h == 0) return;
    if (w == source->width && h == source->height && !mirror_x && !mirror_y) {
        BlendBlitMemImg(draw, dest, source, static_cast<int>(x1), static_cast<int>(y1), transFlag,
                        blendGraph);
        return;
    }
    // An empty source has nothing to sample (and would divide by zero).
    if (source->width <= 0 || source->height <= 0) return;
    if (db->kind != kMemImg16 && db->kind != kMemImg32) return;
    int mode = SourcedDrawMode(draw.blend_mode, draw.blend_param);
    if (mode < 0) return;

    int64_t cx1 = std::clamp<int64_t>(x1, draw.draw_area[0], draw.draw_area[2]);
    int64_t cx2 = std::clamp<int64_t>(x2, draw.draw_area[0], draw.draw_area[2]);
    int64_t cy1 = std::clamp<int64_t>(y1, draw.draw_area[1], draw.draw_area[3]);
    int64_t cy2 = std::clamp<int64_t>(y2, draw.draw_area[1], draw.draw_area[3]);
    int width = static_cast<int>(cx2 - cx1), height = static_cast<int>(cy2 - cy1);
    if (width <= 0 || height <= 0) return;

    int32_t stack_table[2048];
    int32_t* table = stack_table;
    if (width + height > 2048) {
        table = static_cast<int32_t*>(AllocMemory(static_cast<uint32_t>(width + height) * 4));
        if (table == nullptr) return;
    }
    MapAxis(table, cx1 - x1, width, source->width, w, mirror_x);
    MapAxis(table + width, cy1 - y1, height, source->height, h, mirror_y);

    const int bpp = db->kind == kMemImg32 ? 4 : 2;
    bool bg = blendGraph != nullptr;
    StretchArgs a;
    a.dst = dest->pixels + cy1 * db->pitch + cx1 * bpp;
    a.src = source->pixels;
    a.graph = bg ? blendGraph->pixels : nullptr;
    a.dst_pitch = db->pitch;
    a.src_pitch = sb->pitch;
    a.graph_pitch = bg ? blendGraph->base->pitch : 0;
    a.width = width;
    a.height = height;
    a.cols = table;
    a.rows = table + width;
    const uint8_t* dst_end = db->pixels + static_cast<int64_t>(db->pitch) * db->height;
    const uint8_t* src_end = sb->pixels + static_cast<int64_t>(sb->pitch) * sb->height;
    a.reuse_rows = dst_end <= sb->pixels || src_end <= db->pixels;
    MakeRuleContext(&a.ctx, static_cast<uint32_t>(draw.blend_param), draw.draw_bright, sb->palette,
                    sb->transparent_color);
    const bool white = IsWhite(draw.draw_bright), trans = transFlag != 0;
    const int kind = SourceKindOf(sb);
    const KernelSet& set = Kernels();
    StretchKernel vector =
        a.reuse_rows && !bg
            ? (white ? set.stretch : set.stretch_bright)[KernelKey(bpp, kind, mode, trans, kPlain)]
            : nullptr;
    if (vector != nullptr) {
        const StretchRect r{a.dst,    a.src,         a.dst_pitch, a.src_pitch, a.width,
                            a.height, source->width, a.cols,      a.rows,      &a.ctx};
        vector(r);
        if (table != stack_table) FreeMemory(table);
        return;
    }
    ForDepth(bpp, [&](auto B) {
        ForKind(kind, [&](auto K) {
            ForMode(mode, [&](auto M) {
                ForBool(bg, [&](auto G) {
                    ForBool(white, [&](auto W) {
                        ForBool(trans,
                                [&](auto T) { StretchRows<B(), K(), M(), G(), W(), T()>(a); });
                    });
                });
            });
        });
    });
    if (table != stack_table) FreeMemory(table);
}
