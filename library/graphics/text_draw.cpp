// Text drawing and measuring over the fonts' glyph caches.
#include "library/graphics/text_draw.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/glyph_cache.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/masks.h"
#include "library/graphics/render_state_cache.h"
#include "library/softrender/clip_rect.h"
#include "library/softrender/memimg.h"
#include "library/softrender/soft_render.h"
#include "library/system/base_helpers.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// Texts up to this length do without an allocation, both in DrawTextFormat's buffer and in
// DrawTextCore's character list.
constexpr int kStaticTextBytes = 256;
constexpr int kMaxFormattedTextBytes = 65535;

// A double has at most 1074 digits after the point; more only add zeros, and past the buffer's
// end nothing shows.
constexpr int kMaxDecimalDigits = 1074;

bool DrawingSuspended() {
    return g_Graphics.started == 0;
}

// The pen truncated; far beyond the int range it only needs to stay far.
int64_t PenStep(double pen) {
    constexpr double kFar = 1e15;
    // Written as a negated comparison so that a NaN also ends here; casting one to an integer is
    // undefined. The limit of 1e15 leaves ample room to add coordinates and offsets in 64 bits.
    if (!(pen > -kFar)) return -static_cast<int64_t>(kFar);
    if (pen > kFar) return static_cast<int64_t>(kFar);
    return static_cast<int64_t>(pen);
}

// Each colour is kept in two forms: the screen format for glyphs written into memory surfaces, and
// a packed tint for glyphs drawn from the cache graphs.
struct TextColors {
    uint32_t color;  // screen format, filler bits cleared
    uint32_t edge;
    uint32_t color_tint;  // 0xFFRRGGBB
    uint32_t edge_tint;
};

// Scales each channel by the current draw brightness before both forms are made, so later steps
// must not apply the brightness again. A red of 200 under a brightness of 128 becomes 200 * 128 /
// 255 = 100; 255 leaves it unchanged.
void ConvertColor(uint32_t value, uint32_t filler, uint32_t* out, uint32_t* tint) {
    int r, g, b;
    SplitColorValue(value, &r, &g, &b);
    const uint32_t bright = g_DrawState.draw_bright;
    r = r * static_cast<int>((bright >> 16) & 0xFF) / 255;
    g = g * static_cast<int>((bright >> 8) & 0xFF) / 255;
    b = b * static_cast<int>(bright & 0xFF) / 255;
    *out = MakeColorValue(r, g, b) & ~filler;
    *tint = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

TextColors ConvertColors(uint32_t color, uint32_t edge) {
    TextColors c;
    // The bits that are set even in black carry no colour. Clearing them lets Shade put its own
    // alpha there.
    const uint32_t filler = MakeColorValue(0, 0, 0);
    ConvertColor(color, filler, &c.color, &c.color_tint);
    ConvertColor(edge, filler, &c.edge, &c.edge_tint);
    return c;
}

// ---- Memory caches: glyph cells written straight into a MEMIMG

enum class TargetKind { k8, k16, k16Alpha, k32 };

// Reads one value of a glyph cell from the font's bitmap. One-bit cells hold eight pixels a byte
// with the leftmost in the top bit: column 10 is byte 1, shifted down by 5. The other cells hold
// one byte a pixel. Columns start at the row's first byte, so a cell is found by its top row
// alone.
struct MemoryCell {
    const uint8_t* bits;
    int line;
    int top;  // first row of the cell
    bool one_bit;
    int Value(int i, int j) const {
        const uint8_t* row = bits + static_cast<intptr_t>(top + j) * line;
        return one_bit ? (row[i >> 3] >> (7 - (i & 7))) & 1 : row[i];
    }
};

// Where a glyph pixel lands: horizontally (left + i, top + j); vertically, turned clockwise,
// (bx - 1 - j, by + i).
struct GlyphPlacement {
    // Selects which pair below is read. The positions are 64-bit so that a pen far outside the
    // surface does not wrap back onto it; bx is one past the rightmost column, where glyph row 0
    // lands.
    bool vertical;
    int64_t left, top;  // horizontal
    int64_t bx, by;     // vertical
};

// Blends in 8-bit fixed point: t = 0 gives the edge and t = 256 exactly the text. From 0 to 255
// with t = 128 the result is 127.
int Mix(int edge, int text, int t) {
    return edge + (((text - edge) * t) >> 8);
}

// One pixel rule per (font type, target), picked once per glyph; returns false for no ink.
template <TargetKind K>
struct Pixel {
    static void Put(uint8_t* p, uint32_t v) {
        if constexpr (K == TargetKind::k8) {
            *p = static_cast<uint8_t>(v);
        } else if constexpr (K == TargetKind::k16) {
            // Copied rather than stored through a cast pointer, so the address needs no alignment
            // and no aliasing rule is broken.
            uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(p, &w, 2);
        } else {
            std::memcpy(p, &v, 4);
        }
    }
    static uint32_t Get(const uint8_t* p) {
        // Cleared first because the narrower targets fill just the low bytes.
        uint32_t v = 0;
        std::memcpy(&v, p, K == TargetKind::k8 ? 1 : K == TargetKind::k16 ? 2 : 4);
        return v;
    }
};

// Turns a cell value into a target pixel. Type 0 cells are ink or nothing; type 1 marks the body
// as 1 and the edge as 2; type 2 holds a level; the remaining type packs the body level in the low
// four bits and the edge level in the high four. When it returns false, out is unset and must not
// be used.
template <TargetKind K>
bool Shade(uint32_t type, int v, const TextColors& c, bool alpha_target, uint8_t* p,
           uint32_t* out) {
    // A 16-bit target with alpha keeps it in bits 16 to 23, above the colour. A 32-bit target gets
    // the top byte set only when its base says it has alpha.
    const uint32_t opaque = K == TargetKind::k16Alpha                ? 0xFF0000u
                            : (K == TargetKind::k32 && alpha_target) ? 0xFF000000u
                                                                     : 0u;
    switch (type) {
        case 0:
            if (!v) return false;
            *out = (K == TargetKind::k16Alpha ? (c.color & 0xFFFF) : c.color) | opaque;
            return true;
        case 1:
            if (v == 1) {
                *out = (K == TargetKind::k16Alpha ? (c.color & 0xFFFF) : c.color) | opaque;
            } else if (v == 2) {
                uint32_t e = K == TargetKind::k32 ? (c.edge & 0xFFFFFF) : c.edge;
                *out = (K == TargetKind::k16Alpha ? (e & 0xFFFF) : e) | opaque;
            } else {
                return false;
            }
            return true;
        case 2:
            // The level becomes alpha in steps of 16, leaving the colour unmixed: level 8 is
            // stored as 128 in either format, as 8 * 16 or as 8 shifted up by 28.
            if (v <= 0) return false;
            if constexpr (K == TargetKind::k16Alpha) {
                *out = (c.color & 0xFFFF) | uint32_t(v * 16) << 16;
                return true;
            } else if constexpr (K == TargetKind::k32) {
                *out = c.color | uint32_t(v) << 28;
                return true;
            }
            return false;  // no alpha to carry the level
        default: {
            if constexpr (K != TargetKind::k16Alpha && K != TargetKind::k32) return false;
            // A value of 0x3A means body level 10 over edge level 3.
            int b = v & 0x0F, e = (v >> 4) & 0x0F;
            uint32_t color, alpha;
            if (b == 0 && e == 0) return false;
            if (b == 0) {
                color = c.edge;
                alpha = uint32_t(e * 16);
            } else if (b == 15) {
                // A full body hides the edge completely, so it skips the mixing and gets full
                // alpha.
                color = c.color;
                alpha = 255;
            } else {
                // The body lies over the edge: its own share is b * 16, and the edge fills what
                // the body leaves. For b = 8 and e = 10, alpha is 10 * 7 + 128 = 198 and t is
                // 32768 / 198 = 165, about 64 percent text colour. With b from 1 to 14, alpha is
                // never 0, so the division holds, and never above 239, so it fits a byte.
                int a = e * (15 - b) + b * 16;
                int t = (b * 4096) / a;
                alpha = uint32_t(a);
                if constexpr (K == TargetKind::k16Alpha) {
                    int r = Mix((c.edge >> 11) & 0x1F, (c.color >> 11) & 0x1F, t);
                    int g = Mix((c.edge >> 5) & 0x3F, (c.color >> 5) & 0x3F, t);
                    int bl = Mix(c.edge & 0x1F, c.color & 0x1F, t);
                    color = uint32_t(r) << 11 | uint32_t(g) << 5 | uint32_t(bl);
                } else {
                    int r = Mix((c.edge >> 16) & 0xFF, (c.color >> 16) & 0xFF, t);
                    int g = Mix((c.edge >> 8) & 0xFF, (c.color >> 8) & 0xFF, t);
                    int bl = Mix(c.edge & 0xFF, c.color & 0xFF, t);
                    color = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(bl);
                }
            }
            // The 16-bit alpha format keeps the target's top byte, which is why Shade is given the
            // pixel's address.
            if constexpr (K == TargetKind::k16Alpha) {
                *out = (color & 0xFFFF) | alpha << 16 | (Pixel<K>::Get(p) & 0xFF000000u);
            } else {
                *out = (color & 0xFFFFFF) | alpha << 24;
            }
            return true;
        }
    }
}

// Walks the target pixels and works back to the glyph pixel for each, so clipping costs nothing
// and a turned glyph leaves no holes. The rectangle must already be clipped to both surface and
// glyph, since nothing is tested inside. With trans set, pixels without ink stay; otherwise they
// become 0.
template <TargetKind K>
void WriteGlyph(MEMIMG* target, const int32_t* rect, const GlyphPlacement& at,
                const MemoryCell& cell, uint32_t type, const TextColors& c, int trans) {
    const MemImgBase* base = target->base;
    const int bpp = MemImgBytesPerPixel(base);
    const bool alpha_target = base->alpha != 0;
    for (int y = rect[1]; y < rect[3]; ++y) {
        uint8_t* row = target->pixels + static_cast<intptr_t>(y) * base->pitch;
        for (int x = rect[0]; x < rect[2]; ++x) {
            // Inside the clipped rectangle these are glyph pixels.
            const int i = static_cast<int>(at.vertical ? y - at.by : x - at.left);
            // Turned, with bx = 100 and by = 50, the target pixel (95, 52) reads column 2 of glyph
            // row 4.
            const int j = static_cast<int>(at.vertical ? at.bx - 1 - x : y - at.top);
            uint8_t* p = row + static_cast<intptr_t>(x) * bpp;
            uint32_t out;
            if (Shade<K>(type, cell.Value(i, j), c, alpha_target, p, &out))
                Pixel<K>::Put(p, out);
            else if (!trans)
                Pixel<K>::Put(p, 0);
        }
    }
}

// Picks the writer for a surface, refusing those with no pixels or an unsuitable kind. The kind
// may be set even when the result is false, so callers must go by the result.
bool TargetKindOf(const MEMIMG* target, TargetKind* kind) {
    if (!target || !IsValidMemImg(target) || !target->pixels) return false;
    const MemImgBase* base = target->base;
    switch (MemImgBytesPerPixel(base)) {
        case 1:
            *kind = TargetKind::k8;
            return base->kind != kMemImgValue8;
        case 2:
            *kind = TargetKind::k16;
            return base->kind == kMemImg16;
        // Four bytes a pixel on a 16-bit kind means 16-bit colour with alpha held above it.
        case 4:
            *kind = base->kind == kMemImg16 ? TargetKind::k16Alpha : TargetKind::k32;
            return base->kind == kMemImg16 || base->kind == kMemImg32;
        default:
            return false;
    }
}

void DrawMemoryGlyph(const FontRecord* rec, const GlyphCacheSlot* slot, MEMIMG* target,
                     const int32_t* clip, int trans, const GlyphPlacement& at, int w, int h,
                     const TextColors& c) {
    TargetKind kind;
    if (!TargetKindOf(target, &kind)) return;
    int32_t rect[4];
    if (at.vertical) {
        // The corners are brought into the int range for clipping, while WriteGlyph keeps counting
        // from the 64-bit placement. A glyph at left = -3 cut to start at 0 therefore begins with
        // its column 3, not its column 0.
        rect[0] = HeldToInt(at.bx - h), rect[1] = HeldToInt(at.by), rect[2] = HeldToInt(at.bx),
        rect[3] = HeldToInt(at.by + w);
    } else {
        rect[0] = HeldToInt(at.left), rect[1] = HeldToInt(at.top), rect[2] = HeldToInt(at.left + w),
        rect[3] = HeldToInt(at.top + h);
    }
    if (clip) ClipRect(rect, clip);
    // Whatever the clip, never past the surface.
    const int32_t bounds[4] = {0, 0, target->width, target->height};
    ClipRect(rect, bounds);
    if (rect[0] >= rect[2] || rect[1] >= rect[3]) return;
    int gx, gy;
    // Only the row origin is used: MemoryCell counts columns from the start of the row.
    GetGlyphCellOrigin(rec, slot->cell_index, &gx, &gy);
    // Only the edge and anti-alias bits say how the cells were written.
    const uint32_t type = rec->font_type & (kFontTypeEdge | kFontTypeAntialias);
    const MemoryCell cell{rec->memory_bitmap, rec->memory_line_bytes, gy, type == 0};
    switch (kind) {
        case TargetKind::k8:
            WriteGlyph<TargetKind::k8>(target, rect, at, cell, type, c, trans);
            break;
        case TargetKind::k16:
            WriteGlyph<TargetKind::k16>(target, rect, at, cell, type, c, trans);
            break;
        case TargetKind::k16Alpha:
            WriteGlyph<TargetKind::k16Alpha>(target, rect, at, cell, type, c, trans);
            break;
        case TargetKind::k32:
            WriteGlyph<TargetKind::k32>(target, rect, at, cell, type, c, trans);
            break;
    }
}

// ---- Texture caches: glyph cells drawn from the cache graph

void SetDrawAreaClipped(const int32_t* wanted, const int32_t* saved) {
    // Cut to the saved area first, so a narrowed area never shows more than the caller's own draw
    // area allowed.
    int32_t r[4] = {wanted[0], wanted[1], wanted[2], wanted[3]};
    ClipRect(r, saved);
    SetDrawArea(r[0], r[1], r[2], r[3], nullptr);
}

// Whether a glyph box at (left, top) reaches into the draw area.
bool ReachesDrawArea(int64_t left, int64_t top, int w, int h) {
    // A box that merely touches an edge does not count: left = 90 with w = 10 ends at 100 and
    // misses an area that starts there.
    const int32_t* area = g_DrawState.draw_area;
    return left < area[2] && left + w > area[0] && top < area[3] && top + h > area[1];
}

void DrawTextureGlyph(const FontRecord* rec, const GlyphCacheSlot* slot, int x, int y, double pen,
                      int vertical, bool scaled, double xs, double ys, const TextColors& c) {
    int sx, sy;
    GetGlyphCellOrigin(rec, slot->cell_index, &sx, &sy);
    const int w = slot->width, h = slot->height;
    const bool edged = (rec->font_type & kFontTypeEdge) != 0;
    const int64_t pen_i = PenStep(pen);
    int cache_w = 0, cache_h = 0;
    GetGraphSize(rec->cache_graph, &cache_w, &cache_h);

    // Edged fonts are drawn twice, first the edge from its own graph and then the body over it;
    // fonts without an edge start at the second pass.
    for (int pass = edged ? 0 : 1; pass < 2; ++pass) {
        const bool edge_pass = pass == 0;
        const int graph = edge_pass ? rec->edge_graph : rec->cache_graph;
        // The tint already contains the draw brightness and replaces it for the pass. It is not
        // put back here: DrawTextCore does that once the whole string is drawn.
        SetTintPacked((edge_pass ? c.edge_tint : c.color_tint) & 0xFFFFFF);
        if (!vertical && !scaled) {
            const int64_t left = x + pen_i + slot->x_offset, top = int64_t{y} + slot->y_offset;
            // Only a glyph that reaches the draw area has a place in the int range.
            if (ReachesDrawArea(left, top, w, h))
                DrawGraphPart(static_cast<int>(left), static_cast<int>(top), sx, sy, w, h, graph, 1,
                              0);
            continue;
        }
        if (!vertical) {
            // The pen was scaled as DrawTextCore advanced it, so only the glyph's own offset and
            // size are multiplied here.
            float x1 = static_cast<float>(x + pen + slot->x_offset * xs);
            float y1 = static_cast<float>(y + slot->y_offset * ys);
            DrawScaledGraphPart(x1, y1, x1 + static_cast<float>(w * xs),
                                y1 + static_cast<float>(h * ys), sx, sy, w, h, graph, 1);
            continue;
        }
        // Vertical glyphs are cut out by narrowing the draw area, so both the area and the
        // requested area are kept to be put back after the draw.
        int32_t saved[4];
        std::memcpy(saved, g_DrawState.draw_area, sizeof saved);
        int32_t saved_request[4];
        std::memcpy(saved_request, g_DrawState.requested_area, sizeof saved_request);
        if (!scaled) {
            // Turned clockwise, the glyph's top faces right: its height runs leftwards from bx and
            // its width downwards from by. The area is one pixel wider on both sides across the
            // line.
            const int64_t bx = int64_t{x} + rec->font_height - slot->y_offset;
            const int64_t by = y + pen_i + slot->x_offset;
            const int32_t narrow[4] = {HeldToInt(bx - h - 1), HeldToInt(by), HeldToInt(bx + 1),
                                       HeldToInt(by + w)};
            SetDrawAreaClipped(narrow, saved);
            const float wg = static_cast<float>(edge_pass ? cache_w / 2 : cache_w);
            // The whole graph is drawn turned, shifted so that the wanted cell falls on (bx, by),
            // and the narrowed area hides the other cells. With the cell at (64, 32) and bx = 100,
            // by = 50, the quad's corner lies at (132, -14), before the half pixel: 32 to the left
            // and 64 down from it is (100, 50).
            const float fx = static_cast<float>(bx + sy) - 0.5f,
                        fy = static_cast<float>(by - sx) - 0.5f;
            const float hh = static_cast<float>(cache_h);
            if (!g_DrawState.draw_area_empty)
                DrawGraphQuadF(fx, fy, fx, fy + wg, fx - hh, fy + wg, fx - hh, fy, graph, 1);
        } else {
            if (!edge_pass) SetDrawFilterMode(1);
            const double bx = x + (rec->font_height - slot->y_offset) * xs;
            const double by = y + pen + slot->x_offset * ys;
            const double across = h * xs, down = w * ys;
            // Widened by a pixel on each side in 64 bits, so the extra step cannot overflow at the
            // ends of the int range.
            const int32_t narrow[4] = {HeldToInt(int64_t{DoubleToInt(bx - across)} - 1),
                                       DoubleToInt(by), HeldToInt(int64_t{DoubleToInt(bx)} + 1),
                                       DoubleToInt(by + down)};
            SetDrawAreaClipped(narrow, saved);
            // Scaled glyphs are drawn from a temporary graph of the one cell. It is deleted within
            // the pass; if it cannot be made the glyph is skipped, and the draw area is still
            // restored below.
            int sub = MakeSubGraph(sx, sy, w, h, graph);
            const float fx = static_cast<float>(bx) - 0.5f, fy = static_cast<float>(by) - 0.5f;
            const float fa = static_cast<float>(across), fd = static_cast<float>(down);
            if (sub != -1 && !g_DrawState.draw_area_empty)
                DrawGraphQuadF(fx, fy, fx, fy + fd, fx - fa, fy + fd, fx - fa, fy, sub, 1);
            if (sub != -1) DeleteGraph(sub);
        }
        SetDrawArea(saved[0], saved[1], saved[2], saved[3], nullptr);
        // Comes after SetDrawArea, so whatever that call leaves in the requested area is replaced.
        std::memcpy(g_DrawState.requested_area, saved_request, sizeof saved_request);
    }
}

// The box that a string's glyph pixels cover, from its start point; left >= right when none.
struct TextInk {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    double advance = 0.0;  // the walk's whole advance, unheld by the int range
    void Add(int64_t l, int64_t t, int64_t r, int64_t b) {
        // The first box replaces the starting zeros instead of joining them, or each result would
        // also take in the start point. This relies on callers adding no empty boxes, as
        // DrawTextCore ensures.
        const bool first = right <= left;
        left = first ? l : std::min(left, l);
        top = first ? t : std::min(top, t);
        right = first ? r : std::max(right, r);
        bottom = first ? b : std::max(bottom, b);
    }
};

int DrawTextCore(int mode, int x, int y, uint8_t scaled, double x_scale, double y_scale,
                 const char* text, uint32_t color, MEMIMG* target, const int32_t* clip, int trans,
                 int font, uint32_t edge_color, int length, int vertical, int* size, TextInk* ink);

// The text rectangle that the subtract emulation, the mask and the front screen's update work
// on. It spans the font's line height, which for edged fonts is taller than the size the
// rectangle was once cut to, and holds the ink of glyphs that reach past the line (a stroke
// hinted above the ascent).
void TextRectangle(int x, int y, int font, const FontRecord* rec, const char* text,
                   uint32_t edge_color, int vertical, int32_t* rect) {
    // Starts with a strip one line thick that runs from the start point to the far side of the
    // draw area, then widens it by the measured ink. A text without ink, or one that cannot be
    // measured, keeps the plain strip.
    const int64_t extent = int64_t{std::max(GetFontSizeToHandle(font), rec->font_height)} + 3;
    if (vertical) {
        rect[0] = x, rect[1] = y, rect[2] = HeldToInt(x + extent),
        rect[3] = g_DrawState.draw_area[3];
    } else {
        rect[0] = x, rect[1] = y, rect[2] = g_DrawState.draw_area[2],
        rect[3] = HeldToInt(y + extent);
    }
    TextInk ink;
    int size[2] = {-1, -1};
    // Mode 0 walks the text without drawing. The ink comes back relative to the start point, hence
    // the x and y added below.
    DrawTextCore(0, x, y, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, font, edge_color, -1, vertical,
                 size, &ink);
    if (ink.right <= ink.left) return;
    rect[0] = HeldToInt(std::min<int64_t>(rect[0], x + ink.left));
    rect[1] = HeldToInt(std::min<int64_t>(rect[1], y + ink.top));
    rect[2] = HeldToInt(std::max<int64_t>(rect[2], x + ink.right));
    rect[3] = HeldToInt(std::max<int64_t>(rect[3], y + ink.bottom));
}

}  // namespace

int DrawTextAt(int x, int y, const char* text, uint32_t color, uint32_t edge_color) {
    if (GraphicsNotStarted("DrawTextAt")) return -1;
    // Must run before the default handle is read.
    RefreshDefaultFont();
    return DrawTextToHandle(x, y, text, color, g_FontSystem.default_handle, edge_color, 0);
}

int DrawIntegerAt(int x, int y, int value, int radix, uint32_t color, uint32_t edge_color) {
    if (GraphicsNotStarted("DrawIntegerAt")) return -1;
    RefreshDefaultFont();
    // Other radixes have no digits to write.
    if (radix < 2 || radix > 36)
        return WriteLogFormat("基数 %d は 2 から 36 の範囲にありません in DrawIntegerAt", radix);
    // Radix 2 needs the most room: 32 digits, a sign and the terminator make 34 bytes.
    char text[52];
    IntToText(value, text, radix);
    return DrawTextToHandle(x, y, text, color, g_FontSystem.default_handle, edge_color, 0);
}

int DrawDecimalAt(int x, int y, double value, int digits, uint32_t color, uint32_t edge_color) {
    if (GraphicsNotStarted("DrawDecimalAt")) return -1;
    RefreshDefaultFont();
    return DrawDecimalToHandle(x, y, value, digits, color, g_FontSystem.default_handle, edge_color);
}

int DrawDecimalToHandle(int x, int y, double value, int digits, uint32_t color, int font,
                        uint32_t edge_color) {
    if (GraphicsNotStarted("DrawDecimalToHandle")) return -1;
    char format[16];
    // Builds the format for the next call: 3 digits give "%.3f", and the clamp keeps the longest,
    // "%.1074f", well within the 16 bytes.
    FormatString(format, "%%.%df", std::clamp(digits, 0, kMaxDecimalDigits));
    // Very large values or many digits are cut at the buffer's end.
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return DrawTextToHandle(x, y, text, color, font, edge_color, 0);
}

// Routes a text to the texture or the memory cache and sets up what the current drawing state
// needs around it. Empty text or an empty draw area counts as success. The font record is looked
// up again after the wait, so no pointer from before it may be used past that point.
int DrawTextToHandle(int x, int y, const char* text, uint32_t color, int font, uint32_t edge_color,
                     int vertical) {
    if (GraphicsNotStarted("DrawTextToHandle")) return -1;
    if (!text || !*text || g_DrawState.draw_area_empty) return 0;
    const FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return WriteLog("フォントハンドル値が異常です\n");
    const bool texture = rec->texture_cache != 0;
    WaitWhileInactive();
    // A restore while waiting re-makes every font; the handle stays, the record may not.
    rec = GetFontRecordToHandle(font);
    if (!rec) return WriteLog("フォントハンドル値が異常です\n");

    const DrawState& ds = g_DrawState;
    const int masking = IsMaskDrawingActive();
    int32_t rect[4] = {0, 0, 0, 0};
    // The rectangle is worked out only in these cases and otherwise stays zero; the mask and
    // emulation steps below run only when it has been set.
    if ((ds.blend_mode == 3 && texture) || masking || ds.draw_target == -4) {
        TextRectangle(x, y, font, rec, text, edge_color, vertical, rect);
        // Leaves before BeginMaskDraw, so a mask pass is never begun without its matching end.
        if (x >= ds.draw_area[2]) return 0;
        if (masking) BeginMaskDraw(rect[0], rect[1], rect[2], rect[3]);
    }
    int result;
    // Where the device lacks the blend operation, the text is drawn between a begin and an end
    // over the same rectangle. This pair sits inside the mask pair, so the mask is applied to the
    // blended result.
    if (ds.blend_mode == 3 && !g_DeviceCaps.blend_op && texture) {
        BeginEmulatedBlendPass(rect);
        result = DrawTextByTextureCache(font, text, x, y, color, edge_color, vertical);
        EndEmulatedBlendPass(rect);
    } else if (texture) {
        result = DrawTextByTextureCache(font, text, x, y, color, edge_color, vertical);
    } else {
        result = DrawTextByMemoryCache(font, x, y, text, color, edge_color, vertical);
    }
    if (masking) EndMaskDraw(rect[0], rect[1], rect[2], rect[3]);
    return result;
}

int MeasureTextWidth(const char* text) {
    RefreshDefaultFont();
    return MeasureTextWidthToHandle(text, g_FontSystem.default_handle);
}

int MeasureTextWidthToHandle(const char* text, int font) {
    if (!text) return WriteLog("幅を測る文字列がありません\n");
    if (DrawingSuspended() || !GetFontRecordToHandle(font))
        return WriteLog("フォントハンドル値が異常です\n");
    // The walk that places the glyphs when drawing, without drawing them. Its size is set only
    // when the walk succeeds: a negative spacing can make the advance itself -1.
    int size[2] = {0, 0};
    TextInk ink;
    const int advance = DrawTextCore(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, font, 0,
                                     -1, 0, size, &ink);
    // A result of -1 can be a true width, so the size decides: a finished walk stores the font
    // height in size[1], and a failed one leaves the 0. Empty text returns 0 without setting it,
    // hence the test of *text.
    if (advance == -1 && *text && size[1] == 0) return WriteLog("文字列の幅を測れませんでした\n");
    // Each step fits an int; thousands of wide ones need not.
    if (ink.advance < INT_MIN || ink.advance > INT_MAX)
        return WriteLogFormat("文字列の幅 %.0f は int の範囲を超えています", ink.advance);
    return advance;
}

int DrawTextFormat(int x, int y, uint32_t color, const char* format, ...) {
    if (DrawingSuspended()) return WriteLog("DrawTextFormat: 描画の初期化前です\n");
    if (!format) return WriteLog("書式文字列がありません\n");
    char small[kStaticTextBytes];
    va_list args;
    va_start(args, format);
    // The full length is returned even when the output was cut, so this one call both formats
    // short texts and measures long ones. A text of 255 bytes still fits with its terminator.
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return WriteLog("書式文字列を展開できませんでした\n");
    if (length < static_cast<int>(sizeof small)) return DrawTextAt(x, y, small, color, 0);
    // No screen shows more; the glyph walk would take three bytes a byte of it.
    if (length > kMaxFormattedTextBytes) return WriteLog("描画する文字列が長すぎます\n");
    char* text =
        static_cast<char*>(AllocMemory(static_cast<uint32_t>(length) + 1, __FILE__, __LINE__));
    if (!text) return -1;
    // The first pass used up the argument list, so it is started again for the second.
    va_start(args, format);
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    const int result = DrawTextAt(x, y, text, color, 0);
    FreeMemory(text);
    return result;
}

int DrawTextByTextureCache(int font, const char* text, int x, int y, uint32_t color,
                           uint32_t edge_color, int vertical) {
    const FontRecord* rec = GetFontRecordToHandle(font);
    // No text draws nothing, as an empty one.
    if (!rec || !rec->texture_cache || text == nullptr) return 0;
    // Called before the walk, whose glyphs are drawn from the font's cache graphs.
    RebuildFontCacheGraph(font);
    DrawTextCoreToHandle(1, x, y, 0, 1.0, 1.0, text, color, nullptr, g_DrawState.draw_area, 1, font,
                         edge_color, static_cast<int>(std::strlen(text)), vertical, nullptr);
    return 0;
}

// Plain text goes straight onto the soft target. Blended or anti-aliased text is first drawn on a
// work surface and then blended over in one step, so overlapping glyphs are not blended twice. The
// draw area, requested area and brightness are changed on the way and restored at the end.
int DrawTextByMemoryCache(int font, int x, int y, const char* text, uint32_t color,
                          uint32_t edge_color, int vertical) {
    const FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    DrawState& ds = g_DrawState;
    // A failed measure leaves the size as it was: one of the two is the font height, which is
    // even, so never -1. An advance that ends left of the start, or past the int range, is no
    // failure.
    int size[2] = {-1, -1};
    TextInk ink;
    if (DrawTextCore(0, x, y, 0, 1.0, 1.0, text, color, nullptr, nullptr, 1, font, edge_color, -1,
                     vertical, size, &ink) == -1 &&
        size[0] == -1 && size[1] == -1)
        return -1;
    const bool aa = (rec->font_type & kFontTypeAntialias) != 0;
    // Without levels to blend, mode 0 and mode 1 at the full parameter of 255 come to a plain
    // overwrite, so no work surface is needed.
    if (!aa && (ds.blend_mode == 0 || (ds.blend_mode == 1 && ds.blend_param == 255))) {
        DrawTextCoreToHandle(1, x, y, 0, 1.0, 1.0, text, color, ds.soft_target, ds.draw_area, 1,
                             font, edge_color, -1, vertical, nullptr);
        return 0;
    }

    // Anti-aliased text needs a surface that carries alpha; other text uses one where a key colour
    // marks the empty pixels.
    MEMIMG* work = aa ? &g_SoftScreen.work_alpha : &g_SoftScreen.work;
    // Work surfaces exist in software mode only.
    if (!IsValidMemImg(work) || !ds.soft_target) return 0;
    int32_t saved_area[4], saved_request[4];
    std::memcpy(saved_area, ds.draw_area, sizeof saved_area);
    std::memcpy(saved_request, ds.requested_area, sizeof saved_request);
    const uint32_t saved_bright = ds.draw_bright;

    // Glyph pixels may lie outside the text's box (a stroke hinted above the ascent or below the
    // descent, a last glyph wider than its advance): the work surface takes the part of their
    // union with the box that the draw area shows, so every pixel of ink reaches the target.
    int32_t shown[4] = {HeldToInt(x + std::min<int64_t>(0, ink.left)),
                        HeldToInt(y + std::min<int64_t>(0, ink.top)),
                        HeldToInt(x + std::max<int64_t>(size[0], ink.right)),
                        HeldToInt(y + std::max<int64_t>(size[1], ink.bottom))};
    ClipRect(shown, saved_area);
    // The same box moved to the corner of the work surface and cut to its size; it serves as both
    // draw area and clip there.
    int32_t rect[4] = {0, 0, shown[2] - shown[0], shown[3] - shown[1]};
    const int32_t screen[4] = {0, 0, work->width, work->height};
    ClipRect(rect, screen);
    SetDrawArea(rect[0], rect[1], rect[2], rect[3], nullptr);
    if (aa) {
        work->base->transparent_color = 0;
        // Zero means no alpha, so pixels that no glyph touches add nothing in the blend.
        FillMemImg(work, rect, 0);
    } else {
        const TextColors c = ConvertColors(color, edge_color);
        // The key must differ from both glyph colours, or ink would vanish in the blit. With text
        // 5, edge 6 and a key of 5, it moves on to 7; two steps are the most it can take.
        uint32_t key = work->base->transparent_color;
        while (key == c.color || key == c.edge) ++key;
        work->base->transparent_color = key;
        FillMemImg(work, rect, key);
    }
    // Moves the start point by the same shift as the box. A 100 pixel wide text at x = -20 in an
    // area starting at 0 shows columns 0 to 80, and is drawn at -20 on the work surface so that
    // its hidden part falls off the left.
    DrawTextCoreToHandle(1, HeldToInt(int64_t{x} - shown[0]), HeldToInt(int64_t{y} - shown[1]), 0,
                         1.0, 1.0, text, color, work, rect, 1, font, edge_color, -1, vertical,
                         nullptr);

    // The part that fitted the work surface, moved back to its place on the target.
    const int32_t placed[4] = {shown[0], shown[1], HeldToInt(int64_t{shown[0]} + rect[2]),
                               HeldToInt(int64_t{shown[1]} + rect[3])};
    SetDrawAreaClipped(placed, saved_area);
    // The brightness is already in the glyph colours, so the blit must run with a neutral tint.
    SetTintPacked(0xFFFFFF);
    if (!ds.draw_area_empty)
        BlendBlitMemImg(SoftDrawParamsOf(ds), ds.soft_target, work, shown[0], shown[1], 1,
                        ds.blend_memimg);

    SetDrawArea(saved_area[0], saved_area[1], saved_area[2], saved_area[3], nullptr);
    std::memcpy(ds.requested_area, saved_request, sizeof saved_request);
    SetTintPacked(saved_bright);
    return 0;
}

int DrawTextCoreToHandle(int mode, int x, int y, uint8_t scaled, double x_scale, double y_scale,
                         const char* text, uint32_t color, MEMIMG* target, const int32_t* clip,
                         int trans, int font, uint32_t edge_color, int length, int vertical,
                         int* size) {
    return DrawTextCore(mode, x, y, scaled, x_scale, y_scale, text, color, target, clip, trans,
                        font, edge_color, length, vertical, size, nullptr);
}

namespace {

// The one walk behind measuring and drawing, so both place glyphs alike. Mode 1 draws and mode 0
// only advances, though both fill the glyph cache. Returns the advance along the text, or -1 on
// failure; as -1 can also be a real advance, callers that must tell them apart look at size, which
// is written only on success.
int DrawTextCore(int mode, int x, int y, uint8_t scaled, double x_scale, double y_scale,
                 const char* text, uint32_t color, MEMIMG* target, const int32_t* clip, int trans,
                 int font, uint32_t edge_color, int length, int vertical, int* size, TextInk* ink) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (DrawingSuspended() || !rec) return -1;
    // Memory caches cannot scale, and an unscaled draw ignores the factors. Measuring a texture
    // font keeps the factors it was given.
    if (!rec->texture_cache || (mode == 1 && !scaled)) {
        scaled = 0;
        x_scale = y_scale = 1.0;
    }
    const double advance_scale = vertical ? y_scale : x_scale;
    const TextColors c = ConvertColors(color, edge_color);
    if (!text || !*text) return 0;

    int bytes = static_cast<int>(std::strlen(text));
    // A length of -1 means the whole string; others can only shorten it, and further negative
    // values count as 0.
    if (length != -1 && length < bytes) bytes = std::max(length, 0);
    // Three bytes for each byte of text is enough, as a character takes at least one. The contents
    // last only until the next call.
    static uint8_t static_list[kStaticTextBytes * 3];
    uint8_t* list = static_list;
    uint8_t* allocated = nullptr;
    if (bytes > kStaticTextBytes) {
        // Refused before the list is made: the cache would refuse the string anyway, and its
        // list alone can take gigabytes.
        if (bytes > kMaxCachedTextBytes) return -1;
        const uint64_t list_bytes = static_cast<uint64_t>(bytes) * 3;
        allocated = static_cast<uint8_t*>(
            AllocMemory(static_cast<uint32_t>(list_bytes), __FILE__, __LINE__));
        if (!allocated) return -1;
        list = allocated;
    }
    int count = 0;
    if (CacheTextToHandle(length, text, font, list, &count) < 0) {
        if (allocated) FreeMemory(allocated);
        return -1;
    }

    const bool draw_texture = mode == 1 && rec->texture_cache;
    // The blend graph is switched off for the walk so that it does not affect the glyph draws, and
    // comes back afterwards even when a glyph fails, since the loop breaks out rather than
    // returning.
    int32_t saved_blend[3] = {g_DrawState.blend_graph, g_DrawState.blend_graph_param[0],
                              g_DrawState.blend_graph_param[1]};
    const uint32_t saved_bright = g_DrawState.draw_bright;
    if (draw_texture) SetBlendGraph(-1, 0, 0);

    double pen = 0.0;
    int result = 0;
    for (int k = 0; k < count; ++k) {
        const uint8_t* ch = &list[static_cast<size_t>(k) * 3];
        // The two character bytes form the index with the first one low: 0x81 0x40 is looked up at
        // 0x4081.
        const FontCharMapEntry& entry = rec->char_map[ch[0] | ch[1] << 8];
        // The string was cached above, but a character that is not in the cache at this point is
        // rendered on its own.
        GlyphCacheSlot* slot = entry.cached ? entry.slot : RenderGlyphsToFontCache(font, 1, ch);
        if (!slot) {
            result = WriteLog("テキストキャッシュの作成に失敗しました");
            break;
        }
        // The ASCII space and the Shift-JIS full-width space move the pen but leave no ink.
        const bool space = ch[0] == 0x20 || (ch[0] == 0x81 && ch[1] == 0x40);
        if (ink && !space && slot->width > 0 && slot->height > 0) {
            const int64_t along = PenStep(pen) + slot->x_offset;
            if (vertical) {
                // The same clockwise turn as when drawing, without x and y. With a font height of
                // 24, a y offset of 4 and a glyph 16 high, the ink covers columns 4 to 20.
                const int64_t bx = int64_t{rec->font_height} - slot->y_offset;
                ink->Add(bx - slot->height, along, bx, along + slot->width);
            } else {
                ink->Add(along, slot->y_offset, along + slot->width,
                         int64_t{slot->y_offset} + slot->height);
            }
        }
        if (mode == 1 && !space && (slot->width != 0 || slot->height != 0)) {
            if (draw_texture) {
                DrawTextureGlyph(rec, slot, x, y, pen, vertical, scaled != 0, x_scale, y_scale, c);
            } else if (target) {
                // The pen is truncated for each glyph while the sum keeps its fraction, so
                // rounding does not build up along the string.
                const int64_t pen_i = PenStep(pen);
                GlyphPlacement at{
                    vertical != 0, x + pen_i + slot->x_offset, int64_t{y} + slot->y_offset,
                    int64_t{x} + rec->font_height - slot->y_offset, y + pen_i + slot->x_offset};
                DrawMemoryGlyph(rec, slot, target, clip, trans, at, slot->width, slot->height, c);
            }
        }
        // An advance of 10 with a spacing of 2 at scale 1.5 moves the pen by 18. The spacing
        // follows the last glyph too, and a negative one can move the pen backwards.
        pen += (static_cast<double>(slot->advance) + rec->spacing) * advance_scale;
    }
    if (draw_texture) {
        SetBlendGraph(saved_blend[0], saved_blend[1], saved_blend[2]);
        SetTintPacked(saved_bright);
    }
    if (allocated) FreeMemory(allocated);
    // Tested after the state is restored and the list freed. Glyphs drawn before the failure stay
    // on the target.
    if (result < 0) return -1;
    if (ink) ink->advance = pen;
    const int advance = DoubleToInt(pen);
    if (size) {
        // The text's extent, held to the int range: past it, it covers any surface.
        const int extent = pen >= 2147483648.0 ? INT32_MAX : advance;
        // Vertical text swaps the two: the line height becomes the width and the advance the
        // height.
        size[0] = vertical ? rec->font_height : extent;
        size[1] = vertical ? extent : rec->font_height;
    }
    return advance;
}

}  // namespace
