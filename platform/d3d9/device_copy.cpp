// Clears, copies between surfaces and the present.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/pixel_math.h"
#include "platform/ddraw/vblank.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/user/host_window.h"

namespace d3d9 {
namespace {

// Guards g_hook while it is replaced and also while it runs. A hook therefore must not call
// SetPresentHook, which would lock the same mutex again on the same thread.
std::mutex g_hook_mutex;
PresentHook g_hook;

// The rectangle, or the whole image for null; false when it does not lie on the image.
bool RectOn(const Image& im, const RECT* r, RECT& out) {
    // Callers can pass on the application's optional rectangle as it is and work with a filled one
    // from here on.
    if (r == nullptr) {
        out = {0, 0, static_cast<LONG>(im.width), static_cast<LONG>(im.height)};
        return true;
    }
    // The signs are tested before the casts, since a negative edge turned unsigned would become
    // huge. Right and bottom are exclusive: on an image 640 wide a right edge of 640 passes and
    // 641 fails. Empty and inverted rectangles fail too, so callers may divide by the width and
    // height.
    if (r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom ||
        static_cast<uint32_t>(r->right) > im.width || static_cast<uint32_t>(r->bottom) > im.height)
        return false;
    // The output may be the very rectangle that was passed in, as UpdateSurface does; nothing is
    // written until the tests are done.
    out = *r;
    return true;
}

// Edges are half open, so rectangles that merely touch do not overlap: columns 0 to 10 and 10 to
// 20 share no pixel.
bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool ColorImage(const Image& im) {
    return im.info->kind == FormatKind::Color;
}

// Source pixel of destination pixel i when n source pixels are spread over m destination ones.
inline LONG PointSource(LONG first, LONG i, LONG n, LONG m) {
    // Samples at the centre of the destination pixel. Shrinking 4 pixels to 2 picks (1 * 4) / 4 =
    // 1 and (3 * 4) / 4 = 3. With n equal to m the result is first + i, so an unscaled copy is
    // exact. The product is taken in 64 bits so that large sizes do not overflow.
    return first + static_cast<LONG>((2 * int64_t(i) + 1) * n / (2 * int64_t(m)));
}

// A pixel of a YUV surface as the display hardware shows it (BT.601, studio range).
uint32_t FetchYuv(const Image& im, LONG x, LONG y) {
    int luma, cb, cr;
    // Three planes follow one another: full-size luma, then Cr, then Cb, the last two with half
    // the pitch and half the rows. With a pitch of 8 and a height of 4, Cr starts at byte 32 and
    // Cb at 32 + 4 * 2 = 40. One chroma sample serves a 2 by 2 group of pixels.
    if (im.info->format == D3DFMT_YV12) {
        const size_t half = im.pitch / 2;
        const uint8_t* cr_plane = im.bytes.data() + im.pitch * im.height;
        const uint8_t* cb_plane = cr_plane + half * (im.height / 2);
        luma = im.Row(static_cast<uint32_t>(y))[x];
        cr = cr_plane[size_t(y / 2) * half + size_t(x / 2)];
        cb = cb_plane[size_t(y / 2) * half + size_t(x / 2)];
    } else {
        // Packed formats store two pixels in four bytes: two luma values and one shared chroma
        // pair. For x = 5 the group starts at byte 8 and the odd pixel takes the second luma. The
        // two layouts differ in whether luma or chroma comes first.
        const uint8_t* pair = im.Row(static_cast<uint32_t>(y)) + size_t(x / 2) * 4;
        const bool yuy2 = im.info->format == D3DFMT_YUY2;
        luma = yuy2 ? pair[(x & 1) ? 2 : 0] : pair[(x & 1) ? 3 : 1];
        cb = yuy2 ? pair[1] : pair[0];
        cr = yuy2 ? pair[3] : pair[2];
    }
    // Studio range puts black at 16 and white at 235, so 16 gives 0 and 235 gives about 254.9,
    // which rounds to 255.
    const double ys = 1.164 * (luma - 16);
    // Values outside the studio range go past a byte, such as luma 255 giving about 278, so the
    // clamp keeps one channel from spilling into its neighbour when they are packed.
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    };
    // YUV carries no alpha, so the pixel is made opaque.
    return 0xFF000000u | channel(ys + 1.596 * (cr - 128)) << 16 |
           channel(ys - 0.391 * (cb - 128) - 0.813 * (cr - 128)) << 8 |
           channel(ys + 2.018 * (cb - 128));
}

// Gives a pixel in one common 32-bit layout whatever the storage, which lets Stretch convert
// between formats by pairing this with EncodePixel.
uint32_t Fetch(const Image& im, LONG x, LONG y) {
    if (im.info->kind == FormatKind::Yuv) return FetchYuv(im, x, y);
    return DecodePixel(im.info->format, im.Row(static_cast<uint32_t>(y)) + x * im.info->bytes);
}

// Bilinear sample with the source rectangle's edge pixels repeated outwards.
uint32_t FetchLinear(const Image& im, const RECT& r, double sx, double sy) {
    // Floor is used because a position can be negative at the left or top edge. A position of
    // -0.25 gives pixel -1 with a fraction of 0.75, where plain truncation would give pixel 0 and
    // a negative fraction.
    double fx0 = std::floor(sx), fy0 = std::floor(sy);
    LONG x0 = static_cast<LONG>(fx0), y0 = static_cast<LONG>(fy0);
    // The fraction is held in 256ths. A position a hair below a whole number can round to a
    // difference of exactly 1.0, which would make 256, so it is capped at 255.
    uint32_t fx = std::min<uint32_t>(255, static_cast<uint32_t>((sx - fx0) * 256));
    uint32_t fy = std::min<uint32_t>(255, static_cast<uint32_t>((sy - fy0) * 256));
    // The limits are those of the source rectangle, not of the image, so pixels beside the
    // rectangle do not bleed into its edges.
    auto cx = [&](LONG x) { return std::clamp(x, r.left, r.right - 1); };
    auto cy = [&](LONG y) { return std::clamp(y, r.top, r.bottom - 1); };
    uint32_t c[4] = {Fetch(im, cx(x0), cy(y0)), Fetch(im, cx(x0 + 1), cy(y0)),
                     Fetch(im, cx(x0), cy(y0 + 1)), Fetch(im, cx(x0 + 1), cy(y0 + 1))};
    uint32_t out = 0;
    // The four byte channels, alpha included, are blended one at a time with the same weights.
    for (int shift = 0; shift < 32; shift += 8)
        out |= px::Bilerp((c[0] >> shift) & 255, (c[1] >> shift) & 255, (c[2] >> shift) & 255,
                          (c[3] >> shift) & 255, fx, fy)
               << shift;
    return out;
}

// Chooses among a raw copy, a conversion at equal size and a scaled conversion. Both rectangles
// must be non-empty and lie on their images, because the sizes are divisors and rows are written
// unchecked; StretchRect tests this first.
void Stretch(const Image& src, const RECT& sr, Image& dst, const RECT& dr, bool linear) {
    LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // With equal size and format the bytes are moved without decoding, which is quicker and keeps
    // unused bits as they were. memmove is used because source and destination may be parts of one
    // image.
    if (sw == dw && sh == dh && src.info->format == dst.info->format) {
        size_t bytes = static_cast<size_t>(dw) * dst.info->bytes;
        for (LONG y = 0; y < dh; ++y)
            std::memmove(dst.Row(static_cast<uint32_t>(dr.top + y)) + dr.left * dst.info->bytes,
                         src.Row(static_cast<uint32_t>(sr.top + y)) + sr.left * src.info->bytes,
                         bytes);
    } else {
        for (LONG y = 0; y < dh; ++y) {
            uint8_t* row = dst.Row(static_cast<uint32_t>(dr.top + y));
            for (LONG x = 0; x < dw; ++x) {
                uint32_t c;
                // A pure format change needs no filter: each pixel has exactly one source.
                if (sw == dw && sh == dh) {
                    c = Fetch(src, sr.left + x, sr.top + y);
                } else if (linear) {
                    // Maps the destination centre back to the source and moves it by half a pixel,
                    // because FetchLinear counts from pixel centres. Shrinking 4 to 2, x = 0 gives
                    // 0.5 * 4 / 2 - 0.5 = 0.5, halfway between source pixels 0 and 1.
                    c = FetchLinear(src, sr, sr.left + (x + 0.5) * sw / dw - 0.5,
                                    sr.top + (y + 0.5) * sh / dh - 0.5);
                } else {
                    c = Fetch(src, PointSource(sr.left, x, sw, dw), PointSource(sr.top, y, sh, dh));
                }
                EncodePixel(dst.info->format, row + (dr.left + x) * dst.info->bytes, c);
            }
        }
    }
    dst.Touch();
}

// Copies whole rows of storage (pixels or blocks) from one image to another of the same format.
void CopyRect(const Image& src, const RECT& sr, Image& dst, LONG dx, LONG dy) {
    // No sizes are checked and memcpy allows no overlap, so callers must have placed both
    // rectangles on two different images. The calls in UpdateSurface, UpdateTexture and
    // GetRenderTargetData use images from surfaces whose roles and formats they tested beforehand.
    const FormatInfo& f = *src.info;
    bool blocks = f.kind == FormatKind::Block;
    LONG unit = blocks ? 4 : 1;
    // For block formats bytes is the size of a whole 4 by 4 block, and a partial block counts as
    // one: a width of 10 gives (10 + 3) / 4 = 3 blocks.
    size_t bytes = blocks ? static_cast<size_t>((sr.right - sr.left + 3) / 4) * f.bytes
                          : static_cast<size_t>(sr.right - sr.left) * f.bytes;
    // A row of blocks covers four pixel rows, so a height of 6 needs (6 + 3) / 4 = 2 storage rows.
    // For other formats the unit is 1 and this is just the height.
    LONG rows = (sr.bottom - sr.top + unit - 1) / unit;
    // The division drops any remainder, so for block formats the left, top and destination corner
    // must be multiples of 4. BlockAligned or LevelPart sees to that before the call.
    size_t sx = static_cast<size_t>(sr.left / unit) * f.bytes;
    size_t dxb = static_cast<size_t>(dx / unit) * f.bytes;
    for (LONG y = 0; y < rows; ++y)
        std::memcpy(dst.Row(static_cast<uint32_t>(dy / unit + y)) + dxb,
                    src.Row(static_cast<uint32_t>(sr.top / unit + y)) + sx, bytes);
    dst.Touch();
}

// The part of a level that a level-0 rectangle covers, rounded outwards (to whole blocks for
// block formats) and kept on the level.
RECT LevelPart(const RECT& top, int level, const Image& im) {
    const LONG unit = im.info->kind == FormatKind::Block ? 4 : 1;
    const LONG w = static_cast<LONG>(im.width), h = static_cast<LONG>(im.height);
    const LONG scale = LONG{1} << level;
    // Takes an edge down to the level, then down to a block edge. At level 1 of a block format a
    // left edge of 5 becomes 2 and then 0.
    auto down = [&](LONG v) { return v / scale / unit * unit; };
    // Rounds up twice, then stops at the level's size. At level 1 of a block format a right edge
    // of 21 becomes 11 and then 12. On a level just 2 wide the same edge gives 2, because small
    // levels end inside a block.
    auto up = [&](LONG v, LONG size) {
        return std::min(size, ((v + scale - 1) / scale + unit - 1) / unit * unit);
    };
    return {down(top.left), down(top.top), up(top.right, w), up(top.bottom, h)};
}

bool BlockAligned(const Image& im, const RECT& r) {
    if (im.info->kind != FormatKind::Block) return true;
    // A right or bottom edge may be off the block grid where the image itself ends. On a texture
    // 10 wide, 8 and 10 are accepted and 6 is not, since 6 would cut through a stored block.
    auto edge = [](LONG v, uint32_t size) {
        return (v & 3) == 0 || static_cast<uint32_t>(v) == size;
    };
    return (r.left & 3) == 0 && (r.top & 3) == 0 && edge(r.right, im.width) &&
           edge(r.bottom, im.height);
}

// n pixels of `bytes` bytes each set to `pixel`: the filled part is copied onto what follows
// it, doubling, so a row costs a few copies rather than one call a pixel.
void FillRow(uint8_t* out, const uint8_t* pixel, int bytes, LONG n) {
    // Without this test the first memcpy would write a pixel even for an empty row.
    if (n <= 0) return;
    const size_t total = static_cast<size_t>(n) * bytes;
    std::memcpy(out, pixel, static_cast<size_t>(bytes));
    // Five pixels of 4 bytes make 20 bytes, and the filled part grows from 4 to 8 to 16 to 20. A
    // step copies no more than is already filled, so source and target do not overlap, and the
    // last step is cut to what remains.
    for (size_t done = bytes; done < total;) {
        const size_t more = std::min(done, total - done);
        std::memcpy(out + done, out, more);
        done += more;
    }
}

// An unscaled row of a 32-bit back buffer: its pixels with the fourth byte cleared, four at a
// step where the processor has 16-byte vectors.
void FrameRowOf32(const uint8_t* row, LONG n, uint32_t* out) {
    // The index is shared by both loops: the vector loop stops while fewer than four pixels remain
    // and the plain loop carries on from there. For 10 pixels that is two vector steps and two
    // single ones. Without SSE2 the plain loop does the whole row.
    LONG i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= n; i += 4) {
        // Unaligned loads and stores are needed because the row can start at any pixel of the back
        // buffer or the window.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(v, keep));
    }
#endif
    for (; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        out[i] = v & 0x00FFFFFFu;
    }
}

// One row of the window picture, 0x00RRGGBB, from the back buffer's pixels at col(i).
template <class Col>
void ToFrameRow(D3DFORMAT format, const uint8_t* row, Col col, LONG n, uint32_t* out) {
    switch (format) {
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8:
            for (LONG i = 0; i < n; ++i) {
                uint32_t v;
                // memcpy reads the value from the byte array without depending on its alignment or
                // breaking the aliasing rules.
                std::memcpy(&v, row + 4 * col(i), 4);
                out[i] = v & 0x00FFFFFFu;
            }
            break;
        case D3DFMT_R5G6B5: {
            // The conversion of all 65536 possible pixels is worked out once, on first use, so a
            // pixel then costs one lookup. The language makes this first use thread safe. As the
            // function is a template, a table exists for each type of col it is used with.
            static const std::vector<uint32_t> expand = [] {
                std::vector<uint32_t> t(65536);
                for (uint32_t v = 0; v < 65536; ++v)
                    t[v] = (px::From5(v >> 11) << 16) | (px::From6((v >> 5) & 63) << 8) |
                           px::From5(v & 31);
                return t;
            }();
            for (LONG i = 0; i < n; ++i) {
                uint16_t v;
                std::memcpy(&v, row + 2 * col(i), 2);
                out[i] = expand[v];
            }
            break;
        }
        default: {
            // The format must be one FindFormat knows, since the result is used without a null
            // test. This slower path decodes pixel by pixel.
            const int bytes = FindFormat(format)->bytes;
            for (LONG i = 0; i < n; ++i)
                out[i] = DecodePixel(format, row + col(i) * bytes) & 0x00FFFFFFu;
            break;
        }
    }
}

}  // namespace

// An empty hook turns the calls off. Since PresentChain holds the same mutex during a call, this
// waits for a running hook to finish, and the old one is not called after the return.
void SetPresentHook(PresentHook hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
}

// Fills the colour target, the depth surface or both, within the viewport. Bad arguments are
// refused before anything is written: a count without rectangles, a stencil request, flags naming
// neither target nor depth, or a depth clear with no depth surface bound.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
    if ((count != 0 && rects == nullptr) || (flags & D3DCLEAR_STENCIL) ||
        !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)))
        return D3DERR_INVALIDCALL;
    auto* ds = static_cast<Surface*>(depth_stencil_.object);
    if ((flags & D3DCLEAR_ZBUFFER) && ds == nullptr) return D3DERR_INVALIDCALL;
    Image& rt = static_cast<Surface*>(render_target_.object)->image;
    RECT area = ViewportRect();
    uint8_t pixel[4];
    // The colour is converted to the target's storage format once and then copied as bytes. The
    // buffer holds four bytes, so a target's pixel can be no wider than that.
    EncodePixel(rt.info->format, pixel, color);
    float depth = std::clamp(z, 0.0f, 1.0f);
    // Without rectangles the loop runs once with the whole viewport area.
    DWORD n = rects ? count : 1;
    for (DWORD i = 0; i < n; ++i) {
        RECT r = area;
        if (rects) {
            r.left = std::max(r.left, rects[i].x1);
            r.top = std::max(r.top, rects[i].y1);
            r.right = std::min(r.right, rects[i].x2);
            r.bottom = std::min(r.bottom, rects[i].y2);
        }
        // A rectangle that misses the viewport is left empty or inverted by the cropping. It is
        // skipped and is not an error.
        if (r.left >= r.right || r.top >= r.bottom) continue;
        // The first row is filled and copied to the others.
        if (flags & D3DCLEAR_TARGET) {
            const size_t bytes = rt.info->bytes, left = r.left * bytes;
            const uint8_t* first = rt.Row(static_cast<uint32_t>(r.top)) + left;
            FillRow(rt.Row(static_cast<uint32_t>(r.top)) + left, pixel, rt.info->bytes,
                    r.right - r.left);
            // Starts at the second row, because memcpy of the first row onto itself would overlap.
            for (LONG y = r.top + 1; y < r.bottom; ++y)
                std::memcpy(rt.Row(static_cast<uint32_t>(y)) + left, first,
                            (r.right - r.left) * bytes);
        }
        if (flags & D3DCLEAR_ZBUFFER) ds->image.ClearDepth(r, depth);
    }
    return D3D_OK;
}

// Sets out which surfaces may take part, then lets Stretch do the work. Every test comes before
// the first write, so a refused call leaves the destination as it was.
HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* source_rect,
                            IDirect3DSurface9* dest, const RECT* dest_rect,
                            D3DTEXTUREFILTERTYPE filter) {
    Surface* s = AsSurface(source);
    Surface* d = AsSurface(dest);
    if (s == nullptr || d == nullptr || s->device() != this || d->device() != this)
        return D3DERR_INVALIDCALL;
    // A YUV surface converts into a colour target, as display hardware does.
    const bool yuv_source = s->image.info->kind == FormatKind::Yuv;
    if (!(ColorImage(s->image) || yuv_source) || !ColorImage(d->image)) return D3DERR_INVALIDCALL;
    if (yuv_source && !(d->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    if (s->pool != D3DPOOL_DEFAULT || d->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    bool s_target = (s->usage & D3DUSAGE_RENDERTARGET) != 0;
    bool d_target = (d->usage & D3DUSAGE_RENDERTARGET) != 0;
    // Plain texture levels take no part; a plain surface is a destination only for another.
    if ((s->owner == Surface::Owner::Texture && !s_target) ||
        (d->owner == Surface::Owner::Texture && !d_target))
        return D3DERR_INVALIDCALL;
    RECT sr, dr;
    if (!RectOn(s->image, source_rect, sr) || !RectOn(d->image, dest_rect, dr))
        return D3DERR_INVALIDCALL;
    // A destination that is not a render target accepts a plain copy alone: the source may not be
    // a target, and format and size must match. Scaling and conversion need a render target to
    // write to.
    if (!d_target &&
        (s_target || s->image.info->format != d->image.info->format ||
         sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top))
        return D3DERR_INVALIDCALL;
    // Copying within one surface is allowed as long as the two parts are apart. Scaling would
    // otherwise read pixels it had already overwritten.
    if (s == d && Overlap(sr, dr)) return D3DERR_INVALIDCALL;
    // None, point and linear are numbered up to D3DTEXF_LINEAR, so this refuses the filters above
    // it. None and point then behave alike.
    if (filter > D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
    Stretch(s->image, sr, d->image, dr, filter == D3DTEXF_LINEAR);
    return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect,
                              IDirect3DSurface9* dest, const POINT* dest_point) {
    Surface* s = AsSurface(source);
    Surface* d = AsSurface(dest);
    if (s == nullptr || d == nullptr || s->device() != this || d->device() != this)
        return D3DERR_INVALIDCALL;
    if (s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // Formats are compared by their info pointers. Nothing is converted here, so they have to be
    // the same.
    if (s->image.info != d->image.info || s->image.info->kind == FormatKind::Depth)
        return D3DERR_INVALIDCALL;
    RECT sr;
    if (!RectOn(s->image, source_rect, sr) || !BlockAligned(s->image, sr))
        return D3DERR_INVALIDCALL;
    LONG dx = dest_point ? dest_point->x : 0, dy = dest_point ? dest_point->y : 0;
    // The destination has the source's size, because this call does not scale. It goes through
    // RectOn like a caller's rectangle: a part 32 wide placed at x = 40 on a surface 64 wide ends
    // at 72 and is refused, as is a negative point.
    RECT dr{dx, dy, dx + (sr.right - sr.left), dy + (sr.bottom - sr.top)};
    if (!RectOn(d->image, &dr, dr) || !BlockAligned(d->image, dr)) return D3DERR_INVALIDCALL;
    CopyRect(s->image, sr, d->image, dx, dy);
    return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    if (source == nullptr || dest == nullptr) return D3DERR_INVALIDCALL;
    // Both textures must be two-dimensional to enter here. A mixed pair goes on to the volume
    // casts below, where one of them gives null and the call is refused.
    if (Texture* s = AsTexture(source), *d = AsTexture(dest); s != nullptr && d != nullptr) {
        if (s->device() != this || d->device() != this || s->pool != D3DPOOL_SYSTEMMEM ||
            d->pool != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        const Image& s0 = s->levels[0]->image;
        const Image& d0 = d->levels[0]->image;
        // With equal formats and equal top levels, matching levels have matching sizes. The source
        // may have extra levels, which are ignored, but not fewer than the destination.
        if (s0.info != d0.info || s0.width != d0.width || s0.height != d0.height ||
            s->levels.size() < d->levels.size())
            return D3DERR_INVALIDCALL;
        // Only what changed in the source since its last update is copied, on every level.
        RECT dirty;
        // Asked for after the tests, so a refused call does not disturb the record of changes.
        // When nothing has changed there is nothing to copy and the call succeeds.
        if (!s->TakeDirty(dirty)) return D3D_OK;
        for (size_t i = 0; i < d->levels.size(); ++i) {
            const Image& si = s->levels[i]->image;
            // The part can be empty on a smaller level. If column 4 of a texture 5 wide changes,
            // level 1 is 2 wide and the part runs from 2 to 2, so the level is skipped.
            RECT r = LevelPart(dirty, static_cast<int>(i), si);
            if (r.left < r.right && r.top < r.bottom)
                CopyRect(si, r, d->levels[i]->image, r.left, r.top);
        }
        return D3D_OK;
    }
    VolumeTexture* s = AsVolumeTexture(source);
    VolumeTexture* d = AsVolumeTexture(dest);
    if (s == nullptr || d == nullptr || s->device() != this || d->device() != this ||
        s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT || s->format != d->format ||
        s->levels.size() < d->levels.size() || s->levels[0].width != d->levels[0].width ||
        s->levels[0].height != d->levels[0].height || s->levels[0].depth != d->levels[0].depth)
        return D3DERR_INVALIDCALL;
    // Volumes are copied whole, level by level, without a changed region. Equal formats and top
    // level sizes make the byte arrays interchangeable.
    for (size_t i = 0; i < d->levels.size(); ++i) d->levels[i].bytes = s->levels[i].bytes;
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* render_target, IDirect3DSurface9* dest) {
    Surface* s = AsSurface(render_target);
    Surface* d = AsSurface(dest);
    if (s == nullptr || d == nullptr || s->device() != this || d->device() != this)
        return D3DERR_INVALIDCALL;
    // The copy neither scales nor converts, so format and size must match exactly and the whole
    // surface is taken.
    if (!(s->usage & D3DUSAGE_RENDERTARGET) || d->pool != D3DPOOL_SYSTEMMEM ||
        s->image.info != d->image.info || s->image.width != d->image.width ||
        s->image.height != d->image.height)
        return D3DERR_INVALIDCALL;
    RECT all{0, 0, static_cast<LONG>(s->image.width), static_cast<LONG>(s->image.height)};
    CopyRect(s->image, all, d->image, 0, 0);
    // If the destination is a level of a system memory texture, its contents have now changed, and
    // it is marked so that a later UpdateTexture passes the new pixels on.
    if (d->owner == Surface::Owner::Texture)
        dynamic_cast<Texture*>(d->container)->MarkDirty(static_cast<UINT>(d->level), nullptr);
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    Surface* s = AsSurface(surface);
    if (s == nullptr || s->device() != this || s->pool != D3DPOOL_DEFAULT || !ColorImage(s->image))
        return D3DERR_INVALIDCALL;
    // A plain texture level is filled by way of its texture, so it is refused here, in line with
    // StretchRect.
    if (s->owner == Surface::Owner::Texture && !(s->usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    RECT r;
    if (!RectOn(s->image, rect, r)) return D3DERR_INVALIDCALL;
    Image& im = s->image;
    uint8_t pixel[4];
    EncodePixel(im.info->format, pixel, color);
    for (LONG y = r.top; y < r.bottom; ++y) {
        uint8_t* row = im.Row(static_cast<uint32_t>(y));
        for (LONG x = r.left; x < r.right; ++x)
            std::memcpy(row + x * im.info->bytes, pixel, im.info->bytes);
    }
    return D3D_OK;
}

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND dest_window,
                        const RGNDATA* dirty) {
    // The dirty region is a hint about what changed, and it is not needed because the full
    // destination rectangle is redrawn.
    return PresentChain(source, dest, dest_window);
}

HRESULT Device::PresentChain(const RECT* source, const RECT* dest, HWND dest_window) {
    // Tested before any other work, so a lost device stores no frame, calls no hook and does not
    // wait. The result is remembered, so switching the setting off again does not bring the device
    // back.
    if (host::GetSwitch("d3d9.device_lost")) lost_ = true;
    if (lost_) return D3DERR_DEVICELOST;
    const Image& bb = back_buffer_->image;
    RECT sr;
    if (!RectOn(bb, source, sr)) return D3DERR_INVALIDCALL;
    // The window named in the call comes first, then the one in the present parameters, then the
    // focus window.
    HWND window =
        dest_window ? dest_window : (params_.hDeviceWindow ? params_.hDeviceWindow : focus_);
    int w = static_cast<int>(bb.width), h = static_cast<int>(bb.height);
    // A windowed present fills the client area, whatever the back buffer's size. If the client
    // area is empty, the back buffer's size is kept so that the frame has a usable one. Full
    // screen uses that size as well.
    if (params_.Windowed) {
        int cw = 0, ch = 0;
        win32::ClientSizeOf(window, cw, ch);
        if (cw > 0 && ch > 0) {
            w = cw;
            h = ch;
        }
    }
    // The frame outlives the call, so a present into part of the window leaves the rest of the
    // earlier picture in place.
    host::Frame& frame = windows_[window];
    // A picture of another size cannot be carried over row by row, so a resize starts again from
    // black.
    if (frame.width != w || frame.height != h) {
        frame.width = w;
        frame.height = h;
        frame.pixels.assign(static_cast<size_t>(w) * h, 0);
    }
    RECT dr = dest ? *dest : RECT{0, 0, w, h};
    if (dr.left >= dr.right || dr.top >= dr.bottom) return D3DERR_INVALIDCALL;
    LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // The destination rectangle may reach past the window; only its visible part is written.
    LONG x0 = std::max<LONG>(dr.left, 0), x1 = std::min<LONG>(dr.right, w);
    LONG y0 = std::max<LONG>(dr.top, 0), y1 = std::min<LONG>(dr.bottom, h);
    // With no visible column the list would be empty and cols[0] invalid. An empty range of rows
    // needs no such test, as the loop simply does not run.
    if (x0 < x1) {
        std::vector<LONG> cols(static_cast<size_t>(x1 - x0));
        // Columns are mapped once and reused for each row. The offset is taken from the
        // rectangle's own left edge, not the visible one, so clipping does not shift the picture:
        // with a left edge of -10 the first visible column is number 10 of the stretched image.
        for (LONG x = x0; x < x1; ++x) cols[x - x0] = PointSource(sr.left, x - dr.left, sw, dw);
        const LONG first = cols[0];
        for (LONG y = y0; y < y1; ++y) {
            const uint8_t* row =
                bb.Row(static_cast<uint32_t>(PointSource(sr.top, y - dr.top, sh, dh)));
            uint32_t* out = frame.pixels.data() + static_cast<size_t>(y) * w + x0;
            // When the width is unscaled the source columns are consecutive, so the first one is
            // enough and 32-bit formats can take the quick row copy. The height may still be
            // scaled, since the source row was chosen separately. Other cases go through
            // ToFrameRow, with the column list if the width changes.
            if (sw == dw &&
                (bb.info->format == D3DFMT_X8R8G8B8 || bb.info->format == D3DFMT_A8R8G8B8))
                FrameRowOf32(row + 4 * size_t(first), x1 - x0, out);
            else if (sw == dw)
                ToFrameRow(
                    bb.info->format, row, [first](LONG i) { return first + i; }, x1 - x0, out);
            else
                ToFrameRow(
                    bb.info->format, row, [&cols](LONG i) { return cols[i]; }, x1 - x0, out);
        }
    }
    // A window without a host window has no positive id. Its frame is still stored and passed to
    // the hook, but nothing is sent to the host.
    int id = win32::HostWindowOf(window);
    if (id > 0) host::GetHost().PresentFrame(id, frame.pixels.data(), w, h, w);
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        if (g_hook) g_hook(window, frame);
    }
    // An immediate interval asks for no pacing. Other intervals wait here, after the frame has
    // been handed over.
    if (params_.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) WaitForQueueRoom();
    return D3D_OK;
}

// Frames go out one a blank with at most the frame latency of them waiting, so a present
// blocks only when the queue is full: a present after a pause returns at once, while a loop
// that presents faster than the display is held to one frame a blank.
void Device::WaitForQueueRoom() {
    host::Host& h = host::GetHost();
    const uint64_t period = ddraw::VBlankPeriodMicroseconds();
    // Blanks are numbered by dividing the clock by the period. With a period of 16667, time 50000
    // falls in blank 2.
    auto current = [&] { return h.NowMicroseconds() / period; };
    auto drop_shown = [&] {
        while (!queued_blanks_.empty() && queued_blanks_.front() <= current())
            queued_blanks_.pop_front();
    };
    drop_shown();
    // The floor of one keeps the loop finite: with a limit of zero even an empty queue would count
    // as full. The queue is checked again after every blank, since one wait may not free a place.
    while (queued_blanks_.size() >= std::max<UINT>(frame_latency_, 1)) {
        ddraw::WaitForVBlank();
        drop_shown();
    }
    // Gives the frame the next blank, or the one after the last queued frame. At blank 100 with a
    // latency of 3, quick presents take 101, 102 and 103, and a fourth waits until 101 has come.
    const uint64_t next = current() + 1;
    queued_blanks_.push_back(queued_blanks_.empty() ? next
                                                    : std::max(next, queued_blanks_.back() + 1));
}

// ---- SwapChain

SwapChain::SwapChain(Device* device) : device_(device) {
    // Paired with the -1 in the destructor, so the count of live objects balances.
    CountLive(1);
}

SwapChain::~SwapChain() {
    CountLive(-1);
}

HRESULT SwapChain::QueryInterface(REFIID riid, void** ppv) {
    // A null output pointer is reported before it is written through. For an interface that is not
    // offered the output is set to null, as COM requires, so the caller is not left with a stale
    // pointer.
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG SwapChain::AddRef() {
    // A reference to the chain keeps the device alive, and the device in turn owns the chain, so
    // the chain cannot vanish while it is held.
    return device_->AddRef();
}

ULONG SwapChain::Release() {
    // Gives back a reference on the device. If that was the last one, this object may go with its
    // owner, so nothing here touches a member after the call.
    return device_->Release();
}

HRESULT SwapChain::Present(const RECT* source, const RECT* dest, HWND dest_window,
                           const RGNDATA* dirty, DWORD flags) {
    // The rectangles and the window are what PresentChain needs, so a present through the chain
    // acts the same as one through the device.
    return device_->PresentChain(source, dest, dest_window);
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
    // The device has one chain, number 0, and its method makes the checks on index and type.
    return device_->GetBackBuffer(0, index, type, surface);
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* params) {
    if (params == nullptr) return D3DERR_INVALIDCALL;
    *params = device_->params();
    return D3D_OK;
}

}  // namespace d3d9
