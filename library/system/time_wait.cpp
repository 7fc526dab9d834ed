#include "library/system/time_wait.h"

#include <atomic>

#include "library/system/keyboard_mouse.h"
#include "library/system/api_lock.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/upward_calls.h"
#include "platform/win32/win32.h"

namespace {

constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr int64_t kSpinMicros = 4000;

// Before start-up and after shut-down the multimedia timer is not loaded: the system's own
// tick keeps the clocks moving, so that a wait there still ends.
DWORD TickClock() {
    return g_System.winmm.timeGetTime ? g_System.winmm.timeGetTime() : GetTickCount();
}

// counter x 10^6 / frequency through a 128-bit product, so fast counters do not overflow.
uint64_t ScaleToMicros(uint64_t counter, uint64_t frequency) {
    uint8_t product[16];
    uint64_t quotient = 0;
    Mul64To128(&counter, &kMicrosPerSecond, product);
    Div128By64(product, &frequency, &quotient);
    return quotient;
}

// Where the library's threads take turns on a virtual clock, one that only reads the clock
// would keep the others (the stream refill) from ever running: a read that finds a new
// millisecond hands the turn to those whose wait has ended.
void LetWaitingThreadsRun(uint64_t now_us) {
    static std::atomic<uint64_t> last_ms{0};
    const uint64_t ms = now_us / 1000;
    if (last_ms.exchange(ms) != ms) SwitchToThread();
}

uint64_t CounterMicroseconds(int32_t use_cpu_clock) {
    if (g_System.tsc == 1 && use_cpu_clock == 1 && g_System.started)
        return ScaleToMicros(ReadTimeStampCounter(), g_System.cpu_clock);
    uint64_t frequency = g_System.performance_frequency;
    if (g_System.use_performance_counter == 0) {
        if (g_System.winmm.timeGetTime) return static_cast<uint64_t>(TickClock()) * 1000;
        // Without the multimedia timer the performance counter is the fine clock at hand; a
        // machine without one falls back on the system's millisecond tick.
        LARGE_INTEGER counter_frequency{};
        if (!QueryPerformanceFrequency(&counter_frequency) || counter_frequency.QuadPart <= 0)
            return static_cast<uint64_t>(TickClock()) * 1000;
        frequency = static_cast<uint64_t>(counter_frequency.QuadPart);
    }
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return ScaleToMicros(static_cast<uint64_t>(counter.QuadPart), frequency);
}

// On one processor only the pump refills the streams, so a program that only reads the clock
// would starve them: its read serves them once a millisecond. Only the program's own reads do,
// on the main thread and outside the library's lock, where no library state is half changed.
void ServeStreamsFromProgramRead(uint64_t now_us) {
    thread_local bool serving = false;
    static std::atomic<uint64_t> last_ms{0};
    const SystemDataBlock& s = g_System;
    void (*serve)() = g_UpwardCalls.serve_sound;
    if (serving || serve == nullptr || !s.started || s.processor_count > 1) return;
    if (GetCurrentThreadId() != s.main_thread_id) return;
    if (s.api_lock.locked && s.api_lock.owner == GetCurrentThreadId()) return;
    const uint64_t ms = now_us / 1000;
    if (last_ms.exchange(ms) == ms) return;
    serving = true;
    LockLibrary();
    serve();
    UnlockLibrary();
    serving = false;
}

}  // namespace

int32_t ReadTickMilliseconds() {
    const DWORD tick = TickClock();
    LetWaitingThreadsRun(uint64_t{tick} * 1000);
    return static_cast<int32_t>(tick & 0x7FFFFFFFu);
}

uint64_t ReadTickMicroseconds(int32_t use_cpu_clock) {
    const uint64_t now = CounterMicroseconds(use_cpu_clock);
    LetWaitingThreadsRun(now);
    return now;
}

int32_t GetTickMilliseconds() {
    const int32_t now = ReadTickMilliseconds();
    ServeStreamsFromProgramRead(static_cast<uint64_t>(now) * 1000);
    return now;
}

uint64_t GetTickMicroseconds(int32_t use_cpu_clock) {
    const uint64_t now = ReadTickMicroseconds(use_cpu_clock);
    ServeStreamsFromProgramRead(now);
    return now;
}

int GetLocalDateTime(DateRecord* out) {
    if (out == nullptr) return LogNullArgument("日付の格納先", "GetLocalDateTime");
    SYSTEMTIME now{};
    GetLocalTime(&now);
    out->year = now.wYear;
    out->month = now.wMonth;
    out->day = now.wDay;
    out->hour = now.wHour;
    out->minute = now.wMinute;
    out->second = now.wSecond;
    return 0;
}

int WaitMilliseconds(int32_t milliseconds) {
    if (milliseconds < 0) return 0;
    // Taken in 64 bits: long waits would wrap a 32-bit product and end at once.
    const int64_t span = static_cast<int64_t>(milliseconds) * 1000;
    const uint64_t start = ReadTickMicroseconds(0);
    const uint64_t end = start + static_cast<uint64_t>(span);
    // Every wait pumps at least once: on one processor the pump is what refills the streams.
    // Once the pump fails the wait still sleeps: a spin for the whole wait would burn a core.
    bool pumping = PumpWindowMessages() == 0;
    if (span > kSpinMicros) {
        while (ReadTickMicroseconds(0) < end - kSpinMicros) {
            Sleep(1);
            if (pumping) pumping = PumpWindowMessages() == 0;
        }
    }
    // The spin lets other threads that are ready run: on a host whose threads take turns on a
    // virtual clock, a spin alone would hold the refill thread off until the wait ends.
    while (ReadTickMicroseconds(0) < end) SwitchToThread();
    return 0;
}

int WaitForAnyKey() {
    // Without the library's window no key reaches it.
    if (!g_System.started && !g_System.quit)
        return WriteLog("WaitForAnyKey: ライブラリの初期化前です\n");
    while (PumpWindowMessages() == 0) {
        if (PollAnyInput(7) == 0) break;
        Sleep(1);
    }
    if (PumpWindowMessages() != 0) return 0;
    int value = 0;
    for (;;) {
        value = PollAnyInput(7);
        if (value != 0) break;
        Sleep(1);
        if (PumpWindowMessages() != 0) break;
    }
    return value;
}
