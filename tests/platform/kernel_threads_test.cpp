// Threads: start, exit codes, suspension, ids, priorities and the thread-local last error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/win32/kernel/kernel.h"

namespace {

// Starts threads and checks what their handles report while they run, after they end and once the
// handle is closed. Thread bodies take their data through the pointer parameter or from statics,
// and the value they return is read back as the exit code; here the parameter itself is that
// value. Manual-reset events hold a thread at a known point, and a wait on its handle comes before
// its results are read. The last tests cover what belongs to each thread: its id, priority and
// last error.
DWORD WINAPI ReturnParameter(LPVOID p) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}

TEST(KernelThreads, ExitCodeIsStillActiveUntilTheThreadReturns) {
    // Lives on the test's stack, so the test must not return before the thread has ended; the
    // infinite wait below sees to that.
    struct Shared {
        HANDLE go;
        DWORD id_inside = 0;
    } shared{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Shared*>(p);
            s->id_inside = GetCurrentThreadId();
            WaitForSingleObject(s->go, INFINITE);
            return 42;
        },
        &shared, 0, &id);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    // The thread cannot have returned yet, as it is waiting for an event that is set only further
    // down.
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    SetEvent(shared.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    // Safe to compare only now: the thread wrote id_inside before it ended, and the wait has seen
    // it end.
    EXPECT_EQ(shared.id_inside, id);
    EXPECT_TRUE(CloseHandle(t));
    CloseHandle(shared.go);
}

// Sets its flag when destroyed, which shows whether the stack of a thread that ends early is
// unwound.
struct Unwound {
    std::atomic<bool>* flag;
    ~Unwound() { *flag = true; }
};

TEST(KernelThreads, ExitThreadEndsTheThreadWithItsCodeAndUnwinds) {
    // Static because a lambda passed as a thread function can capture nothing. Statics keep their
    // values between runs, so they are set anew first.
    static std::atomic<bool> unwound, after_exit;
    unwound = after_exit = false;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            Unwound guard{&unwound};
            // The exit code must be this 7, not the 1 below, and the guard's destructor must still
            // run.
            ExitThread(7);
            after_exit = true;
            return 1;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(after_exit);
    CloseHandle(t);
}

TEST(KernelThreads, SuspendedThreadStartsOnResume) {
    static std::atomic<bool> ran;
    ran = false;
    HANDLE t = CreateThread(
        nullptr, 64 * 1024,
        [](LPVOID) -> DWORD {
            ran = true;
            return 3;
        },
        nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    // The time-out shows that the thread has not ended, and the flag that its body has not begun.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    // ResumeThread gives the suspend count from before the call: 1 for a thread created suspended,
    // and 0 below, once it has run and finished.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ResumeThread(t), 0u);
    // The priority set before the thread ever ran can still be read after it has ended.
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    CloseHandle(t);
}

TEST(KernelThreads, HandleOutlivesThreadAndThreadOutlivesHandle) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static std::atomic<bool> finished;
    finished = false;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
            finished = true;
            return 0;
        },
        go, 0, nullptr);
    // The event is not set yet, so the thread is certainly still alive when its only handle is
    // closed.
    ASSERT_TRUE(CloseHandle(t));  // the thread runs on without its handle
    SetEvent(go);
    while (!finished) Sleep(0);
    // The event may go only after the flag is seen, since by then the thread has come out of its
    // wait on it.
    CloseHandle(go);

    HANDLE done =
        CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(9), 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(done, &code));
    EXPECT_EQ(code, 9u);
    CloseHandle(done);
    EXPECT_FALSE(GetExitCodeThread(done, &code));
}

TEST(KernelThreads, WaitForSeveralThreads) {
    HANDLE t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t(i)), 0,
                            nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < 3; ++i) {
        // Starts at 99 because 0 is the first thread's real exit code, and a failed call would
        // otherwise pass for it.
        DWORD code = 99;
        GetExitCodeThread(t[i], &code);
        EXPECT_EQ(code, static_cast<DWORD>(i));
        // A finished thread stays signalled.
        EXPECT_EQ(WaitForSingleObject(t[i], 0), WAIT_OBJECT_0);
        CloseHandle(t[i]);
    }
}

TEST(KernelThreads, ThreadIdsAreSmallStableAndDistinct) {
    DWORD main_id = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), main_id);
    std::set<DWORD> ids{main_id};
    for (int i = 0; i < 8; ++i) {
        DWORD id = 0;
        // Each thread is joined before the next one starts, so the nine distinct ids (the main one
        // and eight more) also show that an ended thread's id is not handed straight to the next.
        std::thread([&] { id = GetCurrentThreadId(); }).join();
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 9u);
    for (DWORD id : ids) {
        EXPECT_NE(id, 0u);
        EXPECT_LT(id, 0x10000u);
    }
}

TEST(KernelThreads, PrioritiesAreRecorded) {
    // Starts as the error value, so the normal priority must come from the call. The thread is a
    // plain std::thread, not one made by CreateThread.
    int fresh = THREAD_PRIORITY_ERROR_RETURN;
    std::thread([&] { fresh = GetThreadPriority(GetCurrentThread()); }).join();
    EXPECT_EQ(fresh, THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    // 7 is not an accepted priority: the call fails and the recorded value stays at highest.
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(uintptr_t{4000})),
              THREAD_PRIORITY_ERROR_RETURN);
    // Closing the current-thread handle succeeds and changes nothing, as the next line goes on
    // using it.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    // Puts the test runner's own thread back to normal for the tests that follow.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST(KernelThreads, LastErrorBelongsToEachThread) {
    SetLastError(1234);
    DWORD seen = 0;
    // The new thread starts with 0 and not the 1234 set here, and the 5 it sets does not come back
    // to this thread.
    std::thread([&] {
        seen = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
