// The Direct3D paths behind the drawing functions: graph tiles, boxes, outlines and lines go
// into the vertex batch; quads that are no parallelogram and caller vertex lists are drawn at
// once.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct GraphRecord;

int D3DDrawGraphAt(GraphRecord* graph, int x, int y, float fx, float fy, int trans,
                   int keep_alpha_test);
int D3DDrawGraphStretched(GraphRecord* graph, int x1, int y1, int x2, int y2, float fx1, float fy1,
                          float fx2, float fy2, int trans, int keep_alpha_test);
// Corners top-left, top-right, bottom-left, bottom-right.
int D3DDrawGraphQuadDispatch(GraphRecord* graph, const float* xy, int trans);
// The quad draw while a blend graph is set: integer corners in the same order, each tile drawn
// at once as a strip.
int D3DDrawGraphQuadBlendGraph(GraphRecord* graph, const int* xy, int trans);
int D3DDrawFilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int D3DDrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
int D3DDrawSegment(int x1, int y1, int x2, int y2, uint32_t color);
// Vertices x, y, z, rhw, colour, u, v (0x144). `is_3d` sets the list up with fog and the 3-D
// depth settings.
int D3DDrawVertexList(GraphRecord* graph, void* vertices, int count, int primitive,
                      uint32_t extra_flags, int fit, int mirror, int is_3d);
int DrawTransformedPrimitive(const void* grid, int columns, int rows);
int D3DEndSceneAndCopyBackBuffer();
