/*
 * Serialises threads through one re-entrant lock kept in g_System, serving queued threads in order
 * of arrival. A thread that finds the lock taken queues with an event and sleeps; the unlock that
 * ends the outermost hold signals the head of the queue, which then takes the lock itself. A
 * critical section guards the owner, depth and queue, and is left before a thread sleeps.
 */
#include "library/system/api_lock.h"

#include <cstring>
#include <mutex>

#include "library/system/system_data.h"
#include "platform/win32/win32.h"

namespace {

// The lock's events and critical section are made on first use; two threads racing into
// that first use must not both make them.
std::mutex g_lock_setup;

void SetUpApiLock() {
    std::lock_guard<std::mutex> guard(g_lock_setup);
    ApiLock& lock = g_System.api_lock;
    if (lock.initialised) return;
    for (auto& entry : lock.queue) {
        entry.thread_id = 0;
        // Manual-reset and initially unsignalled: a signal stays until the woken thread resets it,
        // so one sent before the wait begins is not lost.
        entry.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    lock.depth = 0;
    lock.locked = 0;
    lock.owner = 0xFFFFFFFFu;
    lock.waiters = 0;
    InitializeCriticalSection(&lock.guard);
    lock.initialised = 1;
}

}  // namespace

void TearDownApiLock() {
    std::lock_guard<std::mutex> guard(g_lock_setup);
    ApiLock& lock = g_System.api_lock;
    if (!lock.initialised) return;
    // Lets a second teardown return at once and the next LockLibrary build everything again.
    lock.initialised = 0;
    for (auto& entry : lock.queue) {
        if (entry.event != nullptr) {
            CloseHandle(entry.event);
            entry.event = nullptr;
        }
    }
    DeleteCriticalSection(&lock.guard);
}

void LockLibrary() {
    SetUpApiLock();
    ApiLock& lock = g_System.api_lock;
    const uint32_t me = GetCurrentThreadId();
    for (;;) {
        EnterCriticalSection(&lock.guard);
        const int n = lock.waiters;
        bool take = false;
        if (!lock.locked) {
            if (n == 0 || lock.owner == me) {
                take = true;
            } else if (lock.queue[0].thread_id == me) {
                // Our turn: leave the queue, keeping its set of events intact.
                if (n > 1) {
                    // The freed event goes to the vacated last slot, so that no handle is lost or
                    // held twice: with A, B, C queued, A leaving gives B, C and then A's event.
                    HANDLE kept = lock.queue[0].event;
                    std::memmove(&lock.queue[0], &lock.queue[1], sizeof(ApiLockEntry) * (n - 1));
                    lock.queue[n - 1].event = kept;
                    lock.queue[n - 1].thread_id = 0;
                }
                lock.waiters = n - 1;
                take = true;
            }
        } else if (lock.owner == me) {
            take = true;
        }
        if (take) {
            // Each nested lock by the owner adds one, and needs its own UnlockLibrary.
            lock.depth += 1;
            lock.locked = 1;
            lock.owner = me;
            LeaveCriticalSection(&lock.guard);
            return;
        }
        if (n < kApiLockQueueSize) {
            lock.queue[n].thread_id = me;
            // Copied while guarded, because this thread's entry moves towards the front as others
            // leave.
            HANDLE event = lock.queue[n].event;
            lock.waiters = n + 1;
            LeaveCriticalSection(&lock.guard);
            WaitForSingleObject(event, INFINITE);
            ResetEvent(event);
        } else {
            LeaveCriticalSection(&lock.guard);
            // With the queue full there is no event to wait on, so the thread polls and holds no
            // place in the order.
            Sleep(1);
        }
    }
}

void UnlockLibrary() {
    ApiLock& lock = g_System.api_lock;
    if (!lock.initialised) return;
    EnterCriticalSection(&lock.guard);
    if (lock.depth <= 0) {  // not held: nothing to leave
        LeaveCriticalSection(&lock.guard);
        return;
    }
    HANDLE wake = nullptr;
    if (lock.depth == 1) {
        lock.locked = 0;
        lock.owner = 0xFFFFFFFFu;
        // The waiter stays queued until it runs; meanwhile a newcomer sees a non-empty queue and
        // lines up behind it.
        if (lock.waiters > 0) wake = lock.queue[0].event;
    }
    lock.depth -= 1;
    LeaveCriticalSection(&lock.guard);
    if (wake != nullptr) {
        SetEvent(wake);
        Sleep(0);
    }
}
