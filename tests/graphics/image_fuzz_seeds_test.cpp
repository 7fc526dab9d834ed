// The fuzz targets' seed pictures are made here. Set DORIZ_WRITE_IMAGE_SEEDS=1 to (re)write
// them into fuzz/corpus/image_<kind>/ and fuzz/corpus/graph_file/; every run checks that the
// committed seeds still load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fuzz/graph_file_input.h"
#include "library/pictures/png_jpeg_loaders.h"
#include "tests/graphics/image_writers.h"

using namespace pictures_test;

namespace {

using SeedSet = std::map<std::string, Bytes>;

// The outer key is a kind: it picks the loader in LoaderOf and names the corpus directory
// image_<kind>. The inner key is the file name. A new kind therefore needs a loader there too, or
// its seeds load without a named one.
std::map<std::string, SeedSet> MakeSeeds() {
    std::map<std::string, SeedSet> seeds;
    // Rows of three indices padded to four bytes. The height of 2 below is positive, so the rows
    // are stored bottom-up and 1 2 3 is the bottom row.
    Bytes rows8 = {1, 2, 3, 0, 3, 0, 1, 0};
    std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    seeds["bmp"]["pal8.bmp"] = BmpFile(8, 0, 3, 2, pal, rows8);
    seeds["bmp"]["rgb24.bmp"] = BmpFile(24, 0, 2, -2, {}, Bytes(16, 0x7F));
    // The pairs decode as two 3s, one 0, end of row; then a literal of three indices 1 2 3 with a
    // pad byte, because literals keep to even lengths; then 0 1, the end of the picture.
    seeds["bmp"]["rle8.bmp"] = BmpFile(8, 1, 3, 2, pal, {2, 3, 1, 0, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1});
    seeds["bmp"]["rle4.bmp"] = BmpFile(4, 2, 3, -2, pal, {3, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 1});
    // With compression 3 the colour list carries the red, green and blue masks, not a palette.
    seeds["bmp"]["fields16.bmp"] = BmpFile(16, 3, 2, 2, {0xF800, 0x07E0, 0x1F}, Bytes(8, 0x35));
    seeds["bmp"]["mono.bmp"] = BmpFile(1, 0, 3, 2, {0x112233, 0xAABBCC}, Bytes(8, 0xA0));
    BmpSpec v5;
    v5.header_size = 124;
    v5.bits = 32;
    v5.compression = 3;
    const uint32_t argb_masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    std::memcpy(v5.masks, argb_masks, sizeof(argb_masks));
    Bytes argb_rows;
    // Six pixels fill the spec's default 3 x 2 picture. Their top bytes mix 0, partial and full
    // alpha, so the alpha mask has something to tell apart.
    for (uint32_t v : {0x80FF0000u, 0x00123456u, 0xFF00FF00u, 0x400000FFu, 0xFFFFFFFFu, 0u}) {
        Put32(argb_rows, v);
    }
    seeds["bmp"]["v5_alpha32.bmp"] = BmpFileOf(v5, argb_rows);
    BmpSpec v4 = v5;
    v4.header_size = 108;
    v4.bits = 16;
    // Three 16-bit pixels take 6 bytes, padded to 8, so two rows need the 16 bytes given below.
    v4.height = -2;
    const uint32_t nibble_masks[4] = {0x0F00, 0x00F0, 0x000F, 0xF000};
    std::memcpy(v4.masks, nibble_masks, sizeof(nibble_masks));
    seeds["bmp"]["v4_alpha16.bmp"] = BmpFileOf(v4, Bytes(16, 0x9C));
    BmpSpec four_masks = v5;
    four_masks.header_size = 40;
    four_masks.compression = 6;
    seeds["bmp"]["four_masks32.bmp"] = BmpFileOf(four_masks, argb_rows);
    BmpSpec zero_alpha;
    zero_alpha.bits = 32;
    // Here the fourth bytes are all 0, the case in which the loader must treat the picture as
    // opaque instead of wholly transparent.
    seeds["bmp"]["zero_alpha32.bmp"] = BmpFileOf(zero_alpha, Bytes(24, 0x00));
    BmpSpec v5_pal = v5;
    v5_pal.bits = 8;
    v5_pal.compression = 0;
    v5_pal.colours_used = 4;
    v5_pal.palette = pal;
    seeds["bmp"]["v5_pal8_used.bmp"] = BmpFileOf(v5_pal, rows8);
    BmpSpec v5_rle = v5_pal;
    v5_rle.compression = 1;
    seeds["bmp"]["v5_rle8.bmp"] = BmpFileOf(v5_rle, {2, 3, 1, 0, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1});

    seeds["bgra"]["byte.bgra"] = BgraFile(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    Bytes wide;
    for (uint32_t v : {0x1234u, 0x5678u, 0x9ABCu, 0xDEF0u}) Put16(wide, v);
    seeds["bgra"]["word.bgra"] = BgraFile(0x10101010, 1, 1, wide);

    Bytes packets;
    // 0x87 is a run packet of 7 + 1 pixels followed by one 4-byte pixel, so eight packets of 5
    // bytes cover the 8 x 8 picture.
    for (int i = 0; i < 8; ++i) {
        Put8(packets, 0x87);
        Put32(packets, 0xFFFFFFFF);
    }
    seeds["tga"]["white_rle32.tga"] = TgaFile(10, 8, 8, 32, 8, packets, 0, 0, 0, true);
    seeds["tga"]["rgb24.tga"] = TgaFile(2, 2, 2, 24, 0x30, Bytes(12, 0x40));
    // Three map entries stored blue, green, red: black, blue and green. The indices appended to it
    // may thus only be 0 to 2.
    Bytes map = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0};
    Bytes mapped = map;
    for (uint8_t v : {0, 1, 2, 1}) mapped.push_back(v);
    seeds["tga"]["mapped.tga"] = TgaFile(1, 2, 2, 8, 0x20, mapped, 0, 3, 24);
    Bytes mapped_rle = map;
    // 0x81 repeats index 2 twice and 0x01 introduces two raw indices, 0 and 1: four pixels for the
    // 2 x 2 picture.
    for (uint8_t v : {0x81, 2, 0x01, 0, 1}) mapped_rle.push_back(v);
    seeds["tga"]["mapped_rle.tga"] = TgaFile(9, 2, 2, 8, 0x20, mapped_rle, 0, 3, 24);
    seeds["tga"]["rgb16.tga"] = TgaFile(2, 2, 1, 16, 0x20, {0x00, 0xFC, 0x1F, 0x00});
    // The same pixel bytes as rgb16.tga; only the descriptor's low bit differs, which turns the
    // top bit of 0xFC00 and 0x001F into alpha: opaque red, transparent blue.
    seeds["tga"]["alpha16.tga"] = TgaFile(2, 2, 1, 16, 0x21, {0x00, 0xFC, 0x1F, 0x00});
    seeds["tga"]["alpha16_rle.tga"] =
        TgaFile(10, 2, 2, 16, 0x01, {0x81, 0x00, 0xFC, 0x81, 0x1F, 0x00});

    DdsSpec dxt1;
    dxt1.four_cc = Dxt(1);
    dxt1.width = dxt1.height = 8;
    dxt1.flags |= 0x20000;
    dxt1.caps |= 0x400008;
    dxt1.mips = 4;
    // DXT1 spends 8 bytes on a 4 x 4 block. The 8 x 8 level has four blocks, 32 bytes, and the 4,
    // 2 and 1 pixel levels still take a whole block each.
    seeds["dds"]["dxt1_mips.dds"] = DdsFile(dxt1, Bytes(32 + 8 + 8 + 8, 0x5C));
    DdsSpec dxt5;
    dxt5.four_cc = Dxt(5);
    dxt5.width = 6;
    // A width of 6 needs two blocks across, at 16 bytes each for this kind, hence 32 bytes. The
    // DXT2 copy below has the same size.
    seeds["dds"]["dxt5.dds"] = DdsFile(dxt5, Bytes(32, 0xA3));
    DdsSpec dxt2 = dxt5;
    dxt2.four_cc = Dxt(2);
    seeds["dds"]["dxt2.dds"] = DdsFile(dxt2, Bytes(32, 0x3A));
    DdsSpec argb;
    argb.four_cc = 21;
    argb.width = argb.height = 2;
    seeds["dds"]["argb.dds"] = DdsFile(argb, Bytes(16, 0x81));
    DdsSpec masks;
    masks.pf_flags = 0x40;
    masks.bits = 16;
    masks.masks[0] = 0xF800;
    masks.masks[1] = 0x07E0;
    masks.masks[2] = 0x001F;
    masks.width = masks.height = 2;
    seeds["dds"]["rgb565.dds"] = DdsFile(masks, Bytes(8, 0x99));

    PngSpec rgb;
    seeds["png"]["rgb8.png"] = WritePng(rgb);
    PngSpec pal2;
    pal2.colour_type = PNG_COLOR_TYPE_PALETTE;
    pal2.depth = 2;
    pal2.palette_size = 3;
    // Two alpha values for three palette entries: PNG leaves the entries past the end of the list
    // opaque.
    pal2.trns_alpha = {0, 128};
    seeds["png"]["pal2_trns.png"] = WritePng(pal2);
    PngSpec grey16;
    grey16.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    grey16.depth = 16;
    grey16.interlace = true;
    seeds["png"]["ga16_interlaced.png"] = WritePng(grey16);
    PngSpec grey1;
    grey1.colour_type = PNG_COLOR_TYPE_GRAY;
    grey1.depth = 1;
    seeds["png"]["grey1.png"] = WritePng(grey1);
    seeds["png"]["ga8.png"] = WriteGreyPng(3, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA,
                                           {0, 0, 255, 128, 17, 255, 200, 1, 100, 0, 50, 77});
    seeds["png"]["grey2_trns.png"] =
        WriteGreyPng(3, 2, 2, PNG_COLOR_TYPE_GRAY, {0, 1, 2, 3, 2, 1}, 2);
    // 0x0700 and 0x0708 differ from the last argument, 0x0707, in the low byte alone, so comparing
    // samples after cutting them to 8 bits would confuse them.
    seeds["png"]["grey16_trns.png"] = WriteGreyPng(
        3, 2, 16, PNG_COLOR_TYPE_GRAY, {0x0707, 0x0700, 0x0708, 0xFFFF, 0x0000, 0x0707}, 0x0707);

    seeds["jpeg"]["grey.jpg"] = WriteJpeg(9, 7, 1, JCS_GRAYSCALE, 60);
    seeds["jpeg"]["colour.jpg"] = WriteJpeg(17, 9, 3, JCS_RGB, 60);

    // The "table" set repeats the pictures for loading without a named loader. It is keyed by file
    // name alone, so names must differ between kinds; the extensions see to that. Inserting into
    // one map entry leaves references to the others valid.
    for (const char* kind : {"bmp", "tga", "dds", "png", "jpeg", "bgra"}) {
        for (const auto& [name, bytes] : seeds[kind]) seeds["table"][name] = bytes;
    }
    return seeds;
}

// Returns null for "table", which makes LoadBytes find the loader from the bytes alone.
ImageLoader LoaderOf(const std::string& kind) {
    if (kind == "bmp") return ReadBmpImage;
    if (kind == "tga") return ReadTgaImage;
    if (kind == "dds") return ReadDdsImage;
    if (kind == "bgra") return ReadBgraImage;
    if (kind == "png") return ReadPngImage;
    if (kind == "jpeg") return ReadJpegImage;
    return nullptr;
}

// The graph file target's inputs: a picture of each kind, and where its files lie.
SeedSet MakeGraphFileSeeds(std::map<std::string, SeedSet>& pictures) {
    using namespace graph_file_input;
    auto input = [](Where where, int version, const Bytes& picture, const Bytes* alpha) {
        Input in;
        in.where = where;
        in.archive_version = version;
        in.picture = picture;
        in.with_alpha = alpha != nullptr;
        if (alpha) in.alpha = *alpha;
        return Pack(in);
    };
    // The lookups use operator[], which would quietly insert an empty picture for a misspelt name.
    // Such inserts do not move existing entries, so this reference stays good.
    const Bytes& grey = pictures["png"]["grey1.png"];
    SeedSet seeds;
    seeds["png_archive_alpha"] = input(kArchive, 4, pictures["png"]["rgb8.png"], &grey);
    seeds["bmp_plain_alpha"] = input(kPlainFiles, 4, pictures["bmp"]["pal8.bmp"], &grey);
    seeds["jpeg_stored_v1"] = input(kStoredArchive, 1, pictures["jpeg"]["colour.jpg"], nullptr);
    seeds["tga_archive_beside_plain"] =
        input(kArchiveBesidePlainFiles, 2, pictures["tga"]["mapped_rle.tga"], nullptr);
    seeds["dds_archive_v3"] = input(kArchive, 3, pictures["dds"]["dxt5.dds"], nullptr);
    seeds["bgra_plain"] = input(kPlainFiles, 0, pictures["bgra"]["word.bgra"], nullptr);
    // A DXT1 alpha image of the PNG's 5 x 3 pixels: two blocks, the second only partly used.
    DdsSpec alpha_spec;
    alpha_spec.four_cc = Dxt(1);
    alpha_spec.width = 5;
    alpha_spec.height = 3;
    // Each block is two 16-bit end colours, white and black, then four rows of 2-bit indices,
    // lowest bits first. 0x1B gives 3 2 1 0, so the rows run through all four shades.
    const Bytes dxt_alpha = DdsFile(alpha_spec, {0xFF, 0xFF, 0x00, 0x00, 0x1B, 0xE4, 0x4E, 0xB1,
                                                 0xFF, 0xFF, 0x00, 0x00, 0xE4, 0x1B, 0xB1, 0x4E});
    seeds["png_plain_dxt_alpha"] = input(kPlainFiles, 4, pictures["png"]["rgb8.png"], &dxt_alpha);
    return seeds;
}

// Writes the seed when asked, then checks the committed file against it.
void CompareWithCommitted(const std::filesystem::path& file, const Bytes& bytes, bool write) {
    if (write) {
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, which flushes it before the
        // same file is read back below.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as empty and so fails the comparison. The extra parentheses keep this
    // from being parsed as a function declaration.
    Bytes committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(committed, bytes) << file << " differs from what the builders make";
}

}  // namespace

TEST(ImageFuzzSeeds, EverySeedLoadsThroughItsLoader) {
    namespace fs = std::filesystem;
    fs::path corpus = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus";
    // Only the variable's presence counts: a value of 0 also turns writing on.
    bool write = std::getenv("DORIZ_WRITE_IMAGE_SEEDS") != nullptr;
    std::map<std::string, SeedSet> seeds = MakeSeeds();
    for (const auto& [kind, set] : seeds) {
        for (const auto& [name, bytes] : set) {
            GraphImage image;
            // Loading comes before writing, and a failure ends the test, so a seed that does not
            // load never reaches the corpus.
            ASSERT_EQ(LoadBytes(bytes, &image, LoaderOf(kind)), 0) << kind << "/" << name;
            FreeGraphImage(&image);
            CompareWithCommitted(corpus / ("image_" + kind) / name, bytes, write);
        }
    }
    for (const auto& [name, bytes] : MakeGraphFileSeeds(seeds)) {
        graph_file_input::Input input;
        // Unpacking the bytes again shows that Pack and Parse agree. The picture inside is then
        // loaded on its own; its alpha image is not loaded here.
        ASSERT_TRUE(graph_file_input::Parse(bytes.data(), bytes.size(), &input)) << name;
        GraphImage image;
        ASSERT_EQ(LoadBytes(input.picture, &image), 0) << name;
        FreeGraphImage(&image);
        CompareWithCommitted(corpus / "graph_file" / name, bytes, write);
    }
}
