/*
 * Turns graphs, boxes, lines and vertex lists into Direct3D 9 draws. A draw first opens the scene
 * and sets up texture and blend state, then either appends vertices to the shared batch in g_Batch
 * or hands them straight to the device. State comes before vertices because the batch kind decides
 * their layout. Paths that draw straight away flush the batch first, so that earlier queued shapes
 * stay underneath. Graphs are cut into tiles with a texture each, so the texture is checked again
 * for every tile.
 */
#include "library/graphics/d3d_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "library/graphics/blend_table.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/vertex_batch.h"
#include "library/softrender/clip_rect.h"
#include "library/system/base_helpers.h"

namespace {

uint32_t TransparentFlag(int trans) {
    return trans ? uint32_t{kSetupTransparent} : 0u;
}

// One corner of a graph quad: screen position, tile texture coordinates and the unscaled
// position in graph pixels for the blend texture.
struct QuadCorner {
    float x, y, u, v, gx, gy;
};

// Kind 2 carries two texture coordinate pairs: the first looks up the blend texture, the second
// the tile. Any other kind is written as TexVertex2D. rhw and specular are not touched here, so a
// caller with its own buffer must fill them in. With `color` false the old colour field stays as
// it was.
void WriteVertex(uint8_t* at, int kind, const QuadCorner& c, bool color) {
    const DrawState& ds = g_DrawState;
    if (kind == 2) {
        auto* v = reinterpret_cast<BlendVertex2D*>(at);
        v->x = c.x;
        v->y = c.y;
        v->z = ds.depth_2d;
        if (color) v->color = ds.vertex_color;
        // gx is in unscaled graph pixels, so the blend pattern stretches and turns with the graph.
        // With offset 16, gx 48 and an inverse width of 1/256, u0 is 64 / 256 = 0.25.
        v->u0 = (static_cast<float>(ds.blend_offset_x) + c.gx) * ds.blend_texture_inv_width;
        v->v0 = (static_cast<float>(ds.blend_offset_y) + c.gy) * ds.blend_texture_inv_height;
        v->u1 = c.u;
        v->v1 = c.v;
    } else {
        auto* v = reinterpret_cast<TexVertex2D*>(at);
        v->x = c.x;
        v->y = c.y;
        v->z = ds.depth_2d;
        if (color) v->color = ds.vertex_color;
        v->u = c.u;
        v->v = c.v;
    }
}

// Six vertices of two triangles from corners TL, TR, BL, BR; the colour goes to the first
// vertex of each triangle (flat shading reads only that one).
void AppendQuad(const QuadCorner q[4], bool swap = false) {
    // Space is reserved before the kind is read, and the stride for stepping through that space
    // comes from the same kind, so layout and step agree.
    uint8_t* at = ReserveBatchVertices(D3DPT_TRIANGLELIST, 6);
    const int kind = g_Batch.kind;
    const int stride = kVertexBatchFormats[kind].stride;
    // The triangles are TL, TR, BL and BR, BL, TR; they share the diagonal from TR to BL.
    int order[6] = {0, 1, 2, 3, 2, 1};
    if (swap) {
        // Exchanging the second and third vertex of each triangle turns its winding round. TL and
        // BR still come first, so the colour stays on the vertices that flat shading reads.
        std::swap(order[1], order[2]);
        std::swap(order[4], order[5]);
    }
    for (int i = 0; i < 6; ++i) WriteVertex(at + i * stride, kind, q[order[i]], i == 0 || i == 3);
    CommitBatchVertices(6);
}

// Must run before the tile's vertices are appended, since they have to be drawn with this texture
// and state. Neighbouring tiles on the same texture skip the switch.
void PrepareTile(const GraphTile& tile) {
    IDirect3DTexture9* texture = tile.base_tile->texture;
    if (g_PendingBlend.draw_texture != texture) SetDrawTexture(texture);
    if (g_PendingBlend.state_dirty || g_PendingBlend.texture_dirty)
        D3DApplyDrawState(nullptr, 1, 0);
}

// Moves corners that lie outside the float draw area onto its edge, shifting their texture
// coordinates by the same distance in texels (scaled by `sx`, `sy`).
void ClampCorners(QuadCorner q[4], const GraphBaseTile& bt, float sx, float sy) {
    const float* a = g_DrawState.draw_area_f;
    const float tw = static_cast<float>(bt.texture_width),
                th = static_cast<float>(bt.texture_height);
    // Each corner is moved on its own, and u depends on x alone and v on y alone, so this suits
    // upright rectangles but not rotated quads. A tile wholly beyond one edge ends with all its
    // corners on that edge and covers no area.
    for (int i = 0; i < 4; ++i) {
        QuadCorner& c = q[i];
        float d;
        if (c.x < a[0]) {
            d = a[0] - c.x;
            c.x = a[0];
            // With the left edge at 0, a corner at x = -10, scale 2 and a texture 256 wide, u
            // grows by 10 / 512 and gx by 5 graph pixels. A mirrored draw has a negative scale,
            // which makes the same formula move u the other way.
            c.u += d / (tw * sx);
            c.gx += d / sx;
        } else if (c.x > a[2]) {
            d = c.x - a[2];
            c.x = a[2];
            c.u -= d / (tw * sx);
            c.gx -= d / sx;
        }
        if (c.y < a[1]) {
            d = a[1] - c.y;
            c.y = a[1];
            c.v += d / (th * sy);
            c.gy += d / sy;
        } else if (c.y > a[3]) {
            d = c.y - a[3];
            c.y = a[3];
            c.v -= d / (th * sy);
            c.gy -= d / sy;
        }
    }
}

// Places a tile by scaling its corners, given in graph pixels, from the origin X, Y. The unscaled
// position is kept beside the result for the blend texture lookup.
void TileCorners(const GraphTile& t, float X, float Y, float sx, float sy, QuadCorner q[4]) {
    for (int i = 0; i < 4; ++i) {
        const TileCorner& c = t.corner[i];
        q[i] = {X + sx * c.x, Y + sy * c.y, c.u, c.v, c.x, c.y};
    }
}

// `inside` is the caller's promise that the whole graph lies within the draw area; the corners
// then go out unclamped.
void DrawGraphTiles(GraphRecord* g, float X, float Y, float sx, float sy, bool inside) {
    for (int i = 0; i < g->tile_count; ++i) {
        const GraphTile& t = g->tiles[i];
        PrepareTile(t);
        QuadCorner q[4];
        TileCorners(t, X, Y, sx, sy, q);
        if (!inside) {
            // Clamping may flip a mirrored quad's edges; clamp each axis on ordered copies.
            ClampCorners(q, *t.base_tile, sx, sy);
        }
        AppendQuad(q);
    }
}

// Multiplies each channel of the box colour by the current vertex colour and takes the alpha from
// the vertex colour alone. A box channel of 200 under a vertex channel of 128 gives 25600 / 255 =
// 100, rounded down.
uint32_t BoxColor(uint32_t color) {
    int r, g, b;
    SplitColorValue(color, &r, &g, &b);
    const uint32_t vc = g_DrawState.vertex_color;
    const uint32_t vr = (vc >> 16) & 0xFF, vg = (vc >> 8) & 0xFF, vb = vc & 0xFF;
    return (vc & 0xFF000000) | ((vr * static_cast<uint32_t>(r) / 255) << 16) |
           ((vg * static_cast<uint32_t>(g) / 255) << 8) | (vb * static_cast<uint32_t>(b) / 255);
}

// Vertices already queued belong to the old texture, so they are flushed before it is dropped.
// Both dirty marks are set so that the next state set-up notices the change.
void RemoveDrawTexture() {
    if (g_PendingBlend.draw_texture) {
        FlushVertexBatch();
        g_PendingBlend.draw_texture = nullptr;
        g_PendingBlend.texture_dirty = 1;
        g_PendingBlend.state_dirty = 1;
    }
}

// Writes ColorVertex2D, so an untextured draw must have been set up beforehand. The corner order
// matches AppendQuad. `all` colours every vertex; otherwise just the first of each triangle gets
// the colour.
void AppendColorRect(float l, float t, float r, float b, uint32_t color, bool all) {
    uint8_t* at = ReserveBatchVertices(D3DPT_TRIANGLELIST, 6);
    auto* v = reinterpret_cast<ColorVertex2D*>(at);
    const float xs[6] = {l, r, l, r, l, r}, ys[6] = {t, t, b, b, b, t};
    for (int i = 0; i < 6; ++i) {
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].z = g_DrawState.depth_2d;
        if (all || i == 0 || i == 3) v[i].color = color;
    }
    CommitBatchVertices(6);
}

}  // namespace

int D3DDrawGraphAt(GraphRecord* g, int x, int y, float fx, float fy, int trans,
                   int keep_alpha_test) {
    if (!g_D3D.device) return -1;
    BeginSceneIfNeeded();
    // The set-up uses the first tile's texture; DrawGraphTiles switches to the others as it
    // reaches them.
    D3DSetupTextureDraw(
        &g->base->desc, g->tiles[0].base_tile->texture,
        TransparentFlag(trans) | (keep_alpha_test == 1 ? uint32_t{kSetupKeepAlphaTest} : 0u));
    const int32_t* a = g_DrawState.draw_area;
    // The integer position decides whether clamping is needed, while the float position is what
    // gets drawn. Right and bottom edges are exclusive: x = 600 with width 40 still fits an area
    // ending at 640. The sums are 64-bit so that a position near the int limit cannot wrap round
    // and pass as inside.
    const bool inside =
        x >= a[0] && y >= a[1] && int64_t{x} + g->width <= a[2] && int64_t{y} + g->height <= a[3];
    // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. Moving the
    // graph by half a pixel lines them up, so an unscaled graph maps one texel to one pixel.
    DrawGraphTiles(g, fx - 0.5f, fy - 0.5f, 1.0f, 1.0f, inside);
    return 0;
}

int D3DDrawGraphStretched(GraphRecord* g, int x1, int y1, int x2, int y2, float fx1, float fy1,
                          float fx2, float fy2, int trans, int keep_alpha_test) {
    if (!g_D3D.device) return -1;
    // A target with no width or height is refused with -1.
    if (x1 == x2 || y1 == y2) return -1;
    BeginSceneIfNeeded();
    uint32_t flags = TransparentFlag(trans);
    if (keep_alpha_test && g_DrawState.filter_mode != 1) flags |= kSetupKeepAlphaTest;
    D3DSetupTextureDraw(&g->base->desc, g->tiles[0].base_tile->texture, flags);
    // The scale is signed: a graph 100 wide drawn from 100 to 300 gets 2, and from 300 to 100 gets
    // -2, which mirrors it around its start.
    const float sx = (fx2 - fx1) / static_cast<float>(g->width);
    const float sy = (fy2 - fy1) / static_cast<float>(g->height);
    const int32_t* a = g_DrawState.draw_area;
    // A mirrored target has its first corner on the right or at the bottom, so the corners are
    // ordered before they are compared with the draw area.
    const bool inside = std::min(x1, x2) >= a[0] && std::min(y1, y2) >= a[1] &&
                        std::max(x1, x2) <= a[2] && std::max(y1, y2) <= a[3];
    DrawGraphTiles(g, fx1 - 0.5f, fy1 - 0.5f, sx, sy, inside);
    return 0;
}

namespace {

void D3DDrawGraphQuad(const float* p, const GraphTile& t) {
    PrepareTile(t);
    const float x1 = p[0], y1 = p[1], x2 = p[2], y2 = p[3], x3 = p[4], y3 = p[5], x4 = p[6],
                y4 = p[7];
    // Opposite sides that differ by less than a pixel on both axes count as parallel. Two
    // triangles then map the texture evenly; any other shape would show a crease along the
    // diagonal and goes through the grid below.
    const bool parallelogram =
        std::fabs((x2 - x1) - (x4 - x3)) < 1 && std::fabs((y2 - y1) - (y4 - y3)) < 1 &&
        std::fabs((x3 - x1) - (x4 - x2)) < 1 && std::fabs((y3 - y1) - (y4 - y2)) < 1;
    const TileCorner* c = t.corner;
    if (parallelogram) {
        QuadCorner q[4] = {{x1, y1, c[0].u, c[0].v, c[0].x, c[0].y},
                           {x2, y2, c[1].u, c[1].v, c[1].x, c[1].y},
                           {x3, y3, c[2].u, c[2].v, c[2].x, c[2].y},
                           {x4, y4, c[3].u, c[3].v, c[3].x, c[3].y}};
        // Both cross products are positive for an upright quad: corners (0,0), (10,0), (0,10),
        // (10,10) give 100 and 100. Mirroring it makes them negative, and the triangles are then
        // wound the other way.
        const bool swap = (y3 - y1) * (x2 - x1) - (x3 - x1) * (y2 - y1) <= 0 &&
                          (y2 - y4) * (x3 - x4) - (x2 - x4) * (y3 - y4) <= 0;
        AppendQuad(q, swap);
        return;
    }
    TexVertex2D grid[64];
    // The step of one graph pixel in texture coordinates. An empty tile size counts as 1 to avoid
    // dividing by zero.
    const float du = (c[1].u - c[0].u) / static_cast<float>(std::max(1, t.width));
    const float dv = (c[2].v - c[0].v) / static_cast<float>(std::max(1, t.height));
    float u0 = c[0].u, u1 = c[3].u, v0 = c[0].v, v1 = c[3].v;
    // Sides that do not lie on the texture's outer edge are pulled in by a thousandth of a pixel
    // step, so that rounding does not reach the texels beyond the tile.
    if (u0 >= 0.000001f) u0 += du * 0.001f;
    if (u1 <= 0.99999f) u1 -= du * 0.001f;
    if (v0 >= 0.000001f) v0 += dv * 0.001f;
    if (v1 <= 0.99999f) v1 -= dv * 0.001f;
    // Each row takes one point on the left edge and one on the right at the same fraction, then
    // spaces eight vertices between them. The 49 small cells spread the bend of the texture over
    // the whole quad.
    for (int r = 0; r < 8; ++r) {
        const float f = static_cast<float>(r) / 7;
        const float lx = x1 + (x3 - x1) * f, ly = y1 + (y3 - y1) * f;
        const float rx = x2 + (x4 - x2) * f, ry = y2 + (y4 - y2) * f;
        for (int k = 0; k < 8; ++k) {
            const float e = static_cast<float>(k) / 7;
            TexVertex2D& v = grid[r * 8 + k];
            v = {lx + (rx - lx) * e,       ly + (ry - ly) * e, g_DrawState.depth_2d, 1.0f,
                 g_DrawState.vertex_color, u0 + (u1 - u0) * e, v0 + (v1 - v0) * f};
        }
    }
    // The grid lives on the stack, which is enough because the device call behind this reads the
    // vertices before it returns.
    DrawTransformedPrimitive(grid, 8, 8);
}

}  // namespace

// This function and D3DDrawGraphQuadBlendGraph hand quads to each other, this one when a blend
// graph is set and the other when none is. That test must stay opposite in the two, or they would
// call each other without end.
int D3DDrawGraphQuadDispatch(GraphRecord* g, const float* xy, int trans) {
    if (!g_D3D.device) return -1;
    if (g_DrawState.blend_graph != -1) {
        int p[8];
        for (int i = 0; i < 8; ++i) p[i] = FloatToInt(xy[i]);
        return D3DDrawGraphQuadBlendGraph(g, p, trans);
    }
    BeginSceneIfNeeded();
    D3DSetupTextureDraw(&g->base->desc, g->tiles[0].base_tile->texture, TransparentFlag(trans));
    if (g->tile_count == 1) {
        D3DDrawGraphQuad(xy, g->tiles[0]);
        return 0;
    }
    const float w = static_cast<float>(g->width), h = static_cast<float>(g->height);
    for (int i = 0; i < g->tile_count; ++i) {
        const GraphTile& t = g->tiles[i];
        float p[8];
        // Each tile corner becomes a fraction of the graph and is interpolated between the left
        // and right edges. Neighbouring tiles use the same fractions for their common side, so
        // they meet without a gap: in a graph 512 wide split at 256, both use 0.5.
        for (int k = 0; k < 4; ++k) {
            const float ty = t.corner[k].y / h, tx = t.corner[k].x / w;
            const float lx = xy[0] + (xy[4] - xy[0]) * ty, ly = xy[1] + (xy[5] - xy[1]) * ty;
            const float rx = xy[2] + (xy[6] - xy[2]) * ty, ry = xy[3] + (xy[7] - xy[3]) * ty;
            p[k * 2] = lx + (rx - lx) * tx;
            p[k * 2 + 1] = ly + (ry - ly) * tx;
        }
        D3DDrawGraphQuad(p, t);
    }
    return 0;
}

int D3DDrawGraphQuadBlendGraph(GraphRecord* g, const int* xy, int trans) {
    if (!g_D3D.device) return -1;
    const int x1 = xy[0], y1 = xy[1], x2 = xy[2], y2 = xy[3], x3 = xy[4], y3 = xy[5], x4 = xy[6],
              y4 = xy[7];
    auto f = [](int v) { return static_cast<float>(v); };
    // Corners far apart differ by more than an int holds.
    auto f_minus = [](int a, int b) { return static_cast<float>(int64_t{a} - b); };
    // An upright rectangle needs no corner mapping and takes the stretched path, which can batch.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return D3DDrawGraphStretched(g, x1, y1, x4, y4, f(x1), f(y1), f(x4), f(y4), trans, 1);
    if (g_DrawState.blend_graph == -1) {
        float p[8];
        for (int i = 0; i < 8; ++i) p[i] = f(xy[i]);
        return D3DDrawGraphQuadDispatch(g, p, trans);
    }
    FlushVertexBatch();
    BeginSceneIfNeeded();
    D3DSetupTextureDraw(&g->base->desc, g->tiles[0].base_tile->texture,
                        TransparentFlag(trans) | kSetupKeepAlphaTest);
    const float w = f(g->width), h = f(g->height);
    // Corners on the top-left side of the diagonal hang from P1, the others from P4, so each
    // triangle half follows its own pair of edges.
    const float o1x = f(x1) - 0.5f, o1y = f(y1) - 0.5f;
    // Steps in screen pixels for one graph pixel along the top and left edges. With P1 at (0,0),
    // P2 at (200,50) and width 100, ax is {2, 0.5}.
    const float ax[2] = {f_minus(x2, x1) / w, f_minus(y2, y1) / w},
                ay[2] = {f_minus(x3, x1) / h, f_minus(y3, y1) / h};
    const float o2x = f(x4) - 0.5f, o2y = f(y4) - 0.5f;
    const float bx[2] = {f_minus(x4, x3) / w, f_minus(y4, y3) / w},
                by[2] = {f_minus(x4, x2) / h, f_minus(y4, y2) / h};
    for (int i = 0; i < g->tile_count; ++i) {
        const GraphTile& t = g->tiles[i];
        PrepareTile(t);
        QuadCorner q[4];
        for (int k = 0; k < 4; ++k) {
            const TileCorner& c = t.corner[k];
            float px, py;
            // Both formulas give the same point anywhere on the diagonal from P2 to P3, so the two
            // halves join there even when the quad is no parallelogram.
            if (t.corner_flag[k]) {
                px = o1x + c.x * ax[0] + c.y * ay[0];
                py = o1y + c.x * ax[1] + c.y * ay[1];
            } else {
                px = o2x + (c.x - w) * bx[0] + (c.y - h) * by[0];
                py = o2y + (c.x - w) * bx[1] + (c.y - h) * by[1];
            }
            q[k] = {px, py, c.u, c.v, c.x, c.y};
        }
        // Twice the signed areas of the strip's two triangles. When the signs disagree, as in a
        // folded quad, the second triangle decides: a negative one leads to the swap.
        const float first =
            (q[2].y - q[0].y) * (q[1].x - q[0].x) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
        const float second =
            (q[1].y - q[3].y) * (q[2].x - q[3].x) - (q[1].x - q[3].x) * (q[2].y - q[3].y);
        if ((first <= 0 && second <= 0) || ((first > 0) != (second > 0) && second < 0))
            std::swap(q[1], q[2]);
        const int kind = g_Batch.kind;
        const int stride = kVertexBatchFormats[kind].stride;
        // Sized for the larger layout and packed by the stride of the kind in use. rhw and
        // specular are set here because WriteVertex leaves them alone; rhw is reached through
        // TexVertex2D for both kinds, so it must sit at the same offset in each.
        uint8_t strip[4 * sizeof(BlendVertex2D)] = {};
        for (int k = 0; k < 4; ++k) {
            uint8_t* at = strip + k * stride;
            reinterpret_cast<TexVertex2D*>(at)->rhw = 1.0f;
            if (kind == 2) reinterpret_cast<BlendVertex2D*>(at)->specular = 0xFFFFFFFF;
            WriteVertex(at, kind, q[k], true);
        }
        SetFvfState(kVertexBatchFormats[kind].fvf);
        g_D3D.device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, static_cast<UINT>(stride));
    }
    return 0;
}

// Draws a grid of ready-made screen vertices, stored row by row, as triangle strips. Indices are
// 16 bits wide, so columns * rows must not go beyond 65536.
int DrawTransformedPrimitive(const void* grid, int columns, int rows) {
    if (!g_D3D.device) return 0;
    if (columns < 2 || rows < 2) return -1;
    FlushVertexBatch();
    std::vector<uint16_t> indices;
    auto draw = [&]() {
        // A strip of n indices holds n - 2 triangles, so fewer than three draw nothing. Clearing
        // the list lets the next row start a fresh strip.
        if (indices.size() < 3) return;
        SetFvfState(0x144);
        g_D3D.device->DrawIndexedPrimitiveUP(
            D3DPT_TRIANGLESTRIP, 0, static_cast<UINT>(columns * rows),
            static_cast<UINT>(indices.size() - 2), indices.data(), D3DFMT_INDEX16, grid, 28);
        indices.clear();
    };
    for (int r = 0; r + 1 < rows; ++r) {
        // Starts a new strip before the list would pass 1000 indices. An 8 by 8 grid needs 7 * 16
        // + 6 * 2 = 124 and goes out in one call.
        if (indices.size() + static_cast<size_t>(columns) * 2 + 2 > 1000) draw();
        if (!indices.empty()) {
            // Repeating the last index and the next row's first makes triangles without area that
            // join the rows. With 8 columns the list runs 15, 7, 7, 16, 16, 8. Two extra indices
            // keep the count even, so the winding of the next row is unchanged.
            indices.push_back(indices.back());
            indices.push_back(static_cast<uint16_t>((r + 1) * columns));
        }
        for (int k = 0; k < columns; ++k) {
            indices.push_back(static_cast<uint16_t>((r + 1) * columns + k));
            indices.push_back(static_cast<uint16_t>(r * columns + k));
        }
    }
    draw();
    return 0;
}

int D3DDrawFilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!g_D3D.device) return -1;
    // The corners may come in any order. Right and bottom are exclusive, so a box from 10 to 20
    // fills pixels 10 to 19.
    int32_t r[4] = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    ClipRect(r, g_DrawState.draw_area);
    // Nothing left after clipping counts as success, and no state is touched.
    if (r[0] == r[2] || r[1] == r[3]) return 0;
    BeginSceneIfNeeded();
    RemoveDrawTexture();
    D3DSetupTextureDraw(nullptr, nullptr, kSetupModulateColor);
    AppendColorRect(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                    static_cast<float>(r[3]), BoxColor(color), false);
    return 0;
}

int D3DDrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!g_D3D.device) return -1;
    if (x1 > x2 || y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    BeginSceneIfNeeded();
    RemoveDrawTexture();
    D3DSetupTextureDraw(nullptr, nullptr, kSetupModulateColor);
    const uint32_t c = BoxColor(color);
    // Four edges of six vertices need 24 places; flushing early keeps the whole outline in one
    // batch.
    if (g_Batch.count + 24 >= kVertexBatchFormats[g_Batch.kind].limit) FlushVertexBatch();
    // Edges beside the ends of the int range lie beyond them.
    auto f = [](int64_t v) { return static_cast<float>(v); };
    const int64_t l = x1, t = y1, r = x2, b = y2;
    // The edges do not overlap, so a translucent outline has no darker corners. For 10,10 to 20,20
    // the top covers x 10 to 20, the sides start at y 11, and the bottom runs from x 11 to 19.
    AppendColorRect(f(l), f(t), f(r), f(t + 1), c, true);
    AppendColorRect(f(r - 1), f(t + 1), f(r), f(b), c, true);
    AppendColorRect(f(l), f(t + 1), f(l + 1), f(b), c, true);
    AppendColorRect(f(l + 1), f(b - 1), f(r - 1), f(b), c, true);
    return 0;
}

int D3DDrawSegment(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!g_D3D.device) return -1;
    // A line without length draws nothing and still reports success.
    if (x1 == x2 && y1 == y2) return 0;
    BeginSceneIfNeeded();
    RemoveDrawTexture();
    D3DSetupTextureDraw(nullptr, nullptr, kSetupModulateColor);
    const uint32_t c = BoxColor(color);
    auto* v = reinterpret_cast<ColorVertex2D*>(ReserveBatchVertices(D3DPT_LINELIST, 2));
    float ex = static_cast<float>(x2), ey = static_cast<float>(y2);
    // The device draws the end point of a line; pull it back so that it stays undrawn.
    if (x1 == x2)
        ey += y1 < y2 ? -0.1f : 0.1f;
    else if (y1 == y2)
        ex += x1 < x2 ? -0.1f : 0.1f;
    v[0] = {static_cast<float>(x1), static_cast<float>(y1), g_DrawState.depth_2d, 1.0f, c};
    v[1] = {ex, ey, g_DrawState.depth_2d, 1.0f, c};
    CommitBatchVertices(2);
    return 0;
}

int D3DDrawVertexList(GraphRecord* g, void* vertices, int count, int primitive,
                      uint32_t extra_flags, int fit, int mirror, int is_3d) {
    if (!g_D3D.device) return -1;
    FlushVertexBatch();
    BeginSceneIfNeeded();
    // These vertices have a single texture coordinate pair, which leaves none for a blend texture.
    if (g_PendingBlend.blend_texture) SetBlendTexture(nullptr, -1, -1);
    IDirect3DTexture9* texture = g ? g->tiles[0].base_tile->texture : nullptr;
    uint32_t flags = kSetupAddressFromState | extra_flags;
    if (fit != 1) flags |= 0x78;
    if (is_3d) flags |= kSetupFog | kSetupDepth3D;
    if (!texture) RemoveDrawTexture();
    D3DSetupTextureDraw(g ? &g->base->desc : nullptr, texture, flags);
    auto* v = static_cast<TexVertex2D*>(vertices);
    // Overwrites u and v in the caller's own array with the range of the first tile. Vertices are
    // taken in sixes, ordered TL, TR, BL, BR, BL, TR; a remainder of fewer than six keeps its
    // values. `mirror` exchanges left and right.
    if (fit == 1 && g) {
        const TileCorner* c = g->tiles[0].corner;
        float l = c[0].u, r = c[3].u;
        if (mirror) std::swap(l, r);
        for (int i = 0; i + 6 <= count; i += 6) {
            const float us[6] = {l, r, l, r, l, r};
            const float vs[6] = {c[0].v, c[0].v, c[3].v, c[3].v, c[3].v, c[0].v};
            for (int k = 0; k < 6; ++k) {
                v[i + k].u = us[k];
                v[i + k].v = vs[k];
            }
        }
    }
    // Untextured lists still carry u, v; the stage set-up ignores them.
    SetFvfState(0x144);
    g_D3D.device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive),
                                  static_cast<UINT>(BatchPrimitiveCount(primitive, count)), v, 28);
    return 0;
}

int D3DEndSceneAndCopyBackBuffer() {
    // An existing copy means the switch has already been made, so further calls do nothing.
    if (g_D3D.sub_back_buffer) return 0;
    // Queued shapes must reach the back buffer before it is copied, or they would be missing from
    // the copy.
    FlushVertexBatch();
    EndSceneIfNeeded();
    if (CreateSubBackBuffer() < 0) return -1;
    g_D3D.device->StretchRect(g_D3D.back_buffer, nullptr, g_D3D.sub_back_buffer, nullptr,
                              D3DTEXF_NONE);
    const int keep = g_RenderCache.reapply_all;
    // The forced reapply holds just for the target switch; the previous setting is put back
    // afterwards. From here on drawing goes to the copy.
    g_RenderCache.reapply_all = 1;
    D3DSetRenderTargetSurface(g_D3D.sub_back_buffer);
    g_RenderCache.reapply_all = keep;
    return 0;
}
