// The game's menus: the time from the start of the program to the title screen's first present,
// and the CPU time of one frame of the title, the day menu and the shop without their waits.
//
// Usage: bench_game_frames [--data DIR] [--full-screen] [benchmark flags]
//   --data DIR      run in the game's data directory (CG.DXA ...); else in the current one
//   --full-screen   start as kidou.dat's full screen does, instead of in a window
// The host is DORIZ_HOST's (sdl by default; SDL_VIDEODRIVER=dummy runs it without a screen).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/day_menu.h"
#include "game/player_record.h"
#include "game/shop.h"
#include "game/title_screen.h"
#include "library/doriz.h"

namespace {

TitleScreen g_title{};
DayMenuGraphs g_dayMenu{};
int32_t g_banners[kEventBannerCount];
PlayerRecord g_record{};
ShopScreen g_shop{};

double NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The start of WinMain up to the first present of the title: window, library, screen mode,
// the title's pictures and its first frame. Prints the time of each step.
double StartToFirstTitlePresent(int32_t windowMode) {
    const double start = NowMs();
    double mark = start;
    auto step = [&mark](const char* what) {
        const double now = NowMs();
        std::printf("  %-34s %8.1f ms\n", what, now - mark);
        mark = now;
    };
    SetWindowTitleText("Tarvolo K720+QZ ルヴェナ～ゾルメキ");
    if (StartUpLibrary() == -1) return -1;
    step("StartUpLibrary");
    ApplyScreenMode(windowMode);
    step("screen mode");
    PumpWindowMessages();
    SetClipRect(0, 0, 640, 480);
    SetDrawFilterMode(0);
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    LoadTitleGraphs(&g_title);
    step("title pictures (60 ms of waits)");
    g_title.item = kTitleStart;
    SelectDrawTarget(-2);
    DrawTitleFrame(&g_title);
    step("first frame and present");
    return NowMs() - start;
}

void TitleFrame(benchmark::State& state) {
    SelectDrawTarget(-2);
    for (auto _ : state) DrawTitleFrame(&g_title);
}

// The part of every title frame that the library's drawing sets: the black fill of the back
// screen and the present.
void FillAndPresent(benchmark::State& state) {
    SelectDrawTarget(-2);
    for (auto _ : state) {
        DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
        PresentBackScreen();
    }
}

void DayMenuFrame(benchmark::State& state) {
    SelectDrawTarget(-4);
    for (auto _ : state) DrawDayMenuFrame(g_dayMenu, g_record, kEntryPlay);
}

void ShopFrame(benchmark::State& state) {
    SelectDrawTarget(-2);
    for (auto _ : state) DrawShopFrame(&g_shop);
}

}  // namespace

BENCHMARK(TitleFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(FillAndPresent)->Unit(benchmark::kMillisecond);
BENCHMARK(DayMenuFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(ShopFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<char*> args;
    int32_t windowMode = 1;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) {
                std::perror(argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--full-screen") == 0) {
            windowMode = 0;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    const double startup = StartToFirstTitlePresent(windowMode);
    if (startup < 0) {
        std::fprintf(stderr, "the library did not start\n");
        return 1;
    }
    std::printf("start to the title's first present: %.1f ms (%s)\n", startup,
                windowMode ? "window" : "full screen");

    NewPlayerRecord(&g_record);
    g_dayMenu.bannerGraphs = g_banners;
    LoadDayMenuGraphs(&g_dayMenu);
    LoadShopGraphs(&g_shop);
    g_shop.row = kShopRowMallet;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutDownLibrary();
    return 0;
}
