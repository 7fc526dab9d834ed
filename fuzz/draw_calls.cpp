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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/draw_calls_input.h"
#include "fuzz/live_blocks.h"
#include "fuzz/work_folder.h"
#include "library/doriz.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/vertex_batch.h"
#include "library/pictures/graph_image.h"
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

// What one input made, for its handle bytes and for the clean-up.
struct Made {
    std::vector<int> graphs;
    std::vector<int> fonts;
    int pixels = 0;  // of the pictures made into graphs
};

int DefaultFontCacheGraph() {
    const FontRecord* rec = GetFontRecordToHandle(g_FontSystem.default_handle);
    return rec ? rec->cache_graph : -1;
}

int HandleOf(Reader& in, const std::vector<int>& made) {
    const uint8_t b = in.U8();
    if (b < kMinusOne) return made.empty() ? -1 : made[b % made.size()];
    switch (b) {
        case kBackScreen: return -2;
        case kOtherBack: return -3;
        case kFrontScreen: return -4;
        case kOtherFront: return -5;
        case kDefaultFontCache: return DefaultFontCacheGraph();
        case kDefaultFont: return g_FontSystem.default_handle;
        case kRawHandle: return in.Int();
        default: return -1;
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
    return static_cast<int>(((rec->check | kFontHandleKindBit) << 16) | static_cast<uint32_t>(slot));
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
    g_settings = {g_DrawState.blend_mode, g_DrawState.blend_param, GetDrawFilterMode(),
                  g_DrawState.draw_bright, g_DrawState.transparent_color,
                  GetCreateGraphColorBits(), GetCreateGraphDrawTargetFlag(),
                  GetCreateGraphColorKeyFlag(), GetCreateGraphAlphaChannelFlag(),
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

// ---- The calls

// A picture of the given size in a gradient of `shade`, with alpha when asked.
void FillPicture(GraphImage* image, uint8_t shade) {
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            SetGraphImagePixel(image, x, y, (x * 7 + shade) & 255, (y * 5 + shade) & 255,
                               (x ^ y) & 255, (x + y + shade) & 255);
}

int MakeGraph(Reader& in, Made& made, bool divided) {
    const int width = 1 + in.U16() % kMaxGraphSide;
    const int height = 1 + in.U16() % kMaxGraphSide;
    const uint8_t flags = in.U8();
    const uint8_t shade = in.U8();
    int across = 1, down = 1, piece_w = 1, piece_h = 1;
    if (divided) {
        across = 1 + in.U8() % 4;
        down = 1 + in.U8() % 4;
        piece_w = 1 + in.U16() % kMaxGraphSide;
        piece_h = 1 + in.U16() % kMaxGraphSide;
    }
    if (!in.ok() || made.graphs.size() + across * down > kMaxMadeGraphs ||
        made.pixels + width * height > kMaxGraphPixels)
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

void DrawVertices(Reader& in, const Made& made) {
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
        DrawPrimitiveVertices(list.data(), std::min(count, n), primitive, graph, trans, relative);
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
        case 1: face = ""; break;
        case 2: face = in.Text(&face_text); break;
        default: break;
    }
    const int size = in.Int(), thickness = in.Int(), type = in.Int(), char_set = in.Int(),
              edge = in.Int(), italic = in.Int();
    int forced_slot = -1, forced_check = -1;
    if (in.U8()) {
        forced_slot = in.Int();
        forced_check = in.Int();
    }
    if (!in.ok() || made.fonts.size() >= kMaxMadeFonts) return;
    const int font = CreateFontToHandle(face, size, thickness, type, char_set, edge, italic,
                                        forced_slot, forced_check);
    if (font >= 0) made.fonts.push_back(font);
}

void DrawTextCore(Reader& in, const Made& made) {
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
    int size[2];
    DrawTextCoreToHandle(mode, x, y, scaled, xs, ys, t, color, target, clip, trans, font, edge,
                         length, vertical, wants_size ? size : nullptr);
}

void RunCall(Reader& in, Made& made) {
    std::string text;
    const std::vector<int>& graphs = made.graphs;
    const int op = in.U8() % kOpCount;
    switch (op) {
        case kMakeGraph: MakeGraph(in, made, false); break;
        case kMakeDivGraph: MakeGraph(in, made, true); break;
        case kDeleteGraph: {
            const int graph = HandleOf(in, graphs);
            if (in.ok()) DeleteGraph(graph);
            break;
        }
        case kDrawGraphAt: {
            const int x = in.Int(), y = in.Int(), g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok()) DrawGraphAt(x, y, g, trans);
            break;
        }
        case kDrawGraphStretched: {
            const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int();
            const int g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok()) DrawGraphStretched(x1, y1, x2, y2, g, trans);
            break;
        }
        case kDrawGraphStretchedF: {
            const float x1 = in.Float(), y1 = in.Float(), x2 = in.Float(), y2 = in.Float();
            const int g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok()) DrawGraphStretchedF(x1, y1, x2, y2, g, trans);
            break;
        }
        case kDrawGraphMirrored: {
            const int x = in.Int(), y = in.Int(), g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok()) DrawGraphMirrored(x, y, g, trans);
            break;
        }
        case kDrawGraphPart: {
            const int x = in.Int(), y = in.Int(), sx = in.Int(), sy = in.Int(), w = in.Int(),
                      h = in.Int();
            const int g = HandleOf(in, graphs), trans = in.Int(), mirror = in.Int();
            if (in.ok()) DrawGraphPart(x, y, sx, sy, w, h, g, trans, mirror);
            break;
        }
        case kDrawScaledGraphPart: {
            const float x1 = in.Float(), y1 = in.Float(), x2 = in.Float(), y2 = in.Float();
            const int sx = in.Int(), sy = in.Int(), w = in.Int(), h = in.Int();
            const int g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok()) DrawScaledGraphPart(x1, y1, x2, y2, sx, sy, w, h, g, trans);
            break;
        }
        case kDrawGraphQuadF: {
            float c[8];
            for (float& v : c) v = in.Float();
            const int g = HandleOf(in, graphs), trans = in.Int();
            if (in.ok()) DrawGraphQuadF(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], g, trans);
            break;
        }
        case kDrawRectangle:
        case kDrawSegment:
        case kDrawThickSegment: {
            const int x1 = in.Int(), y1 = in.Int(), x2 = in.Int(), y2 = in.Int();
            const uint32_t color = in.Color();
            const int last = in.Int();
            if (!in.ok()) break;
            if (op == kDrawRectangle)
                DrawRectangle(x1, y1, x2, y2, color, last);
            else if (op == kDrawSegment)
                DrawSegment(x1, y1, x2, y2, color, last);
            else
                DrawThickSegment(x1, y1, x2, y2, color, last);
            break;
        }
        case kDrawVertices: DrawVertices(in, made); break;
        case kClearDrawTarget: {
            int32_t rect[4] = {};
            const bool has_rect = in.U8() & 1;
            if (has_rect)
                for (int32_t& v : rect) v = in.Int();
            if (in.ok()) ClearDrawTarget(has_rect ? rect : nullptr);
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
        case kCreateFont: CreateFont(in, made); break;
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
            if (in.ok()) DrawTextToHandle(x, y, t, color, font, edge, vertical);
            break;
        }
        case kDrawTextAt: {
            const int x = in.Int(), y = in.Int();
            const char* t = in.Text(&text);
            const uint32_t color = in.Color(), edge = in.Color();
            if (in.ok()) DrawTextAt(x, y, t, color, edge);
            break;
        }
        case kDrawIntegerAt: {
            const int x = in.Int(), y = in.Int(), value = in.Int(), radix = in.Int();
            const uint32_t color = in.Color(), edge = in.Color();
            if (in.ok()) DrawIntegerAt(x, y, value, radix, color, edge);
            break;
        }
        case kDrawDecimalAt: {
            const int x = in.Int(), y = in.Int();
            const double value = in.Double();
            const int digits = in.Int();
            const uint32_t color = in.Color(), edge = in.Color();
            if (in.ok()) DrawDecimalAt(x, y, value, digits, color, edge);
            break;
        }
        case kDrawDecimalToHandle: {
            const int x = in.Int(), y = in.Int();
            const double value = in.Double();
            const int digits = in.Int();
            const uint32_t color = in.Color();
            const int font = HandleOf(in, made.fonts);
            const uint32_t edge = in.Color();
            if (in.ok()) DrawDecimalToHandle(x, y, value, digits, color, font, edge);
            break;
        }
        case kDrawTextCore: DrawTextCore(in, made); break;
        case kDrawTextByCache: {
            const bool texture = in.U8() & 1;
            const int font = HandleOf(in, made.fonts);
            const char* t = in.Text(&text);
            const int x = in.Int(), y = in.Int();
            const uint32_t color = in.Color(), edge = in.Color();
            const int vertical = in.Int();
            if (!in.ok()) break;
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
        default: break;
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

// fontconfig keeps blocks from parsing its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
