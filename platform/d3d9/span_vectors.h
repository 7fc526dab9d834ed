// What the vector levels of the span kernels share with the plain loops. Everything declared
// here is built once, for every processor; a level file includes nothing else of the device, so
// no function it shares with the rest of the program carries its wider instructions.
#pragma once

#include <cstdint>

#include "platform/d3d9/spans.h"

namespace d3d9 {

// Texels cols[0..n) of a row in the pipeline's channel form (0xAARRGGBB, opaque formats read
// with alpha 255).
void GatherSpanRow(D3DFORMAT src, const uint8_t* row, const int* cols, int n, uint32_t* out);
// n target pixels of a 16-bit row in the channel form, and back.
void ExpandSpanRow(D3DFORMAT dst, const uint8_t* row, int n, uint32_t* out);
void NarrowSpanRow(D3DFORMAT dst, const uint32_t* in, int n, uint8_t* row);

// The pass table as a range; false when it is no such range.
bool SpanPassRange(const uint8_t* pass, PassRange& out);
// True when the texels the job reads may lie in the pixels it writes: only the plain loop,
// pixel by pixel, then gives the order the device draws in.
bool SpanReadsTarget(const SpanJob& job);

// The kernels of one level, for a blend, a stage constant other than white, and a pass table
// that is not all ones. `test` false needs a table of all ones.
SpanKernel PickSse2Span(SpanBlend blend, bool modulate, bool test);
SpanKernel PickAvx2Span(SpanBlend blend, bool modulate, bool test);
SpanKernel PickAvx512Span(SpanBlend blend, bool modulate, bool test);

}  // namespace d3d9
