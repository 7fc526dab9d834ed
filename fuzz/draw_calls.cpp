// The public draw and text calls with any arguments: each input names the screen the library
// runs on (device or software, 16 or 32 bits, small textures, no blend operations) and a
// sequence of calls (draw_calls_input.h). The library is started again only when the screen
// changes; after each input the graphs and fonts it made are deleted and the draw settings put
// back, and the library's live blocks must be as many as before.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "fuzz/draw_calls_input.h"
#include "fuzz/live_blocks.h"
#include "fuzz/work_folder.h"
#include "library/doriz.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/text_draw.h"
#include "library/graphics/vertex_batch.h"
#include "library/pictures/graph_image.h"
#include "library/system/base_helpers.h"
#include "library/system/system_data.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"

namespace {

using namespace draw_calls_input;
using fuzz_folder::g_folder;
using fuzz_folder::g_home;
using fuzz_folder::InFolder;

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    bool empty() const { return at_ >= size_; }

    uint8_t U8() {
        if (at_ >= size_) {
            ok_ = false;
            return 0;
        }
        return data_[at_++];
    }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    // Most sides that random bytes give are small: a graph's pixels are slow to make.
    int Side() {
        const int v = U16();
        return 1 + (v < kMaxGraphSide ? v : v % kSmallGraphSide);
    }
    int32_t Int() { return Take<int32_t>(); }
    uint32_t Color() { return Take<uint32_t>(); }
    float Float() { return Take<float>(); }
    double Double() { return Take<double>(); }

    // Null when the length says so, else the text (its storage lives in `out`).
    const char* Text(std::string* out) {
        const uint16_t length = U16();
        if (length == kNullText) return nullptr;
        const int wanted = std::min<int>(length, kMaxTextBytes);
        const int pattern = U8();
        std::string p;
        for (int i = 0; i < pattern; ++i) p += static_cast<char>(U8());
        if (p.empty()) p = "a";
        out->clear();
        while (static_cast<int>(out->size()) < wanted) out->append(p);
        out->resize(static_cast<size_t>(wanted));
        return out->c_str();
    }

  private:
    template <class T>
    T Take() {
        T v{};
        if (size_ - std::min(at_, size_) < sizeof v) {
            at_ = size_;
            ok_ = false;
            return v;
        }
        std::memcpy(&v, data_ + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// What one input made, for its handle bytes and for the clean-up, and the work it asked for.
struct Made {
    std::vector<int> graphs;
    std::vector<int> fonts;
    int pixels = 0;  // of the pictures made into graphs
    double work = 0;

    // False, and nothing counted, when `cost` would take the input past kMaxWork.
    bool Spend(double cost) {
        if (!(work + cost <= kMaxWork)) return false;
        work += cost;
        return true;
    }
};

int DefaultFontCacheGraph() {
    const FontRecord* rec = GetFontRecordToHandle(g_FontSystem.default_handle);
    return rec ? rec->cache_graph : -1;
}

int HandleOf(Reader& in, const std::vector<int>& made) {
    const uint8_t b = in.U8();
    if (b < kMinusOne) return made.empty() ? -1 : made[b % made.size()];
    switch (b) {
        case kBackScreen:
            return -2;
        case kOtherBack:
            return -3;
        case kFrontScreen:
            return -4;
        case kOtherFront:
            return -5;
        case kDefaultFontCache:
            return DefaultFontCacheGraph();
        case kDefaultFont:
            return g_FontSystem.default_handle;
        case kRawHandle:
            return in.Int();
        default:
            return -1;
    }
}

// ---- The screen the library runs on

int g_mode = -1;
int g_screen_w = 0, g_screen_h = 0;
// What the library made at its start: graphs other than the fonts' caches, and fonts other
// than the default one (the screen log's).
std::set<int> g_kept_graphs;
std::set<int> g_kept_fonts;

struct Settings {
    int blend_mode, blend_param, filter_mode;
    uint32_t bright, transparent;
    int color_bits, draw_target_flag, color_key, alpha_channel, system_mem;
} g_settings;

std::set<int> LiveGraphs() {
    std::set<int> out;
    for (int i = 0; i < g_GraphTable.mark && i < kMaxGraphs; ++i)
        if (g_GraphTable.slots[i]) out.insert(g_GraphTable.slots[i]->handle);
    return out;
}

// A font whose cache graph the caller deleted (its handle is an int like any other) is made
// again: the library keeps the font record as it was.
bool CacheGraphGone(const FontRecord* rec) {
    if (rec->cache_graph != -1 && rec->cache_graph_lost == 0 &&
        !IsGraphHandleValid(rec->cache_graph))
        return true;
    return rec->edge_graph != -1 && !IsGraphHandleValid(rec->edge_graph);
}

int FontHandleOf(int slot, const FontRecord* rec) {
    return static_cast<int>(((rec->check | kFontHandleKindBit) << 16) |
                            static_cast<uint32_t>(slot));
}

// Whether the input left everything the library made before it: else its blocks are fewer for
// no fault of the library's.
bool KeptWhatWasThere() {
    for (int handle : g_kept_graphs)
        if (!IsGraphHandleValid(handle)) return false;
    for (int handle : g_kept_fonts)
        if (!CheckFontHandleValid(handle)) return false;
    return true;
}

std::set<int> FontGraphs() {
    std::set<int> out;
    for (const FontRecord* rec : g_FontSystem.table) {
        if (!rec) continue;
        out.insert(rec->cache_graph);
        out.insert(rec->edge_graph);
    }
    return out;
}

std::set<int> LiveFonts() {
    std::set<int> out;
    for (int slot = 0; slot < kMaxFontHandles; ++slot)
        if (const FontRecord* rec = g_FontSystem.table[slot]) out.insert(FontHandleOf(slot, rec));
    return out;
}

void PutBack() {
    FlushVertexBatch();
    SetBlendGraph(-1, 0, 0);
    SelectDrawTarget(-2);
    SetClipRect(0, 0, g_screen_w, g_screen_h);
    SetBlendState(g_settings.blend_mode, g_settings.blend_param);
    SetTintPacked(g_settings.bright);
    SetDrawFilterMode(g_settings.filter_mode);
    g_DrawState.transparent_color = g_settings.transparent;
    SetCreateGraphColorBits(g_settings.color_bits);
    SetCreateGraphDrawTargetFlag(g_settings.draw_target_flag);
    SetCreateGraphColorKeyFlag(g_settings.color_key);
    SetCreateGraphAlphaChannelFlag(g_settings.alpha_channel);
    SetCreateGraphSystemMemFlag(g_settings.system_mem);
    // Every font but the default one, then the default font as it was.
    for (int handle : LiveFonts()) {
        const bool made = handle != g_FontSystem.default_handle && !g_kept_fonts.count(handle);
        if (made || CacheGraphGone(GetFontRecordToHandle(handle))) DeleteFontToHandle(handle);
    }
    SetDefaultFontSizeAndThickness(nullptr, 16, 6);
    RefreshDefaultFont();
    SetFontSpaceToHandle(0, g_FontSystem.default_handle);
    // The graphs there before, and the caches of the fonts left (a default font made again
    // has new ones).
    std::set<int> kept = FontGraphs();
    kept.insert(g_kept_graphs.begin(), g_kept_graphs.end());
    for (int handle : LiveGraphs())
        if (!kept.count(handle)) DeleteGraph(handle);
}

int MakeGraph(Reader& in, Made& made, bool divided);

// Every call that makes blocks once on first use, so that the first input is not blamed.
void WarmUp() {
    const std::vector<uint8_t> calls = Writer(0).Graph(8, 8, kAlphaImage | kDrawable).Bytes();
    Reader in(calls.data() + 2, calls.size() - 2);  // past the screen and the call
    Made made;
    MakeGraph(in, made, false);
    DrawGraphAt(0, 0, made.graphs[0], 1);
    DrawRectangle(0, 0, 9, 9, 0xFFFFFF, 0);
    DrawSegment(0, 0, 9, 9, 0xFFFFFF, 3);
    DrawTextAt(0, 0, "ab", 0xFFFFFF, 0);
    DrawTextAt(0, 0, std::string(300, 'b').c_str(), 0xFFFFFF, 0);
    const int font = CreateFontToHandle(nullptr, 12, 3, 3, -1, 2, 0, -1, -1);
    DrawTextToHandle(0, 0, "ab", 0xFFFFFF, font, 0, 1);
    DeleteFontToHandle(font);
    PutBack();
}

// The screen an input runs on: what its first byte says, unless DORIZ_DRAW_SCREEN pins one for
// the whole run. A start costs about a quarter of a second, so a fuzzing run that lets every
// input pick would spend its time starting; such runs pin a screen each.
int ScreenOf(uint8_t first) {
    static const char* pinned = std::getenv("DORIZ_DRAW_SCREEN");
    int mode = (pinned ? std::atoi(pinned) : first) & kModeMask;
    // Without a device, the device's capabilities change nothing.
    if (mode & kSoftware) mode &= kSoftware | kBits16;
    return mode;
}

void StartIn(int mode) {
    if (mode == g_mode) return;
    if (g_mode >= 0) ShutDownLibrary();
    g_mode = mode;
    // Screen settings outlive a shut-down: each start is as in a new process.
    g_Graphics = GraphicsSystemState{};
    host::ScriptedHost::Instance().Reset();
    host::ScriptedHost::Instance().SetDesktop(1280, 1024, mode & kBits16 ? 16 : 32);
    host::SetSwitch("d3d9.fail.create_device", mode & kSoftware ? 1 : 0);
    host::SetSwitch("d3d9.caps.max_texture", mode & kSmallTextures ? 64 : -1);
    host::SetSwitch("d3d9.caps.no_blendop", mode & kNoBlendOp ? 1 : 0);
    ChangeWindowMode(1);
    if (StartUpLibrary() != 0) std::abort();
    // The log would grow by a line for every call refused.
    g_System.log_off = 1;
    SelectDrawTarget(-2);
    GetScreenSizeOrDefault(&g_screen_w, &g_screen_h);
    g_settings = {g_DrawState.blend_mode,
                  g_DrawState.blend_param,
                  GetDrawFilterMode(),
                  g_DrawState.draw_bright,
                  g_DrawState.transparent_color,
                  GetCreateGraphColorBits(),
                  GetCreateGraphDrawTargetFlag(),
                  GetCreateGraphColorKeyFlag(),
                  GetCreateGraphAlphaChannelFlag(),
                  GetCreateGraphSystemMemFlag()};
    g_kept_graphs.clear();
    const std::set<int> font_graphs = FontGraphs();
    for (int handle : LiveGraphs())
        if (!font_graphs.count(handle)) g_kept_graphs.insert(handle);
    g_kept_fonts = LiveFonts();
    g_kept_fonts.erase(g_FontSystem.default_handle);
    WarmUp();
}

void ShutDown() {
    {
        InFolder in_folder;
        if (g_mode >= 0) ShutDownLibrary();
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

// ---- The work of a call (kMaxWork)

// A rectangle, right and bottom exclusive; any corner order, any size.
struct Box {
    double x1, y1, x2, y2;
};

Box Ordered(double x1, double y1, double x2, double y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The pixels of `b` inside the rectangle from (left, top) to (right, bottom).
double AreaIn(const Box& b, double left, double top, double right, double bottom) {
    // NaN corners may cover anything.
    if (std::isnan(b.x1) || std::isnan(b.y1) || std::isnan(b.x2) || std::isnan(b.y2))
        return std::max(0.0, right - left) * std::max(0.0, bottom - top);
    const double w = std::min(b.x2, right) - std::max(b.x1, left);
    const double h = std::min(b.y2, bottom) - std::max(b.y1, top);
    return w > 0 && h > 0 ? w * h : 0;
}

// The pixels of `b` that the draw area lets through.
double Drawn(const Box& b) {
    if (g_DrawState.draw_area_empty) return 0;
    const int32_t* a = g_DrawState.draw_area;
    return AreaIn(b, a[0], a[1], a[2], a[3]);
}

// The smallest box of whole pixels around the points.
Box AroundPoints(const float* xs, const float* ys, int n) {
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < n; ++i) {
        if (std::isnan(xs[i]) || std::isnan(ys[i])) return {NAN, NAN, NAN, NAN};
        b.x1 = std::min<double>(b.x1, std::floor(xs[i]));
        b.y1 = std::min<double>(b.y1, std::floor(ys[i]));
        b.x2 = std::max<double>(b.x2, std::floor(xs[i]) + 1);
        b.y2 = std::max<double>(b.y2, std::floor(ys[i]) + 1);
    }
    return b;
}

// The pixels inside the draw area of the box around the points. The device draws no triangle
// with a corner at NaN or infinity.
double PointsDrawn(const float* xs, const float* ys, int n) {
    for (int i = 0; i < n && g_Graphics.hardware_active; ++i)
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return 0;
    return Drawn(AroundPoints(xs, ys, n));
}

double GraphPixels(int graph) {
    int w = 0, h = 0;
    return GetGraphSize(graph, &w, &h) == 0 ? static_cast<double>(w) * h : 0;
}

// A graph drawn with its top left at (x, y), unscaled.
double GraphDrawn(int graph, int x, int y) {
    int w = 0, h = 0;
    if (GetGraphSize(graph, &w, &h) != 0) return 0;
    return Drawn({static_cast<double>(x), static_cast<double>(y), static_cast<double>(x) + w,
                  static_cast<double>(y) + h});
}

// A line of `thickness` (1 and less: one pixel) between two points: no more pixels than its
// length inside the draw area times its width.
double LineDrawn(int x1, int y1, int x2, int y2, int thickness) {
    if (g_DrawState.draw_area_empty) return 0;
    const int32_t* a = g_DrawState.draw_area;
    Box b = Ordered(x1, y1, x2, y2);
    const double width = thickness <= 1 ? 1 : thickness;
    const double half = width / 2 + 1;
    b = {b.x1 - half, b.y1 - half, b.x2 + 1 + half, b.y2 + 1 + half};
    const double w = std::min<double>(b.x2, a[2]) - std::max<double>(b.x1, a[0]);
    const double h = std::min<double>(b.y2, a[3]) - std::max<double>(b.y1, a[1]);
    if (w <= 0 || h <= 0) return 0;
    return std::min(w * h, (std::hypot(w, h) + width) * (width + 1));
}

// A triangle's pixels inside the draw area: no more than its area and edges, nor than its box.
double TriangleDrawn(float x0, float y0, float x1, float y1, float x2, float y2) {
    const float xs[] = {x0, x1, x2}, ys[] = {y0, y1, y2};
    const double boxed = PointsDrawn(xs, ys, 3);
    const double dx1 = double{x1} - x0, dy1 = double{y1} - y0, dx2 = double{x2} - x0,
                 dy2 = double{y2} - y0;
    const double area = std::fabs(dx1 * dy2 - dx2 * dy1) / 2;
    const double edges =
        std::hypot(dx1, dy1) + std::hypot(dx2, dy2) + std::hypot(double{x2} - x1, double{y2} - y1);
    const double bound = area + edges + 1;
    return bound < boxed ? bound : boxed;  // infinite or NaN: the box
}

// Four corners in any order: each of the triangles they make, which cover the quadrilateral.
double QuadDrawn(const float* c) {
    double total = 0;
    for (int skip = 0; skip < 4; ++skip) {
        float t[6];
        for (int i = 0, k = 0; i < 4; ++i)
            if (i != skip) {
                t[k++] = c[2 * i];
                t[k++] = c[2 * i + 1];
            }
        total += TriangleDrawn(t[0], t[1], t[2], t[3], t[4], t[5]);
    }
    const float xs[] = {c[0], c[2], c[4], c[6]}, ys[] = {c[1], c[3], c[5], c[7]};
    return std::min(total, PointsDrawn(xs, ys, 4));
}

// The triangles of a vertex list.
double VerticesDrawn(const std::vector<DrawVertex>& list, int count, int primitive) {
    std::vector<int> corners;  // three per triangle
    if (primitive == D3DPT_TRIANGLELIST) {
        for (int i = 0; i + 2 < count; i += 3) corners.insert(corners.end(), {i, i + 1, i + 2});
    } else if (primitive == D3DPT_TRIANGLESTRIP) {
        for (int i = 0; i + 2 < count; ++i) corners.insert(corners.end(), {i, i + 1, i + 2});
    } else if (primitive == D3DPT_TRIANGLEFAN) {
        for (int i = 1; i + 1 < count; ++i) corners.insert(corners.end(), {0, i, i + 1});
    } else {
        return count;  // points and lines: a few pixels each
    }
    double total = 0;
    for (size_t t = 0; t < corners.size(); t += 3) {
        const DrawVertex& a = list[static_cast<size_t>(corners[t])];
        const DrawVertex& b = list[static_cast<size_t>(corners[t + 1])];
        const DrawVertex& c = list[static_cast<size_t>(corners[t + 2])];
        total += TriangleDrawn(a.x, a.y, b.x, b.y, c.x, c.y);
    }
    return total;
}

// Whether a device draw with corners at these coordinates may take the span path of the
// device stand-in: only axis-aligned rectangles near the target, point sampled and without a
// blend graph, do.
bool SpanPath(std::initializer_list<double> coordinates) {
    if (g_DrawState.blend_graph != -1 || g_DrawState.filter_mode != 0) return false;
    for (double v : coordinates)
        if (!(std::fabs(v) <= kSpanReach)) return false;
    return true;
}

// The work of drawing `pixels` on the screen the input runs on. The device takes some times
// as long as the software renderer on its span path and more on its general triangle path;
// subtraction emulated on a device without blend operations draws three passes and the draw.
double DrawWork(double pixels, bool span) {
    if (!g_Graphics.hardware_active) return pixels;
    const bool emulated = g_DrawState.blend_mode == 3 && !g_DeviceCaps.blend_op;
    return pixels * (span ? kDeviceSpanWork : kDeviceTriangleWork) *
           (emulated ? kEmulatedBlendWork : 1);
}

// Characters a text may need from the glyph cache: no more than its bytes and byte pairs.
int DistinctCodes(const char* text, int64_t bytes) {
    static std::bitset<256> singles;
    static std::bitset<65536> pairs;
    singles.reset();
    pairs.reset();
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    for (int64_t i = 0; i < bytes; ++i) {
        singles.set(t[i]);
        if (i + 1 < bytes) pairs.set(static_cast<size_t>(t[i] << 8 | t[i + 1]));
    }
    return static_cast<int>(singles.count() + pairs.count());
}

// A glyph side drawn at the scale, no more than the draw area's side (a NaN scale may cover
// all of it).
double ScaledSide(double side, double scale, double area_side) {
    const double scaled = side * std::max(1.0, std::fabs(scale));
    return std::isnan(scale) || !(scaled <= area_side) ? area_side : scaled;
}

// Text of `glyphs` characters, `distinct` of them different, in `font` at the scale: each
// glyph rendered into the cache (an edge is drawn around each of its pixels), and each drawn.
// The cache renders a character once while it holds all of them.
double TextWork(int font, int64_t glyphs, int64_t distinct, int vertical, double x_scale = 1,
                double y_scale = 1) {
    const FontRecord* rec = GetFontRecordToHandle(font);
    if (!rec || glyphs <= 0) return 0;
    const double cell = rec->cell_size;
    double glyph = cell, render = cell * cell;
    if (rec->font_type & kFontTypeEdge) {
        // The cell holds the glyph and an edge on each side; a negative edge leaves the glyph
        // larger than the cell.
        glyph = std::max(1.0, cell - 2.0 * rec->edge_size);
        const double around = rec->edge_size > 0 ? 2.0 * rec->edge_size + 1 : 0;
        render = glyph * glyph * (1 + around * around);
    }
    const double renders = distinct <= rec->slot_count ? std::min(distinct, glyphs) : glyphs;
    double drawn = 0;
    if (!g_DrawState.draw_area_empty) {
        const int32_t* a = g_DrawState.draw_area;
        drawn = ScaledSide(cell, x_scale, a[2] - a[0]) * ScaledSide(cell, y_scale, a[3] - a[1]);
    }
    // Glyphs across the screen are drawn as rectangles where they reach the draw area, and
    // scaled (filtered) or down the screen as quadrilaterals.
    const bool span = !vertical && x_scale == 1 && y_scale == 1 && SpanPath({});
    return renders * render + DrawWork(static_cast<double>(glyphs) * drawn, span);
}

double StringWork(int font, const char* text, int vertical, int64_t bytes = -1, double x_scale = 1,
                  double y_scale = 1) {
    if (!text) return 0;
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    if (bytes < 0 || bytes > length) bytes = length;
    return TextWork(font, bytes, DistinctCodes(text, bytes), vertical, x_scale, y_scale);
}

// Digits of a number in any radix, with its sign.
constexpr int kIntegerGlyphs = 33;

// The number as the library writes it (with at most 1074 digits after the point, cut to 255
// characters), in a dozen characters or so.
double DecimalWork(int font, double value, int digits) {
    const int written = std::snprintf(nullptr, 0, "%.*f", std::clamp(digits, 0, 1074), value);
    return TextWork(font, std::min(written, 255), 16, 0);
}

// The cell CreateFontToHandle gives these arguments; 0 when the host makes no such font (the
// em is too large), and so neither does the library.
double FontCell(const char* face, int size, int thickness, int type, int char_set, int edge,
                int italic) {
    const int cell = MeasureFontCellSize(face, size, thickness, type, char_set, edge, italic);
    return cell > 0 ? cell : 0;
}

// Whether a font of that cell may be made: one the library refuses costs nothing.
bool SpendOnFont(Made& made, double cell) {
    if (!(cell >= 1 && cell <= kLargestFontCell)) return true;
    return cell <= kMaxFontCell && made.Spend(kFontWork);
}

// ---- The calls

// A picture of the given size in a gradient of `shade`, with alpha when asked. Both kinds of
// picture have 8-bit channels, each pixel written whole (as MakeColorFormatPixel would make
// it, at a fraction of the cost).
void FillPicture(GraphImage* image, uint8_t shade) {
    const ColorFormat& f = image->format;
    const uint32_t alpha_mask = f.alpha_width ? 0xFFu << f.alpha_shift : 0;
    for (int y = 0; y < image->height; ++y) {
        auto* row = static_cast<uint8_t*>(image->pixels) + static_cast<intptr_t>(y) * image->pitch;
        for (int x = 0; x < image->width; ++x) {
            const uint32_t r = (x * 7 + shade) & 255, g = (y * 5 + shade) & 255, b = (x ^ y) & 255,
                           a = (x + y + shade) & 255;
            const uint32_t pixel = r << f.red_shift | g << f.green_shift | b << f.blue_shift |
                                   (a << f.alpha_shift & alpha_mask) | f.no_channel_mask;
            std::memcpy(row + static_cast<intptr_t>(x) * 4, &pixel, 4);
        }
    }
}

int MakeGraph(Reader& in, Made& made, bool divided) {
    const int width = in.Side();
    const int height = in.Side();
    const uint8_t flags = in.U8();
    const uint8_t shade = in.U8();
    int across = 1, down = 1, piece_w = 1, piece_h = 1;
    if (divided) {
        across = 1 + in.U8() % 4;
        down = 1 + in.U8() % 4;
        piece_w = in.Side();
        piece_h = in.Side();
    }
    if (!in.ok() || made.graphs.size() + across * down > kMaxMadeGraphs ||
        made.pixels + width * height > kMaxGraphPixels ||
        !made.Spend(kPicturePixelWork * width * height))
        return -1;
    made.pixels += width * height;
    GraphImage image{};
    if ((flags & kAlphaImage ? AllocARGB8GraphImage(width, height, &image)
                             : AllocXRGB8GraphImage(width, height, &image)) != 0)
        return -1;
    FillPicture(&image, shade);
    SetCreateGraphDrawTargetFlag(flags & kDrawable ? 1 : 0);
    SetCreateGraphColorKeyFlag(flags & kColorKey ? 1 : 0);
    SetCreateGraphAlphaChannelFlag(flags & kAlphaChannel ? 1 : 0);
    SetCreateGraphColorBits(flags & kBits16Graph ? 16 : 0);
    const int texture = flags & kNotTexture ? 0 : 1;
    const int mirror = flags & kMirror ? 1 : 0;
    if (!divided) {
        const int graph = CreateGraphFromGraphImage(&image, nullptr, texture, mirror, mirror);
        if (graph >= 0) made.graphs.push_back(graph);
    } else {
        int handles[kMaxDivPieces];
        const int total = across * down;
        if (CreateDivGraphFromGraphImage(&image, nullptr, total, across, down, piece_w, piece_h,
                                         handles, texture, mirror, mirror) == 0)
            made.graphs.insert(made.graphs.end(), handles, handles + total);
    }
    FreeGraphImage(&image);
    return 0;
}

void DrawVertices(Reader& in, Made& made) {
    const int n = in.U8() % (kMaxVertices + 1);
    std::vector<DrawVertex> list(static_cast<size_t>(n));
    for (DrawVertex& v : list) {
        v.x = in.Float();
        v.y = in.Float();
        v.u = in.Float();
        v.v = in.Float();
        v.b = in.U8();
        v.g = in.U8();
        v.r = in.U8();
        v.a = in.U8();
    }
    int count = n;
    if (in.U8()) count = in.Int();
    const int primitive = in.Int();
    const int graph = HandleOf(in, made.graphs);
    const int trans = in.Int(), relative = in.Int();
    if (!in.ok()) return;
    if (count <= n || count < kWrapCount) {
        // The library reads `count` vertices: no more than the list holds.
        const int given = std::min(count, n);
        if (made.Spend(DrawWork(VerticesDrawn(list, given, primitive), false)))
            DrawPrimitiveVertices(list.data(), given, primitive, graph, trans, relative);
        return;
    }
    // A list too long for any 32-bit size of the device's vertices: the call must refuse it
    // without reading it through. It lies on zero pages that cost nothing until read.
    const size_t bytes = static_cast<size_t>(count) * sizeof(DrawVertex);
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) return;
    if (n > 0) std::memcpy(pages, list.data(), list.size() * sizeof(DrawVertex));
    DrawPrimitiveVertices(static_cast<const DrawVertex*>(pages), count, primitive, graph, trans,
                          relative);
    munmap(pages, bytes);
}

void CreateFont(Reader& in, Made& made) {
    std::string face_text;
    const char* face = nullptr;
    switch (in.U8() % 3) {
        case 1:
            face = "";
            break;
        case 2:
            face = in.Text(&face_text);
            break;
        default:
            break;
    }
    const int size = in.Int(), thickness = in.Int(), type = in.Int(), char_set = in.Int(),
              edge = in.Int(), italic = in.Int();
    int forced_slot = -1, forced_check = -1;
    if (in.U8()) {
        forced_slot = in.Int();
        forced_check = in.Int();
    }
    if (!in.ok() || made.fonts.size() >= kMaxMadeFonts) return;
    if (!SpendOnFont(made, FontCell(face, size, thickness, type, char_set, edge, italic))) return;
    const int font = CreateFontToHandle(face, size, thickness, type, char_set, edge, italic,
                                        forced_slot, forced_check);
    if (font >= 0) made.fonts.push_back(font);
}

void DrawTextCore(Reader& in, Made& made) {
    const int mode = in.Int(), x = in.Int(), y = in.Int();
    const uint8_t scaled = in.U8();
    const double xs = in.Double(), ys = in.Double();
    std::string text;
    const char* t = in.Text(&text);
    const uint32_t color = in.Color();
    const bool to_target = in.U8() & 1;
    const int clip_kind = in.U8() % 3;
    int32_t clip_rect[4] = {};
    if (clip_kind == 2)
        for (int32_t& v : clip_rect) v = in.Int();
    const int trans = in.Int();
    const int font = HandleOf(in, made.fonts);
    const uint32_t edge = in.Color();
    const int length = in.Int(), vertical = in.Int();
    const bool wants_size = in.U8() & 1;
    if (!in.ok()) return;
    // Only a software screen has a surface to write glyphs into.
    MEMIMG* target = to_target && !g_Graphics.hardware_active ? g_DrawState.soft_target : nullptr;
    const int32_t* clip = clip_kind == 0   ? nullptr
                          : clip_kind == 1 ? g_DrawState.draw_area
                                           : clip_rect;
    // The library scales only through a texture cache.
    const FontRecord* rec = GetFontRecordToHandle(font);
    const bool at_scale = rec && rec->texture_cache;
    if (!made.Spend(StringWork(font, t, vertical, length == -1 ? -1 : std::max(length, 0),
                               at_scale ? xs : 1, at_scale ? ys : 1)))
        return;
    int size[2];
    DrawTextCoreToHandle(mode, x, y, scaled, xs, ys, t, color, target, clip, trans, font, edge,
                         length, vertical, wants_size ? size : nullptr);
}

// ---- Picture files in memory

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// DXT blocks whose colours vary with their place; where the first colour is not above the
// second, a DXT1 block has the transparent colour.
std::vector<uint8_t> DdsFile(int kind, int width, int height, uint8_t shade) {
    std::vector<uint8_t> b = {'D', 'D', 'S', ' '};
    const uint32_t words[] = {
        124, 0x1007, static_cast<uint32_t>(height), static_cast<uint32_t>(width), 0, 0, 0};
    for (uint32_t w : words) Put32(b, w);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    const uint32_t four_cc = kind == kDxt1File   ? 0x31545844u
                             : kind == kDxt3File ? 0x33545844u
                                                 : 0x35545844u;
    for (uint32_t w : {32u, 4u, four_cc, 0u, 0u, 0u, 0u, 0u, 0x1000u, 0u, 0u, 0u, 0u}) Put32(b, w);
    const int across = (width + 3) / 4, down = (height + 3) / 4;
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx) {
            const uint32_t v = static_cast<uint32_t>(bx * 73 + by * 151 + shade * 29);
            if (kind == kDxt3File) {
                Put32(b, v * 0x9E3779B9u);
                Put32(b, ~v * 0x85EBCA6Bu);
            } else if (kind == kDxt5File) {
                b.push_back(static_cast<uint8_t>(v * 37));
                b.push_back(static_cast<uint8_t>(v * 91));
                Put16(b, v * 0x6F4B);
                Put32(b, v * 0xC2B2AE35u);
            }
            const uint16_t c0 = static_cast<uint16_t>(v * 0x9E37);
            Put16(b, c0);
            Put16(b, c0 ^ 0x5AA5u);
            Put32(b, std::rotr(0xE4E4E4E4u, static_cast<int>(v % 16) * 2));
        }
    return b;
}

// Pixels of indices 0 to 6, so that a seventh or so are index 0.
std::vector<uint8_t> PaletteBmpFile(int width, int height, uint8_t shade) {
    const uint32_t row = (static_cast<uint32_t>(width) + 3) & ~3u;
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> b = {'B', 'M'};
    Put32(b, offset + row * static_cast<uint32_t>(height));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, 8);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    for (uint32_t i = 0; i < 256; ++i)
        Put32(b, (i * 3 & 255) << 16 | (255 - i) << 8 | ((shade + i) & 255));
    for (int y = height - 1; y >= 0; --y)
        for (uint32_t x = 0; x < row; ++x)
            b.push_back(static_cast<uint8_t>((x * 5 + static_cast<uint32_t>(y) * 3) % 7));
    return b;
}

struct FileRead {
    std::vector<uint8_t> bytes;
    int pixels = 0;
};

FileRead ReadPictureFile(Reader& in) {
    const int kind = in.U8() % kFileKinds;
    const int width = in.Side();
    const int height = in.Side();
    const uint8_t shade = in.U8();
    FileRead file;
    file.pixels = width * height;
    // Pictures past the budget are not built.
    if (!in.ok() || file.pixels > kMaxGraphPixels) return file;
    file.bytes = kind == kPaletteBmpFile ? PaletteBmpFile(width, height, shade)
                                         : DdsFile(kind, width, height, shade);
    return file;
}

void GraphFromMemoryFile(Reader& in, Made& made) {
    const FileRead file = ReadPictureFile(in);
    const uint8_t flags = in.U8();
    FileRead alpha;
    if (flags & kFileAlpha) alpha = ReadPictureFile(in);
    const int recreate = flags & kFileRecreate ? HandleOf(in, made.graphs) : -1;
    const int pixels = file.pixels + alpha.pixels;
    if (!in.ok() || made.pixels + pixels > kMaxGraphPixels ||
        (!(flags & kFileRecreate) && made.graphs.size() >= kMaxMadeGraphs) ||
        !made.Spend(kPicturePixelWork * pixels))
        return;
    made.pixels += pixels;
    const void* alpha_data = flags & kFileAlpha ? alpha.bytes.data() : nullptr;
    const int alpha_size = static_cast<int>(alpha.bytes.size());
    const int mirror = flags & kFileMirror ? 1 : 0;
    const int size = static_cast<int>(file.bytes.size());
    if (flags & kFileRecreate) {
        ReCreateGraphFromMemoryFile(file.bytes.data(), size, recreate, alpha_data, alpha_size, 1,
                                    mirror);
    } else {
        const int graph =
            CreateGraphFromMemoryFile(file.bytes.data(), size, alpha_data, alpha_size, 1, mirror);
        if (graph >= 0) made.graphs.push_back(graph);
    }
}

void RunCall(Reader& in, Made& made) {
    std::string text;
    const std::vector<int>& graphs = made.graphs;
    const int op = in.U8() % kOpCount;
    switch (op) {
        case kMakeGraph:
            MakeGraph(in, made, false);
            break;
        case kMakeDivGraph:
            MakeGraph(in, made, true);
            break;
        case kDeleteGraph: {
            const int graph = HandleOf(in, graphs);
            if (in.ok()) DeleteGraph(graph);
            break;
        }
        case kDrawGraphAt: {
            const int x = in.Int(), y = in.Int(), g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok() && made.Spend(DrawWork(GraphDrawn(g, x, y), SpanPath({x + 0.0, y + 0.0}))))
                DrawGraphAt(x, y, g, trans);
            break;
        }
        case kDrawGraphStretched: {
            const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int();
            const int g = HandleOf(in, graphs), trans = in.Int();
            const bool span = SpanPath({x1 + 0.0, y1 + 0.0, x2 + 0.0, y2 + 0.0});
            if (in.ok() && made.Spend(DrawWork(Drawn(Ordered(x1, y1, x2, y2)), span)))
                DrawGraphStretched(x1, y1, x2, y2, g, trans);
            break;
        }
        case kDrawGraphStretchedF: {
            const float x1 = in.Float(), y1 = in.Float(), x2 = in.Float(), y2 = in.Float();
            const int g = HandleOf(in, graphs), trans = in.Int();
            const float xs[] = {x1, x2}, ys[] = {y1, y2};
            const bool span = SpanPath({x1, y1, x2, y2});
            if (in.ok() && made.Spend(DrawWork(PointsDrawn(xs, ys, 2), span)))
                DrawGraphStretchedF(x1, y1, x2, y2, g, trans);
            break;
        }
        case kDrawGraphMirrored: {
            const int x = in.Int(), y = in.Int(), g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok() && made.Spend(DrawWork(GraphDrawn(g, x, y), SpanPath({x + 0.0, y + 0.0}))))
                DrawGraphMirrored(x, y, g, trans);
            break;
        }
        case kDrawGraphPart: {
            const int x = in.Int(), y = in.Int(), sx = in.Int(), sy = in.Int(), w = in.Int(),
                      h = in.Int();
            const int g = HandleOf(in, graphs), trans = in.Int(), mirror = in.Int();
            // The draw area is narrowed to the part; the graph is drawn unscaled.
            const double part =
                Drawn(Ordered(x, y, static_cast<double>(x) + w, static_cast<double>(y) + h));
            // The whole graph is placed so that the part lands there.
            const bool span = SpanPath({x + 0.0, y + 0.0, x - (sx + 0.0), y - (sy + 0.0)});
            if (in.ok() && made.Spend(DrawWork(std::min(part, GraphPixels(g)), span)))
                DrawGraphPart(x, y, sx, sy, w, h, g, trans, mirror);
            break;
        }
        case kDrawScaledGraphPart: {
            const float x1 = in.Float(), y1 = in.Float(), x2 = in.Float(), y2 = in.Float();
            const int sx = in.Int(), sy = in.Int(), w = in.Int(), h = in.Int();
            const int g = HandleOf(in, graphs), trans = in.Int();
            const float xs[] = {x1, x2}, ys[] = {y1, y2};
            const bool span = SpanPath({x1, y1, x2, y2});
            if (in.ok() && made.Spend(DrawWork(PointsDrawn(xs, ys, 2), span)))
                DrawScaledGraphPart(x1, y1, x2, y2, sx, sy, w, h, g, trans);
            break;
        }
        case kDrawGraphQuadF: {
            float c[8];
            for (float& v : c) v = in.Float();
            const int g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok() && made.Spend(DrawWork(QuadDrawn(c), false)))
                DrawGraphQuadF(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], g, trans);
            break;
        }
        case kDrawRectangle:
        case kDrawSegment:
        case kDrawThickSegment: {
            const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int();
            const uint32_t color = in.Color();
            const int last = in.Int();
            if (!in.ok()) break;
            double work = 0;
            const bool span = SpanPath({x1 + 0.0, y1 + 0.0, x2 + 0.0, y2 + 0.0});
            if (op == kDrawRectangle) {
                const Box box = Ordered(x1, y1, x2, y2);
                work = DrawWork(
                    last ? Drawn(box) : std::min(Drawn(box), LineDrawn(x1, y1, x2, y2, 1) * 2),
                    span);
            } else {
                // A line thicker than a pixel is a quadrilateral.
                const int thickness = op == kDrawSegment ? last : std::max(last, 2);
                work = DrawWork(LineDrawn(x1, y1, x2, y2, thickness), span && thickness <= 1);
            }
            if (!made.Spend(work)) break;
            if (op == kDrawRectangle)
                DrawRectangle(x1, y1, x2, y2, color, last);
            else if (op == kDrawSegment)
                DrawSegment(x1, y1, x2, y2, color, last);
            else
                DrawThickSegment(x1, y1, x2, y2, color, last);
            break;
        }
        case kDrawVertices:
            DrawVertices(in, made);
            break;
        case kClearDrawTarget: {
            int32_t rect[4] = {};
            const bool has_rect = in.U8() & 1;
            if (has_rect)
                for (int32_t& v : rect) v = in.Int();
            const double target =
                static_cast<double>(g_DrawState.target_width) * g_DrawState.target_height;
            if (in.ok() && made.Spend(target)) ClearDrawTarget(has_rect ? rect : nullptr);
            break;
        }
        case kSetClipRect: {
            const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int();
            if (in.ok()) SetClipRect(x1, y1, x2, y2);
            break;
        }
        case kSelectDrawTarget: {
            const int target = HandleOf(in, graphs);
            if (in.ok()) SelectDrawTarget(target);
            break;
        }
        case kSetBlendState: {
            const int mode = in.Int(), param = in.Int();
            if (in.ok()) SetBlendState(mode, param);
            break;
        }
        case kSetTint:
        case kSetTransparentColor:
        case kColorValue: {
            const int r = in.Int(), g = in.Int(), b = in.Int();
            if (!in.ok()) break;
            if (op == kSetTint) {
                SetTintRGB(r, g, b);
            } else if (op == kSetTransparentColor) {
                SetTransparentColor(r, g, b);
            } else {
                int back[3];
                SplitColorValue(MakeColorValue(r, g, b), &back[0], &back[1], &back[2]);
            }
            break;
        }
        case kSetBlendGraph: {
            const int g = HandleOf(in, graphs), p1 = in.Int(), p2 = in.Int();
            if (in.ok()) SetBlendGraph(g, p1, p2);
            break;
        }
        case kSetFilterMode: {
            const int mode = in.Int();
            if (in.ok()) SetDrawFilterMode(mode);
            break;
        }
        case kCreateFont:
            CreateFont(in, made);
            break;
        case kDeleteFont: {
            const int font = HandleOf(in, made.fonts);
            if (in.ok()) DeleteFontToHandle(font);
            break;
        }
        case kSetFontSpace: {
            const int spacing = in.Int(), font = HandleOf(in, made.fonts);
            if (in.ok()) SetFontSpaceToHandle(spacing, font);
            break;
        }
        case kSetDefaultFont: {
            const int which = in.U8() % 3, size = in.Int(), thickness = in.Int();
            if (!in.ok()) break;
            const FontSystemState& s = g_FontSystem;
            const int new_size = which == 1 ? s.default_size : size == -1 ? 16 : size;
            const int new_thickness = which == 0        ? s.default_thickness
                                      : thickness == -1 ? 6
                                                        : thickness;
            const int type = static_cast<int>(s.default_font_type);
            const double cell =
                FontCell(s.default_face, new_size, new_thickness, type, s.default_char_set,
                         (type & kFontTypeEdge) ? s.default_edge_size : -1, s.default_italic);
            if (!SpendOnFont(made, cell)) break;
            if (which == 0)
                SetDefaultFontSize(size);
            else if (which == 1)
                SetDefaultFontThickness(thickness);
            else
                SetDefaultFontSizeAndThickness(nullptr, size, thickness);
            break;
        }
        case kDrawText: {
            const int x = in.Int(), y = in.Int();
            const char* t = in.Text(&text);
            const uint32_t color = in.Color();
            const int font = HandleOf(in, made.fonts);
            const uint32_t edge = in.Color();
            const int vertical = in.Int();
            if (in.ok() && made.Spend(StringWork(font, t, vertical)))
                DrawTextToHandle(x, y, t, color, font, edge, vertical);
            break;
        }
        case kDrawTextAt: {
            const int x = in.Int(), y = in.Int();
            const char* t = in.Text(&text);
            const uint32_t color = in.Color(), edge = in.Color();
            if (in.ok() && made.Spend(StringWork(g_FontSystem.default_handle, t, 0)))
                DrawTextAt(x, y, t, color, edge);
            break;
        }
        case kDrawIntegerAt: {
            const int x = in.Int(), y = in.Int(), value = in.Int(), radix = in.Int();
            const uint32_t color = in.Color(), edge = in.Color();
            if (in.ok() && made.Spend(TextWork(g_FontSystem.default_handle, kIntegerGlyphs,
                                               kIntegerGlyphs, 0)))
                DrawIntegerAt(x, y, value, radix, color, edge);
            break;
        }
        case kDrawDecimalAt: {
            const int x = in.Int(), y = in.Int();
            const double value = in.Double();
            const int digits = in.Int();
            const uint32_t color = in.Color(), edge = in.Color();
            if (in.ok() && made.Spend(DecimalWork(g_FontSystem.default_handle, value, digits)))
                DrawDecimalAt(x, y, value, digits, color, edge);
            break;
        }
        case kDrawDecimalToHandle: {
            const int x = in.Int(), y = in.Int();
            const double value = in.Double();
            const int digits = in.Int();
            const uint32_t color = in.Color();
            const int font = HandleOf(in, made.fonts);
            const uint32_t edge = in.Color();
            if (in.ok() && made.Spend(DecimalWork(font, value, digits)))
                DrawDecimalToHandle(x, y, value, digits, color, font, edge);
            break;
        }
        case kDrawTextCore:
            DrawTextCore(in, made);
            break;
        case kDrawTextByCache: {
            const bool texture = in.U8() & 1;
            const int font = HandleOf(in, made.fonts);
            const char* t = in.Text(&text);
            const int x = in.Int(), y = in.Int();
            const uint32_t color = in.Color(), edge = in.Color();
            const int vertical = in.Int();
            if (!in.ok() || !made.Spend(StringWork(font, t, vertical))) break;
            if (texture)
                DrawTextByTextureCache(font, t, x, y, color, edge, vertical);
            else
                DrawTextByMemoryCache(font, x, y, t, color, edge, vertical);
            break;
        }
        case kFontState: {
            const int font = HandleOf(in, made.fonts);
            if (!in.ok()) break;
            char face[256];
            int size, thickness;
            GetFontStateToHandle(face, &size, &thickness, font);
            GetFontSizeToHandle(font);
            CheckFontHandleValid(font);
            break;
        }
        case kCopyScreenToGraph: {
            const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int();
            const int g = HandleOf(in, graphs);
            if (in.ok() &&
                made.Spend(AreaIn(Ordered(x1, y1, x2, y2), 0, 0, g_screen_w, g_screen_h)))
                CopyDrawScreenToGraph(x1, y1, x2, y2, g);
            break;
        }
        case kFillGraph: {
            const int g = HandleOf(in, graphs);
            const int r = in.Int(), gr = in.Int(), b = in.Int(), a = in.Int();
            if (in.ok() && made.Spend(GraphPixels(g))) FillGraph(g, r, gr, b, a);
            break;
        }
        case kGraphFromMemoryFile:
            GraphFromMemoryFile(in, made);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_home = std::filesystem::current_path().string();
    fuzz_folder::PointArtifactsHome(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "doriz-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_folder = pattern;
    std::atexit(ShutDown);
    InFolder in_folder;
    StartIn(ScreenOf(0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    InFolder in_folder;
    StartIn(ScreenOf(data[0]));
    LiveBlockCheck check;
    Reader in(data + 1, size - 1);
    Made made;
    for (int call = 0; call < kMaxCalls && !in.empty() && in.ok(); ++call) RunCall(in, made);
    PutBack();
    if (!KeptWhatWasThere()) {
        // Handles are ints: an input may guess one of the library's own graphs and delete it.
        check.Waive();
        const int mode = g_mode;
        g_mode = -1;
        ShutDownLibrary();
        StartIn(mode);
    }
    return 0;
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Most new inputs run on the screen already started: libFuzzer changes inputs of every screen
// in turn, and a start costs as much as a hundred inputs. One in kScreenChangeOdds keeps its own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    constexpr unsigned kScreenChangeOdds = 64;
    size = LLVMFuzzerMutate(data, size, max_size);
    if (size > 0 && g_mode >= 0 && seed % kScreenChangeOdds != 0)
        data[0] = static_cast<uint8_t>(g_mode);
    return size;
}

// fontconfig keeps blocks from parsing its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
