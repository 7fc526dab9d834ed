#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/winmm/winmm.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

// A timer is a thread of the kernel's, so that on a virtual clock it takes its turns with the
// library's threads and fires at its due time on that clock.
struct Timer {
    UINT id = 0;
    uint64_t delay_us = 0;
    bool periodic = false;
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
    HANDLE stop = nullptr;  // manual event, set by timeKillEvent
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
    // Guarded by the registry's mutex: whoever takes the timer out of the registry closes its
    // handles, unless that is its own thread's callback, which leaves them to the thread.
    bool thread_closes = false;
};

struct TimerRegistry {
    std::mutex mutex;
    std::map<UINT, std::shared_ptr<Timer>> timers;
    UINT next_id = 1;
    std::map<UINT, int> periods;  // period -> timeBeginPeriod calls not yet ended
};

// Never destroyed: a timer thread may still run while the process ends.
TimerRegistry& Registry() {
    static TimerRegistry* r = new TimerRegistry();
    return *r;
}

void Fire(const Timer& t) {
    if ((t.flags & TIME_CALLBACK_EVENT_SET) != 0)
        SetEvent(reinterpret_cast<HANDLE>(t.proc));
    else
        t.proc(t.id, 0, t.user, 0, 0);
}

void CloseTimerHandles(Timer& t) {
    CloseHandle(t.thread);
    CloseHandle(t.stop);
}

DWORD WINAPI RunTimer(LPVOID parameter) {
    std::shared_ptr<Timer> t = *static_cast<std::shared_ptr<Timer>*>(parameter);
    delete static_cast<std::shared_ptr<Timer>*>(parameter);
    host::Host& h = host::GetHost();
    uint64_t due = h.NowMicroseconds() + t->delay_us;
    for (;;) {
        const uint64_t now = h.NowMicroseconds();
        if (now < due) {
            const DWORD wait_ms = static_cast<DWORD>((due - now + 999) / 1000);
            if (WaitForSingleObject(t->stop, wait_ms) == WAIT_OBJECT_0) break;
            continue;
        }
        if (WaitForSingleObject(t->stop, 0) == WAIT_OBJECT_0) break;
        Fire(*t);
        if (!t->periodic) break;
        // A late period is not made up for with a burst of calls.
        due = std::max(due + t->delay_us, now + 1);
    }
    bool close = false;
    {
        // A one-shot timer ends itself, unless timeKillEvent took it first.
        auto& r = Registry();
        std::lock_guard<std::mutex> registry_lock(r.mutex);
        auto it = r.timers.find(t->id);
        if (!t->periodic && it != r.timers.end() && it->second == t) {
            r.timers.erase(it);
            close = true;
        }
        close = close || t->thread_closes;
    }
    if (close) CloseTimerHandles(*t);
    return 0;
}

}  // namespace

DWORD WINAPI timeGetTime() {
    return static_cast<DWORD>(host::GetHost().NowMicroseconds() / 1000);
}

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
    if (ptc == nullptr || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    ptc->wPeriodMin = kPeriodMin;
    ptc->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) {
    if (uPeriod < kPeriodMin || uPeriod > kPeriodMax) return TIMERR_NOCANDO;
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.periods[uPeriod];
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod) {
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.periods.find(uPeriod);
    if (it == r.periods.end()) return TIMERR_NOCANDO;
    if (--it->second == 0) r.periods.erase(it);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeSetEvent(UINT uDelay, UINT, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                             UINT fuEvent) {
    if (uDelay < kPeriodMin || uDelay > kPeriodMax || lpTimeProc == nullptr) return 0;
    auto t = std::make_shared<Timer>();
    t->delay_us = uint64_t{uDelay} * 1000;
    t->periodic = (fuEvent & TIME_PERIODIC) != 0;
    t->proc = lpTimeProc;
    t->user = dwUser;
    t->flags = fuEvent;
    t->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (t->stop == nullptr) return 0;
    auto& r = Registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        do {
            t->id = r.next_id++;
        } while (t->id == 0 || r.timers.count(t->id) != 0);
        r.timers[t->id] = t;
    }
    // Made suspended, so that a one-shot that ends at once finds its handle set.
    t->thread = CreateThread(nullptr, 0, RunTimer, new std::shared_ptr<Timer>(t), CREATE_SUSPENDED,
                             &t->thread_id);
    if (t->thread == nullptr) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.timers.erase(t->id);
        }
        CloseHandle(t->stop);
        return 0;
    }
    const UINT id = t->id;
    ResumeThread(t->thread);
    return id;
}

MMRESULT WINAPI timeKillEvent(UINT uTimerID) {
    std::shared_ptr<Timer> t;
    const bool own_thread = [&] {
        auto& r = Registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.timers.find(uTimerID);
        if (it == r.timers.end()) return false;
        t = it->second;
        r.timers.erase(it);
        // From its own callback the thread cannot be waited for: it closes its handles itself.
        t->thread_closes = t->thread_id == GetCurrentThreadId();
        return t->thread_closes;
    }();
    if (t == nullptr) return MMSYSERR_INVALPARAM;
    SetEvent(t->stop);
    if (!own_thread) {
        WaitForSingleObject(t->thread, INFINITE);
        CloseTimerHandles(*t);
    }
    return TIMERR_NOERROR;
}
