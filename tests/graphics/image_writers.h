// PNG and JPEG files written by libpng and libjpeg for the picture tests.
#pragma once

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "tests/graphics/image_fixtures.h"

namespace pictures_test {

// Sample c of pixel (x, y) at `depth` bits: a pattern that reaches 0 and the maximum.
inline uint32_t Sample(int x, int y, int c, int depth) {
    uint32_t max = (1u << depth) - 1;
    // The remainder is taken first, then the product, then the mask. At 2 bits x = 1 gives 7 % 4 =
    // 3. At 16 bits the factor 257 puts the same byte in both halves, 7 becoming 0x0707, so the
    // high byte alone still tells the samples apart.
    return static_cast<uint32_t>(x * 7 + y * 13 + c * 5) % (max + 1) * (depth > 8 ? 257 : 1) & max;
}

// The defaults give a valid 5 x 3 RGB file. A width of 5 makes rows of small samples end inside a
// byte: at 1 bit, 5 of the 8 bits are used.
struct PngSpec {
    int width = 5, height = 3, colour_type = PNG_COLOR_TYPE_RGB, depth = 8;
    bool interlace = false;
    // Must be above 0 for a palette file, because WritePng takes the index modulo this number.
    // Other colour types ignore it.
    int palette_size = 0;
    std::vector<png_byte> trns_alpha;  // palette tRNS entries
    bool trns_colour = false;          // grey or RGB tRNS of sample value 0
};

// libpng calls this for each piece of output, in file order. The io pointer is the vector given to
// png_set_write_fn, which must outlive the writing.
inline void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Samples stored per pixel. A palette pixel counts as one, its index; the default covers RGBA.
inline int Channels(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// The colour type and depth must be a pair that PNG allows: no error handlers are installed, so
// libpng's default one aborts the process instead of returning a failure.
inline Bytes WritePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> pal(s.palette_size);
        for (int i = 0; i < s.palette_size; ++i) {
            pal[i] = {static_cast<png_byte>(i * 40), static_cast<png_byte>(255 - i * 30),
                      static_cast<png_byte>(i * 11 + 3)};
        }
        png_set_PLTE(png, info, pal.data(), s.palette_size);
        // The list may be shorter than the palette. A tRNS chunk is written only if it has
        // entries, and trns_colour has no effect on palette files.
        if (!s.trns_alpha.empty()) {
            png_set_tRNS(png, info, s.trns_alpha.data(), static_cast<int>(s.trns_alpha.size()),
                         nullptr);
        }
    } else if (s.trns_colour) {
        png_color_16 key{};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Writes the chunks that come before the image data, so the palette and tRNS have to be set by
    // now.
    png_write_info(png, info);
    int channels = Channels(s.colour_type);
    // Rounds up to whole bytes: 5 pixels of 1 bit give (5 + 7) / 8 = 1, and 5 RGB pixels of 8 bits
    // give 127 / 8 = 15.
    size_t row_bytes = (static_cast<size_t>(s.width) * channels * s.depth + 7) / 8;
    // Starts at zero because samples under 16 bits are ORed into place.
    std::vector<Bytes> rows(s.height, Bytes(row_bytes, 0));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                uint32_t v = s.colour_type == PNG_COLOR_TYPE_PALETTE
                                 ? static_cast<uint32_t>(x + y) % s.palette_size
                                 : Sample(x, y, c, s.depth);
                size_t bit = (static_cast<size_t>(x) * channels + c) * s.depth;
                if (s.depth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    rows[y][bit / 8] = static_cast<uint8_t>(v >> 8);
                    rows[y][bit / 8 + 1] = static_cast<uint8_t>(v);
                } else {
                    // The first sample goes into the highest bits. At 2 bits the third sample
                    // starts at bit 4 and is shifted left by 8 - 2 - 4 = 2. Depths up to 8 divide
                    // 8, so no sample crosses a byte.
                    rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    // Takes complete rows even for an interlaced file and makes the Adam7 passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A grey (or grey and alpha) PNG of the samples given, pixel by pixel, top row first; the
// samples of a pixel follow one another. A key of 0 or more is written as the tRNS grey.
inline Bytes WriteGreyPng(int width, int height, int depth, int colour_type,
                          const std::vector<uint32_t>& samples, int key = -1) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteToVector, nullptr);
    png_set_IHDR(png, info, width, height, depth, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (key >= 0) {
        png_color_16 grey{};
        grey.gray = static_cast<png_uint_16>(key);
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    png_write_info(png, info);
    int channels = Channels(colour_type);
    size_t row_bytes = (static_cast<size_t>(width) * channels * depth + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(row_bytes, 0));
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * channels; ++i) {
            // The list must hold width * height * channels samples: 3 x 2 pixels of grey and alpha
            // need 12.
            uint32_t v = samples[static_cast<size_t>(y) * width * channels + i];
            size_t bit = static_cast<size_t>(i) * depth;
            if (depth == 16) {
                rows[y][bit / 8] = static_cast<uint8_t>(v >> 8);
                rows[y][bit / 8 + 1] = static_cast<uint8_t>(v);
            } else {
                rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes WriteJpeg(int width, int height, int components, J_COLOR_SPACE space, int quality = 95,
                       bool progressive = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // Chooses the file's colour space from in_color_space, so that is set first. Quality and
    // progression come after, or the defaults would replace them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(static_cast<size_t>(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The byte pattern changes along the row and from row to row. next_scanline is moved on by
        // jpeg_write_scanlines, which also ends the loop.
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>((i * 37 + cinfo.next_scanline * 91) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress. libjpeg allocated the memory with
    // malloc, so it is copied here and then freed by hand.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return out;
}

// The same file with its frame header declaring another size (the scans still hold the old one).
inline Bytes DeclareJpegSize(Bytes file, uint16_t width, uint16_t height) {
    // Starts after the two-byte start marker and changes the first baseline (C0) or progressive
    // (C2) frame header. After the marker come two length bytes and one precision byte, hence
    // height at 5 and width at 7, high byte first: 16385 is written as 0x40, 0x01. With no such
    // header the copy is returned unchanged.
    for (size_t i = 2; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return file;
}

}  // namespace pictures_test
