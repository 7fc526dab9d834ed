// Movie graphs: the hooks graphics calls for a graph made from a movie file, and the copy of
// each frame into the graph, in software, through the hardware's YUV conversion or as a picture.
#include "library/movie/movie_graph.h"

#include <cstring>

#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/movie_hooks.h"
#include "library/movie/movie_handles.h"
#include "library/movie/theora_movie.h"
#include "library/pictures/graph_image.h"
#include "library/softrender/memimg.h"

namespace {

bool SameLayout(const ColorFormat& a, const ColorFormat& b) {
    return a.bit_depth == b.bit_depth && a.bytes_per_pixel == b.bytes_per_pixel &&
           a.red_mask == b.red_mask && a.green_mask == b.green_mask && a.blue_mask == b.blue_mask &&
           a.alpha_mask == b.alpha_mask;
}

// A frame whose pixels have the surface's own layout goes in row by row, within the surface.
void CopyFrameRows(const GraphImage& frame, MEMIMG& view, int rows, int width) {
    const MemImgBase* base = view.base;
    const int bytes_per_pixel = MemImgBytesPerPixel(base);
    if (rows > frame.height) rows = frame.height;
    if (rows > view.height) rows = view.height;
    if (width > frame.width) width = frame.width;
    if (width > view.width) width = view.width;
    if (rows <= 0 || width <= 0) return;
    for (int y = 0; y < rows; ++y)
        std::memcpy(view.pixels + size_t(y) * base->pitch,
                    static_cast<const uint8_t*>(frame.pixels) + size_t(y) * frame.pitch,
                    size_t(width) * bytes_per_pixel);
}

int OpenForGraph(const char* path, int mode, int* width, int* height, int* alpha) {
    const int movie = OpenMovie(path, width, height, mode);
    if (movie < 0) return -1;
    const MovieData* data = GetMovieData(movie);
    *alpha = data ? data->AlphaInRightHalf : 0;
    return movie;
}

int AttachToGraph(int movie, int graph) {
    return SetMovieCallback(movie, UpdateGraphFromMovieFrame, static_cast<uint32_t>(graph));
}

int UpdateForGraph(int movie) {
    return UpdateMovieFrame(movie, 0);
}

}  // namespace

void RegisterMovieHooks() {
    MovieGraphHooks& hooks = g_MovieGraphHooks;
    hooks.open = OpenForGraph;
    hooks.attach = AttachToGraph;
    hooks.update = UpdateForGraph;
    hooks.close = CloseMovie;
}

void UpdateGraphFromMovieFrame(const MovieData* movie, uint32_t user) {
    const int handle = static_cast<int>(user);
    GraphRecord* r = GetGraphRecord(handle);
    if (r == nullptr || movie == nullptr || r->base == nullptr) return;
    TheoraMovie* theora = movie->IsTheora ? movie->Theora : nullptr;
    GraphBase* base = r->base;
    // The frame is copied on every call, not only when it is new: the first frame was converted
    // when the movie opened, before the graph existed, and would otherwise never reach it.
    if (base->desc.software) {
        if (theora != nullptr) UpdateTheoraMovieImage(theora, 1, 0);
        const GraphImage* frame = movie->CurrentImage;
        if (frame == nullptr || frame->pixels == nullptr || r->view.base == nullptr) return;
        const MemImgBase* target = r->view.base;
        if (movie->OverlayMode != 2 && !movie->AlphaInRightHalf && target->format != nullptr &&
            SameLayout(frame->format, *target->format)) {
            CopyFrameRows(*frame, r->view, movie->Height, movie->Width);
        } else if (!movie->AlphaInRightHalf) {
            TransferGraphImageToMemImg(frame, nullptr, &r->view, 0, 0, r->width, r->height, 0, 0,
                                       0);
        } else {
            // The colour in the left half, its alpha in the right half.
            GraphImage colour = *frame, alpha = *frame;
            colour.width = alpha.width = frame->width / 2;
            alpha.pixels = static_cast<uint8_t*>(frame->pixels) +
                           size_t(colour.width) * frame->format.bytes_per_pixel;
            TransferGraphImageToMemImg(&colour, &alpha, &r->view, 0, 0, r->width, r->height, 0, 0,
                                       0);
        }
        return;
    }
    IDirect3DSurface9* yuv = theora != nullptr ? GetTheoraMovieYuvSurface(theora) : nullptr;
    if (yuv != nullptr) {
        // The hardware converts: the YUV surface is stretched into the first texture.
        UpdateTheoraMovieImage(theora, 0, 1);
        if (base->tile_count < 1 || base->tiles[0].texture == nullptr || g_D3D.device == nullptr)
            return;
        IDirect3DSurface9* level = nullptr;
        if (base->tiles[0].texture->GetSurfaceLevel(0, &level) < 0 || level == nullptr) return;
        const RECT dest{0, 0, base->tiles[0].width, base->tiles[0].height};
        g_D3D.device->StretchRect(yuv, nullptr, level, &dest, D3DTEXF_NONE);
        level->Release();
        return;
    }
    if (theora != nullptr) UpdateTheoraMovieImage(theora, 1, 0);
    if (movie->CurrentImage == nullptr || movie->CurrentImage->pixels == nullptr) return;
    GraphImage frame = *movie->CurrentImage;
    if (movie->AlphaInRightHalf) frame.width /= 2;
    const int32_t rect[4] = {r->x, r->y, r->x + r->width, r->y + r->height};
    TransferGraphImageToGraphCore(handle, &frame, nullptr, rect, 0, 0, 0, 0, 0);
}
