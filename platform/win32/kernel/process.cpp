/*
 * Provides debug output, process exit and two calls that do nothing but succeed, and registers the
 * exports of three DLLs during static initialisation, so LoadLibraryA can find them afterwards.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/modules.h"

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    const char* on = std::getenv("DORIZ_DEBUG_OUTPUT");
    // Only the exact value "1" turns the output on; the variable is read again at each call.
    if (lpOutputString == nullptr || on == nullptr || std::strcmp(on, "1") != 0) return;
    std::fputs(lpOutputString, stderr);
    std::fflush(stderr);
}

void WINAPI ExitProcess(UINT uExitCode) {
    // Other threads may still run: static destructors would pull their state away.
    std::fflush(nullptr);
    // _exit skips stdio's own flushing, hence the flush of all streams before it. The parent sees
    // only the low 8 bits of the code: 256 arrives as 0.
    _exit(static_cast<int>(uExitCode));
}

void WINAPI InitCommonControls() {}

HRESULT WINAPI DwmEnableComposition(UINT) {
    return S_OK;
}

namespace {

win32::ModuleRegistration g_kernel32("kernel32.dll",
                                     {
                                         {"GlobalMemoryStatusEx",
                                          DORIZ_EXPORT(GlobalMemoryStatusEx)},
                                         {"GlobalMemoryStatus", DORIZ_EXPORT(GlobalMemoryStatus)},
                                         {"GetVersionExA", DORIZ_EXPORT(GetVersionExA)},
                                         {"GetSystemInfo", DORIZ_EXPORT(GetSystemInfo)},
                                     });
// Unlike kernel32 this module is not pinned, so it must be loaded before its export can be looked
// up.
win32::ModuleRegistration g_comctl32("comctl32.dll",
                                     {{"InitCommonControls", DORIZ_EXPORT(InitCommonControls)}});
win32::ModuleRegistration g_dwmapi("dwmapi.dll",
                                   {{"DwmEnableComposition", DORIZ_EXPORT(DwmEnableComposition)}});

}  // namespace
