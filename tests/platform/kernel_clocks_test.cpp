// Clocks, sleeps and multimedia timers over the scripted host's virtual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "platform/host/scripted_host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/winmm/winmm.h"

namespace {

// The scripted host is one instance shared by the whole process, so it is reset before each test;
// otherwise the exact tick values below would depend on which tests ran first.
class KernelClocks : public ::testing::Test {
  protected:
    void SetUp() override { clock().Reset(); }
    static host::ScriptedHost& clock() { return host::ScriptedHost::Instance(); }
};

TEST_F(KernelClocks, CountersFollowTheHostClock) {
    clock().AdvanceMicroseconds(1234567);
    LARGE_INTEGER f, c;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    ASSERT_TRUE(QueryPerformanceCounter(&c));
    // Counter ticks over the frequency give the host's seconds (each read moves it by 1 us).
    EXPECT_NEAR(static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart), 1.234567, 1e-5);
    // 1234567 us is 1234.567 ms, and the fraction is dropped. The few microseconds added by
    // earlier reads stay well short of the 433 us that would turn it into 1235.
    EXPECT_EQ(timeGetTime(), 1234u);
    EXPECT_EQ(GetTickCount(), 1234u);
}

TEST_F(KernelClocks, MillisecondTickWrapsAt32Bits) {
    // 2^32 ms written in microseconds, plus 5 ms: the full count is 4294967301 ms, and its low 32
    // bits are 5.
    clock().AdvanceMicroseconds((uint64_t{1} << 32) * 1000 + 5000);
    EXPECT_EQ(timeGetTime(), 5u);
}

TEST_F(KernelClocks, SleepAdvancesTheHostClock) {
    uint64_t before = clock().PeekMicroseconds();
    Sleep(250);
    EXPECT_GE(clock().PeekMicroseconds() - before, 250000u);
    before = clock().PeekMicroseconds();
    Sleep(0);
    // A zero sleep may still cost a little virtual time, but it must not be rounded up to a whole
    // millisecond.
    EXPECT_LT(clock().PeekMicroseconds() - before, 1000u);
}

TEST_F(KernelClocks, LocalTimeIsTheHostDate) {
    clock().SetLocalDate(2010, 1, 2, 3, 4, 5);
    SYSTEMTIME t;
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2010);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 2);
    EXPECT_EQ(t.wHour, 3);
    EXPECT_EQ(t.wMinute, 4);
    EXPECT_EQ(t.wSecond, 5);
    EXPECT_EQ(t.wDayOfWeek, 6);  // a Saturday
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    // Only the year and the minute are compared, because the hour depends on the time zone. A
    // whole-hour offset from 03:04 on 2 January changes neither of them.
    EXPECT_EQ(utc.wYear, 2010);
    EXPECT_EQ(utc.wMinute, 4);
}

TEST_F(KernelClocks, TimerPeriods) {
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(caps.wPeriodMax, 1000000u);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOCANDO);  // more ends than begins
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    // Four bytes cannot hold the two UINT fields of TIMECAPS, so the size is refused.
    EXPECT_EQ(timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);
}

// Atomic because callbacks add to it on the timer thread while the test thread reads it.
std::atomic<int> g_calls;
void CALLBACK CountCall(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    // Adding the user value instead of 1 also checks that it reaches the callback: with 7, one
    // call gives 7 and two give 14.
    g_calls += static_cast<int>(user);
}

// Sleeps on the host clock in 1 ms steps until `done`. The virtual sleeps take no real
// time, so each step also waits a little in real time for the timer thread to look.
template <class Done>
bool SleepUntil(Done done) {
    // The limit makes a timer that never fires fail the test instead of hanging it: 20000 steps
    // are 20 s of virtual time and at least 4 s of real time.
    for (int i = 0; i < 20000 && !done(); ++i) {
        Sleep(1);
        usleep(200);
    }
    return done();
}

TEST_F(KernelClocks, PeriodicTimerFiresAsTheHostClockMovesUntilKilled) {
    g_calls = 0;
    UINT id = timeSetEvent(10, 1, CountCall, 1, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(SleepUntil([] { return g_calls >= 3; }));
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // Read only after timeKillEvent has returned, so the comparison below also fails if a callback
    // still runs after the kill.
    int after_kill = g_calls;
    Sleep(100);
    EXPECT_EQ(g_calls, after_kill);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST_F(KernelClocks, OneShotTimerFiresOnceAndEndsItself) {
    g_calls = 0;
    UINT id = timeSetEvent(5, 1, CountCall, 7, TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(SleepUntil([] { return g_calls != 0; }));
    Sleep(50);
    EXPECT_EQ(g_calls, 7);
    // Let the timer thread take itself out of the table.
    for (int i = 0; i < 1000 && timeKillEvent(id) == TIMERR_NOERROR; ++i) Sleep(1);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

std::atomic<UINT> g_self_id;
void CALLBACK KillSelf(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    // The timer can fire before timeSetEvent's result has been stored, so the callback spins until
    // the id is there. This relies on the test setting g_self_id to 0 before it starts the timer.
    while (g_self_id == 0) {
    }
    EXPECT_EQ(id, g_self_id.load());
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    // Counted last, so the waiting test goes on only when the kill has already returned.
    ++g_calls;
}

TEST_F(KernelClocks, CallbackMayKillItsOwnTimer) {
    g_calls = 0;
    g_self_id = 0;
    g_self_id = timeSetEvent(2, 1, KillSelf, 0, TIME_PERIODIC);
    ASSERT_NE(g_self_id.load(), 0u);
    EXPECT_TRUE(SleepUntil([] { return g_calls != 0; }));
    Sleep(50);
    // At a period of 2 ms, the 50 ms sleep leaves room for some 25 more calls, so a count of 1
    // shows that the kill took effect.
    EXPECT_EQ(g_calls, 1);
}

TEST_F(KernelClocks, EventTimerSetsTheEvent) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // With TIME_CALLBACK_EVENT_SET the callback argument carries an event handle, which is set
    // when the timer is due and not called as a function.
    UINT id = timeSetEvent(20, 1, reinterpret_cast<LPTIMECALLBACK>(e), 0,
                           TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST_F(KernelClocks, TimerRefusesDelaysOutsideThePeriods) {
    EXPECT_EQ(timeSetEvent(0, 1, CountCall, 0, TIME_PERIODIC), 0u);
    // One past the wPeriodMax of 1000000 that timeGetDevCaps reports, as 0 above is one below
    // wPeriodMin.
    EXPECT_EQ(timeSetEvent(1000001, 1, CountCall, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_PERIODIC), 0u);
}

}  // namespace
