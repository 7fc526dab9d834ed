// Glyph caches of the fonts: cell layout, rendering with GDI, first-in first-out re-use, and
// the cache graph that is made again after it is lost.
#include "library/graphics/glyph_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/system/base_helpers.h"
#include "library/system/fatal_error.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// clang-format off
constexpr uint8_t kEdgeMask2[5 * 5] = {
    0, 1, 1, 1, 0,
    1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,
    0, 1, 1, 1, 0,
};
// Rows are read as mask[dy * side + dx] with side = edge * 2 + 1, so this table must stay 7 by 7
// for edge size 3.
constexpr uint8_t kEdgeMask3[7 * 7] = {
    0, 0, 0, 1, 0, 0, 0,
    0, 1, 1, 1, 1, 1, 0,
    0, 1, 1, 1, 1, 1, 0,
    1, 1, 1, 1, 1, 1, 1,
    0, 1, 1, 1, 1, 1, 0,
    0, 1, 1, 1, 1, 1, 0,
    0, 0, 0, 1, 0, 0, 0,
};
constexpr uint8_t kEdgeMask4[9 * 9] = {
    0, 0, 1, 1, 1, 1, 1, 0, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 1, 1, 1, 1, 1, 1, 1, 0,
    0, 0, 1, 1, 1, 1, 1, 0, 0,
};
// Unlike the masks for sizes 2 to 4, the centre is 0 here: a glyph pixel gives edge to its four
// direct neighbours but not to its own position.
constexpr uint8_t kEdgeMask1[3 * 3] = {
    0, 1, 0,
    1, 0, 1,
    0, 1, 0,
};
// clang-format on

constexpr MAT2 kIdentityMatrix{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
// A character takes at least one byte, so a text of up to 256 bytes yields at most 256 entries and
// fits the static buffers of CacheTextToHandle.
constexpr int kStaticTextBytes = 256;

bool DrawingSuspended() {
    return g_Graphics.started == 0;
}

// Where a glyph may write: its own cell (in a texture cache, from the glyph origin one pixel
// in), so an oversized glyph never spills into a neighbour or past the cache.
struct CellArea {
    // x1 and y1 are exclusive: a pixel is inside when x0 <= x < x1 and y0 <= y < y1.
    int x0, y0, x1, y1;
};

// In a texture cache the origin is already one pixel inside the cell, so the 1 is taken off again
// to find the cell's end. With 32-pixel cells the first one has gx 1 and x1 32, which leaves 31
// usable columns; column 32 stays blank as the margin of the next cell, whose glyph starts at 33.
CellArea CellAreaOf(const FontRecord* rec, int gx, int gy) {
    if (!rec->texture_cache) return {0, gy, rec->cell_size, gy + rec->cell_size};
    int x1 = std::min(gx - 1 + rec->cell_size, rec->cache_width);
    int y1 = std::min(gy - 1 + rec->cell_size, rec->cache_height);
    return {gx, gy, x1, y1};
}

// The staging image's pixels as words; the cache formats are 16-bit, wider ones are taken too.
struct Staging {
    GraphImage* image;
    int bpp;
    uint32_t white;
    uint32_t alpha;
    uint32_t word_mask;
    int level_shift;  // places a 16-level value at the top of the alpha field

    uint32_t Get(int x, int y) const {
        const uint8_t* p = static_cast<const uint8_t*>(image->pixels) +
                           static_cast<intptr_t>(y) * image->pitch + x * bpp;
        // Two-byte pixels are put together low byte first, matching Set. The wider case goes
        // through memcpy, so the pixel address needs no alignment.
        if (bpp == 2) return p[0] | p[1] << 8;
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    void Set(int x, int y, uint32_t v) const {
        uint8_t* p = static_cast<uint8_t*>(image->pixels) +
                     static_cast<intptr_t>(y) * image->pitch + x * bpp;
        if (bpp == 2) {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        } else {
            std::memcpy(p, &v, 4);
        }
    }
    // Turns a coverage of 0 to 16 into a white pixel whose alpha grows with it. With 4 alpha bits
    // at bit 12, level_shift is 12: level 16 gives 0x10000 - 1 = 0xFFFF, full alpha, and level 8
    // gives 0x7FFF, alpha 7. Level 0 returns early because 0 - 1 would set every bit. In a 32-bit
    // format level 16 shifted by 28 wraps to 0, and the subtraction then gives the wanted
    // 0xFFFFFFFF.
    uint32_t Level(uint32_t level) const {
        if (level == 0) return white;
        return (((level << level_shift) - 1) | white) & word_mask;
    }
};

Staging StagingOf(FontRecord* rec) {
    const ColorFormat& f = rec->staging.format;
    Staging s;
    s.image = &rec->staging;
    // Any format that is not 4 bytes wide is handled as 2 bytes, and Get and Set have just these
    // two cases.
    s.bpp = f.bytes_per_pixel == 4 ? 4 : 2;
    s.white = f.red_mask | f.green_mask | f.blue_mask;
    s.alpha = f.alpha_mask;
    s.word_mask = s.bpp == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    s.level_shift = f.alpha_shift + f.alpha_width - 4;
    // A format without alpha bits could give a negative shift, such as 0 + 0 - 4, and shifting by
    // a negative count is undefined.
    if (s.level_shift < 0) s.level_shift = 0;
    return s;
}

// A glyph bitmap as GetGlyphOutlineA wrote it.
struct GlyphBits {
    const uint8_t* rows;
    int pitch;
    bool gray;
    // Returns 0 to 16 for a gray bitmap, which has one byte per pixel, and 0 or 1 for a one-bit
    // bitmap, whose leftmost pixel is the top bit. Column 10 of a one-bit row is in byte 1 and is
    // shifted down by 7 - 2 = 5.
    int Value(int i, int j) const {
        const uint8_t* row = rows + static_cast<intptr_t>(j) * pitch;
        if (gray) return row[i];
        return (row[i >> 3] >> (7 - (i & 7))) & 1;
    }
};

// Calls fn(x, y) for every position that the edge of the glyph pixel at (px, py) covers.
template <class Fn>
void ForEachEdgePosition(int edge, int px, int py, Fn&& fn) {
    // An edge size below 0 covers nothing.
    if (edge < 0) return;
    const uint8_t* mask = GetEdgeDiscMask(edge);
    // The square is centred on the glyph pixel. Edge size 2 gives side 5 and offsets -2 to 2; edge
    // size 0 gives side 1 with no mask, so the edge covers the glyph pixel itself. Positions may
    // fall outside the cell, so the callbacks test them before they write.
    const int side = edge * 2 + 1;
    for (int dy = 0; dy < side; ++dy)
        for (int dx = 0; dx < side; ++dx)
            if (!mask || mask[dy * side + dx]) fn(px + dx - edge, py + dy - edge);
}

// Relies on ClearCell having zeroed the cell, since empty pixels are skipped in the byte-per-pixel
// cases. What a byte means depends on the font type, so code that reads the bitmap must branch on
// the same two bits.
void WriteMemoryGlyph(FontRecord* rec, const CellArea& a, int tx, int ty, int w, int h,
                      const GlyphBits& g) {
    uint8_t* bits = rec->memory_bitmap;
    const int line = rec->memory_line_bytes;
    auto at = [&](int x, int y) -> uint8_t* { return bits + static_cast<intptr_t>(y) * line + x; };
    auto inside = [&](int x, int y) { return x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1; };
    // Only the edge and anti-alias bits count, as they did when the cell was sized.
    const uint32_t kind = rec->font_type & (kFontTypeEdge | kFontTypeAntialias);
    const int edge = (kind & kFontTypeEdge) ? rec->edge_size : 0;
    switch (kind) {
        // Without edge or anti-aliasing the GDI rows are copied as packed bits, so whole bytes are
        // moved and the start is column 0. The smaller of the two pitches keeps a wide glyph from
        // running into the next row.
        case 0:
            for (int j = 0; j < h && ty + j < a.y1; ++j)
                std::memcpy(at(0, ty + j), g.rows + static_cast<intptr_t>(j) * g.pitch,
                            std::min(g.pitch, line));
            break;
        // Levels 1 to 16 are stored as 0 to 15 to fit four bits. Level 1 thus ends up the same as
        // an empty pixel.
        case 2:
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    int v = g.Value(i, j);
                    if (v > 0 && inside(tx + i, ty + j)) *at(tx + i, ty + j) = uint8_t(v - 1);
                }
            break;
        // Bytes are 0 for empty, 1 for the glyph and 2 for its edge. The glyph wins in either
        // order: its 1 overwrites an earlier 2, and the edge callback leaves a 1 alone.
        case 1:
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    if (!g.Value(i, j)) continue;
                    if (inside(tx + i, ty + j)) *at(tx + i, ty + j) = 1;
                    ForEachEdgePosition(edge, tx + i, ty + j, [&](int x, int y) {
                        if (inside(x, y) && *at(x, y) != 1) *at(x, y) = 2;
                    });
                }
            break;
        // Both flags set: the low four bits hold the glyph level and the high four the edge level.
        // A pixel of level 16 stores 0x0F for itself and offers 0xF0 to the positions around it.
        default:
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    int v = g.Value(i, j);
                    if (v <= 0) continue;
                    // Combined with OR because an earlier neighbour may already have put its edge
                    // level in the high four bits.
                    if (inside(tx + i, ty + j)) *at(tx + i, ty + j) |= uint8_t(v - 1);
                    uint8_t high = uint8_t((v - 1) * 16);
                    ForEachEdgePosition(edge, tx + i, ty + j, [&](int x, int y) {
                        // Where several glyph pixels reach the same position the strongest edge
                        // level stays, and the low four bits are kept.
                        if (inside(x, y) && (*at(x, y) & 0xF0) < high)
                            *at(x, y) = uint8_t((*at(x, y) & 0x0F) | high);
                    });
                }
            break;
    }
}

// Glyph and edge go to two halves of the staging image at the same place. With a cache width of
// 512, glyph pixel (33, 65) has its edge counterpart at (545, 65). The bounds test is made on the
// glyph-half coordinates before the offset is added.
void WriteTextureGlyph(FontRecord* rec, const CellArea& a, int tx, int ty, int w, int h,
                       const GlyphBits& g) {
    const Staging s = StagingOf(rec);
    const int right = rec->cache_width;  // offset of the edge half
    auto inside = [&](int x, int y) { return x >= a.x0 && x < a.x1 && y >= a.y0 && y < a.y1; };
    const bool edged = (rec->font_type & kFontTypeEdge) != 0;
    const int edge = rec->edge_size;

    if (!edged) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                if (!inside(tx + i, ty + j)) continue;
                int v = g.Value(i, j);
                // Empty pixels are written too, as white with zero alpha rather than as the zero
                // left by ClearCell.
                uint32_t px = g.gray ? s.Level(uint32_t(v)) : (v ? (s.alpha | s.white) : s.white);
                s.Set(tx + i, ty + j, px);
            }
        return;
    }
    if (!g.gray) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                if (!g.Value(i, j)) continue;
                if (inside(tx + i, ty + j)) s.Set(tx + i, ty + j, s.alpha | s.white);
                ForEachEdgePosition(edge, tx + i, ty + j, [&](int x, int y) {
                    // A position that already has alpha is skipped, as overlapping edges would
                    // write the same value again.
                    if (inside(x, y) && (s.Get(x + right, y) & s.alpha) == 0)
                        s.Set(x + right, y, s.alpha | s.white);
                });
            }
        return;
    }
    // Raw levels first, the edge as the union of coverages, then both halves to pixels.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            int v = g.Value(i, j);
            // The staging pixels hold plain numbers from 0 to 16 during this pass, not colours.
            // Nothing may be sent to the graph until the last loop has turned them into pixels.
            if (inside(tx + i, ty + j)) s.Set(tx + i, ty + j, uint32_t(v));
            if (v <= 0) continue;
            ForEachEdgePosition(edge, tx + i, ty + j, [&](int x, int y) {
                if (!inside(x, y)) return;
                int e = static_cast<int>(s.Get(x + right, y));
                // Multiplies the uncovered parts, so overlaps add up without passing 16. A first
                // neighbour of level 8 gives (256 - 16 * 8) / 16 = 8, and a second one of level 8
                // gives (256 - 8 * 8) / 16 = 12.
                s.Set(x + right, y, uint32_t((256 - (16 - e) * (16 - v)) / 16));
            });
        }
    // The glyph starts at the cell origin plus edge, so its box with the edge on both sides ends
    // at tx + w + edge, cut to the cell. The loop below must pass over a pixel just once, because
    // Level takes a coverage and not a finished pixel.
    int x1 = std::min(a.x1, tx - edge + w + 2 * edge),
        y1 = std::min(a.y1, ty - edge + h + 2 * edge);
    for (int y = a.y0; y < y1; ++y)
        for (int x = a.x0; x < x1; ++x) {
            s.Set(x, y, s.Level(s.Get(x, y)));
            s.Set(x + right, y, s.Level(s.Get(x + right, y)));
        }
}

// Zeroes a slot's cell before its new glyph goes in.
void ClearCell(FontRecord* rec, int gx, int gy) {
    if (!rec->texture_cache) {
        // The memory cache is one column of cells, so clearing whole lines touches no other cell.
        std::memset(rec->memory_bitmap + static_cast<intptr_t>(gy) * rec->memory_line_bytes, 0,
                    static_cast<size_t>(rec->cell_size) * rec->memory_line_bytes);
        return;
    }
    GraphImage* image = &rec->staging;
    // The width counts from the inset origin and so also takes in the next cell's blank margin.
    // The limit at cache_width keeps the last column from reaching into the edge half.
    int w = std::min(rec->cell_size, rec->cache_width - gx);
    int h = std::min(rec->cell_size, rec->cache_height - gy);
    if (w <= 0 || h <= 0) return;
    ClearGraphImageRect(image, gx, gy, w, h);
    if (rec->font_type & kFontTypeEdge) ClearGraphImageRect(image, gx + rec->cache_width, gy, w, h);
}

// Staging and cache graph share one layout, so source and target positions are equal. An edged
// font sends just the glyph's box, once per half, so slot->width and slot->height must be final
// before this call; other fonts send the whole cell.
void TransferCell(FontRecord* rec, int gx, int gy, const GlyphCacheSlot* slot) {
    const bool edged = (rec->font_type & kFontTypeEdge) != 0;
    int w = edged ? slot->width : rec->cell_size;
    int h = edged ? slot->height : rec->cell_size;
    w = std::min(w, rec->cache_width - gx);
    h = std::min(h, rec->cache_height - gy);
    if (w <= 0 || h <= 0) return;
    int32_t rect[4] = {gx, gy, gx + w, gy + h};
    TransferGraphImagePartToGraph(&rec->staging, nullptr, nullptr, rect, gx, gy, rec->cache_graph,
                                  0);
    if (edged) {
        int32_t edge_rect[4] = {gx + rec->cache_width, gy, gx + rec->cache_width + w, gy + h};
        TransferGraphImagePartToGraph(&rec->staging, nullptr, nullptr, edge_rect,
                                      gx + rec->cache_width, gy, rec->cache_graph, 0);
    }
}

// Ties character and slot to each other, so that the slot can later be taken back through its
// owner. Moving next_slot on and wrapping it at slot_count makes the oldest slot the next one to
// be replaced.
void LinkSlot(FontRecord* rec, GlyphCacheSlot* slot, int key) {
    FontCharMapEntry* entry = &rec->char_map[key];
    entry->cached = 1;
    entry->slot = slot;
    slot->owner = entry;
    slot->in_use = 1;
    if (++rec->next_slot >= rec->slot_count) rec->next_slot = 0;
}

}  // namespace

const uint8_t* GetEdgeDiscMask(int edge_size) {
    switch (edge_size) {
        case 1:
            return kEdgeMask1;
        case 2:
            return kEdgeMask2;
        case 3:
            return kEdgeMask3;
        case 4:
            return kEdgeMask4;
        default:
            return nullptr;  // the whole square
    }
}

// Cells are numbered down a column first. With 8 cells per column, 32-pixel cells and a texture
// cache, index 10 is column 1, row 2, at (33, 65). The one-pixel inset keeps a blank margin at the
// left and top of the cell.
void GetGlyphCellOrigin(const FontRecord* rec, int cell_index, int* x, int* y) {
    int column = cell_index / rec->cells_per_column;
    int row = cell_index % rec->cells_per_column;
    int inset = rec->texture_cache ? 1 : 0;
    *x = column * rec->cell_size + inset;
    *y = row * rec->cell_size + inset;
}

// Forgets the glyphs but leaves the pixels, since a cell is cleared when a new glyph goes in. Slot
// i gets cell i here, and re-use keeps that pairing.
int ClearFontGlyphCache(int font) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    std::memset(rec->char_map, 0, sizeof rec->char_map);
    std::memset(rec->slots, 0, sizeof rec->slots);
    for (int i = 0; i < rec->slot_count; ++i) rec->slots[i].cell_index = i;
    rec->next_slot = 0;
    return 0;
}

// Does nothing unless the lost flag is 1, so it can be called at any time before the cache is
// used.
int RebuildFontCacheGraph(int font) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    if (rec->cache_graph_lost != 1) return 0;
    rec->cache_graph_lost = 0;

    const int hardware = GetHardwareRenderFlag();
    const bool aa = (rec->font_type & kFontTypeAntialias) != 0;
    const bool edged = (rec->font_type & kFontTypeEdge) != 0;
    // Anti-aliased fonts need an alpha channel for their levels, while the others get by with a
    // colour key.
    GraphCreateOptions options = CurrentGraphCreateOptions();
    options.alpha_channel = aa ? 1 : 0;
    options.color_key = aa ? 0 : 1;
    options.color_bits = 16;
    // The flag is shared by the whole library, so the caller's value is put back after both graphs
    // are made and before the failure return.
    SetHardwareRenderFlag(1);

    // The edge sub-graph outlives a cache graph that was deleted on its own.
    if (rec->edge_graph != -1 && IsGraphHandleValid(rec->edge_graph)) DeleteGraph(rec->edge_graph);
    rec->edge_graph = -1;
    // An edged font gets a graph of double width, and its right half becomes the edge sub-graph
    // below.
    rec->cache_graph =
        MakeDrawableGraph(rec->cache_width * (edged ? 2 : 1), rec->cache_height, options);
    if (edged && rec->cache_graph != -1)
        rec->edge_graph = MakeSubGraph(rec->cache_width, 0, rec->cache_width, rec->cache_height,
                                       rec->cache_graph);

    SetHardwareRenderFlag(hardware);

    if (rec->cache_graph == -1) return -1;
    // Registers the address of the flag tested at the top, so the record must stay in place while
    // the graph exists.
    SetGraphLostFlag(rec->cache_graph, &rec->cache_graph_lost);
    FillGraph(rec->cache_graph, 255, 255, 255, 0);
    // The new graph holds no glyphs, so the character map has to be emptied or cached characters
    // would point at blank cells.
    ClearFontGlyphCache(font);
    return 0;
}

// Takes 3 bytes per character, of which the third is not read, and returns the slot of the last
// one, or null when nothing was tried. The glyphs go one after another into the slots from
// next_slot on, so a count above slot_count would overwrite the first glyphs of the same call.
GlyphCacheSlot* RenderGlyphsToFontCache(int font, int count, const uint8_t* chars) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (DrawingSuspended() || !rec) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = dc ? SelectObject(dc, rec->gdi_font) : nullptr;
    if (!dc || !old) FatalErrorExit("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);

    const bool gray = (rec->font_type & kFontTypeAntialias) != 0;
    const UINT format = gray ? GGO_GRAY4_BITMAP : GGO_BITMAP;
    const int edge = (rec->font_type & kFontTypeEdge) ? rec->edge_size : 0;
    GlyphCacheSlot* last = nullptr;
    for (int n = 0; n < count; ++n) {
        const uint8_t b0 = chars[n * 3], b1 = chars[n * 3 + 1];
        GlyphCacheSlot* slot = &rec->slots[rec->next_slot];
        if (slot->in_use) {
            // The previous character must lose its link before the slot is filled again, or its
            // map entry would lead to the new glyph.
            slot->owner->cached = 0;
            slot->owner->slot = nullptr;
            slot->in_use = 0;
        }
        int gx, gy;
        GetGlyphCellOrigin(rec, slot->cell_index, &gx, &gy);
        ClearCell(rec, gx, gy);
        last = slot;

        // The one-byte space and the Shift-JIS full-width space 0x8140 take their advance from GDI
        // but draw nothing.
        const bool space = b0 == 0x20 || (b0 == 0x81 && b1 == 0x40);
        // GDI wants the lead byte on top while the character map has it at the bottom: the bytes
        // 0x82 0xA0 make code 0x82A0 here but key 0xA082 in LinkSlot.
        const UINT code = b1 ? UINT(b0) * 256 + b1 : b0;
        GLYPHMETRICS gm{};
        // Without a buffer the call returns the size needed and fills in the metrics. GDI_ERROR is
        // the largest DWORD, so it must be ruled out before size is used in arithmetic.
        DWORD size = GetGlyphOutlineA(dc, code, format, &gm, 0, nullptr, &kIdentityMatrix);
        if (size == GDI_ERROR) {
            WriteLog("GetGlyphOutline 関数が失敗しました\n");
            // The caller still gets this slot: empty, it draws nothing and moves nothing.
            *slot = GlyphCacheSlot{0, 0, 0, 0, slot->cell_index, 0, 0, nullptr};
            // LinkSlot is skipped, so next_slot stays where it is and the next character takes
            // this same slot.
            continue;
        }
        if (space) {
            slot->x_offset = slot->y_offset = 0;
            slot->width = slot->height = 0;
            slot->advance = gm.gmCellIncX;
        } else {
            uint8_t* buffer = nullptr;
            int pitch = 0;
            // A glyph without pixels has nothing to fetch (and no row pitch to derive).
            if (size > 0 && gm.gmBlackBoxY > 0) {
                // GDI pads rows to 4 bytes. A gray glyph 13 pixels wide and 10 high has size 160,
                // which gives a pitch of 16. The buffer gets one zeroed row before the glyph and
                // one after it, 192 bytes in all.
                const uint64_t row = (size / gm.gmBlackBoxY) & ~3u;
                // A size past what a 32-bit size counts is memory there is not.
                const uint64_t bytes = size + 2 * row;
                pitch = static_cast<int>(row);
                if (bytes <= UINT32_MAX)
                    buffer = static_cast<uint8_t*>(
                        AllocMemoryZeroed(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
                if (!buffer)
                    FatalErrorExit("アンチエイリアス文字取得用バッファの確保に失敗しました");
                if (GetGlyphOutlineA(dc, code, format, &gm, size, buffer + pitch,
                                     &kIdentityMatrix) == GDI_ERROR) {
                    WriteLog("GetGlyphOutline 関数が失敗しました\n");
                    FreeMemory(buffer);
                    *slot = GlyphCacheSlot{0, 0, 0, 0, slot->cell_index, 0, 0, nullptr};
                    continue;
                }
            }
            slot->x_offset = static_cast<int16_t>(gm.gmptGlyphOrigin.x);
            // Turns the height above the baseline into a distance from the line top: an ascent of
            // 26 and an origin of 20 give an offset of 6.
            slot->y_offset = static_cast<int16_t>(tm.tmAscent - gm.gmptGlyphOrigin.y);
            slot->width = static_cast<int16_t>(gm.gmBlackBoxX);
            slot->height = static_cast<int16_t>(gm.gmBlackBoxY);
            slot->advance = gm.gmCellIncX;
            if (buffer) {
                const CellArea area = CellAreaOf(rec, gx, gy);
                const GlyphBits bits{buffer + pitch, pitch, gray};
                if (rec->texture_cache)
                    WriteTextureGlyph(rec, area, gx + edge, gy + edge, slot->width, slot->height,
                                      bits);
                else
                    WriteMemoryGlyph(rec, area, gx + edge, gy + edge, slot->width, slot->height,
                                     bits);
                FreeMemory(buffer);
            }
        }
        // The glyph was drawn edge pixels into its box, so the box grows on both sides. With edge
        // 2, a width of 20 and an advance of 22 become 24 and 26. The advance is not cut to the
        // cell below, so an oversized glyph still moves the pen by its full step.
        slot->advance = static_cast<int16_t>(slot->advance + 2 * edge);
        slot->width = static_cast<int16_t>(slot->width + 2 * edge);
        slot->height = static_cast<int16_t>(slot->height + 2 * edge);
        // What lies past the cell was not written; reading it would show a neighbour.
        const CellArea area = CellAreaOf(rec, gx, gy);
        slot->width = static_cast<int16_t>(std::min<int>(slot->width, area.x1 - gx));
        slot->height = static_cast<int16_t>(std::min<int>(slot->height, area.y1 - gy));
        if (rec->texture_cache) TransferCell(rec, gx, gy, slot);
        LinkSlot(rec, slot, b0 | b1 << 8);
    }
    // The first font goes back in before the DC is deleted, so that the record's font is no longer
    // selected anywhere here.
    SelectObject(dc, old);
    DeleteDC(dc);
    return last;
}

// Splits the text into characters and renders those not yet cached. chars may be null; otherwise
// it needs 3 bytes per character, so 3 times the byte length is enough. count receives characters,
// not bytes.
int CacheTextToHandle(int length, const char* text, int font, uint8_t* chars, int* count) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    int len = text ? static_cast<int>(std::strlen(text)) : 0;
    // A length of -1 takes the whole string, and one past its end is ignored. Other negative
    // lengths end up as 0, as does a null text.
    if (length != -1 && length < len) len = length;
    if (len < 0) len = 0;

    // New characters (3 bytes each) and their keys (2 bytes each).
    static uint8_t static_new[kStaticTextBytes * 3];
    static uint16_t static_keys[kStaticTextBytes];
    uint8_t* scratch = nullptr;
    uint8_t* fresh = static_new;
    uint16_t* keys = static_keys;
    if (len > kStaticTextBytes) {
        // Scratch that a 32-bit size cannot count is as much memory as there is not.
        if (len > kMaxCachedTextBytes) return -1;
        const uint64_t bytes = static_cast<uint64_t>(len) * 5;
        scratch =
            static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
        if (!scratch) return -1;
        // The keys first: after the 3-byte entries an odd length would leave them unaligned.
        keys = reinterpret_cast<uint16_t*>(scratch);
        // For 301 bytes of text the keys fill bytes 0 to 601, the 3-byte entries start at 602 and
        // the total is 1505.
        fresh = scratch + static_cast<size_t>(len) * 2;
    }

    int n = 0, fresh_count = 0;
    for (int i = 0; i < len;) {
        const uint8_t b0 = static_cast<uint8_t>(text[i]);
        uint8_t b1 = 0;
        if (IsMultiByteLead(&text[i], rec->char_set)) {
            b1 = static_cast<uint8_t>(text[i + 1]);
            // A two-byte character may carry i past len, which is why the loop tests for less than
            // and not for equality.
            i += 2;
        } else {
            i += 1;
        }
        if (chars) {
            uint8_t* entry = chars + static_cast<size_t>(n) * 3;
            entry[0] = b0;
            entry[1] = b1;
            entry[2] = 0;
        }
        ++n;
        const uint16_t key = static_cast<uint16_t>(b0 | b1 << 8);
        FontCharMapEntry& entry = rec->char_map[key];
        // At most slot_count new characters are listed, so glyphs of one batch cannot push each
        // other out. Those beyond that stay uncached.
        if (!entry.cached && fresh_count < rec->slot_count) {
            fresh[fresh_count * 3] = b0;
            fresh[fresh_count * 3 + 1] = b1;
            fresh[fresh_count * 3 + 2] = 0;
            keys[fresh_count++] = key;
            entry.cached = 1;  // listed once; reset below
        }
    }
    // The marks must go before rendering, because these entries have no slot yet. A character
    // whose glyph fails then stays uncached and is tried again at the next call.
    for (int k = 0; k < fresh_count; ++k) rec->char_map[keys[k]].cached = 0;
    if (fresh_count > 0) RenderGlyphsToFontCache(font, fresh_count, fresh);
    if (count) *count = n;
    if (scratch) FreeMemory(scratch);
    return 0;
}
