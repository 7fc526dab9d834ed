// Direct3D 9 as the library uses it: a software device that keeps textures, surfaces and
// render targets in memory and draws pre-transformed primitives with the fixed-function
// texture stages, alpha test and blending. "d3d9.dll" exports Direct3DCreate9 and
// Direct3DCreate9Ex.
//
// Switches (host::SetSwitch; read when the call that they affect is made):
//   Direct3DCreate9Ex is removed from the exports, as before Windows Vista, by the kernel's
//   "win32.missing.d3d9.Direct3DCreate9Ex".
//   "d3d9.fail.create9"           Direct3DCreate9 and Direct3DCreate9Ex fail.
//   "d3d9.fail.hardware_vp"       device creation without D3DCREATE_SOFTWARE_VERTEXPROCESSING
//                                 fails (the retry with software vertex processing works).
//   "d3d9.fail.<call>" = N        the N-th and every later call of that kind on one device
//                                 (or Direct3D object, for create_device) fails; 1 fails them
//                                 all. <call> is one of: create_device, create_texture,
//                                 create_volume_texture, create_render_target,
//                                 create_depth_stencil, create_offscreen, create_vertex_buffer,
//                                 create_index_buffer, create_vertex_shader, create_pixel_shader,
//                                 create_vertex_declaration, lock (every LockRect and LockBox).
//   "d3d9.caps.no_blendop"        no D3DPMISCCAPS_BLENDOP (blend operations other than add).
//   "d3d9.caps.no_tssargtemp"     no D3DPMISCCAPS_TSSARGTEMP (no temporary register).
//   "d3d9.caps.square_only"       D3DPTEXTURECAPS_SQUAREONLY: textures must be square.
//   "d3d9.caps.max_texture" = N   MaxTextureWidth and MaxTextureHeight (default 2048; 0 is
//                                 reported as 0, as some drivers do).
//   "d3d9.caps.shader_model2"     vertex and pixel shader 2.0 (default: 1.1 for both).
//   "d3d9.caps.vs_version" = N,   the low 16 bits of VertexShaderVersion / PixelShaderVersion
//   "d3d9.caps.ps_version" = N    (e.g. 0x200), each overriding the one above.
//   "d3d9.format.off.<NAME>"      the device does not know that format (NAME as in the
//                                 D3DFMT_ constant without the prefix: A4R4G4B4, DXT2, D16 ...).
//   "d3d9.device_lost"            the device is lost: Present fails with D3DERR_DEVICELOST.
//                                 A device whose Present saw the switch stays lost after it is
//                                 switched off, until it is released; a device made after
//                                 that presents.
//   "d3d9.raster.generic"         every draw takes the general per-pixel path (tests compare
//                                 it with the span kernels).
//   "d3d9.yuv_surfaces"           the device makes off-screen plain surfaces in YV12, YUY2 and
//                                 UYVY (otherwise it does not know those formats, as many
//                                 drivers do not), and StretchRect converts them (BT.601) into
//                                 a colour render target.
// The desktop format is D3DFMT_R5G6B5 when the host's desktop depth is 16, else
// D3DFMT_X8R8G8B8.
//
// Shader blobs are the project's own: a vertex shader starts with the token 0xFFFE0000 | version,
// a pixel shader with 0xFFFF0000 | version (version 0x0200 for model 2.0), and both end with the
// token 0x0000FFFF within 65536 tokens. Shaders are stored and can be set; draws always use the
// fixed-function path.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// ---------------------------------------------------------------------------------------------
// Results

#define D3D_OK S_OK
// The top bit marks a failure. The unsigned literal is above the positive range of a 32-bit
// HRESULT, so the cast makes it negative, which is what FAILED tests for.
#define D3DERR_WRONGTEXTUREFORMAT static_cast<HRESULT>(0x88760818u)
#define D3DERR_DRIVERINTERNALERROR static_cast<HRESULT>(0x88760827u)
#define D3DERR_NOTFOUND static_cast<HRESULT>(0x88760866u)
#define D3DERR_MOREDATA static_cast<HRESULT>(0x88760867u)
#define D3DERR_DEVICELOST static_cast<HRESULT>(0x88760868u)
#define D3DERR_DEVICENOTRESET static_cast<HRESULT>(0x88760869u)
#define D3DERR_NOTAVAILABLE static_cast<HRESULT>(0x8876086Au)
#define D3DERR_INVALIDCALL static_cast<HRESULT>(0x8876086Cu)
// These last two have low words 0x17C and 0x21C, far from the 0x8xx codes above, so compare whole
// codes rather than ranges.
#define D3DERR_OUTOFVIDEOMEMORY static_cast<HRESULT>(0x8876017Cu)
#define D3DERR_WASSTILLDRAWING static_cast<HRESULT>(0x8876021Cu)

// Callers pass this to Direct3DCreate9 to state which header they were built with.
constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// ---------------------------------------------------------------------------------------------
// Enumerations

constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    // The first character lands in the lowest byte, so 'D', 'X', 'T', '1' gives 0x31545844 and
    // reads as text in little-endian memory. The step through uint8_t stops a negative char from
    // spreading its sign bits over the others.
    return static_cast<DWORD>(static_cast<uint8_t>(a)) |
           (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}

// The fixed DWORD base lets one type hold the small numbers and the four-character codes.
// Uncompressed RGB names list channels from the highest bit down, so a little-endian A8R8G8B8
// pixel lies in memory as B, G, R, A.
enum D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    // Five, six and five bits: pure red is 0xF800, green 0x07E0 and blue 0x001F.
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_R3G3B2 = 27,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    // Red and blue are swapped against A8R8G8B8, so the bytes in memory run R, G, B, A.
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_G16R16 = 34,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_D32 = 71,
    D3DFMT_D24X8 = 77,
    D3DFMT_D16 = 80,
    // The index formats describe index data, not pixels. A 16-bit index reaches vertex 65535 at
    // most; larger meshes need INDEX32.
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    // The DXT formats store blocks of 4x4 pixels, 8 bytes each for DXT1 and 16 for the others. A
    // 256x256 level is 64 * 64 blocks: 32768 bytes in DXT1, 65536 in DXT5. Code that multiplies
    // width by bytes per pixel does not work for them.
    D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1'),
    // DXT2 and DXT4 have the bit layouts of DXT3 and DXT5 but carry colour already multiplied by
    // alpha, so they blend with a source factor of one.
    D3DFMT_DXT2 = MakeFourCC('D', 'X', 'T', '2'),
    D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT4 = MakeFourCC('D', 'X', 'T', '4'),
    D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5'),
    // Planar, 12 bits per pixel: a full-size Y plane, then V, then U, both at half width and half
    // height. 640x480 takes 307200 + 76800 + 76800 = 460800 bytes without row padding.
    D3DFMT_YV12 = MakeFourCC('Y', 'V', '1', '2'),
    // YUY2 and UYVY both pack two pixels into four bytes with shared U and V. They differ in
    // order: Y0 U Y1 V against U Y0 V Y1.
    D3DFMT_YUY2 = MakeFourCC('Y', 'U', 'Y', '2'),
    D3DFMT_UYVY = MakeFourCC('U', 'Y', 'V', 'Y'),
};

enum D3DDEVTYPE : DWORD { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };

enum D3DRESOURCETYPE : DWORD {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

// The pool decides who can reach the memory. In Direct3D, default-pool resources do not survive a
// lost device, managed ones are restored from a system copy, and system-memory ones serve as the
// source or destination of copies.
enum D3DPOOL : DWORD {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

enum D3DMULTISAMPLE_TYPE : DWORD { D3DMULTISAMPLE_NONE = 0 };

// With DISCARD the back buffer's contents are undefined after Present, so a frame must be drawn in
// full; COPY preserves them.
enum D3DSWAPEFFECT : DWORD {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

enum D3DBACKBUFFER_TYPE : DWORD { D3DBACKBUFFER_TYPE_MONO = 0 };

enum D3DSCANLINEORDERING : DWORD {
    D3DSCANLINEORDERING_UNKNOWN = 0,
    D3DSCANLINEORDERING_PROGRESSIVE = 1,
    D3DSCANLINEORDERING_INTERLACED = 2,
};

// Draw calls count primitives, not vertices. Two triangles need 6 vertices as a list but 4 as a
// strip or fan; n lines need 2n as a list and n + 1 as a strip.
enum D3DPRIMITIVETYPE : DWORD {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// Used for the three sampler filters and for StretchRect. As the mip filter, NONE turns mipmapping
// off and samples the largest level.
enum D3DTEXTUREFILTERTYPE : DWORD {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

// The values are sparse state numbers, the highest listed being 195, below D3DRS_COUNT. A new
// state must stay below that limit too.
enum D3DRENDERSTATETYPE : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    // Compared with the pixel's alpha on a 0 to 255 scale, the pixel on the left: ALPHAFUNC
    // GREATEREQUAL with 128 keeps the half that is more opaque.
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    // Start, end, density and the depth bias are floats passed through the DWORD parameter as
    // their bit pattern: 1.0f is sent as 0x3F800000, not as 1.
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    // The constant colour that texture stages read through D3DTA_TFACTOR and whose alpha
    // D3DTOP_BLENDFACTORALPHA uses.
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    // Holds the constant colour for D3DBLEND_BLENDFACTOR and its inverse.
    D3DRS_BLENDFACTOR = 193,
    D3DRS_DEPTHBIAS = 195,
};
constexpr DWORD D3DRS_COUNT = 256;  // render state values below this are kept

// A stage combines its two arguments separately for colour and for alpha and passes the result on
// as CURRENT. The first stage whose COLOROP is DISABLE ends the chain.
enum D3DTEXTURESTAGESTATETYPE : DWORD {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    // Picks the vertex coordinate set for the stage, so two stages can share set 0.
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    // Sends the stage's result to CURRENT or to TEMP; TEMP needs D3DPMISCCAPS_TSSARGTEMP.
    D3DTSS_RESULTARG = 28,
};
// Leaves room for state numbers 0 to 32, more than the names above use.
constexpr DWORD D3DTSS_COUNT = 33;

// Addressing and filtering belong to the sampler, apart from the stage states, and their numbers
// overlap: 1 is ADDRESSU here and COLOROP there.
enum D3DSAMPLERSTATETYPE : DWORD {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MAXANISOTROPY = 10,
};
constexpr DWORD D3DSAMP_COUNT = 14;

// The texture matrices are numbered in a row, so stage n uses D3DTS_TEXTURE0 + n. Direct3D uses
// row vectors, so a vertex goes through world, then view, then projection.
enum D3DTRANSFORMSTATETYPE : DWORD {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1 = 17,
    D3DTS_TEXTURE2 = 18,
    D3DTS_TEXTURE3 = 19,
    D3DTS_TEXTURE4 = 20,
    D3DTS_TEXTURE5 = 21,
    D3DTS_TEXTURE6 = 22,
    D3DTS_TEXTURE7 = 23,
    D3DTS_WORLD = 256,
};

// Texture-stage operations.
constexpr DWORD D3DTOP_DISABLE = 1;
constexpr DWORD D3DTOP_SELECTARG1 = 2;
constexpr DWORD D3DTOP_SELECTARG2 = 3;
// Arguments count as 0 to 1. Two channels of 128 give 64 with MODULATE, 128 with 2X, and with 4X
// about 257, which is clamped to 255.
constexpr DWORD D3DTOP_MODULATE = 4;
constexpr DWORD D3DTOP_MODULATE2X = 5;
constexpr DWORD D3DTOP_MODULATE4X = 6;
constexpr DWORD D3DTOP_ADD = 7;
// Argument 1 minus argument 2, so swapping the arguments changes the result.
constexpr DWORD D3DTOP_SUBTRACT = 10;
// The four BLEND operations mix arg1 * a + arg2 * (1 - a) and differ in where a comes from:
// vertex, texture, texture factor or the previous stage. With a = 64/255, 200 over 100 gives 125.
constexpr DWORD D3DTOP_BLENDDIFFUSEALPHA = 12;
constexpr DWORD D3DTOP_BLENDTEXTUREALPHA = 13;
constexpr DWORD D3DTOP_BLENDFACTORALPHA = 14;
constexpr DWORD D3DTOP_BLENDCURRENTALPHA = 16;

// Texture-stage arguments.
constexpr DWORD D3DTA_SELECTMASK = 0x0F;
constexpr DWORD D3DTA_DIFFUSE = 0x00;
constexpr DWORD D3DTA_CURRENT = 0x01;
constexpr DWORD D3DTA_TEXTURE = 0x02;
constexpr DWORD D3DTA_TFACTOR = 0x03;
constexpr DWORD D3DTA_SPECULAR = 0x04;
constexpr DWORD D3DTA_TEMP = 0x05;
// Modifiers sit above D3DTA_SELECTMASK and are OR-ed to a source: TEXTURE | COMPLEMENT is 0x12 and
// reads one minus the texture. Mask the argument before comparing it with a source.
constexpr DWORD D3DTA_COMPLEMENT = 0x10;
constexpr DWORD D3DTA_ALPHAREPLICATE = 0x20;

constexpr DWORD D3DTTFF_DISABLE = 0;
// The number of coordinates the texture matrix passes on; a 2D texture normally takes COUNT2.
constexpr DWORD D3DTTFF_COUNT1 = 1;
constexpr DWORD D3DTTFF_COUNT2 = 2;
constexpr DWORD D3DTTFF_COUNT3 = 3;
constexpr DWORD D3DTTFF_COUNT4 = 4;

// For a coordinate of 1.25, WRAP samples at 0.25, MIRROR at 0.75, CLAMP at the edge, and BORDER
// returns the sampler's border colour.
constexpr DWORD D3DTADDRESS_WRAP = 1;
constexpr DWORD D3DTADDRESS_MIRROR = 2;
constexpr DWORD D3DTADDRESS_CLAMP = 3;
constexpr DWORD D3DTADDRESS_BORDER = 4;

// The factors multiply source and destination before the blend operation joins them. With SRCALPHA
// and INVSRCALPHA, a source of 200 at alpha 128 over 100 gives about 150.
constexpr DWORD D3DBLEND_ZERO = 1;
constexpr DWORD D3DBLEND_ONE = 2;
constexpr DWORD D3DBLEND_SRCCOLOR = 3;
constexpr DWORD D3DBLEND_INVSRCCOLOR = 4;
constexpr DWORD D3DBLEND_SRCALPHA = 5;
constexpr DWORD D3DBLEND_INVSRCALPHA = 6;
constexpr DWORD D3DBLEND_DESTALPHA = 7;
constexpr DWORD D3DBLEND_INVDESTALPHA = 8;
constexpr DWORD D3DBLEND_DESTCOLOR = 9;
constexpr DWORD D3DBLEND_INVDESTCOLOR = 10;
constexpr DWORD D3DBLEND_SRCALPHASAT = 11;
// The BOTH factors are set as the source blend and fix the destination factor as well, overriding
// D3DRS_DESTBLEND.
constexpr DWORD D3DBLEND_BOTHSRCALPHA = 12;
constexpr DWORD D3DBLEND_BOTHINVSRCALPHA = 13;
constexpr DWORD D3DBLEND_BLENDFACTOR = 14;
constexpr DWORD D3DBLEND_INVBLENDFACTOR = 15;

constexpr DWORD D3DBLENDOP_ADD = 1;
// SUBTRACT is source minus destination and REVSUBTRACT the reverse. MIN and MAX compare the plain
// colours and ignore the blend factors.
constexpr DWORD D3DBLENDOP_SUBTRACT = 2;
constexpr DWORD D3DBLENDOP_REVSUBTRACT = 3;
constexpr DWORD D3DBLENDOP_MIN = 4;
constexpr DWORD D3DBLENDOP_MAX = 5;

// The new value stands on the left and the stored or reference value on the right, so LESSEQUAL in
// the depth test keeps nearer or equal pixels.
constexpr DWORD D3DCMP_NEVER = 1;
constexpr DWORD D3DCMP_LESS = 2;
constexpr DWORD D3DCMP_EQUAL = 3;
constexpr DWORD D3DCMP_LESSEQUAL = 4;
constexpr DWORD D3DCMP_GREATER = 5;
constexpr DWORD D3DCMP_NOTEQUAL = 6;
constexpr DWORD D3DCMP_GREATEREQUAL = 7;
constexpr DWORD D3DCMP_ALWAYS = 8;

// Names the winding that is dropped, as seen on the screen: CCW removes counter-clockwise
// triangles.
constexpr DWORD D3DCULL_NONE = 1;
constexpr DWORD D3DCULL_CW = 2;
constexpr DWORD D3DCULL_CCW = 3;

// Flat shading takes the colour of a triangle's first vertex for the whole triangle, so vertex
// order matters there.
constexpr DWORD D3DSHADE_FLAT = 1;
constexpr DWORD D3DSHADE_GOURAUD = 2;

constexpr DWORD D3DFILL_POINT = 1;
constexpr DWORD D3DFILL_WIREFRAME = 2;
constexpr DWORD D3DFILL_SOLID = 3;

constexpr DWORD D3DZB_FALSE = 0;
constexpr DWORD D3DZB_TRUE = 1;

// Says whether a lighting colour comes from the material or from the vertex's diffuse (COLOR1) or
// specular (COLOR2) colour.
constexpr DWORD D3DMCS_MATERIAL = 0;
constexpr DWORD D3DMCS_COLOR1 = 1;
constexpr DWORD D3DMCS_COLOR2 = 2;

constexpr DWORD D3DFOG_NONE = 0;
constexpr DWORD D3DFOG_EXP = 1;
constexpr DWORD D3DFOG_EXP2 = 2;
// The unfogged share is (end - d) / (end - start): with start 10 and end 50, distance 20 keeps 30
// / 40 = 0.75 of the colour.
constexpr DWORD D3DFOG_LINEAR = 3;

enum D3DLIGHTTYPE : DWORD {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

// Usage, lock, clear, creation and present flags.
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_SOFTWAREPROCESSING = 0x10;
// Marks a buffer or texture that is rewritten often; the DISCARD and NOOVERWRITE lock flags are
// meant for such resources.
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;

constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
// A promise by the caller not to touch data that earlier draws may still read. DISCARD instead
// gives up the old contents, so the whole area must be written again.
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;

// Each bit picks a target and the Clear argument that goes with it: color, z or stencil. They may
// be OR-ed to clear several at once.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Without this flag Direct3D may switch the x87 unit to single precision, which changes double
// arithmetic in the calling thread.
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
// The three vertex-processing flags exclude each other; a device is created with one of them.
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
// A flag in the top bit, not a number of refreshes, so intervals cannot be compared by size.
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// Capability bits.
constexpr DWORD D3DPMISCCAPS_MASKZ = 0x2;
// Each bit matches one D3DCULL value, but the numbers differ: D3DCULL_CW is 2, its capability
// 0x20.
constexpr DWORD D3DPMISCCAPS_CULLNONE = 0x10;
constexpr DWORD D3DPMISCCAPS_CULLCW = 0x20;
constexpr DWORD D3DPMISCCAPS_CULLCCW = 0x40;
// Check this bit before using D3DTA_TEMP as an argument or result.
constexpr DWORD D3DPMISCCAPS_TSSARGTEMP = 0x400;
constexpr DWORD D3DPMISCCAPS_BLENDOP = 0x800;
constexpr DWORD D3DPTEXTURECAPS_ALPHA = 0x4;
constexpr DWORD D3DPTEXTURECAPS_SQUAREONLY = 0x20;
constexpr DWORD D3DPTEXTURECAPS_MIPMAP = 0x4000;
constexpr DWORD D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;

// Flexible vertex format bits.
constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_XYZRHW = 0x004;
// The position type is a field, not a set of flags. Mask first, then compare: (fvf & mask) ==
// D3DFVF_XYZRHW.
constexpr DWORD D3DFVF_POSITION_MASK = 0x400E;
// The parts lie in a vertex in fixed order: position, normal, point size, diffuse, specular,
// coordinates. XYZRHW | DIFFUSE | TEX1 is 0x144 and needs a stride of 16 + 4 + 8 = 28 bytes.
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_PSIZE = 0x020;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
// These four bits hold a number, so the TEXn values must not be combined: TEX1 | TEX2 equals TEX3.
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX0 = 0x000;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;
constexpr DWORD D3DFVF_TEX3 = 0x300;
constexpr DWORD D3DFVF_TEX4 = 0x400;
constexpr DWORD D3DFVF_TEX5 = 0x500;
constexpr DWORD D3DFVF_TEX6 = 0x600;
constexpr DWORD D3DFVF_TEX7 = 0x700;
constexpr DWORD D3DFVF_TEX8 = 0x800;
constexpr DWORD D3DFVF_TEXCOUNT(int n) {
    // A count above 15 would spill out of the mask into the size bits; the format defines 0 to 8.
    return static_cast<DWORD>(n) << D3DFVF_TEXCOUNT_SHIFT;
}
// Sizes of a texture coordinate set: two floats unless said otherwise.
constexpr DWORD D3DFVF_TEXCOORDSIZE1(int set) {
    // Each set has two bits starting at bit 16, and code 3 stands for one float. Set 0 gives
    // 0x30000; set 7 uses the top two bits.
    return 3u << (set * 2 + 16);
}
constexpr DWORD D3DFVF_TEXCOORDSIZE2(int set) {
    // Two floats is code 0, the same for each set, so the argument has no effect.
    return 0u;
}
constexpr DWORD D3DFVF_TEXCOORDSIZE3(int set) {
    // Three floats is code 1, so the code is not the count: set 1 gives 0x40000.
    return 1u << (set * 2 + 16);
}
constexpr DWORD D3DFVF_TEXCOORDSIZE4(int set) {
    return 2u << (set * 2 + 16);
}

// Vertex declarations.
enum D3DDECLTYPE : BYTE {
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    // Four bytes in D3DCOLOR order, which a shader sees as red, green, blue, alpha from 0 to 1.
    // UBYTE4 also takes four bytes but keeps whole numbers from 0 to 255.
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    // The type of the closing element that D3DDECL_END writes.
    D3DDECLTYPE_UNUSED = 17,
};
enum D3DDECLMETHOD : BYTE { D3DDECLMETHOD_DEFAULT = 0 };
enum D3DDECLUSAGE : BYTE {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    // A position already in screen space with its reciprocal w, the counterpart of D3DFVF_XYZRHW.
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
};

// ---------------------------------------------------------------------------------------------
// Records

using D3DCOLOR = DWORD;
constexpr D3DCOLOR D3DCOLOR_ARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    // (255, 255, 128, 0) gives 0xFFFF8000. The masks keep a channel out of its neighbour but do
    // not saturate: 256 becomes 0, so clamp first.
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
constexpr D3DCOLOR D3DCOLOR_XRGB(uint32_t r, uint32_t g, uint32_t b) {
    return D3DCOLOR_ARGB(0xFF, r, g, b);
}

// Floats in the order r, g, b, a, with 1.0 as full intensity. The packed D3DCOLOR puts alpha
// first.
struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DVECTOR {
    float x, y, z;
};

// Both views share the same 16 floats, row by row: _41 is m[3][0]. With row vectors the
// translation is _41, _42, _43.
struct D3DMATRIX {
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
};

// x2 and y2 lie just outside the rectangle, so its width is x2 - x1.
struct D3DRECT {
    LONG x1, y1, x2, y2;
};

// MinZ and MaxZ are the depth range the scene is mapped to, normally 0 and 1.
struct D3DVIEWPORT9 {
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
};

// Pitch is the distance in bytes from one row to the next and may exceed the pixels' width, so row
// y starts at pBits + y * Pitch. For DXT formats a row is a row of blocks: 512 bytes for a tightly
// packed 256-pixel DXT1 level.
struct D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
};

// Right, Bottom and Back are exclusive. Front and Back come last, so an initialiser does not pair
// the near corner with the far one.
struct D3DBOX {
    UINT Left, Top, Right, Bottom, Front, Back;
};

// The texel row y of slice z starts at pBits + z * SlicePitch + y * RowPitch.
struct D3DLOCKED_BOX {
    INT RowPitch;
    INT SlicePitch;
    void* pBits;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DVOLUME_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Width, Height, Depth;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
};

struct D3DDISPLAYMODE {
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
};

// Unlike D3DDISPLAYMODE it starts with its own size, which the caller fills in before passing it.
struct D3DDISPLAYMODEEX {
    UINT Size;
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
    D3DSCANLINEORDERING ScanLineOrdering;
};

// Passed to CreateDevice as a writable pointer because Direct3D fills in what was left open, such
// as a zero back buffer size for a windowed device.
struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    // AutoDepthStencilFormat counts only when this is set.
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DADAPTER_IDENTIFIER9 {
    char Driver[512];
    char Description[512];
    char DeviceName[32];
    // Four 16-bit numbers in one 64-bit value, the most significant first, so versions compare
    // correctly as whole integers.
    LARGE_INTEGER DriverVersion;
    DWORD VendorId, DeviceId, SubSysId, Revision;
    GUID DeviceIdentifier;
    DWORD WHQLLevel;
};

// The capabilities the library reads, with the limits that go with them.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD PresentationIntervals;
    DWORD PrimitiveMiscCaps;
    DWORD TextureCaps;
    DWORD SrcBlendCaps;
    DWORD DestBlendCaps;
    DWORD TextureOpCaps;
    // A limit can be reported as 0 here, as the switch list at the top says, so a reader must not
    // take 0 as a usable size.
    DWORD MaxTextureWidth, MaxTextureHeight;
    DWORD MaxVolumeExtent;
    DWORD MaxAnisotropy;
    DWORD MaxTextureBlendStages;
    DWORD MaxSimultaneousTextures;
    DWORD MaxActiveLights;
    DWORD MaxStreams;
    DWORD MaxStreamStride;
    DWORD MaxPrimitiveCount;
    DWORD MaxVertexIndex;
    // The high word marks the shader kind and the low word is major and minor, so 0xFFFE0200 is
    // vertex shader 2.0. Compare the low word when only the version matters.
    DWORD VertexShaderVersion;
    DWORD MaxVertexShaderConst;
    DWORD PixelShaderVersion;
};

// The type decides which fields count: a directional light uses no position, range or attenuation,
// and only a spot uses Falloff, Theta and Phi. The light is divided by A0 + A1 * d + A2 * d * d,
// so 1, 0.1 and 0 halve it at distance 10.
struct D3DLIGHT9 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

// Ambient comes before Specular here but after it in D3DLIGHT9, so a positional initialiser cannot
// be copied between the two.
struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};

// Eight bytes per element. Offset counts bytes from the start of the vertex in its stream; Usage
// with UsageIndex names the input, so a second coordinate set is TEXCOORD with index 1.
struct D3DVERTEXELEMENT9 {
    WORD Stream;
    WORD Offset;
    BYTE Type;
    BYTE Method;
    BYTE Usage;
    BYTE UsageIndex;
};
// Expands to a braced initialiser for the last array element. Stream 0xFF ends the list, which is
// passed without a count.
#define D3DDECL_END() \
    { 0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0 }

// Declared without a body because Present takes just a pointer to it.
struct RGNDATA;

// ---------------------------------------------------------------------------------------------
// Interfaces

struct IDirect3DDevice9;

// QueryInterface compares all 16 bytes. These four differ only in the first field and the last
// byte, so a new interface needs both changed to stay in step and distinct.
inline constexpr IID IID_IDirect3D9 = {
    0x6A1C1E01, 0x3D9A, 0x4B01, {0x9D, 0x52, 0x44, 0x6F, 0x72, 0x69, 0x7A, 0x01}};
inline constexpr IID IID_IDirect3D9Ex = {
    0x6A1C1E02, 0x3D9A, 0x4B01, {0x9D, 0x52, 0x44, 0x6F, 0x72, 0x69, 0x7A, 0x02}};
inline constexpr IID IID_IDirect3DDevice9 = {
    0x6A1C1E03, 0x3D9A, 0x4B01, {0x9D, 0x52, 0x44, 0x6F, 0x72, 0x69, 0x7A, 0x03}};
inline constexpr IID IID_IDirect3DDevice9Ex = {
    0x6A1C1E04, 0x3D9A, 0x4B01, {0x9D, 0x52, 0x44, 0x6F, 0x72, 0x69, 0x7A, 0x04}};

// Resources hand out their device, or null once the device is gone.
struct IDirect3DResource9 : IUnknown {
    // By the COM rule a returned interface carries a reference that the caller releases; the same
    // holds for the other Get and Create methods with an interface out parameter.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
    // Lets code holding a base pointer pick the right derived type before casting, for example a
    // texture or a volume texture.
    virtual D3DRESOURCETYPE STDMETHODCALLTYPE GetType() = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) = 0;
    // A null rect locks the whole surface. With a rect, pBits points at its top left corner while
    // Pitch stays that of the full surface. The pointer is valid until UnlockRect.
    virtual HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect,
                                               DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect() = 0;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    // Levels run from 0, the largest, to the count minus 1. A full chain for 256x64 has 9 levels,
    // down to 1x1.
    virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The surface is a view of the level's memory, not a copy, so writing through it changes the
    // texture.
    virtual HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                               DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) = 0;
};

struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box,
                                              DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) = 0;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    // Offset and size are in bytes, and a size of 0 with offset 0 means the whole buffer.
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;
};

struct IDirect3DVertexShader9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
};

struct IDirect3DPixelShader9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
};

struct IDirect3DVertexDeclaration9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
};

struct IDirect3DSwapChain9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest,
                                              HWND dest_window, const RGNDATA* dirty,
                                              DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type,
                                                    IDirect3DSurface9** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* params) = 0;
};

// The methods and their order are this header's own selection, and virtual calls go by position.
// Callers and the device must be built from the same declaration, and adding or moving a method
// means rebuilding both.
struct IDirect3DDevice9 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSwapChain(UINT index, IDirect3DSwapChain9** chain) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE type,
                                                    IDirect3DSurface9** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest,
                                              HWND dest_window, const RGNDATA* dirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) = 0;

    // Asking for 0 levels means the full mip chain down to 1x1; ask GetLevelCount for the
    // resulting number.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels,
                                                    DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                    IDirect3DTexture9** texture,
                                                    HANDLE* shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth,
                                                          UINT levels, DWORD usage,
                                                          D3DFORMAT format, D3DPOOL pool,
                                                          IDirect3DVolumeTexture9** texture,
                                                          HANDLE* shared) = 0;
    // The length is in bytes. A nonzero fvf describes the vertices; 0 leaves the layout to a
    // declaration.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf,
                                                         D3DPOOL pool,
                                                         IDirect3DVertexBuffer9** buffer,
                                                         HANDLE* shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                                        D3DPOOL pool,
                                                        IDirect3DIndexBuffer9** buffer,
                                                        HANDLE* shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                         D3DMULTISAMPLE_TYPE multisample,
                                                         DWORD quality, BOOL lockable,
                                                         IDirect3DSurface9** surface,
                                                         HANDLE* shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(
        UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample, DWORD quality,
        BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height,
                                                                  D3DFORMAT format, D3DPOOL pool,
                                                                  IDirect3DSurface9** surface,
                                                                  HANDLE* shared) = 0;

    // Copies without scaling or format conversion. In Direct3D the source lies in system memory
    // and the destination in the default pool.
    virtual HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source,
                                                    const RECT* source_rect,
                                                    IDirect3DSurface9* dest,
                                                    const POINT* dest_point) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* source,
                                                    IDirect3DBaseTexture9* dest) = 0;
    // The way to read a render target back: the destination is a system-memory surface of the same
    // size and format, which can then be locked.
    virtual HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* render_target,
                                                          IDirect3DSurface9* dest) = 0;
    // Unlike UpdateSurface it can scale, using the given filter, between surfaces in the default
    // pool.
    virtual HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source,
                                                  const RECT* source_rect, IDirect3DSurface9* dest,
                                                  const RECT* dest_rect,
                                                  D3DTEXTUREFILTERTYPE filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* surface, const RECT* rect,
                                                D3DCOLOR color) = 0;

    // In Direct3D, setting target 0 resets the viewport to the whole surface, so set a smaller
    // viewport afterwards.
    virtual HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;

    // Draws go between BeginScene and EndScene, and the two calls must pair up before Present.
    virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
    // A count of 0 with null rects clears the whole viewport, not the whole surface.
    virtual HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags,
                                            D3DCOLOR color, float z, DWORD stencil) = 0;

    virtual HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state,
                                                   const D3DMATRIX* matrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state,
                                                   D3DMATRIX* matrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* material) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9* light) = 0;
    virtual HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, BOOL* enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    // A null texture empties the stage. A bound texture is kept alive by the device until it is
    // replaced.
    virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage,
                                                           D3DTEXTURESTAGESTATETYPE type,
                                                           DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage,
                                                           D3DTEXTURESTAGESTATETYPE type,
                                                           DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                      DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                      DWORD* value) = 0;
    // Takes effect only while D3DRS_SCISSORTESTENABLE is on.
    virtual HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* rect) = 0;

    // The vertices come straight from the caller's memory, which needs to stay valid just for the
    // call. count is primitives and stride the bytes per vertex, matching the current format.
    virtual HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count,
                                                      const void* vertices, UINT stride) = 0;
    // min_index and vertex_count bound the vertices that the indices may name; indices still count
    // from the start of the vertex array, not from min_index.
    virtual HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index,
                                                             UINT vertex_count, UINT count,
                                                             const void* indices,
                                                             D3DFORMAT index_format,
                                                             const void* vertices, UINT stride) = 0;

    // The array must end with D3DDECL_END, since its length is not passed.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(
        const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) = 0;
    // SetFVF and SetVertexDeclaration set the same thing, the vertex layout, so the later call
    // wins.
    virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) = 0;

    // No length is passed: the end token closes the shader, so a blob without it has no bounds.
    virtual HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* function,
                                                         IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** shader) = 0;
    // start and count are registers of four floats, so a 4x4 matrix is count 4 and 16 floats.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data,
                                                               UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float* data,
                                                               UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int* data,
                                                               UINT count) = 0;
    // A boolean register is one BOOL, unlike the four values of a float or integer register, so
    // data holds count entries.
    virtual HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL* data,
                                                               UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL* data,
                                                               UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function,
                                                        IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** shader) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data,
                                                              UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float* data,
                                                              UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int* data,
                                                              UINT count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL* data,
                                                              UINT count) = 0;
};

struct IDirect3DDevice9Ex : IDirect3DDevice9 {
    // Limits how many finished frames may queue up ahead of the display; fewer frames mean less
    // input delay.
    virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* frames) = 0;
};

struct IDirect3D9 : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags,
                                                           D3DADAPTER_IDENTIFIER9* id) = 0;
    virtual UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    // index runs from 0 to GetAdapterModeCount - 1 for the same format, so both calls must be
    // given the same one.
    virtual HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                                       D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type,
                                                      D3DFORMAT display_format,
                                                      D3DFORMAT back_buffer_format,
                                                      BOOL windowed) = 0;
    // Asks whether a resource of that type, usage and format can be made while the adapter is in
    // the given display format. Ask before creating, since a format may work as a texture but not
    // as a render target.
    virtual HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type,
                                                        D3DFORMAT adapter_format, DWORD usage,
                                                        D3DRESOURCETYPE resource,
                                                        D3DFORMAT format) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type,
                                                             D3DFORMAT adapter_format,
                                                             D3DFORMAT render_target_format,
                                                             D3DFORMAT depth_format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type,
                                                    D3DCAPS9* caps) = 0;
    // params is both read and written, so a caller that retries with other flags should fill it in
    // again.
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus,
                                                   DWORD flags, D3DPRESENT_PARAMETERS* params,
                                                   IDirect3DDevice9** device) = 0;
};

struct IDirect3D9Ex : IDirect3D9 {
    virtual HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus,
                                                     DWORD flags, D3DPRESENT_PARAMETERS* params,
                                                     D3DDISPLAYMODEEX* mode,
                                                     IDirect3DDevice9Ex** device) = 0;
};

// The exports of "d3d9.dll" (the library finds them through GetProcAddress).
IDirect3D9* WINAPI Direct3DCreate9(UINT sdk_version);
// Reports failure through the HRESULT, while Direct3DCreate9 has just a null pointer for that. Its
// export can be absent, so callers check the looked-up address before using it.
HRESULT WINAPI Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out);
using PFN_Direct3DCreate9 = IDirect3D9* (*)(UINT);
using PFN_Direct3DCreate9Ex = HRESULT (*)(UINT, IDirect3D9Ex**);
