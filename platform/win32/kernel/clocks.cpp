/*
 * Gives the Win32 time calls their values from the host's clocks, so that the counter, the tick
 * count and sleeps all follow the same microsecond time. Sleeping and yielding go through the
 * turn-taking code first and fall back on the system scheduler where that applies. The calendar
 * calls start from the host's local time, and GetSystemTime builds on GetLocalTime to derive UTC.
 * Nothing is stored between calls.
 */
#include <sched.h>

#include <ctime>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/turns.h"

namespace {

// Performance-counter ticks per host microsecond.
constexpr int64_t kCounterTicksPerMicrosecond = 10;

}  // namespace

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    // This must use the same factor as the counter: 10 * 1000000 is 10000000 ticks a second, so
    // 2500 microseconds read as 25000 ticks.
    lpFrequency->QuadPart = kCounterTicksPerMicrosecond * 1000000;
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    lpPerformanceCount->QuadPart =
        static_cast<LONGLONG>(host::GetHost().NowMicroseconds()) * kCounterTicksPerMicrosecond;
    return TRUE;
}

uint64_t ReadTimeStampCounter() {
    return host::GetHost().TimeStampCounter();
}

DWORD WINAPI GetTickCount() {
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return static_cast<DWORD>(host::GetHost().NowMicroseconds() / 1000);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        // INFINITE never returns: it sleeps in slices of one hour. The 64-bit factor, here and
        // below, keeps the product from overflowing 32 bits, which a sleep above 4294967 ms would
        // do.
        for (;;) win32::SleepOnHostClock(uint64_t{1000} * 1000 * 3600);
    }
    // Sleep(0) too gives the others their turn on a virtual clock.
    win32::SleepOnHostClock(uint64_t{dwMilliseconds} * 1000);
    if (dwMilliseconds == 0) sched_yield();
}

BOOL WINAPI SwitchToThread() {
    // Only a thread that takes turns can learn whether another one ran. For the others sched_yield
    // gives no such answer, so FALSE is returned.
    if (win32::CurrentParticipant() != nullptr) return win32::LetDueOthersRun() ? TRUE : FALSE;
    sched_yield();
    return FALSE;
}

void WINAPI GetLocalTime(SYSTEMTIME* lpSystemTime) {
    int year, month, day, hour, minute, second, millisecond, weekday;
    host::GetHost().LocalTime(year, month, day, hour, minute, second, millisecond, weekday);
    *lpSystemTime = {static_cast<WORD>(year),    static_cast<WORD>(month),
                     static_cast<WORD>(weekday), static_cast<WORD>(day),
                     static_cast<WORD>(hour),    static_cast<WORD>(minute),
                     static_cast<WORD>(second),  static_cast<WORD>(millisecond)};
}

void WINAPI GetSystemTime(SYSTEMTIME* lpSystemTime) {
    // The host gives local time only; the machine's time zone turns it into UTC.
    SYSTEMTIME local;
    GetLocalTime(&local);
    std::tm tm{};
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    // A negative value lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    std::tm utc{};
    // The whole date is taken from the UTC result because it may differ: 08:00 on 1 January at
    // UTC+9 is 23:00 on 31 December. Milliseconds carry over, as time_t holds whole seconds here.
    gmtime_r(&t, &utc);
    *lpSystemTime = {static_cast<WORD>(utc.tm_year + 1900), static_cast<WORD>(utc.tm_mon + 1),
                     static_cast<WORD>(utc.tm_wday),        static_cast<WORD>(utc.tm_mday),
                     static_cast<WORD>(utc.tm_hour),        static_cast<WORD>(utc.tm_min),
                     static_cast<WORD>(utc.tm_sec),         local.wMilliseconds};
}
