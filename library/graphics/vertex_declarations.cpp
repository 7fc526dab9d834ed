/*
 * Builds Direct3D vertex declarations from compact element tables and keeps the created objects in
 * one array. BuildVertexDeclaration turns an index into an element list, with Put working out the
 * byte offsets as it appends. CreateVertexDeclarations first releases the old objects, then runs
 * every index through that builder and the device. GetVertexDeclarationObject afterwards only
 * looks up the result, so it gives null until creation has succeeded for that index.
 */
#include "library/graphics/vertex_declarations.h"

#include "library/graphics/graphics_startup.h"
#include "library/graphics/shader_pack.h"

namespace {

IDirect3DVertexDeclaration9* g_Declarations[kVertexDeclarationCount];

// Holds no offset, since that follows from the order of the elements in a layout; reordering a
// table therefore changes the vertex format.
struct Element {
    uint8_t type, usage, usage_index;
};

constexpr Element kPosition{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0};
constexpr Element kIndices0{D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0};
constexpr Element kIndices1{D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 1};
constexpr Element kWeights0{D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0};
constexpr Element kWeights1{D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1};
constexpr Element kNormal0{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0};
constexpr Element kNormal1{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 1};
constexpr Element kNormal2{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 2};
constexpr Element kDiffuse{D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0};
constexpr Element kSpecular{D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1};
// Ends a layout shorter than ten elements. It is needed because the unfilled rest of a row is
// zero, which is a valid element type rather than the unused one.
constexpr Element kNone{D3DDECLTYPE_UNUSED, 0, 0};

// Base elements by form x 3 + skinning, in vertex order.
constexpr Element kBaseLayouts[6][10] = {
    {kPosition, kNormal0, kDiffuse, kSpecular, kNone},
    {kPosition, kIndices0, kWeights0, kNormal0, kDiffuse, kSpecular, kNone},
    {kPosition, kIndices0, kIndices1, kWeights0, kWeights1, kNormal0, kDiffuse, kSpecular, kNone},
    {kPosition, kNormal0, kNormal1, kNormal2, kDiffuse, kSpecular, kNone},
    {kPosition, kIndices0, kWeights0, kNormal0, kNormal1, kNormal2, kDiffuse, kSpecular, kNone},
    {kPosition, kIndices0, kIndices1, kWeights0, kWeights1, kNormal0, kNormal1, kNormal2, kDiffuse,
     kSpecular},
};

// The lit 3-D vertex: position, normal, diffuse, specular, two sets of two floats.
constexpr Element kLitVertex[6] = {kPosition,
                                   kNormal0,
                                   kDiffuse,
                                   kSpecular,
                                   {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                   {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}};

// An element type of another size needs its own case here, or every offset after it would be
// wrong.
int TypeSize(uint8_t type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT2:
            return 8;
        case D3DDECLTYPE_FLOAT3:
            return 12;
        case D3DDECLTYPE_FLOAT4:
            return 16;
        default:
            return 4;  // D3DCOLOR, UBYTE4
    }
}

// Appends one element at `offset`; returns the offset after it.
int Put(D3DVERTEXELEMENT9* out, int& n, const Element& e, int offset) {
    out[n++] = {
        0, static_cast<WORD>(offset), e.type, D3DDECLMETHOD_DEFAULT, e.usage, e.usage_index};
    return offset + TypeSize(e.type);
}

}  // namespace

// Form 0 without skinning gives 12 + 12 + 4 + 4 = 32 bytes; form 1 with skinning 1 gives 12 + 4 +
// 16 + 36 + 4 + 4 = 76.
int ModelVertexBaseSize(int form, int skinning) {
    int size = 0;
    for (const Element& e : kBaseLayouts[form * 3 + skinning]) {
        if (e.type == D3DDECLTYPE_UNUSED) break;
        size += TypeSize(e.type);
    }
    return size;
}

// The caller's array must have room for kMaxDeclarationElements entries, as the longest layout
// uses all 19.
int BuildVertexDeclaration(int index, D3DVERTEXELEMENT9* out) {
    if (index < 0 || index >= kVertexDeclarationCount) return 0;
    int n = 0, offset = 0;
    if (index == kModelDeclarationCount) {
        for (const Element& e : kLitVertex) offset = Put(out, n, e, offset);
    } else {
        // Index 40 picks row 40 / 9 = 4 (form 1, skinning 1) and 40 % 9 = 4 texture sets. The sets
        // start at byte 76 and take 16 bytes each, ending at 140. The row with ten elements has no
        // end mark, so there the array bound stops the loop.
        for (const Element& e : kBaseLayouts[index / 9]) {
            if (e.type == D3DDECLTYPE_UNUSED) break;
            offset = Put(out, n, e, offset);
        }
        for (int k = 0; k < index % 9; ++k)
            offset =
                Put(out, n, {D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, static_cast<uint8_t>(k)},
                    offset);
    }
    out[n++] = D3DDECL_END();
    return n;
}

int CreateVertexDeclarations() {
    ReleaseVertexDeclarations();
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return 0;
    D3DVERTEXELEMENT9 elements[kMaxDeclarationElements];
    for (int i = 0; i < kVertexDeclarationCount; ++i) {
        BuildVertexDeclaration(i, elements);
        // A refusal leaves null in this slot and the loop goes on; the return value stays 0, so
        // callers learn of it only through GetVertexDeclarationObject.
        if (device->CreateVertexDeclaration(elements, &g_Declarations[i]) != D3D_OK)
            g_Declarations[i] = nullptr;
    }
    return 0;
}

int ReleaseVertexDeclarations() {
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return 0;
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // The record of what is in use is cleared along with the device's shaders, so it does not go
    // on naming a declaration that is released below.
    g_ShaderUse.vertex_shader = 0;
    g_ShaderUse.pixel_shader = 0;
    g_ShaderUse.declaration = 0;
    for (auto& d : g_Declarations)
        if (d) {
            d->Release();
            // Clearing the pointer lets this function run again, as it does at the start of each
            // creation, without releasing an object twice.
            d = nullptr;
        }
    return 0;
}

IDirect3DVertexDeclaration9* GetVertexDeclarationObject(int index) {
    return index >= 0 && index < kVertexDeclarationCount ? g_Declarations[index] : nullptr;
}
