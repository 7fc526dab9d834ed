// The software kernels side by side with SDL2's software blitter and pixman on the same work, in
// one process: 640x480 blits, fills and nearest scaling onto 16-bit and 32-bit targets, and a
// thousand 64x64 sprites (the alpha ones also without run tables); a memcpy of the same bytes is
// the bound. Every peer is called the way its users call it at its best (SDL's RLE for keys,
// pixman's a8r8g8b8 for add and alpha), and kernels whose speed depends on the picture get the
// next of several pictures each repetition. After the runs each of our kernels' output is
// checked against the plain reference, and a table gives the median of the repetitions as ours /
// best peer and ours / memcpy.
//
// Run it pinned to one core: `taskset -c 3 bench_softrender` (default 3 repetitions, interleaved;
// --benchmark_repetitions=N for more).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/softrender/blend_tables.h"
#include "library/softrender/kernel_set.h"
#include "library/softrender/soft_render.h"
#include "tests/softrender/reference_rules.h"

namespace {

// The frame is 307,200 pixels, and every full-frame case, scaled ones included, writes exactly
// that many.
constexpr int kW = 640, kH = 480;
constexpr int kPictures = 4;  // pictures per case, one per repetition in turn
// A sprite case writes 1000 * 64 * 64 = 4,096,000 pixels, about 13 frames' worth. Each of the four
// pictures is then a set of eight sprites, so a sprite case holds 32 source images.
constexpr int kSprite = 64, kSprites = 1000, kSpriteKinds = 8;

// The values index kOpNames and the mode table in OurState, so a new case must go into both at the
// same position, with kOpCount kept last.
enum Op {
    kCopy,
    kKey,
    kKeyRuns,
    kConstAlpha,
    kPixelAlpha,
    kAlphaRamp,
    kAdd,
    kMultiply,
    kFill,
    kFillAlpha,
    kBright,
    kScale2,
    kScale137,
    kScale073,
    kScaleAlpha,
    kKeySprites,
    kAlphaSprites,
    kAlphaSpritesFlat,
    kOpCount
};
const char* const kOpNames[kOpCount] = {
    "copy",        "colourkey",     "colourkey-runs", "const-alpha",   "pixel-alpha",
    "alpha-ramp",  "add",           "multiply",       "fill",          "fill-alpha",
    "bright",      "nearest-2x",    "nearest-1.37x",  "nearest-0.73x", "nearest-alpha",
    "key-sprites", "alpha-sprites", "alpha-no-runs"};

// These sources carry an alpha per pixel and take 4 bytes a pixel even when the target has 16
// bits.
bool AlphaSource(Op op) {
    return op == kPixelAlpha || op == kAlphaRamp || op == kAlphaSprites ||
           op == kAlphaSpritesFlat || op == kScaleAlpha;
}
bool Sprites(Op op) {
    return op == kKeySprites || op == kAlphaSprites || op == kAlphaSpritesFlat;
}
// Sources with run tables.
bool Runs(Op op) {
    // kAlphaSpritesFlat is absent on purpose: it draws the same pictures as kAlphaSprites without
    // the tables, so the two rows show what the tables are worth.
    return op == kKeyRuns || op == kKeySprites || op == kAlphaSprites;
}
bool Scale(Op op) {
    return op == kScale2 || op == kScale137 || op == kScale073 || op == kScaleAlpha;
}
// Source size of the scaled cases, drawn onto the whole frame.
int ScaledWidth(Op op) {
    // The ratio in the name is target over source: 640 / 467 is 1.37 and 640 / 877 is 0.73.
    // kScaleAlpha shares the 467 wide source.
    return op == kScale2 ? kW / 2 : op == kScale073 ? 877 : 467;
}
// The heights follow the same ratios, 480 / 350 = 1.37 and 480 / 658 = 0.73.
int ScaledHeight(Op op) {
    return op == kScale2 ? kH / 2 : op == kScale073 ? 658 : 350;
}
// Counts target pixels, with the transparent parts of sprites included, so that every contender is
// credited with the same work per iteration.
int PixelsPerIteration(Op op) {
    return Sprites(op) ? kSprites * kSprite * kSprite : kW * kH;
}

// --- pictures -------------------------------------------------------------------------------

// ARGB pixels; 0 is the key (transparent, alpha 0).
struct Argb {
    int width, height;
    std::vector<uint32_t> px;
};

// Runs of 1 to 24 pixels, a third of them transparent; alpha 255 in a quarter of the others'
// pixels, any other value in the rest.
Argb Noise(int n, int w, int h) {
    // The seed depends on n alone, so our kernels, SDL2, pixman and the check all get identical
    // pixels for picture n.
    std::mt19937 rng(1000 + n);
    Argb p{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y) {
        // The run restarts on each row, so no run crosses a row end.
        uint32_t run = 0, key = 0;
        for (int x = 0; x < w; ++x) {
            if (run == 0) {
                run = 1 + rng() % 24;
                key = rng() % 3 == 0;
            }
            --run;
            // Opaque pixels get 255 and the others 1 to 254, so alpha 0 belongs to the key alone.
            // Colour 0 is turned into 1 below, because a key test that ignores the top byte would
            // otherwise take such a pixel for the key.
            uint32_t a = rng() % 4 == 0 ? 255 : 1 + rng() % 254;
            uint32_t c = rng() & 0xFFFFFF;
            p.px[static_cast<size_t>(y) * w + x] = key ? 0 : (a << 24 | (c == 0 ? 1 : c));
        }
    }
    return p;
}

// Alpha rising from 0 at the left edge to 255 at the right, over smooth colours.
Argb Ramp(int n, int w, int h) {
    Argb p{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At w = 640, x = 320 gives 320 * 255 / 639 = 127 and x = 639 gives 255. The width
            // must be above 1, or this divides by zero.
            uint32_t a = static_cast<uint32_t>(x * 255 / (w - 1));
            uint32_t r = (x + 37 * n) & 0xFF, g = (y * 2 + n) & 0xFF, b = (x + y) & 0xFF;
            // The last term sets the lowest blue bit, so even the left column with alpha 0 is not
            // a zero pixel.
            p.px[static_cast<size_t>(y) * w + x] = a << 24 | r << 16 | g << 8 | b | 1;
        }
    return p;
}

// A sprite: an ellipse of noisy colour in a transparent square; `soft` gives it an edge three
// pixels wide that fades out, otherwise the edge is hard (a keyed picture).
Argb Sprite(int n, bool soft) {
    std::mt19937 rng(5000 + n);
    Argb p{kSprite, kSprite, std::vector<uint32_t>(kSprite * kSprite)};
    // Radii are 24 to 31 and centres 29.5 to 33.5, so the transparent border differs from sprite
    // to sprite.
    double rx = 24 + rng() % 8, ry = 24 + rng() % 8;
    double cx = 31.5 + static_cast<int>(rng() % 5) - 2, cy = 31.5 + static_cast<int>(rng() % 5) - 2;
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            double dx = (x - cx) / rx, dy = (y - cy) / ry;
            // Roughly the depth below the ellipse's edge: the smaller radius at the centre, 0 on
            // the edge, negative outside. With a soft edge a depth of 1.5 gives alpha 127, 3 or
            // more gives 255, and negative depths clamp to 0.
            double inside = (1 - std::sqrt(dx * dx + dy * dy)) * std::min(rx, ry);  // pixels
            uint32_t a = soft ? static_cast<uint32_t>(std::clamp(inside / 3 * 255, 0.0, 255.0))
                              : (inside > 0 ? 255 : 0);
            // The noise adds at most 0x3F to a channel and the tint is at most 0xC06030, so the
            // sum stays within 0xFF9F6F and no channel carries into the next. The tint also keeps
            // a visible pixel's colour away from the key 0.
            uint32_t c = (rng() & 0x3F3F3F) + 0x402010 * static_cast<uint32_t>(n % 3 + 1);
            p.px[y * kSprite + x] = a == 0 ? 0 : a << 24 | (c & 0xFFFFFF);
        }
    return p;
}

// Picture i of a case: the full-frame source, the scaled source or sprite i % kSpriteKinds of
// set i / kSpriteKinds.
Argb PictureOf(Op op, int i) {
    // The scaled test comes before the full-frame fallback because kScaleAlpha needs a picture of
    // the scaled size. Among the sprites only the keyed ones get a hard edge, as a key cannot
    // express partial cover.
    if (op == kAlphaRamp) return Ramp(i, kW, kH);
    if (Scale(op)) return Noise(i, ScaledWidth(op), ScaledHeight(op));
    if (Sprites(op)) return Sprite(i, op != kKeySprites);
    return Noise(i, kW, kH);
}

// Drops the low bits without rounding and ignores the alpha byte: 0xC87828 becomes 25, 30 and 5,
// which pack to 0xCBC5.
uint16_t To565(uint32_t c) {
    return static_cast<uint16_t>(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F));
}

// The picture as `op` draws it at `bpp` bytes per target pixel, in the layout of a source of
// `bytes` per pixel: a 565 or 8888 colour with the key 0 (alpha forced to 255 elsewhere), or
// the colour with its alpha (4 bytes: ARGB, or 565 with the alpha in the third byte).
uint32_t SourceValue(uint32_t v, int bpp, bool alpha, bool argb_for_16 = false) {
    // `argb_for_16` is for the peers, which draw an ARGB source onto a 16-bit target; our own
    // format packs the colour to 565 first. For example 0x80C87828 becomes 0x0080CBC5.
    if (alpha) {
        if (bpp == 4 || argb_for_16) return v;
        return To565(v) | (v >> 24) << 16;
    }
    if (v == 0) return 0;
    if (bpp == 4) return v | 0xFF000000;
    uint16_t c = To565(v);
    // A dark colour such as 0x010203 packs to 0, which would turn a visible pixel into the key, so
    // it becomes 1.
    return c == 0 ? 1 : c;
}

// `bytes` is the size of a source pixel and `bpp` that of a target pixel; they differ for alpha
// sources on 16-bit targets. The pitch is passed separately because a row may be padded.
void Write(const Argb& p, void* pixels, int pitch, int bytes, int bpp, bool alpha,
           bool argb_for_16 = false) {
    for (int y = 0; y < p.height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < p.width; ++x) {
            uint32_t v =
                SourceValue(p.px[static_cast<size_t>(y) * p.width + x], bpp, alpha, argb_for_16);
            // Copies the low bytes of the value, which relies on a little-endian processor when
            // `bytes` is 2.
            std::memcpy(row + static_cast<size_t>(bytes) * x, &v, bytes);
        }
    }
}

// The top left corner of a sprite in the target.
struct Position {
    int x, y;
};
// Built once from a fixed seed, so all contenders and the check draw at the same places in the
// same order. x is at most 576 and y at most 416, so each sprite lies wholly inside the frame;
// Bound and the run-table branch of Check write without clipping and depend on that.
const std::vector<Position>& SpritePositions() {
    static std::vector<Position> at = [] {
        std::mt19937 rng(77);
        std::vector<Position> v(kSprites);
        for (Position& p : v)
            p = {static_cast<int>(rng() % (kW - kSprite + 1)),
                 static_cast<int>(rng() % (kH - kSprite + 1))};
        return v;
    }();
    return at;
}

// One grey in both depths: 0x40 in each channel packs to 8, 16 and 8, which is 0x4208. The SDL2
// and pixman targets start from the same grey.
constexpr uint32_t kGrey32 = 0x00404040, kGrey16 = 0x4208;
constexpr uint32_t kBrightness = 0x80C0FF;  // blue, green, red

void Count(benchmark::State& state, Op op) {
    state.counters["Mpix/s"] = benchmark::Counter(PixelsPerIteration(op) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// --- ours -----------------------------------------------------------------------------------

struct OurCase {
    // Bytes per target pixel, 2 or 4, not bits.
    int bpp;
    Op op;
    SoftDrawParams draw{};
    MEMIMG dst{};
    std::vector<MEMIMG> src;  // kPictures, or kPictures * kSpriteKinds sprites
    // The case owns its images and releases them here, so it is passed by unique_ptr or reference
    // and not copied.
    ~OurCase() {
        for (MEMIMG& m : src) ReleaseMemImg(&m);
        ReleaseMemImg(&dst);
    }
};

// The per-row transparency runs of a source, as the picture transfer builds them.
void BuildRuns(MEMIMG* m, int bytes, bool alpha, int bpp) {
    // The image must have been created with a run table. Each row becomes a series of bytes, with
    // the kind of the run in the top two bits and its length less one in the low six, closed by
    // kRunRowEnd.
    uint8_t* out = m->base->run_table;
    // Kinds are 0 for transparent, 1 for opaque and 2 for translucent. A keyed source yields just
    // the first two.
    auto kind = [&](const uint8_t* p) {
        uint32_t v = 0;
        std::memcpy(&v, p, bytes);
        if (!alpha) return v == 0 ? 0 : 1;
        uint32_t a = bpp == 4 ? v >> 24 : (v >> 16) & 0xFF;
        return a == 0 ? 0 : a == 255 ? 1 : 2;
    };
    for (int y = 0; y < m->height; ++y) {
        const uint8_t* row = m->pixels + static_cast<size_t>(y) * m->base->pitch;
        for (int x = 0; x < m->width;) {
            // Six bits hold lengths 1 to 64, so longer runs are split: 70 transparent pixels
            // become 0x3F and 0x05, and 10 opaque ones become 0x49.
            int k = kind(row + x * bytes), len = 1;
            while (x + len < m->width && len < 64 && kind(row + (x + len) * bytes) == k) ++len;
            *out++ = static_cast<uint8_t>(k << 6 | (len - 1));
            x += len;
        }
        *out++ = kRunRowEnd;
    }
    // Set after the whole table is written, since it declares the table's contents usable.
    m->base->run_table_valid = 1;
}

SoftDrawParams OurState(Op op) {
    // Indexed by Op: constant alpha and the translucent fill use mode 1, add 2, multiply 4. Alpha
    // sources stay at 0, because their blending comes from the source's own alpha.
    const int modes[kOpCount] = {0, 0, 0, 1, 0, 0, 2, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    SoftDrawParams draw{};
    draw.draw_area[2] = kW;
    draw.draw_area[3] = kH;
    draw.draw_bright = op == kBright ? kBrightness : 0xFFFFFF;
    draw.blend_mode = modes[op];
    // The strength 100 of 255 is repeated as SDL's alpha modulation and as pixman's mask and fill
    // alpha, so change them together.
    draw.blend_param = op == kConstAlpha || op == kFillAlpha ? 100 : 255;
    return draw;
}

// Does all the setup that must stay out of the timing: target, pictures and run tables. Check uses
// it too, so what is verified is prepared just as what is timed.
std::unique_ptr<OurCase> MakeOurCase(Op op, int bpp) {
    auto c = std::make_unique<OurCase>();
    c->bpp = bpp;
    c->op = op;
    c->draw = OurState(op);
    int kind = bpp == 4 ? kMemImg32 : kMemImg16;
    bool alpha = AlphaSource(op);
    bool runs = Runs(op);
    // Must agree with the alpha option given to CreateMemImgWithOptions, as Write and BuildRuns
    // step through the rows by this size.
    int bytes = alpha ? 4 : bpp;
    CreateMemImgWithOptions(&c->dst, kW, kH, -1, 0, kind, 0, 0, 0, nullptr);
    int count = Sprites(op) ? kPictures * kSpriteKinds : kPictures;
    c->src.resize(count);
    for (int i = 0; i < count; ++i) {
        Argb p = PictureOf(op, i);
        MEMIMG* m = &c->src[i];
        CreateMemImgWithOptions(m, p.width, p.height, -1, 0, kind, 0, alpha, runs ? 1 : 0, nullptr);
        Write(p, m->pixels, m->base->pitch, bytes, bpp, alpha);
        if (runs) BuildRuns(m, bytes, alpha, bpp);
    }
    // The target is painted once. Timed iterations draw over the result of the one before, while
    // Check starts from a fresh grey target.
    FillMemImg(&c->dst, nullptr, bpp == 4 ? kGrey32 : kGrey16);
    return c;
}

// Blits drawn without the transparency tests.
bool NoKey(Op op) {
    // The keyed and alpha blits, which are kKey, kKeyRuns, kPixelAlpha and kAlphaRamp, are the
    // ones left to draw with the tests on.
    return op == kCopy || op == kAdd || op == kMultiply || op == kConstAlpha || op == kBright;
}

// Performs one iteration of the case. `picture` runs from 0 to kPictures - 1 and picks a whole set
// of eight when the case draws sprites.
void DrawOurs(OurCase& c, int picture) {
    const int32_t full[4] = {0, 0, kW, kH};
    switch (c.op) {
        case kFill:
        case kFillAlpha:
            // The same colour in both depths: 0x336699 packs to 6, 25 and 19, which is 0x3333.
            BlendFillRectMemImg(c.draw, &c.dst, nullptr, c.bpp == 4 ? 0xFF336699 : 0x3333);
            break;
        case kScale2:
        case kScale137:
        case kScale073:
        case kScaleAlpha:
            BlendStretchMemImg(c.draw, &c.dst, &c.src[picture], full, c.op == kScaleAlpha ? 1 : 0,
                               nullptr);
            break;
        case kKeySprites:
        case kAlphaSprites:
        case kAlphaSpritesFlat: {
            // Picture 1 begins at source 8. The sprite kinds then rotate over the positions, so
            // position 9 gets kind 1; as sprites overlap, the order affects the result and Check
            // repeats it.
            const MEMIMG* set = &c.src[picture * kSpriteKinds];
            int i = 0;
            for (const Position& p : SpritePositions())
                BlendBlitMemImg(c.draw, &c.dst, &set[i++ % kSpriteKinds], p.x, p.y, 1, nullptr);
            break;
        }
        default:
            BlendBlitMemImg(c.draw, &c.dst, &c.src[picture], 0, 0, NoKey(c.op) ? 0 : 1, nullptr);
            break;
    }
}

// "ok", or where our output first differs from the plain reference.
std::string Check(Op op, int bpp) {
    // Draws picture 1 once on a fresh target, builds the expected frame with the reference rules
    // from the same sources and settings, and compares the two. Finalize calls it after the runs,
    // so its slow per-pixel work costs no measured time.
    auto c = MakeOurCase(op, bpp);
    DrawOurs(*c, 1);
    const int depth = bpp * 8;
    const bool alpha = AlphaSource(op);
    const bool runs = Runs(op);
    // The expected frame holds one 32-bit word per pixel at either depth, with 16-bit values in
    // the low half.
    reference::Picture want{kW, kH, std::vector<uint32_t>(kW * kH, bpp == 4 ? kGrey32 : kGrey16)};
    const SoftDrawParams& ds = c->draw;
    reference::Draw d{depth,
                      alpha ? reference::kAlpha : reference::kDirect,
                      ds.blend_mode,
                      ds.blend_param,
                      ds.draw_bright,
                      false,
                      true,
                      0,
                      nullptr,
                      0,
                      0};
    reference::Area area{0, 0, kW, kH};
    // Widens an image to one word per pixel. The words start at 0, so copying 2 bytes leaves the
    // upper half clear.
    auto source = [&](int i) {
        const MEMIMG* m = &c->src[i];
        reference::Picture p{m->width, m->height, std::vector<uint32_t>(m->width * m->height)};
        int bytes = alpha ? 4 : bpp;
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x)
                std::memcpy(&p.at(x, y), m->pixels + y * m->base->pitch + x * bytes, bytes);
        return p;
    };
    if (op == kFill || op == kFillAlpha) {
        // Each pixel is both the background read and the result written.
        for (uint32_t& v : want.px)
            reference::FlatPixel(depth, ds.blend_mode, ds.blend_param, ds.draw_bright, false,
                                 bpp == 4 ? 0xFF336699 : 0x3333, v, &v);
    } else if (Scale(op)) {
        const int full[4] = {0, 0, kW, kH};
        // Has to match the transparency flag that DrawOurs passes to BlendStretchMemImg.
        d.trans = op == kScaleAlpha;
        reference::Stretch(want, source(1), full, nullptr, d, area);
    } else if (runs) {
        // The run-table path: the per-pixel rules without the blit's whole-pixel forms.
        int i = 0;
        // kKeyRuns is treated as a single sprite at 0,0, so one loop serves it and the sprite
        // cases. Sources 8 to 15 are set 1, the one drawn above.
        for (const Position& at : Sprites(op) ? SpritePositions() : std::vector<Position>{{0, 0}}) {
            reference::Picture s = source(Sprites(op) ? kSpriteKinds + i++ % kSpriteKinds : 1);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) {
                    uint32_t& t = want.at(at.x + x, at.y + y);
                    reference::SourcedPixel(d, reference::Kernel::kSourced, s.at(x, y), 0, t, &t);
                }
        }
    } else if (Sprites(op)) {
        int i = 0;
        for (const Position& at : SpritePositions())
            reference::Blit(want, source(kSpriteKinds + i++ % kSpriteKinds), at.x, at.y, nullptr, d,
                            area);
    } else {
        // The same choice of flag as in the default branch of DrawOurs.
        d.trans = !NoKey(op);
        reference::Blit(want, source(1), 0, 0, nullptr, d, area);
    }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Starts at 0 so that a 2-byte pixel compares as a full word. The match must be exact,
            // including the top byte at 32 bits, with no tolerance for rounding.
            uint32_t got = 0;
            std::memcpy(&got, c->dst.pixels + y * c->dst.base->pitch + x * bpp, bpp);
            if (got != want.at(x, y)) {
                char text[96];
                std::snprintf(text, sizeof(text), "at %d,%d: %x, not %x", x, y, got, want.at(x, y));
                return text;
            }
        }
    return "ok";
}

// Preparing the pictures happens before the loop and is not timed. The picture advances on every
// iteration, 0, 1, 2, 3, 0 and so on, and ClobberMemory keeps the compiler from treating the pixel
// writes as unneeded.
void Ours(benchmark::State& state, Op op, int bpp) {
    auto c = MakeOurCase(op, bpp);
    int n = 0;
    for (auto _ : state) {
        DrawOurs(*c, n);
        n = (n + 1) % kPictures;
        benchmark::ClobberMemory();
    }
    Count(state, op);
}

// --- SDL2 -----------------------------------------------------------------------------------

void Sdl(benchmark::State& state, Op op, int bpp, bool rle) {
    const bool alpha = AlphaSource(op);
    const Uint32 dst_format = bpp == 4 ? SDL_PIXELFORMAT_XRGB8888 : SDL_PIXELFORMAT_RGB565;
    // Alpha pictures stay ARGB8888 even for a 565 target, which is why Write is called with
    // `argb_for_16` below.
    const Uint32 src_format = alpha ? Uint32{SDL_PIXELFORMAT_ARGB8888} : dst_format;
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, bpp * 8, dst_format);
    SDL_FillRect(dst, nullptr, SDL_MapRGB(dst->format, 64, 64, 64));
    std::vector<SDL_Surface*> src;
    const int count = Sprites(op) ? kPictures * kSpriteKinds : kPictures;
    for (int i = 0; i < count; ++i) {
        Argb p = PictureOf(op, i);
        SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormat(0, p.width, p.height, alpha ? 32 : bpp * 8, src_format);
        Write(p, s->pixels, s->pitch, alpha ? 4 : bpp, bpp, alpha, true);
        // SDL gives surfaces with an alpha channel blending by default, so it is switched off
        // first and then turned on for the cases that want it.
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
        if (op == kConstAlpha) {
            SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
            SDL_SetSurfaceAlphaMod(s, 100);
        }
        if (alpha) SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
        if (op == kAdd) SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_ADD);
        if (op == kMultiply) SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_MOD);
        if (op == kBright)
            SDL_SetSurfaceColorMod(s, kBrightness >> 16, (kBrightness >> 8) & 0xFF,
                                   kBrightness & 0xFF);
        // The key is 0 because SourceValue writes 0 for transparent pixels and for nothing else in
        // a keyed picture.
        if (op == kKey || op == kKeyRuns || op == kKeySprites) SDL_SetColorKey(s, SDL_TRUE, 0);
        if (rle) {
            // This is just a request: SDL encodes at the next blit. It therefore comes after the
            // blend mode and key are set, and a one-pixel blit triggers the encoding before the
            // timing starts.
            SDL_SetSurfaceRLE(s, 1);
            SDL_Rect r{0, 0, 1, 1};
            SDL_BlitSurface(s, &r, dst, &r);  // encodes the runs, untimed
        }
        src.push_back(s);
    }
    Uint32 fill = SDL_MapRGB(dst->format, 0x33, 0x66, 0x99);
    int n = 0;
    for (auto _ : state) {
        if (op == kFill) {
            SDL_FillRect(dst, nullptr, fill);
        } else if (Scale(op)) {
            SDL_BlitScaled(src[n], nullptr, dst, nullptr);
        } else if (Sprites(op)) {
            int i = 0;
            for (const Position& p : SpritePositions()) {
                // SDL_BlitSurface writes the clipped rectangle back, so each sprite gets a fresh
                // one.
                SDL_Rect r{p.x, p.y, kSprite, kSprite};
                SDL_BlitSurface(src[n * kSpriteKinds + i++ % kSpriteKinds], nullptr, dst, &r);
            }
        } else {
            SDL_BlitSurface(src[n], nullptr, dst, nullptr);
        }
        n = (n + 1) % kPictures;
        benchmark::ClobberMemory();
    }
    Count(state, op);
    for (SDL_Surface* s : src) SDL_FreeSurface(s);
    SDL_FreeSurface(dst);
}

// --- pixman ---------------------------------------------------------------------------------

void Pixman(benchmark::State& state, Op op, int bpp) {
    const bool alpha = AlphaSource(op);
    // Add and alpha at 32 bits on a8r8g8b8 targets, where pixman has its fast paths.
    const bool argb_dst = bpp == 4 && (alpha || op == kAdd);
    const pixman_format_code_t fmt = bpp == 2   ? PIXMAN_r5g6b5
                                     : argb_dst ? PIXMAN_a8r8g8b8
                                                : PIXMAN_x8r8g8b8;
    const pixman_format_code_t src_fmt = alpha                    ? PIXMAN_a8r8g8b8
                                         : op == kAdd && bpp == 4 ? PIXMAN_a8r8g8b8
                                                                  : fmt;
    const int src_bytes = alpha ? 4 : bpp;
    // pixman draws into this memory without copying it, so the vector must outlive the image. It
    // is sized for 4-byte pixels, and a 16-bit target uses the first half.
    std::vector<uint32_t> dst_bits(kW * kH);
    pixman_image_t* dst = pixman_image_create_bits(fmt, kW, kH, dst_bits.data(), kW * bpp);
    pixman_color_t grey{0x4000, 0x4000, 0x4000, 0xFFFF}, fillc{0x3333, 0x6666, 0x9999, 0xFFFF};
    // The translucent fill's colour, premultiplied by its alpha 100.
    const uint16_t fa = 100 * 257;
    pixman_color_t fill_alpha{static_cast<uint16_t>(0x3333u * fa / 0xFFFF),
                              static_cast<uint16_t>(0x6666u * fa / 0xFFFF),
                              static_cast<uint16_t>(0x9999u * fa / 0xFFFF), fa};
    pixman_image_t* grey_img = pixman_image_create_solid_fill(&grey);
    pixman_image_composite32(PIXMAN_OP_SRC, grey_img, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    // Used as a mask, the solid colour contributes its alpha, which scales the whole source by
    // 100/255.
    pixman_color_t mask_alpha{0, 0, 0, static_cast<uint16_t>(100 * 257)};
    pixman_image_t* mask = pixman_image_create_solid_fill(&mask_alpha);
    const int count = Sprites(op) ? kPictures * kSpriteKinds : kPictures;
    // Holds the pixels the source images point into. Each buffer gets its final size before its
    // image is created and stays in place until the images are released.
    std::vector<std::vector<uint32_t>> bits(count);
    std::vector<pixman_image_t*> src;
    for (int i = 0; i < count; ++i) {
        Argb p = PictureOf(op, i);
        // A 467 pixel row of 2-byte pixels is 934 bytes and is rounded up to 936, or 234 words.
        const int stride = (p.width * src_bytes + 3) & ~3;  // pixman's rows are whole words
        bits[i].resize(static_cast<size_t>(stride / 4) * p.height);
        Write(p, bits[i].data(), stride, src_bytes, bpp, alpha, true);
        pixman_image_t* s =
            pixman_image_create_bits(src_fmt, p.width, p.height, bits[i].data(), stride);
        if (Scale(op)) {
            pixman_transform_t t;
            // The transform maps target coordinates to source ones, so the factor is source over
            // target: enlarging 320 to 640 takes 0.5.
            pixman_transform_init_scale(&t, pixman_double_to_fixed(double(p.width) / kW),
                                        pixman_double_to_fixed(double(p.height) / kH));
            pixman_image_set_transform(s, &t);
            pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
        }
        src.push_back(s);
    }
    const pixman_rectangle16_t whole{0, 0, kW, kH};
    int n = 0;
    for (auto _ : state) {
        // The keyed and brightness cases have no branch here; PixmanHas keeps them from being
        // registered.
        switch (op) {
            case kCopy:
            case kScale2:
            case kScale137:
            case kScale073:
                pixman_image_composite32(PIXMAN_OP_SRC, src[n], nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kConstAlpha:
                pixman_image_composite32(PIXMAN_OP_OVER, src[n], mask, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kPixelAlpha:
            case kAlphaRamp:
            case kScaleAlpha:
                pixman_image_composite32(PIXMAN_OP_OVER, src[n], nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kAdd:
                pixman_image_composite32(PIXMAN_OP_ADD, src[n], nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kMultiply:
                pixman_image_composite32(PIXMAN_OP_MULTIPLY, src[n], nullptr, dst, 0, 0, 0, 0, 0, 0,
                                         kW, kH);
                break;
            case kFill:
                pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &fillc, 1, &whole);
                break;
            case kFillAlpha:
                pixman_image_fill_rectangles(PIXMAN_OP_OVER, dst, &fill_alpha, 1, &whole);
                break;
            case kAlphaSprites:
            case kAlphaSpritesFlat: {
                int i = 0;
                for (const Position& p : SpritePositions())
                    pixman_image_composite32(PIXMAN_OP_OVER,
                                             src[n * kSpriteKinds + i++ % kSpriteKinds], nullptr,
                                             dst, 0, 0, 0, 0, p.x, p.y, kSprite, kSprite);
                break;
            }
            default:
                break;
        }
        n = (n + 1) % kPictures;
        benchmark::ClobberMemory();
    }
    Count(state, op);
    // The images go first, while the vectors that hold their pixels are still alive.
    for (pixman_image_t* s : src) pixman_image_unref(s);
    pixman_image_unref(dst);
    pixman_image_unref(mask);
    pixman_image_unref(grey_img);
}

// Must stay in step with the switch in Pixman, or a case would time an empty loop.
bool PixmanHas(Op op) {
    return op != kKey && op != kKeyRuns && op != kKeySprites && op != kBright;
}

// --- bound ----------------------------------------------------------------------------------

// A memcpy of the bytes the case writes (a memset for the fill): the whole frame, or each
// sprite's rows to its place.
void Bound(benchmark::State& state, Op op, int bpp) {
    // Sizes follow the target's depth even for alpha cases, whose sources are 4 bytes a pixel,
    // since the bound concerns the bytes written. The translucent fill and the scaled cases copy a
    // whole frame.
    std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * bpp, 2);
    std::vector<std::vector<uint8_t>> src(
        Sprites(op) ? kPictures * kSpriteKinds : kPictures,
        std::vector<uint8_t>(Sprites(op) ? kSprite * kSprite * bpp : dst.size(), 1));
    const size_t row = static_cast<size_t>(kSprite) * bpp;
    int n = 0;
    for (auto _ : state) {
        if (op == kFill) {
            std::memset(dst.data(), 0x33, dst.size());
        } else if (Sprites(op)) {
            int i = 0;
            for (const Position& p : SpritePositions()) {
                const uint8_t* s = src[n * kSpriteKinds + i++ % kSpriteKinds].data();
                // The byte offset of the sprite's corner: at 10,2 with 2 bytes per pixel it is (2
                // * 640 + 10) * 2 = 2580. Rows then advance by a full frame row in the target and
                // by `row` in the source.
                uint8_t* d = dst.data() + (static_cast<size_t>(p.y) * kW + p.x) * bpp;
                for (int y = 0; y < kSprite; ++y) std::memcpy(d + y * kW * bpp, s + y * row, row);
            }
        } else {
            std::memcpy(dst.data(), src[n].data(), dst.size());
        }
        n = (n + 1) % kPictures;
        benchmark::ClobberMemory();
    }
    Count(state, op);
}

// --- table ----------------------------------------------------------------------------------

// Keeps the median of each benchmark's repetitions (or its one run) and prints the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("Mpix/s");
            if (it == r.counters.end()) continue;
            // The first plain run is stored as a fallback and the median overwrites it when it
            // arrives. With a single repetition there is no median, so the plain run stays.
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && !rates_.count(r.run_name.str())))
                rates_[r.run_name.str()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMpixel/s, median of the repetitions\n");
        std::printf("%-14s %5s %9s %9s %9s %9s %10s %11s  %s\n", "case", "depth", "ours", "SDL2",
                    "pixman", "memcpy", "ours/best", "ours/bound", "output");
        for (int op = 0; op < kOpCount; ++op)
            for (int bpp : {2, 4}) {
                std::string base = std::string(kOpNames[op]) + "/" + std::to_string(bpp * 8) + "/";
                // These names must be spelt as Register builds them, since a rate is found by its
                // full name.
                double ours = Rate(base + "ours");
                // A case that was filtered out or not registered, such as alpha-ramp at 16 bits,
                // has no rate, so it gets no row and its output is not checked.
                if (ours == 0) continue;
                // SDL is represented by the faster of its plain and RLE runs; one that did not run
                // counts as 0.
                double sdl = std::max(Rate(base + "sdl"), Rate(base + "sdl-rle"));
                double pix = Rate(base + "pixman"), bound = Rate(base + "memcpy");
                double best = std::max(sdl, pix);
                char ratio[16] = "-";
                // Above 1 means ours is faster: 1500 against 1000 for SDL2 and 1200 for pixman
                // gives 1.25. Without any peer the dash stays, which also avoids dividing by zero.
                if (best > 0) std::snprintf(ratio, sizeof(ratio), "%.2f", ours / best);
                std::printf("%-14s %5d %9.0f %9.0f %9.0f %9.0f %10s %11.2f  %s\n", kOpNames[op],
                            bpp * 8, ours, sdl, pix, bound, ratio, bound > 0 ? ours / bound : 0.0,
                            Check(static_cast<Op>(op), bpp).c_str());
            }
    }

  private:
    // Returns 0 for a benchmark that did not run, which the table relies on as its sign of
    // absence.
    double Rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0 : it->second;
    }
    // Mpixel/s by full benchmark name, for example "copy/32/ours".
    std::map<std::string, double> rates_;
};

void Register() {
    // Done once here, ahead of any benchmark or check that creates images.
    InitMemImgTables();
    for (int op = 0; op < kOpCount; ++op)
        for (int bpp : {2, 4}) {
            Op o = static_cast<Op>(op);
            if (o == kAlphaRamp && bpp == 2) continue;
            std::string base = std::string(kOpNames[op]) + "/" + std::to_string(bpp * 8) + "/";
            benchmark::RegisterBenchmark((base + "ours").c_str(), Ours, o, bpp);
            // Cases that measure our run tables face SDL's run-encoded form alone, while the plain
            // key case faces the unencoded one. Unscaled alpha cases get both, and the table takes
            // the better.
            bool rle_only = o == kKeyRuns || o == kKeySprites;
            // SDL fills without blending.
            if (!rle_only && o != kFillAlpha)
                benchmark::RegisterBenchmark((base + "sdl").c_str(), Sdl, o, bpp, false);
            if (rle_only || (AlphaSource(o) && !Scale(o)))
                benchmark::RegisterBenchmark((base + "sdl-rle").c_str(), Sdl, o, bpp, true);
            if (PixmanHas(o))
                benchmark::RegisterBenchmark((base + "pixman").c_str(), Pixman, o, bpp);
            benchmark::RegisterBenchmark((base + "memcpy").c_str(), Bound, o, bpp);
        }
}

// `--vector-level=base|wide|masked` caps the kernels' level, as the tests' switch does; the
// processor's widest level is used otherwise.
void LimitLevel(int* argc, char** argv) {
    // The order must match the values of softrender::VectorLevel, because the index is cast to it.
    constexpr const char* kLevels[] = {"base", "wide", "masked"};
    const std::string flag = "--vector-level=";
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        // rfind from position 0 matches at the start only, so this is a prefix test.
        if (arg.rfind(flag, 0) != 0) continue;
        for (int level = 0; level < 3; ++level)
            if (arg.substr(flag.size()) == kLevels[level]) {
                // The level printed is the one returned as in effect, not the one asked for.
                const int used =
                    softrender::LimitVectorLevel(static_cast<softrender::VectorLevel>(level));
                std::printf("vector level: %s\n", kLevels[used]);
            }
        // Removes the argument so that the benchmark library does not see it. The later ones move
        // down a place, and --i makes the loop look at the same slot again: {prog, flag, x}
        // becomes {prog, x} with a count of 2.
        std::copy(argv + i + 1, argv + *argc, argv + i);
        --*argc;
        --i;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the arguments are copied into `args`, so the removed switch is not passed on.
    LimitLevel(&argc, argv);
    Register();
    // Defaults that the command line can override: three repetitions, interleaved at random so
    // that a change in the machine's load falls on every contender alike.
    std::vector<char*> args(argv, argv + argc);
    // Named strings, because `args` keeps pointers into their buffers and these must stay valid
    // while the library parses them.
    std::string reps = "--benchmark_repetitions=3",
                shuffle = "--benchmark_enable_random_interleaving=true",
                time = "--benchmark_min_time=0.05";
    // Placed right after the program name and ahead of the user's arguments, because the later of
    // two equal flags wins.
    args.insert(args.begin() + 1, {reps.data(), shuffle.data(), time.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    // Runs everything and then calls the reporter's Finalize, which checks the outputs and prints
    // the table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
