// Shapes as row spans: each row of a shape is worked out exactly in wide integers, only for
// the rows and columns of the draw area, so a radius or corner anywhere in the int range costs
// no more than the area it reaches and nothing overflows.
#include "library/graphics/shape_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/present_screen.h"
#include "library/pictures/color_format.h"
#include "library/pictures/graph_image.h"
#include "library/system/log.h"

namespace {

using Wide = __int128;

constexpr uint32_t kOutside = 0xFFFFFFFF;

// Collects the spans of one shape, cut to the draw area, and the box they cover.
class SpanList {
  public:
    SpanList() : area_(g_DrawState.draw_area) {}

    void Add(int64_t y, Wide x0, Wide x1) {
        x0 = std::max<Wide>(x0, area_[0]);
        x1 = std::min<Wide>(x1, area_[2] - 1);
        if (x0 > x1) return;
        const PixelSpan s{static_cast<int32_t>(y), static_cast<int32_t>(x0),
                          static_cast<int32_t>(x1)};
        if (spans_.empty()) {
            bounds_[0] = s.x0, bounds_[1] = s.y, bounds_[2] = s.x1 + 1, bounds_[3] = s.y + 1;
        } else {
            bounds_[0] = std::min(bounds_[0], s.x0);
            bounds_[2] = std::max(bounds_[2], s.x1 + 1);
            bounds_[3] = s.y + 1;
        }
        spans_.push_back(s);
    }

    int Fill(uint32_t color) const {
        return FillPixelSpans(bounds_, spans_.data(), static_cast<int>(spans_.size()), color);
    }

  private:
    const int32_t* area_;
    std::vector<PixelSpan> spans_;
    int32_t bounds_[4] = {0, 0, 0, 0};
};

// The ellipse's pixels on row dy are those with |dx| <= HalfWidth; -1 for a row without any.
int64_t HalfWidth(int64_t rx, int64_t ry, int64_t dy) {
    if (dy < -ry || dy > ry) return -1;
    if (rx == 0 || ry == 0) return ry == 0 ? rx : 0;
    // dx^2 * ry^2 <= rx^2 * (ry^2 - dy^2): below 2^125 for radii of 31 bits.
    const Wide ry2 = Wide{ry} * ry;
    const Wide limit = Wide{rx} * rx * ((Wide{ry} - dy) * (Wide{ry} + dy));
    auto fits = [&](int64_t w) { return Wide{w} * w * ry2 <= limit; };
    const long double estimate =
        static_cast<long double>(rx) *
        std::sqrt(static_cast<long double>(ry - dy) * static_cast<long double>(ry + dy)) /
        static_cast<long double>(ry);
    int64_t w = estimate > 0 ? std::min<int64_t>(static_cast<int64_t>(estimate), rx) : 0;
    // The estimate is within a step or two of the exact answer.
    while (w > 0 && !fits(w)) --w;
    while (w < rx && fits(w + 1)) ++w;
    return w;
}

// The rows of an ellipse (a circle when rx == ry) inside the draw area.
int DrawEllipseRows(int x, int y, int64_t rx, int64_t ry, uint32_t color, int fill) {
    if (rx < 0 || ry < 0 || g_DrawState.draw_area_empty) return 0;
    const int32_t* a = g_DrawState.draw_area;
    const int64_t top = std::max<int64_t>(a[1], int64_t{y} - ry);
    const int64_t bottom = std::min<int64_t>(int64_t{a[3]} - 1, int64_t{y} + ry);
    SpanList spans;
    for (int64_t py = top; py <= bottom; ++py) {
        const int64_t dy = py - y;
        const int64_t w = HalfWidth(rx, ry, dy);
        if (fill) {
            spans.Add(py, Wide{x} - w, Wide{x} + w);
            continue;
        }
        // Pixels with |dx| <= inner have all four neighbours inside.
        const int64_t inner =
            std::min({w - 1, HalfWidth(rx, ry, dy - 1), HalfWidth(rx, ry, dy + 1)});
        if (inner < 0) {
            spans.Add(py, Wide{x} - w, Wide{x} + w);
        } else {
            spans.Add(py, Wide{x} - w, Wide{x} - inner - 1);
            spans.Add(py, Wide{x} + inner + 1, Wide{x} + w);
        }
    }
    return spans.Fill(color);
}

Wide FloorDiv(Wide a, Wide b) {  // b > 0
    const Wide q = a / b;
    return q * b > a ? q - 1 : q;
}

Wide CeilDiv(Wide a, Wide b) {  // b > 0
    const Wide q = a / b;
    return q * b < a ? q + 1 : q;
}

int DrawFilledTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color) {
    if (g_DrawState.draw_area_empty) return 0;
    int64_t X[3] = {x1, x2, x3}, Y[3] = {y1, y2, y3};
    const Wide area = Wide{X[1] - X[0]} * (Y[2] - Y[0]) - Wide{Y[1] - Y[0]} * (X[2] - X[0]);
    if (area == 0) return 0;
    // Clockwise on the screen (y down), the inside lies right of each edge.
    if (area < 0) {
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    // Edge i from vertex i to vertex i + 1: a centre on it is inside only on a top edge (level,
    // running right) or a left edge (running up).
    int64_t ex[3], ey[3], bias[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        ex[i] = X[j] - X[i];
        ey[i] = Y[j] - Y[i];
        bias[i] = (ey[i] == 0 && ex[i] > 0) || ey[i] < 0 ? 0 : -1;
    }
    const int32_t* a = g_DrawState.draw_area;
    const int64_t top = std::max<int64_t>(a[1], std::min({Y[0], Y[1], Y[2]}));
    const int64_t bottom = std::min<int64_t>(int64_t{a[3]} - 1, std::max({Y[0], Y[1], Y[2]}));
    SpanList spans;
    for (int64_t py = top; py <= bottom; ++py) {
        Wide lo = a[0], hi = int64_t{a[2]} - 1;
        // Inside edge i: ex * (py - Y) - ey * (px - X) + bias >= 0, that is step * px >= need.
        for (int i = 0; i < 3 && lo <= hi; ++i) {
            const Wide need = -(Wide{ex[i]} * (py - Y[i]) + Wide{ey[i]} * X[i] + bias[i]);
            const Wide step = -Wide{ey[i]};
            if (step > 0)
                lo = std::max(lo, CeilDiv(need, step));
            else if (step < 0)
                hi = std::min(hi, FloorDiv(-need, -step));
            else if (need > 0)
                hi = lo - 1;
        }
        spans.Add(py, lo, hi);
    }
    return spans.Fill(color);
}

// A channel of `value` widened to 8 bits, as SplitColorValue widens it.
int Channel(uint32_t value, uint32_t mask, int shift, int width) {
    if (width == 0) return 0;
    return static_cast<int>(((value & mask) >> shift) * 255 / ((1u << width) - 1));
}

// Without a screen there is nothing to draw on: a success would hide a misplaced call.
bool NotStarted(const char* caller) {
    if (g_Graphics.started) return false;
    WriteLogFormat("%s: 描画の初期化前です", caller);
    return true;
}

}  // namespace

int DrawCircleAt(int x, int y, int radius, uint32_t color, int fill) {
    if (NotStarted("DrawCircleAt")) return -1;
    return DrawEllipseRows(x, y, radius, radius, color, fill);
}

int DrawEllipseAt(int x, int y, int rx, int ry, uint32_t color, int fill) {
    if (NotStarted("DrawEllipseAt")) return -1;
    return DrawEllipseRows(x, y, rx, ry, color, fill);
}

int DrawTriangleAt(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
    if (NotStarted("DrawTriangleAt")) return -1;
    if (fill) return DrawFilledTriangle(x1, y1, x2, y2, x3, y3, color);
    // Each segment leaves out its end point, which the next one starts from.
    const int results[3] = {DrawSegment(x1, y1, x2, y2, color, 1),
                            DrawSegment(x2, y2, x3, y3, color, 1),
                            DrawSegment(x3, y3, x1, y1, color, 1)};
    return std::min({results[0], results[1], results[2]}) < 0 ? -1 : 0;
}

int DrawPointAt(int x, int y, uint32_t color) {
    if (NotStarted("DrawPointAt")) return -1;
    const int32_t* a = g_DrawState.draw_area;
    if (g_DrawState.draw_area_empty || x < a[0] || x >= a[2] || y < a[1] || y >= a[3]) return 0;
    const PixelSpan span{y, x, x};
    const int32_t bounds[4] = {x, y, x + 1, y + 1};
    return FillPixelSpans(bounds, &span, 1, color);
}

uint32_t ReadScreenPixel(int x, int y) {
    if (!g_Graphics.started || x < 0 || y < 0 || x == INT_MAX || y == INT_MAX) return kOutside;
    // The lock sends the batched draws to the device first.
    const RECT r{x, y, x + 1, y + 1};
    GraphImage image{};
    if (LockDrawTarget(&r, &image, nullptr) < 0) return kOutside;
    const ColorFormat& f = image.format;
    uint32_t v = 0;
    if (image.pixels) std::memcpy(&v, image.pixels, std::min<int>(f.bytes_per_pixel, 4));
    UnlockDrawScreen();
    if (f.bytes_per_pixel == 1) {
        const uint8_t* entry = f.palette[v & 0xFF];
        return MakeColorValue(entry[2], entry[1], entry[0]);
    }
    return MakeColorValue(Channel(v, f.red_mask, f.red_shift, f.red_width),
                          Channel(v, f.green_mask, f.green_shift, f.green_width),
                          Channel(v, f.blue_mask, f.blue_shift, f.blue_width));
}
