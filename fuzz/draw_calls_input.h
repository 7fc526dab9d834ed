// How the draw calls target reads its bytes, and a writer of inputs in the same shape for the
// seeds.
//   byte 0   the screen the library is started on (`Mode` bits)
//   then     calls, each an `Op` byte (taken modulo the count) and its arguments, until the
//            bytes or kMaxCalls run out
// An input makes at most kMaxMadeGraphs graphs of kMaxGraphPixels in all and kMaxMadeFonts fonts,
// and asks for at most kMaxWork pixels (see there); a call past that is skipped.
// Arguments: ints and colours are 4 bytes, floats 4 and doubles 8, all little-endian and taken
// whole, so that any bit pattern (the ends of the range, NaN, infinities) reaches the call.
// A handle is one byte: below 0xF0 the graph or font this input made with that number (modulo
// how many it made), 0xF0-0xF6 one of `Special`, 0xFF a whole int that follows.
// A text is a 2-byte length (kNullText: a null pointer, else cut to kMaxTextBytes), a 1-byte
// pattern length and the pattern, repeated to the length ('a' without a pattern). Strings long
// enough to wrap a 32-bit size (a gigabyte and more) are left to the unit tests: each call
// would read them through.
// A graph side is a u16: below kMaxGraphSide the side less one, else one more than it modulo
// kSmallGraphSide.
// A picture file is made by the target from a `FileKind` byte, a width and a height (sides as
// above) and a u8 shade that varies its colours.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace draw_calls_input {

constexpr int kMaxCalls = 64;
constexpr int kMaxTextBytes = 4096;
constexpr int kMaxVertices = 64;
constexpr int kMaxGraphSide = 4096;         // past the 2048 of the widest texture and fill row
constexpr int kSmallGraphSide = 96;         // past the 64 of a small texture
constexpr int kMaxGraphPixels = 640 * 480;  // of all pictures an input makes graphs of
constexpr int kMaxMadeGraphs = 32;
constexpr int kMaxMadeFonts = 6;  // each holds a glyph cache of a megabyte or more
constexpr uint16_t kNullText = 0xFFFF;
constexpr int kMaxDivPieces = 16;
// The work of one input, counted in pixels of the software renderer (some tens of nanoseconds
// each, instrumented): each pixel a draw covers inside the draw area, for text each pixel of a
// glyph rendered (times the pixels of its edge) and drawn, and the pictures made into graphs.
// Draws wholly outside the area cost nothing, so far-out arguments always reach the library.
constexpr double kMaxWork = 1 << 22;
constexpr double kDeviceSpanWork = 2;      // the device stand-in's rectangles, per pixel
constexpr double kDeviceTriangleWork = 5;  // its general path and far corners
constexpr double kEmulatedBlendWork = 8;   // subtraction emulated: three passes and the draw
constexpr double kPicturePixelWork = 2;    // a pixel made, converted and stored
constexpr double kSpanReach = 1 << 23;     // the stand-in's rectangles have nearer corners
// A font's cells may be at most this side: a cache of larger ones is many megabytes made and
// cleared (a 256-pixel cell takes a fifth of a second, a 2048-pixel one seconds). Fonts that the
// library refuses, with cells under 1 or over kLargestFontCell, are always asked for.
constexpr int kMaxFontCell = 128;
constexpr int kLargestFontCell = 2048;
constexpr double kFontWork = 1 << 18;  // a font's record and caches, cleared when made
// Vertex counts from here up are passed as they are, over zero pages: at 28 bytes a vertex in
// the device's work list, no 32-bit size holds them. Smaller counts are cut to the list given.
constexpr int32_t kWrapCount = static_cast<int32_t>(((int64_t{1} << 32) + 27) / 28);

enum Mode : uint8_t {
    kSoftware = 1,       // no Direct3D device: software surfaces
    kBits16 = 2,         // a 16-bit desktop, else 32
    kSmallTextures = 4,  // the device's textures at most 64 on a side
    kNoBlendOp = 8,      // the device without blend operations: subtraction emulated
    kModeMask = 15,
};

enum Op : uint8_t {
    kMakeGraph,            // width, height (graph sides), u8 flags (`GraphFlags`), u8 shade
    kMakeDivGraph,         // as kMakeGraph, then u8 across, u8 down, piece width, piece height
    kDeleteGraph,          // handle
    kDrawGraphAt,          // x, y, graph, trans
    kDrawGraphStretched,   // x1, y1, x2, y2, graph, trans
    kDrawGraphStretchedF,  // 4 floats, graph, trans
    kDrawGraphMirrored,    // x, y, graph, trans
    kDrawGraphPart,        // x, y, source x, source y, width, height, graph, trans, mirror
    kDrawScaledGraphPart,  // 4 floats, source x, source y, width, height, graph, trans
    kDrawGraphQuadF,       // 8 floats, graph, trans
    kDrawRectangle,        // 4 ints, colour, fill
    kDrawSegment,          // 4 ints, colour, thickness
    kDrawThickSegment,     // 4 ints, colour, thickness
    kDrawVertices,  // u8 n, n x (4 floats, 4 colour bytes), u8 has count (then count), primitive,
                    // graph, trans, graph relative
    kClearDrawTarget,      // u8 has rect, then 4 ints
    kSetClipRect,          // 4 ints
    kSelectDrawTarget,     // handle
    kSetBlendState,        // mode, param
    kSetTint,              // r, g, b
    kSetBlendGraph,        // graph, param 1, param 2
    kSetFilterMode,        // mode
    kSetTransparentColor,  // r, g, b
    kColorValue,           // r, g, b
    kCreateFont,      // u8 face (0 null, 1 "", 2 a text follows), size, thickness, type, char set,
                      // edge, italic, u8 forced (then forced slot, forced check)
    kDeleteFont,      // handle
    kSetFontSpace,    // spacing, font
    kSetDefaultFont,  // u8 which (0 size, 1 thickness, 2 both), size, thickness
    kDrawText,        // x, y, text, colour, font, edge colour, vertical
    kDrawTextAt,      // x, y, text, colour, edge colour
    kDrawIntegerAt,   // x, y, value, radix, colour, edge colour
    kDrawDecimalAt,   // x, y, double, digits, colour, edge colour
    kDrawDecimalToHandle,  // x, y, double, digits, colour, font, edge colour
    kDrawTextCore,       // mode, x, y, u8 scaled, 2 doubles, text, colour, u8 target (0 none, 1 the
                         // software target), u8 clip (0 none, 1 the draw area, 2 four ints follow),
                         // trans, font, edge colour, length, vertical, u8 wants size
    kDrawTextByCache,    // u8 texture, font, text, x, y, colour, edge colour, vertical
    kFontState,          // font
    kCopyScreenToGraph,  // x1, y1, x2, y2, graph
    kFillGraph,          // graph, r, g, b, a
    kGraphFromMemoryFile,  // picture file, u8 `FileFlags` (then with kFileAlpha an alpha
                           // picture file, with kFileRecreate the graph it replaces)
    kOpCount
};

// The picture files kGraphFromMemoryFile makes.
enum FileKind : uint8_t {
    kDxt1File,  // DDS of DXT1 blocks, some of them with the transparent colour
    kDxt3File,
    kDxt5File,
    kPaletteBmpFile,  // 8-bit BMP; palette entry 0 is (0, 255, shade)
    kFileKinds,
};

enum FileFlags : uint8_t {
    kFileMirror = 1,
    kFileAlpha = 2,
    kFileRecreate = 4,  // ReCreateGraphFromMemoryFile into a graph, else a new graph
};

struct PictureFile {
    FileKind kind = kPaletteBmpFile;
    int width = 1, height = 1;
    uint8_t shade = 0;
};

enum GraphFlags : uint8_t {
    kAlphaImage = 1,  // an ARGB picture, else XRGB
    kDrawable = 2,    // made as a draw target
    kNotTexture = 4,  // made in system memory
    kMirror = 8,
    kColorKey = 16,
    kAlphaChannel = 32,
    kBits16Graph = 64,  // colour bits 16, else the screen's
};

// Handle bytes that name no object of this input.
enum Special : uint8_t {
    kMinusOne = 0xF0,  // -1: none
    kBackScreen = 0xF1,  // -2
    kOtherBack = 0xF2,   // -3
    kFrontScreen = 0xF3,  // -4
    kOtherFront = 0xF4,   // -5, also the graph of an untextured vertex list
    kDefaultFontCache = 0xF5,  // the default font's cache graph
    kDefaultFont = 0xF6,
    kRawHandle = 0xFF,
};

// A text argument as the writer spells it.
struct TextArg {
    uint16_t code = 0;  // a length or kNullText
    std::string pattern;

    static TextArg Of(const std::string& text) { return Repeat(text, static_cast<int>(text.size())); }
    static TextArg Repeat(const std::string& pattern, int length) {
        return {static_cast<uint16_t>(length), pattern};
    }
    static TextArg Null() { return {kNullText, ""}; }
};

// DrawTextCoreToHandle's arguments, with those of a plain measure by default.
struct TextCoreCall {
    int32_t mode = 0, x = 0, y = 0;
    uint8_t scaled = 0;
    double x_scale = 1.0, y_scale = 1.0;
    TextArg text = TextArg::Of("a");
    uint32_t color = 0xFFFFFF;
    uint8_t to_target = 0;
    uint8_t clip = 0;  // 0 none, 1 the draw area, 2 `clip_rect`
    int32_t clip_rect[4] = {0, 0, 0, 0};
    int32_t trans = 1;
    uint8_t font = kDefaultFont;
    uint32_t edge = 0;
    int32_t length = -1, vertical = 0;
    uint8_t wants_size = 1;
};

// Builds an input: the seeds are written with it. Each call method writes the op and its
// arguments in the order the target reads them; handles are bytes as above.
class Writer {
  public:
    explicit Writer(uint8_t mode) { bytes_.push_back(mode); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    int Calls() const { return calls_; }

    Writer& Graph(int width, int height, uint8_t flags, uint8_t shade = 0x40) {
        return Call(kMakeGraph).Size(width).Size(height).U8(flags).U8(shade);
    }
    Writer& DivGraph(int width, int height, uint8_t flags, int across, int down, int piece_w,
                     int piece_h) {
        Call(kMakeDivGraph).Size(width).Size(height).U8(flags).U8(0x40);
        return U8(static_cast<uint8_t>(across - 1)).U8(static_cast<uint8_t>(down - 1))
            .Size(piece_w).Size(piece_h);
    }
    Writer& DeleteGraph(uint8_t graph) { return Call(kDeleteGraph).U8(graph); }
    Writer& GraphAt(int32_t x, int32_t y, uint8_t graph, int32_t trans = 1) {
        return Call(kDrawGraphAt).Int(x).Int(y).U8(graph).Int(trans);
    }
    Writer& Stretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t graph) {
        return Call(kDrawGraphStretched).Int(x1).Int(y1).Int(x2).Int(y2).U8(graph).Int(1);
    }
    Writer& StretchedF(float x1, float y1, float x2, float y2, uint8_t graph) {
        return Call(kDrawGraphStretchedF).Float(x1).Float(y1).Float(x2).Float(y2).U8(graph).Int(1);
    }
    Writer& Mirrored(int32_t x, int32_t y, uint8_t graph) {
        return Call(kDrawGraphMirrored).Int(x).Int(y).U8(graph).Int(1);
    }
    Writer& Part(int32_t x, int32_t y, int32_t source_x, int32_t source_y, int32_t width,
                 int32_t height, uint8_t graph, int32_t mirror) {
        Call(kDrawGraphPart).Int(x).Int(y).Int(source_x).Int(source_y).Int(width).Int(height);
        return U8(graph).Int(1).Int(mirror);
    }
    Writer& ScaledPart(float x1, float y1, float x2, float y2, int32_t source_x, int32_t source_y,
                       int32_t width, int32_t height, uint8_t graph) {
        Call(kDrawScaledGraphPart).Float(x1).Float(y1).Float(x2).Float(y2);
        return Int(source_x).Int(source_y).Int(width).Int(height).U8(graph).Int(1);
    }
    Writer& Quad(const float (&corners)[8], uint8_t graph) {
        Call(kDrawGraphQuadF);
        for (float c : corners) Float(c);
        return U8(graph).Int(1);
    }
    Writer& Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                      int32_t fill) {
        return Call(kDrawRectangle).Int(x1).Int(y1).Int(x2).Int(y2).Color(color).Int(fill);
    }
    Writer& Segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                    int32_t thickness) {
        return Call(kDrawSegment).Int(x1).Int(y1).Int(x2).Int(y2).Color(color).Int(thickness);
    }
    Writer& ThickSegment(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color,
                         int32_t thickness) {
        return Call(kDrawThickSegment).Int(x1).Int(y1).Int(x2).Int(y2).Color(color).Int(thickness);
    }
    // Vertices as x, y, u, v with one colour 0xAARRGGBB; `count` -1 passes the list's own
    // count.
    Writer& Vertices(const std::vector<std::array<float, 4>>& list, uint32_t bgra, int32_t count,
                     int32_t primitive, uint8_t graph, int32_t relative = 0) {
        Call(kDrawVertices).U8(static_cast<uint8_t>(list.size()));
        for (const auto& v : list) Float(v[0]).Float(v[1]).Float(v[2]).Float(v[3]).Color(bgra);
        if (count == -1) {
            U8(0);
        } else {
            U8(1).Int(count);
        }
        return Int(primitive).U8(graph).Int(1).Int(relative);
    }
    Writer& Clear() { return Call(kClearDrawTarget).U8(0); }
    Writer& Clear(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        return Call(kClearDrawTarget).U8(1).Int(x1).Int(y1).Int(x2).Int(y2);
    }
    Writer& Clip(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        return Call(kSetClipRect).Int(x1).Int(y1).Int(x2).Int(y2);
    }
    Writer& Target(uint8_t target) { return Call(kSelectDrawTarget).U8(target); }
    Writer& Blend(int32_t mode, int32_t param) { return Call(kSetBlendState).Int(mode).Int(param); }
    Writer& Tint(int32_t r, int32_t g, int32_t b) { return Call(kSetTint).Int(r).Int(g).Int(b); }
    Writer& BlendGraph(uint8_t graph, int32_t param1, int32_t param2) {
        return Call(kSetBlendGraph).U8(graph).Int(param1).Int(param2);
    }
    Writer& Filter(int32_t mode) { return Call(kSetFilterMode).Int(mode); }
    Writer& TransparentColor(int32_t r, int32_t g, int32_t b) {
        return Call(kSetTransparentColor).Int(r).Int(g).Int(b);
    }
    Writer& ColorValue(int32_t r, int32_t g, int32_t b) {
        return Call(kColorValue).Int(r).Int(g).Int(b);
    }
    // A font of the given face (null: the default face) and parameters.
    Writer& Font(const char* face, int32_t size, int32_t thickness, int32_t type,
                 int32_t char_set, int32_t edge, int32_t italic) {
        Call(kCreateFont);
        if (!face) {
            U8(0);
        } else {
            U8(2).Text(TextArg::Of(face));
        }
        return Int(size).Int(thickness).Int(type).Int(char_set).Int(edge).Int(italic).U8(0);
    }
    Writer& DeleteFont(uint8_t font) { return Call(kDeleteFont).U8(font); }
    Writer& FontSpace(int32_t spacing, uint8_t font) {
        return Call(kSetFontSpace).Int(spacing).U8(font);
    }
    // `which`: 0 the size, 1 the thickness, 2 both.
    Writer& DefaultFont(uint8_t which, int32_t size, int32_t thickness) {
        return Call(kSetDefaultFont).U8(which).Int(size).Int(thickness);
    }
    Writer& DrawText(int32_t x, int32_t y, const TextArg& text, uint8_t font, int32_t vertical,
                     uint32_t color = 0xFFFFFF, uint32_t edge = 0x102030) {
        return Call(kDrawText).Int(x).Int(y).Text(text).Color(color).U8(font).Color(edge)
            .Int(vertical);
    }
    Writer& DrawTextAt(int32_t x, int32_t y, const TextArg& text, uint32_t color = 0xFFFFFF) {
        return Call(kDrawTextAt).Int(x).Int(y).Text(text).Color(color).Color(0);
    }
    Writer& DrawIntegerAt(int32_t x, int32_t y, int32_t value, int32_t radix) {
        return Call(kDrawIntegerAt).Int(x).Int(y).Int(value).Int(radix).Color(0xFFFFFF).Color(0);
    }
    Writer& DrawDecimalAt(int32_t x, int32_t y, double value, int32_t digits) {
        return Call(kDrawDecimalAt).Int(x).Int(y).Double(value).Int(digits).Color(0xFFFFFF)
            .Color(0);
    }
    Writer& DrawDecimalToHandle(int32_t x, int32_t y, double value, int32_t digits,
                                uint8_t font) {
        return Call(kDrawDecimalToHandle).Int(x).Int(y).Double(value).Int(digits)
            .Color(0xFFFFFF).U8(font).Color(0x102030);
    }
    Writer& TextCore(const TextCoreCall& c) {
        Call(kDrawTextCore).Int(c.mode).Int(c.x).Int(c.y).U8(c.scaled).Double(c.x_scale)
            .Double(c.y_scale).Text(c.text).Color(c.color).U8(c.to_target).U8(c.clip);
        if (c.clip == 2)
            for (int32_t v : c.clip_rect) Int(v);
        return Int(c.trans).U8(c.font).Color(c.edge).Int(c.length).Int(c.vertical)
            .U8(c.wants_size);
    }
    Writer& TextByCache(bool texture, uint8_t font, const TextArg& text, int32_t x, int32_t y,
                        int32_t vertical) {
        return Call(kDrawTextByCache).U8(texture ? 1 : 0).U8(font).Text(text).Int(x).Int(y)
            .Color(0xFFFFFF).Color(0x102030).Int(vertical);
    }
    Writer& FontState(uint8_t font) { return Call(kFontState).U8(font); }
    Writer& CopyScreen(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t graph) {
        return Call(kCopyScreenToGraph).Int(x1).Int(y1).Int(x2).Int(y2).U8(graph);
    }
    Writer& FillGraph(uint8_t graph, int32_t r, int32_t g, int32_t b, int32_t a) {
        return Call(kFillGraph).U8(graph).Int(r).Int(g).Int(b).Int(a);
    }
    // A new graph of `file`, or with `recreate` (a handle byte) that graph's pixels replaced.
    Writer& MemoryGraph(const PictureFile& file, bool mirror = false,
                        const PictureFile* alpha = nullptr, int recreate = -1) {
        Call(kGraphFromMemoryFile).File(file);
        const uint8_t flags = (mirror ? kFileMirror : 0) | (alpha ? kFileAlpha : 0) |
                              (recreate >= 0 ? kFileRecreate : 0);
        U8(flags);
        if (alpha) File(*alpha);
        if (recreate >= 0) U8(static_cast<uint8_t>(recreate));
        return *this;
    }

  private:
    Writer& Call(Op op) {
        ++calls_;
        return U8(op);
    }
    Writer& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Writer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    // A graph side as the target reads it (1 to kMaxGraphSide).
    Writer& Size(int side) { return U16(static_cast<uint16_t>(side - 1)); }
    Writer& Int(int32_t v) { return Raw(&v, 4); }
    Writer& Color(uint32_t v) { return Raw(&v, 4); }
    Writer& Float(float v) { return Raw(&v, 4); }
    Writer& Double(double v) { return Raw(&v, 8); }
    Writer& Text(const TextArg& t) {
        U16(t.code);
        if (t.code == kNullText) return *this;
        U8(static_cast<uint8_t>(t.pattern.size()));
        for (char c : t.pattern) U8(static_cast<uint8_t>(c));
        return *this;
    }
    Writer& File(const PictureFile& f) {
        return U8(f.kind).Size(f.width).Size(f.height).U8(f.shade);
    }
    Writer& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }

    std::vector<uint8_t> bytes_;
    int calls_ = 0;
};

}  // namespace draw_calls_input
