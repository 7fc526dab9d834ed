/*
 * Turns picture files from disk, memory or a caller's stream into GraphImage records.
 * LoadGraphImageCore opens the source, DecodeGraphImageStream offers it to one loader after
 * another until one returns 0, and the core then mirrors the picture or makes a DIB of it if
 * asked. The loaders read through Reader, test sizes before allocating, and hand over the pixel
 * block only once it is filled. A loader that fails must free its own memory, since the record is
 * merely zeroed before the next try. A loaded picture belongs to the caller.
 */
#include "library/pictures/image_loaders.h"

#include <cstring>
#include <vector>

#include "library/pictures/dxt_decode.h"
#include "library/pictures/image_ops.h"
#include "library/pictures/pixel_convert.h"
#include "library/pictures/png_jpeg_loaders.h"
#include "library/system/base_helpers.h"
#include "library/system/file_functions.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/gdi/dib.h"

namespace {

// The order of trial. TGA has no signature at its start and is known only by plausible header
// fields, so BMP, JPEG, PNG and BGRA are asked first. The null entry ends the search loop.
const ImageLoader kImageLoaderTable[] = {ReadBmpImage, ReadJpegImage, ReadPngImage, ReadBgraImage,
                                         ReadTgaImage, ReadDdsImage,  nullptr};

constexpr int kMaxUserLoaders = 10;
// The first g_user_loader_count entries are tried in order, ahead of the built-in loaders.
ImageLoader g_user_loaders[kMaxUserLoaders];
int g_user_loader_count;

// Reads through a stream whose size was measured once, so no read can pass its end.
struct Reader {
    StreamData* stream;
    int64_t size;

    // Finds the size by seeking to the end and then goes back, so making a Reader leaves the
    // stream where it was.
    explicit Reader(StreamData* s) : stream(s) {
        int here = Tell();
        Seek(0, 2);
        size = Tell();
        Seek(here, 0);
    }
    int Tell() { return stream->functions.tell(stream->data); }
    void Seek(int offset, int origin) { stream->functions.seek(stream->data, offset, origin); }
    // A position beyond the end counts as nothing left, not as a negative amount.
    int64_t Remaining() {
        int64_t left = size - Tell();
        return left > 0 ? left : 0;
    }
    bool Read(void* buffer, int64_t bytes) {
        if (bytes == 0) return true;
        // Refuses the whole read when too little is left, so callers treat a cut file as one plain
        // failure.
        if (bytes < 0 || bytes > Remaining()) return false;
        // With an element size of 1 the returned count is in bytes and shows a short read.
        return stream->functions.read(buffer, 1, static_cast<uint32_t>(bytes), stream->data) ==
               static_cast<uint32_t>(bytes);
    }
};

// The limit is tested before the size is narrowed to 32 bits. A size of 0 asks for one byte, so
// that null can only mean failure.
void* Alloc(uint64_t bytes) {
    if (bytes > kMaxGraphImageBytes) return nullptr;
    return AllocMemory(static_cast<uint32_t>(bytes ? bytes : 1), "", 0);
}

uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Works in 64 bits because a BMP height of -2147483648 has no positive 32-bit counterpart.
int64_t Abs(int64_t v) {
    return v < 0 ? -v : v;
}

// ---------------------------------------------------------------------------------------------
// BMP

// Compression code of bit fields with a fourth, alpha, mask after a 40-byte header.
constexpr uint32_t kBmpAlphaBitFields = 6;

// Laid out like a BITMAPINFO, because ConvertBmpThroughGdi passes its address to GDI as one. The
// colours must therefore stay directly behind the 40-byte info.
struct BmpHeader {
    BITMAPINFOHEADER info;
    uint8_t colours[256 * 4 + 4];  // palette entries or the three bit-field masks
};

// Where run-length output goes: rows advance up the picture for bottom-up files.
struct RleTarget {
    // Borrowed from the caller, which clears the block first: pixels that the data skips are never
    // written here.
    uint8_t* pixels;
    int pitch, width, height;
    bool bottom_up;
    int x = 0, row = 0;  // row counts in decoding order

    bool Done() const { return row >= height; }
    void Put(uint8_t value) {
        if (row < height && x < width) {
            int y = bottom_up ? height - 1 - row : row;
            pixels[static_cast<intptr_t>(y) * pitch + x] = value;
        }
        ++x;
    }
};

// RLE8 and RLE4; output outside the picture is dropped and the data's end ends the picture.
void DecodeBmpRle(const uint8_t* data, size_t size, bool four_bit, RleTarget& t) {
    size_t i = 0;
    // Codes come in byte pairs, so a single leftover byte ends the loop.
    while (i + 1 < size && !t.Done()) {
        uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count > 0) {
            for (int k = 0; k < count; ++k) {
                // A 4-bit run alternates the two halves of its byte: count 5 with 0x3A gives 3,
                // 10, 3, 10, 3.
                t.Put(four_bit ? ((k & 1) ? value & 15 : value >> 4) : value);
            }
            continue;
        }
        // A count of 0 makes the second byte a command: 0 ends the row, 1 ends the picture, 2
        // moves, and 3 or more is the number of pixels stored literally.
        if (value == 0) {
            t.x = 0;
            ++t.row;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            // Relative move, as files written by other programs expect.
            if (i + 1 >= size) break;
            t.x += data[i];
            t.row += data[i + 1];
            i += 2;
        } else {
            // Literal data is padded to an even length. Five pixels take 5 bytes and skip 6 at 8
            // bits; at 4 bits they take 3 and skip 4.
            size_t bytes = four_bit ? (value + 1u) / 2 : value;
            for (int k = 0; k < value; ++k) {
                size_t at = i + (four_bit ? k / 2 : k);
                // A literal cut off by the end of the data still gives the pixels it has; i then
                // passes size and the outer loop stops.
                if (at >= size) break;
                t.Put(four_bit ? ((k & 1) ? data[at] & 15 : data[at] >> 4) : data[at]);
            }
            i += (bytes + 1) & ~size_t{1};
        }
    }
}

// The palette starts right after the header, whatever its size (a header shorter than the
// 40 bytes read is taken as 40), and holds the colours-used count where the header gives one;
// the entries it does not hold stay 0.
bool ReadBmpPalette(Reader& in, uint32_t header_size, uint32_t colours_used, int entries,
                    uint8_t* colours) {
    // The file header takes 14 bytes, so a 124-byte info header puts the palette at 138 and a
    // 40-byte one at 54.
    int64_t start = 14 + int64_t{header_size > 40 ? header_size : 40};
    if (start > in.size) return false;
    // A count of 0 or one above the bit depth's own number means the full palette, so the read
    // cannot exceed the caller's array.
    if (colours_used > 0 && colours_used < static_cast<uint32_t>(entries)) {
        entries = static_cast<int>(colours_used);
    }
    in.Seek(static_cast<int>(start), 0);
    return in.Read(colours, int64_t{entries} * 4);
}

// Bit fields with an alpha mask become A8R8G8B8: each channel is its masked bits scaled so
// that the whole mask stands for 255, as the platform scales the other bit-field pictures.
int DecodeBmpBitFields(const uint8_t* data, int64_t stored_row, int bit_count,
                       const uint32_t (&masks)[4], bool bottom_up, int w, int h,
                       GraphImage* image) {
    // Checked again because the output can be larger than the stored data: 16-bit pixels double in
    // size.
    if (!IsGraphImageSizeAllowed(w, h, int64_t{w} * 4)) return -1;
    auto* pixels = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(w) * 4 * h));
    if (!pixels) return -1;
    int shifts[4];
    for (int c = 0; c < 4; ++c) {
        // The test of the mask itself ends the loop for an empty mask, which has no set bit to
        // reach.
        shifts[c] = 0;
        while (masks[c] && !(masks[c] >> shifts[c] & 1)) ++shifts[c];
    }
    int bytes = bit_count / 8;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = data + static_cast<intptr_t>(bottom_up ? h - 1 - y : y) * stored_row;
        uint8_t* dst = pixels + static_cast<intptr_t>(y) * w * 4;
        for (int x = 0; x < w; ++x, src += bytes, dst += 4) {
            uint32_t v = ReadRawPixel(src, bytes);
            // Blue, green, red, alpha in memory: channels 2, 1, 0, 3 of the masks.
            static constexpr int kOrder[4] = {2, 1, 0, 3};
            for (int i = 0; i < 4; ++i) {
                int c = kOrder[i];
                // Both are moved down to bit 0, so max is the channel's largest value. For a 4-bit
                // mask 0xF000 a stored 8 gives 8 * 255 / 15 = 136.
                uint64_t value = (v & masks[c]) >> shifts[c], max = masks[c] >> shifts[c];
                // A channel without a mask comes out as 0 and is kept away from the division.
                dst[i] = max ? static_cast<uint8_t>(value * 255 / max) : 0;
            }
        }
    }
    // Width and height were already set by ReadBmpImage; only format, block and pitch are filled
    // in here.
    SetColorFormatARGB8(&image->format);
    image->pixels = pixels;
    image->pitch = w * 4;
    return 0;
}

void TakePalette(ColorFormat* format, const uint8_t* colours, int entries) {
    SetColorFormatPal8(format);
    // The preset leaves the palette alone, so it is cleared here and entries past the given count
    // read as black.
    std::memset(format->palette, 0, sizeof(format->palette));
    for (int i = 0; i < entries; ++i) {
        // Takes blue, green and red only; whatever the file holds in the fourth byte is dropped.
        std::memcpy(format->palette[i], colours + i * 4, 3);
        format->palette[i][3] = 0;
    }
}

// The kinds the loader does not decode itself are drawn by GDI into a 24-bit DIB section.
int ConvertBmpThroughGdi(const BmpHeader& header, const uint8_t* data, int width, int height,
                         GraphImage* image) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO dib_info;
    std::memset(&dib_info, 0, sizeof(dib_info));
    dib_info.bmiHeader.biSize = 40;
    dib_info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so its rows already lie in the order
    // GraphImage uses, whichever way the file stores them.
    dib_info.bmiHeader.biHeight = -height;
    dib_info.bmiHeader.biPlanes = 1;
    dib_info.bmiHeader.biBitCount = 24;
    dib_info.bmiHeader.biCompression = BI_RGB;
    void* dib_bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &dib_info, DIB_RGB_COLORS, &dib_bits, nullptr, 0);
    if (!dib || !dib_bits) {
        if (dib) DeleteObject(dib);
        if (dc) DeleteDC(dc);
        return WriteLog("ＤＩＢの作成に失敗しました3\n");
    }
    HGDIOBJ old = SelectObject(dc, dib);
    // Draws the source through its own header and palette, letting GDI convert to 24 bits. The
    // result is the number of rows drawn, checked below.
    int drawn = SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, data,
                                  reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS);
    // The section must be out of the DC before it can be deleted, as GDI does not delete a bitmap
    // that is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    // A kind GDI cannot draw would otherwise come back as a black picture.
    if (drawn != height) {
        DeleteObject(dib);
        return -1;
    }
    BITMAP bm;
    std::memset(&bm, 0, sizeof(bm));
    GetObjectA(dib, sizeof(bm), &bm);
    int pitch = (bm.bmWidthBytes + 3) & ~3;
    // The pixels are copied out because the section's memory goes with DeleteObject, while the
    // picture's block must be one that FreeMemory can release.
    auto* block = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(pitch) * height));
    if (!block) {
        DeleteObject(dib);
        return WriteLog(
            "２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(
            block + static_cast<intptr_t>(y) * pitch,
            static_cast<const uint8_t*>(dib_bits) + static_cast<intptr_t>(y) * bm.bmWidthBytes,
            static_cast<size_t>(bm.bmWidthBytes));
    }
    DeleteObject(dib);
    SetColorFormatRGB8(&image->format);
    image->pixels = block;
    image->pitch = pitch;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// TGA

constexpr int kTgaMaxSide = 8192;

// Puts a picture stored bottom-up or right to left into top-down, left-to-right order.
uint8_t* ReorientTga(const uint8_t* stored, int width, int height, int bpp, bool bottom_up,
                     bool right_to_left) {
    // Works into a second block; the stored one is only read and remains the caller's to free.
    auto* out = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(width) * height * bpp));
    if (!out) return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src =
            stored + static_cast<intptr_t>(bottom_up ? height - 1 - y : y) * width * bpp;
        uint8_t* dst = out + static_cast<intptr_t>(y) * width * bpp;
        if (!right_to_left) {
            std::memcpy(dst, src, static_cast<size_t>(width) * bpp);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            // Moves whole pixels, so the bytes within each keep their order. At width 4, column 0
            // takes column 3.
            std::memcpy(dst + x * bpp, src + (width - 1 - x) * bpp, bpp);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// DDS

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    // The cast through uint8_t keeps a char with its top bit set from spreading ones upward. The
    // first character lands in the low byte, as U32 reads it from a file.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Levels halve each side down to 1; a real chain ends at 1 x 1.
int MaxMipLevels(int64_t width, int64_t height) {
    int levels = 1;
    // The longer side decides: 256 x 64 halves eight times and so has 9 levels.
    for (int64_t side = width > height ? width : height; side > 1; side /= 2) ++levels;
    return levels;
}

uint64_t PlainChainBytes(int64_t pitch, int64_t width, int64_t height, int bpp, int levels) {
    // Only the first level uses the given pitch; the smaller ones are packed tight. A 4 x 4
    // picture at 4 bytes and pitch 16 takes 64 + 16 + 4 = 84 bytes over three levels.
    uint64_t total = static_cast<uint64_t>(pitch) * height;
    for (int i = 1; i < levels; ++i) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        total += static_cast<uint64_t>(width) * bpp * height;
    }
    return total;
}

// A file opened for reading in the background returns from a read before its bytes arrive; the
// loaders read into their own locals and go on at once.
uint32_t SettledFileRead(void* buffer, uint32_t size, uint32_t count, DWORD_PTR file) {
    const uint32_t n = FileStreamRead(buffer, size, count, file);
    while (FileStreamIdleCheck(file) == 0) Sleep(1);
    return n;
}

}  // namespace

int DecodeGraphImageStream(StreamData* stream, GraphImage* image) {
    std::memset(image, 0, sizeof(*image));
    for (int i = 0; i < g_user_loader_count; ++i) {
        // Each try starts at the beginning with an empty record, since a failed loader may have
        // moved the stream and filled some fields. ReadDdsImage, for one, writes the format before
        // its last checks.
        stream->functions.seek(stream->data, 0, 0);
        std::memset(image, 0, sizeof(*image));
        if (g_user_loaders[i](stream, image) == 0) return 0;
    }
    for (const ImageLoader* loader = kImageLoaderTable; *loader; ++loader) {
        stream->functions.seek(stream->data, 0, 0);
        std::memset(image, 0, sizeof(*image));
        if ((*loader)(stream, image) == 0) return 0;
    }
    // Removes what the last loader left, so a failed call returns an empty record that can be
    // freed.
    std::memset(image, 0, sizeof(*image));
    return -1;
}

// On success the outcome is in *result, or in *dib_header and *dib_bits when to_dib is set. On
// failure it returns -1 and *result is not written.
int LoadGraphImageCore(const char* file_name, const void* memory_image, int memory_size,
                       int from_memory, int to_dib, int mirror, GraphImage* result,
                       BITMAPINFO** dib_header, void** dib_bits) {
    StreamData stream;
    if (from_memory) {
        MemStream* mem = MemStreamOpen(memory_image, memory_size);
        if (!mem) return -1;
        stream.functions = *GetMemoryStreamFunctions();
        stream.data = reinterpret_cast<DWORD_PTR>(mem);
    } else {
        FileHandleWord file = FileStreamOpen(file_name, 0, 1, 0);
        if (!file) return -1;
        stream.functions = *GetFileStreamFunctions();
        stream.data = file;
    }
    auto close = [&] { stream.functions.close(stream.data); };

    GraphImage image;
    // A failed decode leaves the record zeroed, so only the stream has to be closed.
    if (DecodeGraphImageStream(&stream, &image) != 0) {
        close();
        return -1;
    }
    // A memory stream is closed now and a file stream at the end. The fail helper and the last
    // step make the same distinction, so each stream is closed once.
    if (from_memory) close();
    auto fail = [&] {
        FreeGraphImage(&image);
        if (!from_memory) close();
        return -1;
    };

    if (mirror == 1) {
        // Blocks have no rows to mirror and a pitch of 0, which would make the size below 0, so
        // they become plain pixels first.
        if (DecodeDxtGraphImage(&image) != 0) return fail();
        void* block = Alloc(static_cast<uint64_t>(image.pitch) * image.height);
        if (!block) return fail();
        const int32_t rect[4] = {0, 0, image.width, image.height};
        // Source and target share format and pitch, so the new block needs no other changes to the
        // record.
        if (ConvertPixelFormatBlt(block, image.pitch, &image.format, image.pixels, image.pitch,
                                  &image.format, nullptr, 0, nullptr, 0, 0, rect, 1, 0, 0, 0, 0, 0,
                                  0, 0) < 0) {
            FreeMemory(block);
            return fail();
        }
        // Only after the blit, which reads from the old block.
        FreeMemory(image.pixels);
        image.pixels = block;
        // The new block has room for the first level alone, so smaller levels must no longer be
        // counted.
        image.mip_count = 0;
    }

    if (!to_dib) {
        *result = image;
    } else {
        // After mirroring this has nothing left to do and returns 0 at once.
        if (DecodeDxtGraphImage(&image) != 0) return fail();
        auto* header = static_cast<BITMAPINFO*>(AllocMemory(1068, "", 0));
        if (!header) return fail();
        int made = GraphImageToDib(&image, header, dib_bits, 0, 0);
        if (made < 0) {
            FreeMemory(header);
            return fail();
        }
        // The picture's block is released here only for a result of 1; after any other success it
        // stays allocated.
        if (made == 1) FreeMemory(image.pixels);
        *dib_header = header;
    }
    if (!from_memory) close();
    return 0;
}

int LoadGraphImageFromStream(StreamData* stream, GraphImage* image) {
    if (stream == nullptr) return LogNullArgument("ストリーム", "LoadGraphImageFromStream");
    if (image == nullptr) return LogNullArgument("イメージ", "LoadGraphImageFromStream");
    // The loaders call these three; a table without them would be called at address 0.
    const StreamFunctionTable& f = stream->functions;
    if (!f.tell || !f.seek || !f.read)
        return LogNullArgument("ストリーム関数", "LoadGraphImageFromStream");
    // A copy, so exchanging the read function does not alter the caller's stream. The stream is
    // not closed here and stays the caller's, though its position will have moved.
    StreamData settled = *stream;
    // Only the library's own file reader needs the waiting version; other read functions are used
    // as given.
    if (settled.functions.read == FileStreamRead) settled.functions.read = SettledFileRead;
    if (DecodeGraphImageStream(&settled, image) == 0) return 0;
    return WriteLog("画像を読み込めませんでした in LoadGraphImageFromStream\n");
}

int LoadGraphImageFile(const char* file_name, const void* memory_image, int memory_size,
                       int from_memory, GraphImage* result, int mirror) {
    if (result == nullptr) return LogNullArgument("結果の格納先", "LoadGraphImageFile");
    if (!from_memory && file_name == nullptr)
        return LogNullArgument("ファイル名", "LoadGraphImageFile");
    if (from_memory && !IsMemoryBlock(memory_image, memory_size))
        return WriteLogFormat(
            "画像イメージのサイズ %d またはアドレスが異常です in LoadGraphImageFile", memory_size);
    if (LoadGraphImageCore(file_name, memory_image, memory_size, from_memory, 0, mirror, result,
                           nullptr, nullptr) == 0)
        return 0;
    if (from_memory) return WriteLog("画像を読み込めませんでした in LoadGraphImageFile\n");
    return WriteLogFormat("画像ファイル %s を読み込めませんでした in LoadGraphImageFile",
                          file_name ? file_name : "");
}

// Returns -1 when the main picture fails, 0 when both load, and 1 when only the main one does. In
// the last case *alpha_result is not written.
int LoadGraphImageWithAlpha(const char* file_name, const void* memory_image, int memory_size,
                            int from_memory, const void* alpha_memory_image, int alpha_memory_size,
                            int alpha_mode, GraphImage* result, GraphImage* alpha_result,
                            int mirror) {
    if (LoadGraphImageCore(file_name, memory_image, memory_size, from_memory, 0, mirror, result,
                           nullptr, nullptr) != 0) {
        return -1;
    }
    int loaded = -1;
    if (alpha_mode == 0) {
        // Room for the two added characters and the ending zero.
        std::vector<char> alpha_name(std::strlen(file_name ? file_name : "") + 3);
        MakeAlphaFileName(file_name ? file_name : "", alpha_name.data());
        loaded = LoadGraphImageCore(alpha_name.data(), nullptr, 0, 0, 0, mirror, alpha_result,
                                    nullptr, nullptr);
    } else if (alpha_mode == 1) {
        // The alpha picture comes from memory in this mode even if the main one came from a file.
        loaded = LoadGraphImageCore(nullptr, alpha_memory_image, alpha_memory_size, 1, 0, mirror,
                                    alpha_result, nullptr, nullptr);
    }
    return loaded == 0 ? 0 : 1;
}

// Turns "pic.png" into "pic_a.png". The output must have room for the name's length plus 3 bytes.
int MakeAlphaFileName(const char* file_name, char* out) {
    int32_t char_set = g_System.char_set;
    size_t length = std::strlen(file_name);
    // The last dot that is a character of its own, never the second byte of a wide one.
    size_t dot = length;
    for (size_t i = 0; i < length;) {
        if (IsMultiByteLead(file_name + i, char_set) && i + 1 < length) {
            i += 2;
            continue;
        }
        if (file_name[i] == '.') dot = i;
        ++i;
    }
    std::memcpy(out, file_name, dot);
    std::memcpy(out + dot, "_a", 2);
    // The extra byte carries the ending zero along with the extension.
    std::memcpy(out + dot + 2, file_name + dot, length - dot + 1);
    return 0;
}

// Reads headers and colours, checks the sizes, then loads everything from the data offset on.
// Run-length and 4-bit pictures become one byte per pixel, plain 8, 24 and 32-bit ones keep their
// depth, bit fields with alpha become A8R8G8B8, and what remains is drawn by GDI into 24 bits.
int ReadBmpImage(StreamData* stream, GraphImage* image) {
    Reader in(stream);
    in.Seek(0, 0);
    uint8_t file_header[14];
    if (!in.Read(file_header, 14) || file_header[0] != 'B' || file_header[1] != 'M') return -1;
    uint32_t data_offset = U32(file_header + 10);

    BmpHeader header;
    std::memset(&header, 0, sizeof(header));
    // The 40-byte header plus the next 4 bytes, which are the red mask in a bit-field file.
    uint8_t first[44];
    if (!in.Read(first, 44)) return -1;
    std::memcpy(&header.info, first, 40);
    // The colours always follow the first 40 bytes in the block handed to GDI.
    uint32_t header_size = header.info.biSize;
    // The true size is kept in header_size, as it decides where the palette starts and whether an
    // alpha mask is present.
    header.info.biSize = 40;
    std::memcpy(header.colours, first + 40, 4);
    BITMAPINFOHEADER& info = header.info;
    int bit_count = info.biBitCount;
    uint32_t compression = info.biCompression;
    bool fields = compression == BI_BITFIELDS || compression == kBmpAlphaBitFields;
    int palette_entries = 0;
    uint32_t alpha_mask = 0;
    if (bit_count <= 8) {
        palette_entries = 1 << bit_count;
        if (!ReadBmpPalette(in, header_size, info.biClrUsed, palette_entries, header.colours)) {
            return -1;
        }
    } else if (bit_count == 16 || bit_count == 32 || fields) {
        // Red, green and blue masks lie at the same place after a 40-byte header and inside a
        // longer one; the alpha mask follows them where the header has room for it.
        if (!in.Read(header.colours + 4, 8)) return -1;
        uint8_t alpha[4];
        // The stream now stands at byte 66: 14 for the file header, 40 for the info and 12 for
        // three masks. A header of 56 bytes is the smallest that includes a fourth. If the read
        // fails the mask stays 0.
        if (fields && (header_size >= 56 || compression == kBmpAlphaBitFields) &&
            in.Read(alpha, 4)) {
            alpha_mask = U32(alpha);
        }
    }

    int64_t width = info.biWidth, height = Abs(info.biHeight);
    bool bottom_up = info.biHeight > 0;
    if (width <= 0 || height <= 0) return -1;
    // Stored rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
    int64_t stored_row = ((bit_count * width + 7) / 8 + 3) & ~int64_t{3};
    // The row at one byte per pixel. It can be the longer one: 10 pixels at 4 bits are stored in 8
    // bytes but unpack to 12, so the limit is tested on the larger.
    int64_t byte_row = (width + 3) & ~int64_t{3};
    if (!IsGraphImageSizeAllowed(width, height, stored_row > byte_row ? stored_row : byte_row)) {
        return -1;
    }
    int w = static_cast<int>(width), h = static_cast<int>(height);

    // An offset within the file also fits the int that Seek takes.
    if (data_offset > in.size) return -1;
    in.Seek(static_cast<int>(data_offset), 0);
    // Takes everything up to the end of the file and does not rely on the header's own image size.
    int64_t data_size = in.Remaining();
    if (data_size > static_cast<int64_t>(kMaxGraphImageBytes)) return -1;
    auto* data = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(data_size)));
    if (!data) return -1;
    if (!in.Read(data, data_size)) {
        FreeMemory(data);
        return -1;
    }

    image->width = w;
    image->height = h;
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        auto* pixels = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(byte_row) * h));
        if (!pixels) {
            FreeMemory(data);
            return -1;
        }
        // Run-length data may skip pixels or stop early; those show palette entry 0.
        std::memset(pixels, 0, static_cast<size_t>(byte_row) * h);
        RleTarget target{pixels, static_cast<int>(byte_row), w, h, bottom_up};
        bool four_bit = compression == BI_RLE4;
        DecodeBmpRle(data, static_cast<size_t>(data_size), four_bit, target);
        FreeMemory(data);
        TakePalette(&image->format, header.colours, four_bit ? 16 : palette_entries);
        image->pixels = pixels;
        image->pitch = static_cast<int>(byte_row);
        return 0;
    }

    // Tested only now because run-length data has no fixed length. From here on each row must be
    // present in full.
    bool covered = data_size >= stored_row * h;
    if (compression == BI_RGB && bit_count == 4) {
        if (!covered) {
            FreeMemory(data);
            return -1;
        }
        auto* pixels = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(byte_row) * h));
        if (!pixels) {
            FreeMemory(data);
            return -1;
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* src =
                data + static_cast<intptr_t>(bottom_up ? h - 1 - y : y) * stored_row;
            uint8_t* dst = pixels + static_cast<intptr_t>(y) * byte_row;
            // The left pixel of a pair is in the high half: 0x3A gives 3, then 10.
            for (int x = 0; x < w; ++x) dst[x] = (x & 1) ? src[x / 2] & 15 : src[x / 2] >> 4;
            // Clears the padding, so no byte of the block is left unset.
            std::memset(dst + w, 0, static_cast<size_t>(byte_row - w));
        }
        FreeMemory(data);
        TakePalette(&image->format, header.colours, 16);
        image->pixels = pixels;
        image->pitch = static_cast<int>(byte_row);
        return 0;
    }

    if (compression == BI_RGB && (bit_count == 8 || bit_count == 24 || bit_count == 32)) {
        if (!covered) {
            FreeMemory(data);
            return -1;
        }
        // Most writers leave the fourth bytes 0 in a picture without alpha.
        bool any_alpha = false;
        // Looks at each fourth byte. Rows of 32-bit pixels have no padding, so one straight pass
        // meets every pixel; at other depths the loop does not run.
        for (int64_t i = 3; bit_count == 32 && i < stored_row * h && !any_alpha; i += 4) {
            any_alpha = data[i] != 0;
        }
        // A top-down file already has the right row order, so its data block becomes the picture
        // without a copy. A bottom-up one is copied in reverse and the data freed.
        uint8_t* pixels = data;
        if (bottom_up) {
            pixels = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(stored_row) * h));
            if (!pixels) {
                FreeMemory(data);
                return -1;
            }
            for (int y = 0; y < h; ++y) {
                std::memcpy(pixels + static_cast<intptr_t>(y) * stored_row,
                            data + static_cast<intptr_t>(h - 1 - y) * stored_row,
                            static_cast<size_t>(stored_row));
            }
            FreeMemory(data);
        }
        if (bit_count == 8)
            TakePalette(&image->format, header.colours, 256);
        else if (bit_count == 24)
            SetColorFormatRGB8(&image->format);
        else if (any_alpha)
            SetColorFormatARGB8(&image->format);
        else
            SetColorFormatXRGB8(&image->format);
        image->pixels = pixels;
        image->pitch = static_cast<int>(stored_row);
        return 0;
    }

    // Only whole stored rows go to GDI: the data must cover every row it will read.
    if (!covered) {
        FreeMemory(data);
        return -1;
    }
    // Decoded here because GDI draws into 24 bits, where the alpha would be lost.
    if (fields && alpha_mask != 0 && (bit_count == 16 || bit_count == 32)) {
        uint32_t masks[4] = {U32(header.colours), U32(header.colours + 4), U32(header.colours + 8),
                             alpha_mask};
        int result = DecodeBmpBitFields(data, stored_row, bit_count, masks, bottom_up, w, h, image);
        FreeMemory(data);
        return result;
    }
    // Four masks whose alpha mask is empty are the three-mask kind.
    if (compression == kBmpAlphaBitFields) info.biCompression = BI_BITFIELDS;
    // Left for GDI are kinds such as 1-bit pictures and 16-bit ones without an alpha mask.
    int result = ConvertBmpThroughGdi(header, data, w, h, image);
    FreeMemory(data);
    return result;
}

int ReadBgraImage(StreamData* stream, GraphImage* image) {
    Reader in(stream);
    uint8_t header[16];
    // Reads from the current position, which DecodeGraphImageStream has just set to the start.
    if (!in.Read(header, 16) || std::memcmp(header, "\x42\x47\x52\x41", 4) != 0) return -1;
    uint32_t tag = U32(header + 4);
    // Held in 64 bits, so values of 2147483648 and more stay positive and fail the size limit.
    int64_t width = U32(header + 8), height = U32(header + 12);
    bool wide = tag == 0x10101010;
    if (tag != 0x08080808 && !wide) return -1;
    if (width == 0 || height == 0 || !IsGraphImageSizeAllowed(width, height, width * 4)) {
        return -1;
    }
    // Compared before allocating, so a small file that claims a large picture costs no memory.
    if (in.Remaining() < width * height * (wide ? 8 : 4)) return -1;
    int w = static_cast<int>(width), h = static_cast<int>(height);
    auto* pixels = static_cast<uint8_t*>(Alloc(static_cast<uint64_t>(w) * h * 4));
    if (!pixels) return -1;
    bool ok = true;
    if (!wide) {
        ok = in.Read(pixels, int64_t{w} * h * 4);
    } else {
        // The wide kind is twice the size of the result, so only one row of it is held at a time.
        std::vector<uint8_t> row(static_cast<size_t>(w) * 8);
        for (int y = 0; y < h && ok; ++y) {
            ok = in.Read(row.data(), int64_t{w} * 8);
            uint8_t* out = pixels + static_cast<intptr_t>(y) * w * 4;
            // Keeps the high byte of each low-byte-first 16-bit channel: the bytes 0x34, 0x12 give
            // 0x12.
            for (int i = 0; ok && i < w * 4; ++i) out[i] = row[i * 2 + 1];
        }
    }
    if (!ok) {
        FreeMemory(pixels);
        return -1;
    }
    // Takes the colour masks from the 24-bit preset; the lines below widen the pixel to 32 bits
    // and add alpha in the top byte.
    SetColorFormatRGB8(&image->format);
    image->format.bit_depth = 32;
    image->format.bytes_per_pixel = 4;
    image->format.alpha_mask = 0xFF000000;
    image->format.alpha_shift = 24;
    image->format.alpha_width = 8;
    image->format.no_channel_mask = 0;
    image->width = w;
    image->height = h;
    image->pitch = w * 4;
    image->pixels = pixels;
    return 0;
}

// With no signature at the start, the tests of type, origin, size and depth are what turn other
// files away.
int ReadTgaImage(StreamData* stream, GraphImage* image) {
    Reader in(stream);
    bool footer = false;
    if (in.size >= 26) {
        uint8_t tail[26];
        in.Seek(static_cast<int>(in.size - 26), 0);
        // Requires the signature and a zero first field. The result matters only for where
        // run-length data ends.
        footer = in.Read(tail, 26) && std::memcmp(tail + 8, "TRUEVISION-XFILE", 16) == 0 &&
                 U32(tail) == 0;
    }
    in.Seek(0, 0);
    uint8_t h18[18];
    if (!in.Read(h18, 18)) return -1;
    int id_length = h18[0], type = h18[2];
    int first_entry = U16(h18 + 3), map_length = U16(h18 + 5), map_bits = h18[7];
    int x_origin = U16(h18 + 8), y_origin = U16(h18 + 10);
    int w = U16(h18 + 12), h = U16(h18 + 14), pixel_bits = h18[16], descriptor = h18[17];
    bool mapped = type == 1 || type == 9, rle = type == 9 || type == 10;
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    if (x_origin != 0 || y_origin != 0) return -1;
    if (w == 0 || h == 0 || w > kTgaMaxSide || h > kTgaMaxSide) return -1;
    // In a mapped picture the colour depth is that of the map entries, while each stored pixel is
    // a one-byte index.
    int colour_bits = mapped ? map_bits : pixel_bits;
    if (colour_bits != 16 && colour_bits != 24 && colour_bits != 32) return -1;
    int bpp = colour_bits / 8;
    int stored_bpp = mapped ? 1 : bpp;
    // Skipping the image ID lets files that carry one load too.
    if (in.Remaining() < id_length) return -1;
    in.Seek(18 + id_length, 0);

    std::vector<uint8_t> table;
    if (mapped) {
        // Has 256 entries whatever the file's map holds, so each index byte finds one; those not
        // supplied stay 0.
        table.assign(256 * static_cast<size_t>(bpp), 0);
        // The map is read whole even when it is longer than the table, which leaves the stream at
        // the first pixel.
        std::vector<uint8_t> map(static_cast<size_t>(map_length) * bpp);
        if (!in.Read(map.data(), static_cast<int64_t>(map.size()))) return -1;
        for (int i = 0; i < map_length && first_entry + i < 256; ++i) {
            std::memcpy(&table[static_cast<size_t>(first_entry + i) * bpp],
                        &map[static_cast<size_t>(i) * bpp], bpp);
        }
    }

    uint64_t pixel_count = static_cast<uint64_t>(w) * h;
    // Two sides of 8192 at 4 bytes would be 256 MiB; Alloc refuses what the side limit lets
    // through.
    auto* pixels = static_cast<uint8_t*>(Alloc(pixel_count * bpp));
    if (!pixels) return -1;
    auto fail = [&] {
        FreeMemory(pixels);
        return -1;
    };
    // Stores one pixel by its position in file order. Mapped pictures are expanded to colours
    // here, so no palette is needed later.
    auto put = [&](uint64_t at, const uint8_t* value) {
        const uint8_t* colour = mapped ? &table[static_cast<size_t>(value[0]) * bpp] : value;
        std::memcpy(pixels + at * bpp, colour, bpp);
    };

    if (rle) {
        // Keeps the 26 footer bytes from being read as packets.
        int64_t end = footer ? in.size - 26 : in.size;
        int64_t data_size = end - in.Tell();
        if (data_size < 0) data_size = 0;
        std::vector<uint8_t> data(static_cast<size_t>(data_size));
        if (!in.Read(data.data(), data_size)) return fail();
        size_t i = 0;
        uint64_t written = 0;
        while (written < pixel_count) {
            if (i >= data.size()) return fail();  // a short run would leave pixels unset
            uint8_t packet = data[i++];
            // The low seven bits hold the count less one, so 0x83 repeats one pixel 4 times and
            // 0x03 is followed by 4 separate pixels.
            uint64_t count = (packet & 0x7F) + 1u;
            // Cuts a packet that runs past the last pixel, so put stays inside the block.
            if (count > pixel_count - written) count = pixel_count - written;
            if (packet & 0x80) {
                if (i + stored_bpp > data.size()) return fail();
                for (uint64_t k = 0; k < count; ++k) put(written++, &data[i]);
                // A run stores its pixel once, so the input moves on by one pixel whatever the
                // count.
                i += stored_bpp;
            } else {
                if (i + count * stored_bpp > data.size()) return fail();
                for (uint64_t k = 0; k < count; ++k, i += stored_bpp) put(written++, &data[i]);
            }
        }
    } else if (mapped) {
        // Indices need their own buffer because each one grows to bpp bytes in the output.
        std::vector<uint8_t> indices(pixel_count);
        if (!in.Read(indices.data(), static_cast<int64_t>(pixel_count))) return fail();
        for (uint64_t k = 0; k < pixel_count; ++k) put(k, &indices[k]);
    } else {
        if (!in.Read(pixels, static_cast<int64_t>(pixel_count * bpp))) return fail();
    }

    // A set 0x20 bit means the top row comes first. With both bits clear the picture is bottom-up
    // and has to be turned.
    bool bottom_up = (descriptor & 0x20) == 0, right_to_left = (descriptor & 0x10) != 0;
    if (bottom_up || right_to_left) {
        uint8_t* turned = ReorientTga(pixels, w, h, bpp, bottom_up, right_to_left);
        // Freed whether the turning worked or not, so the failure path below has nothing left to
        // release.
        FreeMemory(pixels);
        if (!turned) return -1;
        pixels = turned;
    }
    // The descriptor's low four bits count the alpha bits of a pixel; at 16 bits one is the
    // top bit.
    if (colour_bits == 16)
        MakeColorFormat(&image->format, 16, 0x7C00, 0x03E0, 0x001F,
                        (descriptor & 0x0F) == 1 ? 0x8000 : 0);
    else if (colour_bits == 24)
        SetColorFormatRGB8(&image->format);
    else
        SetColorFormatARGB8(&image->format);
    image->width = w;
    image->height = h;
    image->pitch = w * bpp;
    image->pixels = pixels;
    return 0;
}

int ReadDdsImage(StreamData* stream, GraphImage* image) {
    Reader in(stream);
    uint8_t magic[4], header[124];
    if (!in.Read(magic, 4) || std::memcmp(magic, "\x44\x44\x53", 3) != 0) return -1;
    if (!in.Read(header, 124)) return -1;
    uint32_t flags = U32(header + 4);
    int64_t height = U32(header + 8), width = U32(header + 12);
    uint32_t header_pitch = U32(header + 16), mip_count = U32(header + 24);
    const uint8_t* pf = header + 72;
    uint32_t pf_flags = U32(pf + 4), four_cc = U32(pf + 8), rgb_bits = U32(pf + 12);
    uint32_t caps = U32(header + 104);
    // No format accepted below has more than 4 bytes per pixel once decoded, so this bounds the
    // later size arithmetic early.
    if (width == 0 || height == 0 || !IsGraphImageSizeAllowed(width, height, width * 4)) {
        return -1;
    }

    ColorFormat& format = image->format;
    uint32_t compression = kBlockNone;
    // The field can hold a plain format number instead of four letters: 21 finds A8R8G8B8. Letter
    // codes are not in that table and give null.
    const ColorFormat* table_format = GetD3DFormatColorFormat(static_cast<int>(four_cc));
    if (pf_flags == 4 && table_format) {
        // Copies the shared static record, so later changes stay in this picture.
        format = *table_format;
    } else if (pf_flags & 4) {
        // The last character is in the top byte, so "DXT3" gives '3', which becomes kBlockDxt3
        // below.
        uint32_t digit = four_cc >> 24;
        if ((four_cc & 0xFFFFFF) != (FourCC('D', 'X', 'T', '1') & 0xFFFFFF) || digit < '1' ||
            digit > '5') {
            return -1;
        }
        compression = digit - '1' + kBlockDxt1;
    } else if (pf_flags & 0x40) {
        if (rgb_bits != 8 && rgb_bits != 16 && rgb_bits != 24 && rgb_bits != 32) return -1;
        MakeColorFormat(&format, static_cast<int>(rgb_bits), U32(pf + 16), U32(pf + 20),
                        U32(pf + 24), U32(pf + 28));
    } else {
        return -1;
    }

    int levels = 0;
    // The level count is used only when all three bits are set; otherwise the picture is taken as
    // a single level.
    if ((flags & 0x20000) && (caps & 0x400000) && (caps & 0x8)) {
        // Limits the loops that add up the chain: a 256 x 64 picture may name at most 9 levels.
        if (mip_count > static_cast<uint32_t>(MaxMipLevels(width, height))) return -1;
        levels = static_cast<int>(mip_count);
    }

    uint64_t bytes;
    int pitch;
    if (compression != kBlockNone) {
        // The masks describe the decoded pixels. Compression and depth must be set after
        // MakeColorFormat, which overwrites both.
        std::memset(&format, 0, sizeof(format));
        MakeColorFormat(&format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        format.block_compression = compression;
        format.bit_depth = compression == kBlockDxt1 ? 4 : 8;
        bytes = GetDxtChainBytes(width, height, compression, levels);
        // Block data has no pixel rows, and a pitch of 0 marks that.
        pitch = 0;
    } else {
        int bpp = format.bytes_per_pixel;
        if (format.bit_depth != 8 && format.bit_depth != 16 && format.bit_depth != 24 &&
            format.bit_depth != 32) {
            return -1;
        }
        // Uses the file's pitch where a flag says it is given; otherwise rows are taken as packed
        // tight.
        int64_t row = (flags & 0x8) ? int64_t{header_pitch} : width * bpp;
        // A pitch shorter than a row would let the rows run past the block.
        if (row < width * bpp || !IsGraphImageSizeAllowed(width, height, row)) return -1;
        pitch = static_cast<int>(row);
        bytes = PlainChainBytes(row, width, height, bpp, levels);
    }
    // The whole chain must fit the limit and be present in the file, or the picture is refused
    // before anything is allocated.
    if (bytes > kMaxGraphImageBytes || static_cast<int64_t>(bytes) > in.Remaining()) return -1;
    void* pixels = Alloc(bytes);
    if (!pixels) return -1;
    if (!in.Read(pixels, static_cast<int64_t>(bytes))) {
        FreeMemory(pixels);
        return -1;
    }
    // Filled in only after the read has succeeded, so the record never points to a block freed
    // above.
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pitch = pitch;
    image->pixels = pixels;
    image->mip_count = levels;
    return 0;
}
