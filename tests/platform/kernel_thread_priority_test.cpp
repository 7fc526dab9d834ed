// Windows thread priorities as Linux scheduling: the plan under each kind of limit, what a
// thread really gets, and nothing at all on the scripted host.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/thread_priority.h"

namespace {

using win32::PlanThreadPriority;
using win32::PriorityLimits;
using win32::PriorityOutcome;
using win32::PriorityPlan;

TEST(ThreadPriority, PlansFollowWhatTheProcessMayDo) {
    const PriorityLimits root{0, -20, 99};
    const PriorityLimits low_rtprio{0, 20, 5};
    // A user at nice 10 whose RLIMIT_NICE lets it down to 0, and one it lets down to nothing.
    const PriorityLimits niced{10, 0, 0};
    const PriorityLimits none{10, 20, 0};
    struct Case {
        int priority;
        PriorityLimits limits;
        PriorityPlan plan;
    };
    const Case cases[] = {
        {THREAD_PRIORITY_TIME_CRITICAL, root, {true, 10, -20, false}},
        {THREAD_PRIORITY_TIME_CRITICAL, low_rtprio, {true, 5, 0, true}},
        {THREAD_PRIORITY_TIME_CRITICAL, niced, {false, 0, 0, false}},
        {THREAD_PRIORITY_TIME_CRITICAL, none, {false, 0, 10, true}},
        {THREAD_PRIORITY_HIGHEST, root, {false, 0, -10, false}},
        {THREAD_PRIORITY_HIGHEST, niced, {false, 0, 0, false}},
        {THREAD_PRIORITY_HIGHEST, none, {false, 0, 10, true}},
        {THREAD_PRIORITY_ABOVE_NORMAL, root, {false, 0, -5, false}},
        {THREAD_PRIORITY_ABOVE_NORMAL, {10, 8, 0}, {false, 0, 8, false}},
        {THREAD_PRIORITY_NORMAL, niced, {false, 0, 10, false}},
        {THREAD_PRIORITY_BELOW_NORMAL, none, {false, 0, 15, false}},
        {THREAD_PRIORITY_LOWEST, root, {false, 0, 10, false}},
        {THREAD_PRIORITY_LOWEST, none, {false, 0, 19, false}},
        {THREAD_PRIORITY_IDLE, root, {false, 0, 19, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("priority " + std::to_string(c.priority) + ", base nice " +
                     std::to_string(c.limits.base_nice) + ", lowest " +
                     std::to_string(c.limits.lowest_nice) + ", real-time up to " +
                     std::to_string(c.limits.real_time_max));
        const PriorityPlan plan = PlanThreadPriority(c.priority, c.limits);
        EXPECT_EQ(plan.real_time, c.plan.real_time);
        if (c.plan.real_time) {
            EXPECT_EQ(plan.real_time_priority, c.plan.real_time_priority);
        }
        EXPECT_EQ(plan.nice, c.plan.nice);
        EXPECT_EQ(plan.nice_refused, c.plan.nice_refused);
    }
}

// A thread that waits to be asked for its own scheduling.
class ParkedThread {
  public:
    ParkedThread()
        : thread_([this] {
              tid_ = gettid();
              ready_ = true;
              while (!stop_) usleep(1000);
          }) {
        while (!ready_) usleep(100);
    }
    ~ParkedThread() {
        stop_ = true;
        thread_.join();
    }
    pthread_t Handle() { return thread_.native_handle(); }
    int Policy() {
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(Handle(), &policy, &param);
        return policy;
    }
    int RealTimePriority() {
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(Handle(), &policy, &param);
        return param.sched_priority;
    }
    int Nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid_.load())); }

  private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> ready_{false}, stop_{false};
    std::thread thread_;
};

// Whatever this machine allows, the thread gets what the plan says and the outcome tells which.
TEST(ThreadPriority, AThreadGetsThePlannedPolicyOrNiceValue) {
    setenv("DORIZ_DEBUG_OUTPUT", "1", 1);
    const PriorityLimits limits = win32::CurrentPriorityLimits();
    ParkedThread thread;
    ASSERT_EQ(thread.Nice(), limits.base_nice);

    testing::internal::CaptureStderr();
    const PriorityOutcome critical =
        win32::ApplyThreadPriority(thread.Handle(), THREAD_PRIORITY_TIME_CRITICAL);
    const PriorityPlan plan = PlanThreadPriority(THREAD_PRIORITY_TIME_CRITICAL, limits);
    if (critical == PriorityOutcome::RealTime) {
        EXPECT_TRUE(plan.real_time);
        EXPECT_EQ(thread.Policy(), SCHED_RR);
        EXPECT_EQ(thread.RealTimePriority(), plan.real_time_priority);
    } else {
        EXPECT_EQ(thread.Policy(), SCHED_OTHER);
        EXPECT_EQ(critical == PriorityOutcome::Nice, !plan.nice_refused);
        EXPECT_EQ(thread.Nice(), plan.nice_refused ? limits.base_nice : plan.nice);
    }
    // Said once, with the outcome, however many raises follow.
    const PriorityOutcome highest =
        win32::ApplyThreadPriority(thread.Handle(), THREAD_PRIORITY_HIGHEST);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "SetThreadPriority: a raised thread priority gets ";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
    EXPECT_NE(said.find(critical == PriorityOutcome::RealTime ? "real-time"
                        : critical == PriorityOutcome::Nice   ? "nice value"
                                                              : "nothing"),
              std::string::npos)
        << said;

    // Leaving time-critical leaves the real-time policy.
    EXPECT_EQ(thread.Policy(), SCHED_OTHER);
    const PriorityPlan highest_plan = PlanThreadPriority(THREAD_PRIORITY_HIGHEST, limits);
    if (highest == PriorityOutcome::Nice) {
        EXPECT_EQ(thread.Nice(), highest_plan.nice);
    }
    // Back to normal: raising a nice value back up is always allowed.
    EXPECT_EQ(win32::ApplyThreadPriority(thread.Handle(), THREAD_PRIORITY_NORMAL),
              PriorityOutcome::Nice);
    EXPECT_EQ(thread.Nice(), limits.base_nice);
    EXPECT_EQ(thread.Policy(), SCHED_OTHER);
}

// Tests run on the scripted host: a time-critical thread made there keeps the machine's default
// scheduling, so that nothing in a scripted run depends on it.
TEST(ThreadPriority, TheScriptedHostAppliesNothing) {
    static std::atomic<int> policy{-1}, nice{-100};
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
            policy = sched_getscheduler(0);
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            return 0;
        },
        go, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(t);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(nice, getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())));
    // A finished thread's priority is still recorded, and nothing is applied to it.
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_LOWEST);
    CloseHandle(t);
    CloseHandle(go);
}

}  // namespace
