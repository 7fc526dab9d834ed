// Critical sections, events and the waits, including timed waits on the scripted clock.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/host/scripted_host.h"
#include "platform/win32/kernel/kernel.h"

namespace {

class KernelSync : public ::testing::Test {
  protected:
    void SetUp() override { host::ScriptedHost::Instance().Reset(); }
};

TEST_F(KernelSync, CriticalSectionIsRecursivePerThread) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));

    std::atomic<int> other_got_in{-1};
    auto try_from_other_thread = [&] {
        std::thread t([&] {
            BOOL in = TryEnterCriticalSection(&cs);
            if (in) LeaveCriticalSection(&cs);
            other_got_in = in;
        });
        t.join();
        return other_got_in.load();
    };
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(try_from_other_thread(), FALSE);  // still held once
    LeaveCriticalSection(&cs);
    EXPECT_EQ(try_from_other_thread(), TRUE);
    DeleteCriticalSection(&cs);
}

TEST_F(KernelSync, CriticalSectionBlocksOtherThreadsUntilLeft) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> released{false};
    std::atomic<bool> saw_release{false};
    EnterCriticalSection(&cs);
    std::thread t([&] {
        SetEvent(entered);
        EnterCriticalSection(&cs);
        saw_release = released.load();
        LeaveCriticalSection(&cs);
    });
    WaitForSingleObject(entered, INFINITE);
    usleep(20000);
    released = true;
    LeaveCriticalSection(&cs);
    t.join();
    EXPECT_TRUE(saw_release);
    DeleteCriticalSection(&cs);
    CloseHandle(entered);
}

TEST_F(KernelSync, ManualAndAutoResetEvents) {
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);
    EXPECT_NE(manual, automatic);
    // A manual event stays signalled through waits; an automatic one lets one wait through.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_TRUE(SetEvent(automatic));  // not counted
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
}

TEST_F(KernelSync, AutoResetEventWakesOneWaiterPerSet) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    for (int i = 1; i <= 3; ++i) {
        SetEvent(e);
        while (woken < i) usleep(100);
        usleep(5000);
        EXPECT_EQ(woken, i);
    }
    for (auto& t : waiters) t.join();
    CloseHandle(e);
}

TEST_F(KernelSync, WaitForAnyGivesTheLowestSignalledIndex) {
    HANDLE e[3];
    for (auto& h : e) h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(e[2]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);

    // Woken by a set from another thread.
    std::thread setter([&] {
        usleep(10000);
        SetEvent(e[0]);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    for (auto h : e) CloseHandle(h);
}

TEST_F(KernelSync, WaitForAllTakesNothingUntilEverythingIsSignalled) {
    HANDLE e[2] = {CreateEventA(nullptr, FALSE, TRUE, nullptr),
                   CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), WAIT_TIMEOUT);
    // The first event's signal was not consumed by the failed wait.
    EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
    SetEvent(e[0]);

    std::thread setter([&] {
        usleep(10000);
        SetEvent(e[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    // Both auto-reset events were taken together.
    EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    for (auto h : e) CloseHandle(h);
}

TEST_F(KernelSync, TimedWaitEndsOnTheHostClock) {
    auto& clock = host::ScriptedHost::Instance();
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    uint64_t before = clock.PeekMicroseconds();
    EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
    EXPECT_GE(clock.PeekMicroseconds() - before, 30000u);

    // Host time that passes elsewhere (another thread sleeping) ends the wait as well.
    clock.Reset();
    std::atomic<bool> stop{false};
    std::thread sleeper([&] {
        while (!stop) Sleep(1000);
    });
    EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_TIMEOUT);
    stop = true;
    sleeper.join();
    CloseHandle(e);
}

// The library's threads take turns on the scripted clock: a timed wait ends at the moment of the
// signal, on that clock, however long the threads take in real time.
TEST_F(KernelSync, TimedWaitIsWokenBySignal) {
    auto& clock = host::ScriptedHost::Instance();
    static HANDLE e;
    e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE setter = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            Sleep(10);
            usleep(20000);  // real time spent here moves nothing
            SetEvent(e);
            return 0;
        },
        nullptr, 0, nullptr);
    const uint64_t before = clock.PeekMicroseconds();
    EXPECT_EQ(WaitForSingleObject(e, 600000), WAIT_OBJECT_0);
    EXPECT_EQ(clock.PeekMicroseconds() - before, 10000u);
    EXPECT_EQ(WaitForSingleObject(setter, INFINITE), WAIT_OBJECT_0);
    CloseHandle(setter);
    CloseHandle(e);
}

// A thread that waits for another's signal with a time-out never times out because the other
// was slow in real time; two threads that sleep interleave by their wake times alone.
TEST_F(KernelSync, ThreadsTakeTurnsByTheirWakeTimes) {
    host::ScriptedHost::Instance();
    static std::vector<int> order;
    order.clear();
    auto sleeper = [](LPVOID p) -> DWORD {
        const int period = static_cast<int>(reinterpret_cast<intptr_t>(p));
        for (int i = 0; i < 4; ++i) {
            Sleep(period);
            usleep(period * 300);  // the slower thread in real time is the faster on the clock
            order.push_back(period);
        }
        return 0;
    };
    HANDLE t[2] = {CreateThread(nullptr, 0, sleeper, reinterpret_cast<LPVOID>(30), 0, nullptr),
                   CreateThread(nullptr, 0, sleeper, reinterpret_cast<LPVOID>(20), 0, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, t, TRUE, INFINITE), WAIT_OBJECT_0);
    // Wake times 20 30 40 60 60 80 90 120: at 60 the 30 ms thread was enrolled first.
    EXPECT_EQ(order, (std::vector<int>{20, 30, 20, 30, 20, 20, 30, 30}));
    for (HANDLE h : t) CloseHandle(h);
}

TEST_F(KernelSync, BadHandlesFail) {
    HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, INFINITE), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(uintptr_t{3})));

    HANDLE f = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE twice[2] = {f, f};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    CloseHandle(f);
}

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// The library's API lock makes 4096 events at once and keeps them for the whole run.
TEST_F(KernelSync, ThousandsOfEventsUseNoDescriptors) {
    int before = OpenDescriptors();
    std::vector<HANDLE> events(4096 * 2);
    for (auto& e : events) {
        e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(e, nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    SetEvent(events.back());
    EXPECT_EQ(WaitForSingleObject(events.back(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(events.front(), 0), WAIT_TIMEOUT);
    for (auto e : events) ASSERT_TRUE(CloseHandle(e));
    // Closed handles can be made again.
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
}

TEST_F(KernelSync, InterlockedOperations) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
    EXPECT_EQ(v, 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
    EXPECT_EQ(v, 1);

    LONG counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) InterlockedIncrement(&counter);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
