/*
 * Moves pictures between PNG files and RgbaImage through libpng. Reading asks libpng to convert
 * whatever the file holds to four 8-bit channels and lets it write straight into the image's
 * buffer; writing copies three of the four channels out row by row. libpng reports a failure by
 * jumping back to the setjmp point, so both functions create their buffers and file handle before
 * that point and release the libpng structs on each way out.
 */
#include "tools/asset_check/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool ReadPngRgba(const std::string& path, RgbaImage* image, std::string* error) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = path + ": cannot open";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either create call; the destroy function accepts a png that is null.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    // Declared ahead of setjmp, because a jump back over the construction of a vector would skip
    // its destructor.
    std::vector<png_bytep> rows;
    // Returns 0 when first called and nonzero when libpng jumps here on an error. The image may by
    // then have its size set and its pixels partly filled, so callers must not use it after false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + ": not a readable PNG";
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // These requests must come before png_read_update_info, which fixes the row layout. Palette
    // and low-depth grey are expanded, 16-bit samples cut to 8, grey is spread over three channels
    // and 0xFF added where there is no alpha, which gives the 4 bytes a pixel that the buffer is
    // sized for.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image->width = static_cast<int>(png_get_image_width(png, info));
    image->height = static_cast<int>(png_get_image_height(png, info));
    image->pixels.assign(size_t(image->width) * image->height * 4, 0);
    rows.resize(image->height);
    // The rows point into the pixel buffer, so it must not be resized until reading ends.
    for (int y = 0; y < image->height; ++y) rows[y] = &image->pixels[size_t(y) * image->width * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool WritePngRgb(const std::string& path, const RgbaImage& image, std::string* error) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        *error = path + ": cannot create";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    std::vector<uint8_t> row(size_t(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = path + ": cannot write";
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Nothing but the header has been set on info, so no optional chunk is written.
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            row[x * 3] = p[0];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // FileCloser ignores the result of fclose, so buffered data is forced out here, where a full
    // disk can still be reported. A failure leaves the partial file for the caller to remove.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        *error = path + ": cannot write";
        return false;
    }
    return true;
}
