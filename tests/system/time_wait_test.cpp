/*
 * Tests the library's waits, ticks and local date against a scripted clock, so that times can be
 * compared exactly or within narrow bounds. The fixture installs a host that notes sleeps and
 * clock reads, then fills in the g_System fields that the time functions use. A test may then turn
 * the performance counter off or put a fake tick in its place. The recorded sleeps tell a wait
 * that sleeps from one that spins.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"

namespace {

// The scripted host, noting when each sleep begins and counting clock reads.
class SleepRecordingHost : public host::ScriptedHost {
  public:
    // Noted before the base call, so each entry is the start of a sleep and not its end.
    void SleepMicroseconds(uint64_t us) override {
        sleep_starts.push_back(PeekMicroseconds());
        ScriptedHost::SleepMicroseconds(us);
    }
    uint64_t NowMicroseconds() override {
        ++clock_reads;
        return ScriptedHost::NowMicroseconds();
    }
    std::vector<uint64_t> sleep_starts;
    uint64_t clock_reads = 0;
};

class TimeWait : public ::testing::Test {
  protected:
    // The library is not started here, so the tick function and the counter's frequency are set by
    // hand. Each run also puts back what an earlier test replaced.
    void SetUp() override {
        host::SetHost(&host_);
        g_System.winmm.timeGetTime = &timeGetTime;
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        g_System.performance_frequency = static_cast<uint64_t>(frequency.QuadPart);
        g_System.use_performance_counter = 1;
    }
    // Detaches the host before it is destroyed with the fixture.
    void TearDown() override { host::SetHost(nullptr); }
    SleepRecordingHost host_;
};

DWORD g_fake_tick;
DWORD FakeTimeGetTime() {
    return g_fake_tick;
}

}  // namespace

TEST_F(TimeWait, LongWaitSleepsAndPumpsThenSpinsTheLastMilliseconds) {
    const uint64_t begin = host_.PeekMicroseconds();
    EXPECT_EQ(WaitMilliseconds(16), 0);
    const uint64_t end = host_.PeekMicroseconds();
    EXPECT_GE(end, begin + 16000);
    EXPECT_LT(end, begin + 17000);
    // About one sleep per millisecond until 4 ms remain, none after.
    EXPECT_GE(host_.sleep_starts.size(), 10u);
    for (uint64_t start : host_.sleep_starts) EXPECT_LT(start, begin + 12000);
}

TEST_F(TimeWait, ShortWaitOnlySpins) {
    const uint64_t begin = host_.PeekMicroseconds();
    WaitMilliseconds(3);
    EXPECT_GE(host_.PeekMicroseconds(), begin + 3000);
    EXPECT_TRUE(host_.sleep_starts.empty());
    WaitMilliseconds(-5);
    EXPECT_TRUE(host_.sleep_starts.empty());
}

// Where the pump fails (before start-up, or once the program must end) a long wait still
// sleeps its time away: only the last milliseconds are spent reading the clock.
TEST_F(TimeWait, LongWaitSleepsWhenThePumpFails) {
    for (int quit : {0, 1}) {
        SCOPED_TRACE(quit);
        g_System.quit = quit;
        host_.sleep_starts.clear();
        host_.clock_reads = 0;
        const uint64_t begin = host_.PeekMicroseconds();
        WaitMilliseconds(5000);
        EXPECT_GE(host_.PeekMicroseconds(), begin + 5000000);
        EXPECT_LT(host_.PeekMicroseconds(), begin + 5001000);
        EXPECT_GE(host_.sleep_starts.size(), 4000u);
        EXPECT_LT(host_.clock_reads, 20000u);
    }
    g_System.quit = 1;
    // With quit set the wait must come back although no key is scripted.
    EXPECT_EQ(WaitForAnyKey(), 0);
    g_System.quit = 0;
}

TEST_F(TimeWait, WaitsOnTheMillisecondTickWithoutTheCounter) {
    g_System.use_performance_counter = 0;
    const uint64_t begin = host_.PeekMicroseconds();
    WaitMilliseconds(10);
    // The tick counts whole milliseconds, so a wait begun late in one may end almost 1 ms early:
    // 9000 microseconds, not 10000.
    EXPECT_GE(host_.PeekMicroseconds(), begin + 9000);
    EXPECT_FALSE(host_.sleep_starts.empty());
}

TEST_F(TimeWait, MicrosecondsFollowTheChosenSource) {
    host_.AdvanceMicroseconds(5000000);
    const uint64_t counter_micros = GetTickMicroseconds(0);
    EXPECT_GE(counter_micros, 5000000u);
    EXPECT_LT(counter_micros, 5000100u);

    g_System.use_performance_counter = 0;
    g_fake_tick = 0x80001234u;
    g_System.winmm.timeGetTime = &FakeTimeGetTime;
    // The product needs more than 32 bits, and the tick's top bit counts here, unlike in
    // GetTickMilliseconds.
    EXPECT_EQ(GetTickMicroseconds(0), 0x80001234ull * 1000);
    // The time-stamp counter is used only when asked for and once the library runs.
    g_System.tsc = 1;
    g_System.cpu_clock = 1000000;
    EXPECT_EQ(GetTickMicroseconds(1), 0x80001234ull * 1000);
}

TEST_F(TimeWait, MillisecondTickDropsTheTopBit) {
    g_System.winmm.timeGetTime = &FakeTimeGetTime;
    g_fake_tick = 0x80000005u;
    EXPECT_EQ(GetTickMilliseconds(), 5);
    g_fake_tick = 0x7FFFFFFFu;
    const int32_t before_wrap = GetTickMilliseconds();
    g_fake_tick = 0x80000009u;
    // The tick falls from 0x7FFFFFFF to 9; masking the negative difference to 31 bits gives the 10
    // ms that passed.
    EXPECT_EQ((GetTickMilliseconds() - before_wrap) & 0x7FFFFFFF, 10);
}

TEST_F(TimeWait, LocalDateTime) {
    host_.SetLocalDate(2010, 1, 2, 3, 4, 5);
    DateRecord date{};
    EXPECT_EQ(GetLocalDateTime(&date), 0);
    EXPECT_EQ(date.year, 2010);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 2);
    EXPECT_EQ(date.hour, 3);
    EXPECT_EQ(date.minute, 4);
    EXPECT_EQ(date.second, 5);
}
