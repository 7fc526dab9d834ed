#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/winmm/winmm.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
// Longest real-time sleep of a timer thread between two looks at the host clock.
constexpr uint64_t kPollMicroseconds = 1000;

struct Timer {
    UINT id = 0;
    uint64_t delay_us = 0;
    bool periodic = false;
    LPTIMECALLBACK proc = nullptr;
    DWORD_PTR user = 0;
    UINT flags = 0;
    std::thread thread;  // disposed of by whoever takes the timer out of the registry

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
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

// Watches the host clock without moving it, so a timer keeps the host's time however fast
// or slow that runs.
void RunTimer(std::shared_ptr<Timer> t) {
    uint64_t due = host::GetHost().NowMicroseconds() + t->delay_us;
    std::unique_lock<std::mutex> lock(t->mutex);
    while (!t->stop) {
        lock.unlock();
        uint64_t now = host::GetHost().NowMicroseconds();
        lock.lock();
        if (t->stop) break;
        if (now < due) {
            t->wake.wait_for(lock,
                             std::chrono::microseconds(std::min(due - now, kPollMicroseconds)));
            continue;
        }
        lock.unlock();
        Fire(*t);
        lock.lock();
        if (!t->periodic) break;
        // A late period is not made up for with a burst of calls.
        due = std::max(due + t->delay_us, now + 1);
    }
    lock.unlock();
    if (!t->periodic) {
        // A one-shot timer ends itself, unless timeKillEvent took it first.
        auto& r = Registry();
        std::lock_guard<std::mutex> registry_lock(r.mutex);
        auto it = r.timers.find(t->id);
        if (it != r.timers.end() && it->second == t) {
            r.timers.erase(it);
            t->thread.detach();
        }
    }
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
    auto& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    do {
        t->id = r.next_id++;
    } while (t->id == 0 || r.timers.count(t->id) != 0);
    // Started under the registry's lock, so a one-shot that ends at once finds its thread set.
    t->thread = std::thread(RunTimer, t);
    r.timers[t->id] = t;
    return t->id;
}

MMRESULT WINAPI timeKillEvent(UINT uTimerID) {
    std::shared_ptr<Timer> t;
    {
        auto& r = Registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.timers.find(uTimerID);
        if (it == r.timers.end()) return MMSYSERR_INVALPARAM;
        t = it->second;
        r.timers.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->stop = true;
    }
    t->wake.notify_all();
    if (t->thread.get_id() == std::this_thread::get_id())
        t->thread.detach();
    else
        t->thread.join();
    return TIMERR_NOERROR;
}
