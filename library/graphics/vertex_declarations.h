// The vertex declarations of the model vertex layouts: 54 by form (0 plain, 1 with tangent
// frame), skinning (0 none, 1 four bones, 2 eight bones) and texture-set count (0 to 8), and
// one more with the layout of the lit 3-D vertex (flexible vertex format 0x2D2). Made only
// while shaders are in use.
#pragma once

#include "platform/d3d9/d3d9.h"

constexpr int kModelDeclarationCount = 54;
constexpr int kVertexDeclarationCount = kModelDeclarationCount + 1;
constexpr int kMaxDeclarationElements = 19;  // ten base elements, eight sets, the end

// (form x 3 + skinning) x 9 + texture sets.
constexpr int ModelDeclarationIndex(int form, int skinning, int texture_sets) {
    return (form * 3 + skinning) * 9 + texture_sets;
}
// Bytes of one vertex before its texture sets, by form and skinning.
int ModelVertexBaseSize(int form, int skinning);

// Fills `out` with the elements of declaration `index`, the end marker included; returns the
// count with the end marker, 0 for an index outside the table.
int BuildVertexDeclaration(int index, D3DVERTEXELEMENT9* out);

// Releases the old ones, then creates all 55 in index order; one the device refuses stays null.
int CreateVertexDeclarations();
// With a device: unsets the device's shaders and releases every declaration.
int ReleaseVertexDeclarations();
IDirect3DVertexDeclaration9* GetVertexDeclarationObject(int index);
