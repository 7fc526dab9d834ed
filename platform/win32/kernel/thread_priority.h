// Windows thread priorities as Linux scheduling: a real-time policy for a time-critical thread
// where this process may use one, otherwise a nice value relative to the process's own, no lower
// than the process may set; where it may lower none, a raise is left undone.
#pragma once

#include <pthread.h>

namespace win32 {

enum class PriorityOutcome {
    RealTime,  // a real-time policy
    Nice,      // a nice value
    Nothing,   // nothing applied
};

struct PriorityLimits {
    int base_nice;      // the process's own nice value
    int lowest_nice;    // the lowest nice value the process may set
    int real_time_max;  // the highest real-time priority it may use; 0 when none
};

struct PriorityPlan {
    bool real_time;
    int real_time_priority;  // when real_time
    int nice;                // otherwise, and when the kernel refuses the real-time policy
    bool nice_refused;       // a raise the nice value cannot follow: it is left alone
};

// What a THREAD_PRIORITY_ value asks of Linux under the limits.
PriorityPlan PlanThreadPriority(int priority, const PriorityLimits& limits);

// The limits this process runs under now.
PriorityLimits CurrentPriorityLimits();

// Applies the plan for `priority` to a live thread. The first raise in the process says in the
// debugger output what it got.
PriorityOutcome ApplyThreadPriority(pthread_t thread, int priority);

// As ApplyThreadPriority, but nothing on the scripted host: a scripted run must not depend on
// how the machine schedules its threads.
PriorityOutcome ApplyHostThreadPriority(pthread_t thread, int priority);

}  // namespace win32
