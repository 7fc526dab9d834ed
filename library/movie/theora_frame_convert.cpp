// The shown Theora frame into the movie's RGB picture (BT.601 studio range, in 2.14 fixed
// point from tables for 4:2:0 planes) or into a Direct3D YUV surface (YV12, YUY2 or UYVY) that
// the graphics hardware converts. Each picture is converted at most once per shown frame.
#include <cstring>

#include "library/graphics/graphics_startup.h"
#include "library/movie/theora_movie.h"

// Converts a decoded Theora frame's planes when a picture is asked for. UpdateTheoraMovieImage
// gets the frame from WaitForTheoraFrame, converts it to whichever pictures are wanted and out of
// date, and sets their valid flags, which seeking and advancing clear. RGB goes through integer
// tables for 4:2:0 planes and through floating point for other layouts; SetupTheoraYuvTables must
// fill the tables before the first 4:2:0 frame is converted. The YUV surface from
// CreateTheoraYuvSurface can be absent, and then just the RGB picture is made.
uint8_t g_TheoraClamp[1280];
int32_t g_TheoraCrToRed[256], g_TheoraCbToGreen[256], g_TheoraCrToGreen[256], g_TheoraCbToBlue[256],
    g_TheoraLuma[256];

const TheoraFrameStock* WaitForTheoraFrame(TheoraMovie* movie);

namespace {

constexpr uint32_t kFourccYV12 = 0x32315659;
constexpr uint32_t kFourccYUY2 = 0x32595559;
constexpr uint32_t kFourccUYVY = 0x59565955;
constexpr uint32_t kYuvFormats[3] = {kFourccYV12, kFourccYUY2, kFourccUYVY};

// The table spans -512 to 767 so that sums need no comparisons. The extremes fit: luma 255 with Cb
// 255 gives 534 and luma 0 with Cb 0 gives -276, hence indexes 1046 and 236.
inline uint8_t Clamp(int32_t fixed_sum) {
    return g_TheoraClamp[fixed_sum / 16384 + 512];
}

bool Is420(const TheoraFrameStock& f) {
    return f.YWidth == 2 * f.UvWidth && f.YHeight == 2 * f.UvHeight;
}

void ConvertTables(const TheoraFrameStock& f, GraphImage& image) {
    const int width = f.YWidth < image.width ? f.YWidth : image.width;
    const int height = f.YHeight < image.height ? f.YHeight : image.height;
    for (int r = 0; r < (height + 1) / 2; ++r) {
        for (int c = 0; c < (width + 1) / 2; ++c) {
            const uint8_t cb = f.PlaneU[size_t(r) * f.UvStride + c];
            const uint8_t cr = f.PlaneV[size_t(r) * f.UvStride + c];
            // One chroma sample serves a 2 x 2 block of luma, so its three sums are worked out
            // once for four pixels.
            const int32_t red = g_TheoraCrToRed[cr];
            const int32_t green = g_TheoraCbToGreen[cb] + g_TheoraCrToGreen[cr];
            const int32_t blue = g_TheoraCbToBlue[cb];
            for (int dy = 0; dy < 2; ++dy) {
                const int y = 2 * r + dy;
                if (y >= height) break;
                auto* out = static_cast<uint8_t*>(image.pixels) + size_t(y) * image.pitch;
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = 2 * c + dx;
                    if (x >= width) break;
                    const int32_t luma = g_TheoraLuma[f.PlaneY[size_t(y) * f.YStride + x]];
                    uint8_t* p = out + size_t(x) * 4;
                    p[0] = Clamp(luma + blue);
                    p[1] = Clamp(luma + green);
                    p[2] = Clamp(luma + red);
                    p[3] = 255;
                }
            }
        }
    }
}

uint8_t ClampFloat(float v) {
    const int i = static_cast<int>(v);  // toward zero
    return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Any other chroma layout: each pixel takes the chroma sample its position scales to.
void ConvertFloat(const TheoraFrameStock& f, GraphImage& image) {
    const int width = f.YWidth < image.width ? f.YWidth : image.width;
    const int height = f.YHeight < image.height ? f.YHeight : image.height;
    if (f.UvWidth <= 0 || f.UvHeight <= 0) return;
    for (int y = 0; y < height; ++y) {
        auto* out = static_cast<uint8_t*>(image.pixels) + size_t(y) * image.pitch;
        const int cy = int(int64_t(y) * f.UvHeight / f.YHeight);
        for (int x = 0; x < width; ++x) {
            // With 640 luma and 320 chroma samples in a row, x = 101 takes sample 101 * 320 / 640
            // = 50. The 64-bit product cannot overflow.
            const int cx = int(int64_t(x) * f.UvWidth / f.YWidth);
            // Luma 16 is black and gives 0; 235 gives 254 after the fraction is cut, when the
            // chroma is neutral.
            const float ys = 1.164f * (f.PlaneY[size_t(y) * f.YStride + x] - 16);
            const float cb = f.PlaneU[size_t(cy) * f.UvStride + cx] - 128.0f;
            const float cr = f.PlaneV[size_t(cy) * f.UvStride + cx] - 128.0f;
            uint8_t* p = out + size_t(x) * 4;
            p[0] = ClampFloat(ys + 2.018f * cb);
            p[1] = ClampFloat(ys - 0.391f * cb - 0.813f * cr);
            p[2] = ClampFloat(ys + 1.596f * cr);
            p[3] = 255;
        }
    }
}

// The planes into a locked surface of `width` x `height` at `pitch`; 4:2:0 planes only.
void CopyIntoSurface(const TheoraFrameStock& f, uint32_t format, uint8_t* bits, int pitch,
                     int width, int height) {
    if (!Is420(f)) return;
    const int w = f.YWidth < width ? f.YWidth : width;
    const int h = f.YHeight < height ? f.YHeight : height;
    if (format == kFourccYV12) {
        for (int y = 0; y < h; ++y)
            std::memcpy(bits + size_t(y) * pitch, f.PlaneY + size_t(y) * f.YStride, size_t(w));
        const int half = pitch / 2;
        // YV12 has the Cr plane before the Cb plane, both at half the pitch: pitch 640 and height
        // 480 put Cr at byte 307,200 and Cb at 384,000. The offsets use the surface's height, not
        // the number of lines copied.
        uint8_t* cr_plane = bits + size_t(pitch) * height;
        uint8_t* cb_plane = cr_plane + size_t(half) * (height / 2);
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(cr_plane + size_t(r) * half, f.PlaneV + size_t(r) * f.UvStride,
                        size_t(w / 2));
            std::memcpy(cb_plane + size_t(r) * half, f.PlaneU + size_t(r) * f.UvStride,
                        size_t(w / 2));
        }
        return;
    }
    const bool yuy2 = format == kFourccYUY2;
    if (!yuy2 && format != kFourccUYVY) return;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = bits + size_t(y) * pitch;
        const uint8_t* luma = f.PlaneY + size_t(y) * f.YStride;
        for (int c = 0; c < w / 2; ++c) {
            const uint8_t cb = f.PlaneU[size_t(y / 2) * f.UvStride + c];
            const uint8_t cr = f.PlaneV[size_t(y / 2) * f.UvStride + c];
            uint8_t* p = out + size_t(c) * 4;
            if (yuy2) {
                p[0] = luma[2 * c], p[1] = cb, p[2] = luma[2 * c + 1], p[3] = cr;
            } else {
                p[0] = cb, p[1] = luma[2 * c], p[2] = cr, p[3] = luma[2 * c + 1];
            }
        }
    }
}

bool Direct3DInUse() {
    return g_Graphics.hardware_active && g_D3D.device != nullptr;
}

}  // namespace

int SetupTheoraYuvTables() {
    for (int i = -512; i < 768; ++i)
        g_TheoraClamp[i + 512] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    for (int v = 0; v < 256; ++v) {
        // The factors are 2.14 fixed point: 26148 / 16384 is about 1.596. Chroma 128 adds nothing,
        // and Cr 255 adds 26148 * 127 / 16384, about 203, to red.
        g_TheoraCrToRed[v] = 26148 * (v - 128);
        g_TheoraCbToGreen[v] = -6406 * (v - 128);
        g_TheoraCrToGreen[v] = -13320 * (v - 128);
        g_TheoraCbToBlue[v] = 33062 * (v - 128);
        g_TheoraLuma[v] = 19070 * (v - 16);
    }
    return 0;
}

// Tries the formats in order and keeps the first one the device accepts. Without Direct3D or an
// accepted format the surface stays null and YuvFormat 0.
void CreateTheoraYuvSurface(TheoraMovie* movie) {
    if (movie->YuvSurface != nullptr) {
        movie->YuvSurface->Release();
        movie->YuvSurface = nullptr;
    }
    movie->YuvFormat = 0;
    if (!Direct3DInUse()) return;
    for (uint32_t format : kYuvFormats) {
        IDirect3DSurface9* surface = nullptr;
        if (g_D3D.device->CreateOffscreenPlainSurface(movie->Info.width, movie->Info.height,
                                                      static_cast<D3DFORMAT>(format),
                                                      D3DPOOL_DEFAULT, &surface, nullptr) >= 0 &&
            surface != nullptr) {
            movie->YuvSurface = surface;
            movie->YuvFormat = format;
            return;
        }
    }
}

int UpdateTheoraMovieImage(TheoraMovie* movie, int rgb, int yuv) {
    const bool want_yuv = yuv != 0 && !movie->YuvValid && movie->YuvSurface != nullptr;
    const bool want_rgb = rgb != 0 && !movie->ImageValid;
    // Returning before the wait matters: WaitForTheoraFrame can block until the decode thread
    // delivers the frame.
    if (!want_yuv && !want_rgb) return 0;
    const TheoraFrameStock* frame = WaitForTheoraFrame(movie);
    // No frame can come, so the valid flags stay as they are and a later call tries again.
    if (frame == nullptr) return 0;
    if (want_yuv) {
        D3DLOCKED_RECT locked{};
        bool done = false;
        // A failed lock makes a new surface and tries again. The format can change with it, so
        // YuvFormat is read after the loop.
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            if (movie->YuvSurface != nullptr &&
                movie->YuvSurface->LockRect(&locked, nullptr, 0) >= 0) {
                done = true;
            } else {
                CreateTheoraYuvSurface(movie);
            }
        }
        if (done) {
            CopyIntoSurface(*frame, movie->YuvFormat, static_cast<uint8_t*>(locked.pBits),
                            locked.Pitch, static_cast<int>(movie->Info.width),
                            static_cast<int>(movie->Info.height));
            movie->YuvSurface->UnlockRect();
            movie->YuvValid = 1;
        }
    }
    if (want_rgb) {
        if (Is420(*frame)) {
            ConvertTables(*frame, movie->Image);
        } else {
            ConvertFloat(*frame, movie->Image);
        }
        // Set after the conversion, so that a second request for the same shown frame returns
        // without converting again.
        movie->ImageValid = 1;
    }
    return 1;
}
