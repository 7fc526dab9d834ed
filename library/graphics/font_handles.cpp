// Font handles, creation and the default font.
#include "library/graphics/font_handles.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "library/graphics/device_formats.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/glyph_cache.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"

// Owns the font records through its table, and holds the settings that the default font is remade
// from. Zero-filled until SetupFontSystem gives it its defaults.
FontSystemState g_FontSystem;

namespace {

// GDI character set of each character-set kind.
constexpr DWORD kFontCharsetTable[5] = {DEFAULT_CHARSET, SHIFTJIS_CHARSET, HANGEUL_CHARSET,
                                        CHINESEBIG5_CHARSET, GB2312_CHARSET};

// Starting side of a texture cache when no character count is set; ComputeTextureCacheSize doubles
// it until the minimum slot count fits.
constexpr int kTextureCacheSide = 512;
constexpr int kMemoryCacheBytes = 0x50000;
constexpr int kMinMemoryCacheSlots = 20;
constexpr int kMinTextureCacheSlots = 10;
// The largest cell a cache takes: the widest texture the device offers by default, wider than
// any screen. Past it a cache of even twenty cells would take gigabytes.
constexpr int64_t kMaxCellSize = 2048;

// The check sits above the slot in the handle, so a handle to a deleted font stops matching once
// its slot is reused with another check. Slot 3 with check 5 gives 3 in the low half and 5 plus
// the kind bit in the high half. The check must stay within 11 bits, which CreateFontToHandle sees
// to.
int MakeFontHandle(int slot, uint32_t check) {
    return static_cast<int>(((check | kFontHandleKindBit) << 16) | static_cast<uint32_t>(slot));
}

DWORD CharsetOfKind(int kind) {
    return kind >= 0 && kind < 5 ? kFontCharsetTable[kind] : DEFAULT_CHARSET;
}

// Thickness counts in hundreds of GDI weight, so 6 becomes 600. The product is taken in 64 bits
// and then held to int, so a huge thickness cannot wrap. A null face leaves the choice to GDI.
HFONT MakeGdiFont(int size, int thickness, int italic, DWORD charset, const char* face) {
    const int weight = HeldToInt(int64_t{thickness} * 100);
    return CreateFontA(size, 0, 0, 0, weight, italic, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// The fall-backs of a face that was asked for, and of the default face.
HFONT CreateGdiFontWithFallbacks(const FontRecord* rec, int char_set) {
    HFONT font;
    if (rec->face_name[0] != '\0') {
        font = MakeGdiFont(rec->size, rec->thickness, rec->italic, CharsetOfKind(char_set),
                           rec->face_name);
        // GDI normally substitutes another face for one that is not installed, so these retries
        // serve a creation that failed outright, not a missing face.
        if (!font)
            font = MakeGdiFont(rec->size, rec->thickness, rec->italic, DEFAULT_CHARSET,
                               rec->face_name);
        if (!font)
            font = MakeGdiFont(rec->size, rec->thickness, rec->italic, SHIFTJIS_CHARSET,
                               rec->face_name);
        if (!font) WriteLog("指定のフォントの作成に失敗しました\n");
        return font;
    }
    static const char kDefaultFace[] = "ＭＳ ゴシック";
    font =
        MakeGdiFont(rec->size, rec->thickness, rec->italic, CharsetOfKind(char_set), kDefaultFace);
    // The retries for the default face also give up italic, and the last one gives up the face
    // name too.
    if (!font) font = MakeGdiFont(rec->size, rec->thickness, 0, DEFAULT_CHARSET, kDefaultFace);
    if (!font) font = MakeGdiFont(rec->size, rec->thickness, 0, DEFAULT_CHARSET, nullptr);
    if (!font) WriteLog("フォントの作成に失敗しました\n");
    return font;
}

// The defaults of the arguments given as -1; an edge above 1 pixel makes an edged font.
void ApplyFontDefaults(int* size, int* thickness, int* font_type, int* char_set, int* edge_size) {
    // The type's default must come before the edge bit: with type -1 and edge 2, the bit would
    // vanish into -1 and the type would then become 0. Edge sizes -1 and 1 both leave the type as
    // it was.
    if (*font_type == -1) *font_type = 0;
    if (*edge_size > 1) *font_type |= kFontTypeEdge;
    if (*size == -1) *size = 16;
    if (*thickness == -1) *thickness = 6;
    if (*edge_size == -1) *edge_size = 1;
    if (*char_set == -1) *char_set = g_System.char_set;
}

// Cell size and line height from the GDI font's metrics; -1 without a device context. Far edge
// sizes and metrics give sizes that no cache takes (see CellFits); they are held to the int
// range.
int MeasureFont(FontRecord* rec, HFONT font) {
    // Takes over the font: it is deleted on failure and belongs to the record on success, so
    // callers must not delete it themselves after a failed measurement.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
        DeleteObject(font);
        return WriteLog("ＤＣの取得に失敗しました\n");
    }
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // The font has to leave the device context before the context goes, since GDI will not delete
    // a font that is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);

    // An edge adds its size on both sides of the glyph. A maximum width of 16 without an edge
    // gives (16 + 2 + 0 + 7) / 8 * 8 = 24, and a height of 17 is raised to 18.
    const int64_t edge = (rec->font_type & kFontTypeEdge) ? int64_t{rec->edge_size} * 2 : 0;
    const int64_t cell = (int64_t{tm.tmMaxCharWidth} + 2 + edge + 7) / 8 * 8;
    int64_t height = int64_t{tm.tmHeight} + edge;
    if (height & 1) ++height;
    // Held to an even int, as every line height is.
    height = std::clamp<int64_t>(height, INT32_MIN, INT32_MAX - 1);
    // Cells are square, so the larger of the two measures decides: 24 wide and 18 high makes a
    // cell of 24.
    rec->cell_size = HeldToInt(std::max(cell, height));
    rec->font_height = static_cast<int32_t>(height);
    if (rec->gdi_font) DeleteObject(rec->gdi_font);
    rec->gdi_font = font;
    return 0;
}

// Whether a cache can hold the font's cells: at least a pixel, and no wider than a texture.
bool CellFits(const FontRecord* rec) {
    return rec->cell_size >= 1 && rec->cell_size <= kMaxCellSize;
}

// Returns 0 when the texture cache is ready and 1 when the caller should try a memory cache
// instead. A failure to get the staging image is neither, and makes the whole font fail.
int SetUpTextureCache(FontRecord* rec, int handle) {
    if (!CellFits(rec)) {
        rec->texture_cache = 0;
        return 1;  // the memory cache refuses it with its own line
    }
    FontCacheSize size = ComputeTextureCacheSize(rec->cell_size, g_FontSystem.cache_char_count);
    rec->cache_width = size.width;
    rec->cache_height = size.height;
    rec->slot_count = size.slot_count;
    rec->cells_per_column = size.height / rec->cell_size;
    // No cache graph exists yet. While this is set, DeleteFontToHandle does not try to delete one.
    rec->cache_graph_lost = 1;
    if (RebuildFontCacheGraph(handle) != 0) {
        WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
        rec->texture_cache = 0;
        return 1;  // go on with a memory cache
    }
    const ColorFormat* format =
        GetFontCacheColorFormat((rec->font_type & kFontTypeAntialias) ? 1 : 0,
                                (rec->font_type & kFontTypeAntialias) ? 0 : 1, 0, 0);
    GraphImage& image = rec->staging;
    if (format) image.format = *format;
    // An edged font gets a staging image of double width; the height stays that of the cache.
    image.width = rec->cache_width * ((rec->font_type & kFontTypeEdge) ? 2 : 1);
    image.height = rec->cache_height;
    image.pitch = image.format.bytes_per_pixel * image.width;
    image.mip_count = 0;
    // Multiplied in 64 bits so that a size past 32 bits is refused below, not cut down to a
    // smaller allocation.
    const int64_t bytes = int64_t{image.height} * image.pitch;
    image.pixels = format && bytes <= UINT32_MAX
                       ? AllocMemoryZeroed(static_cast<uint32_t>(bytes), __FILE__, __LINE__)
                       : nullptr;
    if (!image.pixels)
        return WriteLog("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
    return 0;
}

// Lays the cells out as one column, a cell wide and slot_count cells high, overwriting any sizes a
// failed texture setup left in the record. Whatever it allocates before failing is released when
// CreateFontToHandle deletes the record.
int SetUpMemoryCache(FontRecord* rec, int handle) {
    static const char kNoMemory[] =
        "フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle";
    // A cell no cache can hold needs more memory than there can be.
    if (!CellFits(rec)) return WriteLog(kNoMemory);
    // One bit per pixel is enough for plain glyphs; edged or antialiased ones take a byte.
    rec->memory_bits_per_pixel =
        (rec->font_type & (kFontTypeEdge | kFontTypeAntialias)) == 0 ? 1 : 8;
    rec->slot_count = ComputeMemoryCacheSlots(rec->cell_size, g_FontSystem.cache_char_count);
    rec->cache_height = rec->slot_count * rec->cell_size;
    rec->cache_width = rec->cell_size;
    rec->cells_per_column = rec->slot_count;
    // Rounded up to whole bytes: a cell of 24 takes 3 bytes a line at 1 bit per pixel and 24 at 8.
    rec->memory_line_bytes = (rec->cell_size * rec->memory_bits_per_pixel + 7) / 8;
    const int64_t bytes = int64_t{rec->cache_height} * rec->memory_line_bytes;
    rec->memory_bitmap =
        bytes <= UINT32_MAX
            ? static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(bytes), __FILE__, __LINE__))
            : nullptr;
    if (!rec->memory_bitmap) return WriteLog(kNoMemory);
    if (RebuildFontCacheGraph(handle) != 0)
        return WriteLog("フォント用描画スクリーンの作成に失敗しました\n");
    return 0;
}

// Whether the font's record still matches the default settings.
bool DefaultFontIsCurrent() {
    // A default handle that no longer names a font counts as not current, so RefreshDefaultFont
    // makes a new one.
    const FontRecord* rec = GetFontRecordToHandle(g_FontSystem.default_handle);
    const FontSystemState& s = g_FontSystem;
    return rec && std::strcmp(rec->face_name, s.default_face) == 0 &&
           rec->font_type == s.default_font_type && rec->size == s.default_size &&
           rec->thickness == s.default_thickness && rec->char_set == s.default_char_set &&
           rec->edge_size == s.default_edge_size && rec->italic == s.default_italic;
}

}  // namespace

// The cell size must be at least 1, as it is the divisor throughout; SetUpTextureCache checks that
// with CellFits first.
FontCacheSize ComputeTextureCacheSize(int cell_size, int char_count) {
    FontCacheSize size{};
    if (char_count <= 0) {
        size.width = size.height = kTextureCacheSide;
        int across = kTextureCacheSide / cell_size;
        size.slot_count = across * across;
        // Doubles width and height in turn. A cell of 200 gives 2 x 2 = 4 slots at 512 x 512, then
        // 5 x 2 = 10 at 1024 x 512, which is enough. A cell of 24 starts with 21 x 21 = 441 and
        // needs no growth.
        while (size.slot_count < kMinTextureCacheSlots) {
            if (size.width <= size.height)
                size.width *= 2;
            else
                size.height *= 2;
            size.slot_count = (size.height / cell_size) * (size.width / cell_size);
        }
    } else {
        // The root is cut to an int, so one more cell per side makes room for the rest. For 90
        // characters of cell 24 the side is (9 + 1) * 24 = 240, which becomes 256 and holds 10 x
        // 10 = 100 cells.
        const int64_t side =
            cell_size * (int64_t{static_cast<int>(std::sqrt(static_cast<float>(char_count)))} + 1);
        // Past 2^30 the side is held there: no cache that large can be made anyway.
        int pow2 = 8;
        while (pow2 < side && pow2 < (1 << 30)) pow2 *= 2;
        size.width = size.height = pow2;
        const int64_t across = pow2 / cell_size;
        size.slot_count = static_cast<int32_t>(std::min<int64_t>(across * across, kMaxGlyphSlots));
    }
    if (size.slot_count > kMaxGlyphSlots) size.slot_count = kMaxGlyphSlots;
    return size;
}

// With a count of 0 the slots come from a budget reckoned at one byte per pixel: a cell of 24
// gives 327680 / 576 = 568 before the cap, while a cell of 200 gives 8 and is raised to 20.
int ComputeMemoryCacheSlots(int cell_size, int char_count) {
    int slots = char_count;
    if (slots == 0) {
        slots = static_cast<int>(kMemoryCacheBytes / (int64_t{cell_size} * cell_size));
        if (slots < kMinMemoryCacheSlots) slots = kMinMemoryCacheSlots;
    }
    return slots > kMaxGlyphSlots ? kMaxGlyphSlots : slots;
}

// Builds a font in the order slot, record, GDI font, metrics, cache, and returns its handle or -1.
// The forced slot and check let RebuildAllFontHandles bring a font back under the same handle; -1
// for either means choose freely.
int CreateFontToHandle(const char* face, int size, int thickness, int font_type, int char_set,
                       int edge_size, int italic, int forced_slot, int forced_check) {
    if (GraphicsNotStarted("CreateFontToHandle") || g_System.window_destroyed) return -1;
    FontSystemState& fs = g_FontSystem;
    ApplyFontDefaults(&size, &thickness, &font_type, &char_set, &edge_size);

    int slot;
    if (forced_slot != -1) {
        // An occupied slot is refused, not replaced, so the old font must be deleted first.
        if (forced_slot < 0 || forced_slot >= kMaxFontHandles || fs.table[forced_slot]) return -1;
        slot = forced_slot;
    } else {
        for (slot = 0; slot < kMaxFontHandles && fs.table[slot]; ++slot) {
        }
        if (slot == kMaxFontHandles)
            return WriteLogFormat("作成できるフォントハンドル数 %d の限界を超えました",
                                  kMaxFontHandles);
    }

    auto* rec = static_cast<FontRecord*>(AllocMemoryZeroed(sizeof(FontRecord), __FILE__, __LINE__));
    if (!rec) return WriteLog("フォント管理用メモリ領域の確保に失敗しました\n");
    // Entered in the table before the font is complete, because the clean-up after a failure finds
    // the record through its slot.
    fs.table[slot] = rec;
    // Zeroed memory would read as graph handle 0; -1 is what DeleteFontToHandle takes as no graph.
    rec->cache_graph = -1;
    rec->edge_graph = -1;

    // The antialias bit is dropped from the stored type as well, so a font remade from its record
    // stays without it.
    if (GetColorBitDepth() == 8) font_type &= ~kFontTypeAntialias;
    rec->edge_size = edge_size;
    rec->font_type = static_cast<uint32_t>(font_type);
    rec->size = size;
    rec->thickness = thickness;
    rec->italic = italic;
    rec->spacing = 0;

    if (forced_check != -1) {
        rec->check = static_cast<uint32_t>(forced_check) & 0x7FF;
    } else {
        // Each font made without a forced check takes the next number from 0 to 2047, so an old
        // handle to a reused slot is refused until the counter comes round to the same value.
        rec->check = static_cast<uint32_t>(fs.check_counter);
        if (++fs.check_counter >= 2048) fs.check_counter = 0;
    }
    const int handle = MakeFontHandle(slot, rec->check);
    rec->texture_cache = GetHardwareActiveFlag() && fs.memory_cache_only == 0 ? 1 : 0;
    if (face) {
        // Copies at most one byte less than the field; the zeroed record supplies the terminator
        // for a longer name.
        std::strncpy(rec->face_name, face, sizeof rec->face_name - 1);
    }

    bool failed = true;
    HFONT gdi = CreateGdiFontWithFallbacks(rec, char_set);
    if (gdi && MeasureFont(rec, gdi) == 0) {
        // Starts at 1, the value that asks for a memory cache, so a font without a texture cache
        // goes straight there.
        int cache = 1;
        if (rec->texture_cache) cache = SetUpTextureCache(rec, handle);
        if (cache == 1) cache = SetUpMemoryCache(rec, handle);
        failed = cache != 0;
    }
    if (failed) {
        // With the check at zero, the bare slot and tag form a matching handle, and the normal
        // deletion can release whatever had been made so far.
        rec->check = 0;
        DeleteFontToHandle(slot | kFontHandleTag);
        return -1;
    }
    ClearFontGlyphCache(handle);
    rec->char_set = char_set;
    rec->lost_flag = nullptr;
    return handle;
}

// Works on a temporary record with the same defaults and fall-backs as CreateFontToHandle, so the
// size agrees with a real font's, but takes no slot and builds no cache.
int MeasureFontCellSize(const char* face, int size, int thickness, int font_type, int char_set,
                        int edge_size, int italic) {
    ApplyFontDefaults(&size, &thickness, &font_type, &char_set, &edge_size);
    auto rec = std::make_unique<FontRecord>();
    rec->font_type = static_cast<uint32_t>(font_type);
    rec->size = size;
    rec->thickness = thickness;
    rec->italic = italic;
    rec->edge_size = edge_size;
    if (face) std::strncpy(rec->face_name, face, sizeof rec->face_name - 1);
    HFONT gdi = CreateGdiFontWithFallbacks(rec.get(), char_set);
    if (!gdi || MeasureFont(rec.get(), gdi) != 0) return -1;
    // MeasureFont left the GDI font with the record, and freeing the record's memory does not
    // release it.
    DeleteObject(rec->gdi_font);
    return rec->cell_size;
}

// Releases everything the record owns and then the record itself. A stale or foreign handle
// returns -1 and changes nothing, so a second deletion does no harm.
int DeleteFontToHandle(int font) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    if (rec->gdi_font) DeleteObject(rec->gdi_font);
    if (rec->memory_bitmap) FreeMemory(rec->memory_bitmap);
    // A lost cache graph is already gone, and its handle may name another graph by now.
    if (rec->edge_graph != -1 && IsGraphHandleValid(rec->edge_graph)) DeleteGraph(rec->edge_graph);
    if (rec->cache_graph != -1 && rec->cache_graph_lost == 0) DeleteGraph(rec->cache_graph);
    rec->cache_graph = -1;
    rec->edge_graph = -1;
    if (rec->staging.pixels) FreeMemory(rec->staging.pixels);
    // Tells the owner of the handle that the font is gone. The pointed-to int must therefore
    // outlive the font, or be detached with SetFontLostFlag and null.
    if (rec->lost_flag) *rec->lost_flag = 1;
    g_FontSystem.table[font & kHandleIndexMask] = nullptr;
    FreeMemory(rec);
    return 0;
}

// Every lookup by handle comes through here. A negative handle, such as the -1 of a failed
// creation, another kind of handle, a slot out of range or empty, and a check that differs all
// give null. The record's check is shifted by 16 to line up with its place in the handle.
FontRecord* GetFontRecordToHandle(int font) {
    if (font < 0 || (font & kHandleKindMask) != kFontHandleTag) return nullptr;
    int slot = font & kHandleIndexMask;
    if (slot >= kMaxFontHandles) return nullptr;
    FontRecord* rec = g_FontSystem.table[slot];
    if (!rec || static_cast<int32_t>(rec->check << 16) != (font & kHandleCheckMask)) return nullptr;
    return rec;
}

int CheckFontHandleValid(int font) {
    return GetFontRecordToHandle(font) ? 1 : 0;
}

int GetFontSizeToHandle(int font) {
    FontRecord* rec = GetFontRecordToHandle(font);
    return rec ? rec->size : -1;
}

// Null outputs are skipped. The face buffer must have room for the whole stored name and its
// terminator, as no length is passed.
int GetFontStateToHandle(char* face, int* size, int* thickness, int font) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    if (face) std::strcpy(face, rec->face_name);
    if (size) *size = rec->size;
    if (thickness) *thickness = rec->thickness;
    return 0;
}

int SetFontSpaceToHandle(int spacing, int font) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    rec->spacing = spacing;
    return 0;
}

// The flag is cleared at once and set to 1 when the font is deleted. A font has one flag, so a new
// pointer replaces the old one, and null stops the notice.
int SetFontLostFlag(int font, int32_t* lost_flag) {
    FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec) return -1;
    rec->lost_flag = lost_flag;
    if (lost_flag) *lost_flag = 0;
    return 0;
}

int GetDefaultFontHandle() {
    return g_FontSystem.default_handle;
}

int SetDefaultFontSize(int size) {
    // Start-up sets the default font anew: a setting made before it would be lost.
    if (GraphicsNotStarted("SetDefaultFontSize")) return -1;
    // -1 brings back the same default that ApplyFontDefaults uses, so the stored setting and the
    // record can be compared directly.
    g_FontSystem.default_size = size == -1 ? 16 : size;
    return RefreshDefaultFont();
}

int SetDefaultFontThickness(int thickness) {
    if (GraphicsNotStarted("SetDefaultFontThickness")) return -1;
    g_FontSystem.default_thickness = thickness == -1 ? 6 : thickness;
    return RefreshDefaultFont();
}

int SetDefaultFontSizeAndThickness(const char* face, int size, int thickness) {
    if (GraphicsNotStarted("SetDefaultFontSizeAndThickness")) return -1;
    // Both settings change before the one refresh, so the font is remade at most once.
    g_FontSystem.default_size = size == -1 ? 16 : size;
    g_FontSystem.default_thickness = thickness == -1 ? 6 : thickness;
    return RefreshDefaultFont();
}

// Changing the default font gives it a new handle, so code that kept the old one must ask
// GetDefaultFontHandle again. If creation fails, the default handle is left at -1.
int RefreshDefaultFont() {
    if (!g_Graphics.started || DefaultFontIsCurrent()) return 0;
    FontSystemState& s = g_FontSystem;
    DeleteFontToHandle(s.default_handle);
    // Without the edge bit the size is passed as -1, since ApplyFontDefaults would turn any edge
    // above 1 into an edged font.
    int edge = (s.default_font_type & kFontTypeEdge) ? s.default_edge_size : -1;
    s.default_handle = CreateFontToHandle(s.default_face, s.default_size, s.default_thickness,
                                          static_cast<int>(s.default_font_type), s.default_char_set,
                                          edge, s.default_italic, -1, -1);
    // Spacing is no argument of creation and starts at 0 in a new record, so it is put back here.
    SetFontSpaceToHandle(s.default_spacing, s.default_handle);
    return 0;
}

int InitFontSystem() {
    WriteLog("フォントの初期化を行います\n");
    IncreaseLogIndent();
    FontSystemState& s = g_FontSystem;

    // The current default font's own values win over the settings. They are copied out first
    // because the loop below frees its record along with all the others.
    const FontRecord* old = GetFontRecordToHandle(s.default_handle);
    char face[256] = "";
    int thickness = s.default_thickness, size = s.default_size, edge = s.default_edge_size;
    int char_set = s.default_char_set, italic = s.default_italic;
    uint32_t type = s.default_font_type;
    if (old) {
        std::memcpy(face, old->face_name, sizeof face);
        thickness = old->thickness;
        type = old->font_type;
        size = old->size;
        edge = old->edge_size;
        char_set = old->char_set;
        italic = old->italic;
    }
    for (int slot = 0; slot < kMaxFontHandles; ++slot) {
        if (s.table[slot]) DeleteFontToHandle(MakeFontHandle(slot, s.table[slot]->check));
    }
    // A start that failed before graphics makes no font for the shut-down to delete.
    s.default_handle = g_Graphics.started
                           ? CreateFontToHandle(face, size, thickness, static_cast<int>(type),
                                                char_set, edge, italic, -1, -1)
                           : -1;

    DecreaseLogIndent();
    WriteLog("フォントの初期化は正常に終了しました\n");
    return 0;
}

// Puts every setting back to its start value. The memset also clears the check counter and the
// cache options, so anything set in them earlier has to be set again.
int SetupFontSystem() {
    FontSystemState& s = g_FontSystem;
    // Fonts left from an earlier start would otherwise be lost with the table.
    for (int slot = 0; slot < kMaxFontHandles; ++slot) {
        if (s.table[slot]) DeleteFontToHandle(MakeFontHandle(slot, s.table[slot]->check));
    }
    std::memset(&s, 0, sizeof s);
    s.default_font_type = 0;
    s.default_size = 16;
    s.default_thickness = 6;
    s.default_char_set = g_System.char_set;
    s.default_edge_size = 1;
    s.default_italic = 0;
    s.default_spacing = 0;
    return InitFontSystem();
}

int EndFontSystem() {
    // Used here to delete every font; the default font it may make again is deleted straight
    // after. Before graphics has started that handle is -1, which the deletion refuses.
    InitFontSystem();
    DeleteFontToHandle(g_FontSystem.default_handle);
    return 0;
}

// Remakes each font in its own slot with its own check, so the handles callers hold stay good.
// Deletion sets a registered lost flag to 1 and the new record has none, so its owner must
// register it again.
int RebuildAllFontHandles() {
    FontSystemState& s = g_FontSystem;
    for (int slot = 0; slot < kMaxFontHandles; ++slot) {
        FontRecord* rec = s.table[slot];
        if (!rec) continue;
        char face[256];
        // Everything is copied to locals before the deletion, which frees the record they come
        // from.
        std::memcpy(face, rec->face_name, sizeof face);
        uint32_t check = rec->check;
        int thickness = rec->thickness, size = rec->size, char_set = rec->char_set;
        int edge = rec->edge_size, italic = rec->italic, spacing = rec->spacing;
        uint32_t type = rec->font_type;
        DeleteFontToHandle(MakeFontHandle(slot, check));
        CreateFontToHandle(face, size, thickness, static_cast<int>(type), char_set, edge, italic,
                           slot, static_cast<int>(check));
        // A font that could not be remade leaves its slot empty and its handle dead, so the
        // spacing is restored only where the record is back.
        if (s.table[slot] && s.table[slot]->check == check) s.table[slot]->spacing = spacing;
    }
    return 0;
}
