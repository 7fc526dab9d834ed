// The software kernels side by side with SDL2's software blitter and pixman on the same work:
// 640x480 blits, fills and nearest scaling onto 16-bit and 32-bit targets, with a memcpy and a
// memset of the same bytes as the bounds. Prints Mpixel/s per run and the ratios at the end.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library/graphics/draw_state.h"
#include "library/softrender/blend_tables.h"
#include "library/softrender/soft_render.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kPatterns = 4;

// One picture per pattern: keyed holes, alpha and colours change between patterns, so that a
// kernel whose speed depends on the picture cannot learn one picture.
std::vector<uint32_t> Pattern(int n) {
    std::mt19937 rng(1000 + n);
    std::vector<uint32_t> px(kW * kH);
    for (int y = 0; y < kH; ++y) {
        uint32_t run = 0, key = 0;
        for (int x = 0; x < kW; ++x) {
            if (run == 0) {
                run = 1 + rng() % 24;
                key = rng() % 3 == 0;  // a third of the runs transparent
            }
            --run;
            uint32_t a = key ? 0 : (rng() % 4 == 0 ? 255 : rng() % 256);
            uint32_t c = rng() & 0xFFFFFF;
            if (c == 0) c = 1;
            px[y * kW + x] = key ? 0 : (a << 24 | c);
        }
    }
    return px;
}

const std::vector<uint32_t>& PatternOf(int n) {
    static std::vector<uint32_t> p[kPatterns];
    if (p[n].empty()) p[n] = Pattern(n);
    return p[n];
}

uint16_t To565(uint32_t c) {
    return ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F);
}

// Writes pattern n into a pixel buffer: 32-bit ARGB (alpha kept or forced), or 16-bit colour
// (a 4-byte layout with alpha in the third byte when `alpha16` is set).
void Fill(void* pixels, int pitch, int bpp, int n, bool keep_alpha, bool alpha16 = false) {
    const std::vector<uint32_t>& p = PatternOf(n);
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = static_cast<uint8_t*>(pixels) + y * pitch;
        for (int x = 0; x < kW; ++x) {
            uint32_t v = p[y * kW + x];
            if (bpp == 4 && alpha16) {
                uint32_t w = To565(v) | (v >> 24) << 16;
                std::memcpy(row + 4 * x, &w, 4);
            } else if (bpp == 4) {
                uint32_t w = keep_alpha ? v : (v == 0 ? 0 : v | 0xFF000000);
                std::memcpy(row + 4 * x, &w, 4);
            } else {
                uint16_t w = v == 0 ? 0 : To565(v) == 0 ? 1 : To565(v);
                std::memcpy(row + 2 * x, &w, 2);
            }
        }
    }
}

enum Op { kCopy, kKey, kKeyRle, kConstAlpha, kPixelAlpha, kAdd, kMultiply, kFill, kScale };
const char* kOpNames[] = {"copy", "colourkey", "colourkey-runs", "const-alpha",  "pixel-alpha",
                          "add",  "multiply",  "fill",           "nearest-scale"};
bool PictureDependent(Op op) {
    return op == kKey || op == kKeyRle || op == kPixelAlpha;
}

void Count(benchmark::State& state) {
    state.counters["Mpix/s"] =
        benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Runs `body` once per iteration; a picture-dependent op gets a fresh pattern, untimed.
template <class Refill, class Body>
void Loop(benchmark::State& state, Op op, Refill refill, Body body) {
    int n = 0;
    refill(0);
    for (auto _ : state) {
        if (PictureDependent(op)) {
            state.PauseTiming();
            refill(n = (n + 1) % kPatterns);
            state.ResumeTiming();
        }
        body();
        benchmark::ClobberMemory();
    }
    Count(state);
}

// --- ours -----------------------------------------------------------------------------------

struct OurSurfaces {
    MEMIMG dst{}, src{}, half{};
    OurSurfaces(int bpp, bool alpha, bool runs) {
        int kind = bpp == 4 ? kMemImg32 : kMemImg16;
        CreateMemImgWithOptions(&dst, kW, kH, -1, 0, kind, 0, 0, 0, nullptr);
        CreateMemImgWithOptions(&src, kW, kH, -1, 0, kind, 0, alpha, runs ? 1 : 0, nullptr);
        CreateMemImgWithOptions(&half, kW / 2, kH / 2, -1, 0, kind, 0, 0, 0, nullptr);
        FillMemImg(&dst, nullptr, 0x00404040);
        FillMemImg(&half, nullptr, 0x00808080);
    }
    ~OurSurfaces() {
        ReleaseMemImg(&dst);
        ReleaseMemImg(&src);
        ReleaseMemImg(&half);
    }
    // The per-row transparency runs of the key (0).
    void BuildRuns(int bpp) {
        uint8_t* out = src.base->run_table;
        for (int y = 0; y < kH; ++y) {
            const uint8_t* row = src.pixels + y * src.base->pitch;
            int x = 0;
            while (x < kW) {
                auto opaque = [&](int i) {
                    uint32_t v = 0;
                    std::memcpy(&v, row + i * bpp, bpp);
                    return v != 0;
                };
                bool o = opaque(x);
                int len = 1;
                while (x + len < kW && len < 64 && opaque(x + len) == o) ++len;
                *out++ = static_cast<uint8_t>((o ? kRunOpaque : kRunTransparent) | (len - 1));
                x += len;
            }
            *out++ = kRunRowEnd;
        }
        src.base->run_table_valid = 1;
    }
};

void Ours(benchmark::State& state, Op op, int bpp) {
    bool alpha = op == kPixelAlpha;
    OurSurfaces s(bpp, alpha, op == kKeyRle);
    g_DrawState.draw_area[2] = kW;
    g_DrawState.draw_area[3] = kH;
    g_DrawState.draw_bright = 0xFFFFFF;
    const int modes[] = {0, 0, 0, 1, 0, 2, 4, 0, 0};
    g_DrawState.blend_mode = modes[op];
    g_DrawState.blend_param = op == kConstAlpha ? 100 : 255;
    auto refill = [&](int n) {
        Fill(s.src.pixels, s.src.base->pitch, alpha ? 4 : bpp, n, alpha, alpha && bpp == 2);
        if (op == kKeyRle) s.BuildRuns(bpp);
    };
    int trans = op == kKey || op == kKeyRle || op == kPixelAlpha ? 1 : 0;
    const int32_t full[4] = {0, 0, kW, kH};
    Loop(state, op, refill, [&] {
        if (op == kFill)
            BlendFillRectMemImg(&s.dst, nullptr, bpp == 4 ? 0xFF336699 : 0x3333);
        else if (op == kScale)
            BlendStretchMemImg(&s.dst, &s.half, full, 0, nullptr);
        else
            BlendBlitMemImg(&s.dst, &s.src, 0, 0, trans, nullptr);
    });
}

// --- SDL2 -----------------------------------------------------------------------------------

void Sdl(benchmark::State& state, Op op, int bpp) {
    Uint32 dst_format = bpp == 4 ? SDL_PIXELFORMAT_XRGB8888 : SDL_PIXELFORMAT_RGB565;
    Uint32 src_format = op == kPixelAlpha ? SDL_PIXELFORMAT_ARGB8888 : dst_format;
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, bpp * 8, dst_format);
    SDL_Surface* src =
        SDL_CreateRGBSurfaceWithFormat(0, kW, kH, op == kPixelAlpha ? 32 : bpp * 8, src_format);
    SDL_Surface* half = SDL_CreateRGBSurfaceWithFormat(0, kW / 2, kH / 2, bpp * 8, dst_format);
    SDL_FillRect(dst, nullptr, SDL_MapRGB(dst->format, 64, 64, 64));
    SDL_FillRect(half, nullptr, SDL_MapRGB(half->format, 128, 128, 128));
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    if (op == kConstAlpha) {
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
        SDL_SetSurfaceAlphaMod(src, 100);
    }
    if (op == kPixelAlpha) SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
    if (op == kAdd) SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_ADD);
    if (op == kMultiply) SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_MOD);
    auto refill = [&](int n) {
        SDL_SetColorKey(src, SDL_FALSE, 0);
        SDL_SetSurfaceRLE(src, 0);
        SDL_LockSurface(src);
        Fill(src->pixels, src->pitch, op == kPixelAlpha ? 4 : bpp, n, op == kPixelAlpha);
        SDL_UnlockSurface(src);
        if (op == kKey || op == kKeyRle) SDL_SetColorKey(src, SDL_TRUE, 0);
        if (op == kKeyRle) {
            SDL_SetSurfaceRLE(src, 1);
            SDL_Rect r{0, 0, 1, 1};
            SDL_BlitSurface(src, &r, dst, &r);  // encodes the runs, untimed
        }
    };
    Uint32 fill = SDL_MapRGB(dst->format, 0x33, 0x66, 0x99);
    Loop(state, op, refill, [&] {
        if (op == kFill)
            SDL_FillRect(dst, nullptr, fill);
        else if (op == kScale)
            SDL_BlitScaled(half, nullptr, dst, nullptr);
        else
            SDL_BlitSurface(src, nullptr, dst, nullptr);
    });
    SDL_FreeSurface(dst);
    SDL_FreeSurface(src);
    SDL_FreeSurface(half);
}

// --- pixman ---------------------------------------------------------------------------------

void Pixman(benchmark::State& state, Op op, int bpp) {
    pixman_format_code_t fmt = bpp == 4 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5;
    pixman_format_code_t src_fmt = op == kPixelAlpha ? PIXMAN_a8r8g8b8 : fmt;
    int src_bpp = op == kPixelAlpha ? 4 : bpp;
    std::vector<uint32_t> dst_bits(kW * kH), src_bits(kW * kH), half_bits(kW * kH / 4);
    pixman_image_t* dst = pixman_image_create_bits(fmt, kW, kH, dst_bits.data(), kW * bpp);
    pixman_image_t* src = pixman_image_create_bits(src_fmt, kW, kH, src_bits.data(), kW * src_bpp);
    pixman_image_t* half =
        pixman_image_create_bits(fmt, kW / 2, kH / 2, half_bits.data(), kW / 2 * bpp);
    pixman_color_t grey{0x4000, 0x4000, 0x4000, 0xFFFF}, fillc{0x3333, 0x6666, 0x9999, 0xFFFF};
    pixman_color_t mask_alpha{0, 0, 0, static_cast<uint16_t>(100 * 257)};
    pixman_image_t* mask = pixman_image_create_solid_fill(&mask_alpha);
    pixman_image_t* grey_img = pixman_image_create_solid_fill(&grey);
    pixman_image_composite32(PIXMAN_OP_SRC, grey_img, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(half, &t);
    pixman_image_set_filter(half, PIXMAN_FILTER_NEAREST, nullptr, 0);
    const pixman_rectangle16_t whole{0, 0, kW, kH};
    auto refill = [&](int n) {
        Fill(src_bits.data(), kW * src_bpp, src_bpp, n, op == kPixelAlpha);
    };
    Loop(state, op, refill, [&] {
        switch (op) {
            case kCopy:
                pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kConstAlpha:
                pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
                break;
            case kPixelAlpha:
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kAdd:
                pixman_image_composite32(PIXMAN_OP_ADD, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            case kMultiply:
                pixman_image_composite32(PIXMAN_OP_MULTIPLY, src, nullptr, dst, 0, 0, 0, 0, 0, 0,
                                         kW, kH);
                break;
            case kFill:
                pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &fillc, 1, &whole);
                break;
            case kScale:
                pixman_image_composite32(PIXMAN_OP_SRC, half, nullptr, dst, 0, 0, 0, 0, 0, 0, kW,
                                         kH);
                break;
            default:
                break;
        }
    });
    pixman_image_unref(dst);
    pixman_image_unref(src);
    pixman_image_unref(half);
    pixman_image_unref(mask);
    pixman_image_unref(grey_img);
}

// --- bounds ---------------------------------------------------------------------------------

void Bound(benchmark::State& state, bool fill, int bpp) {
    std::vector<uint8_t> a(kW * kH * bpp, 1), b(kW * kH * bpp, 2);
    for (auto _ : state) {
        if (fill)
            std::memset(b.data(), 0x33, b.size());
        else
            std::memcpy(b.data(), a.data(), b.size());
        benchmark::ClobberMemory();
    }
    Count(state);
}

// Keeps every run's rate and prints the ratio table after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("Mpix/s");
            if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %5s %9s %9s %9s %9s %11s %12s\n", "operation", "depth", "ours", "SDL2",
                    "pixman", "bound", "ours/best", "ours/bound");
        for (int op = 0; op < 9; ++op)
            for (int bpp : {2, 4}) {
                std::string base = std::string(kOpNames[op]) + "/" + std::to_string(bpp * 8) + "/";
                double ours = Rate(base + "ours"), sdl = Rate(base + "sdl"),
                       pix = Rate(base + "pixman");
                double bound = op == kFill ? Rate("memset/" + std::to_string(bpp * 8))
                                           : Rate("memcpy/" + std::to_string(bpp * 8));
                double best = std::max(sdl, pix);
                std::printf("%-16s %5d %9.1f %9.1f %9.1f %9.1f %11s %12.2f\n", kOpNames[op],
                            bpp * 8, ours, sdl, pix, bound,
                            best > 0 ? std::to_string(ours / best).substr(0, 5).c_str() : "-",
                            ours / bound);
            }
    }

  private:
    double Rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0 : it->second;
    }
    std::map<std::string, double> rates_;
};

void Register() {
    InitMemImgTables();
    for (int bpp : {2, 4}) {
        std::string d = std::to_string(bpp * 8);
        benchmark::RegisterBenchmark(("memcpy/" + d).c_str(), Bound, false, bpp);
        benchmark::RegisterBenchmark(("memset/" + d).c_str(), Bound, true, bpp);
        for (int op = 0; op < 9; ++op) {
            std::string base = std::string(kOpNames[op]) + "/" + d + "/";
            Op o = static_cast<Op>(op);
            benchmark::RegisterBenchmark((base + "ours").c_str(), Ours, o, bpp);
            benchmark::RegisterBenchmark((base + "sdl").c_str(), Sdl, o, bpp);
            if (op != kKey && op != kKeyRle)
                benchmark::RegisterBenchmark((base + "pixman").c_str(), Pixman, o, bpp);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
