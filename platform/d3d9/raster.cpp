/*
 * Draws Direct3D 9 primitives in software, taking vertices already in screen space and writing
 * pixels straight into the target image. Draw copies the render state into a Pipeline, decodes the
 * vertices and hands each primitive to a point, line or triangle routine. Those routines find the
 * covered pixels, interpolate the attributes, and send each pixel through Pipeline::Stages for its
 * colour and then Pipeline::Write for tests and blending. Neighbouring triangles that form an
 * axis-aligned rectangle can take a quicker way: PlanSpans decides once per draw whether the state
 * allows it, and DrawRectangle checks each pair and runs a row kernel. Whatever that way turns
 * down is drawn by the triangle routines, so both have to give matching pixels.
 */
#include "platform/d3d9/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/pixel_math.h"
#include "platform/d3d9/span_vectors.h"
#include "platform/d3d9/spans.h"

namespace d3d9 {

// Walks the vertex fields in the order the format lays them down, adding up the byte offset.
// Position takes 16 bytes (x, y, z and rhw), so a vertex with diffuse and one two-float texture
// set has diffuse at 16, the set at 20 and a size of 28. A false return can leave out partly
// filled.
bool ParseFvf(DWORD fvf, VertexFormat& out) {
    out = VertexFormat{};
    // Only screen-space vertices are drawn; the 3-D vertex kinds have no drawing path.
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW) return false;
    if (fvf & D3DFVF_NORMAL) return false;
    UINT offset = 16;
    // Point size is stepped over but not recorded; the fields behind it would be read from the
    // wrong place otherwise.
    if (fvf & D3DFVF_PSIZE) offset += 4;
    if (fvf & D3DFVF_DIFFUSE) {
        out.diffuse = static_cast<int>(offset);
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        out.specular = static_cast<int>(offset);
        offset += 4;
    }
    int count = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (count > 8) return false;
    out.tex_count = count;
    for (int i = 0; i < count; ++i) {
        out.tex_offset[i] = static_cast<int>(offset);
        // Each texture set has a two-bit size code, starting at bit 16. The codes are not in
        // numeric order: 0 means two floats, 1 three, 2 four and 3 one.
        static constexpr UINT kFloats[4] = {2, 3, 4, 1};
        offset += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
    }
    out.size = offset;
    return true;
}

// A count of 0 has to be caught first, or the strip and fan formulas would ask for one or two
// vertices. An unknown type also gives 0, which Draw takes as nothing to draw.
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT count) {
    if (count == 0) return 0;
    switch (type) {
        case D3DPT_POINTLIST:
            return count;
        case D3DPT_LINELIST:
            return 2 * count;
        case D3DPT_LINESTRIP:
            return count + 1;
        case D3DPT_TRIANGLELIST:
            return 3 * count;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return count + 2;
        default:
            return 0;
    }
}

namespace {

// A decoded vertex. The rhw value is not kept, so all attributes are interpolated linearly across
// the screen, without perspective correction.
struct Vtx {
    float x, y, z;
    uint32_t diffuse, specular;
    float uv[8][2];
};

// Channels hold 0 to 255 in 32-bit fields, which leaves room for sums and for expressions such as
// 255 - a.
struct Rgba {
    uint32_t a, r, g, b;
};

inline Rgba Unpack(uint32_t c) {
    return {c >> 24, (c >> 16) & 255, (c >> 8) & 255, c & 255};
}
inline uint32_t Pack(const Rgba& c) {
    return (c.a << 24) | (c.r << 16) | (c.g << 8) | c.b;
}

// Float to int without undefined behaviour for huge values or NaN.
inline int FloorInt(double v) {
    // NaN is the one value that differs from itself. The limits of one thousand million below also
    // leave room for callers to add 1 to the result, as Tex::Linear does.
    if (!(v == v)) return 0;
    if (v < -1e9) return -1000000000;
    if (v > 1e9) return 1000000000;
    return static_cast<int>(std::floor(v));
}

// The position between two texels in 1/256 steps; 0 where there is none (NaN, infinities).
inline uint32_t Fraction256(double v) {
    const double f = (v - std::floor(v)) * 256;
    // Written as a negated test so that NaN fails it too; an infinity minus its own floor is NaN.
    if (!(f >= 0)) return 0;
    // For a tiny negative v the subtraction can round up to exactly 1, which gives 256 here, so
    // the result is held at 255.
    return f < 255 ? static_cast<uint32_t>(f) : 255;
}

// Brings a texel index into 0 to size - 1; size must be positive. Modes other than wrap are
// treated as clamp.
inline int Address(int i, int size, DWORD mode) {
    if (mode == D3DTADDRESS_WRAP) {
        // The remainder of a negative number is negative or zero in C++: for i = -1 and size 4 it
        // is -1, and adding the size gives texel 3.
        i %= size;
        return i < 0 ? i + size : i;
    }
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

// Serves both the alpha test and the depth test, since a double holds integer alphas and float
// depths exactly. A function outside the listed ones passes.
inline bool Compare(DWORD func, double a, double b) {
    switch (func) {
        case D3DCMP_NEVER:
            return false;
        case D3DCMP_LESS:
            return a < b;
        case D3DCMP_EQUAL:
            return a == b;
        case D3DCMP_LESSEQUAL:
            return a <= b;
        case D3DCMP_GREATER:
            return a > b;
        case D3DCMP_NOTEQUAL:
            return a != b;
        case D3DCMP_GREATEREQUAL:
            return a >= b;
        default:
            return true;
    }
}

// Rounds to the nearest integer and clamps to a byte. The clamp matters because an interpolated
// colour can come out slightly below 0 or above 255 through rounding.
inline uint32_t Channel(double v) {
    int i = FloorInt(v + 0.5);
    return i < 0 ? 0 : (i > 255 ? 255 : static_cast<uint32_t>(i));
}

// Copying the bytes avoids an unaligned read, as the stride and offsets need not put a float on a
// four-byte boundary.
float ReadFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A bound texture as the pipeline reads it.
struct Tex {
    const Image* image = nullptr;
    // When set, this holds width times height 32-bit pixels with no padding between rows, and
    // Texel reads it in place of the image.
    const uint32_t* expanded = nullptr;  // block formats
    int width = 0, height = 0;
    DWORD au = D3DTADDRESS_WRAP, av = D3DTADDRESS_WRAP, mag = D3DTEXF_POINT, min = D3DTEXF_POINT;

    // Does no range check: x and y must already have gone through Address.
    uint32_t Texel(int x, int y) const {
        if (expanded) return expanded[static_cast<size_t>(y) * width + x];
        return DecodePixel(image->info->format, image->Row(y) + x * image->info->bytes);
    }
    // Takes the texel whose area holds the coordinate: u = 0.5 on a width of 4 gives 2.0 and so
    // texel 2. The product is made in double to keep the float's full precision.
    uint32_t Point(float u, float v) const {
        return Texel(Address(FloorInt(double(u) * width), width, au),
                     Address(FloorInt(double(v) * height), height, av));
    }
    uint32_t Linear(float u, float v) const {
        // Texel centres lie at half positions, hence the shift by 0.5. With u = 0.5 and a width of
        // 4, su is 1.5, so texels 1 and 2 are mixed with a fraction of 128 out of 256.
        double su = double(u) * width - 0.5, sv = double(v) * height - 0.5;
        int x0 = FloorInt(su), y0 = FloorInt(sv);
        uint32_t fx = Fraction256(su), fy = Fraction256(sv);
        // Each neighbour is addressed on its own, so that in wrap mode the last texel blends with
        // the first, and in clamp mode an edge texel blends with itself.
        int xa = Address(x0, width, au), xb = Address(x0 + 1, width, au);
        int ya = Address(y0, height, av), yb = Address(y0 + 1, height, av);
        Rgba c00 = Unpack(Texel(xa, ya)), c10 = Unpack(Texel(xb, ya));
        Rgba c01 = Unpack(Texel(xa, yb)), c11 = Unpack(Texel(xb, yb));
        return Pack({px::Bilerp(c00.a, c10.a, c01.a, c11.a, fx, fy),
                     px::Bilerp(c00.r, c10.r, c01.r, c11.r, fx, fy),
                     px::Bilerp(c00.g, c10.g, c01.g, c11.g, fx, fy),
                     px::Bilerp(c00.b, c10.b, c01.b, c11.b, fx, fy)});
    }
};

struct Stage {
    DWORD cop, ca1, ca2, aop, aa1, aa2;
    // Index of the texture coordinate set, which need not equal the stage's own number.
    int coord;
    // The result goes to the temporary register and leaves the current colour as it was.
    bool temp;
    // True when a texture is bound and some operation of the stage really reads it.
    bool uses_tex;
};

bool UsesTexture(DWORD op, DWORD a1, DWORD a2) {
    // This operation takes its weight from the texel's alpha, so it needs the texture even if
    // neither argument names it.
    if (op == D3DTOP_BLENDTEXTUREALPHA) return true;
    // The two select operations ignore one argument, so a texture named there does not count as
    // read.
    bool one = op != D3DTOP_SELECTARG2, two = op != D3DTOP_SELECTARG1;
    return (one && (a1 & D3DTA_SELECTMASK) == D3DTA_TEXTURE) ||
           (two && (a2 & D3DTA_SELECTMASK) == D3DTA_TEXTURE);
}

// Works on one channel at a time. The blend operations take their weight from a register's alpha,
// which is why whole registers are passed along with the two channel values.
inline uint32_t Op(DWORD op, uint32_t a1, uint32_t a2, const Rgba& diff, const Rgba& tex,
                   const Rgba& tf, const Rgba& cur) {
    switch (op) {
        case D3DTOP_SELECTARG2:
            return a2;
        case D3DTOP_MODULATE:
            return px::Mul(a1, a2);
        case D3DTOP_MODULATE2X:
            return px::Mul2x(a1, a2);
        case D3DTOP_MODULATE4X:
            return px::Mul4x(a1, a2);
        case D3DTOP_ADD:
            return px::AddSat(a1, a2);
        case D3DTOP_SUBTRACT:
            return px::SubSat(a1, a2);
        case D3DTOP_BLENDDIFFUSEALPHA:
            return px::Lerp(a1, a2, diff.a);
        case D3DTOP_BLENDTEXTUREALPHA:
            return px::Lerp(a1, a2, tex.a);
        case D3DTOP_BLENDFACTORALPHA:
            return px::Lerp(a1, a2, tf.a);
        case D3DTOP_BLENDCURRENTALPHA:
            return px::Lerp(a1, a2, cur.a);
        // Covers D3DTOP_SELECTARG1 and also every operation not listed above.
        default:
            return a1;
    }
}

// One draw's fixed-function state, read once.
class Pipeline {
  public:
    // Keeps a reference to the setup, so the setup has to outlive the pipeline. Stages are stored
    // without gaps, which keeps stages[i] and tex[i] in step with stage and sampler i.
    explicit Pipeline(const DrawSetup& s) : setup(s) {
        const DWORD* rs = s.rs;
        target = s.target;
        gouraud = rs[D3DRS_SHADEMODE] != D3DSHADE_FLAT;
        specular = rs[D3DRS_SPECULARENABLE] != 0;
        alpha_test = rs[D3DRS_ALPHATESTENABLE] != 0;
        alpha_func = rs[D3DRS_ALPHAFUNC];
        alpha_ref = rs[D3DRS_ALPHAREF] & 255;
        blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
        src_blend = rs[D3DRS_SRCBLEND];
        dst_blend = rs[D3DRS_DESTBLEND];
        blend_op = rs[D3DRS_BLENDOP];
        blend_factor = Unpack(rs[D3DRS_BLENDFACTOR]);
        tfactor = Unpack(rs[D3DRS_TEXTUREFACTOR]);
        cull = rs[D3DRS_CULLMODE];
        // A null depth image also serves as the sign that no depth test takes place, so the rest
        // of the code checks this one pointer.
        depth = (rs[D3DRS_ZENABLE] != 0 && s.depth != nullptr) ? s.depth : nullptr;
        depth_func = rs[D3DRS_ZFUNC];
        depth_write = rs[D3DRS_ZWRITEENABLE] != 0;
        for (int i = 0; i < 8; ++i) {
            const DWORD* t = s.tss[i];
            // The first disabled stage ends the cascade; stages after it are ignored even when
            // they are enabled.
            if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
            Stage& st = stages[count++];
            st.cop = t[D3DTSS_COLOROP];
            st.ca1 = t[D3DTSS_COLORARG1];
            st.ca2 = t[D3DTSS_COLORARG2];
            st.aop = t[D3DTSS_ALPHAOP];
            st.aa1 = t[D3DTSS_ALPHAARG1];
            st.aa2 = t[D3DTSS_ALPHAARG2];
            st.coord = static_cast<int>(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
            st.temp = s.temp_register && t[D3DTSS_RESULTARG] == D3DTA_TEMP;
            // With no image bound this stays false, and Stages then supplies opaque black for the
            // texture argument. An alpha operation counts only if it is enabled.
            st.uses_tex = s.samplers[i].image != nullptr &&
                          (UsesTexture(st.cop, st.ca1, st.ca2) ||
                           (st.aop != D3DTOP_DISABLE && UsesTexture(st.aop, st.aa1, st.aa2)));
            if (st.uses_tex) {
                Tex& x = tex[i];
                const Sampler& sm = s.samplers[i];
                x.image = sm.image;
                x.width = static_cast<int>(sm.image->width);
                x.height = static_cast<int>(sm.image->height);
                // Pixels of block formats cannot be addressed one by one in the stored bytes, so
                // Texel works from the expanded image.
                if (sm.image->info->kind == FormatKind::Block) x.expanded = sm.image->Expanded();
                x.au = sm.address_u;
                x.av = sm.address_v;
                x.mag = sm.mag_filter;
                x.min = sm.min_filter;
            }
        }
    }

    // Stage cascade for one pixel; `linear` picks the filter per stage.
    Rgba Stages(uint32_t diffuse, uint32_t specular_in, const float (*uv)[2], const bool* linear,
                const uint32_t* forced_texel = nullptr) const {
        // The current colour starts as diffuse, so with no active stage the result is plain
        // diffuse. A forced texel replaces the texture in each stage, and then uv and linear are
        // not read; DrawRectangle relies on this when it passes a null uv.
        Rgba diff = Unpack(diffuse), shine = Unpack(specular_in), cur = diff, temp{0, 0, 0, 0};
        for (int i = 0; i < count; ++i) {
            const Stage& st = stages[i];
            // Opaque black is what a stage sees when it names a texture but has none to read.
            Rgba tx{255, 0, 0, 0};
            if (forced_texel) {
                tx = Unpack(*forced_texel);
            } else if (st.uses_tex) {
                const float* c = uv[st.coord < 8 ? st.coord : 0];
                tx = Unpack(linear[i] ? tex[i].Linear(c[0], c[1]) : tex[i].Point(c[0], c[1]));
            }
            // Resolves an argument to a register value, reading cur and temp as they stand before
            // this stage writes its result.
            auto arg = [&](DWORD a) {
                Rgba v;
                switch (a & D3DTA_SELECTMASK) {
                    case D3DTA_CURRENT:
                        v = cur;
                        break;
                    case D3DTA_TEXTURE:
                        v = tx;
                        break;
                    case D3DTA_TFACTOR:
                        v = tfactor;
                        break;
                    case D3DTA_SPECULAR:
                        v = shine;
                        break;
                    case D3DTA_TEMP:
                        v = temp;
                        break;
                    default:
                        v = diff;
                        break;
                }
                // Replication must come before the complement. With both flags and an alpha of 64,
                // every channel first becomes 64 and then 191; the other order would leave all
                // channels but the alpha uncomplemented at 64...
                if (a & D3DTA_ALPHAREPLICATE) v.r = v.g = v.b = v.a;
                if (a & D3DTA_COMPLEMENT) v = {255 - v.a, 255 - v.r, 255 - v.g, 255 - v.b};
                return v;
            };
            // The result is gathered in out and stored last, so that green, blue and alpha do not
            // see a current colour already changed by this same stage.
            Rgba c1 = arg(st.ca1), c2 = arg(st.ca2), out;
            out.r = Op(st.cop, c1.r, c2.r, diff, tx, tfactor, cur);
            out.g = Op(st.cop, c1.g, c2.g, diff, tx, tfactor, cur);
            out.b = Op(st.cop, c1.b, c2.b, diff, tx, tfactor, cur);
            // A disabled alpha operation passes on the current alpha, even when the result goes to
            // the temporary register.
            out.a = st.aop == D3DTOP_DISABLE
                        ? cur.a
                        : Op(st.aop, arg(st.aa1).a, arg(st.aa2).a, diff, tx, tfactor, cur);
            (st.temp ? temp : cur) = out;
        }
        // Specular is added after the last stage and leaves alpha alone, so it does not influence
        // the alpha test or alpha blending.
        if (specular) {
            cur.r = px::AddSat(cur.r, shine.r);
            cur.g = px::AddSat(cur.g, shine.g);
            cur.b = px::AddSat(cur.b, shine.b);
        }
        return cur;
    }

    // Alpha test, depth test, blend and write of one pixel inside the clip rectangle.
    void Write(int x, int y, Rgba c, double z) const {
        // The alpha test runs before the depth test so that a rejected pixel leaves no depth
        // behind. The target coordinates are not checked here; callers must have clipped them.
        if (alpha_test && !Compare(alpha_func, c.a, alpha_ref)) return;
        // The depth image may be smaller than the target. Pixels beyond it are drawn without a
        // depth test. The unsigned cast makes a negative coordinate fail as well.
        if (depth && static_cast<uint32_t>(x) < depth->width &&
            static_cast<uint32_t>(y) < depth->height) {
            float& stored = depth->depth[static_cast<size_t>(y) * depth->width + x];
            if (!Compare(depth_func, z, stored)) return;
            if (depth_write) stored = static_cast<float>(z);
        }
        D3DFORMAT fmt = target->info->format;
        uint8_t* p = target->Row(y) + x * target->info->bytes;
        // The target pixel is read back only when blending is on.
        if (blend) c = Blend(c, Unpack(DecodePixel(fmt, p)));
        EncodePixel(fmt, p, Pack(c));
    }

    Rgba Blend(const Rgba& s, const Rgba& d) const {
        Rgba fs = Factor(src_blend, s, d), fd = Factor(dst_blend, s, d);
        // These two source modes set both factors and override whatever the destination mode says.
        if (src_blend == D3DBLEND_BOTHSRCALPHA) {
            fs = {s.a, s.a, s.a, s.a};
            fd = {255 - s.a, 255 - s.a, 255 - s.a, 255 - s.a};
        } else if (src_blend == D3DBLEND_BOTHINVSRCALPHA) {
            fs = {255 - s.a, 255 - s.a, 255 - s.a, 255 - s.a};
            fd = {s.a, s.a, s.a, s.a};
        }
        // Blends one channel, with alpha going through the same operation as the colours. Reverse
        // subtract is plain subtract with the two sides swapped, and min and max ignore the
        // factors.
        auto one = [&](uint32_t sc, uint32_t fsc, uint32_t dc, uint32_t fdc) -> uint32_t {
            switch (blend_op) {
                case D3DBLENDOP_SUBTRACT:
                    return px::BlendSub(sc, fsc, dc, fdc);
                case D3DBLENDOP_REVSUBTRACT:
                    return px::BlendSub(dc, fdc, sc, fsc);
                case D3DBLENDOP_MIN:
                    return std::min(sc, dc);
                case D3DBLENDOP_MAX:
                    return std::max(sc, dc);
                default:
                    return px::BlendAdd(sc, fsc, dc, fdc);
            }
        };
        return {one(s.a, fs.a, d.a, fd.a), one(s.r, fs.r, d.r, fd.r), one(s.g, fs.g, d.g, fd.g),
                one(s.b, fs.b, d.b, fd.b)};
    }

    // Returns a factor per channel, with 255 standing for one. D3DBLEND_ONE and unlisted modes end
    // in the default branch.
    Rgba Factor(DWORD f, const Rgba& s, const Rgba& d) const {
        auto all = [](uint32_t v) { return Rgba{v, v, v, v}; };
        auto inv = [](const Rgba& c) { return Rgba{255 - c.a, 255 - c.r, 255 - c.g, 255 - c.b}; };
        switch (f) {
            case D3DBLEND_ZERO:
                return all(0);
            case D3DBLEND_SRCCOLOR:
                return s;
            case D3DBLEND_INVSRCCOLOR:
                return inv(s);
            case D3DBLEND_SRCALPHA:
                return all(s.a);
            case D3DBLEND_INVSRCALPHA:
                return all(255 - s.a);
            case D3DBLEND_DESTALPHA:
                return all(d.a);
            case D3DBLEND_INVDESTALPHA:
                return all(255 - d.a);
            case D3DBLEND_DESTCOLOR:
                return d;
            case D3DBLEND_INVDESTCOLOR:
                return inv(d);
            case D3DBLEND_SRCALPHASAT: {
                // With a source alpha of 200 and a target alpha of 100 the colour factor is
                // min(200, 155) = 155, while the alpha factor stays at 255.
                uint32_t v = std::min(s.a, 255 - d.a);
                return {255, v, v, v};
            }
            case D3DBLEND_BLENDFACTOR:
                return blend_factor;
            case D3DBLEND_INVBLENDFACTOR:
                return inv(blend_factor);
            default:
                return all(255);
        }
    }

    // Bilinear or point per stage for a primitive with these texture-coordinate slopes.
    void Filters(const double (*slope)[4], bool* linear) const {
        // Each slope row holds du/dx, du/dy, dv/dx and dv/dy per pixel for one coordinate set.
        // These are constant over a primitive, so one choice per stage is enough.
        for (int i = 0; i < count; ++i) {
            linear[i] = false;
            if (!stages[i].uses_tex) continue;
            const Tex& t = tex[i];
            const double* d = slope[stages[i].coord < 8 ? stages[i].coord : 0];
            // The largest step in texels decides. A texture 64 wide stretched over 32 pixels has
            // du/dx = 1/32, which is 2 texels per pixel, so the minification filter is used.
            // Exactly 1 counts as magnification.
            double texels =
                std::max(std::max(std::fabs(d[0]) * t.width, std::fabs(d[1]) * t.width),
                         std::max(std::fabs(d[2]) * t.height, std::fabs(d[3]) * t.height));
            DWORD f = texels > 1.0 ? t.min : t.mag;
            linear[i] = f == D3DTEXF_LINEAR || f == D3DTEXF_ANISOTROPIC;
        }
    }

    const DrawSetup& setup;
    Image* target;
    Image* depth;
    // Only the first count entries are filled; the others hold no meaningful values.
    Stage stages[8];
    Tex tex[8];
    int count = 0;
    bool gouraud, specular, alpha_test, blend, depth_write;
    DWORD alpha_func, src_blend, dst_blend, blend_op, cull, depth_func;
    uint32_t alpha_ref;
    Rgba blend_factor, tfactor;
};

// Positions are snapped to 1/16 pixel within this range; a triangle reaching beyond it is cut
// to the clip rectangle first, and a line is walked only where it crosses the rectangle.
constexpr double kMaxCoordinate = 8388608.0;

bool Snap(double v, int64_t& out) {
    if (!(std::fabs(v) <= kMaxCoordinate)) return false;
    out = static_cast<int64_t>(std::llround(v * 16.0));
    return true;
}

// Rounds up by flooring the negated value: 17 gives 2, 16 gives 1 and -17 gives -1. Pixel centres
// lie on whole coordinates, so this finds the first centre at or after a snapped position.
int64_t CeilDiv16(int64_t v) {
    return -((-v) >> 4);
}

// floor(v) for any finite v, held far beyond every target's size.
int64_t FloorClamped(double v) {
    // The limit lies below 2^53, so the bound itself is an exact double, and differences of two
    // results cannot overflow.
    return static_cast<int64_t>(std::floor(std::clamp(v, -4e15, 4e15)));
}

struct Plane {
    // The value at the first vertex and its change per pixel along x and y.
    double a0 = 0, dx = 0, dy = 0;
    double At(double x, double y) const { return a0 + dx * x + dy * y; }
};

// The attributes of one triangle as planes over pixel coordinates relative to its first vertex.
struct Shading {
    double x0, y0;
    bool used[8] = {};
    // Planes 0 to 3 are diffuse and 4 to 7 specular, each in the order alpha, red, green, blue.
    // They are filled for Gouraud shading only, and uv only for sets marked in used.
    Plane color[8], uv[8][2], z;
    bool linear[8];
};

void MakeShading(const Pipeline& p, const Vtx* const v[3], const double x[3], const double y[3],
                 Shading& s) {
    s.x0 = x[0];
    s.y0 = y[0];
    double dx1 = x[1] - x[0], dy1 = y[1] - y[0];
    double dx2 = x[2] - x[0], dy2 = y[2] - y[0];
    // Twice the signed area. Callers drop triangles of zero area beforehand because plane divides
    // by this; either sign works, as numerator and divisor flip together.
    double det = dx1 * dy2 - dy1 * dx2;
    // Solves for the slopes that reproduce the values at all three vertices. For vertices (0,0),
    // (4,0), (0,4) with values 0, 8, 4, det is 16, dx is 8 * 4 / 16 = 2 and dy is 4 * 4 / 16 = 1.
    auto plane = [&](double a0, double a1, double a2) {
        Plane pl;
        pl.a0 = a0;
        pl.dx = ((a1 - a0) * dy2 - (a2 - a0) * dy1) / det;
        pl.dy = ((a2 - a0) * dx1 - (a1 - a0) * dx2) / det;
        return pl;
    };
    if (p.gouraud) {
        for (int k = 0; k < 4; ++k) {
            // Gives shifts 24, 16, 8 and 0, that is alpha, red, green and blue.
            int shift = 24 - 8 * k;
            s.color[k] = plane((v[0]->diffuse >> shift) & 255, (v[1]->diffuse >> shift) & 255,
                               (v[2]->diffuse >> shift) & 255);
            s.color[4 + k] = plane((v[0]->specular >> shift) & 255, (v[1]->specular >> shift) & 255,
                                   (v[2]->specular >> shift) & 255);
        }
    }
    double slope[8][4] = {};
    // Marks the coordinate sets that some stage reads, so that Cover skips interpolating the rest.
    for (int i = 0; i < p.count; ++i)
        if (p.stages[i].uses_tex && p.stages[i].coord < 8) s.used[p.stages[i].coord] = true;
    for (int t = 0; t < 8; ++t) {
        if (!s.used[t]) continue;
        for (int k = 0; k < 2; ++k)
            s.uv[t][k] = plane(v[0]->uv[t][k], v[1]->uv[t][k], v[2]->uv[t][k]);
        // The order is the one Filters expects.
        slope[t][0] = s.uv[t][0].dx;
        slope[t][1] = s.uv[t][0].dy;
        slope[t][2] = s.uv[t][1].dx;
        slope[t][3] = s.uv[t][1].dy;
    }
    s.z = plane(v[0]->z, v[1]->z, v[2]->z);
    p.Filters(slope, s.linear);
}

// The centres of the clip rectangle that a snapped triangle's bounding box holds.
struct CentreBox {
    // Bounds are inclusive at both ends, unlike the right and bottom of a RECT.
    int64_t x_lo, x_hi, y_lo, y_hi;
    bool Empty() const { return x_lo > x_hi || y_lo > y_hi; }
};

// Rounds the low side up and the high side down to whole centres. A triangle from 8 to 40
// sixteenths in x gives centres 1 and 2; the clip rectangle may narrow that further.
CentreBox BoxOf(const RECT& clip, const int64_t X[3], const int64_t Y[3]) {
    return {std::max<int64_t>(CeilDiv16(std::min({X[0], X[1], X[2]})), clip.left),
            std::min<int64_t>(std::max({X[0], X[1], X[2]}) >> 4, clip.right - 1),
            std::max<int64_t>(CeilDiv16(std::min({Y[0], Y[1], Y[2]})), clip.top),
            std::min<int64_t>(std::max({Y[0], Y[1], Y[2]}) >> 4, clip.bottom - 1)};
}

// Writes the centres that a snapped triangle of positive area covers inside the clip
// rectangle; a centre on a top or left edge is inside.
void Cover(const Pipeline& p, const int64_t X[3], const int64_t Y[3], const Shading& s,
           const Vtx& flat) {
    const CentreBox box = BoxOf(p.setup.clip, X, Y);
    if (box.Empty()) return;
    const int64_t x_lo = box.x_lo, x_hi = box.x_hi, y_lo = box.y_lo, y_hi = box.y_hi;

    // Edge i runs from vertex i to vertex i+1.
    int64_t ex[3], ey[3], bias[3];
    // Edge functions are kept in exact integers, so two triangles sharing an edge agree on which
    // side each centre lies.
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        ex[i] = X[j] - X[i];
        ey[i] = Y[j] - Y[i];
        // With y pointing down and a positive area, top edges run rightwards and left edges run
        // upwards. For the other edges the bias of -1 turns "at least 0" into "above 0", so a
        // centre on an edge between two adjoining triangles is drawn by one of them and not both.
        bool top_left = (ey[i] == 0 && ex[i] > 0) || ey[i] < 0;
        bias[i] = top_left ? 0 : -1;
    }
    float coords[8][2] = {};
    for (int64_t py = y_lo; py <= y_hi; ++py) {
        int64_t e[3];
        // Evaluates each edge function at the first centre of the row. All three are zero or
        // positive when the centre is inside.
        for (int i = 0; i < 3; ++i) e[i] = ex[i] * (py * 16 - Y[i]) - ey[i] * (x_lo * 16 - X[i]);
        for (int64_t px = x_lo; px <= x_hi; ++px) {
            if (e[0] + bias[0] >= 0 && e[1] + bias[1] >= 0 && e[2] + bias[2] >= 0) {
                // The planes are relative to the first vertex, so the pixel position has to be as
                // well.
                double rx = double(px) - s.x0, ry = double(py) - s.y0;
                uint32_t diffuse = flat.diffuse, shine = flat.specular;
                if (p.gouraud) {
                    const Plane* c = s.color;
                    diffuse = (Channel(c[0].At(rx, ry)) << 24) | (Channel(c[1].At(rx, ry)) << 16) |
                              (Channel(c[2].At(rx, ry)) << 8) | Channel(c[3].At(rx, ry));
                    shine = (Channel(c[4].At(rx, ry)) << 24) | (Channel(c[5].At(rx, ry)) << 16) |
                            (Channel(c[6].At(rx, ry)) << 8) | Channel(c[7].At(rx, ry));
                }
                for (int t = 0; t < 8; ++t) {
                    if (!s.used[t]) continue;
                    coords[t][0] = static_cast<float>(s.uv[t][0].At(rx, ry));
                    coords[t][1] = static_cast<float>(s.uv[t][1].At(rx, ry));
                }
                p.Write(static_cast<int>(px), static_cast<int>(py),
                        p.Stages(diffuse, shine, coords, s.linear), s.z.At(rx, ry));
            }
            // One pixel to the right is 16 sixteenths, which changes each edge function by 16
            // times its y extent. This has to happen for uncovered centres too.
            for (int i = 0; i < 3; ++i) e[i] -= ey[i] * 16;
        }
    }
}

struct Point2 {
    double x, y;
};

// Cuts a convex polygon to the side of an axis line that `inside` keeps. The crossing of an
// edge is worked out from the endpoint nearer the line (a far one would round it away), and
// from the two in one fixed order, so that two triangles sharing the edge get the same point.
template <class Inside>
int CutPolygon(const Point2* in, int n, Point2* out, bool vertical, double at, Inside inside) {
    // Walks the edges in order, giving out the start point if it is kept and then a crossing if
    // the edge changes sides. A convex polygon gains at most one corner per cut, and out needs
    // room for it. The two arrays must differ, because points are still read after others are
    // written.
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const Point2& a = in[i];
        const Point2& b = in[(i + 1) % n];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out[m++] = a;
        // Past this test the endpoints lie on different sides, so their coordinates across the
        // line differ and the divisions below cannot be by zero.
        if (ia == ib) continue;
        const double da = std::fabs((vertical ? a.x : a.y) - at),
                     db = std::fabs((vertical ? b.x : b.y) - at);
        // When both ends are equally far away, the one with the smaller x, then the smaller y,
        // comes first. The choice thus does not depend on the direction in which the edge is
        // walked.
        const bool forward = da != db ? da < db : (a.x < b.x || (a.x == b.x && a.y < b.y));
        const Point2& u = forward ? a : b;
        const Point2& w = forward ? b : a;
        Point2 c;
        if (vertical) {
            // The other coordinate is set to the line itself rather than computed, so rounding
            // cannot move it off the line.
            c.x = at;
            c.y = u.y + (w.y - u.y) * ((at - u.x) / (w.x - u.x));
        } else {
            c.y = at;
            c.x = u.x + (w.x - u.x) * ((at - u.y) / (w.y - u.y));
        }
        out[m++] = c;
    }
    return m;
}

// A triangle reaching beyond the snapping range: its part around the clip rectangle (one pixel
// wider on each side, so that the cut edges cover no centre) is drawn as a fan of triangles
// that share the attribute planes of the whole triangle.
void DrawFarTriangle(const Pipeline& p, const Vtx* const in[3], double area, const Vtx& flat) {
    const RECT& clip = p.setup.clip;
    // The planes start from the vertex nearest the rectangle: offsets of pixels from a vertex
    // far away would lose the pixel's own position to rounding.
    const double cx = (clip.left + clip.right) * 0.5, cy = (clip.top + clip.bottom) * 0.5;
    auto distance = [&](const Vtx* q) {
        return std::max(std::fabs(double(q->x) - cx), std::fabs(double(q->y) - cy));
    };
    int first = 0;
    for (int i = 1; i < 3; ++i)
        if (distance(in[i]) < distance(in[first])) first = i;
    const Vtx* v[3];
    double x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        // Rotating the vertices rather than swapping them keeps the winding, so the sign of area
        // still holds for the new order.
        v[i] = in[(first + i) % 3];
        x[i] = v[i]->x;
        y[i] = v[i]->y;
    }
    Shading s;
    MakeShading(p, v, x, y, s);
    Point2 a[8], b[8];
    a[0] = {x[0], y[0]};
    a[1] = {x[1], y[1]};
    a[2] = {x[2], y[2]};
    // Cover needs a positive area, so the outline is turned round if necessary. The planes need no
    // change, since they do not depend on the order of the corners.
    if (area < 0) std::swap(a[1], a[2]);
    const double l = clip.left - 1.0, t = clip.top - 1.0, r = clip.right + 1.0,
                 btm = clip.bottom + 1.0;
    // The cuts pass the polygon back and forth between the two arrays, and the fourth leaves it in
    // a. Three corners plus at most one per cut makes seven, which fits in eight.
    int n = CutPolygon(a, 3, b, true, l, [&](const Point2& q) { return q.x >= l; });
    n = CutPolygon(b, n, a, true, r, [&](const Point2& q) { return q.x <= r; });
    n = CutPolygon(a, n, b, false, t, [&](const Point2& q) { return q.y >= t; });
    n = CutPolygon(b, n, a, false, btm, [&](const Point2& q) { return q.y <= btm; });
    int64_t X[8], Y[8];
    // If a corner is still out of range after the cuts, nothing is drawn.
    for (int i = 0; i < n; ++i)
        if (!Snap(a[i].x, X[i]) || !Snap(a[i].y, Y[i])) return;
    // Fans out from corner 0, which works because the polygon is convex. Fewer than three corners
    // leave no triangle. Centres on the inner edges are written once, thanks to the edge rule in
    // Cover.
    for (int i = 1; i + 1 < n; ++i) {
        const int64_t TX[3] = {X[0], X[i], X[i + 1]}, TY[3] = {Y[0], Y[i], Y[i + 1]};
        // Snapping can fold a sliver of the fan; it covers nothing then.
        if ((TX[1] - TX[0]) * (TY[2] - TY[0]) - (TY[1] - TY[0]) * (TX[2] - TX[0]) <= 0) continue;
        Cover(p, TX, TY, s, flat);
    }
}

// Sends a triangle either through exact snapped integers or, if it reaches too far, through
// DrawFarTriangle. The flat vertex is passed separately, so reordering the corners does not change
// the colour under flat shading.
void DrawTriangle(const Pipeline& p, const Vtx& a, const Vtx& b0, const Vtx& c0, const Vtx& flat) {
    int64_t X[3], Y[3];
    const Vtx* v[3] = {&a, &b0, &c0};
    bool near = true;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(v[i]->x) || !std::isfinite(v[i]->y)) return;
        // Evaluation stops at the first position out of range, so X and Y may be incomplete. The
        // branch for far triangles therefore goes back to the float positions.
        near = near && Snap(v[i]->x, X[i]) && Snap(v[i]->y, Y[i]);
    }
    if (!near) {
        const double area = (double(b0.x) - a.x) * (double(c0.y) - a.y) -
                            (double(b0.y) - a.y) * (double(c0.x) - a.x);
        if (area == 0) return;
        if (p.cull == D3DCULL_CW && area > 0) return;
        if (p.cull == D3DCULL_CCW && area < 0) return;
        DrawFarTriangle(p, v, area, flat);
        return;
    }
    // Uses snapped positions, so a sliver that collapses onto a line at 1/16 pixel has area 0 and
    // is dropped before anything divides by it.
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return;
    // With y pointing down a positive area is a clockwise triangle.
    if (p.cull == D3DCULL_CW && area > 0) return;
    // Culling has to come before the swap below, which discards the original winding.
    if (p.cull == D3DCULL_CCW && area < 0) return;
    // Vertices and snapped positions are swapped together; otherwise the planes would pair
    // attributes with the wrong corners.
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    // Skips the plane setup for triangles that cover no centre of the clip rectangle.
    if (BoxOf(p.setup.clip, X, Y).Empty()) return;
    // The planes are built from the snapped positions, so the attributes line up with the edges
    // that Cover tests.
    const double x[3] = {X[0] / 16.0, X[1] / 16.0, X[2] / 16.0};
    const double y[3] = {Y[0] / 16.0, Y[1] / 16.0, Y[2] / 16.0};
    Shading s;
    MakeShading(p, v, x, y, s);
    Cover(p, X, Y, s, flat);
}

// Covers the pixels from the start's pixel towards the end's, leaving out the end's pixel.
void DrawLine(const Pipeline& p, const Vtx& a, const Vtx& b) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
        return;
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    // Steps along the longer axis, one pixel at a time, which leaves no gaps in the line.
    bool x_major = std::fabs(dx) >= std::fabs(dy);
    double start = x_major ? a.x : a.y, delta = x_major ? dx : dy;
    // Rounds to the nearest pixel centre. A line from x = 1 to x = 4 gives c0 = 1 and c1 = 4 and
    // covers 1, 2 and 3; the next line of a strip starts at 4, so the joint is not blended twice.
    int64_t c0 = FloorClamped(start + 0.5);
    int64_t c1 = FloorClamped(start + delta + 0.5);
    // Start and end in the same pixel cover nothing. Passing this test also means delta is not
    // zero.
    if (c0 == c1) return;
    int64_t step = c1 > c0 ? 1 : -1;
    const RECT& clip = p.setup.clip;
    int64_t lo = x_major ? clip.left : clip.top, hi = x_major ? clip.right - 1 : clip.bottom - 1;
    // Only the part of the run inside the clip rectangle's span is walked.
    int64_t first = c0, last = c1 - step;
    if (step > 0) {
        first = std::max(first, lo);
        last = std::min(last, hi);
    } else {
        first = std::min(first, hi);
        last = std::max(last, lo);
    }
    // Multiplying by the step lets one test recognise an empty run in both directions.
    if ((last - first) * step < 0) return;
    double slope[8][4] = {};
    for (int s = 0; s < 8; ++s) {
        double du = double(b.uv[s][0]) - a.uv[s][0], dv = double(b.uv[s][1]) - a.uv[s][1];
        // Along a line the coordinates change with the major axis only, so the slopes for the
        // other axis stay 0.
        slope[s][x_major ? 0 : 1] = du / delta;
        slope[s][x_major ? 2 : 3] = dv / delta;
    }
    bool linear[8];
    p.Filters(slope, linear);
    float coords[8][2];
    for (int64_t c = first;; c += step) {
        // The first centre can lie just before the start: with a start of 1.4 and c = 1 the
        // fraction would be negative. Clamping stops the attributes from running past the end
        // values.
        double t = std::clamp((double(c) - start) / delta, 0.0, 1.0);
        double other = x_major ? a.y + t * dy : a.x + t * dx;
        int64_t o = FloorClamped(other + 0.5);
        int64_t px = x_major ? c : o, py = x_major ? o : c;
        // The major axis is already limited, but the position on the other axis is known only
        // here.
        if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) {
            // Under flat shading the whole line takes the colours of its first vertex.
            uint32_t diffuse = a.diffuse, shine = a.specular;
            if (p.gouraud) {
                Rgba ca = Unpack(a.diffuse), cb = Unpack(b.diffuse);
                Rgba sa = Unpack(a.specular), sb = Unpack(b.specular);
                // The subtraction is done in double, because an unsigned one would wrap round when
                // the second value is the smaller.
                auto mix = [&](uint32_t u, uint32_t w) { return Channel(u + t * (double(w) - u)); };
                diffuse =
                    Pack({mix(ca.a, cb.a), mix(ca.r, cb.r), mix(ca.g, cb.g), mix(ca.b, cb.b)});
                shine = Pack({mix(sa.a, sb.a), mix(sa.r, sb.r), mix(sa.g, sb.g), mix(sa.b, sb.b)});
            }
            for (int s = 0; s < 8; ++s)
                for (int k = 0; k < 2; ++k)
                    coords[s][k] =
                        static_cast<float>(a.uv[s][k] + t * (double(b.uv[s][k]) - a.uv[s][k]));
            p.Write(static_cast<int>(px), static_cast<int>(py),
                    p.Stages(diffuse, shine, coords, linear), a.z + t * (double(b.z) - a.z));
        }
        // The run is known not to be empty and moves one pixel at a time, so it lands exactly on
        // last.
        if (c == last) break;
    }
}

// Writes a single pixel, whatever point size the vertex has. Snap serves here only to reject NaN
// and positions out of range; its result is not used.
void DrawPoint(const Pipeline& p, const Vtx& a) {
    int64_t tmp;
    if (!Snap(a.x, tmp) || !Snap(a.y, tmp)) return;
    int64_t px = static_cast<int64_t>(std::floor(double(a.x) + 0.5));
    int64_t py = static_cast<int64_t>(std::floor(double(a.y) + 0.5));
    const RECT& clip = p.setup.clip;
    if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) return;
    // A point has no extent to measure slopes over, so they are zero and Filters picks the
    // magnification filter.
    double slope[8][4] = {};
    bool linear[8];
    p.Filters(slope, linear);
    p.Write(static_cast<int>(px), static_cast<int>(py),
            p.Stages(a.diffuse, a.specular, a.uv, linear), a.z);
}

// ---- Span path: axis-aligned rectangles with point sampling.

struct SpanPlan {
    // Stays false until PlanSpans has accepted all of the state; until then the draw goes through
    // the triangle routines.
    bool ok = false;
    bool flat = false;  // no stage reads a texture: one colour over the whole rectangle
    SpanBlend blend = SpanBlend::Copy;
    int coord = 0;
    bool texture_alpha = true;  // the stage's alpha comes from the texel
    // Points into the texture's memory or at kWhiteTexel and owns nothing, so the plan is valid no
    // longer than the texture's pixels.
    const uint8_t* src = nullptr;
    size_t src_pitch = 0;
    D3DFORMAT src_format = D3DFMT_UNKNOWN;
    // Entry a is nonzero when a pixel with alpha a passes the alpha test.
    uint8_t pass[256];
    // The kernels' tables without and with the alpha test, and their ranges: a blend by source
    // alpha 0 leaves the target as it is, so those texels are skipped.
    uint8_t tables[2][256];
    PassRange ranges[2];
    // Tells whether the range of the same index holds a usable result.
    bool ranged[2] = {};
    bool may_read_target = false;  // the texture's pixels are the target's
};

// True when the argument has no complement, alpha-replicate or other modifier bits.
bool PlainArg(DWORD a) {
    return (a & ~D3DTA_SELECTMASK) == 0;
}
// The current colour counts as constant because in stage 0 it still equals diffuse, and
// DrawRectangle insists on one diffuse colour for the rectangle.
bool ConstArg(DWORD a) {
    DWORD s = a & D3DTA_SELECTMASK;
    return PlainArg(a) && (s == D3DTA_DIFFUSE || s == D3DTA_CURRENT || s == D3DTA_TFACTOR);
}

// Stage 0 gives texel x constant for colour, and texel x constant or a constant for alpha.
bool PlanStages(const Pipeline& p, SpanPlan& plan) {
    // The count is tested first, since stage 0 is not filled when there are none.
    if (p.count != 1 || !p.stages[0].uses_tex || p.stages[0].temp) return false;
    const Stage& s = p.stages[0];
    auto tex_times_const = [](DWORD op, DWORD a1, DWORD a2) {
        // Selecting the texture alone fits the same form, with a constant of one.
        if (op == D3DTOP_SELECTARG1) return a1 == D3DTA_TEXTURE;
        if (op == D3DTOP_SELECTARG2) return a2 == D3DTA_TEXTURE;
        if (op == D3DTOP_MODULATE)
            return (a1 == D3DTA_TEXTURE && ConstArg(a2)) || (a2 == D3DTA_TEXTURE && ConstArg(a1));
        return false;
    };
    if (!tex_times_const(s.cop, s.ca1, s.ca2)) return false;
    // With alpha disabled the current alpha passes through, and in stage 0 that is the diffuse
    // alpha, a constant.
    if (s.aop == D3DTOP_DISABLE) {
        plan.texture_alpha = false;
    } else if (tex_times_const(s.aop, s.aa1, s.aa2)) {
        plan.texture_alpha = true;
    } else {
        // An alpha made from constants alone is also accepted; DrawRectangle then settles the
        // alpha test once for the whole rectangle.
        bool constant = (s.aop == D3DTOP_SELECTARG1 && ConstArg(s.aa1)) ||
                        (s.aop == D3DTOP_SELECTARG2 && ConstArg(s.aa2)) ||
                        (s.aop == D3DTOP_MODULATE && ConstArg(s.aa1) && ConstArg(s.aa2));
        if (!constant) return false;
        plan.texture_alpha = false;
    }
    plan.coord = s.coord;
    return true;
}

bool PlanBlend(const Pipeline& p, SpanPlan& plan) {
    // Source times one plus target times zero is the source itself, so this blend is handled as a
    // plain copy.
    if (!p.blend || (p.src_blend == D3DBLEND_ONE && p.dst_blend == D3DBLEND_ZERO &&
                     p.blend_op == D3DBLENDOP_ADD)) {
        plan.blend = SpanBlend::Copy;
        return true;
    }
    // Source times zero plus target times source colour leaves the product of the two.
    if (p.src_blend == D3DBLEND_ZERO && p.dst_blend == D3DBLEND_SRCCOLOR &&
        p.blend_op == D3DBLENDOP_ADD) {
        plan.blend = SpanBlend::Multiply;
        return true;
    }
    if (p.src_blend != D3DBLEND_SRCALPHA) return false;
    if (p.dst_blend == D3DBLEND_INVSRCALPHA && p.blend_op == D3DBLENDOP_ADD) {
        plan.blend = SpanBlend::Alpha;
    } else if (p.dst_blend == D3DBLEND_ONE && p.blend_op == D3DBLENDOP_ADD) {
        plan.blend = SpanBlend::Add;
    } else if (p.dst_blend == D3DBLEND_ONE && p.blend_op == D3DBLENDOP_REVSUBTRACT) {
        plan.blend = SpanBlend::RevSubtract;
    } else {
        return false;
    }
    return true;
}

// The texel that stands in for the texture of a flat rectangle: the kernels then write the
// stage constant itself.
constexpr uint32_t kWhiteTexel = 0xFFFFFFFFu;

// Decides once per draw, as nothing here depends on the individual triangles. Each early return
// hands back a plan with ok still false.
SpanPlan PlanSpans(const Pipeline& p, const VertexFormat& vf) {
    SpanPlan plan;
    if (!p.setup.spans || p.depth != nullptr || p.specular) return plan;
    if (!SpanTargetFormat(p.target->info->format)) return plan;
    if (!PlanBlend(p, plan)) return plan;
    // Works out the alpha test for all 256 alphas beforehand, so the kernels need a lookup instead
    // of a comparison.
    for (int a = 0; a < 256; ++a)
        plan.pass[a] = !p.alpha_test || Compare(p.alpha_func, a, p.alpha_ref);
    for (int test = 0; test < 2; ++test) {
        for (int a = 0; a < 256; ++a) plan.tables[test][a] = test ? plan.pass[a] : 1;
        // Copy and Multiply are excepted because they change the target even when the source alpha
        // is 0.
        if (plan.blend != SpanBlend::Copy && plan.blend != SpanBlend::Multiply)
            plan.tables[test][0] = 0;
        plan.ranged[test] = SpanPassRange(plan.tables[test], plan.ranges[test]);
    }
    // Also true when there are no stages at all, where the colour is simply diffuse.
    if (std::none_of(p.stages, p.stages + p.count, [](const Stage& s) { return s.uses_tex; })) {
        plan.flat = true;
        plan.texture_alpha = false;
        // The pitch stays 0 and DrawRectangle supplies only zero columns and rows, so each pixel
        // reads this one texel.
        plan.src = reinterpret_cast<const uint8_t*>(&kWhiteTexel);
        plan.src_format = D3DFMT_A8R8G8B8;
        plan.ok = true;
        return plan;
    }
    if (!PlanStages(p, plan)) return plan;
    // The vertices do not carry the coordinate set that the stage asks for.
    if (plan.coord >= vf.tex_count) return plan;
    const Tex& t = p.tex[0];
    auto point = [](DWORD f) { return f == D3DTEXF_POINT || f == D3DTEXF_NONE; };
    // Both filters must be point-like, because the slope that would choose between them is not
    // worked out on this path.
    if (!point(t.mag) || !point(t.min)) return plan;
    if (t.expanded) {
        plan.src = reinterpret_cast<const uint8_t*>(t.expanded);
        // Expanded rows follow each other without padding, at four bytes per pixel.
        plan.src_pitch = static_cast<size_t>(t.width) * 4;
        plan.src_format = D3DFMT_A8R8G8B8;
    } else {
        plan.src = t.image->bytes.data();
        plan.src_pitch = t.image->pitch;
        plan.src_format = t.image->info->format;
        const auto* b = t.image->bytes.data();
        const auto* target = p.target->bytes.data();
        // Tests whether the two byte ranges overlap. If they do, writing a row could change texels
        // that are still to be read. An expanded texture is held apart from the image's bytes, so
        // there the flag stays false.
        plan.may_read_target =
            b < target + p.target->bytes.size() && target < b + t.image->bytes.size();
    }
    if (!SpanSourceFormat(plan.src_format)) return plan;
    plan.ok = true;
    return plan;
}

// One colour over a rectangle of the target: the first row pixel by pixel, the others copied.
void FillRows(const Image& target, uint8_t* dst, int width, int height, uint32_t color) {
    // The colour is encoded once and then repeated as a whole unit of 16 or 32 bits. Width and
    // height must be at least 1, which DrawRectangle ensures.
    const size_t bytes = target.info->bytes;
    uint8_t pixel[4];
    EncodePixel(target.info->format, pixel, color);
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, pixel, 2);
        std::fill_n(reinterpret_cast<uint16_t*>(dst), width, v);
    } else {
        uint32_t v;
        std::memcpy(&v, pixel, 4);
        std::fill_n(reinterpret_cast<uint32_t*>(dst), width, v);
    }
    // Copies just the rectangle's own bytes, so target pixels to the right of it and any row
    // padding stay as they are.
    for (int y = 1; y < height; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * target.pitch, dst, width * bytes);
}

// The texel columns (or rows) of a rectangle's pixels, from the coordinates c0 and c1 at its
// edges `length` apart and its first pixel centre `offset` past the first edge (both in 1/16
// pixel). Sprites of one size at one sub-pixel position share them, so the last ones are kept.
class TexelSteps {
  public:
    // The returned array belongs to this object and is overwritten by the next call with other
    // values, so columns and rows need separate objects.
    const int* For(float c0, float c1, int64_t length, int64_t offset, int count, int size,
                   DWORD mode) {
        if (count == count_ && Same(c0, c0_) && Same(c1, c1_) && length == length_ &&
            offset == offset_ && size == size_ && mode == mode_)
            return steps_.data();
        c0_ = c0;
        c1_ = c1;
        length_ = length;
        offset_ = offset;
        count_ = count;
        size_ = size;
        mode_ = mode;
        steps_.resize(static_cast<size_t>(count));
        // Distances in 1/16 pixel below 2^28 are exact doubles, and so are they over 16.
        const double step = (double(c1) - c0) / (double(length) / 16.0);
        for (int i = 0; i < count; ++i) {
            // Rounds to float and then scales in double, as Cover and Tex::Point do. With
            // coordinates 0 to 1 over 64 sixteenths, offset 0 and size 8, the step is 0.25 per
            // pixel and four pixels read texels 0, 2, 4 and 6.
            const float f =
                static_cast<float>(c0 + step * (double(offset + 16 * int64_t(i)) / 16.0));
            steps_[i] = Address(FloorInt(double(f) * size), size, mode);
        }
        return steps_.data();
    }

  private:
    // Comparing the bits lets a NaN match itself and keeps 0 and -0 apart.
    static bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    float c0_ = 0, c1_ = 0;
    int64_t length_ = 0, offset_ = 0;
    // No rectangle has -1 pixels, so the first call cannot match the empty cache.
    int count_ = -1, size_ = 0;
    DWORD mode_ = 0;
    std::vector<int> steps_;
};

// Draws triangles t[0..2] and u[0..2] as one rectangle when they are its two halves with
// texture coordinates along its axes; false leaves them to the triangle path.
bool DrawRectangle(const Pipeline& p, const SpanPlan& plan, const Vtx* const t[3],
                   const Vtx* const u[3], const Vtx& flat_t, const Vtx& flat_u) {
    // A true result means the pair is dealt with, even if no pixel was visible. Each false return
    // comes before any pixel is written, so the triangle routines can still draw both halves.
    const Vtx* v[6] = {t[0], t[1], t[2], u[0], u[1], u[2]};
    // The kernels use one constant colour. Gouraud shading therefore needs six equal diffuse
    // values, while flat shading needs equality of the two colour-giving vertices only.
    if (p.gouraud) {
        for (int i = 1; i < 6; ++i)
            if (v[i]->diffuse != v[0]->diffuse) return false;
    } else if (flat_t.diffuse != flat_u.diffuse) {
        return false;
    }
    int64_t X[6], Y[6];
    for (int i = 0; i < 6; ++i)
        if (!Snap(v[i]->x, X[i]) || !Snap(v[i]->y, Y[i])) return false;
    // Collects the two distinct values on each axis and keeps the smaller in xa and ya. A third
    // distinct value means the shape is not an axis-aligned rectangle.
    int64_t xa = X[0], xb = X[0], ya = Y[0], yb = Y[0];
    for (int i = 1; i < 6; ++i) {
        if (X[i] != xa && X[i] != xb) {
            if (xa != xb) return false;
            (X[i] < xa ? xa : xb) = X[i];
        }
        if (Y[i] != ya && Y[i] != yb) {
            if (ya != yb) return false;
            (Y[i] < ya ? ya : yb) = Y[i];
        }
    }
    // All vertices lie on one line or in one point.
    if (xa == xb || ya == yb) return false;
    // Corner of each vertex: bit 0 right, bit 1 bottom. Each half must miss one corner and the
    // two missed corners must be opposite, so the halves meet on a diagonal and never overlap.
    const int c = plan.coord;
    float cu[4], cv[4];
    bool seen[4] = {};
    int missing[2];
    for (int h = 0; h < 2; ++h) {
        int mask = 0;
        for (int i = 3 * h; i < 3 * h + 3; ++i) {
            int corner = (X[i] == xb ? 1 : 0) | (Y[i] == yb ? 2 : 0);
            // Two vertices of one half on the same corner make that half degenerate.
            if (mask & (1 << corner)) return false;
            mask |= 1 << corner;
            if (plan.flat) continue;
            // Both halves touch the two corners on the diagonal, and there they must agree on the
            // texture coordinates.
            if (seen[corner]) {
                if (cu[corner] != v[i]->uv[c][0] || cv[corner] != v[i]->uv[c][1]) return false;
            } else {
                seen[corner] = true;
                cu[corner] = v[i]->uv[c][0];
                cv[corner] = v[i]->uv[c][1];
            }
        }
        // Finds the lowest clear bit: a mask of 0111 gives corner 3.
        missing[h] = 0;
        while (mask & (1 << missing[h])) ++missing[h];
    }
    // Opposite corners are 0 with 3 and 1 with 2, and no other pair adds up to 3.
    if (missing[0] + missing[1] != 3) return false;
    // Requires u to be equal down each side and v to be equal along the top and the bottom. A
    // turned or skewed texture would need both coordinates for each pixel.
    if (!plan.flat && (cu[0] != cu[2] || cu[1] != cu[3] || cv[0] != cv[1] || cv[2] != cv[3]))
        return false;
    // If either half would be culled, the pair is left to DrawTriangle, which culls each half
    // separately.
    if (p.cull != D3DCULL_NONE) {
        for (int h = 0; h < 2; ++h) {
            int i = 3 * h;
            int64_t area =
                (X[i + 1] - X[i]) * (Y[i + 2] - Y[i]) - (Y[i + 1] - Y[i]) * (X[i + 2] - X[i]);
            if ((p.cull == D3DCULL_CW && area > 0) || (p.cull == D3DCULL_CCW && area < 0))
                return false;
        }
    }

    const RECT& clip = p.setup.clip;
    // The far limits are exclusive, so a centre exactly on the right or bottom edge is left out,
    // matching Cover. Edges at 8 and 40 sixteenths give pixels 1 and 2; with the right edge at 32,
    // only pixel 1.
    int64_t px0 = std::max<int64_t>(CeilDiv16(xa), clip.left);
    int64_t px1 = std::min<int64_t>(CeilDiv16(xb), clip.right);
    int64_t py0 = std::max<int64_t>(CeilDiv16(ya), clip.top);
    int64_t py1 = std::min<int64_t>(CeilDiv16(yb), clip.bottom);
    if (px0 >= px1 || py0 >= py1) return true;

    // The stage constants for this rectangle: the result for a white texel, or the colour
    // itself when no stage reads a texture.
    const uint32_t white = 0xFFFFFFFFu;
    // Selects point sampling for each stage, though no texture is read in this call: the texel is
    // either forced to white or not used by any stage.
    bool none[8] = {};
    Rgba k = p.Stages(flat_t.diffuse, flat_t.specular, nullptr, none, plan.flat ? nullptr : &white);
    uint32_t alpha_or = plan.texture_alpha ? 0 : 0xFF;
    bool alpha_test = p.alpha_test;
    // A constant alpha gives the same answer for all pixels. On failure nothing is written; on
    // success the kernel can leave the test out.
    if (!plan.texture_alpha && alpha_test) {
        if (!plan.pass[k.a]) return true;
        alpha_test = false;
    }
    uint32_t kp = Pack(k);
    uint8_t* const dst = p.target->Row(static_cast<uint32_t>(py0)) + px0 * p.target->info->bytes;
    const int width = static_cast<int>(px1 - px0), height = static_cast<int>(py1 - py0);
    if (plan.flat && plan.blend == SpanBlend::Copy) {
        FillRows(*p.target, dst, width, height, kp);
        return true;
    }
    // Without a kernel for this combination the triangle routines take over.
    SpanKernel kernel = PickSpanKernel(plan.src_format, p.target->info->format, plan.blend, kp,
                                       alpha_test, plan.texture_alpha);
    if (kernel == nullptr) return false;

    // Kept per thread so that later rectangles reuse the memory and the worked-out texel steps.
    thread_local std::vector<int> zeros;
    thread_local TexelSteps cols, rows;
    SpanJob job;
    if (plan.flat) {
        // One array serves as both columns and rows, so it has to be as long as the larger side.
        zeros.assign(static_cast<size_t>(std::max(width, height)), 0);
        job.cols = job.rows = zeros.data();
    } else {
        // Snapped positions lie within 2^27 sixteenths of a pixel, so these are exact.
        const Tex& tex = p.tex[0];
        // The offset runs from the unclipped edge, so clipping does not shift the texture. With xa
        // = 8 and a first pixel of 5 it is 80 - 8 = 72 sixteenths, or 4.5 pixels into the
        // rectangle.
        job.cols = cols.For(cu[0], cu[1], xb - xa, 16 * px0 - xa, width, tex.width, tex.au);
        job.rows = rows.For(cv[0], cv[2], yb - ya, 16 * py0 - ya, height, tex.height, tex.av);
    }
    job.src = plan.src;
    job.src_pitch = plan.src_pitch;
    job.dst = dst;
    job.dst_pitch = p.target->pitch;
    job.width = width;
    job.height = height;
    job.k = kp;
    job.alpha_or = alpha_or;
    job.src_format = plan.src_format;
    job.dst_format = p.target->info->format;
    // Table 1 includes the alpha test and table 0 does not. The flag may have been cleared above
    // because the constant alpha had already passed.
    job.pass = plan.tables[alpha_test];
    job.range = plan.ranged[alpha_test] ? &plan.ranges[alpha_test] : nullptr;
    job.may_read_target = plan.may_read_target;
    kernel(job);
    return true;
}

// Fills in fields the format lacks: diffuse becomes opaque white, specular zero and texture
// coordinates zero. The rhw value at byte 12 is skipped.
Vtx Fetch(const VertexFormat& f, const uint8_t* v) {
    Vtx o;
    o.x = ReadFloat(v);
    o.y = ReadFloat(v + 4);
    o.z = ReadFloat(v + 8);
    o.diffuse = f.diffuse >= 0 ? ReadU32(v + f.diffuse) : 0xFFFFFFFFu;
    o.specular = f.specular >= 0 ? ReadU32(v + f.specular) : 0;
    for (int i = 0; i < 8; ++i) {
        if (i < f.tex_count) {
            o.uv[i][0] = ReadFloat(v + f.tex_offset[i]);
            o.uv[i][1] = ReadFloat(v + f.tex_offset[i] + 4);
        } else {
            o.uv[i][0] = o.uv[i][1] = 0.0f;
        }
    }
    return o;
}

}  // namespace

// Null indices mean that vertices are taken in order. An index size of 2 selects 16-bit indices
// and any other value 32-bit ones. The caller's buffers must cover every vertex the primitives
// refer to.
void Draw(const DrawSetup& setup, const VertexFormat& format, D3DPRIMITIVETYPE type, UINT count,
          const uint8_t* vertices, UINT stride, const void* indices, int index_size) {
    UINT n = VerticesFor(type, count);
    if (n == 0) return;
    Pipeline p(setup);
    auto index = [&](UINT i) -> UINT {
        if (indices == nullptr) return i;
        if (index_size == 2) return static_cast<const uint16_t*>(indices)[i];
        return static_cast<const uint32_t*>(indices)[i];
    };
    // Keeps its memory between draws on the same thread.
    thread_local std::vector<Vtx> vs;
    vs.resize(n);
    // Decodes all vertices before drawing, so the code below can use plain positions in vs whether
    // or not there are indices. The byte offset is computed in size_t, so it is not limited to the
    // 32 bits of a UINT on 64-bit builds.
    for (UINT i = 0; i < n; ++i)
        vs[i] = Fetch(format, vertices + static_cast<size_t>(index(i)) * stride);

    switch (type) {
        case D3DPT_POINTLIST:
            for (UINT i = 0; i < count; ++i) DrawPoint(p, vs[i]);
            break;
        case D3DPT_LINELIST:
            for (UINT i = 0; i < count; ++i) DrawLine(p, vs[2 * i], vs[2 * i + 1]);
            break;
        case D3DPT_LINESTRIP:
            for (UINT i = 0; i < count; ++i) DrawLine(p, vs[i], vs[i + 1]);
            break;
        case D3DPT_TRIANGLELIST:
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: {
            SpanPlan plan = PlanSpans(p, format);
            // Triangle i and the vertex whose colour it takes under flat shading.
            auto tri = [&](UINT i, const Vtx* out[3]) -> const Vtx& {
                if (type == D3DPT_TRIANGLELIST) {
                    out[0] = &vs[3 * i];
                    out[1] = &vs[3 * i + 1];
                    out[2] = &vs[3 * i + 2];
                    return vs[3 * i];
                }
                if (type == D3DPT_TRIANGLESTRIP) {
                    // Each odd triangle of a strip has the opposite winding, so its first two
                    // vertices are exchanged; triangle 1 becomes 2, 1, 3. Without this, culling
                    // would drop every other triangle. The flat colour still comes from vertex i.
                    bool odd = i & 1;
                    out[0] = &vs[odd ? i + 1 : i];
                    out[1] = &vs[odd ? i : i + 1];
                    out[2] = &vs[i + 2];
                    return vs[i];
                }
                // Puts the shared vertex last, which is a rotation and keeps the winding. Under
                // flat shading the colour comes from vertex i + 1, not from the shared one.
                out[0] = &vs[i + 1];
                out[1] = &vs[i + 2];
                out[2] = &vs[0];
                return vs[i + 1];
            };
            for (UINT i = 0; i < count; ++i) {
                const Vtx* a[3];
                const Vtx& flat_a = tri(i, a);
                // Pairs start at even positions only. If a pair is refused, triangle i is drawn
                // alone and the next one, being odd, is drawn alone as well.
                if (plan.ok && i + 1 < count && (i % 2) == 0 && type != D3DPT_TRIANGLEFAN) {
                    const Vtx* b[3];
                    const Vtx& flat_b = tri(i + 1, b);
                    if (DrawRectangle(p, plan, a, b, flat_a, flat_b)) {
                        // Skips the second half, which the rectangle has already covered.
                        ++i;
                        continue;
                    }
                }
                DrawTriangle(p, *a[0], *a[1], *a[2], flat_a);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace d3d9
