/*
 * Provides Windows threads on top of detached pthreads. CreateThread makes a ThreadObject shared
 * by its handle and the running thread; ThreadMain holds the new thread back until it may start,
 * runs the start routine, and lets FinishOnExit publish the exit code and wake the waiters. The
 * changing state of a thread is guarded by WaitMutex(), and changes that waiters look for are
 * announced through WaitCondition(). On a virtual clock a thread is also a member of the round of
 * turns, from before its pthread exists until it finishes.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/thread_priority.h"
#include "platform/win32/kernel/turns.h"
#include "platform/win32/kernel/waitable.h"

namespace win32 {
namespace {

// Handed out in the order threads first need one; 0 and 0xFFFFFFFF mean "no thread" to the
// library, and the counter never gets near the latter.
std::atomic<DWORD> g_next_thread_id{1};

// What handles refer to and waits look at. It becomes signalled when the thread finishes and stays
// so, since nothing sets `finished` back.
class ThreadObject : public Waitable {
  public:
    ThreadObject(DWORD id, LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
        : id(id), start(start), parameter(parameter), suspend_count(suspended ? 1 : 0) {}
    bool SignalledLocked() const override { return finished; }

    const DWORD id;
    const LPTHREAD_START_ROUTINE start;
    const LPVOID parameter;
    // Guarded by WaitMutex().
    Participant* turn = nullptr;  // its place in the round on a virtual clock
    // Starts at 1 for CREATE_SUSPENDED, else 0. Only ResumeThread lowers it, and it matters only
    // before the start routine runs.
    DWORD suspend_count;
    bool finished = false;
    DWORD exit_code = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    pthread_t pthread{};  // valid while not finished
};

thread_local DWORD t_thread_id = 0;
// A plain pointer is enough: the FinishOnExit in ThreadMain owns a reference for as long as the
// thread's own code runs.
thread_local ThreadObject* t_self = nullptr;           // null on threads not made by CreateThread
thread_local int t_priority = THREAD_PRIORITY_NORMAL;  // for those threads
thread_local DWORD* t_exit_code = nullptr;             // where ExitThread leaves its code

// Marks the thread finished however it ends: by returning or by ExitThread, whose unwinding
// runs this destructor.
struct FinishOnExit {
    std::shared_ptr<ThreadObject> self;
    DWORD code = 0;
    ~FinishOnExit() {
        {
            std::unique_lock<std::mutex> lock(WaitMutex());
            self->exit_code = code;
            self->finished = true;
            // Leaving comes after `finished` is set, because it may choose the next thread to run,
            // and a member waiting for this one must already be seen as ready. LeaveLocked deletes
            // the participant, hence the cleared pointer.
            if (self->turn != nullptr) LeaveLocked(lock, self->turn);
            self->turn = nullptr;
        }
        WaitCondition().notify_all();
    }
};

void* ThreadMain(void* arg) {
    auto* owned = static_cast<std::shared_ptr<ThreadObject>*>(arg);
    // Takes the reference out of the heap box CreateThread passed, so only the empty box is
    // deleted. From here on, the destructor reports the end of the thread.
    FinishOnExit finish{std::move(*owned)};
    delete owned;
    ThreadObject* self = finish.self.get();
    t_thread_id = self->id;
    t_self = self;
    t_exit_code = &finish.code;
    {
        std::unique_lock<std::mutex> lock(WaitMutex());
        // With a turn, suspension is checked by the condition CreateThread gave to EnrolLocked;
        // without one, the thread waits here for ResumeThread itself.
        if (self->turn != nullptr) {
            BindToThisThread(self->turn);
            AwaitFirstTurnLocked(lock, self->turn);
        } else {
            WaitCondition().wait(lock, [self] { return self->suspend_count == 0; });
        }
    }
    // ExitThread does not come back here; it writes finish.code through t_exit_code instead.
    finish.code = self->start(self->parameter);
    return nullptr;
}

// Accepts the two extremes and the run from LOWEST to HIGHEST; values in the gaps between them are
// refused.
bool IsPriority(int p) {
    return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL ||
           (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST);
}

}  // namespace
}  // namespace win32

using win32::ThreadObject;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread =
        std::make_shared<ThreadObject>(win32::g_next_thread_id++, lpStartAddress, lpParameter,
                                       (dwCreationFlags & CREATE_SUSPENDED) != 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads: their end is seen through `finished`, and the system reclaims a
    // detached thread by itself.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0)
        pthread_attr_setstacksize(&attr, std::max<SIZE_T>(dwStackSize, PTHREAD_STACK_MIN));
    // A pthread takes one raw pointer, so the reference travels in a heap box. ThreadMain frees it
    // once the thread starts; the failure path below frees it otherwise.
    auto* arg = new std::shared_ptr<ThreadObject>(thread);
    // On a virtual clock the thread takes turns from its start; its maker is in the round too.
    if (win32::TurnsTaken()) {
        // Must come before the lock, as CurrentParticipant may take WaitMutex() itself.
        win32::CurrentParticipant();
        std::unique_lock<std::mutex> lock(win32::WaitMutex());
        ThreadObject* raw = thread.get();
        // Enrolling before pthread_create makes the place in the round follow the order of
        // creation, not the moment the system starts the thread. The raw pointer holds because the
        // boxed reference outlives the wait for the first turn.
        thread->turn = win32::EnrolLocked(lock, [raw] { return raw->suspend_count == 0; });
    }
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, win32::ThreadMain, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Without this the round would keep a member that no thread stands behind, and could hand
        // it the turn for good.
        if (thread->turn != nullptr) {
            std::unique_lock<std::mutex> lock(win32::WaitMutex());
            win32::LeaveLocked(lock, thread->turn);
            thread->turn = nullptr;
        }
        delete arg;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->pthread = tid;
    if (lpThreadId != nullptr) *lpThreadId = thread->id;
    return win32::RegisterHandle(thread);
}

// Returns the count from before the call: 1 means the thread may now start, 0 that it was not
// suspended. 0xFFFFFFFF reports a bad handle.
DWORD WINAPI ResumeThread(HANDLE hThread) {
    std::shared_ptr<ThreadObject> thread;
    if (hThread != GetCurrentThread()) thread = win32::LookupHandleAs<ThreadObject>(hThread);
    if (thread == nullptr) {
        // The calling thread runs, so it is never suspended.
        if (hThread == GetCurrentThread()) return 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    DWORD previous;
    {
        std::lock_guard<std::mutex> lock(win32::WaitMutex());
        previous = thread->suspend_count;
        if (thread->suspend_count > 0) --thread->suspend_count;
    }
    win32::WaitCondition().notify_all();
    return previous;
}

DWORD WINAPI GetCurrentThreadId() {
    // Threads not made by CreateThread get their id here, at their first call, from the same
    // counter, so the ids do not clash.
    if (win32::t_thread_id == 0) win32::t_thread_id = win32::g_next_thread_id++;
    return win32::t_thread_id;
}

HANDLE WINAPI GetCurrentThread() {
    // A fixed value that stands for whichever thread uses it. The functions here compare against
    // it before looking a handle up.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (hThread == GetCurrentThread()) {
        if (lpExitCode != nullptr) *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto thread = win32::LookupHandleAs<ThreadObject>(hThread);
    if (thread == nullptr || lpExitCode == nullptr) {
        SetLastError(thread == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(win32::WaitMutex());
    *lpExitCode = thread->finished ? thread->exit_code : STILL_ACTIVE;
    return TRUE;
}

void WINAPI ExitThread(DWORD dwExitCode) {
    // Published by FinishOnExit once the stack is unwound.
    if (win32::t_exit_code != nullptr) *win32::t_exit_code = dwExitCode;
    // Ends the thread by unwinding its stack, so destructors in the frames above run too. Where
    // t_exit_code is null, the code is dropped.
    pthread_exit(nullptr);
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    if (!win32::IsPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ThreadObject> thread;
    if (hThread == GetCurrentThread()) {
        // Needs no lock: the calling thread is running, so its pthread is valid. The result is
        // ignored, and the requested priority is recorded even if Linux grants less.
        win32::ApplyHostThreadPriority(pthread_self(), nPriority);
        if (win32::t_self == nullptr) {
            win32::t_priority = nPriority;
            return TRUE;
        }
        std::lock_guard<std::mutex> lock(win32::WaitMutex());
        win32::t_self->priority = nPriority;
        return TRUE;
    }
    thread = win32::LookupHandleAs<ThreadObject>(hThread);
    if (thread == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Held, the lock keeps a thread that is ending from finishing, so its pthread stays valid.
    std::lock_guard<std::mutex> lock(win32::WaitMutex());
    if (!thread->finished) win32::ApplyHostThreadPriority(thread->pthread, nPriority);
    // Recorded for a finished thread too, though nothing is applied to it.
    thread->priority = nPriority;
    return TRUE;
}

// Answers with the priority last asked for, not with what Linux granted. `held` keeps a looked-up
// object alive while the plain pointer is in use.
int WINAPI GetThreadPriority(HANDLE hThread) {
    ThreadObject* thread = nullptr;
    std::shared_ptr<ThreadObject> held;
    if (hThread == GetCurrentThread()) {
        if (win32::t_self == nullptr) return win32::t_priority;
        thread = win32::t_self;
    } else {
        held = win32::LookupHandleAs<ThreadObject>(hThread);
        thread = held.get();
    }
    if (thread == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard<std::mutex> lock(win32::WaitMutex());
    return thread->priority;
}
