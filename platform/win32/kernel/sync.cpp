#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/turns.h"
#include "platform/win32/kernel/waitable.h"

// ---- Critical sections.

namespace {

// A critical section is a recursive mutex, and for threads that take turns on a virtual clock a
// count of the threads blocked on it and of its releases: such a thread cannot block in the
// mutex itself, or the holder could never get the turn to leave.
struct CriticalSectionParts {
    pthread_mutex_t mutex;
    std::atomic<uint32_t> turn_waiters;
    uint32_t releases;  // guarded by WaitMutex()
};
static_assert(sizeof(CriticalSectionParts) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(CriticalSectionParts) <= alignof(CRITICAL_SECTION));

CriticalSectionParts* PartsOf(LPCRITICAL_SECTION cs) {
    return reinterpret_cast<CriticalSectionParts*>(cs->opaque);
}

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) {
    return &PartsOf(cs)->mutex;
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    std::memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(MutexOf(lpCriticalSection), &attr);
    pthread_mutexattr_destroy(&attr);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_t* mutex = MutexOf(lpCriticalSection);
    if (pthread_mutex_trylock(mutex) == 0) return;
    win32::Participant* me = win32::CurrentParticipant();
    if (me == nullptr) {
        pthread_mutex_lock(mutex);
        return;
    }
    CriticalSectionParts* parts = PartsOf(lpCriticalSection);
    std::unique_lock<std::mutex> lock(win32::WaitMutex());
    ++parts->turn_waiters;
    // Tried again after counting in: a release in between either lets this try through or
    // sees the count and wakes the round.
    while (pthread_mutex_trylock(mutex) != 0) {
        const uint32_t seen = parts->releases;
        win32::BlockLocked(
            lock, me, [parts, seen] { return parts->releases != seen; }, win32::kNoDeadline);
    }
    --parts->turn_waiters;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return pthread_mutex_trylock(MutexOf(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    CriticalSectionParts* parts = PartsOf(lpCriticalSection);
    pthread_mutex_unlock(&parts->mutex);
    if (parts->turn_waiters.load() == 0) return;
    {
        std::lock_guard<std::mutex> lock(win32::WaitMutex());
        ++parts->releases;
    }
    win32::WaitCondition().notify_all();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_destroy(MutexOf(lpCriticalSection));
    std::memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
}

// ---- The shared wait machinery.

namespace win32 {
namespace {

// Longest real-time sleep between two looks at the host clock.
constexpr auto kWaitSlice = std::chrono::milliseconds(1);

class EventObject : public Waitable {
  public:
    EventObject(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
    bool SignalledLocked() const override { return signalled_; }
    void AcquireLocked() override {
        if (!manual_) signalled_ = false;
    }
    void SetLocked(bool on) { signalled_ = on; }

  private:
    const bool manual_;
    bool signalled_;
};

// -1 when not (yet) satisfied.
int TryTakeLocked(const std::vector<Waitable*>& objects, bool wait_all) {
    if (wait_all) {
        for (Waitable* o : objects)
            if (!o->SignalledLocked()) return -1;
        for (Waitable* o : objects) o->AcquireLocked();
        return 0;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->SignalledLocked()) {
            objects[i]->AcquireLocked();
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

std::mutex& WaitMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

std::condition_variable& WaitCondition() {
    static std::condition_variable* cv = new std::condition_variable();
    return *cv;
}

bool Waitable::Wait(uint32_t timeout_ms) {
    return WaitForObjects({this}, false, timeout_ms) == 0;
}

namespace {

// Whether a wait could take its objects now, without taking them.
bool SatisfiableLocked(const std::vector<Waitable*>& objects, bool wait_all) {
    for (Waitable* o : objects) {
        if (o->SignalledLocked() != wait_all) return !wait_all;
    }
    return wait_all;
}

// A wait of a thread that takes turns: it blocks in the round, so the clock moves only when
// every such thread is blocked, and a time-out ends exactly on the virtual clock.
int WaitInTurn(Participant* me, const std::vector<Waitable*>& objects, bool wait_all,
               uint32_t timeout_ms) {
    host::Host& h = host::GetHost();
    std::unique_lock<std::mutex> lock(WaitMutex());
    // A poll does not give up the turn: another thread's work shows once this one sleeps or
    // waits, so a loop that polls must also sleep, as Sleep(0) does.
    int taken = TryTakeLocked(objects, wait_all);
    if (taken >= 0 || timeout_ms == 0) return taken;
    const uint64_t now = h.PeekMicroseconds();
    const uint64_t deadline =
        timeout_ms == INFINITE ? kNoDeadline : now + uint64_t{timeout_ms} * 1000;
    for (;;) {
        BlockLocked(
            lock, me, [&objects, wait_all] { return SatisfiableLocked(objects, wait_all); },
            deadline);
        if ((taken = TryTakeLocked(objects, wait_all)) >= 0) return taken;
        if (h.PeekMicroseconds() >= deadline) return -1;
    }
}

}  // namespace

int WaitForObjects(const std::vector<Waitable*>& objects, bool wait_all, uint32_t timeout_ms) {
    if (Participant* me = CurrentParticipant())
        return WaitInTurn(me, objects, wait_all, timeout_ms);
    std::unique_lock<std::mutex> lock(WaitMutex());
    int taken = TryTakeLocked(objects, wait_all);
    if (taken >= 0 || timeout_ms == 0) return taken;
    auto& cv = WaitCondition();
    if (timeout_ms == INFINITE) {
        while ((taken = TryTakeLocked(objects, wait_all)) < 0) cv.wait(lock);
        return taken;
    }

    // The host is asked outside our lock: its clock may run audio or script work.
    host::Host& h = host::GetHost();
    const uint64_t timeout_us = uint64_t{timeout_ms} * 1000;
    lock.unlock();
    const uint64_t host_start = h.NowMicroseconds();
    lock.lock();
    for (;;) {
        auto real_before = std::chrono::steady_clock::now();
        lock.unlock();
        uint64_t host_before = h.NowMicroseconds();
        lock.lock();
        if ((taken = TryTakeLocked(objects, wait_all)) >= 0) return taken;
        if (host_before - host_start >= timeout_us) return -1;
        auto slice = std::min<std::chrono::microseconds>(
            kWaitSlice, std::chrono::microseconds(timeout_us - (host_before - host_start)));
        cv.wait_for(lock, slice);
        if ((taken = TryTakeLocked(objects, wait_all)) >= 0) return taken;
        lock.unlock();
        auto real_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - real_before)
                           .count();
        uint64_t host_moved = h.NowMicroseconds() - host_before;
        // A host clock that lags real time (the scripted one) is brought along; one that
        // keeps up, give or take its granularity, is left alone.
        if (real_us > 0 && host_moved < static_cast<uint64_t>(real_us) / 2)
            h.SleepMicroseconds(static_cast<uint64_t>(real_us) - host_moved);
        lock.lock();
    }
}

}  // namespace win32

// ---- Events and waits.

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
    return win32::RegisterHandle(
        std::make_shared<win32::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

static BOOL SetEventState(HANDLE hEvent, bool on) {
    auto event = win32::LookupHandleAs<win32::EventObject>(hEvent);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(win32::WaitMutex());
        event->SetLocked(on);
    }
    if (on) win32::WaitCondition().notify_all();
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The references keep every object alive through the wait, even if a handle is closed.
    std::vector<std::shared_ptr<win32::KernelObject>> held;
    std::vector<win32::Waitable*> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = win32::LookupHandle(lpHandles[i]);
        if (object == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        auto* waitable = dynamic_cast<win32::Waitable*>(object.get());
        if (waitable == nullptr) {
            // Another stand-in's object with a wait of its own.
            if (nCount == 1 && object->IsWaitable())
                return object->Wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (bWaitAll && std::find(objects.begin(), objects.end(), waitable) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(waitable);
        held.push_back(std::move(object));
    }
    int taken = win32::WaitForObjects(objects, bWaitAll != FALSE, dwMilliseconds);
    return taken < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(taken);
}
