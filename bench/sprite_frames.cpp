// Whole frames as a user's program draws them: a clear, N alpha-blended 64x64 sprites
// (DrawGraphAt, or DrawGraphStretched at twice their size) and the present, at 640x480 and
// 1920x1080, 32-bit, on the device (the default) and on the software renderer. SDL2's software
// renderer draws the same frames in the same process (SDL_RenderCopy with BLEND onto a surface;
// it has no present, so ours carries that too), and a memset plus a memcpy of the frame's bytes
// is the limit. After the runs a table gives the median of the repetitions, in CPU time (the
// process's, all its threads: pinned to one core that is the frame's cost, and a busy machine
// does not add to it as it adds to the wall clock).
//
// The library presents to the SDL host on SDL's dummy video driver: a window surface in memory,
// so a present costs what it costs a user up to the display server (the frame's changed rows
// found and written into the window's pixels), without a screen. SDL_VIDEODRIVER=offscreen or x11 (under
// xvfb-run) choose another. The clear colour changes every frame and the sprites move, so no
// present finds its frame already shown.
//
// Run it pinned to one core: `taskset -c 3 bench_sprite_frames` (default 3 repetitions,
// interleaved; --benchmark_repetitions=N for more, --benchmark_filter=REGEX for some frames).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "library/graphics/device_formats.h"
#include "library/pictures/graph_image.h"
#include "library/system/system_data.h"

namespace {

constexpr int kSprite = 64;
constexpr int kCounts[] = {0, 1000, 5000};
struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};

enum class Mode { kDevice, kSoftware };

struct Frame {
    Size size;
    int count;
    int scale;  // 1 or 2
};

std::string FrameName(const Frame& f) {
    std::string name =
        std::to_string(f.size.w) + "x" + std::to_string(f.size.h) + "/" + std::to_string(f.count);
    if (f.count > 0) name += f.scale == 2 ? "/x2" : "/x1";
    return name;
}

std::vector<Frame> Frames() {
    std::vector<Frame> out;
    for (const Size& s : kSizes)
        for (int n : kCounts)
            for (int scale : {1, 2})
                if (n > 0 || scale == 1) out.push_back({s, n, scale});
    return out;
}

// The sprite: a disc whose alpha falls from 255 in its middle to 0 outside, over colours that
// change across it, so every blend weight occurs.
std::vector<uint32_t> SpritePixels() {
    std::vector<uint32_t> px(kSprite * kSprite);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            const int dx = 2 * x - kSprite + 1, dy = 2 * y - kSprite + 1;
            const int d2 = dx * dx + dy * dy, r2 = kSprite * kSprite;
            const int a = d2 >= r2 ? 0 : std::min(255, (r2 - d2) * 512 / r2);
            px[y * kSprite + x] = static_cast<uint32_t>(a) << 24 | (x * 4) << 16 | (y * 4) << 8 |
                                  static_cast<uint32_t>(255 - x * 2);
        }
    return px;
}

// Places inside the frame for the largest sprite; frame i moves them all by i % 8 pixels.
std::vector<SDL_Point> Positions(const Frame& f) {
    std::mt19937 rng(61);
    const int side = kSprite * f.scale;
    std::vector<SDL_Point> out(static_cast<size_t>(f.count));
    for (SDL_Point& p : out) {
        p.x = static_cast<int>(rng() % static_cast<uint32_t>(f.size.w - side - 8));
        p.y = static_cast<int>(rng() % static_cast<uint32_t>(f.size.h - side - 8));
    }
    return out;
}

uint8_t Shade(int i) {
    return static_cast<uint8_t>(i * 37);
}

// --- ours ------------------------------------------------------------------------------------

struct Started {
    bool on = false;
    Mode mode{};
    Size size{};
    int sprite = -1;
};
Started g_started;

// Each start runs in a fresh folder, as the library writes its log where it starts.
void EnterFreshFolder() {
    static std::string base;
    if (base.empty()) {
        char tmpl[] = "/tmp/bench_sprite_frames.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        base = tmpl;
    }
    static int n = 0;
    const std::string dir = base + "/" + std::to_string(n++);
    if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0) std::abort();
}

bool Start(Mode mode, Size size) {
    if (g_started.on && g_started.mode == mode && g_started.size.w == size.w &&
        g_started.size.h == size.h)
        return true;
    if (g_started.on) ShutDownLibrary();
    g_started = {};
    EnterFreshFolder();
    ChangeWindowMode(1);
    SetScreenResolution(size.w, size.h, 32, 0);
    SetPresentWaitVBlank(0);
    SetHardwareRenderFlag(mode == Mode::kDevice ? 1 : 0);
    if (StartUpLibrary() != 0) return false;
    if (GetHardwareActiveFlag() != (mode == Mode::kDevice ? 1 : 0)) return false;
    GraphImage image{};
    if (AllocARGB8GraphImage(kSprite, kSprite, &image) != 0) return false;
    const std::vector<uint32_t> px = SpritePixels();
    for (int y = 0; y < kSprite; ++y)
        std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch, &px[y * kSprite],
                    kSprite * 4);
    const int sprite = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
    FreeGraphImage(&image);
    if (sprite < 0) return false;
    SelectDrawTarget(-2);
    SetBlendState(1, 255);
    g_started = {true, mode, size, sprite};
    return true;
}

void Ours(benchmark::State& state, Mode mode, Frame f) {
    if (!Start(mode, f.size)) {
        state.SkipWithError("the library did not start");
        return;
    }
    const std::vector<SDL_Point> at = Positions(f);
    const int side = kSprite * f.scale;
    int i = 0;
    for (auto _ : state) {
        const int shift = i % 8;
        g_System.background_red = Shade(i);
        g_System.background_green = Shade(i + 1);
        g_System.background_blue = Shade(i + 2);
        ClearDrawTarget(nullptr);
        for (const SDL_Point& p : at) {
            const int x = p.x + shift, y = p.y + shift;
            if (f.scale == 1)
                DrawGraphAt(x, y, g_started.sprite, 1);
            else
                DrawGraphStretched(x, y, x + side, y + side, g_started.sprite, 1);
        }
        PresentBackScreen();
        ++i;
    }
}

// --- SDL2 ------------------------------------------------------------------------------------

void Sdl(benchmark::State& state, Frame f) {
    SDL_Surface* target =
        SDL_CreateRGBSurfaceWithFormat(0, f.size.w, f.size.h, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* r = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
    std::vector<uint32_t> px = SpritePixels();
    SDL_Surface* sprite = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), kSprite, kSprite, 32,
                                                             kSprite * 4, SDL_PIXELFORMAT_ARGB8888);
    SDL_Texture* tex = r && sprite ? SDL_CreateTextureFromSurface(r, sprite) : nullptr;
    if (tex == nullptr) {
        state.SkipWithError(SDL_GetError());
    } else {
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        const std::vector<SDL_Point> at = Positions(f);
        const int side = kSprite * f.scale;
        int i = 0;
        for (auto _ : state) {
            const int shift = i % 8;
            SDL_SetRenderDrawColor(r, Shade(i), Shade(i + 1), Shade(i + 2), 255);
            SDL_RenderClear(r);
            for (const SDL_Point& p : at) {
                const SDL_Rect d{p.x + shift, p.y + shift, side, side};
                SDL_RenderCopy(r, tex, nullptr, &d);
            }
            SDL_RenderPresent(r);
            ++i;
        }
    }
    if (tex) SDL_DestroyTexture(tex);
    if (sprite) SDL_FreeSurface(sprite);
    if (r) SDL_DestroyRenderer(r);
    if (target) SDL_FreeSurface(target);
}

// --- limit -----------------------------------------------------------------------------------

void Limit(benchmark::State& state, Size size) {
    const size_t bytes = static_cast<size_t>(size.w) * size.h * 4;
    std::vector<uint8_t> frame(bytes, 1), copy(bytes, 2);
    int i = 0;
    for (auto _ : state) {
        std::memset(frame.data(), Shade(i++), bytes);
        std::memcpy(copy.data(), frame.data(), bytes);
        benchmark::ClobberMemory();
    }
}

// --- table -----------------------------------------------------------------------------------

const char* ModeName(Mode m) {
    return m == Mode::kDevice ? "device" : "software";
}

// Keeps the median of each benchmark's repetitions (or its one run) and prints the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const std::string name = r.run_name.function_name;
            if (median || (r.run_type == Run::RT_Iteration && !ms_.count(name)))
                ms_[name] = r.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nCPU ms a frame, median of the repetitions (SDL video driver %s)\n",
                    SDL_getenv("SDL_VIDEODRIVER"));
        std::printf("%-9s %-22s %9s %9s %10s %22s\n", "mode", "frame", "ours", "SDL2", "SDL2/ours",
                    "ours/(memset+memcpy)");
        for (Mode m : {Mode::kDevice, Mode::kSoftware})
            for (const Frame& f : Frames()) {
                const std::string frame = FrameName(f);
                const double ours = Ms(std::string(ModeName(m)) + "/" + frame);
                if (ours == 0) continue;
                const double sdl = f.count > 0 ? Ms("sdl2/" + frame) : 0;
                const double limit = Ms("memset+memcpy/" + std::to_string(f.size.w) + "x" +
                                        std::to_string(f.size.h));
                char sdl_text[16] = "-", ratio[16] = "-", bound[16] = "-";
                if (sdl > 0) {
                    std::snprintf(sdl_text, sizeof sdl_text, "%.2f", sdl);
                    std::snprintf(ratio, sizeof ratio, "%.2f", sdl / ours);
                }
                if (limit > 0) std::snprintf(bound, sizeof bound, "%.1f", ours / limit);
                std::printf("%-9s %-22s %9.2f %9s %10s %22s\n", ModeName(m), frame.c_str(), ours,
                            sdl_text, ratio, bound);
            }
        for (const Size& s : kSizes) {
            const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h);
            std::printf("memset+memcpy %-12s %.3f ms\n", name.c_str(), Ms("memset+memcpy/" + name));
        }
    }

  private:
    double Ms(const std::string& name) const {
        const auto it = ms_.find(name);
        return it == ms_.end() ? 0 : it->second;
    }
    std::map<std::string, double> ms_;
};

void Register() {
    for (Mode m : {Mode::kDevice, Mode::kSoftware})
        for (const Frame& f : Frames())
            benchmark::RegisterBenchmark((std::string(ModeName(m)) + "/" + FrameName(f)).c_str(),
                                         Ours, m, f)
                ->Unit(benchmark::kMillisecond);
    for (const Frame& f : Frames())
        if (f.count > 0)
            benchmark::RegisterBenchmark(("sdl2/" + FrameName(f)).c_str(), Sdl, f)
                ->Unit(benchmark::kMillisecond);
    for (const Size& s : kSizes)
        benchmark::RegisterBenchmark(
            ("memset+memcpy/" + std::to_string(s.w) + "x" + std::to_string(s.h)).c_str(), Limit, s)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("DORIZ_HOST", "sdl", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Other programs on the machine must not count as a second start of this one.
    setenv("DORIZ_WINDOW_REGISTRY", "off", 1);
    Register();
    // Defaults that the command line can override: three repetitions, interleaved at random so
    // that a change in the machine's load falls on every contender alike.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=3",
                shuffle = "--benchmark_enable_random_interleaving=true",
                time = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {reps.data(), shuffle.data(), time.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_started.on) ShutDownLibrary();
    return 0;
}
