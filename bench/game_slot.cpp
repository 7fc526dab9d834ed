// The slot machine: the CPU time of one pass of the reel loop (three reels, the fourth reel
// and the notice lamp drawn, without the pass's wait) on the software device at 16 bits, the
// time of one lottery, and the full lottery simulation: 10 million draws per setting and QZ
// stock state against the closed form of the thresholds (a case fails beyond 5 deviations).
//
// Usage: bench_game_slot [--data DIR] [benchmark flags]
//   --data DIR   run in the game's data directory (CG.DXA ...); else in the current one
// The host is DORIZ_HOST's (sdl by default; SDL_VIDEODRIVER=dummy runs it without a screen).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "game/fourth_reel.h"
#include "game/game_random.h"
#include "game/lottery.h"
#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/slot_controls.h"
#include "game/slot_counters.h"
#include "game/slot_screen.h"
#include "game/title_screen.h"
#include "library/doriz.h"
#include "library/graphics/device_formats.h"
#include "tests/game/lottery_frequencies.h"

namespace {

SlotScreen g_slot;
PlayerRecord g_record{};
int32_t g_windowMode = 0;

// One reel-loop pass of a normal game with everything moving: the fourth reel running, the
// three reels spinning, the keys read, the lit lamp pulsing.
void ReelLoopPass(benchmark::State& state) {
    SlotScreen& s = g_slot;
    SelectDrawTarget(-4);
    for (auto _ : state) {
        StepFourthReel(s.machine);
        DrawFourthReel(s);
        AdvanceSpinningReels(s);
        ReadStopKeys(s);
        WrapReelPositions(s);
        PulseNoticeLamp(s, s.lamp, {3, LampTint::kGrey, true, false});
        SetBlendState(0, 0);
        PumpWindowMessages();
        if (s.machine.fourthReelX <= -792 || s.machine.fourthReelX >= 458)
            s.machine.fourthReelX = 208;
    }
}

void OneLottery(benchmark::State& state) {
    SetGameRandomSource(&game_test::SimulationDraw);
    MachineState start = FreshMachineState(9);
    start.setting = 4;
    for (auto _ : state) {
        MachineState m = start;
        MachineExtraState x{};
        benchmark::DoNotOptimize(RunGameLottery(m, x, false));
    }
    SetGameRandomSource(nullptr);
}

void LotterySimulation(benchmark::State& state) {
    const int32_t setting = static_cast<int32_t>(state.range(0));
    const int32_t qzStock = static_cast<int32_t>(state.range(1));
    constexpr int64_t kDraws = 10'000'000;
    double worst = 0;
    for (auto _ : state) {
        const game_test::RoleFrequencies counted =
            game_test::Simulate(setting, qzStock, kDraws, 1000 + setting * 10 + qzStock);
        worst = game_test::WorstDeviation(counted, game_test::ClosedForm(setting, qzStock), kDraws);
    }
    state.counters["worst_sd"] = worst;
    if (worst >= 5.0)
        state.SkipWithError("a frequency lies 5 deviations or more from the closed form");
}

}  // namespace

BENCHMARK(ReelLoopPass)->Unit(benchmark::kMillisecond);
BENCHMARK(OneLottery);
BENCHMARK(LotterySimulation)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6}, {1, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) {
                std::perror(argv[i]);
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    SetWindowTitleText("Tarvolo K720+QZ ルヴェナ～ゾルメキ");
    if (StartUpLibrary() == -1) {
        std::fprintf(stderr, "the library did not start\n");
        return 1;
    }
    ApplyScreenMode(g_windowMode);  // full screen at 640x480, 16 bits, as the game starts
    PumpWindowMessages();
    std::printf("screen: %d bits\n", GetColorBitDepth());
    NewPlayerRecord(&g_record);
    ResetSlotScreen(&g_slot, 0, &g_record, &g_windowMode);
    LoadSlotPictures(g_slot);
    for (int32_t& state : g_slot.reelRunState) state = kReelSpinning;
    g_slot.machine.fourthReelAction = kFourthRunning;
    g_slot.machine.fourthReelLamp = 1;
    g_slot.machine.noticeLamp = kNoticeLampLit;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutDownLibrary();
    return 0;
}
