#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "library/frame/frame.h"
#include "library/system/api_lock.h"
#include "library/system/system_data.h"

namespace {

// Real-time wait for another thread to reach a state; the library's clock is virtual. A loaded
// machine may hold the thread back for seconds; a minute means it never comes.
template <class F>
bool Eventually(F condition) {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        if (condition()) return true;
        usleep(1000);
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (now.tv_sec - start.tv_sec < 60);
    return false;
}

int Waiters() {
    return reinterpret_cast<std::atomic<int32_t>&>(g_System.api_lock.waiters).load();
}

}  // namespace

TEST(ApiLock, IsRecursiveForItsOwner) {
    LockLibrary();
    LockLibrary();
    EXPECT_EQ(g_System.api_lock.depth, 2);
    EXPECT_EQ(g_System.api_lock.locked, 1);
    UnlockLibrary();
    EXPECT_EQ(g_System.api_lock.locked, 1);
    UnlockLibrary();
    EXPECT_EQ(g_System.api_lock.depth, 0);
    EXPECT_EQ(g_System.api_lock.locked, 0);
    EXPECT_EQ(g_System.api_lock.owner, 0xFFFFFFFFu);
    // An unbalanced leave changes nothing.
    UnlockLibrary();
    EXPECT_EQ(g_System.api_lock.depth, 0);
}

TEST(ApiLock, WaitersEnterInArrivalOrder) {
    LockLibrary();
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 1; i <= 3; ++i) {
        threads.emplace_back([i, &order, &order_mutex] {
            LockLibrary();
            {
                std::lock_guard<std::mutex> g(order_mutex);
                order.push_back(i);
            }
            UnlockLibrary();
        });
        // The next thread starts only once this one has queued.
        ASSERT_TRUE(Eventually([i] { return Waiters() == i; }));
    }
    UnlockLibrary();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(g_System.api_lock.waiters, 0);
    EXPECT_EQ(g_System.api_lock.locked, 0);
}

TEST(ApiLock, ShutDownBeforeStartUpLeavesTheLockAlone) {
    EXPECT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(g_System.api_lock.initialised, 0);
}
