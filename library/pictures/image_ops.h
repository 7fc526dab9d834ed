// Whole-picture operations on GraphImages: clipped copies, scaled copies, mirror, half turn,
// half-size mip blocks, and the hand-over as a device-independent bitmap.
#pragma once

#include "library/pictures/graph_image.h"

struct BITMAPINFO;

// Clips the rectangle to both pictures; an empty result copies nothing and returns 0.
int BltGraphImage(int source_x, int source_y, int width, int height, int dest_x, int dest_y,
                  GraphImage* source, GraphImage* dest);
// Rectangles with x2, y2 exclusive; -1 unless both lie inside their pictures.
int StretchBltGraphImage(int sx1, int sy1, int sx2, int sy2, GraphImage* source, int dx1, int dy1,
                         int dx2, int dy2, GraphImage* dest, int bilinear);
int MirrorGraphImage(GraphImage* image);
int RotateGraphImage180(GraphImage* image);
// Writes the half-size version of a 16- or 32-bit pixel block (other depths: nothing, 0);
// -1 unless each side is 1 or even and not negative. A side of 0 writes nothing, 0.
int ShrinkPixelsHalf(const ColorFormat* format, void* dest, int dest_pitch, const void* source,
                     int source_pitch, int source_width, int source_height);
// Fills `info` (room for the header and 256 colours) as a top-down DIB. Returns 1 when `bits`
// is a new block (the picture's own may be freed), `copy_always` when it is the picture's own
// block, -1 on failure.
int GraphImageToDib(GraphImage* image, BITMAPINFO* info, void** bits, int copy_always,
                    int force_24_bits);
