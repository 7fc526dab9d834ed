/*
 * Turns pictures from disk or memory, and movies, into graph handles, cuts one picture into a grid
 * of graphs, and reloads graphs from their files on a restore. The loaders decode into a picture
 * plus an optional alpha image, mirror both if asked, and hand them to MakeGraphFromGraphImage,
 * which sets up storage and then copies the pixels in. Creation reads the options and the
 * transparent colour from g_DrawState, so they must be set beforehand. Graphs loaded from files
 * also get a file-name record, and the restore walks the handle table looking for those records.
 */
#include "library/graphics/graph_create.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/movie_hooks.h"
#include "library/graphics/model_textures.h"
#include "library/pictures/dxt_decode.h"
#include "library/pictures/graph_image.h"
#include "library/graphics/graphics_startup.h"
#include "library/pictures/image_loaders.h"
#include "library/pictures/image_ops.h"
#include "library/system/file_functions.h"
#include "library/system/message_pump.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// Null until SetGraphRestoreCallback is first called; RunGraphRestore then falls back to
// RestoreAllGraphsFromFiles.
void (*g_RestoreRoutine)() = nullptr;

bool HasAlphaBits(const GraphImage* image) {
    return image->format.alpha_width > 0;
}

// Whether a reloaded picture (and its alpha image) still holds the graph's part of the file.
bool HoldsReloadPart(const GraphImage& image, const GraphImage* alpha, const GraphRecord& r) {
    if (alpha && (alpha->width != image.width || alpha->height != image.height)) return false;
    // The sums are made in 64 bits so that a large offset plus a width cannot wrap to a small
    // number and pass. A 32-wide piece at reload_x 32 needs a picture at least 64 wide; one of 63
    // is refused.
    return r.reload_x >= 0 && r.reload_y >= 0 && int64_t{r.reload_x} + r.width <= image.width &&
           int64_t{r.reload_y} + r.height <= image.height;
}

// Blocks cannot be turned around: a block-compressed picture or alpha image is decoded first,
// as the loader does for a mirrored load, so the graph shows the same before and after a reload.
int MirrorPicture(GraphImage* image, GraphImage* alpha) {
    // Both decodes come before either flip, so a failure leaves neither image turned, though the
    // picture may already be decoded.
    if (DecodeDxtGraphImage(image) < 0 || (alpha && DecodeDxtGraphImage(alpha) < 0)) return -1;
    // Turning twice gives back the first order. Callers rely on that to undo a flip by calling
    // this function again, but a picture that was block-compressed stays decoded.
    MirrorGraphImage(image);
    if (alpha) MirrorGraphImage(alpha);
    return 0;
}

// A memory stream reads as many bytes as it is told: the picture and its alpha data must each
// be a block of bytes (no alpha data at all is none).
bool AreMemoryBlocks(const void* data, int size, const void* alpha_data, int alpha_size,
                     const char* function) {
    // Null data passes only with size 0, and the alpha size counts only when there is alpha data.
    if (size >= 0 && (data || size == 0) && (!alpha_data || alpha_size >= 0)) return true;
    WriteLogFormat("メモリイメージのサイズ %d またはアドレスが異常です in %s", size, function);
    return false;
}

// Pieces from 1 across and down, no more of them than an int counts, and room for their
// handles: a product past the int range once read past the caller's handles.
bool AreDivCounts(int total, int across, int down, const int* handles, const char* function) {
    // The comma operator drops the logger's own result and returns false.
    if (handles == nullptr) return LogNullArgument("ハンドルの格納先", function), false;
    // 65536 across by 65536 down is 2^32, which would wrap to 0 in 32 bits; the 64-bit product is
    // refused instead. `total` may be larger than the grid, as the loops that cut the picture stop
    // at whichever ends first.
    if (total >= 1 && across >= 1 && down >= 1 && int64_t{across} * down <= INT32_MAX) return true;
    WriteLogFormat("分割数が異常です( 総数 %d 横 %d 縦 %d ) in %s", total, across, down, function);
    return false;
}

// Movies are reached only through the hook table. With no open hook the movie number stays -1, and
// the path fails like any file that cannot be loaded.
int LoadMovieGraph(const char* path, int movie_mode) {
    const MovieGraphHooks& hooks = g_MovieGraphHooks;
    int width = 0, height = 0, alpha = 0;
    const int movie =
        hooks.open != nullptr ? hooks.open(path, movie_mode, &width, &height, &alpha) : -1;
    if (movie < 0) {
        WriteLogFormat("右記のグラフィックファイルのロードに失敗しました：%s ", path);
        return -1;
    }
    // Every frame is written into the graph: one texture, in the screen's colours, made as a
    // draw target whatever the options of the graphs made from pictures.
    GraphCreateOptions options{};
    options.color_bits = GetColorBitDepth();
    options.draw_target = 1;
    options.color_key = 0;
    options.system_mem = 1;
    options.single_texture = 1;
    const int handle = AddGraphHandle();
    // Not an option but a state a caller may ask about while the graph is being made.
    g_DrawState.creating_movie = 1;
    // The flag is lowered before the result is looked at, so a failed set-up does not leave it
    // raised. The -1 mip request is also what a picture without a mip count gets.
    const int made = SetupGraphHandleStorage(handle, width, height, alpha, 0, 0, -1, options);
    g_DrawState.creating_movie = 0;
    if (made < 0) {
        WriteLogFormat("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s",
                       path);
        // No graph record holds the movie yet, so nothing else here would close it.
        hooks.close(movie);
        return -1;
    }
    // The record gets the movie before the attach hook is given the handle, so a hook that looks
    // the graph up finds the link already there.
    GetGraphRecord(handle)->movie = movie;
    hooks.attach(movie, handle);
    return handle;
}

// The picture as A8R8G8B8 with the transparent colour's pixels at alpha 0, and those next to
// a visible pixel given that pixel's colour (still at alpha 0), so that filtering at the edge
// of the visible part blends towards its own colour instead of the key's. False when it cannot
// be made (block-compressed pixels are not read one by one).
bool BleedTransparentEdges(const GraphImage& image, GraphImage* out) {
    // The allocation is last in the chain, so the earlier refusals reach the free with `out` still
    // as the caller zeroed it.
    if (image.format.block_compression != kBlockNone || !image.pixels || image.width <= 0 ||
        image.height <= 0 || AllocARGB8GraphImage(image.width, image.height, out) < 0) {
        FreeGraphImage(out);
        return false;
    }
    // Only the colour bits are compared, so a pixel matches the key whatever its own alpha is.
    const uint32_t key = g_DrawState.transparent_color & 0xFFFFFF;
    const bool has_alpha = image.format.alpha_width > 0;
    auto source = [&](int x, int y) { return GetGraphImagePixel(&image, x, y); };
    auto target = [&](int x, int y) {
        // Rows are stepped in bytes, because the pitch may be wider than the pixels of a row; x is
        // then added in whole pixels.
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                           static_cast<size_t>(y) * out->pitch) +
               x;
    };
    // The first pass settles alpha. With key 00FF00, a pixel FF00FF00 becomes 0000FF00, while
    // FF0000 from a picture without alpha becomes FFFF0000. The second pass needs every target
    // pixel written already, or this one would overwrite the bled colours.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint32_t p = source(x, y), rgb = p & 0xFFFFFF;
            const uint32_t a = rgb == key ? 0 : has_alpha ? p >> 24 : 255;
            *target(x, y) = a << 24 | rgb;
        }
    // Only the four straight neighbours are filled, not the diagonals. When several visible pixels
    // touch one key pixel, the last in scan order wins: the one below, else the right, else the
    // left, else the one above.
    static const int kNeighbours[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Colours are read from the source, not from the target. A key pixel just filled would
            // look visible in the target and pass its colour on, running across the whole key area
            // instead of one pixel deep.
            const uint32_t rgb = source(x, y) & 0xFFFFFF;
            if (rgb == key) continue;
            for (const auto& n : kNeighbours) {
                const int nx = x + n[0], ny = y + n[1];
                if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
                // The bare colour is written without alpha bits, which keeps the filled pixel at
                // alpha 0.
                if ((source(nx, ny) & 0xFFFFFF) == key) *target(nx, ny) = rgb;
            }
        }
    return true;
}

// A picture without pixels would fail deep in the tile set-up, after lines of its own.
bool IsEmptyImage(const GraphImage* image, const char* caller) {
    if (image->width > 0 && image->height > 0) return false;
    WriteLogFormat("画像の大きさ %dx%d ではグラフィックを作れません in %s", image->width,
                   image->height, caller);
    return true;
}

}  // namespace

int LoadGraphFile(const char* path, int not3d) {
    if (GraphicsNotStarted("LoadGraphFile")) return -1;
    // The public flag is the opposite of the inner one: not3d 0 becomes texture 1. This entry asks
    // for no mirroring and movie mode 0.
    return LoadGraphFileCore(path, not3d ? 0 : 1, 0, 0);
}

int LoadGraphFileCore(const char* path, int texture, int mirror, int movie_mode) {
    if (path == nullptr) return LogNullArgument("ファイル名", "LoadGraphFile");
    if (!g_Graphics.started) return -1;
    WaitWhileInactive();
    GraphImage image{}, alpha{};
    const int loaded =
        LoadGraphImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    // A result of 0 means the alpha image was filled too, a positive one that the picture came
    // alone, and a negative one that no picture was read.
    if (loaded >= 0) {
        GraphImage* a = loaded == 0 ? &alpha : nullptr;
        // The flip is done here, so mirror_here is passed as 0; with 1 the picture would be turned
        // back again. `mirror` still goes along, to be kept as the reload flag.
        const int handle = mirror == 1 && MirrorPicture(&image, a) < 0
                               ? -1
                               : MakeGraphFromGraphImage(&image, a, texture, mirror, 0);
        // The transfer was given no path, so the name is attached here. RestoreAllGraphsFromFiles
        // skips graphs without one.
        if (handle >= 0) SetGraphFileNameRef(handle, path, -1);
        FreeGraphImage(&image);
        FreeGraphImage(&alpha);
        return handle;
    }
    // The stream is opened only to tell a missing file from one that is not a picture. It is
    // closed unread, and the path is then tried as a movie.
    const FileHandleWord file = FileStreamOpen(path, 0, 0, 0);
    if (!file) {
        WriteLogFormat("グラフィックファイル %s がありません", path);
        return -1;
    }
    FileStreamClose(file);
    return LoadMovieGraph(path, movie_mode);
}

int LoadDivGraphFile(const char* path, int total, int across, int down, int width, int height,
                     int* handles, int not3d) {
    if (GraphicsNotStarted("LoadDivGraphFile")) return -1;
    return LoadDivGraphFileCore(path, total, across, down, width, height, handles, not3d ? 0 : 1,
                                0);
}

int LoadDivGraphFileCore(const char* path, int total, int across, int down, int width, int height,
                         int* handles, int texture, int mirror) {
    if (path == nullptr) return LogNullArgument("ファイル名", "LoadDivGraphFile");
    // The counts are checked before the file is read, so a bad grid costs no decoding and leaves
    // the handles untouched.
    if (!AreDivCounts(total, across, down, handles, "LoadDivGraphFile")) return -1;
    WaitWhileInactive();
    GraphImage image{}, alpha{};
    const int loaded =
        LoadGraphImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    if (loaded < 0) {
        WriteLogFormat("右記のグラフィックファイルのロードに失敗しました：%s", path);
        return -1;
    }
    GraphImage* a = loaded == 0 ? &alpha : nullptr;
    const int result = mirror == 1 && MirrorPicture(&image, a) < 0
                           ? -1
                           : CreateDivGraphFromGraphImage(&image, a, total, across, down, width,
                                                          height, handles, texture, mirror, 0);
    // With total 10 and a 3 by 3 grid, nine handles get the file name and handles[9] is left
    // alone.
    if (result == 0) {
        // Only the pieces that were made: entries past the last row stay the caller's.
        const int made = static_cast<int>(std::min<int64_t>(total, int64_t{across} * down));
        for (int i = 0; i < made; ++i) SetGraphFileNameRef(handles[i], path, -1);
    }
    FreeGraphImage(&image);
    FreeGraphImage(&alpha);
    return result;
}

int CreateGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int texture, int mirror,
                              int mirror_here) {
    if (image == nullptr) return LogNullArgument("イメージ", "CreateGraphFromGraphImage");
    if (GraphicsNotStarted("CreateGraphFromGraphImage")) return -1;
    if (IsEmptyImage(image, "CreateGraphFromGraphImage")) return -1;
    const int handle = MakeGraphFromGraphImage(image, alpha, texture, mirror, mirror_here);
    if (handle < 0)
        return WriteLog("グラフィックの作成に失敗しました in CreateGraphFromGraphImage\n");
    return handle;
}

// Makes the storage and fills it, or returns -1 with no graph left behind by a failed transfer.
// The caller keeps both images; a flip made here is undone before returning.
int MakeGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int texture, int mirror,
                            int mirror_here) {
    if (!g_Graphics.started) return -1;
    GraphImage bled{};
    // On success `image` points at the local copy, so the steps below read and turn that one and
    // leave the caller's picture alone. The alpha image is still the caller's.
    if (g_DrawState.edge_bleed_enabled && !g_DrawState.trans_color_edge_bleed_inverse &&
        BleedTransparentEdges(*image, &bled))
        image = &bled;
    UpdateColorFormatUnusedMask(&image->format);
    if (alpha) UpdateColorFormatUnusedMask(&alpha->format);
    // The key is put back at the end whether or not the graph was made, so a key taken from one
    // picture does not carry over to the next.
    const uint32_t kept_transparent = g_DrawState.transparent_color;
    // This must come before the flip, after which pixel (0, 0) would be the picture's former
    // top-right corner.
    if (g_DrawState.transparent_from_picture && image->width > 0 && image->height > 0)
        g_DrawState.transparent_color = GetGraphImagePixel(image, 0, 0) & 0xFFFFFF;
    const bool mirror_now = mirror_here == 1 && mirror == 1;
    // True only when the flip was carried out, so the undo below does not turn an image that was
    // left as it was.
    const bool mirrored = mirror_now && MirrorPicture(image, alpha) == 0;
    int handle =
        mirror_now && !mirrored ? -1 : CreateGraphFromGraphImageCore(image, alpha, texture);
    // `mirror` is stored as the graph's reload flag, which the restore hands back to the loader so
    // that the file is turned the same way again. Storage that cannot be filled is deleted.
    if (handle >= 0 && TransferGraphImageToGraphAt(image, alpha, nullptr, 0, 0, handle,
                                                   static_cast<uint32_t>(mirror)) < 0) {
        DeleteGraph(handle);
        handle = -1;
    }
    g_DrawState.transparent_color = kept_transparent;
    if (mirrored) MirrorPicture(image, alpha);
    FreeGraphImage(&bled);
    return handle;
}

// Makes the storage only; the new graph's pixels are not set until the caller's transfer.
int CreateGraphFromGraphImageCore(GraphImage* image, GraphImage* alpha, int) {
    if (!g_Graphics.started) return -1;
    WaitWhileInactive();
    if (alpha && (alpha->width != image->width || alpha->height != image->height)) return -1;
    const int handle = AddGraphHandle();
    const bool has_alpha = HasAlphaBits(image) || alpha != nullptr;
    // One byte per pixel counts as a palette picture only without alpha of either kind. An 8-bit
    // picture with a separate alpha image is stored as an alpha graph instead.
    const bool palettized = image->format.bytes_per_pixel == 1 && !has_alpha &&
                            image->format.block_compression == kBlockNone;
    if (SetupGraphHandleStorage(handle, image->width, image->height, has_alpha ? 1 : 0,
                                palettized ? 1 : 0,
                                static_cast<int>(image->format.block_compression),
                                image->mip_count > 0 ? image->mip_count : -1) < 0)
        return -1;
    return handle;
}

// The whole picture becomes one graph first, and each piece is a graph showing a rectangle of its
// shared base. It is all or nothing: one failed piece removes those already made.
int CreateDivGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int total, int across,
                                 int down, int width, int height, int* handles, int texture,
                                 int mirror, int mirror_here) {
    if (image == nullptr) return LogNullArgument("イメージ", "CreateDivGraphFromGraphImage");
    if (!AreDivCounts(total, across, down, handles, "CreateDivGraphFromGraphImage")) return -1;
    if (GraphicsNotStarted("CreateDivGraphFromGraphImage")) return -1;
    if (IsEmptyImage(image, "CreateDivGraphFromGraphImage")) return -1;
    const int whole = MakeGraphFromGraphImage(image, alpha, texture, mirror, mirror_here);
    if (whole < 0)
        return WriteLog("グラフィックの作成に失敗しました in CreateDivGraphFromGraphImage\n");
    // A position past the int range lies past the picture: held at the range's end, it is
    // refused like any other piece outside.
    int made = 0;
    // Pieces are numbered along the rows, and both loops stop at `total`. With 4 across and total
    // 6, handles 4 and 5 are the first two pieces of the second row.
    for (int row = 0; row < down && made < total; ++row) {
        const int y = HeldToInt(int64_t{row} * height);
        for (int column = 0; column < across && made < total; ++column) {
            // In a mirrored picture the columns are taken from the right, so handles[0] still
            // shows the piece that was leftmost in the file. With 4 across and width 32, column 0
            // starts at x = 96.
            const int64_t step = mirror == 1 ? int64_t{across} - 1 - column : column;
            const int x = HeldToInt(step * width);
            const int piece = MakeSubGraph(x, y, width, height, whole);
            // The result is stored before it is tested, so after a failure this slot holds the
            // negative value. `made` has not been raised yet, so the clean-up loop leaves it out.
            handles[made] = piece;
            if (piece < 0) {
                WriteLog("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                for (int i = 0; i < made; ++i) DeleteGraph(handles[i]);
                DeleteGraph(whole);
                return -1;
            }
            ++made;
        }
    }
    // The pieces share the base and hold it by count, so the whole graph's handle can go without
    // taking the pixels with it.
    DeleteGraph(whole);
    return 0;
}

int TransferGraphImageToGraph(GraphImage* image, GraphImage* alpha, int handle, int, int mirror,
                              int mirror_here) {
    if (image == nullptr) return LogNullArgument("イメージ", "TransferGraphImageToGraph");
    if (GraphicsNotStarted("TransferGraphImageToGraph")) return -1;
    int w, h;
    // A negative handle is refused even if GetGraphSize gives a size for it.
    if (GetGraphSize(handle, &w, &h) < 0 || handle < 0) return -1;
    if (w != image->width || h != image->height ||
        (alpha && (alpha->width != w || alpha->height != h)))
        return WriteLogFormat(
            "画像の大きさがグラフィックの %dx%d と違います in TransferGraphImageToGraph", w, h);
    const bool mirrored = mirror_here == 1 && mirror == 1;
    if (mirrored && MirrorPicture(image, alpha) < 0)
        return WriteLog("画像の反転に失敗しました in TransferGraphImageToGraph\n");
    // The pixels came from the caller, not from a known file, so no path and a reload flag of 0
    // are passed.
    const int result = TransferGraphImageToGraphAt(image, alpha, nullptr, 0, 0, handle, 0);
    // The caller's images are turned back before the result is tested, so a failed transfer
    // returns them in their own order too.
    if (mirrored) MirrorPicture(image, alpha);
    if (result < 0)
        return WriteLog("グラフィックへの転送に失敗しました in TransferGraphImageToGraph\n");
    return 0;
}

// The same exact-size rule as TransferGraphImageToGraph, but without alpha, mirroring or log
// lines.
int TransferGraphImageToGraphPlain(GraphImage* image, int handle) {
    int w, h;
    if (GetGraphSize(handle, &w, &h) < 0 || handle < 0) return -1;
    if (w != image->width || h != image->height) return -1;
    return TransferGraphImageToGraphAt(image, nullptr, nullptr, 0, 0, handle, 0) < 0 ? -1 : 0;
}

// No file name is attached to the result, so the default restore passes it by.
// ReCreateGraphFromMemoryFile can fill the same handle again.
int CreateGraphFromMemoryFile(const void* data, int size, const void* alpha_data, int alpha_size,
                              int texture, int mirror) {
    if (!AreMemoryBlocks(data, size, alpha_data, alpha_size, "CreateGraphFromMemoryFile"))
        return -1;
    if (GraphicsNotStarted("CreateGraphFromMemoryFile")) return -1;
    GraphImage image{}, alpha{};
    // Mode 1 even without alpha data: mode 0 would look for a companion file named "_a".
    const int loaded = LoadGraphImageWithAlpha(nullptr, data, size, 1, alpha_data,
                                               alpha_data ? alpha_size : 0, 1, &image, &alpha, 0);
    if (loaded < 0) return WriteLog("画像を読み込めませんでした in CreateGraphFromMemoryFile\n");
    GraphImage* a = loaded == 0 ? &alpha : nullptr;
    const int handle = mirror == 1 && MirrorPicture(&image, a) < 0
                           ? -1
                           : MakeGraphFromGraphImage(&image, a, texture, mirror, 0);
    FreeGraphImage(&image);
    FreeGraphImage(&alpha);
    if (handle < 0)
        return WriteLog("グラフィックの作成に失敗しました in CreateGraphFromMemoryFile\n");
    return handle;
}

// Keeps the handle and its storage and replaces only the pixels, so the decoded picture must have
// exactly the graph's size.
int ReCreateGraphFromMemoryFile(const void* data, int size, int handle, const void* alpha_data,
                                int alpha_size, int texture, int mirror) {
    if (!AreMemoryBlocks(data, size, alpha_data, alpha_size, "ReCreateGraphFromMemoryFile"))
        return -1;
    if (GraphicsNotStarted("ReCreateGraphFromMemoryFile")) return -1;
    GraphImage image{}, alpha{};
    const int loaded = LoadGraphImageWithAlpha(nullptr, data, size, 1, alpha_data,
                                               alpha_data ? alpha_size : 0, 1, &image, &alpha, 0);
    if (loaded < 0) return WriteLog("画像を読み込めませんでした in ReCreateGraphFromMemoryFile\n");
    GraphImage* a = loaded == 0 ? &alpha : nullptr;
    // As in creation, the flip is done here and mirror_here is 0, so the transfer does not turn
    // the picture a second time.
    const int result = mirror == 1 && MirrorPicture(&image, a) < 0
                           ? -1
                           : TransferGraphImageToGraph(&image, a, handle, texture, mirror, 0);
    FreeGraphImage(&image);
    FreeGraphImage(&alpha);
    return result;
}

void* InitGraphParamBlock(void* block) {
    // The block must have room for kGraphParamBlockBytes; its earlier contents are lost.
    std::memset(block, 0, kGraphParamBlockBytes);
    return block;
}

// ---- Creation options
// Start-up resets the draw state: an option set before it would be lost.

int SetCreateGraphColorBits(int bits) {
    if (GraphicsNotStarted("SetCreateGraphColorBits")) return -1;
    // The value is stored unchecked and read when a later graph is made; graphs that already exist
    // are not altered.
    return g_DrawState.create_color_bits = bits, 0;
}
int GetCreateGraphColorBits() {
    return g_DrawState.create_color_bits;
}
int SetCreateGraphDrawTargetFlag(int flag) {
    if (GraphicsNotStarted("SetCreateGraphDrawTargetFlag")) return -1;
    return g_DrawState.create_draw_target = flag, 0;
}
int GetCreateGraphDrawTargetFlag() {
    return g_DrawState.create_draw_target;
}
int SetCreateGraphColorKeyFlag(int flag) {
    if (GraphicsNotStarted("SetCreateGraphColorKeyFlag")) return -1;
    return g_DrawState.create_color_key = flag, 0;
}
int GetCreateGraphColorKeyFlag() {
    return g_DrawState.create_color_key;
}
int SetCreateGraphAlphaChannelFlag(int flag) {
    if (GraphicsNotStarted("SetCreateGraphAlphaChannelFlag")) return -1;
    return g_DrawState.create_alpha_channel = flag, 0;
}
int GetCreateGraphAlphaChannelFlag() {
    return g_DrawState.create_alpha_channel;
}
int SetCreateGraphSystemMemFlag(int flag) {
    if (GraphicsNotStarted("SetCreateGraphSystemMemFlag")) return -1;
    return g_DrawState.create_system_mem = flag, 0;
}
int GetCreateGraphSystemMemFlag() {
    return g_DrawState.create_system_mem;
}
int SetTransColorEdgeBleed(int flag) {
    if (GraphicsNotStarted("SetTransColorEdgeBleed")) return -1;
    // Kept the other way round, so that a zero in the draw state means bleeding is wanted. It
    // takes effect only while edge_bleed_enabled is also set.
    g_DrawState.trans_color_edge_bleed_inverse = flag ? 0 : 1;
    return 0;
}
int GetCreatingMovieGraphFlag() {
    // Reads 1 only while LoadMovieGraph is setting up the graph's storage.
    return g_DrawState.creating_movie;
}

int SetTransparentColor(int r, int g, int b) {
    if (GraphicsNotStarted("SetTransparentColor")) return -1;
    // With an 8-bit screen the call succeeds but leaves the key as it was.
    if (GetColorBitDepth() == 8) return 0;
    // Each part keeps its low 8 bits: (255, 0, 255) gives FF00FF, and a part of 300 becomes 44
    // rather than spilling into the next colour.
    g_DrawState.transparent_color = (static_cast<uint32_t>(r & 0xFF) << 16) |
                                    (static_cast<uint32_t>(g & 0xFF) << 8) |
                                    static_cast<uint32_t>(b & 0xFF);
    return 0;
}

// ---- Restore from files

int SetGraphRestoreCallback(void (*routine)()) {
    // Null selects the default by name rather than clearing the pointer, so IsGraphRestoreFuncSet
    // answers 1 after any call here.
    g_RestoreRoutine = routine ? routine : RestoreAllGraphsFromFiles;
    return 0;
}

int IsGraphRestoreFuncSet() {
    return g_RestoreRoutine ? 1 : 0;
}

// A caller's routine replaces only the reloading of graphs; model textures and fonts are rebuilt
// after it in either case.
int RunGraphRestore() {
    (g_RestoreRoutine ? g_RestoreRoutine : RestoreAllGraphsFromFiles)();
    RestoreModelTextures();
    RebuildAllFontHandles();
    return 0;
}

// Reloads each graph that has a file name into its existing handle. The last picture is held
// between slots, so neighbouring pieces cut from one file share a single decode.
void RestoreAllGraphsFromFiles() {
    WriteLog("グラフィックを復帰します\n");
    GraphImage image{}, alpha{};
    // A copy: the transfer gives each graph a new file-name record.
    char loaded_path[MAX_PATH * 2] = "";
    uint32_t loaded_flag = 0;
    int loaded = -1;
    for (int i = 0; i < g_GraphTable.mark; ++i) {
        GraphRecord* r = g_GraphTable.slots[i];
        if (!r || !r->file_name) continue;
        char path[MAX_PATH * 2];
        std::strcpy(path, r->file_name->path);
        // The flag must match as well as the path, since the same file loaded mirrored gives other
        // pixels. Only the latest picture is held: files in the order A, A, B, A are loaded three
        // times.
        if (loaded < 0 || std::strcmp(loaded_path, path) != 0 || loaded_flag != r->reload_flag) {
            FreeGraphImage(&image);
            FreeGraphImage(&alpha);
            loaded = LoadGraphImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha,
                                             static_cast<int>(r->reload_flag));
            // `loaded` stays negative after a failure, so the next graph tries its file again even
            // if the path is the same.
            if (loaded < 0) {
                WriteLogFormat("ファイル:%s がロードできませんでした", path);
                continue;
            }
            std::strcpy(loaded_path, path);
            loaded_flag = r->reload_flag;
        }
        // The files may have changed since the graph was made from them. A picture that no
        // longer holds the graph's part, or beside an alpha image that creation would refuse,
        // fails like a file that cannot be loaded; other graphs of it may still be held.
        const GraphImage* alpha_used = loaded == 0 ? &alpha : nullptr;
        if (!HoldsReloadPart(image, alpha_used, *r)) {
            WriteLogFormat("ファイル:%s がロードできませんでした", path);
            continue;
        }
        // The path and flag are passed on so that the graph's new record can serve another
        // restore. A failed transfer does not stop the graphs after it.
        TransferGraphImageToGraphAt(&image, alpha_used, path, r->reload_x, r->reload_y, r->handle,
                                    r->reload_flag);
    }
    // The last picture is still held when the loop ends.
    FreeGraphImage(&image);
    FreeGraphImage(&alpha);
}
