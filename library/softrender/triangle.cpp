// The kernels' loops are worth the vectorizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cmath>

#include "library/softrender/flat_rules.h"
#include "library/softrender/soft_render.h"

namespace softrender {
namespace {

// Positions are 14.18 fixed point held in 64 bits, so corners far outside the target neither
// wrap nor make the walk of rows run for ever; pixel indices are floors, so that a corner at
// a negative coordinate maps to its own pixel and texel.
constexpr int kFrac = 18;
constexpr int64_t kOne = int64_t{1} << kFrac;

// One side line of the triangle as the walk sees it: x is the position on the current row, slope
// the change a row, and rows the count left before the edge is used up.
struct Edge {
    int64_t x, slope, rows;
};

// The left or right boundary from top to bottom: one edge, or two that meet at the middle vertex.
// Both sides of a triangle must add up to the same number of rows, as the walk ends with whichever
// side runs out first.
struct Side {
    Edge edge[2];
    int count, current;
};

// rows must be above zero; the callers ensure it by taking differences only between vertices on
// different rows. From pixel 0 to pixel 3 in two rows the slope is 393216, one and a half pixels.
Edge MakeEdge(int64_t x_start, int64_t x_end, int64_t rows) {
    return Edge{x_start, (x_end - x_start) / rows, rows};
}

// Unsigned so that positions left of or above the texture may wrap without undefined behaviour;
// the span's limit test then sees them as huge values and rejects them.
struct Gradients {
    uint64_t u0, v0;  // texture position at the origin pixel, wrapping arithmetic
    int64_t ox, oy;
    uint64_t dudx, dudy, dvdx, dvdy;
};

// Turns the ratio numer / area into texels a pixel in 18-bit fixed point, truncated toward zero.
// The clamp keeps the double inside the range of int64_t, since converting a larger one is
// undefined.
uint64_t GradientToFixed(__int128 numer, __int128 area) {
    double g = static_cast<double>(numer) * static_cast<double>(kOne) / static_cast<double>(area);
    if (!(g > -4e18)) g = -4e18;  // NaN cannot occur: area is never 0 here
    if (g > 4e18) g = 4e18;
    return static_cast<uint64_t>(static_cast<int64_t>(g));
}

// Calls span(y, first x, last x) for every visible row of the triangle, top to bottom.
template <class SpanFn>
void WalkRows(Side left, Side right, int64_t y, const int32_t area[4], SpanFn&& span) {
    // The sides came in by value, so stepping the edges here leaves the caller's copies as they
    // were.
    Edge* l = &left.edge[0];
    Edge* r = &right.edge[0];
    int64_t xl_min = area[0], x_end = area[2];
    while (y < area[3]) {
        int64_t step = 1;
        if (y < area[1]) {
            // Rows above the clip are crossed in jumps, each stopping at the clip's top or at the
            // end of the nearer edge. From y = -1000 with 2000 and 300 rows left and a clip top of
            // 0, the first jump is 300 rows and the second at most 700.
            step = std::min({area[1] - y, l->rows, r->rows});
        } else {
            // Both ends of the span are drawn, hence x_end - 1 for the exclusive right edge of the
            // clip. The shift floors negative positions too, where a division would round them
            // toward zero.
            int64_t xl = std::max(l->x >> kFrac, xl_min);
            int64_t xr = std::min(r->x >> kFrac, x_end - 1);
            if (xl < x_end && xl <= xr) span(y, xl, xr);
        }
        l->x += step * l->slope;
        r->x += step * r->slope;
        l->rows -= step;
        r->rows -= step;
        y += step;
        // The next edge starts from its own vertex, so the truncation error of the finished one is
        // not carried on. When no edge is left the walk stops, which leaves out the bottom
        // vertex's row: vertices on rows 0 and 10 draw rows 0 to 9.
        if (l->rows == 0) {
            if (++left.current == left.count) return;
            l = &left.edge[left.current];
        }
        if (r->rows == 0) {
            if (++right.current == right.count) return;
            r = &right.edge[right.current];
        }
    }
}

struct SourceView {
    const uint8_t* pixels;
    int32_t pitch;
    uint64_t u_limit, v_limit;
    const uint8_t* graph;
    int32_t graph_pitch;
};

// Draws one row from x0 to x1 inclusive, with dst already at pixel x0. The texture position is
// worked out afresh from the origin for each row, so nothing accumulates from row to row.
template <int B, int K, int M, bool G, bool W, bool T>
void TexturedSpan(uint8_t* dst, int64_t y, int64_t x0, int64_t x1, const Gradients& g,
                  const SourceView& s, const RuleContext& c) {
    constexpr int SB = SourceBytes<K, B>();
    uint64_t u =
        g.u0 + static_cast<uint64_t>(x0 - g.ox) * g.dudx + static_cast<uint64_t>(y - g.oy) * g.dudy;
    uint64_t v =
        g.v0 + static_cast<uint64_t>(x0 - g.ox) * g.dvdx + static_cast<uint64_t>(y - g.oy) * g.dvdy;
    for (int64_t x = x0; x <= x1; ++x, dst += B, u += g.dudx, v += g.dvdx) {
        // One unsigned comparison for each axis covers both ends, and it must come before the
        // reads below. The loop header steps dst, u and v, so a skipped pixel still moves the
        // texture on.
        if (u >= s.u_limit || v >= s.v_limit) continue;
        int64_t tu = static_cast<int64_t>(u >> kFrac), tv = static_cast<int64_t>(v >> kFrac);
        // The blend graph is looked up at the texel's position, so it lies over the source picture
        // and stretches with it, not over the target.
        uint32_t f = G ? c.factors[s.graph[tv * s.graph_pitch + tu]] : 0;
        SourcedPixel<B, K, M, G, W, T, kPlain>(dst, s.pixels + tv * s.pitch + tu * SB, f, c);
    }
}

}  // namespace
}  // namespace softrender

using namespace softrender;

// Sets up the left and right edges, then walks the visible rows with either a flat or a textured
// span. The textured path also derives how u and v change a pixel, which is constant over the
// whole triangle.
void BlendTriangleMemImg(const SoftDrawParams& draw, MEMIMG* dest, const MEMIMG* source,
                         const TriangleVertex vertices[3], int transFlag, const MEMIMG* blendGraph,
                         uint32_t color) {
    const MemImgBase* db = dest->base;
    if (source != nullptr && source->base->kind != db->kind) return;
    if (db->palettized == 1 || db->alpha == 1) return;
    if (db->kind != kMemImg16 && db->kind != kMemImg32) return;
    int mode = SourcedDrawMode(draw.blend_mode, draw.blend_param);

    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        // The half pixel makes the later floor round an edge to the nearest pixel, while a vertex
        // at 5 still lands on 5. Y serves only for ordering and equality; row counts come from the
        // whole coordinates.
        X[i] = int64_t{vertices[i].x} * kOne + kOne / 2;
        Y[i] = int64_t{vertices[i].y} * kOne + kOne / 2;
    }
    int a0 = 0;
    for (int i = 1; i < 3; ++i)
        if (X[i] < X[a0]) a0 = i;
    int a1 = a0 == 0 ? 1 : 0, a2 = a0 == 2 ? 1 : 2;
    const TriangleVertex& o = vertices[a0];
    int64_t dx1 = int64_t{vertices[a1].x} - o.x, dy1 = int64_t{vertices[a1].y} - o.y;
    int64_t dx2 = int64_t{vertices[a2].x} - o.x, dy2 = int64_t{vertices[a2].y} - o.y;
    // Twice the signed area. Its sign follows the winding, as do the signs of the gradient
    // numerators, so either winding gives the same gradients. Differences of 32-bit coordinates
    // can multiply to more than 64 bits, hence __int128. Zero means the vertices lie on one line,
    // and the gradients could not be divided.
    __int128 area = static_cast<__int128>(dx2) * dy1 - static_cast<__int128>(dx1) * dy2;
    if (area == 0 || mode < 0) return;

    // Top, middle and bottom by y; a stable order keeps ties as given.
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return Y[a] < Y[b]; });
    const int t = order[0], m = order[1], b = order[2];
    Side left{}, right{};
    if (Y[t] == Y[m]) {
        if (Y[m] == Y[b]) return;
        int tl = X[t] <= X[m] ? t : m, tr = tl == t ? m : t;
        int64_t rows = vertices[b].y - int64_t{vertices[t].y};
        left = Side{{MakeEdge(X[tl], X[b], rows)}, 1, 0};
        right = Side{{MakeEdge(X[tr], X[b], rows)}, 1, 0};
    } else if (Y[m] == Y[b]) {
        int bl = X[m] <= X[b] ? m : b, br = bl == m ? b : m;
        int64_t rows = vertices[m].y - int64_t{vertices[t].y};
        left = Side{{MakeEdge(X[t], X[bl], rows)}, 1, 0};
        right = Side{{MakeEdge(X[t], X[br], rows)}, 1, 0};
    } else {
        int64_t rows_tm = vertices[m].y - int64_t{vertices[t].y};
        int64_t rows_tb = vertices[b].y - int64_t{vertices[t].y};
        int64_t rows_mb = vertices[b].y - int64_t{vertices[m].y};
        double slope_m = static_cast<double>(X[m] - X[t]) / static_cast<double>(rows_tm);
        double slope_b = static_cast<double>(X[b] - X[t]) / static_cast<double>(rows_tb);
        Edge long_edge = MakeEdge(X[t], X[b], rows_tb);
        // With the top vertex shared, the smaller slope lies further left: if the middle vertex is
        // left of the long edge, the left side takes the two short edges, otherwise the right side
        // does.
        if (slope_m < slope_b) {
            left = Side{{MakeEdge(X[t], X[m], rows_tm), MakeEdge(X[m], X[b], rows_mb)}, 2, 0};
            right = Side{{long_edge}, 1, 0};
        } else {
            // The right side's lower edge starts one unit right of the middle vertex.
            left = Side{{long_edge}, 1, 0};
            right = Side{{MakeEdge(X[t], X[m], rows_tm), MakeEdge(X[m] + 1, X[b], rows_mb)}, 2, 0};
        }
    }
    const int64_t first_row = vertices[t].y;
    const int bpp = db->kind == kMemImg32 ? 4 : 2;
    auto row_ptr = [&](int64_t y, int64_t x) { return dest->pixels + y * db->pitch + x * bpp; };

    // A flat triangle needs no texture position; transFlag and the blend graph play no part in it.
    if (source == nullptr) {
        FlatContext f;
        MakeFlatContext(&f, bpp, color, draw.draw_bright, static_cast<uint32_t>(draw.blend_param),
                        kBrightTable);
        ForFlat(bpp, mode, [&](auto B, auto M) {
            WalkRows(left, right, first_row, draw.draw_area,
                     [&](int64_t y, int64_t x0, int64_t x1) {
                         uint8_t* p = row_ptr(y, x0);
                         for (int64_t x = x0; x <= x1; ++x, p += B())
                             StorePixel<B()>(p, FlatBlend<B(), M()>(LoadPixel<B()>(p), f));
                     });
        });
        return;
    }

    Gradients g;
    auto du = [&](int k) { return int64_t{vertices[k].u} - o.u; };
    auto dv = [&](int k) { return int64_t{vertices[k].v} - o.v; };
    auto cross = [](int64_t p, int64_t q, int64_t r, int64_t s) {
        return static_cast<__int128>(p) * q - static_cast<__int128>(r) * s;
    };
    // Solves the two edge vectors from the leftmost vertex for the change in u and v along x and
    // y. A 64-texel picture across 128 pixels, with corners (0, 0), (128, 0) and (0, 128), has
    // area -16384 and numerator -8192: half a texel a pixel, or 131072.
    g.dudx = GradientToFixed(cross(dy1, du(a2), dy2, du(a1)), area);
    g.dudy = GradientToFixed(cross(dx2, du(a1), dx1, du(a2)), area);
    g.dvdx = GradientToFixed(cross(dy1, dv(a2), dy2, dv(a1)), area);
    g.dvdy = GradientToFixed(cross(dx2, dv(a1), dx1, dv(a2)), area);
    // Beyond the 14.18 range the left vertex may lie thousands of millions of pixels away, and
    // the truncated gradients would carry their error over that distance: the texture position
    // then starts from the vertex nearest the draw area.
    const TriangleVertex* start = &o;
    auto outside = [](const TriangleVertex& q) {
        return q.x < -8192 || q.x > 8191 || q.y < -8192 || q.y > 8191;
    };
    // Truncation loses up to 1/262144 texel a pixel, which over two thousand million pixels could
    // reach about 7600 texels, but over 16383 pixels stays below a tenth of one.
    if (outside(vertices[0]) || outside(vertices[1]) || outside(vertices[2])) {
        const int64_t cx = (int64_t{draw.draw_area[0]} + draw.draw_area[2]) / 2;
        const int64_t cy = (int64_t{draw.draw_area[1]} + draw.draw_area[3]) / 2;
        auto distance = [&](const TriangleVertex& q) {
            return std::max(std::abs(q.x - cx), std::abs(q.y - cy));
        };
        for (int i = 0; i < 3; ++i)
            if (distance(vertices[i]) < distance(*start)) start = &vertices[i];
    }
    // The origin and its texture position must come from the same vertex, as the spans measure
    // their distance from it.
    g.ox = start->x;
    g.oy = start->y;
    g.u0 = static_cast<uint64_t>(int64_t{start->u} * kOne);
    g.v0 = static_cast<uint64_t>(int64_t{start->v} * kOne);

    const MemImgBase* sb = source->base;
    SourceView s;
    s.pixels = source->pixels;
    s.pitch = sb->pitch;
    // A negative size would turn into a huge unsigned limit; held at 0, an empty source has all
    // its pixels skipped.
    s.u_limit = static_cast<uint64_t>(std::max(source->width, 0)) << kFrac;
    s.v_limit = static_cast<uint64_t>(std::max(source->height, 0)) << kFrac;
    s.graph = blendGraph != nullptr ? blendGraph->pixels : nullptr;
    s.graph_pitch = blendGraph != nullptr ? blendGraph->base->pitch : 0;
    RuleContext c;
    MakeRuleContext(&c, static_cast<uint32_t>(draw.blend_param), draw.draw_bright, sb->palette,
                    sb->transparent_color);
    // Depth, source kind, mode and flags are settled once a draw and become template arguments, so
    // the pixel loop does not test them.
    ForDepth(bpp, [&](auto B) {
        ForKind(SourceKindOf(sb), [&](auto K) {
            ForMode(mode, [&](auto M) {
                ForBool(blendGraph != nullptr, [&](auto G) {
                    ForBool(IsWhite(draw.draw_bright), [&](auto W) {
                        ForBool(transFlag != 0, [&](auto T) {
                            WalkRows(left, right, first_row, draw.draw_area,
                                     [&](int64_t y, int64_t x0, int64_t x1) {
                                         TexturedSpan<B(), K(), M(), G(), W(), T()>(
                                             row_ptr(y, x0), y, x0, x1, g, s, c);
                                     });
                        });
                    });
                });
            });
        });
    });
}
