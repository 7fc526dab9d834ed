/*
 * Moves pixels between and within pictures. Unscaled copies and the bitmap export hand their
 * rectangle to ConvertPixelFormatBlt, which copes with differing formats, while scaling reads and
 * writes one pixel at a time as RGBA. Mirroring and the half turn swap raw pixel bytes in place
 * and need no channel layout; halving works on a bare pixel block and averages each channel
 * through its mask. The copy and the export first decode a block-compressed picture, which changes
 * the picture passed in, whereas mirror and half turn refuse one with -1. Nothing is kept between
 * calls.
 */
#include "library/pictures/image_ops.h"

#include <algorithm>
#include <cstring>

#include "library/pictures/dxt_decode.h"
#include "library/pictures/pixel_convert.h"
#include "library/system/memory.h"
#include "platform/win32/gdi/dib.h"

namespace {

uint8_t* PixelAt(GraphImage* image, int x, int y) {
    return static_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch +
           static_cast<intptr_t>(x) * image->format.bytes_per_pixel;
}

// The buffer holds 4 bytes, so bpp must be 1 to 4; both callers return before the swap for other
// sizes.
void SwapPixels(uint8_t* a, uint8_t* b, int bpp) {
    uint8_t t[4];
    std::memcpy(t, a, bpp);
    std::memcpy(a, b, bpp);
    std::memcpy(b, t, bpp);
}

bool IsBlockCompressed(const GraphImage* image) {
    return image->format.block_compression != kBlockNone;
}

bool RectInside(int x1, int y1, int x2, int y2, const GraphImage* image) {
    return x2 > x1 && y2 > y1 && x1 >= 0 && x1 < image->width && y1 >= 0 && y1 < image->height &&
           x2 >= 1 && x2 <= image->width && y2 >= 1 && y2 <= image->height;
}

struct Sample {
    uint32_t r = 0, g = 0, b = 0, a = 255;
};

// A source without an alpha channel reports none, so the sample starts fully opaque.
Sample ReadSample(GraphImage* image, int x, int y) {
    Sample s;
    GetGraphImagePixelRGBA(image, x, y, &s.r, &s.g, &s.b, &s.a);
    return s;
}

// Averages blocks of 2x2 pixels, or pairs when one side is 1, channel by channel so that no
// channel's sum carries into its neighbour. Bits outside the four masks come out as 0, except in
// the 1x1 case.
template <typename T>
void ShrinkTyped(const ColorFormat& f, uint8_t* dest, int dest_pitch, const uint8_t* source,
                 int source_pitch, int width, int height) {
    if (width == 1 && height == 1) {  // nothing to average: kept whole, unmasked bits too
        std::memcpy(dest, source, sizeof(T));
        return;
    }
    const uint32_t masks[4] = {f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask};
    const int shifts[4] = {f.red_shift, f.green_shift, f.blue_shift, f.alpha_shift};
    int step_x = width > 1 ? 2 : 1, step_y = height > 1 ? 2 : 1;
    int count_shift = (step_x == 2) + (step_y == 2);
    int out_w = width > 1 ? width / 2 : 1, out_h = height > 1 ? height / 2 : 1;
    for (int y = 0; y < out_h; ++y) {
        T* out = reinterpret_cast<T*>(dest + static_cast<intptr_t>(y) * dest_pitch);
        for (int x = 0; x < out_w; ++x) {
            T p[4];
            int n = 0;
            for (int j = 0; j < step_y; ++j) {
                const uint8_t* row = source + static_cast<intptr_t>(y * step_y + j) * source_pitch;
                for (int i = 0; i < step_x; ++i) {
                    std::memcpy(&p[n++], row + (x * step_x + i) * sizeof(T), sizeof(T));
                }
            }
            uint32_t value = 0;
            for (int c = 0; c < 4; ++c) {
                if (masks[c] == 0) continue;
                uint32_t sum = 0;
                for (int k = 0; k < n; ++k) sum += (p[k] & masks[c]) >> shifts[c];
                // The divisor is the number of pixels read, 2 or 4, so a shift does it and the
                // fraction is dropped: reds 10, 20, 30 and 41 sum to 101 and give 101 >> 2 = 25.
                value |= ((sum >> count_shift) << shifts[c]) & masks[c];
            }
            T v = static_cast<T>(value);
            std::memcpy(&out[x], &v, sizeof(T));
        }
    }
}

}  // namespace

int BltGraphImage(int source_x, int source_y, int width, int height, int dest_x, int dest_y,
                  GraphImage* source, GraphImage* dest) {
    if (DecodeDxtGraphImage(source) != 0) return -1;
    if (DecodeDxtGraphImage(dest) != 0) return -1;
    // In 64 bits: moving and cutting extreme arguments must not wrap into a rectangle that fits.
    int64_t sx = source_x, sy = source_y, w = width, h = height, dx = dest_x, dy = dest_y;
    // Cutting the left edge moves the destination by the same amount: source_x -3, width 10 and
    // dest_x 2 become 0, 7 and 5.
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    // Runs after the source cut, because that cut may already have moved dx back to 0 or above.
    // What still hangs out on the left is skipped in the source: dx -4 moves sx right by 4 and
    // takes 4 off the width.
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    w = std::min(w, int64_t{dest->width} - dx);
    h = std::min(h, int64_t{dest->height} - dy);
    w = std::min(w, int64_t{source->width} - sx);
    h = std::min(h, int64_t{source->height} - sy);
    if (w < 1 || h < 1) return 0;
    // What is left lies inside both pictures, so every value fits in 32 bits again.
    const int32_t rect[4] = {static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                             static_cast<int32_t>(sx + w), static_cast<int32_t>(sy + h)};
    // The last argument asks for palette remapping, so copies between 8-bit pictures with
    // different palettes go by colour and not by index number.
    ConvertPixelFormatBlt(dest->pixels, dest->pitch, &dest->format, source->pixels, source->pitch,
                          &source->format, nullptr, 0, nullptr, static_cast<int>(dx),
                          static_cast<int>(dy), rect, 0, 0, 0, 0, 0, 0, 0, 1);
    return 0;
}

int StretchBltGraphImage(int sx1, int sy1, int sx2, int sy2, GraphImage* source, int dx1, int dy1,
                         int dx2, int dy2, GraphImage* dest, int bilinear) {
    if (!RectInside(sx1, sy1, sx2, sy2, source) || !RectInside(dx1, dy1, dx2, dy2, dest)) {
        return -1;
    }
    int sw = sx2 - sx1, sh = sy2 - sy1, dw = dx2 - dx1, dh = dy2 - dy1;
    // Equal sizes need no sampling, so the clipped copy does the work and `bilinear` plays no
    // part.
    if (sw == dw && sh == dh) return BltGraphImage(sx1, sy1, sw, sh, dx1, dy1, source, dest);
    // 16.16 fixed point: stretching 100 columns to 200 gives a step of 0x8000, so destination
    // column 3 reads source position 1.5. The step is rounded down, so the position stays left of
    // sx2 and above sy2.
    int64_t step_x = (int64_t{sw} << 16) / dw, step_y = (int64_t{sh} << 16) / dh;
    for (int j = 0; j < dh; ++j) {
        int64_t py = (int64_t{sy1} << 16) + j * step_y;
        for (int i = 0; i < dw; ++i) {
            int64_t px = (int64_t{sx1} << 16) + i * step_x;
            int x0 = static_cast<int>(px >> 16), y0 = static_cast<int>(py >> 16);
            Sample out;
            if (bilinear != 1) {
                out = ReadSample(source, x0, y0);
            } else {
                // Neighbours past the last column or row repeat the edge pixel.
                int x1 = std::min(x0 + 1, source->width - 1);
                int y1 = std::min(y0 + 1, source->height - 1);
                uint64_t fx = static_cast<uint64_t>(px & 0xFFFF);
                uint64_t fy = static_cast<uint64_t>(py & 0xFFFF);
                // The four weights add up to at most 65534, since their products sum to 65535 *
                // 65535 before the shift. The mix therefore cannot exceed the largest of the four
                // neighbours.
                uint64_t w11 = (fy * fx) >> 16, w01 = ((65535 - fx) * fy) >> 16;
                uint64_t w10 = ((65535 - fy) * fx) >> 16;
                uint64_t w00 = ((65535 - fy) * (65535 - fx)) >> 16;
                Sample p00 = ReadSample(source, x0, y0), p10 = ReadSample(source, x1, y0);
                Sample p01 = ReadSample(source, x0, y1), p11 = ReadSample(source, x1, y1);
                auto mix = [&](uint32_t Sample::*c) {
                    return static_cast<uint32_t>(
                        (w11 * (p11.*c) + w01 * (p01.*c) + w10 * (p10.*c) + w00 * (p00.*c)) >> 16);
                };
                out = {mix(&Sample::r), mix(&Sample::g), mix(&Sample::b), mix(&Sample::a)};
            }
            SetGraphImagePixel(dest, dx1 + i, dy1 + j, static_cast<int>(out.r),
                               static_cast<int>(out.g), static_cast<int>(out.b),
                               static_cast<int>(out.a));
        }
    }
    return 0;
}

int MirrorGraphImage(GraphImage* image) {
    if (image->width == 0 || image->height == 0) return -1;
    if (IsBlockCompressed(image)) return -1;
    int bpp = image->format.bytes_per_pixel;
    if (bpp < 1 || bpp > 4) return 0;
    for (int y = 0; y < image->height; ++y) {
        // Stops at the middle: going on would swap each pair back. An odd width leaves its centre
        // column where it is.
        for (int x = 0; x < image->width / 2; ++x) {
            SwapPixels(PixelAt(image, x, y), PixelAt(image, image->width - 1 - x, y), bpp);
        }
    }
    return 0;
}

int RotateGraphImage180(GraphImage* image) {
    if (IsBlockCompressed(image)) return -1;
    int bpp = image->format.bytes_per_pixel;
    if (bpp < 1 || bpp > 4) return 0;
    int w = image->width, h = image->height;
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w; ++x) {
            SwapPixels(PixelAt(image, x, y), PixelAt(image, w - 1 - x, h - 1 - y), bpp);
        }
    }
    // The middle row of an odd height is its own partner and is mirrored up to its centre; in a
    // 3x3 picture only the centre pixel stays.
    if (h % 2 == 1) {
        for (int x = 0; x < w / 2; ++x) {
            SwapPixels(PixelAt(image, x, h / 2), PixelAt(image, w - 1 - x, h / 2), bpp);
        }
    }
    return 0;
}

int ShrinkPixelsHalf(const ColorFormat* format, void* dest, int dest_pitch, const void* source,
                     int source_pitch, int source_width, int source_height) {
    if ((source_width != 1 && source_width % 2 != 0) ||
        (source_height != 1 && source_height % 2 != 0)) {
        return -1;
    }
    // The parity test lets even negative sizes such as -2 through, so they are refused here before
    // any loop runs.
    if (source_width < 0 || source_height < 0) return -1;
    if (source_width == 0 || source_height == 0) return 0;  // the half of nothing is nothing
    auto* d = static_cast<uint8_t*>(dest);
    auto* s = static_cast<const uint8_t*>(source);
    if (format->bit_depth == 16) {
        ShrinkTyped<uint16_t>(*format, d, dest_pitch, s, source_pitch, source_width, source_height);
    } else if (format->bit_depth == 32) {
        ShrinkTyped<uint32_t>(*format, d, dest_pitch, s, source_pitch, source_width, source_height);
    }
    return 0;
}

int GraphImageToDib(GraphImage* image, BITMAPINFO* info, void** bits, int copy_always,
                    int force_24_bits) {
    if (DecodeDxtGraphImage(image) != 0) return -1;
    // A negative size is no picture, and minus INT_MIN would not even fit the header.
    if (image->width < 0 || image->height < 0) return -1;
    std::memset(info, 0, 44);
    BITMAPINFOHEADER& h = info->bmiHeader;
    h.biSize = 40;
    h.biWidth = image->width;
    h.biHeight = -image->height;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    const ColorFormat& f = image->format;
    int w = image->width, height = image->height;
    bool indexed = f.bytes_per_pixel == 1 && !force_24_bits;
    bool rgb24 = !indexed && f.bit_depth == 24 && f.red_mask == 0xFF0000 &&
                 f.green_mask == 0xFF00 && f.blue_mask == 0xFF;
    int bytes = indexed ? 1 : 3;
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, rounded up to
    // 16.
    int64_t row_size = (int64_t{w} * bytes + 3) & ~int64_t{3};
    h.biBitCount = static_cast<WORD>(bytes * 8);
    if (indexed) std::memcpy(info->bmiColors, f.palette, sizeof(f.palette));

    // The picture's own block serves only if its pitch equals the padded row size, since a DIB
    // header has no field for a pitch. With `copy_always` at 1 a copy is made, which keeps the
    // return value 1 for new blocks alone.
    if ((indexed || rgb24) && copy_always != 1 && row_size == image->pitch) {
        *bits = image->pixels;
        return copy_always;
    }
    // Must come before the allocation, whose size is cut to 32 bits.
    if (!IsGraphImageSizeAllowed(w, height, row_size)) return -1;
    auto* block =
        static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(row_size * height), "", 0));
    if (!block) return -1;
    if (indexed || rgb24) {
        for (int y = 0; y < height; ++y) {
            uint8_t* out = block + y * row_size;
            std::memcpy(out, PixelAt(image, 0, y), static_cast<size_t>(w) * bytes);
            std::memset(out + w * bytes, 0, static_cast<size_t>(row_size - w * bytes));
        }
    } else {
        ColorFormat rgb;
        std::memset(&rgb, 0, sizeof(rgb));
        SetColorFormatRGB8(&rgb);
        const int32_t rect[4] = {0, 0, w, height};
        ConvertPixelFormatBlt(block, static_cast<int>(row_size), &rgb, image->pixels, image->pitch,
                              &f, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    *bits = block;
    return 1;
}
