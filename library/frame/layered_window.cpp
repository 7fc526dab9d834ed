// The layered main window: the screen picture with per-pixel transparency, drawn into a
// 32-bit DIB section below the caption's rows and handed to UpdateLayeredWindow.
#include <cstring>

#include "library/pictures/color_format.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/pictures/graph_image.h"
#include "library/pictures/pixel_convert.h"
#include "library/system/system_data.h"
#include "library/system/window_extras.h"

namespace {

using UpdateLayeredWindowFn = BOOL (*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF,
                                       BLENDFUNCTION*, DWORD);
constexpr BYTE kSourceOver = 0;   // AC_SRC_OVER
constexpr BYTE kSourceAlpha = 1;  // AC_SRC_ALPHA

// The format is built on the first call and the same object is returned from then on, so callers
// copy it rather than change it.
const ColorFormat& Argb8() {
    static ColorFormat format = [] {
        ColorFormat f{};
        SetColorFormatARGB8(&f);
        return f;
    }();
    return format;
}

// COLORREF keeps red in the low byte, so red and blue change places and green stays: 0xFF8000
// becomes 0x0080FF.
COLORREF AsColorRef(uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

bool IsXrgb8(const ColorFormat& f) {
    return f.bit_depth == 32 && f.alpha_mask == 0 && f.red_mask == 0xFF0000 &&
           f.green_mask == 0xFF00 && f.blue_mask == 0xFF;
}
bool IsArgb8(const ColorFormat& f) {
    return f.bit_depth == 32 && f.alpha_mask == 0xFF000000u && f.red_mask == 0xFF0000 &&
           f.green_mask == 0xFF00 && f.blue_mask == 0xFF;
}
bool IsR5G6B5(const ColorFormat& f) {
    return f.bit_depth == 16 && f.alpha_mask == 0 && f.red_mask == 0xF800 &&
           f.green_mask == 0x07E0 && f.blue_mask == 0x001F;
}

// Row 0 is the picture's top row; negative rows down to -caption_height reach the caption's. With
// a caption of 20 and a width of 640, Row(0) starts at pixel 12800. Valid only after
// PrepareSection has succeeded.
uint32_t* Row(int y) {
    return static_cast<uint32_t*>(g_System.layered_bits) +
           static_cast<size_t>(y + g_System.caption_height) * g_System.layered_width;
}

// The DIB section the picture goes into: its size follows the picture's, plus the caption,
// which can grow while the picture's size stays.
bool PrepareSection(int width, int height) {
    if (g_System.layered_dib && g_System.layered_width == width &&
        g_System.layered_height == height &&
        g_System.layered_caption_height == g_System.caption_height)
        return true;
    // Handle and pixel pointer are cleared together, because the pixels go with the bitmap. If
    // creation then fails, the null handle forces a new attempt at the next call.
    if (g_System.layered_dib) DeleteObject(g_System.layered_dib);
    g_System.layered_dib = nullptr;
    g_System.layered_bits = nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, as Row counts them.
    bi.bmiHeader.biHeight = -(height + g_System.caption_height);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    g_System.layered_dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (g_System.layered_dib == nullptr || bits == nullptr) return false;
    g_System.layered_bits = bits;
    g_System.layered_width = width;
    g_System.layered_height = height;
    g_System.layered_caption_height = g_System.caption_height;
    // Zero is fully transparent under ULW_ALPHA. The picture is written from Row(0) on, so the
    // caption's rows keep this value unless they are filled separately.
    std::memset(bits, 0, static_cast<size_t>(width) * (height + g_System.caption_height) * 4);
    return true;
}

void Convert(const GraphImage* image, bool with_alpha) {
    ColorFormat target{};
    if (with_alpha)
        target = Argb8();
    else
        SetColorFormatXRGB8(&target);
    const int32_t rect[4] = {0, 0, image->width, image->height};
    ConvertPixelFormatBlt(Row(0), g_System.layered_width * 4, &target, image->pixels, image->pitch,
                          &image->format, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Opaque pixels, except those of the transparent colour, which vanish.
void FillKeyed(const GraphImage* image, uint32_t key) {
    // Two source formats are read straight from the image. For others the section must already
    // hold the converted picture, which is then keyed in place.
    const auto* src = static_cast<const uint8_t*>(image->pixels);
    for (int y = 0; y < image->height; ++y, src += image->pitch) {
        uint32_t* out = Row(y);
        for (int x = 0; x < image->width; ++x) {
            uint32_t rgb;
            if (IsXrgb8(image->format)) {
                std::memcpy(&rgb, src + x * 4, 4);
                // The unused top byte may hold anything and would spoil the comparison with the
                // key.
                rgb &= 0xFFFFFF;
            } else if (IsR5G6B5(image->format)) {
                uint16_t p;
                std::memcpy(&p, src + x * 2, 2);
                const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
                // The high bits are repeated in the low ones so that full intensity stays full: 31
                // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
                rgb = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
            } else {
                rgb = out[x] & 0xFFFFFF;  // converted already
            }
            out[x] = rgb == key ? 0 : 0xFF000000u | rgb;
        }
    }
}

// AC_SRC_ALPHA expects colours already multiplied by their alpha. Pixels of the key colour vanish
// whatever their alpha, and the test has to use the colour before it is scaled.
void Premultiply(const GraphImage* image, uint32_t key) {
    for (int y = 0; y < image->height; ++y) {
        uint32_t* out = Row(y);
        for (int x = 0; x < image->width; ++x) {
            const uint32_t p = out[x], a = p >> 24;
            if (a == 0 || (p & 0xFFFFFF) == key) {
                out[x] = 0;
            } else if (a != 255) {
                // Red 200 at alpha 128 becomes 100. Alpha 255 is left out because dividing by 256
                // would darken opaque pixels, 255 to 254.
                const uint32_t r = ((p >> 16) & 0xFF) * a / 256, g = ((p >> 8) & 0xFF) * a / 256,
                               b = (p & 0xFF) * a / 256;
                out[x] = a << 24 | r << 16 | g << 8 | b;
            }
        }
    }
}

}  // namespace

void UpdateLayeredWindowImage(const GraphImage* image, int use_alpha, HDC dc) {
    auto update = reinterpret_cast<UpdateLayeredWindowFn>(g_System.UpdateLayeredWindow);
    if (update == nullptr || image == nullptr) return;
    RECT window{};
    GetWindowRect(g_System.main_window, &window);
    // Passing the window's present corner keeps it in place during the update.
    POINT position{window.left, window.top}, origin{0, 0};
    const uint32_t key = g_DrawState.transparent_color & 0xFFFFFF;
    BLENDFUNCTION blend{kSourceOver, 0, 255, kSourceAlpha};
    HDC screen = GetDC(nullptr);
    // A caller's DC is itself the source: the section is not touched, and the size is the
    // screen's, without caption rows.
    if (dc != nullptr) {
        int width, height;
        GetScreenSizeOrDefault(&width, &height);
        SIZE size{width, height};
        update(g_System.main_window, screen, &position, &size, dc, &origin, AsColorRef(key), &blend,
               ULW_ALPHA);
        ReleaseDC(nullptr, screen);
        return;
    }
    if (image->width <= 0 || image->height <= 0 || image->pixels == nullptr ||
        !PrepareSection(image->width, image->height)) {
        ReleaseDC(nullptr, screen);
        return;
    }
    const bool before_vista = g_System.os_version < kOsVista;
    if (!use_alpha) {
        if (before_vista) {
            // Before Vista the transparency comes from the colour key, so the caption's rows are
            // filled with the key to make them vanish.
            for (int y = -g_System.caption_height; y < 0; ++y)
                for (int x = 0; x < image->width; ++x) Row(y)[x] = key;
            Convert(image, false);
        } else {
            // This must precede FillKeyed, which reads these other formats back from the section.
            if (!IsXrgb8(image->format) && !IsR5G6B5(image->format)) Convert(image, false);
            FillKeyed(image, key);
        }
    } else {
        if (IsArgb8(image->format)) {
            // Copied row by row, since the image's pitch may differ from the section's width * 4.
            for (int y = 0; y < image->height; ++y)
                std::memcpy(Row(y), static_cast<const uint8_t*>(image->pixels) + y * image->pitch,
                            static_cast<size_t>(image->width) * 4);
        } else {
            Convert(image, true);
        }
        // The picture was written afresh just above, so repeated updates never scale the same
        // pixels twice.
        Premultiply(image, key);
    }
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, g_System.layered_dib);
    SIZE size{image->width, image->height + g_System.caption_height};
    if (before_vista && !use_alpha)
        update(g_System.main_window, screen, &position, &size, memory, &origin, AsColorRef(key),
               &blend, ULW_COLORKEY);
    else
        update(g_System.main_window, screen, &position, &size, memory, &origin, AsColorRef(key),
               &blend, ULW_ALPHA);
    // The section outlives this call for reuse, so it is taken out of the DC before the DC is
    // deleted; PrepareSection could not delete a bitmap still selected.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}
