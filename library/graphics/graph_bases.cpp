/*
 * Makes, cuts, fills and releases the pixel storage behind graph handles. A graph is a rectangle
 * on a reference-counted base, and the base holds either a set of Direct3D textures laid out as
 * tiles or one memory image; desc.uses_textures, fixed at setup, picks the branch in nearly every
 * function here. Setup describes the storage, splits it into tiles, creates it and last builds the
 * draw info, the tile list or view that drawing reads. Sub-graphs share the base and only build
 * their own draw info. Picture transfers come after setup: they decode block-compressed input when
 * needed, find the tiles they overlap and write each one, through a staging surface for drawable
 * textures.
 */
#include "library/graphics/graph_bases.h"

#include <algorithm>
#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/pictures/dxt_decode.h"
#include "library/graphics/graph_handles.h"
#include "library/pictures/graph_image.h"
#include "library/graphics/graphics_startup.h"
#include "library/pictures/image_ops.h"
#include "library/pictures/pixel_convert.h"
#include "library/graphics/vertex_batch.h"
#include "library/softrender/soft_render.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// Falls back to 256 while the device caps hold no maximum, so the splitting below has a usable
// upper side in that case too.
int MaxTextureSize() {
    return g_DeviceCaps.max_texture_size > 0 ? g_DeviceCaps.max_texture_size : 256;
}

constexpr char kTooManyTiles[] = "テクスチャの分割数が多すぎてグラフィックの作成に失敗しました\n";

// Every setup failure after the record lookup ends here, so the handle is already deleted when the
// caller sees -1 and must not be used or deleted again. A null text means that there is no message
// to add.
int Fail(int handle, const char* text) {
    if (text) WriteLog(text);
    DeleteGraph(handle);
    return -1;
}

// A MEMIMG whose creation failed keeps the base it had begun, which nothing else would free.
int FailMemImg(int handle, MEMIMG* memimg, const char* text) {
    if (memimg->base) {
        // The creation may have stopped before it marked the image, so the mark is set by hand
        // before the release.
        memimg->magic = kMemImgMagic;
        ReleaseMemImg(memimg);
    }
    return Fail(handle, text);
}

bool IsDxtFormat(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 ||
           f == D3DFMT_DXT5;
}

// The tile list of a graph's rectangle over the tiles of its base.
int BuildTiles(GraphRecord* r) {
    // Coordinates are on the base. Example: with base tiles at x 0 (256 wide) and x 256 (64 wide),
    // a graph at x 200, 100 wide, gets two parts: dx 0, tu 200, width 56, and dx 56, tu 0, width
    // 44.
    GraphBase* base = r->base;
    GraphTile list[kMaxBaseTiles];
    int n = 0;
    for (int i = 0; i < base->tile_count; ++i) {
        GraphBaseTile& bt = base->tiles[i];
        // Both ranges are half open, so a tile that only touches the graph's edge is left out.
        // Tiles of width or height 0, which lie past the picture, drop out here as well.
        if (bt.x >= r->x + r->width || r->x >= bt.x + bt.width) continue;
        if (bt.y >= r->y + r->height || r->y >= bt.y + bt.height) continue;
        GraphTile& t = list[n++];
        t = {};
        if (bt.x > r->x) {
            t.dx = bt.x - r->x;
            // A tile that begins inside the graph is used from its own first column and is shifted
            // by dx. In the other case the graph begins inside the tile, and the shift moves to
            // the texture side as tu. One of the two is therefore 0 for each part.
            t.tu = 0;
        } else {
            t.dx = 0;
            t.tu = r->x - bt.x;
        }
        if (bt.y > r->y) {
            t.dy = bt.y - r->y;
            t.tv = 0;
        } else {
            t.dy = 0;
            t.tv = r->y - bt.y;
        }
        t.width = std::min(bt.width - t.tu, r->width - t.dx);
        t.height = std::min(bt.height - t.tv, r->height - t.dy);
        // Points into the base's tile array, so that array must stay where it is as long as a
        // graph on the base has a tile list.
        t.base_tile = &bt;
        const float tw = static_cast<float>(bt.texture_width);
        const float th = static_cast<float>(bt.texture_height);
        // Slope of the diagonal from the graph's bottom left to its top right. A corner on or
        // above that line gets flag 1: in a 100 x 50 graph the ratio is 0.5, so (100, 0) gives 0
        // <= 0 and flag 1, while (100, 50) gives flag 0.
        const float ratio = static_cast<float>(r->height) / static_cast<float>(r->width);
        for (int c = 0; c < 4; ++c) {
            // Bit 0 of the corner number is right and bit 1 is bottom: top left, top right, bottom
            // left, bottom right.
            const int right = c & 1, bottom = c >> 1;
            TileCorner& k = t.corner[c];
            k.x = static_cast<float>(t.dx + (right ? t.width : 0));
            k.y = static_cast<float>(t.dy + (bottom ? t.height : 0));
            // Divided by the side of the texture and not by the used width, since a texture may be
            // larger than the picture part it holds.
            k.u = static_cast<float>(t.tu + (right ? t.width : 0)) / tw;
            k.v = static_cast<float>(t.tv + (bottom ? t.height : 0)) / th;
            t.corner_flag[c] = k.y <= static_cast<float>(r->height) - k.x * ratio ? 1 : 0;
        }
    }
    if (n == 0) return WriteLog("テクスチャ描画情報の作成に失敗しました\n");
    auto* tiles = static_cast<GraphTile*>(
        AllocMemory(static_cast<uint32_t>(sizeof(GraphTile) * n), __FILE__, __LINE__));
    if (!tiles) return WriteLog("画像描画情報格納用メモリの確保に失敗しました\n");
    std::memcpy(tiles, list, sizeof(GraphTile) * n);
    // The old list goes only once the new one is complete, so a failed allocation leaves the graph
    // with the list it had.
    if (r->tiles) FreeMemory(r->tiles);
    r->tiles = tiles;
    r->tile_count = n;
    return 0;
}

}  // namespace

// Covers a length with texture sides, writes them to `out` and returns how many there are, or -1
// when they do not fit in kMaxBaseTiles. With a null `out` only the count is of use to the caller.
int SplitTextureSize(int length, int* out, int single) {
    int local[kMaxBaseTiles];
    if (!out) out = local;
    const int max = MaxTextureSize();
    if (length <= 8) {
        out[0] = 8;
        return 1;
    }
    // Halves the maximum until it no longer exceeds the length, which gives the largest such side:
    // 1024 for a length of 1300 with a maximum of 2048.
    int size = max;
    while (size > 8 && size > length) size /= 2;
    // Lengths below the screen width get one texture even if much of it is unused: 300 becomes a
    // single 512. A request for a single texture holds only up to the maximum side; a longer
    // length goes on to the loop and is split all the same.
    if (single || length < g_Graphics.screen_width) {
        if (2 * size <= max) {
            out[0] = size >= length ? size : 2 * size;
            return 1;
        }
    }
    int n = 0, remaining = length;
    for (;;) {
        if (n == kMaxBaseTiles) return -1;  // the tiles so far would leave the rest undrawn
        out[n++] = size;
        remaining -= size;
        if (remaining <= 0) break;
        // When the rest would fill more than three quarters of another tile of this size, doubling
        // the current tile costs little and saves a texture. For 1900 the first side is 1024 and
        // the rest 876 > 768, so the result is one side of 2048. The size < max test keeps the
        // doubled side within the limit.
        if (remaining > 3 * size / 4 && size < max) {
            out[n - 1] = size * 2;
            break;
        }
        // Otherwise the next tile shrinks to fit the rest. 1300 on a narrower screen becomes 1024,
        // 256, 16 and 8: the rests are 276, 20 and 4, and the last tile may reach past the end
        // since 8 is the smallest side.
        if (remaining < size)
            while (size > 8 && size > remaining) size /= 2;
    }
    // The floor of 8 can leave two equal tiles at the end, which are joined. For 1037 the sides
    // 1024, 8, 8 become 1024, 16.
    if (n >= 2 && out[n - 1] == out[n - 2] && out[n - 1] * 2 <= max) {
        out[n - 2] *= 2;
        --n;
    }
    return n;
}

// The order of the tests is the priority: block compression beats all else, then drawable, then an
// alpha channel over an alpha test. A colour depth other than 16 counts as 32.
int GetTextureFormatIndex(const GraphFormatDesc* d) {
    const bool b16 = d->color_bits == 16;
    // Compression 1 to 5 maps to index 6 to 10, so these entries of the format table must stay
    // together and in this order.
    if (d->block_compression >= 1 && d->block_compression <= 5) return 5 + d->block_compression;
    if (d->drawable && (d->alpha_channel || d->alpha_test)) return kTexFormatDrawAlpha;
    if (d->drawable) return b16 ? kTexFormatDraw16 : kTexFormatDraw32;
    if (d->alpha_channel) return b16 ? kTexFormat16Alpha : kTexFormat32Alpha;
    if (d->alpha_test) return b16 ? kTexFormat16AlphaTest : kTexFormat32AlphaTest;
    return b16 ? kTexFormat16 : kTexFormat32;
}

const ColorFormat* SelectGraphColorFormat(const GraphFormatDesc* desc) {
    return GetTextureFormatColorFormat(GetTextureFormatIndex(desc));
}

const ColorFormat* GetFontCacheColorFormat(int alpha_channel, int alpha_test, int bits32,
                                           int drawable) {
    // Starts from an empty description, so no block compression can win in the index choice and
    // only the four given properties count.
    GraphFormatDesc d{};
    d.alpha_channel = static_cast<uint8_t>(alpha_channel);
    d.alpha_test = static_cast<uint8_t>(alpha_test);
    d.color_bits = bits32 ? 32 : 16;
    d.drawable = static_cast<uint8_t>(drawable);
    return SelectGraphColorFormat(&d);
}

// Takes a snapshot of the creation settings in the draw state. Callers with needs of their own can
// pass changed options to the overloads instead of altering the global state. Fields not set here,
// such as single_texture, keep their default.
GraphCreateOptions CurrentGraphCreateOptions() {
    const DrawState& ds = g_DrawState;
    GraphCreateOptions o{};
    o.color_bits = ds.create_color_bits;
    o.draw_target = ds.create_draw_target;
    o.color_key = ds.create_color_key;
    o.alpha_channel = ds.create_alpha_channel;
    o.system_mem = ds.create_system_mem;
    o.blend_image = ds.create_blend_image;
    return o;
}

int SetCreateGraphBlendImageFlag(int flag) {
    // The comma expression stores the flag and then yields 0. It takes effect on graphs set up
    // later with the current options; existing bases keep the description they were made with.
    return g_DrawState.create_blend_image = flag, 0;
}

int SetupGraphHandleStorage(int handle, int width, int height, int alpha, int palettized,
                            int block_compression, int mip_request) {
    return SetupGraphHandleStorage(handle, width, height, alpha, palettized, block_compression,
                                   mip_request, CurrentGraphCreateOptions());
}

int SetupGraphHandleStorage(int handle, int width, int height, int alpha, int palettized,
                            int block_compression, int mip_request,
                            const GraphCreateOptions& options) {
    // Works in a fixed order: describe the storage, split it into tiles, attach a new base to the
    // record, create textures or a memory image, then build the draw info. Apart from a handle
    // without a record, each failure deletes the handle, so callers only pass on the -1.
    GraphRecord* r = GetGraphRecord(handle);
    if (!r) return -1;
    const DrawState& ds = g_DrawState;
    // While a lost device could not be made again no graph is made: one in software storage
    // would be drawn nowhere.
    if (g_Graphics.hardware_active && !g_D3D.device) return Fail(handle, nullptr);
    const bool device = g_Graphics.hardware_active && g_D3D.device;
    GraphFormatDesc d{};
    d.uses_textures = device ? 1 : 0;
    // An extended (Ex) device does not support the managed pool, so with one the textures go to
    // the default pool and are written through system-memory twins.
    d.default_pool = static_cast<uint8_t>(options.system_mem != 0 || g_D3D.d3d_ex != nullptr);
    d.block_compression = static_cast<uint8_t>(block_compression);
    // The library's mip setting is 0 in this system: one level unless the picture has more.
    d.mip_levels = static_cast<uint8_t>(mip_request > 0 ? mip_request : 1);
    // A draw target overrides what the caller asked for: it is neither compressed nor a blend
    // image, and it must sit in the default pool because Direct3D 9 allows render targets nowhere
    // else.
    if (options.draw_target == 1) {
        d.drawable = 1;
        d.alpha_channel = 0;
        d.alpha_test = 0;
        d.default_pool = 1;
        d.block_compression = 0;
        d.mip_levels = 0;
    } else {
        d.alpha_channel = static_cast<uint8_t>(alpha != 0);
        d.alpha_test = static_cast<uint8_t>(options.color_key != 0);
        d.blend_image = static_cast<uint8_t>(options.blend_image != 0);
    }
    if (device) {
        // An explicit depth wins, then a picture whose alpha value is exactly 1 forces 32 bits,
        // and otherwise the depth of the screen is used.
        d.color_bits = static_cast<uint8_t>(
            options.color_bits ? options.color_bits : (alpha == 1 ? 32 : GetColorBitDepth()));
        // With a full alpha channel the one-bit alpha test has no role, and clearing it keeps the
        // description to one kind of transparency.
        if (d.alpha_channel) d.alpha_test = 0;
        if (d.blend_image) {
            // The weights live in the alpha of a full-depth texture.
            d.color_bits = 32;
            d.alpha_channel = 1;
            d.drawable = 0;
            d.alpha_test = 0;
        }
    } else {
        // Memory storage drops the texture-only properties. Palettes survive only on this path,
        // and the colour key is handled by the key value given to the memory image further down.
        d.software = 1;
        d.default_pool = 0;
        d.block_compression = 0;
        d.mip_levels = 0;
        d.alpha_test = 0;
        d.palettized = static_cast<uint8_t>(palettized != 0);
        d.color_bits =
            static_cast<uint8_t>(options.color_bits ? options.color_bits : GetColorBitDepth());
        // Memory pixels can be drawn into without a special kind of storage, so each software
        // graph counts as drawable except a blend image.
        d.drawable = d.blend_image ? 0 : 1;
    }

    int columns[kMaxBaseTiles], rows[kMaxBaseTiles];
    int column_count = 0, row_count = 0, tile_count = 0;
    GraphBaseTile tiles[kMaxBaseTiles];
    if (device) {
        // Draw targets and blend images ask for one texture, which SplitTextureSize grants as long
        // as the side does not exceed the device's maximum.
        const int single = d.drawable || d.blend_image;
        column_count = SplitTextureSize(width, columns, single || options.single_texture);
        row_count = SplitTextureSize(height, rows, single || options.single_texture);
        if (column_count < 0 || row_count < 0) return Fail(handle, kTooManyTiles);
        const bool square_only = (g_DeviceCaps.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
        int extra_count = 0;
        GraphBaseTile extra[kMaxBaseTiles];
        // Goes row by row. The loop step adds the side of the tile just finished before moving the
        // index on, so x and y are the running sums of the sides already placed.
        for (int ry = 0, y = 0; ry < row_count; y += rows[ry++]) {
            for (int cx = 0, x = 0; cx < column_count; x += columns[cx++]) {
                if (tile_count >= kMaxBaseTiles) return Fail(handle, kTooManyTiles);
                GraphBaseTile t{};
                t.x = x;
                t.y = y;
                t.texture_width = columns[cx];
                t.texture_height = rows[ry];
                // For devices that take only square textures. A 1024 x 256 tile becomes four
                // squares of 256: the first keeps the tile's place in the list and the other three
                // are kept aside. Sides that are powers of two make the division exact.
                if (square_only && t.texture_width != t.texture_height) {
                    // Cut into squares of the shorter side; the extra squares go last.
                    const int side = std::min(t.texture_width, t.texture_height);
                    const bool wide = t.texture_width > t.texture_height;
                    const int pieces = (wide ? t.texture_width : t.texture_height) / side;
                    for (int p = 0; p < pieces; ++p) {
                        GraphBaseTile q = t;
                        q.texture_width = q.texture_height = side;
                        if (wide)
                            q.x += p * side;
                        else
                            q.y += p * side;
                        if (p == 0)
                            tiles[tile_count++] = q;
                        else if (extra_count < kMaxBaseTiles)
                            extra[extra_count++] = q;
                        else
                            return Fail(handle, kTooManyTiles);
                    }
                } else {
                    tiles[tile_count++] = t;
                }
            }
        }
        for (int i = 0; i < extra_count; ++i) {
            if (tile_count >= kMaxBaseTiles) return Fail(handle, kTooManyTiles);
            tiles[tile_count++] = extra[i];
        }
        for (int i = 0; i < tile_count; ++i) {
            // The used part of each texture, which may be smaller than the texture itself: a 300
            // wide picture in a 512 texture gives 300. A square that starts past the picture, such
            // as at y 640 of a 600 high one, would come out negative and is held at 0.
            tiles[i].width = std::max(0, std::min(tiles[i].texture_width, width - tiles[i].x));
            tiles[i].height = std::max(0, std::min(tiles[i].texture_height, height - tiles[i].y));
        }
    }

    // Zeroed memory matters: the texture, surface and image pointers must read as null until they
    // are made, as the creation and release functions test them.
    auto* base = static_cast<GraphBase*>(AllocMemoryZeroed(sizeof(GraphBase), __FILE__, __LINE__));
    if (!base)
        return Fail(handle, "グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    base->desc = d;
    base->transparent_color = ds.transparent_color;
    base->width = width;
    base->height = height;
    // Counts this graph. Each sub-graph set up on the base adds one more.
    base->ref_count = 1;
    // Attached before its storage exists, because from here on the failure paths hand over only
    // the handle and the record is the one place that still knows the base.
    r->base = base;
    r->x = r->y = 0;
    r->width = width;
    r->height = height;

    if (device) {
        base->format_index = GetTextureFormatIndex(&d);
        base->mip_levels = d.mip_levels;
        base->tiles = static_cast<GraphBaseTile*>(AllocMemoryZeroed(
            static_cast<uint32_t>(sizeof(GraphBaseTile) * tile_count), __FILE__, __LINE__));
        if (!base->tiles)
            return Fail(handle,
                        "グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        std::memcpy(base->tiles, tiles, sizeof(GraphBaseTile) * tile_count);
        base->tile_count = tile_count;
        // The texture creation writes its own log message, so none is added here.
        if (CreateGraphBaseTextures(base) < 0) return Fail(handle, nullptr);
    } else if (d.blend_image) {
        if (CreateMemImgWithOptions(&base->memimg, width, height, -1, 0, kMemImgValue8, 0, 0, 0,
                                    nullptr) < 0)
            return FailMemImg(handle, &base->memimg,
                              "ブレンド画像用メモリイメージの作成に失敗しました\n");
    } else {
        const bool b32 = d.color_bits != 16;
        // Format indices of memory images: 15 for 16-bit, 16 for 16-bit with alpha, 17 for 32-bit
        // and 18 for 32-bit with alpha.
        base->format_index = (b32 ? 17 : 15) + (d.alpha_channel ? 1 : 0);
        const int kind = b32 ? kMemImg32 : kMemImg16;
        // For a palettized image this value lies outside the index range 0 to 255, so no pixel
        // matches it. TransferToMemImg puts a real index in its place once the palette is known.
        uint32_t key = 0xFFFF;
        if (!d.palettized) {
            const ColorFormat* f = GetMemImgColorFormat(kind, 0, 0);
            // The colour is packed as 0xRRGGBB. It is converted to a pixel of the image's own
            // format so that it can be compared with stored pixels directly.
            const uint32_t t = ds.transparent_color;
            key = MakeColorFormatPixel(f, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF, 255);
        }
        // No run table: draws into the graph and screen copies change its pixels, and a
        // table built at the load would go on skipping what was transparent then.
        if (CreateMemImgWithOptions(&base->memimg, width, height, -1, key, kind, d.palettized,
                                    d.alpha_channel, 0, nullptr) < 0)
            return FailMemImg(handle, &base->memimg, "メモリイメージの作成に失敗しました\n");
    }
    if (!device) {
        // Starts cleared to 0, as the device's textures do.
        std::memset(base->memimg.pixels, 0,
                    static_cast<size_t>(base->memimg.base->pitch) * static_cast<size_t>(height));
    }
    // Comes last because it reads the finished storage: the tiles of a texture base, or the memory
    // image that the view is cut from.
    if (BuildGraphDrawInfo(handle) < 0) return Fail(handle, nullptr);
    return 0;
}

int MakeDrawableGraph(int width, int height) {
    if (GraphicsNotStarted("MakeDrawableGraph")) return -1;
    return MakeDrawableGraph(width, height, CurrentGraphCreateOptions());
}

int MakeDrawableGraph(int width, int height, const GraphCreateOptions& options) {
    WaitWhileInactive();
    const int handle = AddGraphHandle();
    // The -1 asks for no mip levels of its own, and palette and compression are off. On failure
    // the handle has already been deleted by the setup, so there is nothing to undo here.
    if (SetupGraphHandleStorage(handle, width, height, options.alpha_channel, 0, 0, -1, options) <
        0)
        return -1;
    return handle;
}

// May be called again for the same graph. It must be repeated when the graph's rectangle changes,
// since drawing reads the view or the tile list and not the rectangle itself.
int BuildGraphDrawInfo(int handle) {
    GraphRecord* r = GetGraphRecord(handle);
    if (!r || !r->base) return -1;
    if (!r->base->desc.uses_textures) {
        // The view is a window on the base's pixels, not a copy. The former one is released first
        // so that a repeated call does not leave it behind.
        ReleaseMemImg(&r->view);
        DeriveMemImg(&r->view, &r->base->memimg, r->x, r->y, r->width, r->height);
        return IsValidMemImg(&r->view) ? 0 : -1;
    }
    return BuildTiles(r);
}

int MakeSubGraph(int x, int y, int width, int height, int source) {
    GraphRecord* s = GetGraphRecord(source);
    // The origin must lie inside the source, while a size that is too large is merely cut: x 80
    // with width 50 on a 100 wide source leaves 20. Zero and negative sizes are turned down by
    // SetupDerivedGraph.
    if (!s || x < 0 || x >= s->width || y < 0 || y >= s->height) return -1;
    // Sizes come from callers (DrawScaledGraphPart passes its own): cut in 64 bits.
    if (int64_t{x} + width > s->width) width = s->width - x;
    if (int64_t{y} + height > s->height) height = s->height - y;
    const int handle = AddGraphHandle();
    // No pixels are copied: both graphs show the same base, so a change made through one is seen
    // in the other.
    if (SetupDerivedGraph(handle, source, x, y, width, height) < 0) {
        DeleteGraph(handle);
        return -1;
    }
    return handle;
}

int SetupDerivedGraph(int handle, int source, int x, int y, int width, int height) {
    GraphRecord* r = GetGraphRecord(handle);
    GraphRecord* s = GetGraphRecord(source);
    if (!r || !s || width <= 0 || height <= 0) return -1;
    // The pointer and the count change together, ahead of the draw info that can still fail, so
    // the two agree whichever way the call ends.
    r->base = s->base;
    ++r->base->ref_count;
    SetGraphFileNameRef(handle, nullptr, source);
    // The reload position is where this graph's top left lies in the source picture, so the offset
    // into the source graph is added to the source's own position.
    r->reload_x = s->reload_x + x;
    r->reload_y = s->reload_y + y;
    r->reload_flag = s->reload_flag;
    // The rectangle is kept relative to the base and not to the source graph. A part at x 5 of a
    // graph that itself begins at x 10 is stored as 15, so nested sub-graphs need no chain of
    // parents.
    r->x = s->x + x;
    r->y = s->y + y;
    r->width = width;
    r->height = height;
    return BuildGraphDrawInfo(handle);
}

// Creates whatever textures the base lacks and clears them. It works from the tile layout and
// format index stored in the base, so it can be run again after ReleaseGraphBaseTextures without a
// new setup.
int CreateGraphBaseTextures(GraphBase* base) {
    if (!base->desc.uses_textures) return 0;
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return -1;
    const D3DFORMAT format = g_DeviceFormats.entry[base->format_index];
    if (format == D3DFMT_UNKNOWN)
        return WriteLog("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    const bool drawable = base->desc.drawable != 0;
    // Managed textures can be locked directly and Direct3D restores them after a reset.
    // Default-pool ones must be released and made again by the program.
    const D3DPOOL pool = drawable || base->desc.default_pool ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    for (int i = 0; i < base->tile_count; ++i) {
        GraphBaseTile& t = base->tiles[i];
        // Tiles that already have a texture are left alone, pixels included, so a repeated call
        // only fills the gaps.
        if (t.texture) continue;
        const UINT w = static_cast<UINT>(t.texture_width), h = static_cast<UINT>(t.texture_height);
        if (device->CreateTexture(w, h, static_cast<UINT>(base->mip_levels),
                                  drawable ? D3DUSAGE_RENDERTARGET : 0, format, pool, &t.texture,
                                  nullptr) != D3D_OK) {
            t.texture = nullptr;
            return WriteLog("書き込み専用テクスチャの作成に失敗しました\n");
        }
        // A plain default-pool texture cannot be locked. Its twin in system memory has the same
        // size, format and levels, takes all the writes, and is then copied over with
        // UpdateTexture.
        if (!drawable && base->desc.default_pool) {
            if (device->CreateTexture(w, h, static_cast<UINT>(base->mip_levels), D3DUSAGE_DYNAMIC,
                                      format, D3DPOOL_SYSTEMMEM, &t.twin, nullptr) != D3D_OK) {
                t.twin = nullptr;
                // Without its twin the texture could not be written, so it is given back and the
                // tile counts as not made. A later call then tries both again instead of skipping
                // the tile.
                t.texture->Release();
                t.texture = nullptr;
                return WriteLog("メモリテクスチャの作成に失敗しました\n");
            }
        }
        if (t.texture->GetSurfaceLevel(0, &t.surface) != D3D_OK) {
            t.surface = nullptr;
            return WriteLog("テクスチャのサーフェスアドレスの取得に失敗しました\n");
        }
        if (drawable) {
            // A render target cannot be locked for clearing, so the device fills it with
            // transparent black.
            device->ColorFill(t.surface, nullptr, 0);
        } else if (!IsDxtFormat(format)) {
            // Clears every mip level by locking it. DXT textures are left out: their memory holds
            // blocks, not pixels.
            IDirect3DTexture9* target = t.twin ? t.twin : t.texture;
            const DWORD levels = target->GetLevelCount();
            UINT lh = h;
            for (DWORD level = 0; level < levels; ++level) {
                D3DLOCKED_RECT locked;
                if (target->LockRect(level, &locked, nullptr, 0) == D3D_OK) {
                    std::memset(locked.pBits, 0, static_cast<size_t>(locked.Pitch) * lh);
                    target->UnlockRect(level);
                }
                // The row count halves with each level and stops at 1: a height of 8 gives 8, 4,
                // 2, 1, and then stays 1 while the wider side still shrinks.
                lh = std::max<UINT>(1, lh / 2);
            }
            if (t.twin) device->UpdateTexture(t.twin, t.texture);
        }
    }
    return 0;
}

// Drops the Direct3D objects but keeps the tile list with its positions and sizes. The pointers
// are set to null, so a second call finds nothing to release and CreateGraphBaseTextures sees
// tiles it has to make.
int ReleaseGraphBaseTextures(GraphBase* base) {
    for (int i = 0; i < base->tile_count; ++i) {
        GraphBaseTile& t = base->tiles[i];
        if (t.surface) t.surface->Release();
        if (t.texture) t.texture->Release();
        if (t.twin) t.twin->Release();
        t.surface = nullptr;
        t.texture = nullptr;
        t.twin = nullptr;
    }
    return 0;
}

int ReleaseGraphBaseResources(GraphBase* base) {
    // Releases only the secondary storage of a drawable base: the extra surface of each tile, or
    // the second memory image. The main textures and pixels are untouched.
    if (!base->desc.drawable) return 0;
    if (base->desc.uses_textures) {
        for (int i = 0; i < base->tile_count; ++i) {
            if (base->tiles[i].drawable_surface) base->tiles[i].drawable_surface->Release();
            base->tiles[i].drawable_surface = nullptr;
        }
    } else if (base->second_memimg) {
        ReleaseMemImg(base->second_memimg);
        FreeMemory(base->second_memimg);
        base->second_memimg = nullptr;
    }
    return 0;
}

int FillGraph(int handle, int r, int g, int b, int a) {
    GraphRecord* rec = GetGraphRecord(handle);
    if (!rec) return -1;
    // Out-of-range components are held at the nearest end, since D3DCOLOR_ARGB masks each to 8
    // bits and 256 would otherwise become 0.
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    r = clamp(r);
    g = clamp(g);
    b = clamp(b);
    a = clamp(a);
    GraphBase* base = rec->base;
    if (base->desc.uses_textures) {
        if (!g_D3D.device) return -1;
        // A texture that is not a render target is left as it is, and the call still reports
        // success.
        if (!base->desc.drawable) return 0;
        // Draws still waiting in the batch may use or hit this graph, so they are sent before its
        // pixels change.
        FlushVertexBatch();
        const D3DCOLOR color = D3DCOLOR_ARGB(a, r, g, b);
        for (int i = 0; i < rec->tile_count; ++i) {
            const GraphTile& t = rec->tiles[i];
            // In texture coordinates, and only the graph's own part of the tile, so filling a
            // sub-graph leaves the rest of the shared base alone.
            RECT area{t.tu, t.tv, t.tu + t.width, t.tv + t.height};
            g_D3D.device->ColorFill(t.base_tile->surface, &area, color);
        }
        return 0;
    }
    // The draw area belongs to the draw target, not to this graph: the fill covers the whole
    // graph, as the device's colour fill does.
    SoftDrawParams draw = SoftDrawParamsOf(g_DrawState);
    const int32_t whole[4] = {0, 0, rec->view.width, rec->view.height};
    std::memcpy(draw.draw_area, whole, sizeof whole);
    BlendFillRectMemImg(draw, &rec->view, nullptr, MakeColorValue(r, g, b));
    return 0;
}

namespace {

// One shape for both kinds of tile a transfer can aim at. For a base tile the position is on the
// base and the texture part begins at (0, 0); for a graph tile the position is on the graph and
// tex_x, tex_y tell where its part begins in the shared texture.
struct TileTarget {
    int pos_x, pos_y;   // where the tile's part begins in the target range
    int width, height;  // of the part
    int tex_x, tex_y;   // where that part begins in the texture
    GraphBaseTile* tile;
};

// Side of mip level `level` of a chain whose first level has side `side`.
int LevelSide(int side, int level) {
    // A side of 20 gives 20, 10, 5, 2 and 1, and stays at 1 for deeper levels, where the shift
    // alone would give 0.
    return std::max(1, side >> level);
}

const char* LockFailure(int level) {
    return level == 0 ? "テクスチャのロックに失敗しました\n"
                      : "ミップマップテクスチャのロックに失敗しました\n";
}

// Copies the DXT blocks of a tile whose part of the picture starts at (sx, sy), a block edge of
// the first level. Rows of blocks go one by one: the texture may be wider than the part.
int CopyDxtLevels(IDirect3DTexture9* target, int levels, const GraphImage* image, int sx, int sy,
                  int w, int h) {
    const uint32_t bc = image->format.block_compression;
    // The size of a 1 x 1 picture is the size of one block, since DXT stores whole 4 x 4 blocks.
    // Dividing by it turns byte sizes into block counts below.
    const uint64_t block = GetDxtLevelBytes(1, 1, bc);
    // Limited to the levels the picture really has; a mip count of 0 stands for a single level.
    levels = std::min(levels, std::max(1, image->mip_count));
    const auto* level_start = static_cast<const uint8_t*>(image->pixels);
    for (int l = 0; l < levels; ++l) {
        const int iw = LevelSide(image->width, l), ih = LevelSide(image->height, l);
        // Blocks in a row and in a column of the whole picture at this level, with partial blocks
        // counted as whole ones: a width of 300 gives 75.
        const uint64_t image_across = GetDxtLevelBytes(iw, 1, bc) / block;
        const uint64_t image_down = GetDxtLevelBytes(1, ih, bc) / block;
        // Past the level where the origin leaves a block edge, the block holding it is nearest.
        const uint64_t bx = static_cast<uint64_t>(sx >> l) / 4;
        const uint64_t by = static_cast<uint64_t>(sy >> l) / 4;
        if (bx >= image_across || by >= image_down) break;
        // Cut to the blocks the picture has left. With 75 blocks across and a tile at sx 256, bx
        // is 64 and at most 11 blocks are copied.
        const uint64_t across =
            std::min(GetDxtLevelBytes(LevelSide(w, l), 1, bc) / block, image_across - bx);
        const uint64_t down =
            std::min(GetDxtLevelBytes(1, LevelSide(h, l), bc) / block, image_down - by);
        D3DLOCKED_RECT locked;
        if (target->LockRect(static_cast<UINT>(l), &locked, nullptr, 0) != D3D_OK)
            return WriteLog(LockFailure(l));
        auto* dest = static_cast<uint8_t*>(locked.pBits);
        // Also held to the pitch of the locked level, so that a row of blocks does not run into
        // the next one.
        const size_t bytes = static_cast<size_t>(
            std::min<uint64_t>(across * block, static_cast<uint64_t>(std::max(0, locked.Pitch))));
        // The two strides differ: picture rows are packed without gaps, while the texture's rows
        // are a pitch apart, and that pitch spans one row of blocks, not of pixels.
        for (uint64_t y = 0; y < down; ++y)
            std::memcpy(dest + y * static_cast<size_t>(locked.Pitch),
                        level_start + ((by + y) * image_across + bx) * block, bytes);
        target->UnlockRect(static_cast<UINT>(l));
        // Steps by the size of the whole level and not of the copied part, because the levels
        // follow one another in the picture's memory.
        level_start += GetDxtLevelBytes(iw, ih, bc);
    }
    return 0;
}

// The rectangle of level `level` that a level-0 rectangle covers: at least one pixel, inside
// a level of `w` x `h`.
void LevelRect(const int32_t r[4], int level, int w, int h, int32_t out[4]) {
    const int lw = LevelSide(w, level), lh = LevelSide(h, level);
    // The start is held inside the level first, which guarantees that the bounds of the clamp
    // below are in order. Columns 6 to 7 of a 16 wide texture at level 2 become 1 to 2: the shift
    // alone would give an empty range.
    out[0] = std::min(r[0] >> level, lw - 1);
    out[1] = std::min(r[1] >> level, lh - 1);
    out[2] = std::clamp(r[2] >> level, out[0] + 1, lw);
    out[3] = std::clamp(r[3] >> level, out[1] + 1, lh);
}

// Every level of a mip-mapped tile: from the picture's own levels when it has enough of them,
// else from level 0 halved again and again.
int WriteTileMipLevels(GraphBase* base, GraphBaseTile& bt, IDirect3DTexture9* target,
                       const ColorFormat* df, const GraphImage* image, const GraphImage* alpha,
                       const int32_t src[4], int tx, int ty, int blend_image, int key) {
    const int levels = std::min<int>(base->mip_levels, static_cast<int>(target->GetLevelCount()));
    const int w = src[2] - src[0], h = src[3] - src[1];
    const int32_t texture_rect[4] = {tx, ty, tx + w, ty + h};
    // Locks just the transfer's rectangle at a level, so the locked pointer is already at its top
    // left and neighbouring pixels stay untouched. The rectangle is handed back because its size
    // limits what may be written.
    auto lock = [&](int l, D3DLOCKED_RECT* locked, int32_t r[4]) {
        LevelRect(texture_rect, l, bt.texture_width, bt.texture_height, r);
        const RECT area{r[0], r[1], r[2], r[3]};
        return target->LockRect(static_cast<UINT>(l), locked, &area, 0) == D3D_OK;
    };
    if (image->mip_count >= levels) {
        const int bpp = image->format.bytes_per_pixel;
        const auto* level_start = static_cast<const uint8_t*>(image->pixels);
        // Only the first level uses the picture's stated pitch. The later ones are packed, so
        // their pitch is worked out from the width of the level.
        int pitch = image->pitch;
        for (int l = 0; l < levels; ++l) {
            const int ih = LevelSide(image->height, l);
            int32_t part[4], r[4];
            LevelRect(src, l, image->width, image->height, part);
            D3DLOCKED_RECT locked;
            if (!lock(l, &locked, r)) return WriteLog(LockFailure(l));
            // The part may be a pixel larger than the texture's rectangle at small levels.
            part[2] = std::min(part[2], part[0] + r[2] - r[0]);
            part[3] = std::min(part[3], part[1] + r[3] - r[1]);
            const bool first = l == 0;
            // The separate alpha image has no levels of its own here, so it is applied to level 0
            // and the smaller levels are converted without it.
            ConvertPixelFormatBlt(locked.pBits, locked.Pitch, df, level_start, pitch,
                                  &image->format, first && alpha ? alpha->pixels : nullptr,
                                  first && alpha ? alpha->pitch : 0,
                                  first && alpha ? &alpha->format : nullptr, 0, 0, part, 0, key,
                                  base->transparent_color, 0, 0, blend_image, 0, 0);
            target->UnlockRect(static_cast<UINT>(l));
            // Must come before the new pitch is set: the step needs the pitch and height of the
            // level just written.
            level_start += static_cast<size_t>(pitch) * ih;
            pitch = LevelSide(image->width, l + 1) * bpp;
        }
        return 0;
    }
    // Powers of two keep every halving even on both sides.
    int bw = 1, bh = 1;
    while (bw < w) bw *= 2;
    while (bh < h) bh *= 2;
    const int bpp = df->bytes_per_pixel;
    // Size of one of two equal halves, worked out in 64 bits because the allocation takes a 32-bit
    // size. A 512 x 256 area at 4 bytes is 524288 bytes a half.
    const uint64_t half = static_cast<uint64_t>(bw) * bh * bpp;
    auto* work = static_cast<uint8_t*>(
        half * 2 <= 0xFFFFFFFFu
            ? AllocMemoryZeroed(static_cast<uint32_t>(half * 2), __FILE__, __LINE__)
            : nullptr);
    if (!work)
        return WriteLog(
            "テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    uint8_t* from = work;
    uint8_t* to = work + half;
    // Alpha, colour key and blend weights are all applied in this one conversion. From here on the
    // pixels are in the texture's format, which is why the copies to the levels pass no alpha and
    // no key.
    ConvertPixelFormatBlt(from, bw * bpp, df, image->pixels, image->pitch, &image->format,
                          alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0,
                          alpha ? &alpha->format : nullptr, 0, 0, src, 0, key,
                          base->transparent_color, 0, 0, blend_image, 0, 0);
    int result = 0;
    for (int l = 0; l < levels; ++l) {
        const int lw = LevelSide(bw, l);
        if (l > 0) {
            // Each level is made from the one before it, and the swap leaves the newest in `from`.
            // The halves take turns, so two of them are enough for any number of levels.
            ShrinkPixelsHalf(df, to, LevelSide(bw, l) * bpp, from, LevelSide(bw, l - 1) * bpp,
                             LevelSide(bw, l - 1), LevelSide(bh, l - 1));
            std::swap(from, to);
        }
        D3DLOCKED_RECT locked;
        int32_t r[4];
        if (!lock(l, &locked, r)) {
            result = WriteLog(LockFailure(l));
            // Leaves the loop instead of returning, so that the work memory is freed on this path
            // too.
            break;
        }
        const int32_t part[4] = {0, 0, r[2] - r[0], r[3] - r[1]};
        ConvertPixelFormatBlt(locked.pBits, locked.Pitch, df, from, lw * bpp, df, nullptr, 0,
                              nullptr, 0, 0, part, 0, 0, 0, 0, 0, 0, 0, 0);
        target->UnlockRect(static_cast<UINT>(l));
    }
    FreeMemory(work);
    return result;
}

// Writes the overlap of source rectangle `src` (already narrowed to the tile) at texture point
// (tx, ty) of the tile, every mip level included.
int WriteTileLevel(GraphBase* base, GraphBaseTile& bt, const GraphImage* image,
                   const GraphImage* alpha, const int32_t src[4], int tx, int ty, int blend_image,
                   int color_key) {
    const D3DFORMAT format = g_DeviceFormats.entry[base->format_index];
    const int w = src[2] - src[0], h = src[3] - src[1];
    // Where a twin exists it takes all the writes, and each path that writes ends by copying it to
    // the texture that is drawn.
    IDirect3DTexture9* target = bt.twin ? bt.twin : bt.texture;
    const uint32_t bc = image->format.block_compression;
    if (IsDxtFormat(format)) {
        // The compression number becomes the last letter of the format code: 1 gives the code
        // DXT1. Blocks can be copied only when the picture and the texture use the very same
        // format.
        const bool same = bc != kBlockNone &&
                          static_cast<D3DFORMAT>(MakeFourCC('D', 'X', 'T', '0' + bc)) == format;
        // Blocks are copied as they are, so the tile's part must begin on a block edge.
        if (!same || tx != 0 || ty != 0 || src[0] % 4 != 0 || src[1] % 4 != 0) {
            WriteLog("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            // Logged, but reported as 0, so the tile keeps its pixels and the caller goes on with
            // the other tiles.
            return 0;
        }
        const int levels = std::min<int>(std::max<int>(1, base->mip_levels),
                                         static_cast<int>(target->GetLevelCount()));
        const int result = CopyDxtLevels(target, levels, image, src[0], src[1], w, h);
        if (bt.twin) g_D3D.device->UpdateTexture(bt.twin, bt.texture);
        return result;
    }
    if (base->mip_levels > 1) {
        const ColorFormat* df = GetD3DFormatColorFormat(format);
        // The colour key is turned into alpha only if the texture format has alpha bits and no
        // alpha image supplies them.
        const int key = color_key == 1 && df->alpha_width > 0 && !alpha;
        const int result =
            WriteTileMipLevels(base, bt, target, df, image, alpha, src, tx, ty, blend_image, key);
        if (bt.twin) g_D3D.device->UpdateTexture(bt.twin, bt.texture);
        return result;
    }
    const ColorFormat* df = GetD3DFormatColorFormat(format);
    // When the picture ends inside the texture and this transfer reaches that end, one more column
    // is written. A 300 wide part in a 512 texture locks 301 columns, so that a filtered sample at
    // the edge meets a repeat of the last pixel and not what lies beyond.
    const bool pad_x = base->mip_levels <= 1 && bt.width < bt.texture_width && tx + w == bt.width;
    const bool pad_y =
        base->mip_levels <= 1 && bt.height < bt.texture_height && ty + h == bt.height;
    RECT lock{tx, ty, tx + w + (pad_x ? 1 : 0), ty + h + (pad_y ? 1 : 0)};
    D3DLOCKED_RECT locked;
    if (target->LockRect(0, &locked, &lock, 0) != D3D_OK)
        return WriteLog("テクスチャのロックに失敗しました\n");
    const int key = color_key == 1 && df->alpha_width > 0 && !alpha;
    ConvertPixelFormatBlt(locked.pBits, locked.Pitch, df, image->pixels, image->pitch,
                          &image->format, alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0,
                          alpha ? &alpha->format : nullptr, 0, 0, src, 0, key,
                          base->transparent_color, 0, 0, blend_image, 0, 0);
    const int bpp = df->bytes_per_pixel;
    auto* bytes = static_cast<uint8_t*>(locked.pBits);
    if (pad_x)
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bytes + static_cast<size_t>(y) * locked.Pitch;
            std::memcpy(row + w * bpp, row + (w - 1) * bpp, bpp);
        }
    // Runs after the column has been repeated and copies that extra pixel as well, which fills the
    // corner. Doing the row first would leave the corner unset.
    if (pad_y)
        std::memcpy(bytes + static_cast<size_t>(h) * locked.Pitch,
                    bytes + static_cast<size_t>(h - 1) * locked.Pitch,
                    static_cast<size_t>(w + (pad_x ? 1 : 0)) * bpp);
    target->UnlockRect(0);
    if (bt.twin) g_D3D.device->UpdateTexture(bt.twin, bt.texture);
    return 0;
}

// Decodes a copy of the first level: the caller's picture keeps its blocks, which it frees.
int DecodeFirstDxtLevel(const GraphImage* image, GraphImage* decoded) {
    *decoded = *image;
    // Only the first level is copied below, so the copy must not claim the picture's mip levels.
    decoded->mip_count = 0;
    const uint64_t bytes =
        GetDxtLevelBytes(image->width, image->height, image->format.block_compression);
    if (!image->pixels || bytes > kMaxGraphImageBytes) return -1;
    // Until here the copy still points at the caller's pixels, so after an early failure it must
    // not be freed. TransferSource keeps to this by pointing at its copy only after success.
    decoded->pixels = AllocMemory(static_cast<uint32_t>(bytes), __FILE__, __LINE__);
    if (!decoded->pixels) return -1;
    std::memcpy(decoded->pixels, image->pixels, static_cast<size_t>(bytes));
    if (DecodeDxtGraphImage(decoded) < 0) {
        FreeMemory(decoded->pixels);
        *decoded = {};
        return -1;
    }
    return 0;
}

// One transfer: the `w` x `h` part of the picture at `rect` to (dest_x, dest_y), a position on
// the whole base when `base_mode` is 1, else on the graph's own rectangle. The picture itself
// is read only through a TransferSource.
struct GraphTransfer {
    // Left, top, right and bottom in picture pixels, with right and bottom excluded. The array
    // belongs to the caller and must outlive the transfer.
    const int32_t* rect;
    int w, h;
    int dest_x, dest_y;
    int blend_image;
    int color_key;
    int base_mode;
};

// The picture and alpha that a transfer reads: block-compressed ones are decoded unless a DXT
// texture takes the picture's blocks (and reads no alpha), and the decoded copies freed with
// this. An alpha image is read as pixels beside any picture, plain or not.
class TransferSource {
  public:
    TransferSource() = default;
    // Copying is forbidden because `image` and `alpha` may point at members of this very object,
    // and a copy would still point at the members of the other.
    TransferSource(const TransferSource&) = delete;
    TransferSource& operator=(const TransferSource&) = delete;
    ~TransferSource() {
        // The pointers tell who owns the pixels: only copies decoded here are freed, and the
        // caller's pictures never are.
        if (image == &decoded_) FreeGraphImage(&decoded_);
        if (alpha == &decoded_alpha_) FreeGraphImage(&decoded_alpha_);
    }

    // -1 when a decoded copy could not be made; nothing is kept then.
    int Prepare(const GraphImage* picture, const GraphImage* picture_alpha, bool keep_blocks) {
        image = picture;
        alpha = picture_alpha;
        // The target is a DXT texture that takes blocks unchanged, so both pictures pass through
        // as they came.
        if (keep_blocks) return 0;
        if (picture->format.block_compression != kBlockNone) {
            if (DecodeFirstDxtLevel(picture, &decoded_) < 0) return -1;
            image = &decoded_;
        }
        if (picture_alpha && picture_alpha->format.block_compression != kBlockNone) {
            if (DecodeFirstDxtLevel(picture_alpha, &decoded_alpha_) < 0) {
                // The decoded picture is freed at once and the pointer set back, otherwise the
                // destructor would free it a second time.
                if (image == &decoded_) FreeGraphImage(&decoded_);
                image = picture;
                return -1;
            }
            alpha = &decoded_alpha_;
        }
        return 0;
    }

    const GraphImage* image = nullptr;
    const GraphImage* alpha = nullptr;

  private:
    GraphImage decoded_{}, decoded_alpha_{};
};

// The tiles a transfer may touch: the base's own, or the graph's parts of them.
int CollectTileTargets(GraphRecord* r, int base_mode, TileTarget* targets) {
    // The array needs room for kMaxBaseTiles entries. Setup limits a base to that many tiles, and
    // a graph has at most one part for each of them.
    int n = 0;
    if (base_mode == 1) {
        for (int i = 0; i < r->base->tile_count; ++i) {
            GraphBaseTile& t = r->base->tiles[i];
            targets[n++] = {t.x, t.y, t.width, t.height, 0, 0, &t};
        }
    } else {
        for (int i = 0; i < r->tile_count; ++i) {
            GraphTile& t = r->tiles[i];
            targets[n++] = {t.dx, t.dy, t.width, t.height, t.tu, t.tv, t.base_tile};
        }
    }
    return n;
}

// Software storage: the picture goes into the base's MEMIMG.
int TransferToMemImg(GraphRecord* r, const GraphTransfer& t, const TransferSource& source) {
    GraphBase* base = r->base;
    MEMIMG* target = &base->memimg;
    int dx = t.dest_x, dy = t.dest_y;
    // The limits are the room to the right of and below the destination, on the whole base or,
    // with base_mode 0, on the graph alone. A graph at x 100, 50 wide, with dest_x 10 leaves 40
    // columns and writes from base column 110.
    int limit_w = base->width - dx, limit_h = base->height - dy;
    if (t.base_mode == 0) {
        limit_w = r->width - t.dest_x;
        limit_h = r->height - t.dest_y;
        dx += r->x;
        dy += r->y;
    }
    const int w = std::min(t.w, limit_w), h = std::min(t.h, limit_h);
    // Only the right and bottom are cut to fit. A negative destination on the base, or one with no
    // room left, fails the transfer.
    if (w <= 0 || h <= 0 || dx < 0 || dy < 0) return -1;
    if (TransferGraphImageToMemImg(source.image, source.alpha, target, t.rect[0], t.rect[1], w, h,
                                   dx, dy, t.color_key) < 0)
        return -1;
    MemImgBase* mb = target->base;
    if (mb->palettized && mb->palette) {
        // The transparent colour becomes the first palette index that shows it.
        const uint32_t c = base->transparent_color;
        const uint32_t value = MakeColorFormatPixel(
            GetMemImgColorFormat(mb->kind, 0, 0), (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
        // Stays 0 when no palette entry shows the colour.
        uint32_t index = 0;
        for (int i = 0; i < 256; ++i) {
            uint32_t entry;
            if (mb->kind == kMemImg32) {
                std::memcpy(&entry, mb->palette + i * 4, 4);
                // Compares the three colour bytes only, so the unused top byte of a 32-bit entry
                // has no say. The 16-bit branch compares the whole value.
                if ((entry & 0xFFFFFF) == (value & 0xFFFFFF)) {
                    index = static_cast<uint32_t>(i);
                    break;
                }
            } else {
                uint16_t e16;
                std::memcpy(&e16, mb->palette + i * 2, 2);
                if (e16 == (value & 0xFFFF)) {
                    index = static_cast<uint32_t>(i);
                    break;
                }
            }
        }
        mb->transparent_color = index;
    }
    return 0;
}

// The part of the transfer's destination that lies on a tile; false when none does.
bool TileOverlap(const GraphTransfer& t, const TileTarget& tt, int& x0, int& y0, int& x1, int& y1) {
    // Half-open ranges again: a transfer to x 200, 100 wide, meets a tile at 256, 64 wide, in
    // columns 256 to 300.
    x0 = std::max(t.dest_x, tt.pos_x);
    x1 = std::min(t.dest_x + t.w, tt.pos_x + tt.width);
    y0 = std::max(t.dest_y, tt.pos_y);
    y1 = std::min(t.dest_y + t.h, tt.pos_y + tt.height);
    return x0 < x1 && y0 < y1;
}

// A drawable texture: the picture is converted once into a system-memory surface, whose parts
// the device copies into each tile.
int TransferThroughStaging(GraphBase* base, const GraphTransfer& t, const TransferSource& source,
                           const TileTarget* targets, int n) {
    const D3DFORMAT format = g_DeviceFormats.entry[base->format_index];
    const ColorFormat* df = GetD3DFormatColorFormat(format);
    IDirect3DSurface9* staging = nullptr;
    // Sized to the whole transfer and not to a tile, so the conversion runs once and its first
    // pixel stands for (dest_x, dest_y).
    if (g_D3D.device->CreateOffscreenPlainSurface(static_cast<UINT>(t.w), static_cast<UINT>(t.h),
                                                  format, D3DPOOL_SYSTEMMEM, &staging,
                                                  nullptr) != D3D_OK)
        return WriteLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
    const GraphImage* src = source.image;
    const GraphImage* src_alpha = source.alpha;
    D3DLOCKED_RECT locked;
    if (staging->LockRect(&locked, nullptr, D3DLOCK_DISCARD) == D3D_OK) {
        ConvertPixelFormatBlt(locked.pBits, locked.Pitch, df, src->pixels, src->pitch, &src->format,
                              src_alpha ? src_alpha->pixels : nullptr,
                              src_alpha ? src_alpha->pitch : 0,
                              src_alpha ? &src_alpha->format : nullptr, 0, 0, t.rect, 0, 0,
                              base->transparent_color, 0, 0, t.blend_image, 0, 0);
        staging->UnlockRect();
    }
    int result = 0;
    for (int i = 0; i < n && result == 0; ++i) {
        const TileTarget& tt = targets[i];
        int x0, y0, x1, y1;
        if (!TileOverlap(t, tt, x0, y0, x1, y1)) continue;
        // The same overlap seen from both sides. For a destination of 200 and a tile at 256, the
        // copy reads the staging surface from column 56 and writes to the tile's first used
        // column.
        RECT from{x0 - t.dest_x, y0 - t.dest_y, x1 - t.dest_x, y1 - t.dest_y};
        POINT to{tt.tex_x + x0 - tt.pos_x, tt.tex_y + y0 - tt.pos_y};
        if (g_D3D.device->UpdateSurface(staging, &from, tt.tile->surface, &to) != D3D_OK)
            result = WriteLog("描画可能テクスチャへの画像の転送に失敗しました\n");
    }
    // Reached after a failed copy too, since the loop only stops early and does not return.
    staging->Release();
    return result;
}

// A texture that is not drawable: each tile's part is written into the tile, mip levels too.
int TransferToTiles(GraphBase* base, const GraphTransfer& t, const TransferSource& source,
                    const TileTarget* targets, int n) {
    int result = 0;
    for (int i = 0; i < n && result == 0; ++i) {
        const TileTarget& tt = targets[i];
        int x0, y0, x1, y1;
        if (!TileOverlap(t, tt, x0, y0, x1, y1)) continue;
        // Moves the overlap back into picture coordinates. With a rectangle starting at 10 and a
        // destination of 200, a tile that begins at 256 reads the picture from column 66.
        const int32_t part[4] = {t.rect[0] + x0 - t.dest_x, t.rect[1] + y0 - t.dest_y,
                                 t.rect[0] + x1 - t.dest_x, t.rect[1] + y1 - t.dest_y};
        result = WriteTileLevel(base, *tt.tile, source.image, source.alpha, part,
                                tt.tex_x + x0 - tt.pos_x, tt.tex_y + y0 - tt.pos_y, t.blend_image,
                                t.color_key);
    }
    return result;
}

}  // namespace

int TransferGraphImageToGraphCore(int handle, const GraphImage* image, const GraphImage* alpha,
                                  const int32_t* rect, int dest_x, int dest_y, int blend_image,
                                  int color_key, int base_mode) {
    if (!g_Graphics.started) return -1;
    GraphRecord* r = GetGraphRecord(handle);
    if (!r || !r->base) return -1;
    // Vertices still in the batch may refer to this graph and must be drawn with its old pixels,
    // so they go out before the transfer.
    FlushVertexBatch();
    const GraphTransfer t{rect,   rect[2] - rect[0], rect[3] - rect[1], dest_x,
                          dest_y, blend_image,       color_key,         base_mode};
    // An empty rectangle is nothing to do, not an error.
    if (t.w <= 0 || t.h <= 0) return 0;
    GraphBase* base = r->base;
    const bool textures = base->desc.uses_textures != 0;
    if (textures) {
        if (!g_D3D.device) return -1;
        // A texture that could not be made again after a lost device takes no pixels.
        for (int i = 0; i < base->tile_count; ++i)
            if (!base->tiles[i].texture || !base->tiles[i].surface) return -1;
    }
    TransferSource source;
    // The blocks are kept only if the target is a DXT texture. Other targets need pixels, so the
    // picture and its alpha are decoded for them.
    if (source.Prepare(image, alpha,
                       textures && IsDxtFormat(g_DeviceFormats.entry[base->format_index])) < 0)
        return WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
    if (!textures) return TransferToMemImg(r, t, source);
    TileTarget targets[kMaxBaseTiles];
    const int n = CollectTileTargets(r, base_mode, targets);
    return base->desc.drawable ? TransferThroughStaging(base, t, source, targets, n)
                               : TransferToTiles(base, t, source, targets, n);
}

int TransferGraphImageToGraphAt(const GraphImage* image, const GraphImage* alpha, const char* path,
                                int source_x, int source_y, int handle, uint32_t reload_flag) {
    GraphRecord* r = GetGraphRecord(handle);
    if (!r) return -1;
    SetGraphFileNameRef(handle, path, -1);
    // Kept so that the graph's pixels can be found again in the picture: this is the picture
    // position of its top left.
    r->reload_x = source_x;
    r->reload_y = source_y;
    r->reload_flag = reload_flag;
    // The rectangle takes its size from the graph, so the graph is filled completely from the
    // source point.
    const int32_t rect[4] = {source_x, source_y, source_x + r->width, source_y + r->height};
    return TransferGraphImageToGraphCore(handle, image, alpha, rect, 0, 0,
                                         r->base->desc.blend_image,
                                         1 - g_DrawState.trans_color_edge_bleed_inverse, 0);
}

int TransferGraphImagePartToGraph(const GraphImage* image, const GraphImage* alpha,
                                  const char* path, const int32_t* rect, int dest_x, int dest_y,
                                  int handle, uint32_t reload_flag) {
    GraphRecord* r = GetGraphRecord(handle);
    if (!r) return -1;
    SetGraphFileNameRef(handle, path, -1);
    // Gives the picture position of the graph's own top left, not of the part. A part starting at
    // 40 that goes to x 10 yields 30, and the result may be negative when the part lands further
    // in than it starts.
    r->reload_x = rect[0] - dest_x;
    r->reload_y = rect[1] - dest_y;
    r->reload_flag = reload_flag;
    // The setting is stored inverted, so 1 minus it gives the colour key argument: a stored 0
    // turns the key on.
    return TransferGraphImageToGraphCore(handle, image, alpha, rect, dest_x, dest_y,
                                         r->base->desc.blend_image,
                                         1 - g_DrawState.trans_color_edge_bleed_inverse, 0);
}
