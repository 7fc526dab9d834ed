// Graph storage: a GraphBase holds one image in power-of-two texture tiles or in one MEMIMG,
// shared by every graph that shows a rectangle of it; each graph keeps the list of tiles its
// rectangle covers with ready corners for the draws.
#pragma once

#include <cstdint>

#include "library/pictures/color_format.h"
#include "library/softrender/memimg.h"
#include "platform/d3d9/d3d9.h"

struct GraphImage;

struct GraphFormatDesc {
    uint8_t uses_textures;
    uint8_t alpha_channel;
    uint8_t drawable;
    uint8_t software;
    uint8_t default_pool;
    uint8_t block_compression;
    uint8_t mip_levels;
    uint8_t alpha_test;
    uint8_t color_bits;
    uint8_t blend_image;
    uint8_t palettized;
};

struct GraphBaseTile {
    IDirect3DTexture9* texture;
    IDirect3DTexture9* twin;  // system-memory copy for default-pool textures
    IDirect3DSurface9* surface;
    IDirect3DSurface9* drawable_surface;
    int32_t x, y;
    int32_t width, height;
    int32_t texture_width, texture_height;
};

struct TileCorner {
    float x, y, u, v;
};

struct GraphTile {
    int32_t dx, dy;
    int32_t tu, tv;
    int32_t width, height;
    TileCorner corner[4];  // top-left, top-right, bottom-left, bottom-right
    uint8_t corner_flag[4];
    GraphBaseTile* base_tile;
};

constexpr int kMaxBaseTiles = 256;

struct GraphBase {
    uint32_t ref_count;
    int32_t format_index;
    GraphFormatDesc desc;
    uint32_t transparent_color;
    int32_t width, height;
    int32_t mip_levels;
    int32_t tile_count;
    GraphBaseTile* tiles;
    MEMIMG memimg;
    MEMIMG* second_memimg;
};

// What a graph is made as. The SetCreateGraph* calls keep the options of the graphs made later;
// a graph made another way (a movie's, the glyph cache's) passes its own.
struct GraphCreateOptions {
    int32_t color_bits;  // 0: the screen's (32 for a texture with alpha)
    int32_t draw_target;
    int32_t color_key;
    int32_t alpha_channel;
    int32_t system_mem;
    int32_t single_texture;  // every axis in one texture
    int32_t blend_image;     // one 8-bit weight per pixel: the picture's red
};
// The graph-creation settings as they stand.
GraphCreateOptions CurrentGraphCreateOptions();
// Graphs made later are blend images. Not among the public functions: nothing in the program
// makes a blend image, the tests do.
int SetCreateGraphBlendImageFlag(int flag);

// With the current creation settings.
int SetupGraphHandleStorage(int handle, int width, int height, int alpha, int palettized,
                            int block_compression, int mip_request);
int SetupGraphHandleStorage(int handle, int width, int height, int alpha, int palettized,
                            int block_compression, int mip_request,
                            const GraphCreateOptions& options);
// With the current creation settings.
int MakeDrawableGraph(int width, int height);
int MakeDrawableGraph(int width, int height, const GraphCreateOptions& options);
int MakeSubGraph(int x, int y, int width, int height, int source);
int SetupDerivedGraph(int handle, int source, int x, int y, int width, int height);
int BuildGraphDrawInfo(int handle);
// The tile lengths along one axis into `out` (room for kMaxBaseTiles), and their count; -1 when
// the length needs more tiles than a base holds.
int SplitTextureSize(int length, int* out, int single);
int GetTextureFormatIndex(const GraphFormatDesc* desc);
const ColorFormat* SelectGraphColorFormat(const GraphFormatDesc* desc);
const ColorFormat* GetFontCacheColorFormat(int alpha_channel, int alpha_test, int bits32,
                                           int drawable);
int CreateGraphBaseTextures(GraphBase* base);
int ReleaseGraphBaseTextures(GraphBase* base);
int ReleaseGraphBaseResources(GraphBase* base);
// `rect` is left, top, right, bottom of the source.
int TransferGraphImageToGraphCore(int handle, const GraphImage* image, const GraphImage* alpha,
                                  const int32_t* rect, int dest_x, int dest_y, int blend_image,
                                  int color_key, int base_mode);
int TransferGraphImageToGraphAt(const GraphImage* image, const GraphImage* alpha, const char* path,
                                int source_x, int source_y, int handle, uint32_t reload_flag);
int TransferGraphImagePartToGraph(const GraphImage* image, const GraphImage* alpha,
                                  const char* path, const int32_t* rect, int dest_x, int dest_y,
                                  int handle, uint32_t reload_flag);
int FillGraph(int handle, int r, int g, int b, int a);
