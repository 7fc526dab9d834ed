// A 640 x 480 PNG and JPEG decoded through the picture loader and through libpng and libjpeg
// directly, side by side: the loader's overhead is the difference.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "library/pictures/image_loaders.h"
#include "library/system/file_functions.h"

namespace {

// Builds one synthetic picture, encodes it in memory once per codec, and times repeated decoding
// of those bytes. The encoded files live in function-local statics that are filled on first use,
// before a timing loop begins, so encoding stays out of the figures. Both routes of a codec read
// the same bytes. Each iteration opens its source, decodes the whole picture and releases
// everything again, so setup, allocation and cleanup count in both routes.
constexpr int kWidth = 640, kHeight = 480;
using Bytes = std::vector<unsigned char>;

// Smooth gradients with some texture, so both codecs work as on a real picture.
Bytes Picture() {
    Bytes rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    // The fixed seed makes every call return the same pixels, so the PNG and the JPEG hold the
    // same picture.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245 + 12345;
            // The top four bits of the 32-bit state give noise from 0 to 15.
            int noise = static_cast<int>(seed >> 28);
            unsigned char* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            // The mask lets the sum wrap: at x = 639 the gradient is 254, and with noise 15 the
            // sum 269 is stored as 13.
            p[0] = static_cast<unsigned char>((x * 255 / kWidth + noise) & 0xFF);
            p[1] = static_cast<unsigned char>((y * 255 / kHeight + noise) & 0xFF);
            // No mask is needed here, as the largest sum is 63 + 15 * 4 = 123.
            p[2] = static_cast<unsigned char>(((x ^ y) & 0x3F) + noise * 4);
        }
    }
    return rgb;
}

const Bytes& PngFile() {
    static const Bytes file = [] {
        Bytes rgb = Picture(), out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep d, png_size_t n) {
                // libpng hands over the encoded data in pieces of n bytes; appending them in order
                // to the vector passed as the io pointer builds the file.
                auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
                o->insert(o->end(), d, d + n);
            },
            nullptr);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < kHeight; ++y)
            png_write_row(png, &rgb[static_cast<size_t>(y) * kWidth * 3]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return file;
}

const Bytes& JpegFile() {
    static const Bytes file = [] {
        Bytes rgb = Picture();
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // With a null buffer and size 0, libjpeg allocates the output itself and leaves it to the
        // caller to free.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so it is set first; the quality then
        // overrides the default tables.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = &rgb[static_cast<size_t>(cinfo.next_scanline) * kWidth * 3];
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        // The buffer pointer and size are final only after jpeg_finish_compress, so the copy waits
        // until here. Destroying the compressor does not release the buffer, hence the separate
        // free.
        Bytes out(buffer, buffer + size);
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return out;
    }();
    return file;
}

void ThroughLoader(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        MemStream* mem = MemStreamOpen(file.data(), static_cast<int>(file.size()));
        // The stream pairs the table of memory-stream functions with the handle they work on; the
        // same handle closes the stream below.
        StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
        GraphImage image;
        if (LoadGraphImageFromStream(&stream, &image) != 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.pixels);
        FreeGraphImage(&image);
        MemStreamClose(stream.data);
    }
}

void BM_PngLoader(benchmark::State& state) {
    ThroughLoader(state, PngFile());
}
void BM_JpegLoader(benchmark::State& state) {
    ThroughLoader(state, JpegFile());
}

// Read position for libpng's callback: at is the offset of the next byte to hand out. Each
// iteration starts a new one at 0.
struct PngCursor {
    const Bytes* file;
    size_t at;
};

// libpng on its own, with the transformations the loader asks for, into one block.
void BM_PngDirect(benchmark::State& state) {
    const Bytes& file = PngFile();
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngCursor cursor{&file, 0};
        png_set_read_fn(png, &cursor, [](png_structp p, png_bytep d, png_size_t n) {
            auto* c = static_cast<PngCursor*>(png_get_io_ptr(p));
            std::memcpy(d, c->file->data() + c->at, n);
            c->at += n;
        });
        png_read_info(png, info);
        png_set_strip_16(png);
        png_set_packing(png);
        png_set_bgr(png);
        // Applies the transformations to info, so the row size read next is that of the output:
        // 640 * 3 = 1920 bytes here.
        png_read_update_info(png, info);
        size_t row_bytes = png_get_rowbytes(png, info);
        std::vector<unsigned char> pixels(row_bytes * kHeight);
        std::vector<png_bytep> rows(kHeight);
        // png_read_image takes one pointer per row; these all point into the single pixel block.
        for (int y = 0; y < kHeight; ++y) rows[y] = &pixels[row_bytes * y];
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        benchmark::DoNotOptimize(pixels.data());
        png_destroy_read_struct(&png, &info, nullptr);
    }
}

void BM_JpegDirect(benchmark::State& state) {
    const Bytes& file = JpegFile();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // The output size and component count are set by jpeg_start_decompress, so the stride is
        // worked out after it.
        size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
        std::vector<unsigned char> pixels(stride * cinfo.output_height);
        // jpeg_read_scanlines advances output_scanline, which both picks the next row and ends the
        // loop. All rows must be read before jpeg_finish_decompress.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &pixels[stride * cinfo.output_scanline];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels.data());
        jpeg_destroy_decompress(&cinfo);
    }
}

BENCHMARK(BM_PngLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
