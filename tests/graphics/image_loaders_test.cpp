/*
 * Checks that the picture loaders turn small hand-built files into the right pixels and refuse
 * damaged or oversized ones. Most tests describe a 3 x 2 picture, lay its rows out in the stored
 * order, depth and padding of a format, wrap them in a header with a builder, and pass the bytes
 * to LoadBytes, with a named loader or without one. The pixels are then read back by position, top
 * row first, whatever order the file used. One GraphImage is often reused, so a successful load
 * must be freed before the next; after a refusal the pixel pointer is expected to be null.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "library/pictures/dxt_decode.h"
#include "library/pictures/image_loaders.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "tests/graphics/image_fixtures.h"

using namespace pictures_test;

namespace {

// The 3 x 2 test picture, top row first, as indices into kColours.
constexpr int kW = 3, kH = 2;
// Neither row is its own mirror image and the two rows differ, so a flipped or mirrored result
// cannot pass for a right one.
constexpr uint8_t kIndex[kH][kW] = {{1, 2, 3}, {3, 0, 1}};
// Black and one pure colour per channel: swapped red and blue show at once, and the values survive
// 5 and 6-bit channels unharmed.
constexpr uint32_t kColours[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// Gives 0xRRGGBB with the top byte 0; callers that want alpha add it themselves.
uint32_t Expected(int x, int y) {
    return kColours[kIndex[y][x]];
}

// The picture's rows at a bit depth, padded to 4 bytes, in stored order.
Bytes BmpRows(int bit_count, bool bottom_up, uint32_t (*pixel)(int x, int y)) {
    Bytes out;
    for (int r = 0; r < kH; ++r) {
        // Bottom-up files store the last picture row first, so stored row 0 is y = 1 here.
        int y = bottom_up ? kH - 1 - r : r;
        Bytes row;
        uint32_t bits = 0;
        int used = 0;
        for (int x = 0; x < kW; ++x) {
            uint32_t v = pixel(x, y);
            if (bit_count < 8) {
                // The left pixel ends up in the high bits. At 4 bits the row 1 2 3 becomes 0x12,
                // and the pending 3 is moved up by the flush below to 0x30. This needs a depth
                // that divides 8.
                bits = bits << bit_count | v;
                used += bit_count;
                if (used == 8) {
                    Put8(row, bits);
                    bits = 0;
                    used = 0;
                }
            } else {
                // Low byte first: red 0xFF0000 at 24 bits is stored as 00 00 FF, and as three
                // pixels take 9 bytes, the row is padded to 12.
                for (int i = 0; i < bit_count / 8; ++i) Put8(row, v >> (8 * i));
            }
        }
        if (used) Put8(row, bits << (8 - used));
        while (row.size() % 4) Put8(row, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint32_t> Palette() {
    std::vector<uint32_t> p(kColours, kColours + 4);
    for (uint32_t& c : p) c |= 0x5A000000;  // a fourth byte the loader must clear
    return p;
}

// An ASSERT in a helper leaves only the helper, not the calling test. Checking the size first
// keeps the pixel loop inside the picture.
void ExpectPicture(const GraphImage& image, const char* what) {
    ASSERT_EQ(image.width, kW) << what;
    ASSERT_EQ(image.height, kH) << what;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            EXPECT_EQ(Rgb(image, x, y), Expected(x, y)) << what << " at " << x << "," << y;
        }
    }
}

}  // namespace

TEST(ImageBmp, EveryDepthAndBothRowOrders) {
    // These lambdas capture nothing, as the tables are at namespace scope, so they convert to the
    // plain function pointers held in Case and taken by BmpRows.
    auto index = [](int x, int y) { return uint32_t{kIndex[y][x]}; };
    auto rgb = [](int x, int y) { return Expected(x, y); };
    auto argb = [](int x, int y) { return Expected(x, y) | 0x80000000u; };
    auto x555 = [](int x, int y) {
        uint32_t c = Expected(x, y);
        // Moves the top five bits of each channel into place: 0xFF0000 >> 9 is 0x7F80, and the
        // mask leaves 0x7C00, a full red.
        return (c >> 9 & 0x7C00) | (c >> 6 & 0x03E0) | (c >> 3 & 0x1F);
    };
    auto r565 = [](int x, int y) {
        uint32_t c = Expected(x, y);
        return (c >> 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 3 & 0x1F);
    };
    std::vector<uint32_t> pal16 = Palette();
    // The added entries are 0, black. With no count given, a palette must have 2^bits entries, or
    // the pixel data would begin too early.
    pal16.resize(16);
    std::vector<uint32_t> pal256 = Palette();
    pal256.resize(256);
    struct Case {
        const char* name;
        int bits;
        uint32_t compression;
        std::vector<uint32_t> colours;
        uint32_t (*pixel)(int, int);
        int bytes_per_pixel;  // of the result
    } cases[] = {
        {"4-bit", 4, 0, pal16, index, 1},
        {"8-bit", 8, 0, pal256, index, 1},
        {"16-bit 555 (GDI)", 16, 0, {}, x555, 3},
        {"16-bit 565 fields (GDI)", 16, 3, {0xF800, 0x07E0, 0x001F}, r565, 3},
        {"24-bit", 24, 0, {}, rgb, 3},
        {"32-bit", 32, 0, {}, argb, 4},
        {"32-bit fields (GDI)", 32, 3, {0xFF0000, 0xFF00, 0xFF}, argb, 3},
    };
    for (const Case& c : cases) {
        for (bool bottom_up : {true, false}) {
            std::string what = std::string(c.name) + (bottom_up ? " bottom-up" : " top-down");
            // The sign of the height tells the row order and BmpRows follows the same flag, so
            // both files describe one picture and share one expectation.
            Bytes file = BmpFile(c.bits, c.compression, kW, bottom_up ? kH : -kH, c.colours,
                                 BmpRows(c.bits, bottom_up, c.pixel));
            GraphImage image;
            ASSERT_EQ(LoadBytes(file, &image, ReadBmpImage), 0) << what;
            EXPECT_EQ(image.format.bytes_per_pixel, c.bytes_per_pixel) << what;
            ExpectPicture(image, what.c_str());
            if (c.bytes_per_pixel == 1) {
                // The palette entry for red was stored as 0x5AFF0000; its fourth byte must not
                // come through as if it were alpha.
                EXPECT_EQ(image.format.palette[1][3], 0) << what;
            }
            if (c.bits == 32 && c.compression == 0) {
                // Uncompressed 32-bit files keep their fourth byte, 0x80 here, while the 32-bit
                // fields case drops the same byte and yields 3 bytes per pixel.
                EXPECT_EQ(GetGraphImagePixel(&image, 0, 0) >> 24, 0x80u) << what;
            }
            if (c.bits == 24) {
                EXPECT_EQ(image.pitch, 12) << what;
            }
            FreeGraphImage(&image);
        }
    }

    // One bit per pixel goes through GDI too.
    auto bit = [](int x, int y) { return static_cast<uint32_t>(kIndex[y][x] & 1); };
    // The low bits of both index rows are 1 0 1, stored as 0xA0, so pixels 0 and 2 take the second
    // palette colour and pixel 1 the first.
    Bytes one = BmpFile(1, 0, kW, kH, {0x112233, 0xAABBCC}, BmpRows(1, true, bit));
    GraphImage image;
    ASSERT_EQ(LoadBytes(one, &image, ReadBmpImage), 0);
    EXPECT_EQ(Rgb(image, 0, 0), 0xAABBCCu);
    EXPECT_EQ(Rgb(image, 1, 0), 0x112233u);
    EXPECT_EQ(Rgb(image, 0, 1), 0xAABBCCu);
    FreeGraphImage(&image);
}

TEST(ImageBmp, RunLengthKinds) {
    // RLE8, bottom-up 3 x 2: the first decoded row is the bottom one.
    Bytes rle8 = {2, 3, 1, 0, 0, 0,  // bottom row: 3 3 0, end of row
                  0, 3, 1, 2, 3, 0,  // top row: literal 1 2 3, padded
                  0, 1};             // end of picture
    GraphImage image;
    ASSERT_EQ(LoadBytes(BmpFile(8, 1, kW, kH, Palette(), rle8), &image, ReadBmpImage), 0);
    // One byte per pixel after decoding, with the 3-byte row rounded up to 4.
    EXPECT_EQ(image.pitch, 4);
    EXPECT_EQ(RawPixel(image, 0, 0), 1u);
    EXPECT_EQ(RawPixel(image, 2, 0), 3u);
    EXPECT_EQ(RawPixel(image, 1, 1), 3u);
    EXPECT_EQ(RawPixel(image, 2, 1), 0u);
    FreeGraphImage(&image);

    // RLE4, top-down: a run alternating nibbles, a literal of 3 nibbles, a delta, overflow.
    Bytes rle4 = {3, 0x12, 0,    0,           // row 0: 1 2 1
                  0, 3,    0x30, 0x10, 0, 0,  // row 1: literal 3 0 1
                  9, 0x22, 0,    1};          // a run past the end is dropped
    // RLE4 also decodes to whole-byte indices. The run byte 0x12 alternates its nibbles, giving 1
    // 2 1 for a length of 3; the last run starts below the second row and must write nothing.
    ASSERT_EQ(LoadBytes(BmpFile(4, 2, kW, -kH, Palette(), rle4), &image, ReadBmpImage), 0);
    EXPECT_EQ(RawPixel(image, 0, 0), 1u);
    EXPECT_EQ(RawPixel(image, 1, 0), 2u);
    EXPECT_EQ(RawPixel(image, 2, 0), 1u);
    EXPECT_EQ(RawPixel(image, 0, 1), 3u);
    EXPECT_EQ(RawPixel(image, 2, 1), 1u);
    EXPECT_EQ(Rgb(image, 0, 1), 0x0000FFu);
    FreeGraphImage(&image);

    // A delta moves right and down from where the decoder stands.
    Bytes delta = {0, 2, 2, 1, 1, 1, 0, 1};
    // 0 2 is the delta escape, followed by 2 right and 1 down. The run of one that comes next
    // lands on pixel (2, 1), and the pixels jumped over read as index 0.
    ASSERT_EQ(LoadBytes(BmpFile(8, 1, kW, -kH, Palette(), delta), &image, ReadBmpImage), 0);
    EXPECT_EQ(RawPixel(image, 2, 1), 1u);
    EXPECT_EQ(RawPixel(image, 0, 0), 0u);
    FreeGraphImage(&image);
}

// A file opened for reading in the background: the loaders read headers into their own locals,
// so each read must have its bytes before the loader goes on.
TEST(ImageLoaders, FileStreamReadInTheBackground) {
    Bytes file =
        BmpFile(24, 0, kW, kH, {}, BmpRows(24, true, [](int x, int y) { return Expected(x, y); }));
    const char* path = "background_read.bmp";
    std::FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    const FileHandleWord word = FileStreamOpen(path, 0, 1, 1);
    ASSERT_NE(word, 0u);
    // A stream is a table of functions plus the handle they work on. No loader is named, so the
    // kind has to be recognised by reading from the file itself.
    StreamData stream{*GetFileStreamFunctions(), word};
    GraphImage image;
    ASSERT_EQ(LoadGraphImageFromStream(&stream, &image), 0);
    EXPECT_EQ(image.width, kW);
    EXPECT_EQ(image.height, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) EXPECT_EQ(Rgb(image, x, y), Expected(x, y)) << x << "," << y;
    FreeGraphImage(&image);
    // The loader leaves the stream open, so it is closed here, and before the removal, since
    // Windows may refuse to delete an open file.
    FileStreamClose(word);
    std::remove(path);
}

TEST(ImageBmp, DamagedFilesFailCleanly) {
    auto rgb = [](int x, int y) { return Expected(x, y); };
    // The picture the damaged files start from. Its last byte is row padding, so the "short rows"
    // case shows that even a missing pad byte is refused.
    Bytes good = BmpFile(24, 0, kW, kH, {}, BmpRows(24, true, rgb));
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"short rows", Bytes(good.begin(), good.end() - 1)},
        {"short header", Bytes(good.begin(), good.begin() + 40)},
        {"width 0", BmpFile(24, 0, 0, kH, {}, BmpRows(24, true, rgb))},
        {"height 0", BmpFile(24, 0, kW, 0, {}, BmpRows(24, true, rgb))},
        {"huge", BmpFile(24, 0, 1 << 20, 1 << 20, {}, BmpRows(24, true, rgb))},
        {"short fields rows", BmpFile(16, 3, kW, kH, {0xF800, 0x07E0, 0x1F}, Bytes(4))},
        {"unknown compression", BmpFile(24, 9, kW, kH, {}, BmpRows(24, true, rgb))},
        {"2-bit", BmpFile(2, 0, kW, kH, {0, 0, 0, 0}, Bytes(8))},
    };
    // One loop over independent faults: EXPECT keeps going, so one accepted file does not hide the
    // others. The null pixel pointer tells callers that there is nothing to free.
    for (const Case& c : cases) {
        GraphImage image;
        EXPECT_EQ(LoadBytes(c.file, &image, ReadBmpImage), -1) << c.name;
        EXPECT_EQ(image.pixels, nullptr) << c.name;
    }
    Bytes offset_past_end = good;
    // Byte 10 is the low byte of the pixel data offset in the BMP file header. Setting it to 255
    // points past the end of this small file while all else stays valid.
    offset_past_end[10] = 0xFF;
    GraphImage image;
    EXPECT_EQ(LoadBytes(offset_past_end, &image, ReadBmpImage), -1);
}

namespace {

// A 3 x 2 picture of 0xAARRGGBB pixels, top row first.
using Argb3x2 = std::array<std::array<uint32_t, kW>, kH>;

// A channel of 8 bits put into its mask's bits: the mask's full value stands for 255.
uint32_t IntoMask(uint32_t c8, uint32_t mask) {
    // A mask of 0 has no lowest bit, and the search below would never find one. It also means that
    // an absent alpha mask stores no alpha bits.
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    // The mask is taken to be one unbroken group of bits. For 0x88 into 0x0F00: 136 * 15 / 255 =
    // 8, stored as 0x0800. The 64-bit product leaves room for masks wider than 8 bits.
    return static_cast<uint32_t>(uint64_t{c8} * (mask >> shift) / 255) << shift;
}

// The picture's stored rows at 16 or 32 bits through the masks (red, green, blue, alpha).
Bytes MaskedRows(const Argb3x2& picture, int bits, const uint32_t (&masks)[4], bool bottom_up) {
    Bytes out;
    for (int r = 0; r < kH; ++r) {
        int y = bottom_up ? kH - 1 - r : r;
        Bytes row;
        for (int x = 0; x < kW; ++x) {
            uint32_t c = picture[y][x];
            // The picture holds alpha in its top byte, but the masks are ordered red, green, blue,
            // alpha, so the top byte goes with masks[3].
            uint32_t v = IntoMask(c >> 16 & 0xFF, masks[0]) | IntoMask(c >> 8 & 0xFF, masks[1]) |
                         IntoMask(c & 0xFF, masks[2]) | IntoMask(c >> 24, masks[3]);
            for (int i = 0; i < bits / 8; ++i) Put8(row, v >> (8 * i));
        }
        while (row.size() % 4) Put8(row, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Compares all four channels, so for a picture without alpha the caller must pass pixels whose top
// byte is 0xFF.
void ExpectArgb(GraphImage& image, const Argb3x2& picture, const std::string& what) {
    ASSERT_EQ(image.width, kW) << what;
    ASSERT_EQ(image.height, kH) << what;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            EXPECT_EQ(Argb(image, x, y), picture[y][x]) << what << " at " << x << "," << y;
        }
    }
}

// Channels any 8-bit mask holds exactly, alpha included.
constexpr Argb3x2 kFine = {
    {{0x80FF0000, 0x00123456, 0xFF00FF00}, {0x400000FF, 0xFFFFFFFF, 0xC0808081}}};
// Multiples of 0x11, which 4-bit channels hold exactly.
constexpr Argb3x2 kNibbles = {
    {{0x88FF0000, 0x00112233, 0xFF00FF00}, {0x440000FF, 0xFFFFFFFF, 0xCC778899}}};
// Only 0 and 255, for 5-bit colours and a 1-bit alpha.
constexpr Argb3x2 kZeroOrFull = {
    {{0xFFFF0000, 0x0000FF00, 0xFF0000FF}, {0x00FFFFFF, 0xFF000000, 0x00FF00FF}}};

}  // namespace

// Bit fields with an alpha mask, inside a V4 or V5 header or as the fourth mask after a
// 40-byte header (compression 6), at 16 and 32 bits: every channel read through its mask.
TEST(ImageBmp, BitFieldsWithAnAlphaMask) {
    struct Case {
        const char* name;
        int header_size, bits;
        uint32_t compression;
        uint32_t masks[4];
        const Argb3x2* picture;
        bool alpha;  // false: as before, the platform's 24-bit colours and no alpha
    } cases[] = {
        {"V4 32-bit A8R8G8B8", 108, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, &kFine, true},
        {"V5 32-bit A8R8G8B8", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, &kFine, true},
        {"V5 32-bit R8G8B8A8", 124, 32, 3, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}, &kFine, true},
        {"V4 16-bit A4R4G4B4", 108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, &kNibbles, true},
        {"V5 16-bit A1R5G5B5", 124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, &kZeroOrFull, true},
        {"40 and four masks, 32-bit",
         40,
         32,
         6,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         &kFine,
         true},
        {"40 and four masks, 16-bit", 40, 16, 6, {0x0F00, 0x00F0, 0x000F, 0xF000}, &kNibbles, true},
        {"V5 32-bit, alpha mask 0", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, &kFine, false},
        {"V4 16-bit R5G6B5, alpha mask 0",
         108,
         16,
         3,
         {0xF800, 0x07E0, 0x001F, 0},
         &kZeroOrFull,
         false},
        {"40 and three masks, 32-bit",
         40,
         32,
         3,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         &kFine,
         false},
    };
    for (const Case& c : cases) {
        for (bool bottom_up : {true, false}) {
            std::string what = std::string(c.name) + (bottom_up ? " bottom-up" : " top-down");
            BmpSpec s;
            s.header_size = c.header_size;
            s.bits = c.bits;
            s.compression = c.compression;
            s.height = bottom_up ? kH : -kH;
            std::memcpy(s.masks, c.masks, sizeof(s.masks));
            // The rows are built through all four masks even where the header carries three. In
            // that case the alpha bits are in the data but the loader has no mask for them and
            // must ignore them.
            Bytes file = BmpFileOf(s, MaskedRows(*c.picture, c.bits, c.masks, bottom_up));
            GraphImage image;
            EXPECT_EQ(LoadBytes(file, &image, ReadBmpImage), 0) << what;
            // A failed load is recorded above and skipped here, so the remaining formats are still
            // tried and no missing pixels are read.
            if (image.pixels == nullptr) continue;
            Argb3x2 expected = *c.picture;
            // Without a usable alpha mask the result is 3 bytes per pixel, which reads back as
            // opaque whatever alpha the source picture had.
            if (!c.alpha) {
                EXPECT_EQ(image.format.bytes_per_pixel, 3) << what;
                for (auto& row : expected)
                    for (uint32_t& p : row) p |= 0xFF000000;
            }
            EXPECT_EQ(image.format.alpha_width != 0, c.alpha) << what;
            ExpectArgb(image, expected, what);
            FreeGraphImage(&image);
        }
    }
}

// Every 16-bit value through masks with alpha: each channel is its bits scaled so that the
// whole mask stands for 255, and the colours are the platform's for the same masks without
// alpha.
TEST(ImageBmp, EverySixteenBitValueThroughAlphaMasks) {
    auto scaled = [](uint32_t v, uint32_t mask) {
        int shift = 0;
        while (!(mask >> shift & 1)) ++shift;
        // Rounds down: the value 16 in a 5-bit channel becomes 16 * 255 / 31 = 131. A full channel
        // becomes exactly 255.
        return ((v & mask) >> shift) * 255 / (mask >> shift);
    };
    // Alpha of 1, 4 and 8 bits. The last kind leaves only 3, 3 and 2 bits for the colours, where a
    // scaling error is largest.
    const uint32_t kinds[][4] = {
        {0x7C00, 0x03E0, 0x001F, 0x8000},
        {0x0F00, 0x00F0, 0x000F, 0xF000},
        {0xE000, 0x1C00, 0x0300, 0x00FF},
    };
    Bytes rows;
    // At 256 pixels a row takes 512 bytes and needs no padding, so this plain sequence is already
    // valid row data.
    for (uint32_t v = 0; v < 0x10000; ++v) Put16(rows, v);
    for (const auto& masks : kinds) {
        BmpSpec s;
        s.header_size = 124;
        s.bits = 16;
        s.compression = 3;
        s.width = 256;
        s.height = -256;
        std::memcpy(s.masks, masks, sizeof(s.masks));
        GraphImage with_alpha, without;
        ASSERT_EQ(LoadBytes(BmpFileOf(s, rows), &with_alpha, ReadBmpImage), 0) << masks[3];
        // The same rows are loaded again with the alpha mask removed, which sends them through the
        // platform's conversion and gives a second opinion on the colours.
        s.masks[3] = 0;
        ASSERT_EQ(LoadBytes(BmpFileOf(s, rows), &without, ReadBmpImage), 0) << masks[3];
        // Mismatches are counted, as an expectation per pixel could print 65536 failures for one
        // mistake.
        int wrong = 0, unlike_platform = 0;
        for (uint32_t v = 0; v < 0x10000; ++v) {
            // With the negative height the rows are top-down, so value v sits at column v % 256 of
            // row v / 256; 0x0102 is at (2, 1).
            int x = static_cast<int>(v % 256), y = static_cast<int>(v / 256);
            uint32_t expected = scaled(v, masks[3]) << 24 | scaled(v, masks[0]) << 16 |
                                scaled(v, masks[1]) << 8 | scaled(v, masks[2]);
            wrong += Argb(with_alpha, x, y) != expected;
            unlike_platform += Rgb(with_alpha, x, y) != Rgb(without, x, y);
        }
        EXPECT_EQ(wrong, 0) << masks[3];
        EXPECT_EQ(unlike_platform, 0) << masks[3];
        FreeGraphImage(&with_alpha);
        FreeGraphImage(&without);
    }
}

// 32 bits without compression: the fourth bytes are alpha when any of them is not 0; a file
// whose fourth bytes are all 0 is opaque.
TEST(ImageBmp, FourthBytesOfUncompressed32Bit) {
    constexpr Argb3x2 kZero = {
        {{0x00FF0000, 0x00123456, 0x0000FF00}, {0x000000FF, 0x00FFFFFF, 0x00808081}}};
    constexpr Argb3x2 kMixed = {
        {{0x00FF0000, 0x80123456, 0xFF00FF00}, {0x000000FF, 0x01FFFFFF, 0x00808081}}};
    // One byte not 0, the last one a bottom-up file stores.
    constexpr Argb3x2 kLastOnly = {
        {{0x00FF0000, 0x00123456, 0x0100FF00}, {0x000000FF, 0x00FFFFFF, 0x00808081}}};
    // Only used to lay out the bytes as blue, green, red, fourth byte. The masks are not put in
    // the spec, whose compression stays at its default.
    const uint32_t rgb_masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    struct Case {
        const char* name;
        const Argb3x2* picture;
        bool opaque;
    } cases[] = {
        {"all 0", &kZero, true},
        {"mixed", &kMixed, false},
        {"one not 0", &kLastOnly, false},
    };
    for (const Case& c : cases) {
        // The rule for the fourth bytes must not depend on the header's length, so each picture is
        // tried behind all three.
        for (int header_size : {40, 108, 124}) {
            for (bool bottom_up : {true, false}) {
                std::string what = std::string(c.name) + " header " + std::to_string(header_size) +
                                   (bottom_up ? " bottom-up" : " top-down");
                BmpSpec s;
                s.header_size = header_size;
                s.bits = 32;
                s.height = bottom_up ? kH : -kH;
                Bytes file = BmpFileOf(s, MaskedRows(*c.picture, 32, rgb_masks, bottom_up));
                GraphImage image;
                EXPECT_EQ(LoadBytes(file, &image, ReadBmpImage), 0) << what;
                if (image.pixels == nullptr) continue;
                EXPECT_EQ(image.format.bytes_per_pixel, 4) << what;
                Argb3x2 expected = *c.picture;
                // The result has 4 bytes per pixel in both outcomes, so for an opaque picture the
                // loader has to fill in the alpha. In the other two, pixels with a fourth byte of
                // 0 stay transparent.
                if (c.opaque) {
                    for (auto& row : expected)
                        for (uint32_t& p : row) p |= 0xFF000000;
                }
                ExpectArgb(image, expected, what);
                FreeGraphImage(&image);
            }
        }
    }
}

namespace {

// Palette entry i: distinct colours, fourth byte 0.
uint32_t PaletteColour(uint32_t i) {
    // The multipliers are odd, so within 256 entries no channel value repeats, and a wrong entry
    // shows in all three channels. Entry 0 is 0x1103C8 and entry 1 is 0x4668E5.
    return ((i * 53 + 17) & 0xFF) << 16 | ((i * 101 + 3) & 0xFF) << 8 | ((i * 29 + 200) & 0xFF);
}

// RLE8 or RLE4 data of a picture of indices: one run of one pixel per pixel, rows in stored
// order, each ended, then the end of the picture.
Bytes RleRows(const uint8_t (*index)[kW], bool four_bit, bool bottom_up) {
    Bytes out;
    for (int r = 0; r < kH; ++r) {
        int y = bottom_up ? kH - 1 - r : r;
        for (int x = 0; x < kW; ++x) {
            Put8(out, 1);
            // A run of one takes the high nibble first, so index 15 is stored as 1, 0xF0.
            Put8(out, four_bit ? index[y][x] << 4u : index[y][x]);
        }
        Put8(out, 0);
        Put8(out, 0);
    }
    Put8(out, 0);
    Put8(out, 1);
    return out;
}

// Stored rows of indices at 1, 4 or 8 bits, the left pixel in the high bits, padded to 4 bytes.
Bytes IndexRows(const uint8_t (*index)[kW], int bits, bool bottom_up) {
    Bytes out;
    for (int r = 0; r < kH; ++r) {
        int y = bottom_up ? kH - 1 - r : r;
        Bytes row;
        uint32_t pending = 0;
        int used = 0;
        for (int x = 0; x < kW; ++x) {
            // Works as in BmpRows, but from an index table: 1 0 1 at one bit gives binary 101,
            // moved up to 0xA0 by the flush. At 8 bits each pixel is written at once.
            pending = pending << bits | index[y][x];
            used += bits;
            if (used == 8) {
                Put8(row, pending);
                pending = 0;
                used = 0;
            }
        }
        if (used) Put8(row, pending << (8 - used));
        while (row.size() % 4) Put8(row, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

// Palettes right after the header, however long it is, as long as the colours-used count
// says (0: the whole 2^bits), uncompressed and run-length encoded.
TEST(ImageBmp, PalettesFollowTheHeaderAndItsCount) {
    // The tables reach the ends of their palettes: 1 of 2, 15 of 16, 255 of 256, 2 of 3 and 19 of
    // 20. A palette read one entry short is therefore noticed.
    constexpr uint8_t kOne[kH][kW] = {{1, 0, 1}, {0, 1, 1}};
    constexpr uint8_t kFour[kH][kW] = {{1, 15, 7}, {9, 0, 3}};
    constexpr uint8_t kEight[kH][kW] = {{1, 255, 128}, {77, 0, 200}};
    constexpr uint8_t kFew[kH][kW] = {{1, 2, 0}, {2, 2, 1}};  // three colours used
    constexpr uint8_t kTwenty[kH][kW] = {{19, 2, 0}, {12, 2, 1}};
    struct Case {
        const char* name;
        int bits;
        uint32_t compression;
        uint32_t used;    // the count written in the header
        uint32_t stored;  // palette entries in the file
        const uint8_t (*index)[kW];
    } cases[] = {
        {"1-bit, 2 entries", 1, 0, 0, 2, kOne},       {"4-bit, 16 entries", 4, 0, 0, 16, kFour},
        {"8-bit, 256 entries", 8, 0, 0, 256, kEight}, {"1-bit, 2 of 2 used", 1, 0, 2, 2, kOne},
        {"4-bit, 3 used", 4, 0, 3, 3, kFew},          {"8-bit, 3 used", 8, 0, 3, 3, kFew},
        {"8-bit, 20 used", 8, 0, 20, 20, kTwenty},    {"RLE8, 256 entries", 8, 1, 0, 256, kEight},
        {"RLE8, 3 used", 8, 1, 3, 3, kFew},           {"RLE4, 16 entries", 4, 2, 0, 16, kFour},
        {"RLE4, 3 used", 4, 2, 3, 3, kFew},
    };
    for (const Case& c : cases) {
        for (int header_size : {40, 108, 124}) {
            for (bool bottom_up : {true, false}) {
                std::string what = std::string(c.name) + " header " + std::to_string(header_size) +
                                   (bottom_up ? " bottom-up" : " top-down");
                BmpSpec s;
                s.header_size = header_size;
                s.bits = c.bits;
                s.compression = c.compression;
                s.colours_used = c.used;
                s.height = bottom_up ? kH : -kH;
                // The file holds exactly this many entries. With 3 used at 8 bits, reading 256
                // regardless would take pixel bytes for colours.
                for (uint32_t i = 0; i < c.stored; ++i) s.palette.push_back(PaletteColour(i));
                // Compression 2 is the 4-bit run-length kind and 1 the 8-bit one. Both need coded
                // data instead of padded rows.
                Bytes data = c.compression != 0 ? RleRows(c.index, c.compression == 2, bottom_up)
                                                : IndexRows(c.index, c.bits, bottom_up);
                GraphImage image;
                EXPECT_EQ(LoadBytes(BmpFileOf(s, data), &image, ReadBmpImage), 0) << what;
                if (image.pixels == nullptr) continue;
                ASSERT_EQ(image.width, kW) << what;
                ASSERT_EQ(image.height, kH) << what;
                for (int y = 0; y < kH; ++y) {
                    for (int x = 0; x < kW; ++x) {
                        // Palette colours have a fourth byte of 0 but must read back as opaque.
                        EXPECT_EQ(Argb(image, x, y), 0xFF000000 | PaletteColour(c.index[y][x]))
                            << what << " at " << x << "," << y;
                    }
                }
                FreeGraphImage(&image);
            }
        }
    }
}

TEST(ImageBgra, BothChannelSizes) {
    GraphImage image;
    ASSERT_EQ(LoadBytes(BgraFile(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), &image), 0);
    EXPECT_EQ(image.pitch, 8);
    // The second pixel's bytes 5 6 7 8 are blue, green, red, alpha, so alpha is the top byte of
    // the 32-bit value.
    EXPECT_EQ(GetGraphImagePixel(&image, 1, 0), 0x08070605u);
    FreeGraphImage(&image);

    Bytes wide;
    for (uint32_t v : {0x1234u, 0x5678u, 0x9ABCu, 0xDEF0u}) Put16(wide, v);
    ASSERT_EQ(LoadBytes(BgraFile(0x10101010, 1, 1, wide), &image, ReadBgraImage), 0);
    // Channels of 16 bits are cut to their high bytes: 0x1234 leaves 0x12 as blue, and 0xDEF0
    // leaves 0xDE as alpha.
    EXPECT_EQ(RawPixel(image, 0, 0), 0xDE9A5612u);
    FreeGraphImage(&image);

    // Four refusals follow: an unsupported channel layout, 4 bytes where 8 are needed, 8 where 16
    // are needed, and a size whose byte count would wrap to 0 in 32-bit arithmetic and make the
    // empty body look sufficient.
    EXPECT_EQ(LoadBytes(BgraFile(0x08080800, 1, 1, {1, 2, 3, 4}), &image, ReadBgraImage), -1);
    EXPECT_EQ(LoadBytes(BgraFile(0x08080808, 2, 1, {1, 2, 3, 4}), &image, ReadBgraImage), -1);
    EXPECT_EQ(LoadBytes(BgraFile(0x10101010, 1, 2, wide), &image, ReadBgraImage), -1);
    EXPECT_EQ(LoadBytes(BgraFile(0x08080808, 0x40000000, 0x40000000, {}), &image, ReadBgraImage),
              -1);
}

namespace {

// The picture's colours in stored order at 24 or 32 bits (alpha 0x80).
Bytes TgaPixels(int bits, bool bottom_up, bool right_to_left) {
    // TGA rows have no padding, so the pixels simply follow one another. The 0x80 alpha is written
    // only at 32 bits.
    Bytes b;
    for (int r = 0; r < kH; ++r) {
        int y = bottom_up ? kH - 1 - r : r;
        for (int i = 0; i < kW; ++i) {
            int x = right_to_left ? kW - 1 - i : i;
            uint32_t c = Expected(x, y) | 0x80000000u;
            for (int k = 0; k < bits / 8; ++k) Put8(b, c >> (8 * k));
        }
    }
    return b;
}

}  // namespace

TEST(ImageTga, StoredAndRunLengthKindsInEveryOrientation) {
    for (int bits : {24, 32}) {
        for (int descriptor : {0x00, 0x20, 0x10, 0x30}) {
            // Descriptor bit 0x20 means top row first and 0x10 means right to left. The loader has
            // to undo both, as ExpectPicture reads from the top left.
            bool bottom_up = !(descriptor & 0x20), rtl = (descriptor & 0x10) != 0;
            GraphImage image;
            Bytes file = TgaFile(2, kW, kH, bits, descriptor, TgaPixels(bits, bottom_up, rtl));
            ASSERT_EQ(LoadBytes(file, &image, ReadTgaImage), 0) << bits << " " << descriptor;
            std::string what =
                "type 2 bits " + std::to_string(bits) + " desc " + std::to_string(descriptor);
            ExpectPicture(image, what.c_str());
            // The rows stay unpadded in memory: the pitch is 9 at 24 bits, where the BMP loader
            // gives 12.
            EXPECT_EQ(image.pitch, kW * bits / 8);
            FreeGraphImage(&image);
        }
    }

    // 16 bits: no alpha, the top bit belongs to no channel.
    Bytes sixteen;
    // 0xFC00 is the top bit plus five full red bits.
    for (int i = 0; i < kW * kH; ++i) Put16(sixteen, 0xFC00);
    GraphImage image;
    ASSERT_EQ(LoadBytes(TgaFile(2, kW, kH, 16, 0x20, sixteen), &image, ReadTgaImage), 0);
    EXPECT_EQ(image.format.alpha_width, 0);
    EXPECT_EQ(image.format.no_channel_mask, 0x8000u);
    // The five red bits are shifted up without being stretched, so full red reads 0xF8 here, and
    // with no alpha channel the top byte is 0.
    EXPECT_EQ(GetGraphImagePixel(&image, 0, 0), 0x00F80000u);
    FreeGraphImage(&image);

    // Colour-mapped, the map starting at entry 2 and an image ID to skip.
    Bytes map;
    for (uint32_t c : {kColours[0], kColours[1], kColours[2], kColours[3]}) {
        Put8(map, c);
        Put8(map, c >> 8);
        Put8(map, c >> 16);
    }
    Bytes indices;
    for (int y = 0; y < kH; ++y) {
        // Stored indices count from the map's first entry, 2, so colour 1 is written as 3 and the
        // loader must subtract the start again.
        for (int x = 0; x < kW; ++x) Put8(indices, kIndex[y][x] + 2u);
    }
    Bytes body = map;
    body.insert(body.end(), indices.begin(), indices.end());
    // The two ID bytes lie between the header and the map. If they were not skipped, the map
    // colours would be read two bytes out of step.
    ASSERT_EQ(LoadBytes(TgaFile(1, kW, kH, 8, 0x20, body, 2, 4, 24, false, {'i', 'd'}), &image,
                        ReadTgaImage),
              0);
    ExpectPicture(image, "type 1");
    FreeGraphImage(&image);

    // Run-length indices: a run of two, then four raw.
    Bytes rle = map;
    for (uint8_t v : {0x81, 3, 0x03, 4, 5, 5, 3}) rle.push_back(v);
    // The run 0x81 3 fills the first two pixels with map entry 1. The raw packet 4 5 5 3 goes on
    // from the end of the top row into the next, so packets need not stop at a row's end.
    ASSERT_EQ(LoadBytes(TgaFile(9, kW, kH, 8, 0x20, rle, 2, 4, 24), &image, ReadTgaImage), 0);
    EXPECT_EQ(Rgb(image, 0, 0), kColours[1]);
    EXPECT_EQ(Rgb(image, 1, 0), kColours[1]);
    EXPECT_EQ(Rgb(image, 2, 0), kColours[2]);
    EXPECT_EQ(Rgb(image, 2, 1), kColours[1]);
    FreeGraphImage(&image);
}

// 16 bits with one alpha bit in the descriptor: the top bit is the alpha, 0 transparent and 1
// opaque. Without it the top bit belongs to no channel and the picture is opaque.
TEST(ImageTga, SixteenBitsWithAnAlphaBit) {
    // Top row first: the top bit, then five bits each of red, green and blue.
    constexpr uint16_t kStored[kH][kW] = {{0xFC00, 0x03E0, 0xFFFF}, {0x001F, 0x8000, 0x7FFF}};
    // Colour channels are all 0 or 31 in the file, which stand for 0 and 255 exactly. 0x03E0 has a
    // clear top bit and so becomes a transparent green.
    constexpr Argb3x2 kPicture = {
        {{0xFFFF0000, 0x0000FF00, 0xFFFFFFFF}, {0x000000FF, 0xFF000000, 0x00FFFFFF}}};
    struct Case {
        const char* name;
        int type, descriptor;
        bool alpha;
    } cases[] = {
        {"alpha bit, bottom-up", 2, 0x01, true},
        {"alpha bit, top-down", 2, 0x21, true},
        {"alpha bit, run-length, bottom-up", 10, 0x01, true},
        {"alpha bit, run-length, top-down", 10, 0x21, true},
        {"no alpha bit, bottom-up", 2, 0x00, false},
        {"no alpha bit, top-down", 2, 0x20, false},
        {"eight attribute bits", 2, 0x28, false},
    };
    for (const Case& c : cases) {
        Bytes body;
        bool bottom_up = !(c.descriptor & 0x20);
        for (int r = 0; r < kH; ++r) {
            int y = bottom_up ? kH - 1 - r : r;
            for (int x = 0; x < kW; ++x) {
                // Each pixel gets its own packet header, so the run-length files hold the same
                // pixels as the stored ones.
                if (c.type == 10) Put8(body, 0);  // a raw packet of one pixel
                Put16(body, kStored[y][x]);
            }
        }
        GraphImage image;
        ASSERT_EQ(LoadBytes(TgaFile(c.type, kW, kH, 16, c.descriptor, body), &image, ReadTgaImage),
                  0)
            << c.name;
        EXPECT_EQ(image.format.alpha_width != 0, c.alpha) << c.name;
        Argb3x2 expected = kPicture;
        // Descriptor 0x28 also lands here: eight attribute bits cannot fit beside 15 colour bits,
        // so the picture is expected to be opaque.
        if (!c.alpha) {
            for (auto& row : expected)
                for (uint32_t& p : row) p |= 0xFF000000;
        }
        ExpectArgb(image, expected, c.name);
        FreeGraphImage(&image);
    }
}

TEST(ImageTga, BuiltInWhitePictureAndRefusals) {
    // 8 x 8, 32 bits, eight packets of eight opaque white pixels, with a footer: 84 bytes.
    Bytes packets;
    for (int i = 0; i < 8; ++i) {
        Put8(packets, 0x87);
        Put32(packets, 0xFFFFFFFF);
    }
    Bytes white = TgaFile(10, 8, 8, 32, 8, packets, 0, 0, 0, true);
    // The 84 bytes are the 18-byte header, 40 bytes of packets and the 26-byte footer.
    ASSERT_EQ(white.size(), 84u);
    GraphImage image;
    ASSERT_EQ(LoadBytes(white, &image), 0);
    EXPECT_EQ(image.format.bytes_per_pixel, 4);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(RawPixel(image, i % 8, i / 8), 0xFFFFFFFFu);
    FreeGraphImage(&image);

    Bytes pixels = TgaPixels(24, true, false);
    Bytes origin = TgaFile(2, kW, kH, 24, 0, pixels);
    // Byte 8 is the low byte of the x origin in the TGA header; the rest of the file stays
    // loadable.
    origin[8] = 1;
    // Each file has one fault. The 8193-pixel row comes with all its data, so only its width can
    // cause the refusal, and "short runs" loses exactly one whole packet, leaving 56 of 64 pixels.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"x origin 1", origin},
        {"width 8193", TgaFile(2, 8193, 1, 24, 0, Bytes(8193 * 3))},
        {"grey type 3", TgaFile(3, kW, kH, 8, 0, Bytes(6))},
        {"8-bit direct", TgaFile(2, kW, kH, 8, 0, Bytes(6))},
        {"short rows", TgaFile(2, kW, kH, 24, 0, Bytes(pixels.begin(), pixels.end() - 1))},
        {"short runs",
         TgaFile(10, 8, 8, 32, 8, Bytes(packets.begin(), packets.end() - 5), 0, 0, 0, true)},
        {"zero size", TgaFile(2, 0, kH, 24, 0, pixels)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadBytes(c.file, &image, ReadTgaImage), -1) << c.name;
        EXPECT_EQ(image.pixels, nullptr) << c.name;
    }
}

TEST(ImageDds, BlockKindsAndMipChains) {
    for (int n = 1; n <= 5; ++n) {
        DdsSpec s;
        s.four_cc = Dxt(n);
        s.fourth = static_cast<char>('0' + n);  // the fourth magic byte is not looked at
        Bytes block;
        if (n > 1) {
            // Kinds above 1 put 8 alpha bytes before the colours. For 2 and 3, all 0xFF is full
            // alpha for every pixel. For 4 and 5, two end values of 0xFF and indices of 0 select
            // 255 throughout.
            for (int i = 0; i < 8; ++i) Put8(block, n >= 4 && i < 2 ? 0xFF : (n < 4 ? 0xFF : 0));
        }
        // Both end colours are pure red and all indices are 0. Equal ends switch DXT1 to its mode
        // with a transparent index, but index 0 still means the first colour.
        Put16(block, 0xF800);
        Put16(block, 0xF800);
        Put32(block, 0);
        GraphImage image;
        ASSERT_EQ(LoadBytes(DdsFile(s, block), &image), 0) << n;
        EXPECT_EQ(image.format.block_compression, static_cast<uint32_t>(n));
        // A DXT1 block packs 16 pixels into 8 bytes, 4 bits each; the other kinds use 16 bytes.
        EXPECT_EQ(image.format.bit_depth, n == 1 ? 4 : 8);
        EXPECT_EQ(image.pitch, 0);
        // Block-compressed pictures are loaded as they are, with a pitch of 0, and must be decoded
        // before RawPixel can address a pixel.
        ASSERT_EQ(DecodeDxtGraphImage(&image), 0);
        EXPECT_EQ(RawPixel(image, 3, 3), 0xFFFF0000u) << n;
        FreeGraphImage(&image);
    }

    // Sizes are worked out per level, rounded up to whole blocks. The first chain has 256 + 64 +
    // 16 + 4 + 1 + 1 + 1 = 343 blocks of 8 bytes, 2744 in all. The 6 x 6 chain halves rounding
    // down, to 3 and then 1.
    struct Chain {
        uint32_t w, h, kind, mips;
        size_t bytes;
    } chains[] = {
        {64, 64, 1, 7, 2744},
        {64, 64, 5, 7, 4096 + 1024 + 256 + 64 + 16 * 3},
        {16, 4, 3, 5, 64 + 32 + 16 + 16 + 16},
        {6, 6, 1, 3, 32 + 8 + 8},
    };
    for (const Chain& c : chains) {
        DdsSpec s;
        s.flags |= 0x20000;
        s.caps |= 0x400008;
        s.width = c.w;
        s.height = c.h;
        s.mips = c.mips;
        s.four_cc = Dxt(static_cast<int>(c.kind));
        GraphImage image;
        ASSERT_EQ(LoadBytes(DdsFile(s, Bytes(c.bytes, 0x11)), &image, ReadDdsImage), 0) << c.w;
        EXPECT_EQ(image.mip_count, static_cast<int>(c.mips));
        FreeGraphImage(&image);
        // One byte fewer has to fail, which shows that the loader counts the whole chain and not
        // just the first level.
        EXPECT_EQ(LoadBytes(DdsFile(s, Bytes(c.bytes - 1, 0x11)), &image, ReadDdsImage), -1);
    }
}

TEST(ImageDds, UncompressedKindsAndRefusals) {
    DdsSpec code;  // four-character code 21 alone: A8R8G8B8
    code.four_cc = 21;
    code.width = 2;
    code.height = 1;
    GraphImage image;
    ASSERT_EQ(LoadBytes(DdsFile(code, {1, 2, 3, 4, 5, 6, 7, 8}), &image, ReadDdsImage), 0);
    EXPECT_EQ(image.format.alpha_mask, 0xFF000000u);
    EXPECT_EQ(image.format.block_compression, kBlockNone);
    EXPECT_EQ(image.pitch, 8);
    EXPECT_EQ(GetGraphImagePixel(&image, 1, 0), 0x08070605u);
    FreeGraphImage(&image);

    DdsSpec masks;  // RGB flag with 565 masks and a padded pitch, two levels
    masks.pf_flags = 0x40;
    masks.bits = 16;
    masks.masks[0] = 0xF800;
    masks.masks[1] = 0x07E0;
    masks.masks[2] = 0x001F;
    masks.flags |= 0x8 | 0x20000;
    masks.caps |= 0x400008;
    masks.width = 2;
    masks.height = 2;
    masks.pitch = 6;
    masks.mips = 2;
    // Two rows of 6 bytes, each two 16-bit pixels and 2 bytes of padding, then the 1 x 1 second
    // level in 2 bytes. The padded pitch applies to the first level alone.
    Bytes data = {0xFF, 0xFF, 0, 0, 0, 0, 0x1F, 0, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(LoadBytes(DdsFile(masks, data), &image, ReadDdsImage), 0);
    EXPECT_EQ(image.pitch, 6);
    EXPECT_EQ(image.mip_count, 2);
    // White 0xFFFF reads as F8 FC F8, because 5 and 6-bit channels are moved up and their low bits
    // left 0.
    EXPECT_EQ(Rgb(image, 0, 0), 0xF8FCF8u);
    EXPECT_EQ(Rgb(image, 0, 1), 0x0000F8u);
    FreeGraphImage(&image);
    // The missing byte belongs to the second level, so the first level alone does not make the
    // file acceptable.
    data.pop_back();
    EXPECT_EQ(LoadBytes(DdsFile(masks, data), &image, ReadDdsImage), -1);

    DdsSpec zero_pitch = masks;
    zero_pitch.pitch = 0;
    DdsSpec zero_bits = masks;
    zero_bits.flags &= ~0x8u;
    zero_bits.bits = 0;
    DdsSpec unknown;
    unknown.four_cc = 0x31545842;  // "BXT1"
    DdsSpec none;
    none.pf_flags = 0;
    // A 2 x 2 picture has two levels at most, so a count of 40 cannot be true.
    DdsSpec too_many = masks;
    too_many.mips = 40;
    DdsSpec huge;
    huge.four_cc = Dxt(1);
    // 2^36 blocks of 8 bytes would wrap to 0 in 32-bit arithmetic, so the size must be checked
    // without wrapping.
    huge.width = huge.height = 1u << 20;
    for (const DdsSpec* s : {&zero_pitch, &zero_bits, &unknown, &none, &too_many, &huge}) {
        EXPECT_EQ(LoadBytes(DdsFile(*s, Bytes(64, 0)), &image, ReadDdsImage), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    Bytes not_dds = DdsFile(code, {1, 2, 3, 4, 5, 6, 7, 8});
    // The third magic byte does matter, unlike the fourth, which the block test varies freely.
    not_dds[2] = 'X';
    EXPECT_EQ(LoadBytes(not_dds, &image, ReadDdsImage), -1);
}

TEST(ImageLoaders, AlphaFileNames) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"cg\\menu.img", "cg\\menu_a.img"},
        {"title", "title_a"},
        {"dir.d\\file", "dir_a.d\\file"},
        {"", "_a"},
        {"a.b.png", "a.b_a.png"},
        {"\x95\x5C.bmp", "\x95\x5C_a.bmp"},  // a trail byte that looks like a separator
    };
    for (const Case& c : cases) {
        // The buffer must hold the name, the two added characters and the terminator; the names
        // here stay far below 64.
        char out[64];
        MakeAlphaFileName(c.name, out);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

TEST(ImageLoaders, TableFileAndMemoryEntryPoints) {
    GraphImage image;
    // Filled with junk first, so the zero width and null pixels below prove that a failed load
    // resets the structure.
    std::memset(&image, 0x33, sizeof(image));
    EXPECT_EQ(LoadBytes(Bytes{1, 2, 3, 4, 5}, &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);

    auto index = [](int x, int y) { return uint32_t{kIndex[y][x]}; };
    std::vector<uint32_t> pal = Palette();
    pal.resize(256);
    Bytes bmp = BmpFile(8, 0, kW, kH, pal, BmpRows(8, true, index));
    Bytes bgra = BgraFile(0x08080808, 1, 1, {0, 0, 0, 0x40});

    // From memory, mirrored on load.
    GraphImage result{};
    ASSERT_EQ(LoadGraphImageFile(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, &result, 1),
              0);
    // The stored top row 1 2 3 must come out as 3 2 1.
    EXPECT_EQ(RawPixel(result, 0, 0), 3u);
    EXPECT_EQ(RawPixel(result, 2, 0), 1u);
    FreeGraphImage(&result);

    // From a file whose name says nothing of its kind, with and without its alpha companion.
    auto write = [](const char* name, const Bytes& b) {
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
    // BMP data under a .png name: the content has to decide the loader.
    write("pic.png", bmp);
    GraphImage alpha{};
    // A result of 1 means that the picture loaded but no companion was found, so only the picture
    // is freed. With pic_a.png present the result is 0 and both need freeing.
    ASSERT_EQ(LoadGraphImageWithAlpha("pic.png", nullptr, 0, 0, nullptr, 0, 0, &result, &alpha, 0),
              1);
    ExpectPicture(result, "file");
    FreeGraphImage(&result);
    write("pic_a.png", bgra);
    ASSERT_EQ(LoadGraphImageWithAlpha("pic.png", nullptr, 0, 0, nullptr, 0, 0, &result, &alpha, 0),
              0);
    EXPECT_EQ(RawPixel(alpha, 0, 0), 0x40000000u);
    FreeGraphImage(&result);
    FreeGraphImage(&alpha);
    ASSERT_EQ(
        LoadGraphImageWithAlpha(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, bgra.data(),
                                static_cast<int>(bgra.size()), 1, &result, &alpha, 0),
        0);
    FreeGraphImage(&result);
    FreeGraphImage(&alpha);
    // Without the main picture the result is -1, not 1, so a missing picture is kept apart from a
    // missing companion.
    EXPECT_EQ(
        LoadGraphImageWithAlpha("missing.bmp", nullptr, 0, 0, nullptr, 0, 0, &result, &alpha, 0),
        -1);

    // The DIB hand-over of an 8-bit picture whose rows are already DIB rows shares its block.
    BITMAPINFO* header = nullptr;
    void* bits = nullptr;
    ASSERT_EQ(LoadGraphImageCore(nullptr, bmp.data(), static_cast<int>(bmp.size()), 1, 1, 0,
                                 &result, &header, &bits),
              0);
    ASSERT_NE(header, nullptr);
    // The block begins with index 1, the left pixel of the top row; the bottom row would begin
    // with 3.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 1);
    // The caller owns the pixel block and the header separately. As the block is shared with the
    // picture, it is released here and the picture is not freed as well.
    FreeMemory(bits);
    FreeMemory(header);
}
