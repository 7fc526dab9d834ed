// Module lookup by name, reference counts, and the switch that makes a library missing.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/winmm/winmm.h"

namespace {

// Switches outlive a single test, so they are cleared on both sides: a library hidden by one test
// must not be missing in the next.
class KernelModules : public ::testing::Test {
  protected:
    void SetUp() override { host::ClearSwitches(); }
    void TearDown() override { host::ClearSwitches(); }
};

TEST_F(KernelModules, NamesMatchWithoutCaseDirectoryOrExtension) {
    HMODULE first = LoadLibraryA("winmm.dll");
    ASSERT_NE(first, nullptr);
    for (const char* name :
         {"WINMM.DLL", "WinMM", "winmm", "C:\\Windows\\System32\\winmm.dll", "Z:/lib/Winmm.Dll"}) {
        SCOPED_TRACE(name);
        // Equal handles show that each spelling reaches the same module and not a second copy of
        // it.
        EXPECT_EQ(LoadLibraryA(name), first);
        EXPECT_EQ(GetModuleHandleA(name), first);
    }
    EXPECT_EQ(GetProcAddress(first, "timeGetTime"), DORIZ_EXPORT(timeGetTime));
    // Names are CP932: a second byte 0x5C (ソ, 表) ends no folder, so these name no module.
    for (const char* name : {"C:\\\x83\x5Cwinmm.dll", "\x95\x5Cwinmm"}) {
        // A search for the last backslash byte by byte would cut the two-byte character in half,
        // leave "winmm" as the file name and wrongly find the module.
        EXPECT_EQ(LoadLibraryA(name), nullptr);
        EXPECT_EQ(GetModuleHandleA(name), nullptr);
    }
}

TEST_F(KernelModules, LibrariesTheLibraryLooksUpExportTheirFunctions) {
    struct Case {
        const char* dll;
        const char* function;
    } cases[] = {
        {"kernel32.dll", "GlobalMemoryStatusEx"}, {"winmm.dll", "timeSetEvent"},
        {"winmm.dll", "timeKillEvent"},           {"winmm.dll", "timeBeginPeriod"},
        {"winmm.dll", "timeEndPeriod"},           {"winmm.dll", "timeGetTime"},
        {"winmm.dll", "timeGetDevCaps"},          {"winmm.dll", "joyGetPosEx"},
        {"winmm.dll", "joyGetDevCapsA"},          {"winmm.dll", "mciSendCommandA"},
        {"winmm.dll", "midiOutSetVolume"},        {"comctl32.dll", "InitCommonControls"},
        {"dwmapi.dll", "DwmEnableComposition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dll) + " " + c.function);
        HMODULE m = LoadLibraryA(c.dll);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(GetProcAddress(m, c.function), nullptr);
    }
    // Through the table, as the library calls it.
    HMODULE k = LoadLibraryA("Kernel32.dll");
    // GetProcAddress returns a generic function pointer. Going through void (*)() first is the
    // form GCC accepts without a warning about mismatched function types.
    auto status_ex = reinterpret_cast<BOOL (*)(LPMEMORYSTATUSEX)>(
        reinterpret_cast<void (*)()>(GetProcAddress(k, "GlobalMemoryStatusEx")));
    MEMORYSTATUSEX ms{};
    // The caller must fill in dwLength before the call; it tells the function which structure it
    // has been given.
    ms.dwLength = sizeof(ms);
    EXPECT_TRUE(status_ex(&ms));
    EXPECT_GT(ms.ullTotalPhys, 0u);
}

TEST_F(KernelModules, UnknownNamesFail) {
    HMODULE m = LoadLibraryA("winmm.dll");
    // Cleared first, so that the error checked below can only come from this lookup.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "timeGetTimeEx"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(m, "timegettime"), nullptr);  // export names keep their case
    // A name pointer with such a small value is an ordinal, not an address, so it has to be
    // recognised before anything reads it as a string.
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(uintptr_t{5})), nullptr);  // ordinal
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST_F(KernelModules, MissingSwitchHidesOneLibrary) {
    // The switch is named after the library in lower case without its extension, yet it also hides
    // "WinMM.dll".
    host::SetSwitch("win32.missing.winmm", 1);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("WinMM.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Modules that are already loaded are hidden too: an earlier test in the same process may have
    // left winmm loaded.
    EXPECT_EQ(GetModuleHandleA("winmm"), nullptr);
    EXPECT_NE(LoadLibraryA("comctl32.dll"), nullptr);
    // Setting the switch to 0 brings the library back at once, within the same process.
    host::SetSwitch("win32.missing.winmm", 0);
    EXPECT_NE(LoadLibraryA("winmm.dll"), nullptr);
}

TEST_F(KernelModules, FreeLibraryCountsLoads) {
    // Unload what earlier tests of this process may have loaded.
    while (FreeLibrary(GetModuleHandleA("dwmapi.dll"))) {
    }
    // Two loads under different spellings share one count, which is now 2, so it takes two frees
    // to unload the module.
    HMODULE a = LoadLibraryA("dwmapi.dll");
    HMODULE b = LoadLibraryA("dwmapi");
    ASSERT_EQ(a, b);
    EXPECT_TRUE(FreeLibrary(a));
    // The first free brings the count from 2 to 1, so the handle and its exports still work.
    EXPECT_EQ(GetModuleHandleA("dwmapi.dll"), a);
    EXPECT_NE(GetProcAddress(a, "DwmEnableComposition"), nullptr);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(GetModuleHandleA("dwmapi.dll"), nullptr);
    // The value in a has not changed, but with the count at 0 the handle no longer gives access to
    // any export.
    EXPECT_EQ(GetProcAddress(a, "DwmEnableComposition"), nullptr);
    // A free without a matching load fails and must not push the count below zero. The draining
    // loop at the top of this test depends on that to end.
    EXPECT_FALSE(FreeLibrary(a));
    // The address of a local variable stands for a handle that was never given out.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&a)));
    // Loading again gives the same handle.
    EXPECT_EQ(LoadLibraryA("DWMAPI.DLL"), a);
}

TEST_F(KernelModules, ProgramAndKernel32AreAlwaysLoaded) {
    // A null name means the program itself, which has its own handle, different from that of
    // kernel32.
    HMODULE program = GetModuleHandleA(nullptr);
    EXPECT_NE(program, nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), program);
    HMODULE k = GetModuleHandleA("kernel32.dll");
    ASSERT_NE(k, nullptr);
    EXPECT_NE(k, program);
    EXPECT_TRUE(FreeLibrary(LoadLibraryA("kernel32")));
    // This free has no load to match it, since GetModuleHandleA adds no count. It still reports
    // success, and kernel32 stays loaded with its exports in reach. A loop that frees until
    // failure, as used for dwmapi, would therefore not suit this module.
    EXPECT_TRUE(FreeLibrary(k));
    EXPECT_EQ(GetModuleHandleA("KERNEL32"), k);
    EXPECT_NE(GetProcAddress(k, "GlobalMemoryStatusEx"), nullptr);
}

}  // namespace
