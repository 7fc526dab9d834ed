/*
 * Encodes rows fetched one by one from a callback into a PNG file through Win32 file calls.
 * WritePngFile owns the file handle and EncodeRows owns the libpng state; a failed write, a
 * missing row or a libpng error jumps back into EncodeRows, which cleans up and reports false, and
 * WritePngFile then removes the partial file.
 */
#include "library/pictures/png_writer.h"

#include <png.h>

#include <csetjmp>

#include "platform/win32/win32.h"

namespace {

struct PngFileSink {
    HANDLE file;
};

// A short write counts as a failure too, even when WriteFile itself reports success.
void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngFileSink*>(png_get_io_ptr(png));
    DWORD written = 0;
    if (!WriteFile(sink->file, data, static_cast<DWORD>(length), &written, nullptr) ||
        written != length)
        png_error(png, "Write Error");
}

// Passed explicitly because libpng, given no flush function, would use its default, which treats
// the sink as a C FILE.
void NoFlush(png_structp) {}

// The caller logs its own line: libpng's messages would go to stderr.
void ThrowPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// Apart from WritePngFile, so that nothing with a destructor lives across the jump.
bool EncodeRows(HANDLE file, int width, int height, int with_alpha, PngRowSource rows,
                void* context) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, IgnorePngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    PngFileSink sink{file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, WriteToFile, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    // Rows have four bytes a pixel in both cases; the filler setting makes libpng drop the fourth
    // when the file is plain RGB.
    if (!with_alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rows(context, y);
        if (!row) png_error(png, "No row");
        png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int WritePngFile(const char* path, int width, int height, int with_alpha, PngRowSource rows,
                 void* context) {
    if (!path || !rows || width <= 0 || height <= 0) return -1;
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    const bool written = EncodeRows(file, width, height, with_alpha, rows, context);
    // The file was opened without sharing, so it has to be closed before DeleteFileA can remove
    // it.
    CloseHandle(file);
    if (written) return 0;
    DeleteFileA(path);
    return -1;
}
