// The draw calls fuzz target's seeds are made here: each kind of extreme argument that once
// overflowed, wrapped a size or ran away, on the device and in software, the sequences that once
// drew wrongly or read past a buffer, and a few ordinary ones. Set DORIZ_WRITE_DRAW_SEEDS=1 to (re)write them into fuzz/corpus/draw_calls/; every
// run checks that the committed seeds are what these make. The fuzz target replays them.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/draw_calls_input.h"

using namespace draw_calls_input;

namespace {

constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;
constexpr uint32_t kWhite = 0xFFFFFF;
const float kNaN = std::nanf("");
const double kNaND = std::nan("");

constexpr uint8_t kDevice32 = 0, kDevice16 = kBits16, kSoftware32 = kSoftware,
                  kSoftware16 = kSoftware | kBits16;

// Printable characters, all different: a string of them has no character cached yet.
std::string Distinct() {
    std::string s;
    for (char c = '!'; c <= '~'; ++c) s += c;
    return s;
}

// Graph positions whose right or bottom edge, or whose source offset, leaves the int range.
Writer GraphPositions(uint8_t mode) {
    Writer w(mode);
    w.Graph(8, 8, 0).Graph(16, 16, 0);
    w.GraphAt(kMin, kMax - 1, 0).GraphAt(kMax, kMax, 0);
    w.Mirrored(kMax - 1, kMax - 1, 0).Mirrored(kMin, kMin, 0);
    w.Stretched(kMin, kMin, kMax, kMax, 0).StretchedF(kNaN, -INFINITY, INFINITY, 1e10f, 0);
    for (int blended = 0; blended < 2; ++blended) {
        if (blended) w.BlendGraph(1, 128, 128);
        w.Part(kMin, kMin, kMax, kMax, 4, 4, 0, 0).Part(kMin, kMin, kMax, kMax, 4, 4, 0, 1);
        w.Part(0, 0, kMin, kMin, 4, 4, 0, 0).Part(kMax - 1, kMax - 1, 0, 0, kMax, kMax, 0, 0);
        w.Part(kMin, 0, kMin, 0, 4, 4, 0, 1).Part(kMax, 5, kMax, 0, kMax, 4, 0, 1);
        w.GraphAt(kMin, kMax - 1, 0);
    }
    w.BlendGraph(kMinusOne, 0, 0);
    w.ScaledPart(kNaN, 0, 1e10f, -1e10f, kMin, kMin, kMax, kMax, 0);
    // On the device text goes through the same graph draws.
    w.DrawTextAt(kMax - 1, kMin, TextArg::Of("a")).DrawTextAt(kMin, kMax - 1, TextArg::Of("ab"));
    return w;
}

Writer Boxes(uint8_t mode) {
    Writer w(mode);
    for (int32_t fill : {0, 1}) {
        w.Rectangle(kMin, kMin, kMin, kMin, kWhite, fill).Rectangle(kMax, kMax, kMax, kMax, kWhite, fill);
        w.Rectangle(kMin, kMin, kMax, kMax, kWhite, fill).Rectangle(kMax, kMax, kMin, kMin, kWhite, fill);
        w.Rectangle(kMin, 10, kMin + 1, 20, kWhite, fill).Rectangle(10, kMax - 1, 20, kMax, kWhite, fill);
    }
    w.Clear(0, 0, kMax, kMax).Clear(kMax, kMax, kMin, kMin);
    return w;
}

Writer Lines(uint8_t mode) {
    Writer w(mode);
    for (int32_t thickness : {1, 0, kMin}) {
        w.Segment(kMin, kMin, kMax, kMin, kWhite, thickness);
        w.Segment(kMin, kMin, kMin, kMax, kWhite, thickness);
        w.Segment(kMax, kMax, kMax, kMax, kWhite, thickness);
    }
    w.Segment(kMin, kMin, kMax, kMax, kWhite, 3).Segment(0, 0, kMax, kMax, kWhite, kMax);
    w.ThickSegment(kMin, kMax, kMax, kMin, kWhite, kMax).ThickSegment(5, 5, 5, 5, kWhite, 9);
    const std::vector<std::array<float, 4>> odd = {
        {kNaN, 0, 0, 0}, {INFINITY, -INFINITY, 1e10f, -1e10f}, {-1e10f, 1e10f, kNaN, 1e-40f}};
    w.Vertices(odd, 0xFF8040C0u, -1, 4, kOtherFront).Vertices(odd, 0x80FFFFFFu, -1, 5, kOtherFront);
    return w;
}

// Four fonts: plain, antialiased, edged, antialiased and edged.
Writer& FourFonts(Writer& w) {
    return w.Font(nullptr, 16, 6, 0, -1, -1, 0)
        .Font(nullptr, 16, 6, 2, -1, -1, 0)
        .Font(nullptr, 16, 6, 1, -1, 2, 0)
        .Font(nullptr, 16, 6, 3, -1, 2, 0);
}

Writer TextPositions(uint8_t mode) {
    Writer w(mode);
    FourFonts(w);
    for (uint8_t font : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{kDefaultFont}}) {
        for (int32_t vertical : {0, 1}) {
            w.DrawText(kMax - 1, kMin, TextArg::Of("a"), font, vertical);
            w.DrawText(kMin, kMax - 1, TextArg::Of("ab"), font, vertical);
        }
    }
    w.DrawDecimalAt(kMax, kMax, DBL_MAX, 5).DrawDecimalToHandle(kMax, kMax, -DBL_MAX, 5, 2);
    w.Target(kFrontScreen).DrawText(kMax - 1, kMin, TextArg::Of("a"), 0, 0);
    w.DrawText(kMax - 1, kMin, TextArg::Of("a"), 3, 1).DrawTextAt(kMax, kMax, TextArg::Of("a"));
    w.Target(kBackScreen).Blend(3, 128).DrawText(kMax - 1, kMin, TextArg::Of("a"), 2, 0);
    w.TextByCache(false, 1, TextArg::Of("ab"), kMax - 1, kMin, 1);
    return w;
}

Writer ScaledVerticalText(uint8_t mode) {
    Writer w(mode);
    w.Font(nullptr, 16, 6, 1, -1, 2, 0);
    const double scales[] = {kNaND, INFINITY, -INFINITY, DBL_MAX, -1e300, 1e10, 1e-40, 0};
    for (double s : scales) {
        for (uint8_t font : {uint8_t{kDefaultFont}, uint8_t{0}}) {
            TextCoreCall c;
            c.mode = 1;
            c.x = c.y = 10;
            c.scaled = 1;
            c.x_scale = s;
            c.vertical = 1;
            c.text = TextArg::Of("ab");
            c.font = font;
            w.TextCore(c);
            c.x_scale = 1;
            c.y_scale = s;
            w.TextCore(c);
        }
    }
    return w;
}

Writer FontSpacing(uint8_t mode) {
    Writer w(mode);
    w.Font(nullptr, 16, 6, 0, -1, -1, 0).Font(nullptr, 16, 6, 2, -1, -1, 0);
    for (int32_t spacing : {kMax, kMin}) {
        for (uint8_t font : {uint8_t{0}, uint8_t{1}, uint8_t{kDefaultFont}}) {
            w.FontSpace(spacing, font);
            w.DrawText(10, 10, TextArg::Of("abc"), font, 0).DrawText(10, 10, TextArg::Of("abc"), font, 1);
            TextCoreCall measure;
            measure.text = TextArg::Of("abc");
            measure.font = font;
            w.TextCore(measure);
        }
        w.DrawTextAt(10, 10, TextArg::Of("xyz")).DrawIntegerAt(10, 10, kMin, 10);
    }
    return w;
}

// Strings of odd length over 256 bytes: their glyph keys lie past an odd number of bytes.
Writer OddLongText(uint8_t mode) {
    Writer w(mode);
    w.Font(nullptr, 12, 6, 2, -1, -1, 0);
    w.DrawTextAt(0, 0, TextArg::Repeat(Distinct(), 257));
    w.DrawText(0, 20, TextArg::Repeat(Distinct(), 259), 0, 0);
    w.DrawText(0, 0, TextArg::Repeat(Distinct(), 301), 0, 1);
    TextCoreCall measure;
    measure.text = TextArg::Repeat(Distinct(), 511);
    w.TextCore(measure);
    return w;
}

// Vertex lists whose work list no 32-bit size holds (the strings that wrap are a gigabyte and
// more: the text tests have them).
Writer WrappedSizes(uint8_t mode) {
    Writer w(mode);
    w.Graph(8, 8, 0);
    const std::vector<std::array<float, 4>> triangle = {{0, 0, 0, 0}, {10, 0, 1, 0}, {0, 10, 0, 1}};
    w.Vertices(triangle, 0xFFFFFFFFu, kWrapCount, 4, 0);
    w.Vertices(triangle, 0xFFFFFFFFu, kMax, 5, kOtherFront);
    w.Vertices(triangle, 0xFFFFFFFFu, kMax - 1, 4, 0, 1);
    return w;
}

Writer FontParameters(uint8_t mode) {
    Writer w(mode);
    w.Font(nullptr, kMin, 6, 0, -1, -1, 0)
        .Font(nullptr, 16, kMax, 0, -1, -1, 0)
        .Font(nullptr, 16, 6, 1, -1, kMax, 0)
        .Font(nullptr, 16, 6, 3, -1, kMax, 0)
        .Font(nullptr, kMax, kMax, kMax, kMax, kMax, kMax)
        .Font(nullptr, kMin, kMin, kMin, kMin, kMin, kMin)
        .Font(nullptr, 0, 0, 0, 0, 0, 0)
        .Font("", -5, -7, 2, 3, 1, 1);
    for (uint8_t font = 0; font < 8; ++font) {
        w.DrawText(10, 10, TextArg::Of("ab"), font, 0).DrawText(10, 10, TextArg::Of("ab"), font, 1);
        w.FontState(font);
    }
    w.DefaultFont(2, kMin, kMax).DrawTextAt(10, 10, TextArg::Of("ab"));
    w.DefaultFont(0, kMax, 0).DrawTextAt(10, 10, TextArg::Of("ab"));
    return w;
}

Writer DecimalDigits(uint8_t mode) {
    Writer w(mode);
    w.DrawDecimalAt(5, 5, 1.5, kMax).DrawDecimalToHandle(5, 5, 1.5, kMax, kDefaultFont);
    w.DrawDecimalAt(5, 5, -DBL_MAX, 300).DrawDecimalAt(5, 5, kNaND, kMin);
    w.DrawDecimalAt(5, 5, 1e-300, 400).DrawIntegerAt(5, 5, kMin, 2).DrawIntegerAt(kMax, kMax, kMin, kMin);
    return w;
}

// Ordinary use: graphs of each kind drawn each way, into the screen and into a graph.
Writer OrdinaryGraphs(uint8_t mode) {
    Writer w(mode);
    w.Graph(32, 24, kAlphaImage).Graph(64, 64, kDrawable).Graph(40, 30, kColorKey | kMirror);
    w.DivGraph(64, 48, kAlphaImage | kAlphaChannel, 2, 2, 32, 24);
    w.Graph(20, 20, kNotTexture | kBits16Graph);
    w.Target(1).Clear().GraphAt(3, 4, 0).Rectangle(1, 1, 30, 30, 0x00FF00, 0);
    w.Target(kBackScreen).Clip(10, 10, 300, 200);
    w.GraphAt(20, 20, 0).Stretched(50, 40, 10, 90, 1).StretchedF(100.5f, 20.25f, 180.75f, 60, 2);
    w.Mirrored(200, 20, 3).Part(30, 100, 4, 4, 16, 16, 4, 0).Part(60, 100, 4, 4, 16, 16, 5, 1);
    w.ScaledPart(100, 100, 160, 140, 2, 2, 20, 20, 0);
    w.Quad({200, 100, 260, 110, 250, 170, 190, 160}, 1);
    w.Blend(1, 128).Tint(255, 128, 64).GraphAt(120, 60, 0);
    w.Blend(2, 200).Filter(1).Stretched(0, 0, 320, 240, 2);
    w.BlendGraph(1, 64, 128).GraphAt(10, 10, 0).BlendGraph(kMinusOne, 0, 0);
    w.Blend(0, 255).Tint(255, 255, 255).Rectangle(5, 5, 50, 50, 0xFF0000, 1);
    w.Segment(0, 0, 100, 50, 0x0000FF, 1).ThickSegment(10, 200, 300, 150, 0xFFFF00, 5);
    const std::vector<std::array<float, 4>> quad = {
        {10, 10, 0, 0}, {60, 10, 1, 0}, {10, 60, 0, 1}, {60, 60, 1, 1}};
    w.Vertices(quad, 0xFFFFFFFFu, -1, 5, 0, 1).Vertices(quad, 0x80FF8040u, 3, 4, kOtherFront);
    w.TransparentColor(255, 0, 255).ColorValue(12, 34, 56).Graph(16, 16, 0);
    w.DeleteGraph(1).GraphAt(0, 0, 1).Clear(0, 0, 20, 20);
    return w;
}

// Ordinary use: text in fonts of each kind, across and down, measured and blended.
Writer OrdinaryText(uint8_t mode) {
    Writer w(mode);
    FourFonts(w);
    w.Font("IPAGothic", 24, 3, 2, 1, -1, 1);
    w.DrawTextAt(10, 10, TextArg::Of("Hello, 0123")).DrawIntegerAt(10, 30, -12345, 16);
    w.DrawDecimalAt(10, 50, 3.14159, 3).DrawDecimalToHandle(10, 70, -2.5, 1, 2);
    for (uint8_t font = 0; font < 5; ++font) {
        w.DrawText(40 * font, 100, TextArg::Of("Ag\x82\xa0"), font, 0);
        w.DrawText(40 * font, 200, TextArg::Of("Ag"), font, 1);
    }
    w.Blend(1, 128).DrawText(10, 300, TextArg::Of("blend"), 1, 0).DrawText(10, 320, TextArg::Of("xy"), 3, 1);
    w.Blend(3, 255).DrawText(10, 340, TextArg::Of("sub"), 0, 0).Blend(0, 255);
    w.FontSpace(3, 0).DrawText(10, 360, TextArg::Of("wide"), 0, 0);
    TextCoreCall measure;
    measure.text = TextArg::Of("measure me");
    measure.font = 2;
    w.TextCore(measure);
    TextCoreCall scaled;
    scaled.mode = 1;
    scaled.x = 300;
    scaled.y = 20;
    scaled.scaled = 1;
    scaled.x_scale = 2;
    scaled.y_scale = 1.5;
    scaled.text = TextArg::Of("big");
    scaled.to_target = 1;
    scaled.clip = 1;
    w.TextCore(scaled);
    scaled.vertical = 1;
    scaled.clip = 2;
    scaled.clip_rect[2] = scaled.clip_rect[3] = 400;
    w.TextCore(scaled);
    w.TextByCache(true, 0, TextArg::Of("tex"), 300, 300, 0).TextByCache(false, 1, TextArg::Of("mem"), 300, 320, 0);
    w.Clip(0, 0, 100, 100).DrawText(90, 90, TextArg::Of("clipped"), 2, 0);
    w.FontState(4).DeleteFont(4).DrawText(0, 0, TextArg::Of("gone"), 4, 0);
    w.DefaultFont(0, 20, 0).DrawTextAt(10, 400, TextArg::Of("default"));
    return w;
}

// Text blended through a blend graph smaller than the text: the graph draws refuse such a
// graph, text drawn through its work surface must not read past it.
Writer TextOverSmallBlendGraph(uint8_t mode) {
    Writer w(mode);
    w.Graph(4, 4, 0).BlendGraph(0, 64, 128).Blend(1, 128);
    w.DrawTextAt(0, 0, TextArg::Of("Wide text"));
    w.Font(nullptr, 16, 6, 2, -1, -1, 0).Blend(0, 255).DrawText(0, 0, TextArg::Of("Wide"), 0, 1);
    return w;
}

// An edged font whose edge is thousands of pixels wide: its cell is wider than any cache takes,
// and a cache of twenty such cells would take gigabytes.
Writer WideEdge(uint8_t mode) {
    Writer w(mode);
    w.Font(nullptr, 16, 6, 1, -1, 5378, 0).DrawText(0, 0, TextArg::Of("A"), 0, 0);
    return w;
}

// Graphs blitted: direct, alpha and palettized sources (palette entry 0 is the transparent
// colour), transparent flag 0, 1 and 2, whole and with a column clipped, copied over, alpha at
// 128, and drawn onto themselves.
Writer Blits(uint8_t mode) {
    Writer w(mode);
    w.TransparentColor(0, 255, 3);
    w.Graph(12, 5, 0).Graph(12, 5, kAlphaImage).MemoryGraph({kPaletteBmpFile, 12, 5, 3});
    for (int32_t blend : {0, 128}) {
        if (blend) w.Blend(1, blend);
        for (uint8_t g = 0; g < 3; ++g) {
            const int32_t y = 100 + 40 * g + blend / 8;
            w.GraphAt(100, y, g, 1).GraphAt(120, y, g, 0).GraphAt(140, y, g, 2);
            w.Clip(161, 0, 640, 480).GraphAt(160, y, g, 1).Clip(0, 0, 640, 480);
        }
    }
    w.Blend(0, 255).Rectangle(0, 0, 12, 5, kWhite, 1).CopyScreen(0, 0, 12, 5, 2);
    w.GraphAt(200, 100, 2, 1).Clip(201, 0, 640, 480).GraphAt(200, 110, 2, 1).Clip(0, 0, 640, 480);
    // Rows 8 wide drawn onto themselves a pixel over, each way, copied and blended.
    w.Graph(8, 4, kDrawable).Target(3);
    for (int32_t trans : {0, 1}) {
        w.GraphAt(1, 0, 3, trans).GraphAt(-1, 0, 3, trans);
        w.GraphAt(0, 1, 3, trans).GraphAt(0, -1, 3, trans);
    }
    w.Blend(1, 128).GraphAt(1, 0, 3, 1).Stretched(1, 1, 9, 5, 3);
    w.Target(kBackScreen).Blend(0, 255).GraphAt(300, 100, 3, 0);
    return w;
}

// Lines under a draw area: across it shallow and steep, along each edge, through the corners,
// of no length and wholly beside it.
Writer LinesUnderDrawArea(uint8_t mode) {
    Writer w(mode);
    w.Clip(10, 11, 30, 30);
    const int32_t lines[][4] = {
        {5, 11, 40, 10},  {40, 10, 5, 11},    {5, 29, 40, 30},  {12, 0, 13, 50},  {29, 50, 28, 0},
        {10, 11, 29, 11}, {10, 29, 29, 29},   {10, 11, 10, 29}, {29, 11, 29, 29}, {0, 0, 40, 40},
        {40, 0, 0, 40},   {15, 15, 15, 15},   {0, 5, 40, 5},    {0, 40, 40, 40},  {5, 16, 16, 5},
        {9, 10, 31, 31},  {-100, 20, 100, 21}};
    for (const auto& l : lines) w.Segment(l[0], l[1], l[2], l[3], kWhite, 1);
    w.Rectangle(5, 11, 40, 10, kWhite, 0).Rectangle(9, 10, 31, 31, kWhite, 0);
    w.Blend(1, 128).Segment(5, 11, 40, 10, kWhite, 1).Segment(12, 0, 13, 50, kWhite, 1);
    return w;
}

// Fills of rows 2051, 2055 and 3003 pixels wide (3 more than a multiple of 4, past 2048):
// FillGraph, filled boxes copied and at alpha 255, and the graphs' ends drawn.
Writer WideFills(uint8_t mode) {
    Writer w(mode);
    uint8_t g = 0;
    for (int width : {2051, 2055, 3003}) {
        w.Graph(width, 2, kDrawable | kBits16Graph).FillGraph(g, 255, 0, 255, 255);
        w.Target(g).Rectangle(0, 0, width, 2, 0x00FF00, 1);
        w.Blend(1, 255).Rectangle(0, 0, width, 1, 0xFF00FF, 1).Blend(0, 255);
        w.Clear().Target(kBackScreen).GraphAt(8 - width, 10 + 4 * g, g, 0);
        ++g;
    }
    return w;
}

// Graphs from picture files in memory: palettized, DXT1, 3 and 5 (of sides 4 and not), with an
// alpha file of the same size and of another, mirrored, and made again into a graph.
Writer MemoryFiles(uint8_t mode) {
    Writer w(mode);
    const PictureFile alpha8{kPaletteBmpFile, 8, 8, 9}, alpha3{kPaletteBmpFile, 3, 3, 9};
    w.MemoryGraph({kPaletteBmpFile, 8, 8, 1})
        .MemoryGraph({kPaletteBmpFile, 8, 8, 2}, false, &alpha8);
    w.MemoryGraph({kPaletteBmpFile, 8, 8, 3}, true, &alpha3);
    w.MemoryGraph({kDxt1File, 8, 4, 4}).MemoryGraph({kDxt3File, 8, 4, 5});
    w.MemoryGraph({kDxt5File, 8, 4, 6}).MemoryGraph({kDxt1File, 5, 3, 7}, true);
    w.MemoryGraph({kDxt5File, 12, 8, 8}, false, &alpha8);
    for (uint8_t g = 0; g < 7; ++g) {
        w.GraphAt(20 * g, 0, g, 0).GraphAt(20 * g, 20, g, 1);
        w.Clip(20 * g + 1, 40, 640, 480).GraphAt(20 * g, 40, g, 1).Clip(0, 0, 640, 480);
    }
    w.Blend(1, 128).GraphAt(0, 60, 3, 1).Stretched(0, 80, 30, 95, 5).Blend(0, 255);
    w.MemoryGraph({kDxt1File, 8, 8, 10}, false, nullptr, 0);
    w.MemoryGraph({kPaletteBmpFile, 8, 8, 11}, false, &alpha8, 1);
    w.MemoryGraph({kPaletteBmpFile, 8, 8, 12}, true, &alpha3, 1);
    w.MemoryGraph({kPaletteBmpFile, 16, 8, 13}, false, nullptr, 0);
    w.GraphAt(200, 0, 0, 1).GraphAt(220, 0, 1, 1);
    return w;
}

// DXT alpha images beside plain pictures (mirrored, made again, of a size that is not a
// multiple of 4) and beside a DXT picture.
Writer DxtAlphaImages(uint8_t mode) {
    Writer w(mode);
    const PictureFile alpha16{kDxt1File, 16, 4, 9}, alpha5{kDxt5File, 5, 3, 9};
    w.MemoryGraph({kPaletteBmpFile, 16, 4, 1}, false, &alpha16);
    w.MemoryGraph({kPaletteBmpFile, 16, 4, 2}, true, &alpha16);
    w.MemoryGraph({kPaletteBmpFile, 5, 3, 3}, false, &alpha5);
    w.MemoryGraph({kDxt3File, 16, 4, 4}, false, &alpha16);
    w.MemoryGraph({kPaletteBmpFile, 16, 4, 5}, true, &alpha16, 0);
    for (uint8_t g = 0; g < 4; ++g) w.GraphAt(20 * g, 0, g, 0).GraphAt(20 * g, 20, g, 1);
    return w;
}

// A DXT1 picture as wide as the screen, whose textures are split into tiles across and down.
Writer ScreenWideDxt(uint8_t mode) {
    Writer w(mode);
    w.MemoryGraph({kDxt1File, 640, 480, 14}).GraphAt(0, 0, 0, 0).GraphAt(-512, 0, 0, 1);
    return w;
}

// A blend graph set at parameter 255 and cleared again before a graph is drawn, and one drawn
// through it first.
Writer BlendGraphCleared(uint8_t mode) {
    Writer w(mode);
    w.Graph(64, 64, 0).Graph(32, 32, 0);
    w.BlendGraph(0, 255, 128).BlendGraph(kMinusOne, 0, 0).GraphAt(100, 100, 1);
    w.BlendGraph(0, 255, 128).GraphAt(200, 100, 1).BlendGraph(kMinusOne, 0, 0).GraphAt(300, 100, 1);
    w.Rectangle(0, 0, 10, 10, kWhite, 1).GraphAt(400, 100, 1);
    return w;
}

// Every text call with no text, through both caches.
Writer NullTexts(uint8_t mode) {
    Writer w(mode);
    w.Font(nullptr, 16, 6, 0, -1, -1, 0);
    for (uint8_t font : {uint8_t{0}, uint8_t{kDefaultFont}}) {
        w.TextByCache(true, font, TextArg::Null(), 10, 10, 0);
        w.TextByCache(false, font, TextArg::Null(), 10, 10, 1);
        w.DrawText(10, 10, TextArg::Null(), font, 0);
        TextCoreCall c;
        c.text = TextArg::Null();
        c.font = font;
        w.TextCore(c);
    }
    w.DrawTextAt(10, 10, TextArg::Null());
    return w;
}

std::map<std::string, Writer> MakeSeeds() {
    constexpr uint8_t kSmallDevice = kDevice16 | kSmallTextures | kNoBlendOp;
    return {
        {"graph_positions_device", GraphPositions(kDevice32)},
        {"graph_positions_software", GraphPositions(kSoftware16)},
        {"boxes_device", Boxes(kDevice16)},
        {"boxes_software", Boxes(kSoftware32)},
        {"lines_device", Lines(kDevice32)},
        {"lines_software", Lines(kSoftware16)},
        {"text_positions_device", TextPositions(kDevice16)},
        {"text_positions_software", TextPositions(kSoftware32)},
        {"scaled_vertical_text_device", ScaledVerticalText(kDevice32)},
        {"font_spacing_device", FontSpacing(kDevice32)},
        {"font_spacing_software", FontSpacing(kSoftware16)},
        {"odd_long_text_device", OddLongText(kDevice16)},
        {"odd_long_text_software", OddLongText(kSoftware32)},
        {"wrapped_sizes_device", WrappedSizes(kDevice32)},
        {"font_parameters_device", FontParameters(kDevice16)},
        {"font_parameters_software", FontParameters(kSoftware32)},
        {"decimal_digits_device", DecimalDigits(kDevice32)},
        {"decimal_digits_software", DecimalDigits(kSoftware16)},
        {"text_over_small_blend_graph_software", TextOverSmallBlendGraph(kSoftware16)},
        {"text_over_small_blend_graph_device", TextOverSmallBlendGraph(kDevice32)},
        {"wide_font_edge_device", WideEdge(kDevice32)},
        {"ordinary_graphs_device", OrdinaryGraphs(kDevice32)},
        {"ordinary_graphs_small_textures", OrdinaryGraphs(kSmallDevice)},
        {"ordinary_graphs_software", OrdinaryGraphs(kSoftware16)},
        {"ordinary_text_device", OrdinaryText(kDevice16)},
        {"ordinary_text_software", OrdinaryText(kSoftware32)},
        {"ordinary_text_small_textures", OrdinaryText(kSmallDevice)},
        {"blits_software16", Blits(kSoftware16)},
        {"blits_software32", Blits(kSoftware32)},
        {"blits_device16", Blits(kDevice16)},
        {"lines_under_draw_area_software", LinesUnderDrawArea(kSoftware16)},
        {"lines_under_draw_area_device", LinesUnderDrawArea(kDevice32)},
        {"wide_fills_software16", WideFills(kSoftware16)},
        {"wide_fills_software32", WideFills(kSoftware32)},
        {"wide_fills_device", WideFills(kDevice16)},
        {"memory_files_software16", MemoryFiles(kSoftware16)},
        {"memory_files_software32", MemoryFiles(kSoftware32)},
        {"memory_files_device", MemoryFiles(kDevice32)},
        {"screen_wide_dxt_device", ScreenWideDxt(kDevice32)},
        {"dxt_alpha_images_software16", DxtAlphaImages(kSoftware16)},
        {"dxt_alpha_images_device", DxtAlphaImages(kDevice32)},
        {"blend_graph_cleared_device16", BlendGraphCleared(kDevice16)},
        {"blend_graph_cleared_device32", BlendGraphCleared(kDevice32)},
        {"null_texts_device", NullTexts(kDevice32)},
        {"null_texts_software", NullTexts(kSoftware16)},
    };
}

}  // namespace

TEST(DrawFuzzSeeds, CommittedSeedsAreWhatTheWritersMake) {
    namespace fs = std::filesystem;
    const fs::path corpus = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "draw_calls";
    const bool write = std::getenv("DORIZ_WRITE_DRAW_SEEDS") != nullptr;
    for (const auto& [name, writer] : MakeSeeds()) {
        // A seed cut short by the target's limit would lose its last calls.
        EXPECT_LE(writer.Calls(), kMaxCalls) << name;
        const std::vector<uint8_t>& bytes = writer.Bytes();
        const fs::path file = corpus / name;
        if (write) {
            fs::create_directories(corpus);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        EXPECT_EQ(committed, bytes) << file << " differs from what the writers make";
    }
}
