/*
 * Works out, one pixel at a time and in wide integer arithmetic, what blits, stretches, flat fills
 * and lines yield on 16-bit (5-6-5) and 32-bit pictures. Blit and Stretch clip to the area, map
 * each target pixel to a source pixel and hand both values to SourcedPixel, which gives the new
 * value or reports that the target stays as it is. At full amount some 16-bit blits go two pixels
 * at a time through FullAmountPair, because there one pixel's result depends on its neighbour.
 * FlatPixel applies the modes to a single colour, while LinePixels and LineCrossesArea deal only
 * with geometry. Nothing is kept between calls: all input comes through the arguments.
 */
#include "tests/softrender/reference_rules.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace reference {
namespace {

// Channel c: 0 blue, 1 green, 2 red.
int Width(int depth, int c) {
    // Any depth other than 32 is taken as 5-6-5, with the extra bit in green.
    return depth == 32 ? 8 : (c == 1 ? 6 : 5);
}
int Shift(int depth, int c) {
    return depth == 32 ? 8 * c : (c == 0 ? 0 : c == 1 ? 5 : 11);
}
int64_t Max(int depth, int c) {
    return (int64_t{1} << Width(depth, c)) - 1;
}
// The 16-bit word 0xFC00 splits into blue 0, green 32 and red 31.
int64_t Get(int depth, uint32_t v, int c) {
    return (v >> Shift(depth, c)) & Max(depth, c);
}
// Brightness has 8 bits per channel at either depth, so 255 means unchanged for a 5-bit channel
// too.
int64_t Bright(uint32_t bright, int c) {
    return (bright >> (8 * c)) & 0xFF;
}
bool White(uint32_t bright) {
    return (bright & 0xFFFFFF) == 0xFFFFFF;
}

// floor(a / 2^n) for any sign.
int64_t FloorShift(int64_t a, int n) {
    // Plain division truncates toward zero, so negative values are rounded up in magnitude first:
    // -257 by 8 bits gives -((257 + 255) / 256) = -2, not -1.
    int64_t div = int64_t{1} << n;
    return a >= 0 ? a / div : -((-a + div - 1) / div);
}

// The fields are not masked here: a negative or too large value would spill into its neighbours,
// so callers must bring each one into its channel's range first.
uint32_t Pack(int depth, const int64_t v[3], uint32_t top) {
    uint32_t out = top;
    for (int c = 0; c < 3; ++c) out |= static_cast<uint32_t>(v[c]) << Shift(depth, c);
    return out;
}

// Gives the mode that is really drawn, or -1 when the target stays untouched. The cast turns
// negative modes into huge ones, so the one test against 11 refuses both ends. Mode 1 at full
// amount becomes plain mode 0, and modes 1 to 3 at amount 0 draw nothing.
int DrawnMode(int32_t mode, int32_t p) {
    uint32_t m = static_cast<uint32_t>(mode);
    if (m > 11 || (m >= 5 && m <= 9)) return -1;
    if (m == 1 && p == 255) return 0;
    if ((m == 1 || m == 2 || m == 3) && p == 0) return -1;
    return static_cast<int>(m);
}

struct Pixel {
    bool skip;
    bool use_a;  // weighed by its alpha
    bool plain;  // a source without alpha (palettized or direct)
    uint32_t s;  // colour: 32-bit whole pixel or entry, 16-bit word
    int64_t a;
};

// Turns a raw source value into colour, alpha and the skip decision. At 16 bits a pixel with alpha
// holds its colour in the low word and its alpha in bits 16 to 23. With trans set, alpha 0 is
// skipped and 255 goes unweighed; without it even 255 is weighed, and as weights are divided by
// 256, a channel of 255 over 0 ends at 65025 >> 8 = 254.
Pixel Read(const Draw& d, uint32_t raw) {
    Pixel px{false, false, d.kind != kAlpha, 0, 0};
    if (d.kind == kPal) {
        px.skip = d.trans && raw == d.key;
        px.s = d.palette[raw];
    } else if (d.kind == kDirect) {
        px.skip = d.trans && raw == d.key;
        px.s = raw;
    } else {
        px.a = d.depth == 32 ? raw >> 24 : (raw >> 16) & 0xFF;
        px.s = d.depth == 32 ? raw : raw & 0xFFFF;
        if (d.trans) {
            px.skip = px.a == 0;
            px.use_a = px.a != 255;
        } else {
            px.use_a = true;
        }
    }
    return px;
}

// Adds from blue up to red. Masked fields lose their lowest bit, which leaves room for the carry
// from the field below: blue 20 + 20 saturates to 31 and carries, so green 10 + 4 becomes 15. The
// or_term puts a lost bit back if either operand had it.
uint32_t AddFields16(const int64_t q[3], const int64_t d[3], bool or_term, int64_t carry_in,
                     bool mask_blue, int64_t* carry_out) {
    int64_t out[3];
    int64_t carry = carry_in;
    const int64_t low_mask[3] = {mask_blue ? 0x1E : 0x1F, 0x3E, 0x1E};
    for (int c = 0; c < 3; ++c) {
        int64_t max = c == 1 ? 63 : 31;
        int64_t sum = (q[c] & low_mask[c]) + (d[c] & low_mask[c]) + carry;
        int64_t low = (c == 0 && !mask_blue) || !or_term ? 0 : ((q[c] | d[c]) & 1);
        // Green 40 + 30 overflows to 62 without a carry from blue and to 63 with one.
        if (sum > max) {
            // Green keeps its lowest bit; blue and red saturate whole.
            out[c] = c == 1 ? (62 | (sum & 1) | low) : max;
            carry = 1;
        } else {
            out[c] = sum | low;
            carry = 0;
        }
    }
    *carry_out = carry;
    return Pack(16, out, 0);
}

// Subtracts q from d and clamps each field at 0. The red borrow goes back to the caller, which
// feeds it into the second pixel of a pair.
uint32_t SubFields16(const int64_t q[3], const int64_t d[3], int64_t borrow_in, bool force_blue,
                     int64_t* borrow_out) {
    int64_t out[3];
    // Blue is exact, except in a pair's second pixel, whose lowest blue bit carries the first
    // pixel's red borrow.
    int64_t blue = force_blue ? (d[0] | 1) - (q[0] & 0x1E) - borrow_in : d[0] - q[0];
    out[0] = blue < 0 ? 0 : blue;
    // Green drops its lowest bit; red gains 1 unless green borrowed.
    int64_t green = (d[1] & 0x3E) - (q[1] & 0x3E);
    out[1] = green < 0 ? 0 : green;
    int64_t red = (d[2] & 0x1E) - (q[2] & 0x1E);
    out[2] = red < 0 ? 0 : red + (green < 0 ? 0 : 1);
    *borrow_out = red < 0;
    return Pack(16, out, 0);
}

void Split(int depth, uint32_t v, int64_t out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = Get(depth, v, c);
}

}  // namespace

// Turns a graph value g into a weight from 0 to 255 that falls as position grows. With width 255,
// w is 256 and the formula becomes g + 256 - 2 * position: position 0 gives 255 for any g, 128
// gives g itself and 256 gives 0 for g up to 255. A smaller width makes the step between 0 and 255
// steeper.
int Factor(int position, int width, int g) {
    int w = width + 1;
    int v = g * 256 / w + 256 - (65536 / w + 256) * position / 256;
    return std::clamp(v, 0, 255);
}

// Blue is added exactly; green and red drop their lowest bit to make room for the carry. Blue 200
// + 100 gives 255 and a carry, so green 10 + 20 becomes 31. The top byte receives red's carry, not
// the target's old value.
uint32_t Add32(uint32_t q, uint32_t d, bool or_term) {
    int64_t out[3];
    int64_t carry = 0;
    for (int c = 0; c < 3; ++c) {
        int64_t qc = Get(32, q, c), dc = Get(32, d, c);
        int64_t low_mask = c == 0 ? 0xFF : 0xFE;
        int64_t sum = (qc & low_mask) + (dc & low_mask) + carry;
        int64_t low = c == 0 || !or_term ? 0 : ((qc | dc) & 1);
        if (sum > 255) {
            out[c] = 255;
            carry = 1;
        } else {
            out[c] = sum | low;
            carry = 0;
        }
    }
    return Pack(32, out, static_cast<uint32_t>(carry) << 24);
}

uint32_t Add16(uint32_t q, uint32_t d, bool or_term) {
    int64_t qv[3], dv[3], carry;
    Split(16, q, qv);
    Split(16, d, dv);
    return AddFields16(qv, dv, or_term, 0, false, &carry);
}

// A field above blue loses its lowest bit and gains 1 unless the field below borrowed: green 100 -
// 40 gives 61, or 60 after a borrow from blue. The top byte becomes 0.
uint32_t Sub32(uint32_t q, uint32_t d) {
    int64_t out[3];
    bool below_borrowed = false;
    for (int c = 0; c < 3; ++c) {
        int64_t qc = Get(32, q, c), dc = Get(32, d, c);
        if (c == 0) {
            out[c] = dc >= qc ? dc - qc : 0;
            below_borrowed = dc < qc;
        } else {
            int64_t diff = (dc & 0xFE) - (qc & 0xFE);
            out[c] = diff >= 0 ? diff + (below_borrowed ? 0 : 1) : 0;
            below_borrowed = diff < 0;
        }
    }
    return Pack(32, out, 0);
}

uint32_t Sub16(uint32_t q, uint32_t d) {
    int64_t qv[3], dv[3], borrow;
    Split(16, q, qv);
    Split(16, d, dv);
    return SubFields16(qv, dv, 0, false, &borrow);
}

// Tells which blits must be computed in pairs, because a carry or borrow crosses from one 16-bit
// pixel into the next.
bool BlitPairs(const Draw& d) {
    return d.depth == 16 && (d.mode == 2 || d.mode == 3) && d.p == 255 && !d.graph &&
           White(d.bright) && d.kind != kAlpha;
}

// Gives the new target value for one source pixel. On false the target must stay as it is and *out
// has not been written. The kernel matters because blits have shortcuts that round differently
// from the general formulas further down.
bool SourcedPixel(const Draw& draw, Kernel kernel, uint32_t raw, int g, uint32_t d, uint32_t* out) {
    const int mode = DrawnMode(draw.mode, draw.p);
    if (mode < 0) return false;
    const int depth = draw.depth;
    const bool white = White(draw.bright);
    const bool blit = kernel == Kernel::kBlit;
    const uint32_t top = depth == 32 ? d & 0xFF000000 : 0;
    const int64_t p = draw.p;
    const int64_t f = draw.graph ? Factor(draw.graph_position, draw.graph_width, g) : 0;

    // This has to come before Read, which would mark such pixels as weighed by their alpha.
    if (blit && mode == 0 && !draw.graph && white && draw.kind == kAlpha && !draw.trans) {
        *out = depth == 32 ? raw : raw & 0xFFFF;  // copied whole, alpha and all
        return true;
    }
    Pixel px = Read(draw, raw);
    if (px.skip) return false;
    const int64_t a = px.a;

    // The scaling truncates: 31 at brightness 128 gives 3968 / 255 = 15.
    auto bright = [&](int64_t x, int c) { return white ? x : x * Bright(draw.bright, c) / 255; };
    // The product of the weights in use, each out of 256, while factors counts them for the later
    // shift: graph and alpha both at 128 give 16384 / 65536, a quarter. The products need 64 bits,
    // as 255 to the fourth power passes 2^31.
    int64_t weight = 1;
    int factors = 0;
    if (draw.graph) weight *= f, ++factors;
    if (px.use_a) weight *= a, ++factors;

    int64_t dv[3], xv[3], v[3];
    Split(depth, d, dv);
    Split(depth, px.s, xv);

    if (mode == 0) {
        if (factors == 0) {
            // An unscaled pixel is stored with its own top byte; a brightened one takes the
            // target's.
            if (white) {
                *out = px.s;
                return true;
            }
            for (int c = 0; c < 3; ++c) v[c] = bright(xv[c], c);
        } else {
            // Flooring makes small weights uneven: from 100 towards 99 even a weight of 1 gives
            // 99, while towards 101 it stays at 100.
            for (int c = 0; c < 3; ++c)
                v[c] = dv[c] + FloorShift((bright(xv[c], c) - dv[c]) * weight, 8 * factors);
        }
        *out = Pack(depth, v, top);
        return true;
    }
    if (mode == 1) {
        if (blit && !draw.graph && white && px.plain) {
            // Each half loses its lowest bit before the sum, so 31 over 31 gives 15 + 15 = 30.
            if (p == 128) {
                for (int c = 0; c < 3; ++c) v[c] = (dv[c] >> 1) + (xv[c] >> 1);
                *out = Pack(depth, v, 0);
                return true;
            }
            if (depth == 16) {
                // The amount is cut to 63 steps: p = 100 gives w = 25, and 31 over 0 becomes 775 /
                // 63 = 12. Amounts 1 to 3 give w = 0 and leave the channels unchanged.
                int64_t w = p >> 2;
                for (int c = 0; c < 3; ++c) v[c] = (w * xv[c] + (63 - w) * dv[c]) / 63;
                *out = Pack(depth, v, 0);
                return true;
            }
        }
        for (int c = 0; c < 3; ++c) {
            int64_t s = bright(xv[c], c);
            // Without weights, 16-bit division truncates toward zero where the other path floors:
            // a difference of -1 at p = 100 gives 0 here and -1 there.
            if (depth == 16 && factors == 0)
                v[c] = dv[c] + (s - dv[c]) * p / 255;
            else
                v[c] = dv[c] + FloorShift((s - dv[c]) * weight * p, 8 * (factors + 1));
        }
        *out = Pack(depth, v, top);
        return true;
    }
    if (mode == 2 || mode == 3) {
        // The full-amount blit does not put lost low bits back: green 3 + 5 without a carry gives
        // 2 + 4 = 6, while the general path below gives 7.
        if (blit && p == 255 && !draw.graph && white && px.plain) {
            if (mode == 2)
                *out = depth == 32 ? Add32(px.s & 0xFFFFFF, d, false) : Add16(px.s, d, false);
            else
                *out = depth == 32 ? Sub32(px.s & 0xFFFFFF, d) : Sub16(px.s, d);
            return true;
        }
        int64_t q[3];
        for (int c = 0; c < 3; ++c) {
            int64_t x = xv[c];
            // At 32 bits with weights, everything is multiplied first and shifted once, so only
            // one rounding takes place.
            if (depth == 32) {
                q[c] = factors == 0 ? p * bright(x, c) / 255
                                    : (bright(x, c) * weight * p) >> (8 * (factors + 1));
            } else if (draw.graph) {
                // 16-bit channels are rounded in stages: 31 with f = 128 gives 15, then p = 200
                // gives 3000 / 255 = 11, where a single shift by 16 would give 12.
                int64_t t = px.use_a ? (bright(x, c) * f * a) >> 16 : (bright(x, c) * f) >> 8;
                q[c] = p * t / 255;
            } else if (px.use_a) {
                // Without a graph the alpha is applied before the brightness, with one after it;
                // the truncation between them makes the order matter.
                q[c] = p * bright((x * a) >> 8, c) / 255;
            } else {
                q[c] = p * bright(x, c) / 255;
            }
        }
        uint32_t qp = Pack(depth, q, 0);
        if (mode == 2)
            *out = depth == 32 ? Add32(qp, d, true) : Add16(qp, d, true);
        else
            *out = depth == 32 ? Sub32(qp, d) : Sub16(qp, d);
        return true;
    }
    if (mode == 4) {
        // The shift divides by 2^Width rather than by the channel's maximum, so 31 times 31 gives
        // 961 >> 5 = 30. The weights scale the product itself, so a small alpha darkens towards 0
        // instead of towards the target, and p plays no part.
        for (int c = 0; c < 3; ++c)
            v[c] = (dv[c] * bright(xv[c], c) * weight) >> (Width(depth, c) + 8 * factors);
        *out = Pack(depth, v, top);
        return true;
    }
    // 10: towards the inverted source; 11: towards the product with the target.
    for (int c = 0; c < 3; ++c) {
        // Brightness is applied after the inversion, so it dims the inverted colour.
        int64_t goal = mode == 10 ? bright(Max(depth, c) - xv[c], c)
                                  : (bright(xv[c], c) * dv[c]) >> Width(depth, c);
        // Green keeps five more fraction bits of the product here. With both values 10, prod is 50
        // in units of 1/32, about 1.56, where goal has been cut to 1. The shift by 21 removes
        // those 5 bits and 8 each for a and p.
        if (mode == 11 && depth == 16 && c == 1 && !draw.graph && white && px.use_a) {
            int64_t prod = (xv[c] * dv[c]) >> 1;
            v[c] = dv[c] + FloorShift((prod - 32 * dv[c]) * a * p, 21);
        } else if (depth == 16 && factors == 0) {
            v[c] = dv[c] + (goal - dv[c]) * p / 255;
        } else {
            v[c] = dv[c] + FloorShift((goal - dv[c]) * weight * p, 8 * (factors + 1));
        }
    }
    *out = Pack(depth, v, top);
    return true;
}

// Returns false with nothing written if either pixel is skipped; the caller then draws them
// singly, without a carry between them. Any mode but 2 is subtracted, so BlitPairs must have
// approved the draw first.
bool FullAmountPair(const Draw& draw, uint32_t raw0, uint32_t raw1, uint32_t d0, uint32_t d1,
                    uint32_t* out0, uint32_t* out1) {
    Pixel p0 = Read(draw, raw0), p1 = Read(draw, raw1);
    if (p0.skip || p1.skip) return false;
    int64_t s0[3], s1[3], e0[3], e1[3], carry;
    Split(16, p0.s, s0);
    Split(16, p1.s, s1);
    Split(16, d0, e0);
    Split(16, d1, e1);
    if (draw.mode == 2) {
        // The first pixel's red carry takes the place of the second pixel's lowest blue bit.
        *out0 = AddFields16(s0, e0, false, 0, false, &carry);
        *out1 = AddFields16(s1, e1, false, carry, true, &carry);
    } else {
        int64_t borrow;
        *out0 = SubFields16(s0, e0, 0, false, &borrow);
        *out1 = SubFields16(s1, e1, borrow, true, &borrow);
    }
    return true;
}

// The graph is read at the source's coordinates, so it must cover the same pixels as the source.
// The area's right and bottom edges are exclusive.
void Blit(Picture& dest, const Picture& src, int x, int y, const Picture* graph, const Draw& draw,
          const Area& area) {
    int left = std::max(x, area.left), right = std::min(x + src.width, area.right);
    int top = std::max(y, area.top), bottom = std::min(y + src.height, area.bottom);
    for (int ty = top; ty < bottom; ++ty) {
        int v = ty - y;
        for (int tx = left; tx < right; ++tx) {
            int u = tx - x;
            int g = graph ? static_cast<int>(graph->at(u, v)) : 0;
            // Pairs are counted from the clipped left edge, so clipping can change which pixels
            // belong together. After a refused pair the second pixel sits at an odd offset and is
            // drawn alone too, as is the last pixel of an odd width.
            if (BlitPairs(draw) && tx + 1 < right && DrawnMode(draw.mode, draw.p) >= 0 &&
                (tx - left) % 2 == 0) {
                uint32_t o0, o1;
                if (FullAmountPair(draw, src.at(u, v), src.at(u + 1, v), dest.at(tx, ty),
                                   dest.at(tx + 1, ty), &o0, &o1)) {
                    dest.at(tx, ty) = o0;
                    dest.at(tx + 1, ty) = o1;
                    ++tx;
                    continue;
                }
            }
            uint32_t out;
            if (SourcedPixel(draw, Kernel::kBlit, src.at(u, v), g, dest.at(tx, ty), &out))
                dest.at(tx, ty) = out;
        }
    }
}

// Corners given in reverse order mirror the picture along that axis. An unmirrored rectangle of
// the source's own size goes to Blit and so gets its shortcuts and pairs.
void Stretch(Picture& dest, const Picture& src, const int rect[4], const Picture* graph,
             const Draw& draw, const Area& area) {
    int x1 = rect[0], y1 = rect[1], x2 = rect[2], y2 = rect[3];
    bool mx = x1 > x2, my = y1 > y2;
    if (mx) std::swap(x1, x2);
    if (my) std::swap(y1, y2);
    int64_t w = x2 - x1, h = y2 - y1;
    // An empty rectangle draws nothing, and the scales below never become 0 on its account.
    if (w == 0 || h == 0) return;
    if (w == src.width && h == src.height && !mx && !my) {
        Blit(dest, src, x1, y1, graph, draw, area);
        return;
    }
    // Target pixels per source pixel in 16.16 fixed point: a source 2 wide drawn 4 wide gives
    // 131072, and offsets 0 to 3 read columns 0, 0, 1, 1. The scale is rounded down, yet for
    // sources up to 65536 pixels the last offset still falls inside.
    int64_t xscale = w * 65536 / src.width, yscale = h * 65536 / src.height;
    for (int ty = std::max(y1, area.top); ty < std::min(y2, area.bottom); ++ty) {
        int64_t sv = (ty - y1) * int64_t{65536} / yscale;
        if (my) sv = src.height - 1 - sv;
        for (int tx = std::max(x1, area.left); tx < std::min(x2, area.right); ++tx) {
            int64_t su = (tx - x1) * int64_t{65536} / xscale;
            if (mx) su = src.width - 1 - su;
            int g = graph ? static_cast<int>(graph->at(su, sv)) : 0;
            uint32_t out;
            if (SourcedPixel(draw, Kernel::kSourced, src.at(su, sv), g, dest.at(tx, ty), &out))
                dest.at(tx, ty) = out;
        }
    }
}

bool FlatPixel(int depth, int32_t mode32, int32_t p, uint32_t bright, bool triangle, uint32_t color,
               uint32_t d, uint32_t* out) {
    int mode = DrawnMode(mode32, p);
    if (mode < 0) return false;
    int64_t c[3], dv[3], v[3];
    Split(depth, color, c);
    Split(depth, d, dv);
    for (int ch = 0; ch < 3; ++ch) {
        // The two divisions differ as soon as any channel is below 255: a channel of 200 whose own
        // brightness is 255 stays 200 in a triangle but becomes 51000 >> 8 = 199 elsewhere.
        if (triangle)
            c[ch] = c[ch] * Bright(bright, ch) / 255;
        else if (!White(bright))
            c[ch] = (c[ch] * Bright(bright, ch)) >> 8;
    }
    uint32_t top = depth == 32 ? d & 0xFF000000 : 0;
    // Mode 0 takes the top byte from the colour; the blends further down keep the target's.
    if (mode == 0) {
        *out = Pack(depth, c, depth == 32 ? color & 0xFF000000 : 0);
        return true;
    }
    if (mode == 2 || mode == 3) {
        int64_t q[3];
        for (int ch = 0; ch < 3; ++ch) q[ch] = p * c[ch] / 255;
        uint32_t qp = Pack(depth, q, 0);
        if (mode == 2)
            *out = depth == 32 ? Add32(qp, d, true) : Add16(qp, d, true);
        else
            *out = depth == 32 ? Sub32(qp, d) : Sub16(qp, d);
        return true;
    }
    for (int ch = 0; ch < 3; ++ch) {
        int64_t goal = mode == 1    ? c[ch]
                       : mode == 10 ? Max(depth, ch) - c[ch]
                                    : (dv[ch] * c[ch]) >> Width(depth, ch);
        // Mode 4 ignores p. At 32 bits the division by 256 stops short of the goal even at p =
        // 255: from 0 towards 255 it reaches 254, while the 16-bit division by 255 arrives
        // exactly.
        if (mode == 4)
            v[ch] = goal;
        else if (depth == 32)
            v[ch] = dv[ch] + FloorShift((goal - dv[ch]) * p, 8);
        else
            v[ch] = dv[ch] + (goal - dv[ch]) * p / 255;
    }
    *out = Pack(depth, v, top);
    return true;
}

namespace {

// Truncation toward zero; a value outside the int range, or NaN, gives the lowest int.
int32_t TruncateToInt(double v) {
    // Both comparisons are false for NaN, so the negated test catches it as well; the cast of such
    // a value would be undefined.
    if (!(std::trunc(v) >= INT32_MIN && std::trunc(v) <= INT32_MAX)) return INT32_MIN;
    return static_cast<int32_t>(std::trunc(v));
}

// Walks the longer axis and leaves out the end point. The error starts at 0, so the minor axis
// moves only after a full n has built up: (0,0) to (4,2) gives (0,0), (1,0), (2,1), (3,1). Equal
// lengths count as x-major.
Points Step(int64_t x, int64_t y, int64_t x2, int64_t y2) {
    Points out;
    const int64_t dx = x2 - x, dy = y2 - y;
    if (dx == 0 && dy == 0) return out;
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const int64_t n = x_major ? std::abs(dx) : std::abs(dy);
    const int64_t minor = x_major ? std::abs(dy) : std::abs(dx);
    int64_t e = 0;
    for (int64_t i = 0; i < n; ++i) {
        out.push_back({static_cast<int>(x), static_cast<int>(y)});
        e += minor;
        if (x_major)
            x += sx;
        else
            y += sy;
        if (e >= n) {
            if (x_major)
                y += sy;
            else
                x += sx;
            e -= n;
        }
    }
    return out;
}

}  // namespace

Points LinePixels(int x1, int y1, int x2, int y2, const Area& a) {
    if (std::max(y1, y2) < a.top || std::min(y1, y2) >= a.bottom || std::min(x1, x2) >= a.right ||
        std::max(x1, x2) < a.left)
        return {};
    // Slopes and offsets come from the unclipped ends and must be fixed before the ends move, so
    // that each cut lies on the original line.
    const double kx =
        y1 != y2 ? (static_cast<double>(x2) - x1) / (static_cast<double>(y2) - y1) : 0.0;
    const double ky =
        x1 != x2 ? (static_cast<double>(y2) - y1) / (static_cast<double>(x2) - x1) : 0.0;
    const double bx = x1 - kx * y1, by = y1 - ky * x1;
    auto y_at = [&](int x) { return TruncateToInt(by + ky * x); };
    auto x_at = [&](int y) { return TruncateToInt(bx + kx * y); };
    if (x1 < a.left) {
        x1 = a.left;
        y1 = y_at(a.left);
    } else if (x1 >= a.right) {
        x1 = a.right - 1;
        y1 = y_at(a.right - 1);
    }
    // The second end is cut to one pixel outside the area, because Step leaves it out and the edge
    // pixel would otherwise be lost.
    if (x2 < a.left) {
        x2 = a.left - 1;
        y2 = y_at(a.left - 1);
    } else if (x2 >= a.right) {
        x2 = a.right;
        y2 = y_at(a.right);
    }
    // The x cuts may have moved y, so the y test follows them and recomputes x from the original
    // line.
    if (y1 < a.top) {
        y1 = a.top;
        x1 = x_at(a.top);
    } else if (y1 >= a.bottom) {
        y1 = a.bottom - 1;
        x1 = x_at(a.bottom - 1);
    }
    if (y2 < a.top) {
        y2 = a.top - 1;
        x2 = x_at(a.top - 1);
    } else if (y2 >= a.bottom) {
        y2 = a.bottom;
        x2 = x_at(a.bottom);
    }
    // Recomputed coordinates can still land outside, so the ends are clamped. Step reaches the
    // second end's coordinates only after storing its last pixel, so the points stay inside the
    // area. The area must be at least one pixel wide and high for these bounds to be in order.
    x1 = std::clamp(x1, a.left, a.right - 1);
    y1 = std::clamp(y1, a.top, a.bottom - 1);
    x2 = std::clamp(x2, a.left - 1, a.right);
    y2 = std::clamp(y2, a.top - 1, a.bottom);
    return Step(x1, y1, x2, y2);
}

// Tells exactly, without rounding, whether the segment between two pixel centres meets the squares
// of the area's pixels. A segment of no length, or an empty area, gives false.
bool LineCrossesArea(int x1, int y1, int x2, int y2, const Area& a) {
    // Doubled, pixel centres are even and the squares' edges odd: an end point never lies on an
    // edge, so leaving out the second one matters only when it is the first.
    const int64_t ax = 2 * int64_t{x1}, ay = 2 * int64_t{y1};
    const int64_t bx = 2 * int64_t{x2}, by = 2 * int64_t{y2};
    // For left 0 and right 4 the edges are -1 and 7: the last pixel, 3, has its centre at 6 and
    // covers 5 to 7.
    const int64_t l = 2 * int64_t{a.left} - 1, t = 2 * int64_t{a.top} - 1;
    const int64_t r = 2 * int64_t{a.right} - 1, b = 2 * int64_t{a.bottom} - 1;
    if ((ax == bx && ay == by) || l >= r || t >= b) return false;
    // Which side of the segment's line the point (x, y) lies on.
    auto side = [&](int64_t x, int64_t y) {
        // Doubled coordinates can differ by almost 2^33, so their products would not fit in 64
        // bits.
        const __int128 c =
            static_cast<__int128>(bx - ax) * (y - ay) - static_cast<__int128>(by - ay) * (x - ax);
        return (c > 0) - (c < 0);
    };
    // The segment and the open inside of the rectangle are apart when the projection on either
    // axis, or on the segment's normal, holds them apart, touching allowed.
    const bool apart_in_x = std::max(ax, bx) <= l || std::min(ax, bx) >= r;
    const bool apart_in_y = std::max(ay, by) <= t || std::min(ay, by) >= b;
    const int s[4] = {side(l, t), side(r, t), side(l, b), side(r, b)};
    const bool apart_across = std::all_of(s, s + 4, [](int v) { return v >= 0; }) ||
                              std::all_of(s, s + 4, [](int v) { return v <= 0; });
    if (!apart_in_x && !apart_in_y && !apart_across) return true;
    // Without an end point on an edge, the segment can touch the rectangle without entering it
    // only at a corner, and of the four only the top-left one belongs to the squares.
    return side(l, t) == 0 && std::min(ax, bx) < l && l < std::max(ax, bx) &&
           std::min(ay, by) < t && t < std::max(ay, by);
}

}  // namespace reference
