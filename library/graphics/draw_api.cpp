/*
 * Takes the 2D drawing calls to either the Direct3D path or the software renderer and keeps the
 * state both read in g_DrawState: target, clip area, tint, blend mode and blend graph. Graph draws
 * pass through GraphDraw and plain shapes through PrimitiveDraw, which leave early on an empty
 * clip area. Both end in Bracketed, which wraps the renderer call in the mask and
 * subtract-emulation steps; vertex lists and software thick lines enter Bracketed directly. The
 * bounds given to it must cover the pixels a draw touches, because those steps work on that
 * rectangle. Selecting a target of another size replaces the clip area, so a clip rectangle is set
 * after the target.
 */
#include "library/graphics/draw_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/graphics/d3d_draw.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/masks.h"
#include "library/graphics/math3d.h"
#include "library/graphics/movie_hooks.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/vertex_batch.h"
#include "library/softrender/blend_tables.h"
#include "library/softrender/clip_rect.h"
#include "library/softrender/soft_render.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"

namespace {

bool Hardware() {
    return g_Graphics.hardware_active != 0;
}

// Colour values follow the screen's depth, not the format of the draw target: 16 bits selects the
// 16-bit layout, and anything else the 32-bit one.
const ColorFormat* ScreenValueFormat() {
    const bool b16 = GetColorBitDepth() == 16;
    if (Hardware()) return GetD3DFormatColorFormat(b16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
    return GetMemImgColorFormat(b16 ? kMemImg16 : kMemImg32, 0, 0);
}

// vertex_color is the tint and alpha already packed for the device. It has to be refreshed after a
// change to blend_mode, blend_param or draw_bright, or hardware draws keep the old colour.
void UpdateVertexColor() {
    if (Hardware()) g_DrawState.vertex_color = GetDrawVertexColor();
}

// v + d held to the i32 range: a bounding edge next to a corner far outside.
int32_t Beside(int32_t v, int d) {
    return HeldToInt(int64_t{v} + d);
}

bool NeedsSubtractEmulation(bool textured) {
    return g_DrawState.blend_mode == 3 && Hardware() && !g_DeviceCaps.blend_op && textured;
}

// A draw inside the mask brackets (while masking is active) and the subtract emulation.
template <class Draw>
int Bracketed(const int32_t* bounds, bool textured, Draw draw) {
    // Before graphics start and after they end there is no surface to draw on.
    if (!Hardware() && g_DrawState.soft_target == nullptr) return 0;
    const bool masking = IsMaskDrawingActive() != 0;
    if (masking) BeginMaskDraw(bounds[0], bounds[1], bounds[2], bounds[3]);
    // Decided once, before the draw: BeginEmulatedBlendPass changes blend_mode from 3 to 5, so
    // asking again afterwards would skip the closing pass. The emulation opens and closes inside
    // the mask bracket, so its inversions land on the same surface as the draw.
    const bool emulate = NeedsSubtractEmulation(textured);
    if (emulate) BeginEmulatedBlendPass(bounds);
    const int result = draw();
    if (emulate) EndEmulatedBlendPass(bounds);
    if (masking) EndMaskDraw(bounds[0], bounds[1], bounds[2], bounds[3]);
    return result;
}

// The common frame of every graph draw: checks, the movie, the brackets.
template <class Draw>
int GraphDraw(int graph, const int32_t* bounds, Draw draw) {
    // The empty area is tested before the handle, so a bad handle gives 0 here and -1 only while
    // something could be drawn.
    if (g_DrawState.draw_area_empty) return 0;
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    if (g_DrawState.blend_graph != -1 && CheckBlendGraphSize(graph) < 0) return -1;
    WaitWhileInactive();
    if (g->movie != -1) g_MovieGraphHooks.update(g->movie);
    // The graph itself, not the current mode, decides which renderer the callers' lambdas choose.
    const bool textured = g->base->desc.uses_textures != 0;
    return Bracketed(bounds, textured, [&] { return draw(g, textured); });
}

}  // namespace

// Each channel drops its low bits to fit its width and moves to its place. In a 5-6-5 layout 255,
// 128, 0 gives 31 << 11 plus 32 << 5, which is 0xFC00, before no_channel_mask is added. Input is
// cut to a byte, not clamped, so 300 counts as 44.
uint32_t MakeColorValue(int r, int g, int b) {
    const ColorFormat* f = ScreenValueFormat();
    // The channels are bytes: higher bits would spill into the next channel.
    auto byte = [](int v) { return static_cast<uint32_t>(static_cast<uint8_t>(v)); };
    return ((byte(r) >> (8 - f->red_width)) << f->red_shift) +
           ((byte(g) >> (8 - f->green_width)) << f->green_shift) +
           ((byte(b) >> (8 - f->blue_width)) << f->blue_shift) + f->no_channel_mask;
}

// The reverse of MakeColorValue, stretching each channel back to 0..255: a 5-bit 16 becomes 16 *
// 255 / 31 = 131. The low bits lost in packing do not return. A null pointer skips that channel.
int SplitColorValue(uint32_t value, int* r, int* g, int* b) {
    const ColorFormat* f = ScreenValueFormat();
    auto channel = [value](uint32_t mask, int shift, int width) {
        return static_cast<int>(((value & mask) >> shift) * 255 / ((1u << width) - 1));
    };
    if (r) *r = channel(f->red_mask, f->red_shift, f->red_width);
    if (g) *g = channel(f->green_mask, f->green_shift, f->green_width);
    if (b) *b = channel(f->blue_mask, f->blue_shift, f->blue_width);
    return 0;
}

int SetBlendState(int mode, int param) {
    if (GraphicsNotStarted("SetBlendState")) return -1;
    DrawState& ds = g_DrawState;
    // The parameter is compared before it is clamped, so a repeated 300 never matches the stored
    // 255 and takes the longer way to the same state.
    if (mode == ds.blend_mode && param == ds.blend_param) return 0;
    WaitWhileInactive();
    ds.blend_mode = mode;
    ds.blend_param = std::clamp(param, 0, 255);
    UpdateVertexColor();
    return 0;
}

// Unlike MakeColorValue this clamps, and the packing is 0xRRGGBB whatever the screen format: 300,
// 128, -5 gives 0xFF8000.
int SetTintRGB(int r, int g, int b) {
    if (GraphicsNotStarted("SetTintRGB")) return -1;
    const uint32_t rgb = (static_cast<uint32_t>(std::clamp(r, 0, 255)) << 16) |
                         (static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8) |
                         static_cast<uint32_t>(std::clamp(b, 0, 255));
    SetTintPacked(rgb);
    return 0;
}

// Has no started check and no wait, as the emulation passes call it in the middle of a draw. The
// top byte is dropped so that equal tints compare equal.
void SetTintPacked(uint32_t rgb) {
    rgb &= 0xFFFFFF;
    if (rgb == g_DrawState.draw_bright) return;
    g_DrawState.draw_bright = rgb;
    UpdateVertexColor();
}

// Mode 0 is opaque whatever blend_param holds, unless mode0_uses_param is set. With tint 0xFF8000,
// mode 1 and parameter 128 the result is 0x80FF8000.
uint32_t GetDrawVertexColor() {
    const DrawState& ds = g_DrawState;
    const uint32_t a =
        ds.blend_mode != 0 || ds.mode0_uses_param ? static_cast<uint32_t>(ds.blend_param) : 255;
    return (a << 24) | (ds.draw_bright & 0xFFFFFF);
}

// A handle of -1 takes the blend graph away. Each failing path returns before the stored state
// changes, so the earlier selection stays in force. The memimg and texture pointers kept here are
// borrowed from the graph, which is why the graph must be selected again once its texture is a new
// object.
int SetBlendGraph(int handle, int param1, int param2) {
    if (GraphicsNotStarted("SetBlendGraph")) return -1;
    DrawState& ds = g_DrawState;
    if (handle == ds.blend_graph && param1 == ds.blend_graph_param[0] &&
        param2 == ds.blend_graph_param[1])
        return 0;
    GraphRecord* g = nullptr;
    if (handle != -1 && !(g = GetGraphRecord(handle))) return -1;
    WaitWhileInactive();
    param1 = std::clamp(param1, 0, 255);
    param2 = std::clamp(param2, 0, 255);
    if (!Hardware()) {
        ds.blend_graph = handle;
        ds.blend_graph_param[0] = param1;
        ds.blend_graph_param[1] = param2;
        ds.blend_memimg = g ? &g->base->memimg : nullptr;
        SetMemImgBlendGraphParam(param1, param2);
        return 0;
    }
    if (!g_D3D.device) return -1;
    if (!g) {
        SetBlendTexture(nullptr, param1, param2);
        ds.blend_texture = nullptr;
    } else {
        if (!g->base->desc.uses_textures) return -1;
        // Only the first tile is used: a blend graph split over several textures contributes just
        // that one.
        GraphBaseTile* t = g->tiles[0].base_tile;
        ds.blend_texture = t->texture;
        // The reciprocals turn pixel distances into texture coordinates: in a texture 256 wide, 64
        // pixels are 64 / 256 = 0.25.
        ds.blend_texture_inv_width = 1.0f / static_cast<float>(t->texture_width);
        ds.blend_texture_inv_height = 1.0f / static_cast<float>(t->texture_height);
        SetBlendTexture(t->texture, param1, param2);
    }
    ds.blend_graph = handle;
    ds.blend_graph_param[0] = param1;
    ds.blend_graph_param[1] = param2;
    return 0;
}

// The blend graph must cover the drawn graph in both directions: 256 by 256 is refused for a graph
// of 300 by 100, while equal sizes pass. Meant to be called only while a blend graph is selected.
int CheckBlendGraphSize(int graph) {
    GraphRecord* b = GetGraphRecord(g_DrawState.blend_graph);
    GraphRecord* g = GetGraphRecord(graph);
    if (!b || !g || b->width < g->width || b->height < g->height) return -1;
    return 0;
}

int SetClipRect(int x1, int y1, int x2, int y2) {
    if (GraphicsNotStarted("SetClipRect")) return -1;
    return SetDrawArea(x1, y1, x2, y2, "SetClipRect");
}

// Keeps the area twice: requested_area as it was asked for, so it can be applied again later, and
// draw_area ordered and clamped to the target, with exclusive far edges. On a 640 by 480 target,
// 700, -10, 100, 200 becomes 100, 0, 640, 200. The request is stored even if the target turns out
// to have no size.
int SetDrawArea(int x1, int y1, int x2, int y2, const char* caller) {
    DrawState& ds = g_DrawState;
    ds.requested_area[0] = x1;
    ds.requested_area[1] = y1;
    ds.requested_area[2] = x2;
    ds.requested_area[3] = y2;
    int w, h;
    const int target = ds.draw_target;
    if (target == -2 || target == -4) {
        GetScreenSizeOrDefault(&w, &h);
    } else if (GetGraphSize(target, &w, &h) < 0) {
        return caller ? WriteLogFormat("描画先 %d には大きさがありません in %s", target, caller)
                      : -1;
    }
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::clamp(x1, 0, w);
    x2 = std::clamp(x2, 0, w);
    y1 = std::clamp(y1, 0, h);
    y2 = std::clamp(y2, 0, h);
    const int32_t area[4] = {x1, y1, x2, y2};
    for (int i = 0; i < 4; ++i) {
        ds.draw_area[i] = area[i];
        ds.draw_area_f[i] = static_cast<float>(area[i]);
    }
    g_System.draw_area[0] = x1;
    g_System.draw_area[1] = y1;
    g_System.draw_area[2] = x2;
    g_System.draw_area[3] = y2;
    // An empty area returns before the device is touched; the flag, not the viewport, is what
    // stops the draws.
    if (x1 == x2 || y1 == y2) {
        ds.draw_area_empty = 1;
        return 0;
    }
    ds.draw_area_empty = 0;
    if (Hardware()) {
        if (!g_D3D.device)
            return caller ? WriteLogFormat("デバイスがありません in %s", caller) : -1;
        SetViewportRect(x1, y1, x2, y2);
        const RECT scissor{x1, y1, x2, y2};
        SetScissorState(&scissor);
        const float fw = static_cast<float>(x2 - x1), fh = static_cast<float>(y2 - y1);
        // The matrix is built from centre and size: an area from x 100 to 640 has width 540 and
        // centre 370.
        MakeViewportMatrix(&ds.clip_viewport._11, static_cast<float>(x1) + fw * 0.5f,
                           static_cast<float>(y1) + fh * 0.5f, fw, fh);
        MakeInverseMatrix(&ds.clip_viewport_inverse._11, &ds.clip_viewport._11);
        ApplyDeviceProjection();
    }
    return 0;
}

// Accepts the screen targets -2 to -5 and drawable graphs. A wrong target is refused before any
// state changes.
int SelectDrawTarget(int target) {
    if (GraphicsNotStarted("SelectDrawTarget")) return -1;
    WaitWhileInactive();
    GraphRecord* g = nullptr;
    if (target < 0) {
        if (target < -5 || target > -2) return -1;
    } else {
        g = GetGraphRecord(target);
        if (!g || !g->base->desc.drawable) return -1;
    }
    // Masking is suspended while the surfaces change and resumed once the new target's size, area
    // and camera are set. No return lies between the two calls; one added there would leave
    // masking off.
    const int masking = GetMaskUseFlag();
    if (masking) SwitchMaskDrawing(0);
    DrawState& ds = g_DrawState;
    if (!Hardware()) {
        ds.soft_target = g ? &g->view : &g_SoftScreen.primary;
    } else if (g_D3D.device) {
        // Queued vertices belong to the old target, so they must be drawn before the surface
        // changes.
        FlushVertexBatch();
        EndSceneIfNeeded();
        // The texture last used for drawing may belong to the graph that is about to be drawn on,
        // and Direct3D does not define reading a texture while rendering to it. Forgetting it and
        // raising both dirty flags makes the next draw choose its state afresh.
        if (g_PendingBlend.draw_texture || g_RenderCache.reapply_all) {
            FlushVertexBatch();
            g_PendingBlend.state_dirty = g_PendingBlend.texture_dirty = 1;
            g_PendingBlend.draw_texture = nullptr;
        }
        IDirect3DSurface9* surface;
        IDirect3DSurface9* depth = g_D3D.depth_surface;
        if (g) {
            surface = g->tiles[0].base_tile->surface;
            int sw, sh;
            GetScreenSizeOrDefault(&sw, &sh);
            // Direct3D 9 needs a depth surface at least as large as the render target. On a 640 by
            // 480 screen a graph of 1024 by 256 is therefore drawn without depth.
            if (g->width > sw || g->height > sh) depth = nullptr;
        } else {
            surface = g_D3D.sub_back_buffer ? g_D3D.sub_back_buffer : g_D3D.back_buffer;
        }
        D3DSetRenderTargetSurface(surface);
        g_D3D.device->SetDepthStencilSurface(depth);
    }
    // Stored even without a device, so that a later reset can select the same target on the new
    // one.
    ds.draw_target = target;
    // Selecting -4 again restarts this timer instead of adding another, because the window and the
    // id are the same.
    if (target == -4 && g_System.main_window)
        SetTimer(g_System.main_window, kFrontScreenTimerId, 32, WindowRefreshTimerProc);
    int w = 0, h = 0;
    if (target == -3 || target == -5)
        GetScreenSizeOrDefault(&w, &h);
    else
        GetGraphSize(target, &w, &h);
    // A target of another size starts with its whole surface as the clip area. One of equal size
    // keeps the requested area, which still has to be sent again: SetRenderTarget resets the
    // viewport and scissor to the full surface.
    if (w != ds.target_width || h != ds.target_height) {
        ds.target_width = w;
        ds.target_height = h;
        SetDrawArea(0, 0, w, h, nullptr);
    } else {
        SetDrawArea(ds.requested_area[0], ds.requested_area[1], ds.requested_area[2],
                    ds.requested_area[3], nullptr);
    }
    SetupCameraForTarget(w, h);
    if (masking) SwitchMaskDrawing(1);
    return 0;
}

int GetDrawTargetScreen() {
    return g_DrawState.draw_target;
}

float* SetFloat4(float* out, float a, float b, float c, float d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
    return out;
}

int ZeroResultStub() {
    return 0;
}

// ---- Graph draws

int DrawGraphAt(int x, int y, int graph, int trans) {
    if (GraphicsNotStarted("DrawGraphAt") || !g_System.started) return -1;
    // Looked up here only for the size in the bounds. A bad handle gives bounds of no size, and
    // GraphDraw then refuses it.
    GraphRecord* g = GetGraphRecord(graph);
    const int32_t bounds[4] = {x, y, Beside(x, g ? g->width : 0), Beside(y, g ? g->height : 0)};
    return GraphDraw(graph, bounds, [&](GraphRecord* rec, bool textured) {
        if (textured)
            return D3DDrawGraphAt(rec, x, y, static_cast<float>(x), static_cast<float>(y), trans,
                                  1);
        return SoftDrawGraph(rec, x, y, trans);
    });
}

int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans) {
    // Only the bounds are ordered. The renderers get the corners as given, because reversed
    // corners mirror the graph, which DrawGraphMirrored relies on.
    const int32_t bounds[4] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2),
                               std::max(y1, y2)};
    return GraphDraw(graph, bounds, [&](GraphRecord* rec, bool textured) {
        if (textured)
            return D3DDrawGraphStretched(rec, x1, y1, x2, y2, static_cast<float>(x1),
                                         static_cast<float>(y1), static_cast<float>(x2),
                                         static_cast<float>(y2), trans, 1);
        return SoftDrawGraphStretched(x1, y1, x2, y2, rec, trans);
    });
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans) {
    // The whole-pixel corners serve the bounds and the software renderer; the device gets the
    // fractions as well.
    const int ix1 = FloatToInt(x1), iy1 = FloatToInt(y1), ix2 = FloatToInt(x2),
              iy2 = FloatToInt(y2);
    const int32_t bounds[4] = {std::min(ix1, ix2), std::min(iy1, iy2), std::max(ix1, ix2),
                               std::max(iy1, iy2)};
    return GraphDraw(graph, bounds, [&](GraphRecord* rec, bool textured) {
        if (textured)
            return D3DDrawGraphStretched(rec, ix1, iy1, ix2, iy2, x1, y1, x2, y2, trans, 0);
        return SoftDrawGraphStretched(ix1, iy1, ix2, iy2, rec, trans);
    });
}

int DrawGraphMirrored(int x, int y, int graph, int trans) {
    int w, h;
    if (GetGraphSize(graph, &w, &h) < 0 || graph < 0) return -1;
    // A far edge beyond the i32 range lies beyond every target: the graph moves back by what
    // reaches over, keeping its size (a stretch of none would be refused), and stays outside.
    x = std::min(x, INT32_MAX - w);
    y = std::min(y, INT32_MAX - h);
    // Exchanging the left and right edges does the mirroring: a graph 32 wide at x 10 is stretched
    // from 42 to 10.
    return DrawGraphStretched(x + w, y, x, y + h, graph, trans);
}

int DrawGraphPart(int x, int y, int source_x, int source_y, int width, int height, int graph,
                  int trans, int mirror) {
    // Draws the whole graph, shifted, with the clip area narrowed to the wanted part. With x 100,
    // source_x 32 and width 16 the graph goes to 68 and only columns 100 to 115 show. Just the
    // fields in g_DrawState are narrowed here; the device's viewport and scissor are not set.
    DrawState& ds = g_DrawState;
    int32_t saved[4];
    float saved_f[4];
    std::memcpy(saved, ds.draw_area, sizeof saved);
    std::memcpy(saved_f, ds.draw_area_f, sizeof saved_f);
    const int32_t empty = ds.draw_area_empty;
    int32_t part[4] = {x, y, HeldToInt(int64_t{x} + width), HeldToInt(int64_t{y} + height)};
    ClipRect(part, ds.draw_area);
    for (int i = 0; i < 4; ++i) {
        ds.draw_area[i] = part[i];
        ds.draw_area_f[i] = static_cast<float>(part[i]);
    }
    ds.draw_area_empty = empty || part[0] == part[2] || part[1] == part[3];
    // The result is collected instead of returned at once, so that the clip area is put back below
    // also after a bad handle.
    int result;
    // In the mirrored case the part is counted from the right edge. For a graph 64 wide, source_x
    // 10, width 16 and x 100, the graph goes to 100 - 64 + 10 + 16 = 62; source column 10 then
    // lands at 115 and column 25 at 100, exactly inside the part.
    GraphRecord* g = GetGraphRecord(graph);
    if (!g)
        result = -1;
    else if (mirror)
        result = DrawGraphMirrored(HeldToInt(int64_t{x} - g->width + source_x + width),
                                   HeldToInt(int64_t{y} - source_y), graph, trans);
    else
        result = DrawGraphAt(HeldToInt(int64_t{x} - source_x), HeldToInt(int64_t{y} - source_y),
                             graph, trans);
    std::memcpy(ds.draw_area, saved, sizeof saved);
    std::memcpy(ds.draw_area_f, saved_f, sizeof saved_f);
    ds.draw_area_empty = empty;
    return result;
}

int DrawScaledGraphPart(float x1, float y1, float x2, float y2, int source_x, int source_y,
                        int width, int height, int graph, int trans) {
    // A bad handle is refused as every other graph draw refuses it.
    if (GetGraphRecord(graph) == nullptr) return -1;
    // A temporary sub graph stands for the part and is deleted after the draw. If none can be made
    // nothing is drawn and the answer is still 0, as it is when the stretch itself fails.
    const int part = MakeSubGraph(source_x, source_y, width, height, graph);
    if (part < 0) return 0;
    DrawGraphStretchedF(x1, y1, x2, y2, part, trans);
    DeleteGraph(part);
    return 0;
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   int graph, int trans) {
    // Clockwise from the top-left in; top-left, top-right, bottom-left, bottom-right out.
    const float xy[8] = {x1, y1, x2, y2, x4, y4, x3, y3};
    // Starts reversed, so that the first corner replaces all four values.
    int32_t bounds[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int i = 0; i < 4; ++i) {
        const int px = FloatToInt(xy[i * 2]), py = FloatToInt(xy[i * 2 + 1]);
        bounds[0] = std::min(bounds[0], px);
        bounds[1] = std::min(bounds[1], py);
        // The far edges do not fall below 0: a quad with x from -50 to -10 gets bounds from -50 to
        // 0.
        bounds[2] = std::max(bounds[2], std::max(px, 0));
        bounds[3] = std::max(bounds[3], std::max(py, 0));
    }
    return GraphDraw(graph, bounds, [&](GraphRecord* rec, bool textured) {
        if (textured) return D3DDrawGraphQuadDispatch(rec, xy, trans);
        return SoftDrawGraphQuadF(xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], xy[6], xy[7], rec,
                                  trans);
    });
}

// ---- Rectangles and lines

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill) {
    if (GraphicsNotStarted("DrawRectangle")) return -1;
    return fill ? DrawFilledBoxCore(x1, y1, x2, y2, color)
                : DrawBoxOutlineCore(x1, y1, x2, y2, color);
}

namespace {
// The frame for draws without a graph. It passes true for textured, so that boxes and lines also
// get the subtract emulation on a device that needs it.
template <class Draw>
int PrimitiveDraw(const int32_t* bounds, Draw draw) {
    if (g_DrawState.draw_area_empty) return 0;
    WaitWhileInactive();
    return Bracketed(bounds, true, draw);
}
}  // namespace

int DrawFilledBoxCore(int x1, int y1, int x2, int y2, uint32_t color) {
    const int32_t b[4] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    return PrimitiveDraw(b, [&] {
        return Hardware() ? D3DDrawFilledBox(x1, y1, x2, y2, color)
                          : SoftFillRect(SoftDrawParamsOf(g_DrawState), g_DrawState.soft_target, x1,
                                         y1, x2, y2, color);
    });
}

int DrawBoxOutlineCore(int x1, int y1, int x2, int y2, uint32_t color) {
    const int32_t b[4] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    // The device exchanges both corners when either pair is reversed, so one pair may stay so.
    int32_t corners[4] = {b[0], b[1], b[2], b[3]};
    if (Hardware()) {
        // The corners 10, 20 and 5, 30 become 5, 30 and 10, 20: x is now ordered, but y is
        // reversed. The touched rows below then run from 19 to 31. The sums there use 64 bits, so
        // a corner at the end of the range cannot wrap.
        const bool swap = x1 > x2 || y1 > y2;
        corners[0] = swap ? x2 : x1;
        corners[1] = swap ? y2 : y1;
        corners[2] = swap ? x1 : x2;
        corners[3] = swap ? y1 : y2;
    }
    // With equal or reversed corners the one-pixel edges reach a row or column before the
    // first corner: the brackets must hold every pixel the outline sets.
    const int32_t touched[4] = {HeldToInt(std::min(int64_t{corners[0]}, int64_t{corners[2]} - 1)),
                                HeldToInt(std::min(int64_t{corners[1]}, int64_t{corners[3]} - 1)),
                                HeldToInt(std::max(int64_t{corners[2]}, int64_t{corners[0]} + 1)),
                                HeldToInt(std::max(int64_t{corners[3]}, int64_t{corners[1]} + 1))};
    return PrimitiveDraw(touched, [&] {
        // The software outline takes ordered corners; reversed ones put it a pixel outside.
        return Hardware()
                   ? D3DDrawBoxOutline(x1, y1, x2, y2, color)
                   : SoftDrawBoxOutline(SoftDrawParamsOf(g_DrawState), g_DrawState.soft_target,
                                        b[0], b[1], b[2], b[3], color);
    });
}

// Fills all spans inside one bracket, so the mask transfer and the emulation run once and not for
// each span. The caller's bounds must cover every span. A span includes its x1: 3 to 5 on row 7
// fills the box 3, 7, 6, 8.
int FillPixelSpans(const int32_t* bounds, const PixelSpan* spans, int count, uint32_t color) {
    if (count <= 0) return 0;
    return PrimitiveDraw(bounds, [&] {
        const bool hardware = Hardware();
        const SoftDrawParams params = SoftDrawParamsOf(g_DrawState);
        for (int i = 0; i < count; ++i) {
            const PixelSpan& s = spans[i];
            if (hardware)
                D3DDrawFilledBox(s.x0, s.y, s.x1 + 1, s.y + 1, color);
            else
                SoftFillRect(params, g_DrawState.soft_target, s.x0, s.y, s.x1 + 1, s.y + 1, color);
        }
        return 0;
    });
}

int DrawSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
    if (GraphicsNotStarted("DrawSegment")) return -1;
    if (thickness > 1) return DrawThickSegment(x1, y1, x2, y2, color, thickness);
    // Both ends belong to the line while the far edges of the bounds are exclusive: 0, 5 to 9, 5
    // needs 0, 5, 10, 6. Without the added one a level line would have bounds of no height.
    const int32_t b[4] = {std::min(x1, x2), std::min(y1, y2), Beside(std::max(x1, x2), 1),
                          Beside(std::max(y1, y2), 1)};
    return PrimitiveDraw(b, [&] {
        if (Hardware()) return D3DDrawSegment(x1, y1, x2, y2, color);
        BlendLineMemImg(SoftDrawParamsOf(g_DrawState), g_DrawState.soft_target, x1, y1, x2, y2,
                        color);
        return 0;
    });
}

int DrawThickSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
    // The difference is taken in 64 bits, as two far corners can lie further apart than an int
    // holds.
    const float dx = static_cast<float>(int64_t{x2} - x1),
                dy = static_cast<float>(int64_t{y2} - y1);
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without direction has no width to form: nothing is drawn.
    if (length == 0) return 0;
    // Half the thickness along the line's normal gives the offset of the corners. For 0, 0 to 10,
    // 0 with thickness 4, k is 0.2 and the normal is 0, -2, so the quad spans y from -2 to 2.
    const float k = static_cast<float>(thickness) * 0.5f / length;
    const float nx = k * dy, ny = k * -dx;
    const float fx1 = static_cast<float>(x1), fy1 = static_cast<float>(y1),
                fx2 = static_cast<float>(x2), fy2 = static_cast<float>(y2);
    if (Hardware()) {
        int r, g, b;
        SplitColorValue(color, &r, &g, &b);
        DrawVertex v[4];
        // Strip order: both ends on one side, then both ends on the other. The software quad below
        // goes round the outline instead, so the two lists cannot be exchanged.
        const float px[4] = {fx1 + nx, fx2 + nx, fx1 - nx, fx2 - nx};
        const float py[4] = {fy1 + ny, fy2 + ny, fy1 - ny, fy2 - ny};
        for (int i = 0; i < 4; ++i)
            v[i] = {px[i],
                    py[i],
                    0,
                    0,
                    static_cast<uint8_t>(b),
                    static_cast<uint8_t>(g),
                    static_cast<uint8_t>(r),
                    255};
        // Here -5 stands for no graph. The callee applies tint and blend parameter and does its
        // own area check and brackets, which is why the software half does these itself.
        return DrawPrimitiveVertices(v, 4, D3DPT_TRIANGLESTRIP, -5, 0, 0);
    }
    if (g_DrawState.draw_area_empty) return 0;
    // Corners in outline order, as the quad filler expects.
    const int q[8] = {FloatToInt(fx1 + nx), FloatToInt(fy1 + ny), FloatToInt(fx2 + nx),
                      FloatToInt(fy2 + ny), FloatToInt(fx2 - nx), FloatToInt(fy2 - ny),
                      FloatToInt(fx1 - nx), FloatToInt(fy1 - ny)};
    // While masking, the quad goes to the mask screen like every other draw and must be
    // brought back from it.
    const int32_t bounds[4] = {Beside(std::min({q[0], q[2], q[4], q[6]}), -1),
                               Beside(std::min({q[1], q[3], q[5], q[7]}), -1),
                               Beside(std::max({q[0], q[2], q[4], q[6]}), 1),
                               Beside(std::max({q[1], q[3], q[5], q[7]}), 1)};
    return Bracketed(bounds, false, [&] {
        return SoftDrawQuad(SoftDrawParamsOf(g_DrawState), g_DrawState.soft_target,
                            g_DrawState.blend_memimg, q[0], q[1], q[2], q[3], q[4], q[5], q[6],
                            q[7], color, 1);
    });
}

// Turns the caller's vertices into device vertices with tint and blend parameter worked in, then
// draws them as one list. Only the device path draws: with a graph that has no textures, or
// without a graph in software mode, it returns 0 and nothing appears.
int DrawPrimitiveVertices(const DrawVertex* vertices, int count, int primitive, int graph,
                          int trans, int graph_relative) {
    if (vertices == nullptr) return LogNullArgument("頂点", "DrawPrimitiveVertices");
    if (GraphicsNotStarted("DrawPrimitiveVertices")) return -1;
    GraphRecord* g = nullptr;
    bool textured;
    if (graph == -5) {
        textured = Hardware();
        graph_relative = 0;
    } else {
        g = GetGraphRecord(graph);
        if (!g) return -1;
        // Relative coordinates need no conversion when the single tile's texture has exactly the
        // graph's size, as the two scales are then the same.
        textured = g->base->desc.uses_textures != 0;
        if (!textured)
            graph_relative = 0;
        else if (g->tile_count == 1 && g->tiles[0].base_tile->texture_width == g->width &&
                 g->tiles[0].base_tile->texture_height == g->height)
            graph_relative = 0;
    }
    if (g_DrawState.draw_area_empty) return 0;
    WaitWhileInactive();
    if (g && g->movie != -1) g_MovieGraphHooks.update(g->movie);
    if (!textured || count <= 0) return 0;
    // A count whose work array passes 32 bits of bytes cannot be allocated.
    const uint64_t bytes = uint64_t{sizeof(TexVertex2D)} * static_cast<uint64_t>(count);
    auto* work = static_cast<TexVertex2D*>(
        bytes <= UINT32_MAX ? AllocMemory(static_cast<uint32_t>(bytes), __FILE__, __LINE__)
                            : nullptr);
    if (!work) return -1;
    const DrawState& ds = g_DrawState;
    // Skips the multiplications when they would change nothing. Mode 0 leaves the vertex alpha
    // alone whatever the parameter is.
    const bool plain =
        (ds.draw_bright & 0xFFFFFF) == 0xFFFFFF && (ds.blend_mode == 0 || ds.blend_param == 255);
    const uint32_t br = (ds.draw_bright >> 16) & 0xFF, bg = (ds.draw_bright >> 8) & 0xFF,
                   bb = ds.draw_bright & 0xFF;
    int32_t bounds[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int i = 0; i < count; ++i) {
        const DrawVertex& s = vertices[i];
        TexVertex2D& d = work[i];
        d.x = s.x;
        d.y = s.y;
        d.z = ds.depth_2d;
        // An rhw of 1 goes with positions already in screen coordinates, without perspective.
        d.rhw = 1.0f;
        d.u = s.u;
        d.v = s.v;
        // Maps 0..1 across the graph to its place in the texture, using the first tile only. For a
        // tile 100 wide at tu 20 in a texture 256 wide, u 0.5 becomes 50 / 256 + 20 / 256 = 70 /
        // 256.
        if (graph_relative) {
            const GraphTile& t = g->tiles[0];
            const float tw = static_cast<float>(t.base_tile->texture_width);
            const float th = static_cast<float>(t.base_tile->texture_height);
            d.u = s.u * (static_cast<float>(t.width) / tw) + static_cast<float>(t.tu) / tw;
            d.v = s.v * (static_cast<float>(t.height) / th) + static_cast<float>(t.tv) / th;
        }
        uint32_t r = s.r, gg = s.g, b = s.b, a = s.a;
        if (!plain) {
            // Products are divided by 255, so 255 keeps a channel as it is: red 200 under tint 128
            // gives 25600 / 255 = 100.
            r = r * br / 255;
            gg = gg * bg / 255;
            b = b * bb / 255;
            if (ds.blend_mode != 0) a = a * static_cast<uint32_t>(ds.blend_param) / 255;
        }
        d.color = (a << 24) | (r << 16) | (gg << 8) | b;
        const int32_t ix = FloatToInt(s.x), iy = FloatToInt(s.y);
        bounds[0] = std::min(bounds[0], Beside(ix, -1));
        bounds[1] = std::min(bounds[1], Beside(iy, -1));
        bounds[2] = std::max(bounds[2], Beside(ix, 1));
        bounds[3] = std::max(bounds[3], Beside(iy, 1));
    }
    const int result = Bracketed(bounds, true, [&] {
        return D3DDrawVertexList(g, work, count, primitive, trans ? 1 : 0, 0, 0, 0);
    });
    // No return lies between the allocation and this line; one added there would leak the array.
    FreeMemory(work);
    return result;
}

int ClearDrawTarget(const int32_t* rect) {
    if (GraphicsNotStarted("ClearDrawTarget")) return -1;
    // A negative first corner counts as no rectangle, so the whole target is cleared.
    if (rect && (rect[0] < 0 || rect[1] < 0)) rect = nullptr;
    const DrawState& ds = g_DrawState;
    const int red = g_System.background_red, green = g_System.background_green,
              blue = g_System.background_blue;
    if (!Hardware()) {
        // The target itself, also while draws go to the mask screen.
        GraphRecord* g = GetGraphRecord(ds.draw_target);
        MEMIMG* target = g ? &g->view : &g_SoftScreen.primary;
        if (!IsValidMemImg(target)) return 0;
        // The pixel is made in the target's own format, which may differ from the screen format
        // that MakeColorValue uses.
        FillMemImg(target, rect, MakeColorFormatPixel(target->base->format, red, green, blue, 255));
        return 0;
    }
    if (!g_D3D.device) return -1;
    // The queued vertices were asked for before the clear, so they have to reach the target before
    // it.
    FlushVertexBatch();
    EndSceneIfNeeded();
    const D3DRECT r = rect ? D3DRECT{rect[0], rect[1], rect[2], rect[3]} : D3DRECT{};
    // A graph target larger than the screen has no depth buffer bound, and asking to clear
    // one that is not bound refuses the whole Clear.
    IDirect3DSurface9* bound_depth = nullptr;
    // GetDepthStencilSurface adds a reference, which is given back at once. After this the pointer
    // only answers whether a depth surface is bound.
    if (g_D3D.device->GetDepthStencilSurface(&bound_depth) == D3D_OK && bound_depth)
        bound_depth->Release();
    const DWORD flags = D3DCLEAR_TARGET | (bound_depth ? D3DCLEAR_ZBUFFER : 0);
    // While masking, the clear is for the real target, not the mask screen.
    const bool masking = IsMaskDrawingActive() && g_MaskScreen.screen_surface;
    if (masking) D3DSetRenderTargetSurface(GetDrawTargetSurface());
    // Clear is limited to the viewport, so it is opened to the whole target: a clear ignores the
    // clip area. The area returns at the end, after the surface is switched back, because that
    // switch resets the viewport.
    SetViewportRect(0, 0, ds.target_width, ds.target_height);
    g_D3D.device->Clear(rect ? 1 : 0, rect ? &r : nullptr, flags,
                        D3DCOLOR_XRGB(static_cast<uint32_t>(red), static_cast<uint32_t>(green),
                                      static_cast<uint32_t>(blue)),
                        1.0f, 0);
    if (masking) D3DSetRenderTargetSurface(g_MaskScreen.screen_surface);
    SetViewportRect(ds.draw_area[0], ds.draw_area[1], ds.draw_area[2], ds.draw_area[3]);
    return 0;
}

namespace {
// The caller's parameter and tint between the begin and end passes. There is one pair only, so the
// passes must not be nested.
int g_EmulatedParam;
uint32_t g_EmulatedBright;

// Draws through D3DDrawFilledBox directly: DrawFilledBoxCore would enter Bracketed, find mode 3
// and start the emulation again without end. Tint and blend state are left changed, and both
// callers set their own afterwards.
void InvertBox(const int32_t* rect) {
    SetTintPacked(0xFFFFFF);
    SetBlendState(3, 255);
    D3DDrawFilledBox(rect[0], rect[1], rect[2], rect[3], MakeColorValue(255, 255, 255));
}
}  // namespace

// Inverting, adding and inverting again amounts to subtracting: 200 becomes 55, adding 50 gives
// 105, and inverted that is 150.
int BeginEmulatedBlendPass(const int32_t* rect) {
    g_EmulatedParam = g_DrawState.blend_param;
    g_EmulatedBright = g_DrawState.draw_bright;
    InvertBox(rect);
    SetTintPacked(g_EmulatedBright);
    SetBlendState(5, g_EmulatedParam);
    return 0;
}

// Must get the same rectangle as the begin pass. Pixels the draw left alone are inverted twice and
// so return to their old value, while one covered by a single pass would stay inverted.
int EndEmulatedBlendPass(const int32_t* rect) {
    InvertBox(rect);
    SetTintPacked(g_EmulatedBright);
    // Mode 3 can be written as a constant because the emulation is entered only in that mode.
    SetBlendState(3, g_EmulatedParam);
    return 0;
}

// ---- Software graph draws

int SoftDrawGraph(const GraphRecord* graph, int x, int y, int trans) {
    // Needs soft_target to be set, which Bracketed checks in software mode. blend_memimg is null
    // once the blend graph has been taken away.
    const DrawState& ds = g_DrawState;
    BlendBlitMemImg(SoftDrawParamsOf(ds), ds.soft_target, &graph->view, x, y, trans,
                    ds.blend_memimg);
    return 0;
}

int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, const GraphRecord* graph, int trans) {
    // The corners are passed on unsorted, since their order carries the mirroring.
    const int32_t rect[4] = {x1, y1, x2, y2};
    const DrawState& ds = g_DrawState;
    BlendStretchMemImg(SoftDrawParamsOf(ds), ds.soft_target, &graph->view, rect, trans,
                       ds.blend_memimg);
    return 0;
}

// The corner order passes through unchanged, so it must already be the one SoftDrawMemImgQuad
// takes. Fractions end here, as the software renderer works on whole pixels.
int SoftDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, const GraphRecord* graph, int trans) {
    const DrawState& ds = g_DrawState;
    return SoftDrawMemImgQuad(SoftDrawParamsOf(ds), ds.soft_target, ds.blend_memimg, &graph->view,
                              graph->width, graph->height, FloatToInt(x1), FloatToInt(y1),
                              FloatToInt(x2), FloatToInt(y2), FloatToInt(x3), FloatToInt(y3),
                              FloatToInt(x4), FloatToInt(y4), trans);
}
