// A plain reference of the software renderer's pixel rules, written per channel with 64-bit
// arithmetic and no lookup tables, and plain frames that visit target pixels one by one. Only
// the tests use it, to check the table-driven, specialised kernels bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace reference {

enum class Kernel { kBlit, kSourced };
enum SourceKind { kPal = 0, kDirect = 1, kAlpha = 2 };

// Everything a sourced draw fixes.
struct Draw {
    int depth;  // 16 or 32
    int kind;   // SourceKind
    int32_t mode;
    int32_t p;
    uint32_t bright;  // 0x00RRGGBB
    bool graph;       // a blend graph is given
    bool trans;
    uint32_t key;
    const uint32_t* palette;  // entries as pixel values of the depth
    int graph_position, graph_width;
};

int Factor(int position, int width, int g);

// The new target pixel for one source pixel (`raw`: index, pixel, or pixel with alpha) and
// graph byte over `d`; false when the pixel is skipped or the draw draws nothing.
bool SourcedPixel(const Draw& draw, Kernel kernel, uint32_t raw, int g, uint32_t d, uint32_t* out);
// The blit's 16-bit full-amount pair: both pixels drawn together.
bool FullAmountPair(const Draw& draw, uint32_t raw0, uint32_t raw1, uint32_t d0, uint32_t d1,
                    uint32_t* out0, uint32_t* out1);
// True when the blit draws 16-bit pixels of this draw in pairs.
bool BlitPairs(const Draw& draw);

// Pictures as plain arrays of pixel values (or indices, or graph bytes), row by row.
struct Picture {
    int width, height;
    std::vector<uint32_t> px;
    uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

struct Area {
    int left, top, right, bottom;
};

void Blit(Picture& dest, const Picture& src, int x, int y, const Picture* graph, const Draw& draw,
          const Area& area);
// rect as given by the caller (reversed corners mirror).
void Stretch(Picture& dest, const Picture& src, const int rect[4], const Picture* graph,
             const Draw& draw, const Area& area);

// Pixels (x, y) of a one-pixel line in the order drawn.
using Points = std::vector<std::pair<int, int>>;
// The line from its first end point to one step short of its second, stepped with an integer
// error term from end points that are first clipped to `area` in floating point.
Points LinePixels(int x1, int y1, int x2, int y2, const Area& area);
// Whether the line's ideal segment, from its first end point up to but not including its second,
// crosses a pixel square of `area`: pixel (x, y) covers x - 1/2 up to x + 1/2 and y - 1/2 up to
// y + 1/2, its left and top edges in and its right and bottom ones out, as the area's are.
bool LineCrossesArea(int x1, int y1, int x2, int y2, const Area& area);

// Flat colour on one pixel; `triangle` selects the triangle's brightness product.
bool FlatPixel(int depth, int32_t mode, int32_t p, uint32_t bright, bool triangle, uint32_t color,
               uint32_t d, uint32_t* out);

// Packed add and subtract, from their per-channel description.
uint32_t Add32(uint32_t q, uint32_t d, bool or_term);
uint32_t Add16(uint32_t q, uint32_t d, bool or_term);
uint32_t Sub32(uint32_t q, uint32_t d);
uint32_t Sub16(uint32_t q, uint32_t d);

}  // namespace reference
