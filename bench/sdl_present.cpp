// The present on the SDL host. The library is started on the real host at 640x480, 16 or 32
// bits, in a window or scaled to the full screen, draws a frame (a moving 64x64 box, or the whole
// screen in a new colour) and presents it; the host's own PresentFrame is timed alone as well.
// Then the pacing the game sees: pumps with the front screen as draw target (its 32 ms timer
// presents), pumps back to back with nothing pending, and a 16 ms wait followed by a pump. Every
// figure is microseconds per call: the median, the 99th percentile and the worst, with the video
// driver and the renderer as label.
//
// Run it where a window can open: `xvfb-run -a -s "-screen 0 1024x768x24" bench_sdl_present`
// (x16 for a 16-bit desktop, which a window follows), or SDL_VIDEODRIVER=offscreen.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/graphics/draw_api.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/vertex_batch.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "platform/host/host.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kPresents = 600;

double NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Reports the samples' median, 99th percentile and worst as counters; the mean is the time.
void Report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    state.counters["worst_us"] = samples.back();
    state.counters["mean_us"] = sum / static_cast<double>(samples.size());
}

// The video driver and the renderer the host ended up with.
std::string Label() {
    std::string label = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "none";
    for (Uint32 id = 1; id < 64; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w == nullptr) continue;
        SDL_Renderer* r = SDL_GetRenderer(w);
        SDL_RendererInfo info{};
        if (r != nullptr && SDL_GetRendererInfo(r, &info) == 0) return label + "/" + info.name;
        // The host writes into the window's own pixels where OpenGL draws on the CPU.
        if (r == nullptr && SDL_GetWindowSurface(w) != nullptr) return label + "/window_surface";
    }
    return label + "/no renderer";
}

// Each start runs in a fresh folder, as the library writes its log where it starts.
void EnterFreshFolder() {
    static std::string base;
    if (base.empty()) {
        char tmpl[] = "/tmp/bench_sdl_present.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        base = tmpl;
    }
    static int n = 0;
    std::string dir = base + "/" + std::to_string(n++);
    if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0) std::abort();
}

bool Start(int bits, bool full_screen, bool wait_vblank) {
    setenv("DORIZ_HOST", "sdl", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Other programs on the machine must not count as a second start of this one.
    setenv("DORIZ_WINDOW_REGISTRY", "off", 1);
    EnterFreshFolder();
    ChangeWindowMode(full_screen ? 0 : 1);
    SetScreenResolution(kWidth, kHeight, bits, 0);
    SetPresentWaitVBlank(wait_vblank ? 1 : 0);
    return StartUpLibrary() == 0;
}

void Pump(int times) {
    for (int i = 0; i < times; ++i) PumpWindowMessages();
}

enum Content { kBox = 0, kWhole = 1 };

void DrawFrame(int content, int i) {
    if (content == kWhole) {
        DrawRectangle(0, 0, kWidth, kHeight, MakeColorValue(i * 7 & 255, i * 3 & 255, i & 255), 1);
        return;
    }
    const int x = (i * 8) % (kWidth - 64), y = (i * 5) % (kHeight - 64);
    DrawRectangle(0, 0, kWidth, kHeight, MakeColorValue(16, 32, 64), 1);
    DrawRectangle(x, y, x + 64, y + 64, MakeColorValue(255, i & 255, 0), 1);
}

// The drawing is done before the clock starts.
void FinishDrawing() {
    FlushVertexBatch();
    EndSceneIfNeeded();
}

// Args: bits, full screen, content. The library's own vertical-blank wait is off, so that the
// figure is the present itself.
void LibraryPresent(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const bool full_screen = state.range(1) != 0;
    const int content = static_cast<int>(state.range(2));
    if (!Start(bits, full_screen, false)) {
        state.SkipWithError("the library did not start");
        return;
    }
    SelectDrawTarget(-2);
    for (int i = 0; i < 10; ++i) {  // first uploads and window mapping settle
        DrawFrame(content, i);
        PresentBackScreen();
        Pump(2);
    }
    std::vector<double> samples;
    samples.reserve(kPresents);
    int i = 0;
    for (auto _ : state) {
        DrawFrame(content, i++);
        FinishDrawing();
        Pump(1);
        const double t0 = NowMicros();
        PresentBackScreen();
        const double t = NowMicros() - t0;
        state.SetIterationTime(t / 1e6);
        samples.push_back(t);
    }
    state.SetLabel(Label() + " screen " + std::to_string(g_Graphics.screen_color_bits) + " bits");
    Report(state, samples);
    ShutDownLibrary();
}

// The host alone: a 640x480 frame handed to PresentFrame, whole or with one box changed.
void HostPresentFrame(benchmark::State& state) {
    const bool full_screen = state.range(0) != 0;
    const int content = static_cast<int>(state.range(1));
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    host::Host& h = host::GetHost();
    host::WindowDesc desc;
    desc.title_utf8 = "present";
    desc.width = kWidth;
    desc.height = kHeight;
    desc.visible = true;
    const int id = h.CreateWindow(desc);
    if (id == 0) {
        state.SkipWithError("no window");
        return;
    }
    const host::DisplayMode vga{kWidth, kHeight, 32, 0};
    if (full_screen && !h.SetDisplayMode(&vga)) {
        state.SkipWithError("no 640x480 mode");
        h.DestroyWindow(id);
        return;
    }
    std::vector<uint32_t> frame(kWidth * kHeight, 0x102040);
    host::Event e;
    for (int i = 0; i < 10; ++i) {
        h.PresentFrame(id, frame.data(), kWidth, kHeight, kWidth);
        while (h.PollEvent(e)) {
        }
    }
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        ++i;
        if (content == kWhole) {
            std::fill(frame.begin(), frame.end(), static_cast<uint32_t>(i * 0x030507) & 0xFFFFFF);
        } else {
            const int x = (i * 8) % (kWidth - 64), y = (i * 5) % (kHeight - 64);
            for (int r = 0; r < 64; ++r)
                std::fill_n(frame.begin() + (y + r) * kWidth + x, 64, 0xFF0000u | (i & 255) << 8);
        }
        while (h.PollEvent(e)) {
        }
        const double t0 = NowMicros();
        h.PresentFrame(id, frame.data(), kWidth, kHeight, kWidth);
        const double t = NowMicros() - t0;
        state.SetIterationTime(t / 1e6);
        samples.push_back(t);
    }
    state.SetLabel(Label());
    Report(state, samples);
    if (full_screen) h.SetDisplayMode(nullptr);
    h.DestroyWindow(id);
}

// Pumps as a game loop that draws on the front screen calls them, one a millisecond, for three
// seconds; the window timer presents every 32 ms from inside them. Arg: full screen.
void PumpOnFrontScreen(benchmark::State& state) {
    if (!Start(32, state.range(0) != 0, true)) {
        state.SkipWithError("the library did not start");
        return;
    }
    SelectDrawTarget(-4);
    Pump(20);
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        if (i++ % 32 == 0) {
            DrawRectangle(0, 0, kWidth, kHeight, MakeColorValue(i & 255, 64, 0), 1);
            FinishDrawing();
        }
        const double t0 = NowMicros();
        PumpWindowMessages();
        const double t = NowMicros() - t0;
        state.SetIterationTime(t / 1e6);
        samples.push_back(t);
        usleep(1000);
    }
    state.SetLabel(Label());
    Report(state, samples);
    ShutDownLibrary();
}

// Pumps back to back with nothing pending, as the game's screens pump between the tiles and
// pictures of one frame. Arg: full screen.
void PumpWithNothingPending(benchmark::State& state) {
    if (!Start(32, state.range(0) != 0, true)) {
        state.SkipWithError("the library did not start");
        return;
    }
    SelectDrawTarget(-2);
    Pump(20);
    std::vector<double> samples;
    for (auto _ : state) {
        const double t0 = NowMicros();
        PumpWindowMessages();
        const double t = NowMicros() - t0;
        state.SetIterationTime(t / 1e6);
        samples.push_back(t);
    }
    state.SetLabel(Label());
    Report(state, samples);
    ShutDownLibrary();
}

// A 16 ms wait and a pump, the game's frame step, with the front screen as draw target.
void WaitThenPump(benchmark::State& state) {
    if (!Start(32, state.range(0) != 0, true)) {
        state.SkipWithError("the library did not start");
        return;
    }
    SelectDrawTarget(-4);
    Pump(20);
    std::vector<double> samples;
    for (auto _ : state) {
        const double t0 = NowMicros();
        WaitMilliseconds(16);
        PumpWindowMessages();
        const double t = NowMicros() - t0;
        state.SetIterationTime(t / 1e6);
        samples.push_back(t);
    }
    state.SetLabel(Label());
    Report(state, samples);
    ShutDownLibrary();
}

}  // namespace

BENCHMARK(LibraryPresent)
    ->ArgNames({"bits", "full", "whole"})
    ->ArgsProduct({{16, 32}, {0, 1}, {kBox, kWhole}})
    ->Iterations(kPresents)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(HostPresentFrame)
    ->ArgNames({"full", "whole"})
    ->ArgsProduct({{0, 1}, {kBox, kWhole}})
    ->Iterations(kPresents)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PumpOnFrontScreen)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(PumpWithNothingPending)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(WaitThenPump)
    ->ArgName("full")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
