// Circles, ellipses and triangles drawn as row spans, beside one rectangle of about the same
// area, on the scripted host at 32 bits: on the device by default, on software surfaces with
// --software. Each iteration reads a pixel back, so the device's batch is drawn inside the time.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "library/doriz.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"

namespace {

uint32_t Ink() {
    return MakeColorValue(200, 120, 40);
}

template <class Draw>
void Run(benchmark::State& state, Draw draw) {
    for (auto _ : state) {
        draw();
        benchmark::DoNotOptimize(ReadScreenPixel(320, 240));
    }
}

void Rectangle(benchmark::State& state) {
    const int half = static_cast<int>(state.range(0));
    Run(state, [&] { DrawRectangle(320 - half, 240 - half, 320 + half, 240 + half, Ink(), 1); });
}

void Circle(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    Run(state, [&] { DrawCircleAt(320, 240, r, Ink(), 1); });
}

void CircleOutline(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    Run(state, [&] { DrawCircleAt(320, 240, r, Ink(), 0); });
}

void Ellipse(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    Run(state, [&] { DrawEllipseAt(320, 240, r, r / 2 + 1, Ink(), 1); });
}

void Triangle(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    Run(state, [&] { DrawTriangleAt(320, 240 - r, 320 + r, 240 + r, 320 - r, 240 + r, Ink(), 1); });
}

// The whole screen covered, the radius at the end of the int range.
void HugeCircle(benchmark::State& state) {
    Run(state, [] { DrawCircleAt(320, 240, INT_MAX, Ink(), 1); });
}

BENCHMARK(Rectangle)->Arg(8)->Arg(100)->Arg(240);
BENCHMARK(Circle)->Arg(8)->Arg(100)->Arg(240);
BENCHMARK(CircleOutline)->Arg(8)->Arg(100)->Arg(240);
BENCHMARK(Ellipse)->Arg(8)->Arg(100)->Arg(240);
BENCHMARK(Triangle)->Arg(8)->Arg(100)->Arg(240);
BENCHMARK(HugeCircle);

}  // namespace

int main(int argc, char** argv) {
    bool software = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--software") == 0)
            software = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    setenv("DORIZ_HOST", "scripted", 0);
    host::ScriptedHost::Instance().SetDesktop(1280, 1024, 32);
    if (software) host::SetSwitch("d3d9.fail.create_device", 1);
    ChangeWindowMode(1);
    if (StartUpLibrary() != 0) return 1;
    SelectDrawTarget(-2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutDownLibrary();
    return 0;
}
