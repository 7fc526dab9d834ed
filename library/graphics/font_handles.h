// Font handles: the 40-slot font table, creation with its GDI fall-backs and cache sizing,
// deletion, the default font of the plain text calls, and the start, end and rebuild of all
// fonts.
#pragma once

#include <cstdint>

#include "library/graphics/font_types.h"
#include "library/pictures/graph_image.h"
#include "platform/win32/win32.h"

constexpr int kMaxFontHandles = 40;
constexpr int32_t kFontHandleTag = 0x20000000;
constexpr int32_t kFontHandleKindBit = 0x2000;
constexpr int kGlyphSlotCount = 2025;
constexpr int kMaxGlyphSlots = 2024;
constexpr int kFontCharKeyCount = 65536;

struct FontCharMapEntry;

struct GlyphCacheSlot {
    uint8_t in_use;
    int16_t x_offset;  // pen position to the glyph box's left
    int16_t y_offset;  // line top to the glyph box's top
    int16_t advance;
    int32_t cell_index;
    int16_t width;
    int16_t height;
    FontCharMapEntry* owner;
};

struct FontCharMapEntry {
    uint32_t cached;
    GlyphCacheSlot* slot;
};

struct FontRecord {
    uint32_t check;
    int32_t* lost_flag;
    GlyphCacheSlot slots[kGlyphSlotCount];
    FontCharMapEntry char_map[kFontCharKeyCount];
    int32_t next_slot;
    int32_t slot_count;
    uint8_t* memory_bitmap;  // memory cache: one column of cells
    int32_t memory_line_bytes;
    int32_t memory_bits_per_pixel;  // 1 or 8
    char face_name[256];            // empty for the default face
    int32_t thickness;
    int32_t size;
    int32_t font_height;  // line height of the layout
    int32_t italic;
    int32_t spacing;
    int32_t cell_size;
    HFONT gdi_font;
    uint32_t font_type;
    int32_t char_set;
    int32_t edge_size;
    int32_t cache_width;
    int32_t cache_height;
    int32_t cells_per_column;
    int32_t cache_graph;  // -1 none
    int32_t edge_graph;   // -1 none
    int32_t cache_graph_lost;
    GraphImage staging;
    int32_t texture_cache;
};

struct FontSystemState {
    FontRecord* table[kMaxFontHandles];
    int32_t check_counter;
    int32_t memory_cache_only;
    int32_t cache_char_count;
    int32_t default_handle;
    char default_face[128];
    int32_t default_size;
    int32_t default_thickness;
    uint32_t default_font_type;
    int32_t default_char_set;
    int32_t default_edge_size;
    int32_t default_italic;
    int32_t default_spacing;
};

extern FontSystemState g_FontSystem;

// Each of size, thickness, font type, character set and edge size may be -1 for its default;
// forced slot and check are -1 except when a font is re-made in place.
int CreateFontToHandle(const char* face, int size, int thickness, int font_type, int char_set,
                       int edge_size, int italic, int forced_slot, int forced_check);
// The cell CreateFontToHandle would give a font of these arguments, measured the same way
// without making a font handle; -1 when no GDI font is made.
int MeasureFontCellSize(const char* face, int size, int thickness, int font_type, int char_set,
                        int edge_size, int italic);
int DeleteFontToHandle(int font);
FontRecord* GetFontRecordToHandle(int font);
int CheckFontHandleValid(int font);
int GetFontSizeToHandle(int font);
int GetFontStateToHandle(char* face, int* size, int* thickness, int font);
int SetFontSpaceToHandle(int spacing, int font);
// The int is set to 0 now and to 1 when the font is deleted.
int SetFontLostFlag(int font, int32_t* lost_flag);

int GetDefaultFontHandle();
int SetDefaultFontSize(int size);
int SetDefaultFontThickness(int thickness);
int SetDefaultFontSizeAndThickness(const char* face, int size, int thickness);
int RefreshDefaultFont();

int InitFontSystem();
// Graphics start-up.
int SetupFontSystem();
// Graphics shut-down.
int EndFontSystem();
// After the device is made again: every font re-made in place, keeping its handle.
int RebuildAllFontHandles();

// Cache sizing: the cache side and slot count for a cell size and a requested character count
// (0: automatic).
struct FontCacheSize {
    int32_t width;
    int32_t height;
    int32_t slot_count;
};
FontCacheSize ComputeTextureCacheSize(int cell_size, int char_count);
int ComputeMemoryCacheSlots(int cell_size, int char_count);
