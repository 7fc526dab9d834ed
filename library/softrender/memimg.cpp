/*
 * Keeps pixel buffers that several views can share: a reference-counted base holds the buffers and
 * the format, and a view holds its own size and pointers into them. Creation derives pixel size,
 * pitch and format from the kind and flags and marks the view live as its last step. Deriving a
 * view adds a reference; releasing drops one, and the last release frees the base. Pixels come in
 * by fill, rectangle copy or transfer from a graph image. A transfer of the view's full size can
 * also rebuild the side buffers: colours premultiplied by alpha, and run lengths of transparent,
 * opaque and translucent pixels.
 */
#include "library/softrender/memimg.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "library/pictures/color_format.h"
#include "library/pictures/graph_image.h"
#include "library/pictures/pixel_convert.h"
#include "library/system/upward_calls.h"
#include "library/softrender/clip_rect.h"
#include "library/system/memory.h"

namespace {

void BuildAlphaLayer(MEMIMG* view);
void BuildRunTable(MEMIMG* view);

// A palettized image stores one index byte whatever its kind. A 16-bit image with alpha needs 4
// bytes, because the alpha sits above the 16 colour bits in a 32-bit pixel.
int KindBytesPerPixel(int kind, int palettized, int alpha) {
    if (palettized) return 1;
    switch (kind) {
        case kMemImg16:
            return alpha ? 4 : 2;
        case kMemImg32:
            return 4;
        case kMemImgValue8:
            return 1;
        default:
            return 2;
    }
}

ColorFormat MakeValueFormat(int bits) {
    ColorFormat f{};
    uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
    f.bit_depth = static_cast<uint16_t>(bits);
    f.bytes_per_pixel = static_cast<uint16_t>(bits / 8);
    // The four channels share one full-width mask, so reading any of them gives the whole stored
    // value.
    f.red_mask = f.green_mask = f.blue_mask = f.alpha_mask = mask;
    f.red_width = f.green_width = f.blue_width = f.alpha_width = static_cast<uint8_t>(bits);
    return f;
}

// Frees what the base owns (never a caller's pixels) and forgets every buffer.
void FreeMemImgBuffers(MemImgBase* base) {
    if (!base->caller_pixels) FreeMemory(base->pixels);
    FreeMemory(base->alpha_layer);
    FreeMemory(base->run_table);
    FreeMemory(base->palette);
    base->pixels = base->alpha_layer = base->run_table = nullptr;
    // palette_copy points into the second half of the palette's allocation, so it is cleared here
    // but must not be freed by itself.
    base->palette = base->palette_copy = nullptr;
    base->caller_pixels = 0;
}

}  // namespace

// Returns 0, or -1 on failure. The view must come in zeroed or left over from a failed creation,
// since its magic and base are read first. A failure past the first checks leaves the base
// attached without the magic, and a later call on the same view clears and reuses it.
int CreateMemImgWithOptions(MEMIMG* view, int width, int height, int pitch,
                            uint32_t transparentColor, int kind, int palettized, int alpha,
                            int sideBuffers, void* pixels) {
    if (view->magic == kMemImgMagic) return -1;
    // A kind without a format would leave every kernel without a pixel size.
    if (kind < kMemImg16 || kind > kMemImgValue16) return -1;
    if (view->base == nullptr) {
        view->base = static_cast<MemImgBase*>(AllocMemoryZeroed(sizeof(MemImgBase)));
        if (view->base == nullptr) return -1;
    } else {
        // The base of a failed creation: its buffers were sized for that attempt, and its
        // pixels may be a caller's, so none of them is taken over.
        FreeMemImgBuffers(view->base);
    }
    MemImgBase* base = view->base;
    if (palettized) alpha = 0;
    // Value kinds carry neither palette nor alpha, so the flags are dropped before they can affect
    // the pixel size or the buffers.
    if (kind == kMemImgValue8 || kind == kMemImgValue16) palettized = alpha = 0;

    base->ref_count = 1;
    base->width = width;
    base->height = height;
    base->transparent_color = transparentColor;
    base->kind = kind;
    base->palettized = palettized;
    base->alpha = alpha;
    base->alpha_valid = 0;
    base->run_table_valid = 0;

    if (palettized) {
        // Two halves of 1024 bytes, each with room for 256 entries of 4 bytes: the palette and its
        // copy.
        base->palette = static_cast<uint8_t*>(AllocMemoryZeroed(2048));
        if (base->palette == nullptr) return -1;
        base->palette_copy = base->palette + 1024;
    }

    int bpp = KindBytesPerPixel(kind, palettized, alpha);
    int64_t row = static_cast<int64_t>(bpp) * width;
    // A size whose buffer would not fit the allocator's 32-bit size is refused as an allocation
    // that fails: wrapped, it would give a buffer smaller than the rows written into it.
    const int64_t pitch_bytes = pitch == -1 ? (row + 15) & ~int64_t{15} : pitch;
    // The order matters: once the pitch is known to fit 31 bits, its product with an int height
    // cannot overflow 64 bits. A negative pitch other than -1 is refused here too.
    if (width < 0 || height < 0 || pitch_bytes < 0 || pitch_bytes > INT32_MAX ||
        pitch_bytes * height > UINT32_MAX ||
        (sideBuffers == 1 && (int64_t{width} + 5) * height > UINT32_MAX))
        return -1;
    if (pitch == -1) {
        // Rows are padded to a multiple of 16 bytes: 5 pixels of 2 bytes take 10 bytes and get a
        // pitch of 16.
        base->pitch = static_cast<int32_t>((row + 15) & ~int64_t{15});
    } else {
        base->pitch = pitch;
        row = pitch;
    }
    // Finds the smallest power of two that holds the row, and records its exponent only if the
    // pitch is exactly that power. An unpadded row of 10 bytes with pitch 16 gives shift 4; a row
    // of 36 with pitch 48 stops at 64 and gives -1.
    int64_t power = 1;
    int shift = 0;
    while (power < row) power <<= 1, ++shift;
    base->pitch_shift = base->pitch == power ? shift : -1;
    base->format = GetMemImgColorFormat(kind, alpha, palettized);

    uint32_t bytes = static_cast<uint32_t>(base->pitch) * static_cast<uint32_t>(height);
    if (pixels == nullptr) {
        base->pixels = static_cast<uint8_t*>(AllocMemory(bytes));
        if (base->pixels == nullptr) return -1;
        base->caller_pixels = 0;
    } else {
        base->pixels = static_cast<uint8_t*>(pixels);
        base->caller_pixels = 1;
    }
    if (sideBuffers == 1) {
        if (alpha) {
            // Same size and pitch as the pixels, so one byte offset addresses a pixel in both
            // buffers.
            base->alpha_layer = static_cast<uint8_t*>(AllocMemory(bytes));
            if (base->alpha_layer == nullptr) return -1;
        }
        if (kind != kMemImgValue8) {
            // In the worst case each pixel is a run of its own, which takes width bytes plus one
            // end mark, so width + 5 bytes a row is enough.
            base->run_table = static_cast<uint8_t*>(
                AllocMemory(static_cast<uint32_t>(width + 5) * static_cast<uint32_t>(height)));
            if (base->run_table == nullptr) return -1;
        }
    }

    // Set last, so a view whose creation failed part way does not pass as valid.
    view->magic = kMemImgMagic;
    view->width = width;
    view->height = height;
    view->pixels = base->pixels;
    view->alpha = base->alpha_layer;
    return 0;
}

int CreateMemImg(MEMIMG* view, int width, int height, int kind) {
    // Wipes whatever the view held, including a base pointer, so a live view must be released
    // before it is passed here.
    std::memset(view, 0, sizeof(*view));
    if (kind == -1) {
        // Before the library starts the screen is 16-bit, as graphics reports it.
        const int bits = g_UpwardCalls.color_bit_depth ? g_UpwardCalls.color_bit_depth() : 16;
        kind = bits == 16 ? kMemImg16 : kMemImg32;
    }
    return CreateMemImgWithOptions(view, width, height, -1, 0, kind, 0, 0, 0, nullptr);
}

// Makes a view onto part of another one, sharing its pixels: writes through either show in both.
// If the rectangle does not fit the source, the view is left untouched and no reference is taken.
void DeriveMemImg(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height) {
    const MemImgBase* base = source->base;
    // In 64 bits: a caller's size near INT_MAX must not wrap into a rectangle that fits.
    if (x < 0 || y < 0 || int64_t{x} + width > source->width ||
        int64_t{y} + height > source->height)
        return;
    // Counted from the source view's own origin, so views of views nest. With 4-byte pixels and a
    // pitch of 64, (3, 2) is 12 + 128 = 140 bytes in.
    int64_t offset =
        static_cast<int64_t>(MemImgBytesPerPixel(base)) * x + static_cast<int64_t>(base->pitch) * y;
    view->magic = kMemImgMagic;
    view->width = width;
    view->height = height;
    view->pixels = source->pixels + offset;
    view->alpha = base->alpha_layer != nullptr ? source->alpha + offset : nullptr;
    view->base = source->base;
    ++view->base->ref_count;
}

int IsValidMemImg(const MEMIMG* view) {
    return view->magic == kMemImgMagic && view->base != nullptr ? 1 : 0;
}

// Views may be released in any order, since the base lives until its count reaches zero. Clearing
// the magic makes a second release of the same view do nothing.
void ReleaseMemImg(MEMIMG* view) {
    if (view->magic != kMemImgMagic) return;
    MemImgBase* base = view->base;
    if (base != nullptr && --base->ref_count == 0) {
        FreeMemImgBuffers(base);
        FreeMemory(base);
    }
    view->base = nullptr;
    view->magic = 0;
}

// Returns a pointer to static storage, so bases may keep it and never free it. The kind is used
// directly as an array index, which relies on the 16-bit and 32-bit kinds being 0 and 1.
const ColorFormat* GetMemImgColorFormat(int kind, int alpha, int palettized) {
    // [kind][alpha][palettized], built on first use.
    static ColorFormat formats[2][2][2];
    static bool built[2][2][2];
    static const ColorFormat value8 = MakeValueFormat(8);
    static const ColorFormat value16 = MakeValueFormat(16);
    if (kind == kMemImgValue8) return &value8;
    if (kind == kMemImgValue16) return &value16;
    if (kind != kMemImg16 && kind != kMemImg32) return nullptr;
    int a = alpha ? 1 : 0, p = palettized ? 1 : 0;
    ColorFormat* f = &formats[kind][a][p];
    if (!built[kind][a][p]) {
        // Palettized images are 8 bits deep; 16 bits is left for 16-bit colour without alpha, and
        // the other cases are 32.
        int depth = p ? 8 : (kind == kMemImg16 && !a ? 16 : 32);
        if (kind == kMemImg16)
            MakeColorFormat(f, depth, 0xF800, 0x07E0, 0x001F, a ? 0xFF0000 : 0);
        else
            MakeColorFormat(f, depth, 0xFF0000, 0xFF00, 0xFF, a ? 0xFF000000 : 0);
        built[kind][a][p] = true;
    }
    return f;
}

int MemImgBytesPerPixel(const MemImgBase* base) {
    return base->format->bytes_per_pixel;
}

// Writes the raw pixel value, without colour conversion, into a left, top, right, bottom rectangle
// clipped to the view; null means the whole view. An empty result or an unsupported pixel size
// draws nothing.
void FillMemImg(MEMIMG* view, const int* rect, uint32_t value) {
    int32_t r[4] = {0, 0, view->width, view->height};
    if (rect != nullptr) {
        const int32_t whole[4] = {0, 0, view->width, view->height};
        std::memcpy(r, rect, sizeof(r));
        ClipRect(r, whole);
    }
    if (r[2] - r[0] <= 0 || r[3] - r[1] <= 0) return;
    const MemImgBase* base = view->base;
    int bpp = base->format != nullptr ? MemImgBytesPerPixel(base) : 0;
    if (bpp != 1 && bpp != 2 && bpp != 4) return;
    // The first row is filled, its filled part doubling onto what follows, and copied to the
    // others: block moves, not a store a pixel.
    auto row_at = [&](int y) {
        return view->pixels + static_cast<int64_t>(y) * base->pitch +
               static_cast<int64_t>(r[0]) * bpp;
    };
    uint8_t* first = row_at(r[1]);
    const size_t bytes = static_cast<size_t>(r[2] - r[0]) * bpp;
    const uint16_t v16 = static_cast<uint16_t>(value);
    if (bpp == 4)
        std::memcpy(first, &value, 4);
    else if (bpp == 2)
        std::memcpy(first, &v16, 2);
    else
        *first = static_cast<uint8_t>(value);
    // A block is never longer than what is already filled, so source and target do not overlap.
    // For 20 bytes of 2-byte pixels, the filled part grows 2, 4, 8, 16, 20.
    for (size_t done = bpp; done < bytes;) {
        const size_t more = std::min(done, bytes - done);
        std::memcpy(first + done, first, more);
        done += more;
    }
    // Copied row by row, because the bytes between one row's end and the next row's start can
    // belong to pixels outside the rectangle.
    for (int y = r[1] + 1; y < r[3]; ++y) std::memcpy(row_at(y), first, bytes);
}

// Each side passes its own base's pitch and format, so the two images may differ in kind. The
// converter's result is returned as it is.
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const int* sourceRect, int x, int y) {
    int32_t rect[4] = {0, 0, source->width, source->height};
    if (sourceRect != nullptr) std::memcpy(rect, sourceRect, sizeof(rect));
    return ConvertPixelFormatBlt(dest->pixels, dest->base->pitch, dest->base->format,
                                 source->pixels, source->base->pitch, source->base->format, nullptr,
                                 0, nullptr, x, y, rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Converts the pixels, then the palette, then rebuilds the side buffers where they apply. A
// negative converter result is returned at once, before the palette or the valid flags are
// touched.
int TransferGraphImageToMemImg(const GraphImage* image, const GraphImage* alphaImage, MEMIMG* dest,
                               int sourceX, int sourceY, int width, int height, int destX,
                               int destY, int transparentToAlpha) {
    MemImgBase* base = dest->base;
    const int32_t rect[4] = {sourceX, sourceY, sourceX + width, sourceY + height};
    if (base->kind == kMemImgValue8 || base->kind == kMemImgValue16) {
        int result = ConvertPixelFormatBlt(dest->pixels, base->pitch, base->format, image->pixels,
                                           image->pitch, &image->format, nullptr, 0, nullptr, destX,
                                           destY, rect, 0, 0, 0, 0, 1, 1, 0, 0);
        if (result < 0) return result;
    } else {
        uint32_t key = base->transparent_color;
        if (base->kind == kMemImg16 && !base->palettized) {
            // The converter takes its key as 0x00RRGGBB: widen the R5G6B5 key by bit repetition.
            uint32_t r = (key >> 11) & 31, g = (key >> 5) & 63, b = key & 31;
            // The top bits refill the low ones, so full intensity stays full: 0xF81F becomes
            // 0xFF00FF, and a red of 16 becomes 128 | 4 = 132.
            key = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        }
        int result = ConvertPixelFormatBlt(
            dest->pixels, base->pitch, base->format, image->pixels, image->pitch, &image->format,
            alphaImage != nullptr ? alphaImage->pixels : nullptr,
            alphaImage != nullptr ? alphaImage->pitch : 0,
            alphaImage != nullptr ? &alphaImage->format : nullptr, destX, destY, rect, 0,
            transparentToAlpha, key, 0, 0, 0, 0, 0);
        if (result < 0) return result;
        if (alphaImage == nullptr && base->palettized) base->palette_count = result + 1;
    }
    if (base->palettized) {
        // Source entries hold blue, green, red in that byte order and are stored in the image's
        // own colour layout: bytes 0, 128, 255 become 0xFC00 at 16 bits and 0xFF8000 at 32.
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = image->format.palette[i];
            if (base->kind == kMemImg16) {
                uint16_t v =
                    static_cast<uint16_t>((e[2] >> 3) << 11 | (e[1] >> 2) << 5 | e[0] >> 3);
                std::memcpy(base->palette + 2 * i, &v, 2);
            } else {
                uint32_t v = static_cast<uint32_t>(e[2]) << 16 | e[1] << 8 | e[0];
                std::memcpy(base->palette + 4 * i, &v, 4);
            }
        }
        std::memcpy(base->palette_copy, base->palette, base->kind == kMemImg16 ? 512 : 1024);
    }
    // The pixels have changed, so both side buffers are stale from here on. The flags are cleared
    // before the early return, which leaves them off when the transfer's size differs from the
    // view's.
    base->alpha_valid = 0;
    base->run_table_valid = 0;
    if (width != dest->width || height != dest->height ||
        (base->kind != kMemImg16 && base->kind != kMemImg32) || base->run_table == nullptr)
        return 0;
    base->run_table_valid = 1;
    if (base->alpha && base->alpha_layer != nullptr) {
        BuildAlphaLayer(dest);
        base->alpha_valid = 1;
    }
    BuildRunTable(dest);
    return 0;
}

namespace {

// Stores each pixel with its colour already multiplied by its alpha and the alpha kept in place.
// Pixels are read as 4 bytes, which holds for both kinds once the image has alpha.
void BuildAlphaLayer(MEMIMG* view) {
    const MemImgBase* base = view->base;
    // The view may start inside the base, so its byte offset in the pixels is applied to the layer
    // as well.
    uint8_t* layer = base->alpha_layer + (view->pixels - base->pixels);
    for (int y = 0; y < view->height; ++y) {
        const uint8_t* src = view->pixels + static_cast<int64_t>(y) * base->pitch;
        uint8_t* out = layer + static_cast<int64_t>(y) * base->pitch;
        for (int x = 0; x < view->width; ++x, src += 4, out += 4) {
            uint32_t px;
            std::memcpy(&px, src, 4);
            uint32_t v;
            if (base->kind == kMemImg16) {
                uint32_t c = px & 0xFFFF, a = (px >> 16) & 0xFF;
                // Each channel is multiplied where it stands and masked to its field 8 bits
                // higher, which drops the fraction before it can spill into the channel below. Red
                // 31 at alpha 128 gives 0x7C0000, masked to 0x780000, then 0x7800, which is 15.
                v = ((((c & 0xF800) * a) & 0xF80000) | (((c & 0x07E0) * a) & 0x07E000) |
                     (((c & 0x001F) * a) & 0x1F00)) >>
                    8;
                v |= a << 16;
            } else {
                uint32_t a = px >> 24;
                // Dividing by 256 rounds down, so a channel of 255 at alpha 255 is stored as 254.
                v = ((px & 0xFF) * a >> 8) | (((px >> 8) & 0xFF) * a >> 8) << 8 |
                    (((px >> 16) & 0xFF) * a >> 8) << 16 | a << 24;
            }
            std::memcpy(out, &v, 4);
        }
    }
}

// 0 transparent, 1 opaque, 2 translucent.
int ClassifyPixel(const MemImgBase* base, const uint8_t* p) {
    // Here the transparent colour is compared with the palette index, not with the colour behind
    // it.
    if (base->palettized) return *p == base->transparent_color ? 0 : 1;
    if (base->alpha) {
        // With alpha, the transparent colour plays no part. The alpha is byte 2 of a 16-bit kind's
        // pixel and byte 3 of a 32-bit one's.
        uint8_t a = p[base->kind == kMemImg16 ? 2 : 3];
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    }
    // Zeroed first, so a 2-byte read leaves the upper half clear for the comparison. At 32 bits
    // the top byte is compared too.
    uint32_t v = 0;
    std::memcpy(&v, p, base->kind == kMemImg16 ? 2 : 4);
    return v == base->transparent_color ? 0 : 1;
}

// Writes the rows one after another from the table's start with no row index, so a given row is
// found by walking past the end marks before it.
void BuildRunTable(MEMIMG* view) {
    const MemImgBase* base = view->base;
    int bpp = MemImgBytesPerPixel(base);
    uint8_t* out = base->run_table;
    for (int y = 0; y < view->height; ++y) {
        const uint8_t* p = view->pixels + static_cast<int64_t>(y) * base->pitch;
        int x = 0;
        while (x < view->width) {
            int kind = ClassifyPixel(base, p + x * bpp);
            int n = 1;
            // Runs stop at 64 because the length less one has six bits, below the two for the
            // class. 100 opaque pixels become 0x7F for 64 and 0x63 for 36.
            while (x + n < view->width && n < 64 && ClassifyPixel(base, p + (x + n) * bpp) == kind)
                ++n;
            *out++ = static_cast<uint8_t>(kind << 6 | (n - 1));
            x += n;
        }
        *out++ = kRunRowEnd;
    }
}

}  // namespace
