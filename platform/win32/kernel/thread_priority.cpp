/*
 * Turns a THREAD_PRIORITY_ value into Linux scheduling in three steps. CurrentPriorityLimits reads
 * what the process may do, PlanThreadPriority works out the settings from those limits without any
 * system call, and ApplyThreadPriority carries them out, trying the real-time policy first and a
 * nice value after it. The state kept between calls is one flag, which limits the debugger message
 * to the first raise.
 */
#include "platform/win32/kernel/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"

namespace win32 {
namespace {

// Above every normal thread, below the kernel's interrupt threads and the system's own audio.
constexpr int kRealTimePriority = 10;
constexpr int kCapSysNice = 23;

// Nice steps from the process's own value; a time-critical thread asks for the lowest there is.
int NiceOffset(int priority) {
    // The nice range is -20 to 19, so 40 steps either way reach its end from whatever value the
    // process starts at; PlanThreadPriority clamps the sum.
    switch (priority) {
        case THREAD_PRIORITY_TIME_CRITICAL:
            return -40;
        case THREAD_PRIORITY_HIGHEST:
            return -10;
        case THREAD_PRIORITY_ABOVE_NORMAL:
            return -5;
        case THREAD_PRIORITY_BELOW_NORMAL:
            return 5;
        case THREAD_PRIORITY_LOWEST:
            return 10;
        case THREAD_PRIORITY_IDLE:
            return 40;
        default:
            return 0;
    }
}

// Tests one bit of the effective capability mask in /proc/self/status. If the mask cannot be read
// the answer is false, and CurrentPriorityLimits goes by the resource limits instead.
bool MayChangeAnyPriority() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return false;
    char line[256];
    unsigned long long caps = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f) != nullptr)
        found = std::sscanf(line, "CapEff: %llx", &caps) == 1;
    std::fclose(f);
    return found && (caps >> kCapSysNice & 1) != 0;
}

// The kernel thread id behind a pthread: its CPU clock id carries it (the clock of thread
// `tid` is ~tid << 3 | 6), and nice values are set per kernel thread.
bool KernelThreadId(pthread_t thread, pid_t* tid) {
    clockid_t clock = 0;
    // Worked through for tid 1234: ~1234 is -1235, shifted and tagged it becomes -9874; shifting
    // back gives -1235, and ~ gives 1234 again. A clock id with another tag in its low three bits
    // carries no thread id in this form.
    if (pthread_getcpuclockid(thread, &clock) != 0 || (clock & 7) != 6) return false;
    *tid = static_cast<pid_t>(~(clock >> 3));
    return *tid > 0;
}

const char* OutcomeText(PriorityOutcome outcome) {
    switch (outcome) {
        case PriorityOutcome::RealTime:
            return "a real-time policy";
        case PriorityOutcome::Nice:
            return "a lower nice value";
        default:
            return "nothing (this process may neither use a real-time policy nor lower its nice "
                   "value)";
    }
}

std::atomic<bool> g_raise_told{false};

}  // namespace

PriorityPlan PlanThreadPriority(int priority, const PriorityLimits& limits) {
    PriorityPlan plan{};
    // The nice value below is still worked out for a real-time plan, since ApplyThreadPriority
    // falls back on it.
    if (priority == THREAD_PRIORITY_TIME_CRITICAL && limits.real_time_max > 0) {
        plan.real_time = true;
        plan.real_time_priority = std::min(kRealTimePriority, limits.real_time_max);
    }
    const int offset = NiceOffset(priority);
    int nice = std::clamp(limits.base_nice + offset, -20, 19);
    // Only a raise is held to lowest_nice. From base 0, HIGHEST asks for -10; with a lowest of -5
    // it gets -5, and with a lowest of 20 nothing below the base is left, so the raise is refused.
    if (offset < 0) {
        nice = std::max(nice, limits.lowest_nice);
        if (nice >= limits.base_nice) {
            nice = limits.base_nice;
            plan.nice_refused = true;
        }
    }
    plan.nice = nice;
    return plan;
}

PriorityLimits CurrentPriorityLimits() {
    PriorityLimits limits{};
    // Linux keeps a nice value per thread; the process's own is its main thread's.
    errno = 0;
    // -1 is a valid nice value, so only errno, cleared beforehand, tells a failure.
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    limits.base_nice = errno == 0 ? base : 0;
    const int rt_max = sched_get_priority_max(SCHED_RR);
    if (MayChangeAnyPriority()) {
        limits.lowest_nice = -20;
        limits.real_time_max = rt_max;
        return limits;
    }
    rlimit nice{}, rtprio{};
    // RLIMIT_NICE counts down from 20: a limit of 30 allows nice -10, and 0 gives 20, above every
    // real nice value, so no raise is possible. Capping at 40 before the cast stops the result at
    // -20.
    limits.lowest_nice = 20;
    if (getrlimit(RLIMIT_NICE, &nice) == 0)
        limits.lowest_nice = nice.rlim_cur == RLIM_INFINITY
                                 ? -20
                                 : 20 - static_cast<int>(std::min<rlim_t>(nice.rlim_cur, 40));
    if (getrlimit(RLIMIT_RTPRIO, &rtprio) == 0)
        limits.real_time_max =
            rtprio.rlim_cur == RLIM_INFINITY
                ? rt_max
                : static_cast<int>(std::min<rlim_t>(rtprio.rlim_cur, static_cast<rlim_t>(rt_max)));
    return limits;
}

PriorityOutcome ApplyThreadPriority(pthread_t thread, int priority) {
    const PriorityPlan plan = PlanThreadPriority(priority, CurrentPriorityLimits());
    PriorityOutcome outcome = PriorityOutcome::Nothing;
    sched_param param{};
    if (plan.real_time) {
        param.sched_priority = plan.real_time_priority;
        // A container without a real-time budget refuses even a process that may.
        if (pthread_setschedparam(thread, SCHED_RR, &param) == 0)
            outcome = PriorityOutcome::RealTime;
    }
    if (outcome != PriorityOutcome::RealTime) {
        int policy = SCHED_OTHER;
        // Nice values have no effect under a real-time policy, so a thread that an earlier call
        // made real-time must first return to SCHED_OTHER, which accepts only priority 0.
        if (pthread_getschedparam(thread, &policy, &param) == 0 && policy != SCHED_OTHER) {
            param.sched_priority = 0;
            pthread_setschedparam(thread, SCHED_OTHER, &param);
        }
        pid_t tid = 0;
        if (!plan.nice_refused && KernelThreadId(thread, &tid) &&
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), plan.nice) == 0)
            outcome = PriorityOutcome::Nice;
    }
    // The comparison comes first so that a lowered or normal priority does not use up the single
    // message.
    if (priority > THREAD_PRIORITY_NORMAL && !g_raise_told.exchange(true)) {
        char line[256];
        std::snprintf(line, sizeof(line), "SetThreadPriority: a raised thread priority gets %s\n",
                      OutcomeText(outcome));
        OutputDebugStringA(line);
    }
    return outcome;
}

PriorityOutcome ApplyHostThreadPriority(pthread_t thread, int priority) {
    if (std::strcmp(host::GetHost().Name(), "scripted") == 0) return PriorityOutcome::Nothing;
    return ApplyThreadPriority(thread, priority);
}

}  // namespace win32
