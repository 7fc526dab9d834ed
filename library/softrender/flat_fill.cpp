// The kernels' loops are worth the vectorizer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/softrender/flat_rules.h"
#include "library/softrender/kernel_set.h"
#include "library/softrender/soft_render.h"

namespace softrender {

// Works channel by channel, blue first. `color` is in the target's own pixel format, while
// `bright` holds 8 bits a channel at either depth, hence the two different shifts.
void MakeFlatContext(FlatContext* f, int bpp, uint32_t color, uint32_t bright, uint32_t p,
                     FlatBrightForm form) {
    // White has to skip the shift form, which would darken even at full brightness: 255 * 255 >> 8
    // is 254.
    bool white = IsWhite(bright);
    uint32_t packed = 0;
    uint32_t q = 0;
    for (int ch = 0; ch < 3; ++ch) {
        int shift = bpp == 4 ? 8 * ch : (ch == 0 ? 0 : ch == 1 ? 5 : 11);
        uint32_t max = bpp == 4 ? 255 : (ch == 1 ? 63 : 31);
        uint32_t x = (color >> shift) & max;
        uint32_t br = (bright >> (8 * ch)) & 0xFF;
        if (form == kBrightTable)
            x = static_cast<uint32_t>(ProductTable[br][x]);
        else if (!white)
            x = x * br >> 8;
        f->c[ch] = static_cast<int32_t>(x);
        packed |= x << shift;
        q |= static_cast<uint32_t>(ProductTable[p & 0xFF][x]) << shift;
    }
    // At 32 bits the colour's top byte passes through unscaled, and a mode 0 fill writes it to the
    // target.
    f->color = bpp == 4 ? (color & 0xFF000000) | packed : packed;
    f->q = q;
    f->p = static_cast<int32_t>(p & 0xFF);
    // Entry 255 stands for a difference of zero, so FlatBlend can index with a negative t - dv:
    // -31 reads entry 224.
    f->sp_row = SignedProductTable[p & 0xFF] + 255;
}

namespace {

constexpr size_t kStringFillBytes = 4096;

// Fills `bytes` (whole pixels) with `pattern`, the pixel repeated over 4 bytes.
void FillSpan(uint8_t* dst, size_t bytes, uint32_t pattern) {
    // Four equal bytes, as in 0xFFFFFFFF, let memset do the whole span at either depth.
    if (pattern == (pattern & 0xFF) * 0x01010101u) {
        std::memset(dst, static_cast<int>(pattern & 0xFF), bytes);
        return;
    }
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (bytes >= kStringFillBytes) {
        // Long spans: the string store, which the processor runs at full line width.
        uint64_t wide = pattern | static_cast<uint64_t>(pattern) << 32;
        // A span of 4102 bytes gives 512 words and a tail of 6 bytes, which starts on a pixel
        // boundary and so takes the first bytes of `wide`.
        size_t words = bytes / 8;
        uint8_t* p = dst;
        // Both operands are in-out because the instruction advances them, and the memory clobber
        // tells the compiler that the buffer changes.
        asm volatile("rep stosq" : "+D"(p), "+c"(words) : "a"(wide) : "memory");
        // A 16-bit tail can be 6 bytes: more than the pattern holds.
        if (bytes % 8 != 0) std::memcpy(dst + bytes - bytes % 8, &wide, bytes % 8);
        return;
    }
#endif
#if defined(__SSE2__)
    if (bytes >= 16) {
        const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
        // With 98 bytes, this loop covers 64, the next one reaches 96, and the last store rewrites
        // bytes 82 to 97.
        for (; i + 64 <= bytes; i += 64) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), v);
        }
        for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        // The pattern repeats every pixel, so a last block ending at the span's end fits.
        if (i < bytes) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + bytes - 16), v);
        return;
    }
#endif
    for (; i + 4 <= bytes; i += 4) std::memcpy(dst + i, &pattern, 4);
    // Whole pixels leave either nothing or one 16-bit pixel here.
    if (i < bytes) std::memcpy(dst + i, &pattern, 2);
}

// Mode 0 ignores the target and becomes a block store; the other modes read, blend and write back
// each pixel. Depth and mode are template arguments, so the inner loop doesn't branch on them.
template <int B, int M>
void FillRows(uint8_t* dst, int32_t pitch, int width, int height, const FlatContext& f) {
    if constexpr (M == 0) {
        uint32_t pattern = B == 4 ? f.color : (f.color & 0xFFFF) * 0x00010001u;
        size_t row = static_cast<size_t>(width) * B;
        // Rows without gaps between them are one span.
        if (height == 1 || static_cast<int64_t>(pitch) == static_cast<int64_t>(row)) {
            // Joining the rows lets narrow ones reach the long-span store: 50 rows of 400 bytes
            // make one span of 20000.
            FillSpan(dst, row * static_cast<size_t>(height), pattern);
            return;
        }
        for (int y = 0; y < height; ++y, dst += pitch) FillSpan(dst, row, pattern);
    } else {
        for (int y = 0; y < height; ++y, dst += pitch)
            for (int i = 0; i < width; ++i)
                StorePixel<B>(dst + B * i, FlatBlend<B, M>(LoadPixel<B>(dst + B * i), f));
    }
}

}  // namespace
}  // namespace softrender

using namespace softrender;

// Clips the rectangle, prepares the colour once, then runs a vector kernel if the set has one and
// the plain loops otherwise. A null `rect` means the whole image.
void BlendFillRectMemImg(const SoftDrawParams& draw, MEMIMG* dest, const int32_t* rect,
                         uint32_t color) {
    const MemImgBase* db = dest->base;
    if (db->palettized == 1 || db->alpha == 1) return;
    if (db->kind != kMemImg16 && db->kind != kMemImg32) return;
    int mode = SourcedDrawMode(draw.blend_mode, draw.blend_param);
    if (mode < 0) return;
    int32_t r[4] = {0, 0, dest->width, dest->height};
    if (rect != nullptr) {
        // Corners may come in either order: left 50 and right 20 become 20 and 50.
        r[0] = std::min(rect[0], rect[2]);
        r[2] = std::max(rect[0], rect[2]);
        r[1] = std::min(rect[1], rect[3]);
        r[3] = std::max(rect[1], rect[3]);
    }
    // The low bit of i picks the axis. std::clamp needs its bounds in order, so an inverted draw
    // area is narrowed to an empty one.
    for (int i = 0; i < 4; ++i)
        r[i] = std::clamp(r[i], draw.draw_area[i & 1],
                          std::max(draw.draw_area[i & 1], draw.draw_area[(i & 1) + 2]));
    int width = r[2] - r[0], height = r[3] - r[1];
    if (width <= 0 || height <= 0) return;
    const int bpp = db->kind == kMemImg32 ? 4 : 2;
    FlatContext f;
    MakeFlatContext(&f, bpp, color, draw.draw_bright, static_cast<uint32_t>(draw.blend_param),
                    kBrightShift);
    // The products are taken in 64 bits so that a large image's offset can't overflow.
    uint8_t* dst =
        dest->pixels + static_cast<int64_t>(r[1]) * db->pitch + static_cast<int64_t>(r[0]) * bpp;
    // Modes 10 and 11 must stay out of this branch: BlendFillKey(4, 10) is 15, past the table's
    // ten entries.
    if (mode >= 1 && mode <= 4) {
        if (FillKernel kernel = Kernels().fill[BlendFillKey(bpp, mode)]; kernel != nullptr) {
            RuleContext c;
            // The brightness is already in f.color, so the rule context gets white to keep it from
            // being applied twice.
            MakeRuleContext(&c, static_cast<uint32_t>(draw.blend_param), 0xFFFFFF, nullptr, 0);
            kernel(FillArgs{dst, db->pitch, width, height, f.color, &c});
            return;
        }
    }
    ForFlat(bpp, mode,
            [&](auto B, auto M) { FillRows<B(), M()>(dst, db->pitch, width, height, f); });
}
