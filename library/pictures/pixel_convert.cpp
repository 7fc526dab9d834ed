/*
 * Copies a rectangle of pixels from one colour format to another, optionally mirroring, dithering,
 * blacking out colours or setting alpha from a key colour or a second picture.
 * ConvertPixelFormatBlt gathers its arguments in a Blt, settles which options hold, and lets
 * ChooseKernel pick one routine that then does the whole rectangle. Specialised routines are tried
 * first; GeneralPath takes what they cannot do by splitting each pixel into channels. If the
 * destination overlaps what is still to be read, the source rows are first set aside, or moved in
 * place in a suitable order. The kernel's result is the call's result.
 */
#include "library/pictures/pixel_convert.h"

#include "library/pictures/graph_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/window_modes.h"

namespace {

constexpr uint8_t kBayer4x4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Depths of 0 and 32 are handled apart, because shifting a 32-bit 1 by 32 is undefined.
uint32_t DepthMask(int bit_depth) {
    if (bit_depth <= 0) return 0;
    return bit_depth >= 32 ? 0xFFFFFFFFu : (1u << bit_depth) - 1;
}

// Packs the entry with its first byte lowest: bytes 0x10, 0x20, 0x30, 0 give 0x302010. The index
// is cut to 8 bits to stay within the table.
uint32_t PaletteValue(const ColorFormat& f, uint32_t index) {
    const uint8_t* e = f.palette[index & 0xFF];
    return static_cast<uint32_t>(e[0]) | static_cast<uint32_t>(e[1]) << 8 |
           static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[3]) << 24;
}

// A pixel as channel bits: palettized pixels become their palette entry.
uint32_t ReadValue(const uint8_t* p, const ColorFormat& f) {
    uint32_t v = ReadRawPixel(p, f.bytes_per_pixel);
    return f.bytes_per_pixel == 1 ? PaletteValue(f, v) : v;
}

// A shift of 32 or more yields 0 here, since shifting a 32-bit value that far is undefined.
uint32_t Channel(uint32_t value, uint32_t mask, int shift) {
    return shift >= 32 ? 0 : (value & mask) >> shift;
}

// A channel value of width s re-expressed at width d; widening fills the low bits so that
// full scale stays full scale.
uint32_t AdaptWidth(uint32_t v, int s, int d) {
    if (s == d) return v;
    if (s > d) return static_cast<uint32_t>(static_cast<uint64_t>(v) >> (s - d));
    if (s == 0) return 0;
    uint64_t widened = static_cast<uint64_t>(v) << (d - s);
    // Fills the new low bits in proportion to how near v is to its own full scale. From 5 to 8
    // bits, 31 gives 248 + 7 = 255 and 16 gives 128 + 16 * 7 / 31 = 131.
    uint64_t fill = static_cast<uint64_t>(v) * ((1ull << (d - s)) - 1) / ((1ull << s) - 1);
    return static_cast<uint32_t>(widened + fill);
}

bool Masks(const ColorFormat& f, int depth, uint32_t r, uint32_t g, uint32_t b) {
    return f.bit_depth == depth && f.red_mask == r && f.green_mask == g && f.blue_mask == b;
}
bool IsPal8(const ColorFormat& f) {
    return f.bytes_per_pixel == 1;
}
bool Is565(const ColorFormat& f) {
    return Masks(f, 16, 0xF800, 0x07E0, 0x001F) && f.alpha_mask == 0;
}
bool Is555(const ColorFormat& f) {
    return Masks(f, 16, 0x7C00, 0x03E0, 0x001F);
}
bool IsX555(const ColorFormat& f) {
    return Is555(f) && f.alpha_mask == 0;
}
bool IsA555(const ColorFormat& f) {
    return Is555(f) && f.alpha_mask == 0x8000;
}
bool IsRGB24(const ColorFormat& f) {
    return Masks(f, 24, 0xFF0000, 0xFF00, 0xFF);
}
bool Is32(const ColorFormat& f) {
    return Masks(f, 32, 0xFF0000, 0xFF00, 0xFF);
}
bool IsX32(const ColorFormat& f) {
    return Is32(f) && f.alpha_mask == 0;
}
bool IsA32(const ColorFormat& f) {
    return Is32(f) && f.alpha_mask == 0xFF000000;
}

// Keeps the top 5, 6 and 5 bits of the 8-bit channels: 0xFF8040 becomes 0xFC08. Bits above the
// lower 24 are masked off, so a palette entry's fourth byte has no effect.
uint32_t To565(uint32_t rgb) {
    return (rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x001F);
}
uint32_t To555(uint32_t rgb) {
    return (rgb >> 9 & 0x7C00) | (rgb >> 6 & 0x03E0) | (rgb >> 3 & 0x001F);
}
uint32_t From565(uint32_t v) {
    return (v & 0xF800) << 8 | (v & 0x07E0) << 5 | (v & 0x001F) << 3;
}
// Red and the upper five green bits move down one place over green's lowest bit; 0xFFFF becomes
// 0x7FFF.
uint32_t Drop565Green(uint32_t v) {
    return (v & 0xFFC0) >> 1 | (v & 0x1F);
}
// Mask 0x3F takes in green's lowest bit along with blue, so that bit is repeated as the new sixth
// one: 0x0020 becomes 0x0060 and 0x7FFF becomes 0xFFFF.
uint32_t Grow555Green(uint32_t v) {
    return (v & 0x7FE0) << 1 | (v & 0x3F);
}

// One conversion call, with everything the kernels need.
struct Blt {
    uint8_t* dest;
    int dest_pitch;
    ColorFormat df;
    const uint8_t* src;
    int src_pitch;
    ColorFormat sf;
    const uint8_t* alpha;
    int alpha_pitch;
    ColorFormat af;
    int dest_x, dest_y;
    // The source rectangle; its size is the destination's too, and the kernels count on both sides
    // being above 0.
    int left, top, width, height;
    bool mirror;
    // Writes alpha 0 where the pixel matches the key and full alpha elsewhere, as against `skip`,
    // which leaves a matching destination pixel alone.
    bool color_key;
    // Read in two ways: as 0xRRGGBB for `color_key`, as a raw source pixel or palette index for
    // `skip`.
    uint32_t transparent;
    // 0 for none, 1 for a fixed 4x4 pattern, 2 for carrying the lost bits along to later pixels.
    int dither;
    bool black;
    bool blend;
    bool skip;
    bool alpha_from_image;

    const uint8_t* SrcRow(int y) const {
        return src + static_cast<intptr_t>(top + y) * src_pitch +
               static_cast<intptr_t>(left) * sf.bytes_per_pixel;
    }
    // Uses the source rectangle's corner, so the alpha picture lines up with the source and not
    // with the destination.
    const uint8_t* AlphaRow(int y) const {
        return alpha + static_cast<intptr_t>(top + y) * alpha_pitch +
               static_cast<intptr_t>(left) * af.bytes_per_pixel;
    }
    uint8_t* DestRow(int y) const {
        return dest + static_cast<intptr_t>(dest_y + y) * dest_pitch +
               static_cast<intptr_t>(dest_x) * df.bytes_per_pixel;
    }
    // Destination column of source column x, honouring the mirror.
    int DestColumn(int x) const { return mirror ? width - 1 - x : x; }
};

// Runs `op(source pixel, destination pixel)` over the rectangle, without mirror.
template <typename Op>
void ForEachPixel(const Blt& b, Op op) {
    // Only for copies known to be unmirrored: `skip` is cleared under a mirror, and ChooseKernel
    // offers the fast pairs only without one.
    int sb = b.sf.bytes_per_pixel, db = b.df.bytes_per_pixel;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DestRow(y);
        for (int x = 0; x < b.width; ++x, s += sb, d += db) op(s, d);
    }
}

// Takes each index's colour and asks for an index in the destination palette, so the numbers may
// change. Entries are stored blue, green, red, hence the reversed subscripts.
int PaletteRemap(const Blt& b) {
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DestRow(y);
        for (int x = 0; x < b.width; ++x) {
            const uint8_t* e = b.sf.palette[s[x]];
            d[b.DestColumn(x)] =
                static_cast<uint8_t>(MakeColorFormatPixel(&b.df, e[2], e[1], e[0], 0));
        }
    }
    return 0;
}

// 16-, 24- and 32-bit pixels matched to the nearest palette entry. Channels are widened to
// 8 bits first so that a 5-bit full red matches a bright entry, not a dark one.
int ToPalette(const Blt& b) {
    int bpp = b.sf.bytes_per_pixel;
    if (bpp < 2 || bpp > 4) return 0;
    const ColorFormat& f = b.sf;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DestRow(y);
        for (int x = 0; x < b.width; ++x, s += bpp) {
            uint32_t v = ReadRawPixel(s, bpp);
            int r =
                static_cast<int>(AdaptWidth(Channel(v, f.red_mask, f.red_shift), f.red_width, 8));
            int g = static_cast<int>(
                AdaptWidth(Channel(v, f.green_mask, f.green_shift), f.green_width, 8));
            int bl = static_cast<int>(
                AdaptWidth(Channel(v, f.blue_mask, f.blue_shift), f.blue_width, 8));
            int a = static_cast<int>(
                AdaptWidth(Channel(v, f.alpha_mask, f.alpha_shift), f.alpha_width, 8));
            d[b.DestColumn(x)] = static_cast<uint8_t>(MakeColorFormatPixel(&b.df, r, g, bl, a));
        }
    }
    return 0;
}

// Copies indices without looking at the palettes. The highest index seen is the result, which
// ConvertPixelFormatBlt passes on to its caller.
int ByteCopy8(const Blt& b) {
    uint8_t highest = 0;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DestRow(y);
        for (int x = 0; x < b.width; ++x) {
            if (s[x] > highest) highest = s[x];
            d[b.DestColumn(x)] = s[x];
        }
    }
    return highest;
}

// The plain row copy, which may move rows within one buffer of one pitch (the screen copied
// into a view of itself): rows go from the far end of the move, so that none is overwritten
// before it is read, and each row moves as a whole.
int MoveRows(const Blt& b) {
    int bpp = b.sf.bytes_per_pixel;
    if (bpp < 1 || bpp > 4) return 0;
    const size_t bytes = static_cast<size_t>(b.width) * bpp;
    const bool ahead =
        reinterpret_cast<uintptr_t>(b.DestRow(0)) > reinterpret_cast<uintptr_t>(b.SrcRow(0));
    // With a positive pitch, moving to a higher address must start at the last row: shifted down
    // by one row, destination row 0 is source row 1, and writing it first would lose that row. A
    // negative pitch turns the order round.
    const bool upwards = ahead == (b.dest_pitch > 0);
    for (int i = 0; i < b.height; ++i) {
        const int y = upwards ? b.height - 1 - i : i;
        // memmove, since a sideways shift makes a row overlap itself.
        std::memmove(b.DestRow(y), b.SrcRow(y), bytes);
    }
    return 0;
}

int SameLayout(const Blt& b) {
    int bpp = b.sf.bytes_per_pixel;
    if (bpp < 1 || bpp > 4) return 0;
    if (b.mirror) {
        for (int y = 0; y < b.height; ++y) {
            const uint8_t* s = b.SrcRow(y);
            uint8_t* d = b.DestRow(y);
            for (int x = 0; x < b.width; ++x) {
                std::memcpy(d + b.DestColumn(x) * bpp, s + x * bpp, bpp);
            }
        }
    } else if (b.skip) {
        // Compared as a whole pixel, alpha bits included; the key is cut to the pixel's size so
        // that higher bits cannot prevent a match.
        uint32_t key = b.transparent & DepthMask(bpp * 8);
        ForEachPixel(b, [&](const uint8_t* s, uint8_t* d) {
            if (ReadRawPixel(s, bpp) != key) std::memcpy(d, s, bpp);
        });
    } else {
        return MoveRows(b);
    }
    return 0;
}

int SkipXrgbToArgb(const Blt& b) {
    // The source's top byte belongs to no channel, so it is left out of the comparison. Copied
    // pixels get full alpha, and matching ones leave the destination as it was.
    uint32_t key = b.transparent & 0xFFFFFF;
    ForEachPixel(b, [&](const uint8_t* s, uint8_t* d) {
        uint32_t v = ReadRawPixel(s, 4);
        if ((v & 0xFFFFFF) != key) WriteRawPixel(d, 4, v | 0xFF000000);
    });
    return 0;
}

// Every bit outside the colour channels is set on both the key and the pixel before they
// are compared, whatever the depth, so 16-bit keys match as well as 32-bit ones.
int ColorKeySameLayout(const Blt& b) {
    int bpp = b.sf.bytes_per_pixel, dbpp = b.df.bytes_per_pixel;
    uint32_t colour_bits = b.sf.red_mask | b.sf.green_mask | b.sf.blue_mask;
    uint32_t other_bits = DepthMask(b.sf.bit_depth) & ~colour_bits;
    uint32_t t = b.transparent;
    uint32_t key =
        MakeColorFormatPixel(&b.df, t >> 16 & 0xFF, t >> 8 & 0xFF, t & 0xFF, 255) | other_bits;
    uint32_t alpha_bits = b.df.alpha_mask;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DestRow(y);
        for (int x = 0; x < b.width; ++x, s += bpp) {
            uint32_t v = ReadRawPixel(s, bpp) | other_bits;
            // With 555 colours and alpha 0x8000, a key pixel 0x7C1F is compared as 0xFC1F and
            // written as 0x7C1F, while 0x0001 is written as 0x8001.
            v = v == key ? v & ~alpha_bits : v | alpha_bits;
            WriteRawPixel(d + b.DestColumn(x) * dbpp, dbpp, v);
        }
    }
    return 0;
}

// The two 16-bit pairs move four pixels per 64-bit step; the result equals the per-pixel rule.
template <uint32_t (*Rule)(uint32_t)>
int Run16To16(const Blt& b) {
    bool wide = IsMmxAvailable() != 0;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        uint8_t* d = b.DestRow(y);
        int x = 0;
        if (wide) {
            // Whole groups of four only, so no read or write goes past the row; for a width of 10
            // the loop below does the last two.
            for (; x + 4 <= b.width; x += 4) {
                uint64_t q;
                std::memcpy(&q, s + x * 2, 8);
                uint64_t out = 0;
                for (int i = 0; i < 4; ++i) {
                    out |=
                        static_cast<uint64_t>(Rule(static_cast<uint32_t>(q >> (16 * i)) & 0xFFFF))
                        << (16 * i);
                }
                std::memcpy(d + x * 2, &out, 8);
            }
        }
        for (; x < b.width; ++x) WriteRawPixel(d + x * 2, 2, Rule(ReadRawPixel(s + x * 2, 2)));
    }
    return 0;
}

// The fast pairs: exact source and destination layouts with a fixed per-pixel rule.
using PairTest = bool (*)(const ColorFormat&);
// One line of the table below: `run` is used if `color_key` equals the call's and both layout
// tests pass.
struct FastPair {
    bool color_key;
    PairTest source;
    PairTest dest;
    bool needs_no_source_alpha_use;  // the pair applies only while no alpha is produced
    int (*run)(const Blt&);
};

// Hands `fn` the raw source pixel, which for a palettized source is the index; such rules look up
// the palette themselves.
template <typename Fn>
int Each(const Blt& b, Fn fn) {
    int sb = b.sf.bytes_per_pixel, db = b.df.bytes_per_pixel;
    ForEachPixel(
        b, [&](const uint8_t* s, uint8_t* d) { WriteRawPixel(d, db, fn(ReadRawPixel(s, sb))); });
    return 0;
}

bool KeyMatch(const Blt& b, uint32_t rgb) {
    return (rgb & 0xFFFFFF) == (b.transparent & 0xFFFFFF);
}

// Searched from the top by ChooseKernel. These rules know nothing of mirror, dither, black, blend
// or skip, which is why those are ruled out before the search.
const FastPair kFastPairs[] = {
    {false, IsPal8, Is565, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t i) { return To565(PaletteValue(b.sf, i)); });
     }},
    {false, IsPal8, IsX555, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t i) { return To555(PaletteValue(b.sf, i)) | 0x8000; });
     }},
    {false, IsPal8, IsX32, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t i) { return PaletteValue(b.sf, i) | 0xFF000000; });
     }},
    {false, IsRGB24, Is565, false,
     [](const Blt& b) { return Each(b, [](uint32_t v) { return To565(v); }); }},
    {false, IsRGB24, IsX555, false,
     [](const Blt& b) { return Each(b, [](uint32_t v) { return To555(v) | 0x8000; }); }},
    {false, IsRGB24, Is32, false,
     [](const Blt& b) { return Each(b, [](uint32_t v) { return v | 0xFF000000; }); }},
    {false, IsX32, Is565, true,
     [](const Blt& b) { return Each(b, [](uint32_t v) { return To565(v); }); }},
    {false, Is565, [](const ColorFormat& f) { return IsRGB24(f) && f.alpha_mask == 0; }, true,
     [](const Blt& b) { return Each(b, [](uint32_t v) { return From565(v); }); }},
    {false, Is565, IsX32, true,
     [](const Blt& b) { return Each(b, [](uint32_t v) { return From565(v); }); }},
    {false, Is565, IsX555, true, Run16To16<Drop565Green>},
    {false, IsX555, Is565, true, Run16To16<Grow555Green>},
    {true, IsPal8, IsA555, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t i) {
             uint32_t e = PaletteValue(b.sf, i);
             // The key is tested against the full 24-bit entry, not the narrowed one, so a close
             // but different colour stays opaque.
             return To555(e) | (KeyMatch(b, e) ? 0 : 0x8000);
         });
     }},
    {true, IsPal8, IsA32, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t i) {
             uint32_t e = PaletteValue(b.sf, i) & 0xFFFFFF;
             return e | (KeyMatch(b, e) ? 0 : 0xFF000000);
         });
     }},
    {true, IsRGB24, IsA555, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t v) { return To555(v) | (KeyMatch(b, v) ? 0 : 0x8000); });
     }},
    {true, IsRGB24, IsA32, false,
     [](const Blt& b) {
         return Each(b, [&](uint32_t v) { return v | (KeyMatch(b, v) ? 0 : 0xFF000000); });
     }},
    {true, Is565, IsA555, false,
     [](const Blt& b) {
         // Source and key meet at 5 bits of green: with key 0x00FF00 both 0x07E0 and 0x07C0 count
         // as a match, since each drops to 0x03E0.
         uint32_t key = To555(b.transparent);
         return Each(b, [&](uint32_t v) {
             uint32_t c = Drop565Green(v);
             return c | (c == key ? 0 : 0x8000);
         });
     }},
    {true, Is565, IsA32, false,
     [](const Blt& b) {
         uint32_t key = To555(b.transparent);
         return Each(
             b, [&](uint32_t v) { return From565(v) | (Drop565Green(v) == key ? 0 : 0xFF000000); });
     }},
};

// One channel of one pixel on its way through GeneralPath. `value` is changed step by step, while
// `raw` and `source_shift` keep access to the source bits, from which dithering takes what
// narrowing cut off.
struct ChannelState {
    uint32_t value;  // channel value at the source width
    uint32_t raw;    // the whole source value it came from
    int source_shift;
    int source_width;
    int dest_width;
    bool adapt;  // re-expressed at the destination width
};

// Takes each pixel through fixed stages: skip test, split into channels, choice of alpha, width
// change, blacking, dither, limit, packing. Alpha is chosen before the width change so that it can
// go through the same steps as the colours, and the limit must follow the dither because rounding
// up can pass a channel's top value.
int GeneralPath(const Blt& b) {
    const ColorFormat& sf = b.sf;
    const ColorFormat& df = b.df;
    const ColorFormat& af = b.af;
    int sb = sf.bytes_per_pixel, db = df.bytes_per_pixel;
    bool palettized = sb == 1;
    uint32_t source_union = sf.red_mask | sf.green_mask | sf.blue_mask | sf.alpha_mask;
    // Only bits that belong to a channel take part, so unused bits in key or pixel do not matter;
    // a palettized source compares indices instead.
    uint32_t skip_key = palettized ? (b.transparent & 0xFF)
                                   : (b.transparent & DepthMask(sf.bit_depth)) & source_union;
    // The alpha mask moved down to bit 0: 0xFF000000 gives 255, no mask gives 0.
    uint32_t dest_full_alpha = Channel(df.alpha_mask, df.alpha_mask, df.alpha_shift);

    uint32_t key_r = 0, key_g = 0, key_b = 0;
    if (b.color_key) {
        uint32_t t = b.transparent;
        // Puts the key colour into the source's own layout first, so that it is compared at the
        // precision the source pixels have.
        uint32_t packed = MakeColorFormatPixel(&sf, t >> 16 & 0xFF, t >> 8 & 0xFF, t & 0xFF, 255);
        if (palettized) packed = PaletteValue(sf, packed);
        key_r = Channel(packed, sf.red_mask, sf.red_shift);
        key_g = Channel(packed, sf.green_mask, sf.green_shift);
        key_b = Channel(packed, sf.blue_mask, sf.blue_shift);
    }

    bool adapt = sf.red_width != df.red_width || sf.green_width != df.green_width ||
                 (b.alpha_from_image && af.red_width != df.alpha_width);
    uint32_t carry[4] = {0, 0, 0, 0};

    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.SrcRow(y);
        const uint8_t* a = b.alpha_from_image ? b.AlphaRow(y) : nullptr;
        uint8_t* drow = b.DestRow(y);
        for (int x = 0; x < b.width; ++x, s += sb) {
            uint32_t raw = ReadRawPixel(s, sb);
            uint32_t value = palettized ? PaletteValue(sf, raw) : raw;
            if (b.skip) {
                if (palettized ? raw == skip_key : (value & source_union) == skip_key) continue;
            }
            ChannelState ch[4] = {
                {Channel(value, sf.red_mask, sf.red_shift), value, sf.red_shift, sf.red_width,
                 df.red_width, adapt},
                {Channel(value, sf.green_mask, sf.green_shift), value, sf.green_shift,
                 sf.green_width, df.green_width, adapt},
                {Channel(value, sf.blue_mask, sf.blue_shift), value, sf.blue_shift, sf.blue_width,
                 df.blue_width, adapt},
                {0, 0, 0, 0, df.alpha_width, false},
            };
            ChannelState& al = ch[3];
            // The first case that holds decides: key, alpha picture, full alpha for a source
            // without any, 0 for a destination without any, and last the source's own alpha.
            if (b.color_key) {
                bool keyed = ch[0].value == key_r && ch[1].value == key_g && ch[2].value == key_b;
                al.value = keyed ? 0 : dest_full_alpha;
            } else if (b.alpha_from_image) {
                uint32_t av = ReadValue(a + static_cast<intptr_t>(x) * af.bytes_per_pixel, af);
                al = {Channel(av, af.red_mask, af.red_shift),
                      av,
                      af.red_shift,
                      af.red_width,
                      df.alpha_width,
                      adapt};
            } else if (sf.alpha_mask == 0) {
                al.value = dest_full_alpha;
            } else if (df.alpha_mask == 0) {
                al.value = 0;
            } else {
                al = {Channel(value, sf.alpha_mask, sf.alpha_shift),
                      value,
                      sf.alpha_shift,
                      sf.alpha_width,
                      df.alpha_width,
                      adapt};
            }
            // Taken from red before widths change or black clears it, so the source's red value
            // reaches alpha unaltered.
            if (b.blend) al = {ch[0].value, 0, 0, 0, df.alpha_width, false};

            for (ChannelState& c : ch) {
                if (c.adapt) c.value = AdaptWidth(c.value, c.source_width, c.dest_width);
            }
            if (b.black) ch[0].value = ch[1].value = ch[2].value = 0;
            if (adapt && b.dither != 0) {
                int m = kBayer4x4[(x & 3) + 4 * (y & 3)];
                for (int i = 0; i < 4; ++i) {
                    ChannelState& c = ch[i];
                    // Bits cut off by narrowing, 3 for 8 to 5. Channels that keep or gain width
                    // have nothing to dither.
                    int lost = c.source_width - c.dest_width;
                    if (!c.adapt || lost <= 0 || lost >= 32) continue;
                    uint32_t lost_mask = (1u << lost) - 1;
                    uint32_t lost_bits = (c.raw >> c.source_shift) & lost_mask;
                    if (b.dither == 1) {
                        // The threshold is the pattern value scaled to the lost range. With 3 bits
                        // lost and a remainder of 5, pattern value 8 gives 4, which is below 5 and
                        // rounds up; 10 gives 5 and does not.
                        if (((1u << lost) * static_cast<uint32_t>(m) >> 4) < lost_bits) ++c.value;
                    } else if (b.dither == 2) {
                        // With 3 bits lost and a remainder of 5 in each pixel, the first leaves a
                        // carry of 5; the second reaches 10, rounds up and keeps 2.
                        carry[i] += lost_bits;
                        if (carry[i] > lost_mask) ++c.value;
                        carry[i] &= lost_mask;
                    }
                }
            }
            // An absent destination alpha carries nothing, so it cannot spill into a colour.
            if (df.alpha_mask == 0) al.value = 0;
            if (adapt) {
                for (ChannelState& c : ch) {
                    uint32_t max = DepthMask(c.dest_width);
                    // A full 5-bit value of 31 rounded up to 32 would otherwise spill out of its
                    // channel.
                    if (c.value > max) c.value = max;
                }
            }
            // Shifted in 64 bits: a shift of 32 is then defined, and the cast to 32 bits drops the
            // value.
            uint64_t out = static_cast<uint64_t>(ch[2].value) << df.blue_shift |
                           static_cast<uint64_t>(ch[1].value) << df.green_shift |
                           static_cast<uint64_t>(ch[0].value) << df.red_shift |
                           static_cast<uint64_t>(al.value) << df.alpha_shift;
            uint32_t v = static_cast<uint32_t>(out);
            if (adapt) v &= df.red_mask | df.green_mask | df.blue_mask | df.alpha_mask;
            if (df.bit_depth == 16 || df.bit_depth == 32) v |= df.no_channel_mask;
            WriteRawPixel(drow + b.DestColumn(x) * db, db, v);
        }
    }
    return 0;
}

using Kernel = int (*)(const Blt&);

// The routine that does the whole copy: the first that applies.
Kernel ChooseKernel(const Blt& b, bool palette_remap, bool produce_alpha) {
    const ColorFormat& sf = b.sf;
    const ColorFormat& df = b.df;
    if (palette_remap && sf.bytes_per_pixel == 1 && df.bytes_per_pixel == 1 &&
        std::memcmp(sf.palette, df.palette, sizeof(sf.palette)) != 0) {
        return PaletteRemap;
    }
    if (df.bit_depth == 8) {
        if (sf.bit_depth != 8 && !b.blend) return ToPalette;
        if (sf.bit_depth == 8 && !b.black && !b.skip && !b.blend) return ByteCopy8;
    }
    // Mirror and skip are handled by SameLayout itself, and dither may be on because equal layouts
    // lose no bits.
    if (!b.color_key && !b.alpha_from_image && !b.black && !b.blend &&
        sf.bit_depth == df.bit_depth && sf.red_mask == df.red_mask &&
        sf.green_mask == df.green_mask && sf.blue_mask == df.blue_mask &&
        sf.alpha_mask == df.alpha_mask) {
        return SameLayout;
    }
    bool plain = !b.color_key && !b.alpha_from_image && b.dither == 0 && !b.black && !b.blend;
    // The key and pair routines below write every pixel, so skipping has to be settled here.
    if (b.skip) {
        if (plain && IsX32(sf) && IsA32(df)) return SkipXrgbToArgb;
        return GeneralPath;
    }
    if (b.color_key && df.alpha_mask != 0 && !b.black && !b.blend && sf.bit_depth == df.bit_depth &&
        sf.red_mask == df.red_mask && sf.green_mask == df.green_mask &&
        sf.blue_mask == df.blue_mask) {
        return ColorKeySameLayout;
    }
    if (b.dither == 0 && !b.black && !b.blend && !b.mirror && b.alpha == nullptr) {
        for (const FastPair& pair : kFastPairs) {
            if (pair.color_key != b.color_key) continue;
            if (pair.needs_no_source_alpha_use && produce_alpha) continue;
            if (pair.source(sf) && pair.dest(df)) return pair.run;
        }
    }
    return GeneralPath;
}

// The bytes from the first to the last row of a rectangle, whatever the pitch's sign.
struct Span {
    uintptr_t begin, end;
};
// With a negative pitch the last row is the lowest: first row at 1000, pitch -16 and 3 rows of 16
// bytes give 968 to 1016, end exclusive.
Span RowsSpan(const uint8_t* first, int pitch, int rows, int width, int bpp) {
    uintptr_t a = reinterpret_cast<uintptr_t>(first);
    uintptr_t z = a + static_cast<uintptr_t>(static_cast<intptr_t>(rows - 1) * pitch);
    return {std::min(a, z), std::max(a, z) + static_cast<uintptr_t>(width) * bpp};
}

// Whether the destination may cover pixels that the copy has still to read.
bool ReadsWhatItWrites(const Blt& b) {
    // Spans include the gaps between rows, so two rectangles side by side in one buffer count as
    // meeting though they share no pixel; that costs an extra copy but does not change the result.
    Span d = RowsSpan(b.DestRow(0), b.dest_pitch, b.height, b.width, b.df.bytes_per_pixel);
    auto meets = [&d](Span s) { return s.begin < s.end && s.begin < d.end && d.begin < s.end; };
    if (meets(RowsSpan(b.SrcRow(0), b.src_pitch, b.height, b.width, b.sf.bytes_per_pixel)))
        return true;
    return b.alpha_from_image &&
           meets(RowsSpan(b.AlphaRow(0), b.alpha_pitch, b.height, b.width, b.af.bytes_per_pixel));
}

// A rectangle's rows copied out before anything is written; rows stays null when there is
// nothing to copy or no memory.
struct Aside {
    uint8_t* rows = nullptr;
    int pitch = 0;
    Aside(const uint8_t* first, int source_pitch, int bpp, int width, int height) {
        const uint64_t row = static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp);
        const uint64_t size = row * static_cast<uint64_t>(height);
        // The product is made in 64 bits and limited to what an int holds, because `pitch` is an
        // int.
        if (first == nullptr || size == 0 || size > 0x7FFFFFFF) return;
        rows = static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(size), "", 0));
        if (rows == nullptr) return;
        pitch = static_cast<int>(row);
        for (int y = 0; y < height; ++y)
            std::memcpy(rows + y * row, first + static_cast<intptr_t>(y) * source_pitch, row);
    }
    // Runs when ConvertPixelFormatBlt returns, after the kernel has read the rows.
    ~Aside() {
        if (rows != nullptr) FreeMemory(rows);
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
};

}  // namespace

int ConvertPixelFormatBlt(void* dest, int dest_pitch, const ColorFormat* dest_format,
                          const void* source, int source_pitch, const ColorFormat* source_format,
                          const void* alpha, int alpha_pitch, const ColorFormat* alpha_format,
                          int dest_x, int dest_y, const int32_t* source_rect, int mirror,
                          int color_key, uint32_t transparent_color, int dither, int black_color,
                          int blend_image, int skip_transparent, int palette_remap) {
    Blt b;
    b.df = *dest_format;
    b.sf = *source_format;
    if (alpha_format)
        b.af = *alpha_format;
    else
        std::memset(&b.af, 0, sizeof(b.af));
    b.dest = static_cast<uint8_t*>(dest);
    b.dest_pitch = dest_pitch;
    b.src = static_cast<const uint8_t*>(source);
    b.src_pitch = source_pitch;
    b.alpha = static_cast<const uint8_t*>(alpha);
    b.alpha_pitch = alpha_pitch;
    b.dest_x = dest_x;
    b.dest_y = dest_y;
    b.left = source_rect[0];
    b.top = source_rect[1];
    b.width = source_rect[2] - source_rect[0];
    b.height = source_rect[3] - source_rect[1];
    b.transparent = transparent_color;
    b.dither = dither;
    b.black = black_color != 0;
    b.blend = blend_image != 0;
    b.mirror = mirror != 0;

    bool dest_alpha = b.df.alpha_mask != 0;
    bool produce_alpha = dest_alpha && (alpha != nullptr || b.sf.alpha_mask != 0);
    b.alpha_from_image = dest_alpha && alpha != nullptr && b.sf.alpha_mask == 0;
    // A key sets alpha only where nothing else does and the destination can store it.
    b.color_key = color_key != 0 && !produce_alpha && dest_alpha && !b.blend;
    b.skip = skip_transparent != 0 && !b.mirror;

    // An empty rectangle is reported with -1, a reversed one counts as nothing to do. Past this
    // point both sides are above 0, as the span arithmetic and the kernels require.
    if (b.width == 0 || b.height == 0) return -1;
    if (b.width < 0 || b.height < 0) return 0;

    const Kernel run = ChooseKernel(b, palette_remap != 0, produce_alpha);
    if (!ReadsWhatItWrites(b)) return run(b);
    // One buffer on both sides: the destination gets what the source held before the copy.
    const size_t row = static_cast<size_t>(b.width) * b.sf.bytes_per_pixel;
    // The row must fit in the pitch, as otherwise neighbouring rows of one picture would overlap
    // each other and ordering the rows would not be enough.
    if (run == SameLayout && !b.mirror && !b.skip && b.src_pitch == b.dest_pitch &&
        row <= static_cast<size_t>(std::abs(b.src_pitch))) {
        return run(b);  // moves the rows in place
    }
    // Both are copied before the kernel writes, as the destination may cover either one.
    Aside source_rows(b.SrcRow(0), b.src_pitch, b.sf.bytes_per_pixel, b.width, b.height);
    Aside alpha_rows(b.alpha_from_image ? b.AlphaRow(0) : nullptr, b.alpha_pitch,
                     b.af.bytes_per_pixel, b.width, b.height);
    if (!source_rows.rows || (b.alpha_from_image && !alpha_rows.rows))
        return WriteLog("画素変換用の作業メモリの確保に失敗しました\n");
    b.src = source_rows.rows;
    b.src_pitch = source_rows.pitch;
    if (b.alpha_from_image) {
        b.alpha = alpha_rows.rows;
        b.alpha_pitch = alpha_rows.pitch;
    }
    // The copies begin at the rectangle's corner, so SrcRow and AlphaRow must not add it again.
    b.left = b.top = 0;
    return run(b);
}
