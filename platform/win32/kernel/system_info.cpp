/*
 * Answers queries about the Windows version, processors, memory and code pages. Version numbers
 * come from host switches with fixed defaults, processor and memory figures from the host, and the
 * rest are constants. GlobalMemoryStatus is a narrowed view of GlobalMemoryStatusEx, so both
 * follow the same rules.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"

namespace {

// Windows 7 SP1 unless a test asks for another machine (see kernel.h).
constexpr int kDefaultMajor = 6, kDefaultMinor = 1, kDefaultBuild = 7601;
constexpr int kDefaultPlatform = VER_PLATFORM_WIN32_NT;
constexpr int kDefaultServicePack = 1;

// Codes 1 to 64 give a numbered pack (1 becomes "Service Pack 1"), 65 to 90 the letter itself (66
// becomes "B"), and anything else an empty string.
void ServicePackText(int code, char (&out)[128]) {
    out[0] = '\0';
    if (code >= 'A' && code <= 'Z') {
        out[0] = static_cast<char>(code);
        out[1] = '\0';
    } else if (code > 0 && code < 'A') {
        std::snprintf(out, sizeof(out), "Service Pack %d", code);
    }
}

// Saturates instead of wrapping: 8 GiB becomes 0xFFFFFFFF, where a plain cast would give 0.
DWORD Clamp32(uint64_t v) {
    return static_cast<DWORD>(std::min<uint64_t>(v, 0xFFFFFFFFu));
}

// A 64-bit process's user address space.
constexpr uint64_t kVirtualBytes = uint64_t{128} << 40;

}  // namespace

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    // The caller must set the size field first. A larger structure passes too, but only the fields
    // of OSVERSIONINFOA are written.
    if (lpVersionInformation == nullptr ||
        lpVersionInformation->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOA& v = *lpVersionInformation;
    v.dwMajorVersion = static_cast<DWORD>(host::GetSwitch("win32.os_major", kDefaultMajor));
    v.dwMinorVersion = static_cast<DWORD>(host::GetSwitch("win32.os_minor", kDefaultMinor));
    v.dwBuildNumber = static_cast<DWORD>(host::GetSwitch("win32.os_build", kDefaultBuild));
    v.dwPlatformId = static_cast<DWORD>(host::GetSwitch("win32.os_platform", kDefaultPlatform));
    ServicePackText(host::GetSwitch("win32.os_csd", kDefaultServicePack), v.szCSDVersion);
    return TRUE;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    // Kept within 1 to 64 because the processor mask below has 64 bits.
    int processors = std::clamp(host::GetHost().ProcessorCount(), 1, 64);
    SYSTEM_INFO& s = *lpSystemInfo;
    std::memset(&s, 0, sizeof(s));
    s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    s.dwPageSize = 4096;
    s.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
    // Leaves 64 KiB free at the top as at the bottom: the result is 0x7FFFFFFEFFFF.
    s.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{kVirtualBytes - 0x10001});
    // Four processors give 0xF. Shifting a 64-bit value by 64 is undefined, so a full mask is a
    // case of its own.
    s.dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
    s.dwNumberOfProcessors = static_cast<DWORD>(processors);
    s.dwProcessorType = PROCESSOR_AMD_X8664;
    s.dwAllocationGranularity = 65536;
    s.wProcessorLevel = 6;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
    if (lpBuffer == nullptr || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    host::Host& h = host::GetHost();
    uint64_t total = h.TotalMemoryBytes();
    // Capped at the total, as a larger value would make the subtraction for the load wrap below
    // zero.
    uint64_t avail = std::min(h.AvailableMemoryBytes(), total);
    MEMORYSTATUSEX& m = *lpBuffer;
    // With 4 of 16 GiB available the load is 100 - 25 = 75. A total of 0 gives 0 and avoids the
    // division.
    m.dwMemoryLoad = total == 0 ? 0 : static_cast<DWORD>(100 - avail * 100 / total);
    m.ullTotalPhys = total;
    m.ullAvailPhys = avail;
    m.ullTotalPageFile = total;
    m.ullAvailPageFile = avail;
    m.ullTotalVirtual = kVirtualBytes;
    m.ullAvailVirtual = kVirtualBytes;
    m.ullAvailExtendedVirtual = 0;
    return TRUE;
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
    MEMORYSTATUSEX ex{};
    // GlobalMemoryStatusEx refuses a structure whose length is not set.
    ex.dwLength = sizeof(ex);
    GlobalMemoryStatusEx(&ex);
    MEMORYSTATUS& m = *lpBuffer;
    m.dwLength = sizeof(MEMORYSTATUS);
    m.dwMemoryLoad = ex.dwMemoryLoad;
    m.dwTotalPhys = Clamp32(ex.ullTotalPhys);
    m.dwAvailPhys = Clamp32(ex.ullAvailPhys);
    m.dwTotalPageFile = Clamp32(ex.ullTotalPageFile);
    m.dwAvailPageFile = Clamp32(ex.ullAvailPageFile);
    // The virtual size is 128 TiB, so both virtual fields always come out as 0xFFFFFFFF.
    m.dwTotalVirtual = Clamp32(ex.ullTotalVirtual);
    m.dwAvailVirtual = Clamp32(ex.ullAvailVirtual);
}

// Code page 932 is Japanese Shift-JIS, reported whatever the host's locale.
UINT WINAPI GetOEMCP() {
    return 932;
}

UINT WINAPI GetACP() {
    return 932;
}
