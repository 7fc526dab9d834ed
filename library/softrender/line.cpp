// The kernels' loops are worth the vectorizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cstdlib>

#include "library/softrender/flat_rules.h"
#include "library/softrender/soft_render.h"
#include "library/system/base_helpers.h"

namespace softrender {
namespace {

template <int B, int M>
void StepLine(uint8_t* p, int32_t pitch, int x_step, int y_step, int dx, int dy,
              const FlatContext& f) {
    int64_t major_step = dx >= dy ? x_step * B : static_cast<int64_t>(y_step) * pitch;
    int64_t minor_step = dx >= dy ? static_cast<int64_t>(y_step) * pitch : x_step * B;
    int n = std::max(dx, dy), minor = std::min(dx, dy), e = 0;
    for (int i = 0; i < n; ++i) {
        StorePixel<B>(p, FlatBlend<B, M>(LoadPixel<B>(p), f));
        e += minor;
        p += major_step;
        if (e >= n) {
            p += minor_step;
            e -= n;
        }
    }
}

// Whether the line's own segment, from its first end point up to but not including its second,
// crosses a pixel square of the area. Pixel (x, y) covers x - 1/2 up to x + 1/2 and the same in y,
// left and top edges in and right and bottom ones out, as the area's own edges are. Doubled, all
// of that is in integers.
bool SegmentMeetsArea(int x1, int y1, int x2, int y2, int left, int top, int right, int bottom) {
    // A bound on the segment's parameter t, num / den with den > 0; strict when t may not reach it.
    struct Bound {
        int64_t num, den;
        bool strict;
    };
    auto less = [](const Bound& a, const Bound& b) {
        return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
    };
    Bound lo{0, 1, false}, hi{1, 1, true};
    auto raise = [&](Bound b) {
        if (less(lo, b) || (!less(b, lo) && b.strict)) lo = b;
    };
    auto lower = [&](Bound b) {
        if (less(b, hi) || (!less(hi, b) && b.strict)) hi = b;
    };
    // from + t * delta, doubled, must lie in edge_in <= v < edge_out.
    auto keep_within = [&](int from, int to, int edge_in, int edge_out) {
        const int64_t delta = 2 * (int64_t{to} - from);
        const int64_t below = 2 * int64_t{edge_in} - 1 - 2 * int64_t{from};
        const int64_t above = 2 * int64_t{edge_out} - 1 - 2 * int64_t{from};
        if (delta == 0) return below <= 0 && 0 < above;
        if (delta > 0) {
            raise({below, delta, false});
            lower({above, delta, true});
        } else {
            raise({-above, -delta, true});
            lower({-below, -delta, false});
        }
        return true;
    };
    if (!keep_within(x1, x2, left, right) || !keep_within(y1, y2, top, bottom)) return false;
    return less(lo, hi) || (!less(hi, lo) && !lo.strict && !hi.strict);
}

}  // namespace
}  // namespace softrender

using namespace softrender;

void BlendLineMemImg(const SoftDrawParams& draw, MEMIMG* dest, int x1, int y1, int x2, int y2,
                     uint32_t color) {
    const MemImgBase* db = dest->base;
    if (db->palettized == 1 || db->alpha == 1) return;
    if (db->kind != kMemImg16 && db->kind != kMemImg32) return;
    int mode = SourcedDrawMode(draw.blend_mode, draw.blend_param);
    if (mode < 0) return;
    const int left = draw.draw_area[0], top = draw.draw_area[1];
    const int right = draw.draw_area[2], bottom = draw.draw_area[3];
    if (std::max(y1, y2) < top || std::min(y1, y2) >= bottom || std::min(x1, x2) >= right ||
        std::max(x1, x2) < left)
        return;
    // A line that passes beside a corner can have a clipped point land beside the area, and
    // clamping that back in would draw a pixel that is not on the line.
    if (!SegmentMeetsArea(x1, y1, x2, y2, left, top, right, bottom)) return;

    // End points far outside the area differ by more than an int holds.
    const double ddx = static_cast<double>(int64_t{x2} - x1);
    const double ddy = static_cast<double>(int64_t{y2} - y1);
    double kx = y1 != y2 ? ddx / ddy : 0.0;
    double ky = x1 != x2 ? ddy / ddx : 0.0;
    double bx = x1 - kx * y1, by = y1 - ky * x1;
    auto y_at = [&](int x) { return DoubleToInt(by + ky * x); };
    auto x_at = [&](int y) { return DoubleToInt(bx + kx * y); };
    if (x1 < left) {
        x1 = left, y1 = y_at(left);
    } else if (x1 >= right) {
        x1 = right - 1, y1 = y_at(right - 1);
    }
    if (x2 < left) {
        x2 = left - 1, y2 = y_at(left - 1);
    } else if (x2 >= right) {
        x2 = right, y2 = y_at(right);
    }
    if (y1 < top) {
        y1 = top, x1 = x_at(top);
    } else if (y1 >= bottom) {
        y1 = bottom - 1, x1 = x_at(bottom - 1);
    }
    if (y2 < top) {
        y2 = top - 1, x2 = x_at(top - 1);
    } else if (y2 >= bottom) {
        y2 = bottom, x2 = x_at(bottom);
    }
    x1 = std::clamp(x1, left, right - 1);
    y1 = std::clamp(y1, top, bottom - 1);
    x2 = std::clamp(x2, left - 1, right);
    y2 = std::clamp(y2, top - 1, bottom);

    int dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return;
    const int bpp = db->kind == kMemImg32 ? 4 : 2;
    FlatContext f;
    MakeFlatContext(&f, bpp, color, draw.draw_bright, static_cast<uint32_t>(draw.blend_param),
                    kBrightShift);
    uint8_t* p =
        dest->pixels + static_cast<int64_t>(y1) * db->pitch + static_cast<int64_t>(x1) * bpp;
    ForFlat(bpp, mode, [&](auto B, auto M) {
        StepLine<B(), M()>(p, db->pitch, dx < 0 ? -1 : 1, dy < 0 ? -1 : 1, std::abs(dx),
                           std::abs(dy), f);
    });
}

void BlendLineListMemImg(const SoftDrawParams& draw, MEMIMG* dest, const LineRecord* records,
                         int count) {
    for (int i = 0; i < count; ++i)
        BlendLineMemImg(draw, dest, records[i].x1, records[i].y1, records[i].x2, records[i].y2,
                        records[i].color);
}
