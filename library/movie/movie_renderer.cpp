// The movie renderer's media types, its frame buffer and the copy of each frame.
#include "library/movie/movie_renderer.h"

#include <cstring>
#include <new>

#include "library/pictures/graph_image.h"
#include "library/system/memory.h"

namespace {

// Stores the RGB24 samples that a filter graph delivers, for the movie code to fetch. SetMediaType
// sizes the buffer for the agreed format, and DoRenderSample fills it and then raises NewFrame.
// Both hold FrameLock, because the movie code takes frames under that lock from another thread.
inline constexpr CLSID CLSID_MovieRenderer = {
    0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

}  // namespace

MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result) {
    return new (std::nothrow) MovieRenderer(outer, result);
}

MovieRenderer::MovieRenderer(IUnknown* outer, HRESULT* result)
    : D_CVideoRendererBase(CLSID_MovieRenderer, nullptr, outer, result) {
    if (result != nullptr) *result = S_OK;
}

MovieRenderer::~MovieRenderer() {
    FreeMemory(FrameBuffer);
}

HRESULT MovieRenderer::CheckMediaType(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    if (!(type->formattype == FORMAT_VideoInfo)) return E_INVALIDARG;
    if (!(type->majortype == MEDIATYPE_Video)) return E_FAIL;
    return type->subtype == MEDIASUBTYPE_RGB24 ? S_OK : E_FAIL;
}

HRESULT MovieRenderer::SetMediaType(const AM_MEDIA_TYPE* type) {
    D_CAutoLock lock(&FrameLock);
    FreeMemory(FrameBuffer);
    FrameBuffer = nullptr;
    NewFrame = 0;
    Width = Height = Pitch = 0;
    // A format block too short for its header, or a size past the picture limits, keeps no
    // frames.
    if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return S_OK;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    const int64_t width = info->bmiHeader.biWidth;
    const int64_t height = info->bmiHeader.biHeight;
    // In a bitmap header a positive height means that the bottom row comes first.
    BottomUp = height >= 0 ? 1 : 0;
    const int64_t rows = height >= 0 ? height : -height;
    // Rows are padded to a multiple of four bytes: width 5 gives (15 + 3) & ~3 = 16.
    const int64_t pitch = (3 * width + 3) & ~int64_t(3);
    if (width <= 0 || !IsGraphImageSizeAllowed(width, rows, pitch)) return S_OK;
    Width = static_cast<int32_t>(width);
    Height = static_cast<int32_t>(rows);
    Pitch = static_cast<int32_t>(pitch);
    // If this gives null, DoRenderSample accepts samples and drops them.
    FrameBuffer = static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(pitch * rows)));
    return S_OK;
}

HRESULT MovieRenderer::DoRenderSample(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    D_CAutoLock lock(&FrameLock);
    if (FrameBuffer == nullptr) return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (data == nullptr) return S_OK;
    // Never more than the sample holds: a short sample leaves the rest of the frame as it was.
    const int64_t length = sample->GetActualDataLength();
    // Part of a row is not copied: 100 bytes at a pitch of 16 give 6 rows.
    const int64_t whole_rows = Pitch > 0 ? length / Pitch : 0;
    const int rows = static_cast<int>(whole_rows < Height ? whole_rows : Height);
    if (BottomUp) {
        // Sample row 0 is the bottom one: with a height of 4 it goes to buffer row 3, which makes
        // the buffer top-down.
        for (int r = 0; r < rows; ++r)
            std::memcpy(FrameBuffer + size_t(Height - 1 - r) * Pitch, data + size_t(r) * Pitch,
                        size_t(Pitch));
    } else {
        std::memcpy(FrameBuffer, data, size_t(rows) * Pitch);
    }
    // Raised while the lock is still held, so the reader sees it together with the copied rows.
    NewFrame = 1;
    return S_OK;
}
