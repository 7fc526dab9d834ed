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

// Whether the line stepped whole from its own end points, with no clip, puts a pixel inside the
// area. Pixel i of n lies at major offset i and minor offset floor(i * m / n), which never falls,
// so the steps whose minor offset lies in the area form one run, as do those whose major does.
bool WholeLineMeetsArea(int x1, int y1, int x2, int y2, int left, int top, int right, int bottom) {
    const int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    const int64_t n = std::abs(major), m = std::abs(minor);
    if (n == 0) return false;
    // Offsets from the first end point, along each axis's step, that lie inside the area.
    auto offsets = [](int64_t from, int64_t step_sign, int64_t lo, int64_t hi) {
        return step_sign < 0 ? std::pair{from - hi, from - lo} : std::pair{lo - from, hi - from};
    };
    auto [i_lo, i_hi] =
        x_major ? offsets(x1, major, left, right - 1) : offsets(y1, major, top, bottom - 1);
    auto [k_lo, k_hi] =
        x_major ? offsets(y1, minor, top, bottom - 1) : offsets(x1, minor, left, right - 1);
    i_lo = std::max<int64_t>(i_lo, 0);
    i_hi = std::min(i_hi, n - 1);
    k_lo = std::max<int64_t>(k_lo, 0);
    k_hi = std::min(k_hi, m);
    if (i_lo > i_hi || k_lo > k_hi) return false;
    if (m == 0) return true;
    // Both products stay below 2^64: k_hi + 1 <= m + 1 <= n + 1 <= 2^32.
    const uint64_t un = static_cast<uint64_t>(n), um = static_cast<uint64_t>(m);
    const int64_t first = static_cast<int64_t>((static_cast<uint64_t>(k_lo) * un + um - 1) / um);
    const int64_t last = static_cast<int64_t>((static_cast<uint64_t>(k_hi + 1) * un - 1) / um);
    return std::max(i_lo, first) <= std::min(i_hi, last);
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
    // clamping that back in would draw pixels that are not on the line.
    if (!WholeLineMeetsArea(x1, y1, x2, y2, left, top, right, bottom)) return;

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
