/*
 * Feeds PNG and JPEG bytes built in memory to the picture loaders and compares the result pixel by
 * pixel. For PNG the right values are known in advance: WritePng or WriteGreyPng encodes chosen
 * samples, LoadBytes hands the bytes to a reader, and the loaded pixels must equal those samples
 * brought to 8 bits. JPEG loses detail, so ExpectSameAsLibjpeg decodes the same bytes a second
 * time with libjpeg and compares the two results. Files that must be refused give -1 and leave
 * pixels null. A loaded picture is released with FreeGraphImage before its variable takes another
 * file.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <functional>

#include <jpeglib.h>

#include "library/pictures/png_jpeg_loaders.h"
#include "tests/graphics/image_writers.h"
#include "tests/support/process_memory.h"

using namespace pictures_test;
using doriz_test::AddressSpaceCap;
using doriz_test::PeakResidentKib;

namespace {

// A sample brought to 8 bits the way the loader's transformations do.
uint32_t To8(uint32_t v, int depth) {
    // The tests compare for equality, so this has to match the loader to the last bit. The
    // division is exact, because 1, 3, 15 and 255 all divide 255: at 2 bits the sample 1 gives 85
    // (0x55), at 4 bits 8 gives 136 (0x88), and at 8 bits the value is unchanged.
    if (depth == 16) return v >> 8;
    return v * 255 / ((1u << depth) - 1);
}

}  // namespace

// Each combination runs plain and interlaced, and both must give the same pixels. The file's depth
// does not show in the layout: bytes_per_pixel is the number of channels, plus one where a tRNS
// colour adds an alpha.
TEST(ImagePng, ColourTypeAndDepthMatrix) {
    struct Case {
        int colour_type, depth;
        bool trns_colour;
        int bytes_per_pixel;
    } cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, false, 1},       {PNG_COLOR_TYPE_GRAY, 2, false, 1},
        {PNG_COLOR_TYPE_GRAY, 4, false, 1},       {PNG_COLOR_TYPE_GRAY, 8, false, 1},
        {PNG_COLOR_TYPE_GRAY, 16, false, 1},      {PNG_COLOR_TYPE_GRAY, 8, true, 2},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 2}, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 2},
        {PNG_COLOR_TYPE_RGB, 8, false, 3},        {PNG_COLOR_TYPE_RGB, 16, false, 3},
        {PNG_COLOR_TYPE_RGB, 8, true, 4},         {PNG_COLOR_TYPE_RGBA, 8, false, 4},
        {PNG_COLOR_TYPE_RGBA, 16, false, 4},
    };
    for (const Case& c : cases) {
        for (bool interlace : {false, true}) {
            PngSpec s;
            s.colour_type = c.colour_type;
            s.depth = c.depth;
            s.trns_colour = c.trns_colour;
            s.interlace = interlace;
            std::string what = "type " + std::to_string(c.colour_type) + " depth " +
                               std::to_string(c.depth) + (c.trns_colour ? " tRNS" : "") +
                               (interlace ? " interlaced" : "");
            GraphImage image;
            // An ASSERT, since the pixel checks below need a picture to read.
            ASSERT_EQ(LoadBytes(WritePng(s), &image, ReadPngImage), 0) << what;
            ASSERT_EQ(image.format.bytes_per_pixel, c.bytes_per_pixel) << what;
            // Rows are packed without padding: 5 RGB pixels take 15 bytes.
            EXPECT_EQ(image.pitch, s.width * c.bytes_per_pixel) << what;
            bool grey =
                c.colour_type == PNG_COLOR_TYPE_GRAY || c.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x) {
                    // The start value of a is larger than 8 bits can hold, so a four-byte picture
                    // passes the alpha check only if the call really stored an alpha.
                    uint32_t r = 0, g = 0, b = 0, a = 0x1234;
                    GetGraphImagePixelRGBA(&image, x, y, &r, &g, &b, &a);
                    uint32_t er = To8(Sample(x, y, 0, c.depth), c.depth);
                    // A grey file has a single colour sample, and its sample 1, if there is one,
                    // is the alpha. Green and blue must therefore repeat the grey.
                    uint32_t eg = grey ? er : To8(Sample(x, y, 1, c.depth), c.depth);
                    uint32_t eb = grey ? er : To8(Sample(x, y, 2, c.depth), c.depth);
                    EXPECT_EQ(r, er) << what << " " << x << "," << y;
                    EXPECT_EQ(g, eg) << what;
                    EXPECT_EQ(b, eb) << what;
                    // An RGB tRNS colour hides a pixel only when all three samples match it. With
                    // the key 0, 0, 0, pixel (0, 0) holds 0, 5 and 10 and so stays opaque although
                    // its red is 0.
                    if (c.bytes_per_pixel == 4) {
                        uint32_t ea =
                            c.colour_type == PNG_COLOR_TYPE_RGBA
                                ? To8(Sample(x, y, 3, c.depth), c.depth)
                                : (Sample(x, y, 0, 8) || Sample(x, y, 1, 8) || Sample(x, y, 2, 8)
                                       ? 255
                                       : 0);
                        EXPECT_EQ(a, ea) << what;
                    }
                }
            }
            if (c.bytes_per_pixel == 2) {
                // Grey and alpha: the alpha sample, or the tRNS grey (0) transparent.
                for (int y = 0; y < s.height; ++y) {
                    for (int x = 0; x < s.width; ++x) {
                        // In a 5 x 3 picture x * 7 + y * 13 is 0 only at (0, 0), so with a tRNS
                        // grey that pixel alone is expected to be transparent.
                        uint32_t ea = c.trns_colour ? (Sample(x, y, 0, c.depth) ? 255 : 0)
                                                    : To8(Sample(x, y, 1, c.depth), c.depth);
                        EXPECT_EQ(Argb(image, x, y) >> 24, ea) << what << " " << x << "," << y;
                    }
                }
            }
            FreeGraphImage(&image);
        }
    }
}

// Grey with alpha, and grey with a tRNS grey at every depth: the grey in all three colours and
// the alpha kept; a sample equal to the tRNS grey at the file's own depth is transparent and
// every other opaque. Samples of fewer than 8 bits scale up to 255, 16-bit ones down.
TEST(ImagePng, GreyWithAlphaAndGreyWithTransparentSample) {
    struct Case {
        const char* name;
        int depth, colour_type;
        std::vector<uint32_t> samples;  // 3 x 2 pixels, top row first
        // The tRNS grey at the file's own depth, or -1 to write no tRNS chunk.
        int key;
        std::vector<uint32_t> expected;  // 0xAARRGGBB
    };
    // One list serves both depths, because each 16-bit sample below repeats its 8-bit byte (0xC8C8
    // for 0xC8), and keeping the high byte gives the same value.
    const std::vector<uint32_t> grey_alpha = {0x00000000, 0x80FFFFFF, 0xFF111111,
                                              0x01C8C8C8, 0x00646464, 0x4D323232};
    // A transparent pixel still keeps its scaled grey under alpha 0: at 2 bits the key 2 becomes
    // 170, which gives 0x00AAAAAA.
    const Case cases[] = {
        {"grey and alpha, 8 bits",
         8,
         PNG_COLOR_TYPE_GRAY_ALPHA,
         {0, 0, 255, 128, 17, 255, 200, 1, 100, 0, 50, 77},
         -1,
         grey_alpha},
        {"grey and alpha, 16 bits",
         16,
         PNG_COLOR_TYPE_GRAY_ALPHA,
         {0x0000, 0x0000, 0xFFFF, 0x8080, 0x1111, 0xFFFF, 0xC8C8, 0x0101, 0x6464, 0x0000, 0x3232,
          0x4D4D},
         -1,
         grey_alpha},
        {"grey 1 bit, tRNS 1",
         1,
         PNG_COLOR_TYPE_GRAY,
         {1, 0, 1, 0, 0, 1},
         1,
         {0x00FFFFFF, 0xFF000000, 0x00FFFFFF, 0xFF000000, 0xFF000000, 0x00FFFFFF}},
        {"grey 2 bits, tRNS 2",
         2,
         PNG_COLOR_TYPE_GRAY,
         {0, 1, 2, 3, 2, 1},
         2,
         {0xFF000000, 0xFF555555, 0x00AAAAAA, 0xFFFFFFFF, 0x00AAAAAA, 0xFF555555}},
        {"grey 4 bits, tRNS 7",
         4,
         PNG_COLOR_TYPE_GRAY,
         {7, 0, 15, 8, 7, 6},
         7,
         {0x00777777, 0xFF000000, 0xFFFFFFFF, 0xFF888888, 0x00777777, 0xFF666666}},
        {"grey 8 bits, tRNS 0x80",
         8,
         PNG_COLOR_TYPE_GRAY,
         {0x80, 0x7F, 0x81, 0, 0xFF, 0x80},
         0x80,
         {0x00808080, 0xFF7F7F7F, 0xFF818181, 0xFF000000, 0xFFFFFFFF, 0x00808080}},
        // 0x0700 and 0x0708 share the key's high byte, but not its value.
        {"grey 16 bits, tRNS 0x0707",
         16,
         PNG_COLOR_TYPE_GRAY,
         {0x0707, 0x0700, 0x0708, 0xFFFF, 0x0000, 0x0707},
         0x0707,
         {0x00070707, 0xFF070707, 0xFF070707, 0xFFFFFFFF, 0xFF000000, 0x00070707}},
    };
    for (const Case& c : cases) {
        GraphImage image;
        EXPECT_EQ(LoadBytes(WriteGreyPng(3, 2, c.depth, c.colour_type, c.samples, c.key), &image,
                            ReadPngImage),
                  0)
            << c.name;
        // The EXPECT above lets the remaining cases run after a failed load, so a picture without
        // pixels is skipped before anything reads it.
        if (image.pixels == nullptr) continue;
        ASSERT_EQ(image.width, 3) << c.name;
        ASSERT_EQ(image.height, 2) << c.name;
        // Expected values run row by row: i = 4 is the pixel x = 1, y = 1.
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(Argb(image, i % 3, i / 3), c.expected[i]) << c.name << " pixel " << i;
        }
        FreeGraphImage(&image);
    }
}

// Without tRNS a palette picture keeps its indices, unpacked to one byte each and not scaled like
// grey samples. With tRNS the palette is resolved and the pixels come out as four bytes with
// alpha.
TEST(ImagePng, PalettesWithAndWithoutTransparency) {
    for (int depth : {1, 2, 4, 8}) {
        for (bool interlace : {false, true}) {
            PngSpec s;
            s.colour_type = PNG_COLOR_TYPE_PALETTE;
            s.depth = depth;
            // A 1-bit index reaches only entries 0 and 1, so a third colour needs at least 2 bits.
            s.palette_size = depth == 1 ? 2 : 3;
            s.interlace = interlace;
            GraphImage image;
            ASSERT_EQ(LoadBytes(WritePng(s), &image, ReadPngImage), 0) << depth;
            EXPECT_EQ(image.format.bytes_per_pixel, 1);
            EXPECT_EQ(image.pitch, s.width);
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x) {
                    // The formula WritePng uses to choose the index: at x = 4, y = 2 with 3
                    // entries it is 6 % 3 = 0.
                    ASSERT_EQ(RawPixel(image, x, y), static_cast<uint32_t>(x + y) % s.palette_size)
                        << depth;
                }
            }
            EXPECT_EQ(image.format.palette[1][2], 40);  // red of entry 1
            EXPECT_EQ(image.format.palette[1][0], 14);  // blue
            // Entries past the end of the file's palette must be black. The OR of the three bytes
            // is 0 only if each of them is 0.
            for (int i = s.palette_size; i < 256; ++i) {
                ASSERT_EQ(image.format.palette[i][0] | image.format.palette[i][1] |
                              image.format.palette[i][2],
                          0);
            }
            FreeGraphImage(&image);
        }
    }

    PngSpec t;
    t.colour_type = PNG_COLOR_TYPE_PALETTE;
    t.depth = 2;
    t.palette_size = 3;
    // Two alphas for three entries: PNG counts entries past the end of tRNS as opaque. The top row
    // uses entries 0, 1 and 2 at x = 0, 1 and 2, so one row shows a transparent, a half
    // transparent and an opaque entry.
    t.trns_alpha = {0, 128};
    GraphImage image;
    ASSERT_EQ(LoadBytes(WritePng(t), &image, ReadPngImage), 0);
    ASSERT_EQ(image.format.bytes_per_pixel, 4);
    EXPECT_EQ(RawPixel(image, 0, 0) >> 24, 0u);     // entry 0
    EXPECT_EQ(RawPixel(image, 1, 0) >> 24, 128u);   // entry 1
    EXPECT_EQ(RawPixel(image, 2, 0), 0xFF50C319u);  // entry 2, opaque: red 80 green 195 blue 25
    FreeGraphImage(&image);
}

TEST(ImagePng, BrokenFilesFail) {
    Bytes good = WritePng(PngSpec{});
    Bytes bad_crc = good;
    bad_crc[40] ^= 0x55;  // inside the image data
    // Taking 20 bytes off the end removes the 12-byte IEND chunk, the 4-byte checksum of the image
    // data chunk and the last 4 bytes of that data, so the compressed stream ends early.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"cut in the data", Bytes(good.begin(), good.end() - 20)},
        {"damaged data", bad_crc},
    };
    for (const Case& c : cases) {
        GraphImage image;
        EXPECT_EQ(LoadBytes(c.file, &image, ReadPngImage), -1) << c.name;
        EXPECT_EQ(image.pixels, nullptr) << c.name;
    }
}

namespace {

// What libjpeg itself makes of the bytes, rows of width x components.
Bytes DecodeDirectly(const Bytes& file, int* width, int* components) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal error, so only files that libjpeg can
    // decode to the end, if need be with warnings, may be passed in.
    cinfo.err = jpeg_std_error(&err);
    // A cut file makes libjpeg warn. The empty handler keeps those messages out of the test
    // output.
    err.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // Has to come before the output size and component count are read, as it is the call that
    // settles them.
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *components = cinfo.output_components;
    Bytes out(static_cast<size_t>(cinfo.output_width) * cinfo.output_components *
              cinfo.output_height);
    // jpeg_read_scanlines moves output_scanline on by the row it read, so the row address is
    // worked out anew each turn and the loop ends at the picture's height.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) *
                                        cinfo.output_width * cinfo.output_components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// The direct copy is packed with red first, while the picture steps by its pitch and stores blue
// first. A failing ASSERT leaves only this helper, so the calling test still goes on to free the
// picture.
void ExpectSameAsLibjpeg(const Bytes& file, const GraphImage& image) {
    int width = 0, components = 0;
    Bytes direct = DecodeDirectly(file, &width, &components);
    ASSERT_EQ(image.width, width);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* d = &direct[(static_cast<size_t>(y) * width + x) * components];
            const uint8_t* p =
                static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * components;
            if (components == 1) {
                ASSERT_EQ(p[0], d[0]);
            } else {
                ASSERT_EQ(p[0], d[2]);  // blue, green, red in the picture
                ASSERT_EQ(p[1], d[1]);
                ASSERT_EQ(p[2], d[0]);
            }
        }
    }
}

}  // namespace

// A grey JPEG stays at one byte per pixel, its palette mapping a level to itself, as entry 200
// shows. That is why its bytes can be compared with libjpeg's directly.
TEST(ImageJpeg, GreyAndColourMatchLibjpeg) {
    Bytes grey = WriteJpeg(5, 3, 1, JCS_GRAYSCALE);
    GraphImage image;
    ASSERT_EQ(LoadBytes(grey, &image), 0);
    EXPECT_EQ(image.pitch, 5);
    EXPECT_EQ(image.format.bytes_per_pixel, 1);
    EXPECT_EQ(image.format.palette[200][2], 200);
    ExpectSameAsLibjpeg(grey, image);
    FreeGraphImage(&image);

    Bytes colour = WriteJpeg(5, 3, 3, JCS_RGB);
    ASSERT_EQ(LoadBytes(colour, &image, ReadJpegImage), 0);
    EXPECT_EQ(image.pitch, 15);
    EXPECT_EQ(image.format.bytes_per_pixel, 3);
    ExpectSameAsLibjpeg(colour, image);
    FreeGraphImage(&image);
}

// Data that ends early still loads at the full size given in the header, and the part past the cut
// must equal what libjpeg fills in there. Without a usable header the load fails.
TEST(ImageJpeg, TruncatedLoadsEmptyAndFourComponentFail) {
    Bytes colour = WriteJpeg(64, 48, 3, JCS_RGB);
    Bytes cut(colour.begin(), colour.begin() + static_cast<long>(colour.size() * 2 / 3));
    GraphImage image;
    ASSERT_EQ(LoadBytes(cut, &image, ReadJpegImage), 0);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    ExpectSameAsLibjpeg(cut, image);
    FreeGraphImage(&image);

    EXPECT_EQ(LoadBytes({}, &image, ReadJpegImage), -1);
    EXPECT_EQ(LoadBytes({}, &image, ReadPngImage), -1);
    // 30 bytes hold the start marker, the 18-byte JFIF segment and the beginning of a quantization
    // table. The frame header with the size has not been reached.
    EXPECT_EQ(LoadBytes(Bytes(colour.begin(), colour.begin() + 30), &image, ReadJpegImage), -1);

    // This file is complete, so it is refused for its four components and not for damage.
    Bytes cmyk = WriteJpeg(4, 4, 4, JCS_CMYK);
    EXPECT_EQ(LoadBytes(cmyk, &image, ReadJpegImage), -1);
    EXPECT_EQ(image.pixels, nullptr);
}

// A few hundred bytes can declare 65500x65500; a progressive picture's whole coefficient store
// is allocated when decoding starts, so the size is refused before that, costing nothing.
TEST(ImageJpeg, DeclaredSizeBeyondTheLimitsRefusedBeforeDecoding) {
    AddressSpaceCap cap(uint64_t{1} << 30);
    const Bytes colour = WriteJpeg(16, 16, 3, JCS_RGB, 60, true);
    const Bytes grey = WriteJpeg(16, 16, 1, JCS_GRAYSCALE, 60, true);
    // 8192 x 8193 grey and 4096 x 5462 colour both need 67117056 bytes, just over 64 MiB. 16385 x
    // 1 needs only 49155 bytes, so its refusal comes from the length of a side and not from the
    // total.
    const struct {
        const Bytes* file;
        uint16_t width, height;
    } cases[] = {{&colour, 65500, 65500}, {&colour, 16384, 16384}, {&colour, 16385, 1},
                 {&grey, 1, 16385},       {&grey, 8192, 8193},     {&colour, 4096, 5462}};
    for (const auto& c : cases) {
        Bytes file = DeclareJpegSize(*c.file, c.width, c.height);
        // Read after the file is built, so that only the load counts towards the growth, which
        // must stay under 16 MiB.
        long before = PeakResidentKib();
        GraphImage image;
        EXPECT_EQ(LoadBytes(file, &image, ReadJpegImage), -1) << c.width << "x" << c.height;
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_LT(PeakResidentKib() - before, 16 * 1024) << c.width << "x" << c.height;
    }
}

// The cap on libjpeg's working memory leaves room for the largest pictures the limits allow.
TEST(ImageJpeg, LargestAllowedProgressivePicturesLoad) {
    // The grey picture takes 67108864 bytes, exactly 64 MiB, and the colour one 67104768. One more
    // row on either is refused in the test above.
    const struct {
        int width, height, components;
        J_COLOR_SPACE space;
    } cases[] = {{8192, 8192, 1, JCS_GRAYSCALE}, {4096, 5461, 3, JCS_RGB}};
    for (const auto& c : cases) {
        GraphImage image;
        // Progressive, so that libjpeg must hold all coefficients at once; quality 10 keeps the
        // encoded file small.
        ASSERT_EQ(LoadBytes(WriteJpeg(c.width, c.height, c.components, c.space, 10, true), &image,
                            ReadJpegImage),
                  0)
            << c.width << "x" << c.height;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        FreeGraphImage(&image);
    }
}
