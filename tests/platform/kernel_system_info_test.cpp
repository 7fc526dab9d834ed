// Version, machine figures and code pages as the library's start-up reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/host/host.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/kernel/kernel.h"

namespace {

// Reads the library's start-up figures (version, processors, memory, code pages) and compares them
// with values the tests plant. Version numbers go in through named host switches, processor count
// and memory through the single ScriptedHost instance. Both outlive a test, so the fixture clears
// the switches and resets the host before each one, and clears the switches again afterwards so
// that a pretended version does not reach the next suite.
class KernelSystemInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ClearSwitches();
        host::ScriptedHost::Instance().Reset();
    }
    void TearDown() override { host::ClearSwitches(); }
};

TEST_F(KernelSystemInfo, VersionDefaultsToSevenServicePackOne) {
    OSVERSIONINFOA v;
    // A field the call left unwritten would read 0x55555555 and fail its check. The size goes in
    // after the fill, which would otherwise overwrite it.
    std::memset(&v, 0x55, sizeof(v));
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    EXPECT_EQ(v.dwBuildNumber, 7601u);
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 1");
}

TEST_F(KernelSystemInfo, VersionSwitchesDescribeOtherSystems) {
    // The service pack switch reads differently by platform: with platform 1 it is a character
    // code ('A' gives "A"), with platform 2 a number (3 gives "Service Pack 3"), and 0 gives an
    // empty text.
    struct Case {
        int platform, major, minor, build, csd;
        const char* text;
    } cases[] = {
        {1, 4, 10, 2222, 'A', "A"},            // 98 SE
        {1, 4, 0, 1111, 'C', "C"},             // 95 OSR2
        {2, 5, 1, 2600, 3, "Service Pack 3"},  // XP
        {2, 6, 0, 6000, 0, ""},                // Vista, no service pack
        {0, 3, 10, 0, 0, ""},                  // Win32s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // All five are set on every pass, so nothing carries over from the case before.
        host::SetSwitch("win32.os_platform", c.platform);
        host::SetSwitch("win32.os_major", c.major);
        host::SetSwitch("win32.os_minor", c.minor);
        host::SetSwitch("win32.os_build", c.build);
        host::SetSwitch("win32.os_csd", c.csd);
        OSVERSIONINFOA v{};
        v.dwOSVersionInfoSize = sizeof(v);
        ASSERT_TRUE(GetVersionExA(&v));
        EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(c.platform));
        EXPECT_EQ(v.dwMajorVersion, static_cast<DWORD>(c.major));
        EXPECT_EQ(v.dwMinorVersion, static_cast<DWORD>(c.minor));
        EXPECT_EQ(v.dwBuildNumber, static_cast<DWORD>(c.build));
        EXPECT_STREQ(v.szCSDVersion, c.text);
    }
}

TEST_F(KernelSystemInfo, VersionRefusesAShortStructure) {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof(v) - 1;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(KernelSystemInfo, ProcessorsAndMemoryComeFromTheHost) {
    auto& h = host::ScriptedHost::Instance();
    h.SetProcessorCount(3);
    // 6 GiB in all and 1.5 GiB free, so 4.5 of 6 GiB are in use: the load of 75 below.
    h.SetMemory(uint64_t{6} << 30, uint64_t{3} << 29);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwNumberOfProcessors, 3u);
    // One bit per processor: three give binary 111.
    EXPECT_EQ(si.dwActiveProcessorMask, 7u);

    MEMORYSTATUSEX ex{};
    ex.dwLength = sizeof(ex);
    ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
    EXPECT_EQ(ex.ullTotalPhys, uint64_t{6} << 30);
    EXPECT_EQ(ex.ullAvailPhys, uint64_t{3} << 29);
    EXPECT_EQ(ex.dwMemoryLoad, 75u);

    // The 32-bit call cannot say 6 GiB.
    MEMORYSTATUS ms{};
    GlobalMemoryStatus(&ms);
    EXPECT_EQ(ms.dwLength, sizeof(ms));
    // The total is held at the largest 32-bit value instead of wrapping to 2 GiB, while the 1.5
    // GiB free still fits and comes through exactly.
    EXPECT_EQ(ms.dwTotalPhys, 0xFFFFFFFFu);
    EXPECT_EQ(ms.dwAvailPhys, 3u << 29);
    h.SetMemory(uint64_t{1} << 30, uint64_t{1} << 28);
    GlobalMemoryStatus(&ms);
    EXPECT_EQ(ms.dwTotalPhys, 1u << 30);
    EXPECT_EQ(ms.dwAvailPhys, 1u << 28);
}

TEST_F(KernelSystemInfo, MemoryStatusExNeedsItsLength) {
    MEMORYSTATUSEX ex{};
    // Any size but the structure's own must not be filled in; the total keeps the zero it was
    // initialised with.
    ex.dwLength = 32;
    EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
    EXPECT_EQ(ex.ullTotalPhys, 0u);
}

TEST_F(KernelSystemInfo, CodePagesAreShiftJis) {
    EXPECT_EQ(GetOEMCP(), 932u);
    EXPECT_EQ(GetACP(), 932u);
}

}  // namespace
