// The drawing functions the game calls and the draw-state setters behind them. Each draw hands
// its work to the Direct3D draws when the graph lives in textures (primitives: when Direct3D is
// in use), else to the software renderer.
#pragma once

#include <cstdint>

#include "library/graphics/vertex_types.h"

struct GraphRecord;

uint32_t MakeColorValue(int r, int g, int b);
int SplitColorValue(uint32_t value, int* r, int* g, int* b);
int SetBlendState(int mode, int param);
int SetTintRGB(int r, int g, int b);
void SetTintPacked(uint32_t rgb);
uint32_t GetDrawVertexColor();
int SetBlendGraph(int handle, int param1, int param2);
int SetClipRect(int x1, int y1, int x2, int y2);
// SetClipRect for the library's own use; a null caller fails without a line.
int SetDrawArea(int x1, int y1, int x2, int y2, const char* caller);
int SelectDrawTarget(int target);
int GetDrawTargetScreen();
int CheckBlendGraphSize(int graph);
float* SetFloat4(float* out, float a, float b, float c, float d);
int ZeroResultStub();

int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
int DrawGraphMirrored(int x, int y, int graph, int trans);
int DrawGraphPart(int x, int y, int source_x, int source_y, int width, int height, int graph,
                  int trans, int mirror);
int DrawScaledGraphPart(float x1, float y1, float x2, float y2, int source_x, int source_y,
                        int width, int height, int graph, int trans);
// Corners clockwise from the top-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   int graph, int trans);
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int DrawFilledBoxCore(int x1, int y1, int x2, int y2, uint32_t color);
int DrawBoxOutlineCore(int x1, int y1, int x2, int y2, uint32_t color);
int DrawSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int DrawThickSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
// A run of pixels on one row, first and last inclusive, inside the draw area.
struct PixelSpan {
    int32_t y, x0, x1;
};
// Fills the spans as DrawRectangle fills (blend, tint, mask), in one mask bracket round `bounds`
// (left, top, right, bottom exclusive).
int FillPixelSpans(const int32_t* bounds, const PixelSpan* spans, int count, uint32_t color);
int DrawPrimitiveVertices(const DrawVertex* vertices, int count, int primitive, int graph,
                          int trans, int graph_relative);
// `rect` left, top, right, bottom, or null (or a negative left or top) for the whole target.
int ClearDrawTarget(const int32_t* rect);
int BeginEmulatedBlendPass(const int32_t* rect);
int EndEmulatedBlendPass(const int32_t* rect);

// Software-mode graph draws onto the current software target.
int SoftDrawGraph(const GraphRecord* graph, int x, int y, int trans);
int SoftDrawGraphStretched(int x1, int y1, int x2, int y2, const GraphRecord* graph, int trans);
int SoftDrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, const GraphRecord* graph, int trans);
