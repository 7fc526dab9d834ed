// PNG files read back and written with libpng's own simple interface, as RGBA bytes, for the
// tests that check what the library writes and what it loads.
#pragma once

#include <png.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gfx_test {

struct PngPicture {
    bool read = false;
    bool has_alpha = false;  // as the file stores it
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    uint32_t Rgba(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    }
};

inline PngPicture ReadPngFile(const std::string& path) {
    PngPicture out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    out.has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    out.read = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    return out;
}

// A PNG whose pixel (x, y) is `rgba(x, y)` (0xRRGGBBAA); RGB without alpha when `alpha` is
// false.
inline std::vector<uint8_t> PngOf(int width, int height, bool alpha,
                                  const std::function<uint32_t(int x, int y)>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = rgba(x, y);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
            for (int c = 0; c < channels; ++c) p[c] = static_cast<uint8_t>(v >> (24 - 8 * c));
        }
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

inline int CountLogLines(const std::string& log) {
    int lines = 0;
    for (char c : log) lines += c == '\n';
    return lines;
}

}  // namespace gfx_test
