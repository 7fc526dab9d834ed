// Soft images and screen pictures through the public interface: pixels set and read back, the
// PNG files they write read back with libpng, pictures of every kind loaded (from an archive
// too), a graph made from a soft image drawn with its alpha, in both graphics modes, and every
// bad argument refused with one log line.
#include "library/doriz.h"
#include "tests/graphics/gfx_fixture.h"
#include "tests/graphics/png_readback.h"

#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <string>
#include <vector>

#include "library/system/archive_writer.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace soft_image_files {
namespace {

// A pattern that reaches 0 and 255 in every channel, alpha included.
uint32_t PatternRgba(int x, int y) {
    // Red sits in the top byte and alpha in the lowest, the order the comparisons below rely on.
    // At (3, 4) the channels come to 155, 227, 59 and 162, so the value is 0x9BE33BA2. The cast
    // comes before each shift because a red of 128 or more shifted by 24 would overflow a signed
    // int.
    return static_cast<uint32_t>((x * 37 + y * 11) % 256) << 24 |
           static_cast<uint32_t>((x * 5 + y * 53) % 256) << 16 |
           static_cast<uint32_t>((x * 101 + y * 3) % 256) << 8 |
           static_cast<uint32_t>((x * 13 + y * 29 + 7) % 256);
}

// Packs a pixel in the PatternRgba layout so that one comparison covers four channels. The -1
// starts make a read that writes nothing come out as 0xFFFFFFFF, next to the failure it reports
// with the coordinates.
uint32_t SoftPixel(int handle, int x, int y) {
    int r = -1, g = -1, b = -1, a = -1;
    EXPECT_EQ(GetSoftImagePixel(handle, x, y, &r, &g, &b, &a), 0) << x << "," << y;
    return static_cast<uint32_t>(r) << 24 | static_cast<uint32_t>(g) << 16 |
           static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(a);
}

// True for a folder as well as a plain file, since only the success of stat counts.
bool FileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

class SoftImageFiles : public GfxTest {
  protected:
    // The test framework calls only this override, so the base set-up has to be called from here,
    // before the window is opened.
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(32);
    }
};

// The sides are odd and unequal, so swapped dimensions or a wrong row length show up in the pixel
// comparisons.
TEST_F(SoftImageFiles, PixelsSetAreReadAndSavedAndLoadedBack) {
    const int image = CreateSoftImage(23, 17);
    ASSERT_GE(image, 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetSoftImageSize(image, &w, &h), 0);
    EXPECT_EQ(w, 23);
    EXPECT_EQ(h, 17);
    // A new image must read as 0 in each channel, alpha included, before the first pixel is set.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(SoftPixel(image, x, y), 0u);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            const uint32_t v = PatternRgba(x, y);
            // Shifts bind tighter than &, so v >> 16 & 255 takes the green byte alone.
            ASSERT_EQ(SetSoftImagePixel(image, x, y, v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255),
                      0);
        }
    // The reading pass starts only after the last write, so a write that spilled into a
    // neighbouring pixel is caught too.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(SoftPixel(image, x, y), PatternRgba(x, y));
    // Each channel pointer may be null on its own.
    int r = -1, a = -1;
    EXPECT_EQ(GetSoftImagePixel(image, 3, 4, &r, nullptr, nullptr, &a), 0);
    EXPECT_EQ(r, static_cast<int>(PatternRgba(3, 4) >> 24));
    EXPECT_EQ(a, static_cast<int>(PatternRgba(3, 4) & 255));
    // With four null pointers the call still succeeds and amounts to a check of the handle and the
    // position.
    EXPECT_EQ(GetSoftImagePixel(image, 3, 4, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(GetSoftImageSize(image, nullptr, &h), 0);

    // A Windows path, in another case than the folder on the disk.
    ASSERT_EQ(mkdir("Shots", 0755), 0);
    // The folder exists only as "Shots", so the save has to turn the backslash and match the name
    // without regard to case.
    ASSERT_EQ(SaveSoftImageFile(image, "shots\\Pattern.png"), 0);
    // Opening the file by its exact name on disk shows it landed in the existing folder. Decoding
    // it apart from the library's own loader keeps a matching error in saving and loading from
    // cancelling out.
    const PngPicture png = ReadPngFile("Shots/Pattern.png");
    ASSERT_TRUE(png.read);
    EXPECT_TRUE(png.has_alpha);
    ASSERT_EQ(png.width, 23);
    ASSERT_EQ(png.height, 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(png.Rgba(x, y), PatternRgba(x, y)) << x << "," << y;

    // Here the file name differs in case as well as the folder.
    const int loaded = LoadSoftImageFile("SHOTS\\pattern.png");
    ASSERT_GE(loaded, 0);
    // The first image is still live, so loading must give out a handle of its own.
    EXPECT_NE(loaded, image);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(SoftPixel(loaded, x, y), PatternRgba(x, y));
    EXPECT_EQ(ReleaseSoftImage(loaded), 0);
    EXPECT_EQ(ReleaseSoftImage(image), 0);
}

// Every kind of picture comes in as 32 bits with alpha: an opaque one at alpha 255.
TEST_F(SoftImageFiles, PicturesOfEveryKindLoadWithTheirAlpha) {
    WriteFile("rgb.png", PngOf(9, 7, false, PatternRgba));
    WriteFile("rgba.png", PngOf(9, 7, true, PatternRgba));
    // These five entries are what the expected colours for palette.png are worked out from further
    // down.
    pictures_test::PngSpec palette;
    palette.width = 9;
    palette.height = 7;
    palette.colour_type = PNG_COLOR_TYPE_PALETTE;
    palette.palette_size = 5;
    WriteFile("palette.png", pictures_test::WritePng(palette));
    // A picture with a companion "_a" picture, whose red is the alpha.
    WriteFile("pair.png", PngOf(9, 7, false, PatternRgba));
    // Red runs from 0 to 8 * 28 + 6 = 230 and so fits its byte. Green and blue are the constants
    // 0x12 and 0x34, so a loader that took its alpha from the wrong channel would fail the
    // comparison.
    WriteFile("pair_a.png", PngOf(9, 7, false, [](int x, int y) {
                  return static_cast<uint32_t>(x * 28 + y) << 24 | 0x123456u << 0;
              }));
    // The member is later asked for as "pics\\inside.png": the folder part of the path stands for
    // the archive PICS.DXA, again without regard to case.
    ArchiveWriterEntry member;
    member.name = "INSIDE.PNG";
    member.data = PngOf(9, 7, true, PatternRgba);
    WriteFile("PICS.DXA", BuildArchive({member}, ArchiveWriteOptions{}));

    struct Case {
        const char* path;
        std::function<uint32_t(int, int)> expected;
    };
    // Expected values use the PatternRgba layout. The rgb.png case forces the low byte to 255,
    // because that file carries no alpha of its own.
    const Case cases[] = {
        {"rgb.png", [](int x, int y) { return PatternRgba(x, y) | 0xFF; }},
        {"rgba.png", PatternRgba},
        {"pics\\inside.png", PatternRgba},
        {"palette.png",
         [](int x, int y) {
             // The palette index repeats along the diagonals. At (2, 1) it is 3, which gives red
             // 120, green 165 and blue 36, or 0x78A524FF.
             const uint32_t i = static_cast<uint32_t>(x + y) % 5;
             return (i * 40) << 24 | (255 - i * 30) << 16 | (i * 11 + 3) << 8 | 0xFF;
         }},
        {"pair.png",
         [](int x, int y) {
             // The picture's own low byte is cleared and the companion's red put in its place; at
             // (8, 6) that is 230.
             return (PatternRgba(x, y) & 0xFFFFFF00u) | static_cast<uint32_t>(x * 28 + y);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int image = LoadSoftImageFile(c.path);
        ASSERT_GE(image, 0);
        int w = 0, h = 0;
        EXPECT_EQ(GetSoftImageSize(image, &w, &h), 0);
        EXPECT_EQ(w, 9);
        EXPECT_EQ(h, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(SoftPixel(image, x, y), c.expected(x, y)) << x << "," << y;
    }
}

TEST_F(SoftImageFiles, EveryBadArgumentIsRefusedWithOneLogLine) {
    const int image = CreateSoftImage(4, 3);
    ASSERT_GE(image, 0);
    // A handle that was once valid, for the calls that must notice a release rather than a number
    // never given out.
    const int gone = CreateSoftImage(1, 1);
    ASSERT_EQ(ReleaseSoftImage(gone), 0);
    // A live handle of another kind: the soft image functions must tell it from their own, even
    // though it names something that exists.
    const int graph = MakeDrawableGraph(4, 4);
    ASSERT_GE(graph, 0);
    WriteFile("garbage.png", std::vector<uint8_t>(200, 0x5A));
    // A header, with its checksum, that states a picture beyond the limits.
    std::vector<uint8_t> wide = PngOf(1, 1, false, PatternRgba);
    // A PNG's width is a big-endian number at bytes 16 to 19, after the signature, the chunk
    // length and the chunk type. Only its low two bytes need changing, as the high two are already
    // 0.
    wide[18] = 0x4E;
    wide[19] = 0x20;  // 20000 pixels wide
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from byte 12, and is
    // stored high byte first at byte 29. Left stale, it could get the file refused for the
    // checksum and the size limit would go untested.
    const uLong crc = crc32(0, wide.data() + 12, 17);
    for (int i = 0; i < 4; ++i) wide[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    WriteFile("wide.png", wide);
    WriteFile("locked.png", {1, 2, 3});
    ASSERT_EQ(chmod("locked.png", 0444), 0);
    int v = 0;

    // The calls are kept as functions so that the loop can count log lines around each one.
    // Several arguments lie just past a limit: x 4 and y 3 on the 4 x 3 image, or 641 and 481 on
    // the 640 x 480 screen. 4097 x 4097 has sides well under 16385, so it is the pixel count that
    // must refuse it.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"create 0 wide", [] { return CreateSoftImage(0, 5); }},
        {"create 0 high", [] { return CreateSoftImage(5, 0); }},
        {"create negative", [] { return CreateSoftImage(-1, 5); }},
        {"create INT_MIN", [] { return CreateSoftImage(INT_MIN, INT_MIN); }},
        {"create side too long", [] { return CreateSoftImage(16385, 1); }},
        {"create too many pixels", [] { return CreateSoftImage(4097, 4097); }},
        {"create INT_MAX", [] { return CreateSoftImage(INT_MAX, INT_MAX); }},
        {"load null", [] { return LoadSoftImageFile(nullptr); }},
        {"load missing", [] { return LoadSoftImageFile("missing.png"); }},
        {"load garbage", [] { return LoadSoftImageFile("garbage.png"); }},
        {"load too wide", [] { return LoadSoftImageFile("wide.png"); }},
        {"set released", [&] { return SetSoftImagePixel(gone, 0, 0, 1, 2, 3, 4); }},
        {"set graph handle", [&] { return SetSoftImagePixel(graph, 0, 0, 1, 2, 3, 4); }},
        {"set -1", [] { return SetSoftImagePixel(-1, 0, 0, 1, 2, 3, 4); }},
        {"set INT_MAX", [] { return SetSoftImagePixel(INT_MAX, 0, 0, 1, 2, 3, 4); }},
        {"set x past", [&] { return SetSoftImagePixel(image, 4, 0, 1, 2, 3, 4); }},
        {"set y past", [&] { return SetSoftImagePixel(image, 0, 3, 1, 2, 3, 4); }},
        {"set x negative", [&] { return SetSoftImagePixel(image, -1, 0, 1, 2, 3, 4); }},
        {"set y INT_MIN", [&] { return SetSoftImagePixel(image, 0, INT_MIN, 1, 2, 3, 4); }},
        {"set red 256", [&] { return SetSoftImagePixel(image, 0, 0, 256, 2, 3, 4); }},
        {"set green -1", [&] { return SetSoftImagePixel(image, 0, 0, 1, -1, 3, 4); }},
        {"set blue INT_MAX", [&] { return SetSoftImagePixel(image, 0, 0, 1, 2, INT_MAX, 4); }},
        {"set alpha 256", [&] { return SetSoftImagePixel(image, 0, 0, 1, 2, 3, 256); }},
        {"get released", [&] { return GetSoftImagePixel(gone, 0, 0, &v, &v, &v, &v); }},
        {"get outside", [&] { return GetSoftImagePixel(image, 4, 3, &v, &v, &v, &v); }},
        {"get INT_MAX", [&] { return GetSoftImagePixel(image, INT_MAX, 0, &v, &v, &v, &v); }},
        {"size released", [&] { return GetSoftImageSize(gone, &v, &v); }},
        {"size graph", [&] { return GetSoftImageSize(graph, &v, &v); }},
        {"graph released", [&] { return MakeGraphFromSoftImage(gone); }},
        {"graph -1", [] { return MakeGraphFromSoftImage(-1); }},
        {"save released", [&] { return SaveSoftImageFile(gone, "x.png"); }},
        {"save null path", [&] { return SaveSoftImageFile(image, nullptr); }},
        {"save into a missing folder", [&] { return SaveSoftImageFile(image, "no\\x.png"); }},
        {"save over a read-only file", [&] { return SaveSoftImageFile(image, "locked.png"); }},
        {"screen null path", [] { return SaveScreenPicture(0, 0, 10, 10, nullptr); }},
        {"screen empty", [] { return SaveScreenPicture(10, 10, 10, 20, "s.png"); }},
        {"screen reversed", [] { return SaveScreenPicture(20, 10, 10, 20, "s.png"); }},
        {"screen left past", [] { return SaveScreenPicture(-1, 0, 10, 10, "s.png"); }},
        {"screen right past", [] { return SaveScreenPicture(0, 0, 641, 10, "s.png"); }},
        {"screen bottom past", [] { return SaveScreenPicture(0, 0, 10, 481, "s.png"); }},
        {"screen INT_MIN", [] { return SaveScreenPicture(INT_MIN, INT_MIN, 1, 1, "s.png"); }},
        {"screen INT_MAX", [] { return SaveScreenPicture(0, 0, INT_MAX, INT_MAX, "s.png"); }},
        {"screen into a missing folder",
         [] { return SaveScreenPicture(0, 0, 10, 10, "no\\s.png"); }},
        {"release released", [&] { return ReleaseSoftImage(gone); }},
        {"release graph", [&] { return ReleaseSoftImage(graph); }},
        {"release -1", [] { return ReleaseSoftImage(-1); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Counted afresh before each call, so the check sees just that call's lines: a silent
        // refusal fails it, and so does one logged twice.
        const int before = CountLogLines(LogText());
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(CountLogLines(LogText()), before + 1);
    }
    // A refused save must not leave even an empty file behind.
    EXPECT_FALSE(FileExists("x.png"));
    EXPECT_FALSE(FileExists("s.png"));
    // The out-of-range colours were aimed at this pixel, so it would show a channel stored before
    // the refusal.
    EXPECT_EQ(SoftPixel(image, 0, 0), 0u);
    std::FILE* f = std::fopen("locked.png", "rb");
    ASSERT_NE(f, nullptr);
    uint8_t bytes[8];
    // The buffer is larger than the three bytes written at the start, so a file that was cut short
    // or overwritten gives another count.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, f), 3u);
    std::fclose(f);
}

TEST_F(SoftImageFiles, TheTableGivesOutEverySlotAndThenRefuses) {
    std::vector<int> handles;
    // Filling the table in order puts handles[i] in slot i, which the check on slot 100 depends
    // on.
    for (int i = 0; i < 8192; ++i) {
        const int h = CreateSoftImage(1, 1);
        ASSERT_GE(h, 0) << i;
        handles.push_back(h);
    }
    const int before = CountLogLines(LogText());
    EXPECT_EQ(CreateSoftImage(1, 1), -1);
    EXPECT_EQ(CountLogLines(LogText()), before + 1);
    // A freed slot below the mark is taken again, under a new check value.
    EXPECT_EQ(ReleaseSoftImage(handles[100]), 0);
    const int again = CreateSoftImage(2, 2);
    ASSERT_GE(again, 0);
    // The low 16 bits of a handle are its slot number. The bits above them must change on reuse,
    // or the old handle would reach the new image.
    EXPECT_EQ(again & 0xFFFF, 100);
    EXPECT_NE(again, handles[100]);
    EXPECT_EQ(SetSoftImagePixel(handles[100], 0, 0, 1, 1, 1, 1), -1);
    EXPECT_EQ(ReleaseAllSoftImages(), 0);
    EXPECT_EQ(GetSoftImageSize(again, nullptr, nullptr), -1);
}

// The image is deliberately still held at shut-down, so a count of 0 live blocks means the
// shut-down freed it.
TEST_F(SoftImageFiles, NothingWorksOnAHandleAfterShutDownAndNothingLeaks) {
    const int image = CreateSoftImage(8, 8);
    ASSERT_GE(image, 0);
    ShutDownLibrary();
    EXPECT_EQ(GetSoftImageSize(image, nullptr, nullptr), -1);
    EXPECT_EQ(CountLiveBlocks(), 0);
}

// ---- Drawing: a graph from a soft image, and screen pictures, in both modes and depths.

struct Mode {
    // Non-zero makes device creation fail, which leaves the library drawing in software.
    int software;
    int bits;
};

class ScreenPictures : public GfxTest, public ::testing::WithParamInterface<Mode> {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        // The switch has to be set before the window is opened, since that is when the device is
        // created.
        if (GetParam().software) host::SetSwitch("d3d9.fail.create_device", 1);
        StartWindowed(GetParam().bits);
        // Makes sure the wanted mode is really running; otherwise a device case that fell back to
        // software would test the wrong path and still pass.
        ASSERT_EQ(GetHardwareActiveFlag(), GetParam().software ? 0 : 1);
    }
};

TEST_P(ScreenPictures, AGraphFromASoftImageDrawsWithItsAlpha) {
    // On an opaque blue ground the blue left after the draw measures how much of the ground shows
    // through: 255 minus the alpha.
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 255), 1);
    const int alphas[] = {0, 64, 128, 192, 255};
    const int image = CreateSoftImage(5, 2);
    ASSERT_GE(image, 0);
    // One red row and one green row, so that swapped rows or channels are noticed.
    for (int x = 0; x < 5; ++x) {
        ASSERT_EQ(SetSoftImagePixel(image, x, 0, 255, 0, 0, alphas[x]), 0);
        ASSERT_EQ(SetSoftImagePixel(image, x, 1, 0, 255, 0, alphas[x]), 0);
    }
    const int graph = MakeGraphFromSoftImage(image);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 2);
    // The graph keeps its pixels when the image changes or goes.
    EXPECT_EQ(SetSoftImagePixel(image, 0, 0, 0, 0, 0, 255), 0);
    EXPECT_EQ(ReleaseSoftImage(image), 0);
    SetBlendState(1, 255);
    EXPECT_EQ(DrawGraphAt(10, 10, graph, 1), 0);
    // At 16 bits a channel keeps only 5 or 6 bits, so neighbouring levels lie up to about 8 apart.
    const int tolerance = GetParam().bits == 32 ? 2 : 9;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 2; ++y) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            const uint32_t p = ScreenPixel(10 + x, 10 + y);
            const int a = alphas[x];
            const int r = static_cast<int>(p >> 16 & 255), g = static_cast<int>(p >> 8 & 255),
                      b = static_cast<int>(p & 255);
            // With alpha 64, for instance, the row's own colour should be 64, the other 0 and the
            // blue 191, each within the tolerance.
            EXPECT_NEAR(y == 0 ? r : g, 255 * a / 255, tolerance);
            EXPECT_NEAR(y == 0 ? g : r, 0, tolerance);
            EXPECT_NEAR(b, 255 - a, tolerance);
        }
}

// The picture holds what the screen holds, the draws still pending on the device included;
// a drawable graph as the target gives the graph's picture.
TEST_P(ScreenPictures, AScreenPictureHoldsTheTargetsPixels) {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(10, 20, 30), 1);
    for (int i = 0; i < 12; ++i)
        DrawRectangle(i * 9, i * 5, i * 9 + 40, i * 5 + 23,
                      MakeColorValue(i * 21, 255 - i * 19, (i * 77) % 256), 1);
    DrawRectangle(600, 440, 640, 480, MakeColorValue(255, 255, 255), 1);
    // Both pictures are saved before a screen pixel is read back, so the saving itself has to
    // bring in the pending draws.
    ASSERT_EQ(SaveScreenPicture(3, 2, 130, 90, "part.png"), 0);
    ASSERT_EQ(SaveScreenPicture(0, 0, 640, 480, "SCREEN.PNG"), 0);
    const PngPicture part = ReadPngFile("part.png");
    ASSERT_TRUE(part.read);
    EXPECT_FALSE(part.has_alpha);
    // Right and bottom are exclusive: 130 - 3 = 127 wide and 90 - 2 = 88 high.
    ASSERT_EQ(part.width, 127);
    ASSERT_EQ(part.height, 88);
    // Screen pixels hold no alpha, so they are shifted up a byte and given 255 to match. The match
    // is exact at 16 bits too, because both sides come from the stored screen.
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            ASSERT_EQ(part.Rgba(x, y), ScreenPixel(x + 3, y + 2) << 8 | 0xFF) << x << "," << y;
    const PngPicture whole = ReadPngFile("SCREEN.PNG");
    ASSERT_TRUE(whole.read);
    ASSERT_EQ(whole.width, 640);
    ASSERT_EQ(whole.height, 480);
    const std::vector<uint32_t> screen = ScreenPixels();
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            ASSERT_EQ(whole.Rgba(x, y), screen[y * 640 + x] << 8 | 0xFF) << x << "," << y;
    // Checks the last corner against the white rectangle itself, not against a read-back that
    // could share an error with the save.
    EXPECT_EQ(whole.Rgba(639, 479), 0xFFFFFFFFu);

    // The flag is read when the graph is created, so it is put back straight after.
    SetCreateGraphDrawTargetFlag(1);
    const int target = MakeDrawableGraph(32, 16);
    SetCreateGraphDrawTargetFlag(0);
    ASSERT_GE(target, 0);
    ASSERT_EQ(SelectDrawTarget(target), 0);
    DrawRectangle(0, 0, 32, 16, MakeColorValue(255, 0, 0), 1);
    DrawRectangle(16, 8, 32, 16, MakeColorValue(0, 255, 0), 1);
    // The limits follow the current target: 33 columns would fit the screen but not a graph 32
    // wide.
    EXPECT_EQ(SaveScreenPicture(0, 0, 33, 16, "graph.png"), -1);
    ASSERT_EQ(SaveScreenPicture(0, 0, 32, 16, "graph.png"), 0);
    const PngPicture graph = ReadPngFile("graph.png");
    ASSERT_TRUE(graph.read);
    ASSERT_EQ(graph.width, 32);
    // (15, 7) and (16, 8) lie on either side of the green rectangle's corner, so a picture shifted
    // by one pixel fails. Channels of 0 and 255 come through 16 bits unchanged.
    EXPECT_EQ(graph.Rgba(15, 7), 0xFF0000FFu);
    EXPECT_EQ(graph.Rgba(16, 8), 0x00FF00FFu);
    EXPECT_EQ(graph.Rgba(31, 15), 0x00FF00FFu);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenPictures,
                         ::testing::Values(Mode{0, 32}, Mode{0, 16}, Mode{1, 32}, Mode{1, 16}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             // Gives names such as Device32 and Software16, which must be unique
                             // and free of punctuation for the test framework to accept them.
                             return std::string(info.param.software ? "Software" : "Device") +
                                    std::to_string(info.param.bits);
                         });

}  // namespace
}  // namespace soft_image_files
}  // namespace gfx_test
