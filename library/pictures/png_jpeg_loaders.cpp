/*
 * Decodes a PNG or JPEG stream into a GraphImage whose pixel block comes from AllocMemory and
 * passes to the caller on success. Each reader points its library's input callbacks at the stream,
 * reads the header, has the size approved, and only then allocates the block and decodes rows into
 * it. An error raised inside either library, or by the code here, ends in a longjmp back into the
 * reader, which frees what it holds and returns -1. The image's fields are filled in after
 * decoding has succeeded, so a failed load leaves them as they were.
 */
#include "library/pictures/png_jpeg_loaders.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's header needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "library/pictures/graph_image.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"

namespace {

// Measures by seeking to the end and then back, so the stream is left at the position where
// decoding has to start.
int StreamSizeFromHere(StreamData* stream) {
    int here = stream->functions.tell(stream->data);
    stream->functions.seek(stream->data, 0, 2);
    int size = stream->functions.tell(stream->data) - here;
    stream->functions.seek(stream->data, here, 0);
    return size;
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngReader {
    StreamData* stream;
    int32_t size;
};

// libpng gives this callback no return value for a short read, so a request that cannot be met in
// full goes to png_error, which jumps back to ReadPngImage and does not return here.
void PngReadCallback(png_structp png, png_bytep buffer, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    StreamData* s = reader->stream;
    int64_t left = int64_t{reader->size} - s->functions.tell(s->data);
    if (left < 0 || static_cast<uint64_t>(left) < length) png_error(png, "Read Error");
    // A stream that delivers less than it promised would leave the buffer stale.
    if (length != 0 && s->functions.read(buffer, static_cast<uint32_t>(length), 1, s->data) != 1) {
        png_error(png, "Read Error");
    }
}

int SetupPngStreamReader(png_structp png, PngReader* reader, StreamData* stream) {
    reader->stream = stream;
    reader->size = StreamSizeFromHere(stream);
    // libpng keeps only the pointer, so the reader has to stay alive until the last read;
    // ReadPngImage holds it on its stack.
    png_set_read_fn(png, reader, PngReadCallback);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// JPEG

constexpr size_t kJpegBufferBytes = 4096;

// The public part has to stay the first member: libjpeg hands back a pointer to it, and the
// callbacks cast that to the whole struct.
struct JpegSource {
    jpeg_source_mgr pub;
    JOCTET* buffer;
    uint8_t start_of_file;
    StreamData* stream;
    int32_t size;
};

// Like JpegSource, this relies on the public part coming first, so that JpegErrorExit can get from
// cinfo->err to the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JpegInitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JpegSource*>(cinfo->src)->start_of_file = 1;
}

// Refills the buffer and always returns TRUE, so libjpeg never suspends waiting for data. When
// nothing arrives, the outcome depends on start_of_file: an input that never gave a byte is an
// error, while one that ends later is closed off with a made-up end marker.
boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    StreamData* s = src->stream;
    int64_t left = int64_t{src->size} - s->functions.tell(s->data);
    // One buffer at most: a left of 10000 asks for 4096 and a left of 100 for 100, while a
    // negative left gives 0 instead of wrapping to a huge unsigned count.
    uint32_t count = left >= static_cast<int64_t>(kJpegBufferBytes) ? kJpegBufferBytes
                     : left > 0                                     ? static_cast<uint32_t>(left)
                                                                    : 0;
    if (count > 0) {
        // Only what actually arrived counts; a failed read is an early end.
        count = s->functions.read(src->buffer, 1, count, s->data);
    }
    if (count > 0) {
        src->pub.bytes_in_buffer = count;
        src->pub.next_input_byte = src->buffer;
        src->start_of_file = 0;
        return TRUE;
    }
    // ERREXIT leaves through JpegErrorExit, so the lines below run only for input that has already
    // delivered something.
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // The two bytes form an end-of-image marker, which lets libjpeg finish a truncated picture
    // with the rows it could decode instead of asking for data forever.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    src->pub.bytes_in_buffer = 2;
    src->pub.next_input_byte = src->buffer;
    src->start_of_file = 0;
    return TRUE;
}

// Skips may reach past the buffer, so whole buffers are dropped and refilled until the rest fits.
// With 100 bytes buffered, a skip of 300 drops those 100, refills, and steps 200 into the new
// data. Each refill yields at least the two marker bytes, so the loop ends even at the end of the
// input.
void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        JpegFillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

// Nothing to release: the buffer belongs to libjpeg's permanent pool, and the stream is not closed
// here.
void JpegTermSource(j_decompress_ptr) {}

// The loaders try each format in turn, so a refusal is routine: its text goes to the debugger
// output, not to the player's terminal.
void JpegOutputMessage(j_common_ptr cinfo) {
    // The extra room is for the newline appended below.
    char text[JMSG_LENGTH_MAX + 2];
    cinfo->err->format_message(cinfo, text);
    std::strcat(text, "\n");
    OutputDebugStringA(text);
}

// Serves directly as the warning handler, after which decoding goes on; PngError reuses it for the
// text of fatal errors.
void PngMessage(png_structp, png_const_charp message) {
    OutputDebugStringA(message);
    OutputDebugStringA("\n");
}

// libpng requires that an error handler does not return; the jump lands at the setjmp in
// ReadPngImage.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    PngMessage(png, message);
    png_longjmp(png, 1);
}

void JpegErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    error->pub.output_message(cinfo);
    longjmp(error->jump, 1);
}

// Must follow jpeg_CreateDecompress, which sets up the memory manager used here. Both blocks come
// from the permanent pool, so jpeg_destroy_decompress frees them on the success and error paths
// alike.
void SetupJpegStreamSource(j_decompress_ptr cinfo, StreamData* stream) {
    if (!cinfo->src) {
        auto* src = static_cast<JpegSource*>(cinfo->mem->alloc_small(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
        src->buffer = static_cast<JOCTET*>(cinfo->mem->alloc_small(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferBytes));
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    src->pub.init_source = JpegInitSource;
    src->pub.fill_input_buffer = JpegFillInputBuffer;
    src->pub.skip_input_data = JpegSkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegTermSource;
    src->stream = stream;
    src->size = StreamSizeFromHere(stream);
    // An empty buffer makes libjpeg call the fill callback before it touches the null pointer.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

}  // namespace

int ReadPngImage(StreamData* stream, GraphImage* image) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngMessage);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    // Blocks that live across the jump are volatile so the error path sees their last values.
    png_bytep* volatile rows = nullptr;
    uint8_t* volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        if (pixels) FreeMemory(pixels);
        if (rows) FreeMemory(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }

    PngReader reader;
    SetupPngStreamReader(png, &reader, stream);
    png_set_sig_bytes(png, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr,
                 nullptr);

    // These requests bring the samples to eight bits: 16-bit ones are reduced and packed palette
    // indices get a byte each.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_packswap(png);
    bool expanded = false;
    // Expanding also scales small greys to the full range, so a 2-bit 3 becomes 255, and turns
    // tRNS transparency into an alpha channel. A palette picture without tRNS is left as indices.
    if ((colour_type == PNG_COLOR_TYPE_GRAY && bit_depth <= 8) ||
        png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_expand(png);
        expanded = true;
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    // Has to come after the requests above, since the row size must describe the converted rows:
    // 10 pixels of 16-bit RGBA take 80 bytes in the file but 40 here.
    png_read_update_info(png, info);
    png_size_t row_bytes = png_get_rowbytes(png, info);
    if (!IsGraphImageSizeAllowed(width, height, static_cast<int64_t>(row_bytes)) || width == 0 ||
        height == 0) {
        png_error(png, "Image too large");
    }

    // The rows are decoded straight into the library's block: one block and no copy.
    rows = static_cast<png_bytep*>(AllocMemory(height * sizeof(png_bytep), "", 0));
    if (!rows) png_error(png, "Out of memory");
    pixels = static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(row_bytes * height), "", 0));
    if (!pixels) png_error(png, "Out of memory");
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + row_bytes * y;
    png_read_image(png, rows);
    FreeMemory(rows);
    // png_read_end can still fail, and the error path would free the row table a second time if
    // the pointer were kept.
    rows = nullptr;
    png_read_end(png, nullptr);

    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->pitch = static_cast<int32_t>(row_bytes);
    image->pixels = pixels;
    ColorFormat& format = image->format;
    if (colour_type == PNG_COLOR_TYPE_PALETTE && !expanded) {
        SetColorFormatPal8(&format);
        // A palette may hold fewer than 256 entries; the remaining ones stay zero.
        std::memset(format.palette, 0, sizeof(format.palette));
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) && palette) {
            for (int i = 0; i < count && i < 256; ++i) {
                format.palette[i][0] = palette[i].blue;
                format.palette[i][1] = palette[i].green;
                format.palette[i][2] = palette[i].red;
            }
        }
    } else if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Two bytes a pixel are grey and alpha (a tRNS grey expands to alpha too): the grey
        // byte feeds all three colours.
        if (row_bytes / 2 >= width) {
            MakeColorFormat(&format, 16, 0xFF, 0xFF, 0xFF, 0xFF00);
        } else {
            SetColorFormatGray8(&format);
        }
    } else {
        SetColorFormatRGB8(&format);
        // Four channels arise from an alpha channel in the file or from expanded transparency; the
        // alpha is the last byte of each pixel, hence the top byte of the 32-bit value.
        if (png_get_channels(png, info) == 4) {
            format.bit_depth = 32;
            format.bytes_per_pixel = 4;
            format.alpha_width = 8;
            format.alpha_shift = 24;
            format.alpha_mask = 0xFF000000;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

int ReadJpegImage(StreamData* stream, GraphImage* image) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = JpegErrorExit;
    error.pub.output_message = JpegOutputMessage;
    uint8_t* volatile pixels = nullptr;
    // Set before jpeg_CreateDecompress because that call can already report an error through this
    // jump.
    if (setjmp(error.jump)) {
        if (pixels) FreeMemory(pixels);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    // Beyond this, libjpeg refuses the picture instead of allocating (it has no backing store).
    cinfo.mem->max_memory_to_use = static_cast<long>(kJpegWorkingMemoryBytes);
    SetupJpegStreamSource(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
#ifdef JCS_EXTENSIONS
    // Colour rows come out as blue, green, red directly, so they need no reordering pass.
    if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
#endif
    // The header alone can declare 65500x65500, and starting decompression allocates the whole
    // coefficient store of a progressive picture: the size is judged before that.
    jpeg_calc_output_dimensions(&cinfo);
    int components = cinfo.output_components;
    // Four-component (CMYK) output has no place in a 24-bit picture.
    if (components != 1 && components != 3) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    // Rows are packed without padding: three components at width 101 give a stride of 303.
    int64_t stride = int64_t{components} * cinfo.output_width;
    if (!IsGraphImageSizeAllowed(cinfo.output_width, cinfo.output_height, stride)) {
        ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, kMaxGraphImageSide);
    }
    jpeg_start_decompress(&cinfo);
    bool reorder = components == 3 && cinfo.out_color_space == JCS_RGB;
    JSAMPARRAY row = cinfo.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                             static_cast<JDIMENSION>(stride), 1);
    pixels = static_cast<uint8_t*>(
        AllocMemory(static_cast<uint32_t>(stride * cinfo.output_height), "", 0));
    if (!pixels) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* out = pixels + cinfo.output_scanline * stride;
        // Without the blue-first output of libjpeg, a row goes through the scratch row and is
        // swapped below; otherwise it is decoded in place.
        JSAMPROW target = reorder ? row[0] : out;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
        if (reorder) {
            for (int64_t i = 0; i < stride; i += 3) {
                out[i] = row[0][i + 2];
                out[i + 1] = row[0][i + 1];
                out[i + 2] = row[0][i];
            }
        }
    }
    // This can still raise an error, so it runs before the image is given the block that the error
    // path would free.
    jpeg_finish_decompress(&cinfo);
    image->width = static_cast<int32_t>(cinfo.output_width);
    image->height = static_cast<int32_t>(cinfo.output_height);
    image->pitch = static_cast<int32_t>(stride);
    image->pixels = pixels;
    if (components == 1)
        SetColorFormatGray8(&image->format);
    else
        SetColorFormatRGB8(&image->format);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}
