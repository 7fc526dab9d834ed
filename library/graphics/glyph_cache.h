// Glyph caches: each font keeps the glyphs it has drawn in square cells of a texture graph
// (with a system-memory staging copy) or of a memory bitmap, rendered with GDI and re-used
// first in, first out.
#pragma once

#include <cstdint>

struct GlyphCacheSlot;
struct FontRecord;

int ClearFontGlyphCache(int font);
// Makes the cache graph when the cache-graph-lost field is 1; -1 when that fails.
int RebuildFontCacheGraph(int font);
// Each entry of `chars` is 3 bytes: first byte, second byte (0 for a single-byte character), 0.
// None of them may be cached already. Returns the slot of the last character handled, or null
// when nothing could be done.
GlyphCacheSlot* RenderGlyphsToFontCache(int font, int count, const uint8_t* chars);
// Renders every character of the string not cached yet; `chars` (3 bytes a character) and
// `count` receive the string's characters when given. Length -1: the whole string.
int CacheTextToHandle(int length, const char* text, int font, uint8_t* chars, int* count);
// The longest string CacheTextToHandle takes: its scratch (5 bytes a byte) fits a 32-bit size.
constexpr int64_t kMaxCachedTextBytes = UINT32_MAX / 5;

// The top-left pixel of a slot's cell, and where its glyph box starts (one pixel in for a
// texture cache).
void GetGlyphCellOrigin(const FontRecord* record, int cell_index, int* x, int* y);

// The positions around a glyph pixel that an edge of `edge_size` covers: a (2e + 1)-square
// mask, row by row, 1 for covered.
const uint8_t* GetEdgeDiscMask(int edge_size);
