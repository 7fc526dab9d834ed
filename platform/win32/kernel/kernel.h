// Kernel: modules, version and system information, clocks, heap, locks, events, threads,
// text conversion, debugger output.
//
// Clocks follow the host (host::GetHost()): timeGetTime, GetTickCount and the performance
// counter (10 MHz) read its microsecond clock; Sleep sleeps on it.
//
// Timed waits (WaitForSingleObject, WaitForMultipleObjects with a time-out other than 0 and
// INFINITE) wait in real time in short slices and end when the host clock has passed the
// time-out. On a virtual clock (the scripted host) the library's threads and the process's first
// thread take turns instead (turns.h): their sleeps and waits end on that clock alone. Other
// threads there still wait in real slices, each added to the clock, so their waits never hang.
//
// Switches (host::SetSwitch) that make this machine look like another:
//   "win32.missing.<name>"  non-zero: LoadLibraryA fails for <name>, the lower-case DLL name
//                           without ".dll" (e.g. "win32.missing.d3d9").
//   "win32.missing.<name>.<export>"  non-zero: GetProcAddress does not find that export
//                           (e.g. "win32.missing.d3d9.Direct3DCreate9Ex", as before Vista).
//   "win32.os_platform"     dwPlatformId: 0 Win32s, 1 the 9x family, 2 NT (default 2).
//   "win32.os_major", "win32.os_minor", "win32.os_build"   default 6, 1, 7601.
//   "win32.os_csd"          the service-pack text: 0 none, 1..64 "Service Pack <n>", a
//                           character code 'A'..'Z' that single letter (the 9x "A", "C");
//                           default 1.
//   "win32.heap.fail"       above zero: HeapAlloc (and GlobalAlloc) refuse a block of exactly
//                           that many bytes, as a machine out of memory would.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

// Last-error codes set by these calls (shared with the other stand-ins, hence the guards).
#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0u
#endif
#ifndef ERROR_INVALID_HANDLE
#define ERROR_INVALID_HANDLE 6u
#endif
#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8u
#endif
#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87u
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122u
#endif
#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126u
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127u
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#endif

// ---- Modules.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// NULL names the program itself; a library is found only while it is loaded.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

// ---- Version and system information.
#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_AMD_X8664 8664u

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// The 32-bit figures of the old call; amounts above 4 GiB - 1 read as 0xFFFFFFFF.
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORD dwTotalPhys;
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;

// dwLength must be sizeof(MEMORYSTATUSEX), 64, or the call fails.
struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
static_assert(sizeof(MEMORYSTATUSEX) == 64);

// Fails (ERROR_INSUFFICIENT_BUFFER) when dwOSVersionInfoSize is below the structure's size.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);
BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
UINT WINAPI GetOEMCP();
UINT WINAPI GetACP();

// ---- Clocks.
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
DWORD WINAPI GetTickCount();
// The processor's time-stamp counter, as the compiler's intrinsic reads it; through the host, so
// that a virtual clock gives a fixed processor speed.
uint64_t ReadTimeStampCounter();
// Sleep(0) gives the rest of the time slice to another thread.
void WINAPI Sleep(DWORD dwMilliseconds);
// Lets another thread that is ready run first; nonzero when one did. On a virtual clock that is
// a thread whose wait has ended or whose object is signalled; when none is, it returns at once.
BOOL WINAPI SwitchToThread();
void WINAPI GetLocalTime(SYSTEMTIME* lpSystemTime);
void WINAPI GetSystemTime(SYSTEMTIME* lpSystemTime);

// ---- Memory.
#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// The block may move; with HEAP_ZERO_MEMORY the bytes beyond the old size read 0. On
// failure the old block stays as it was.
LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// The size asked for, or (SIZE_T)-1 for a null block.
SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Global blocks never move: the handle is the block's address, whatever the flags.
HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
// NULL on success, else the handle.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);

// ---- Critical sections: recursive per thread.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Events, waits, handles. Events are a mutex and a condition variable each: no file
// descriptors, so thousands of them cost only memory. Names are accepted and ignored.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
// An auto-reset event wakes one waiter and is reset by that wait.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Wait-all takes every object at once (no auto-reset event is consumed until all are
// signalled); wait-any returns WAIT_OBJECT_0 + the lowest signalled index.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);
// A named mutex is held by the one who created its name until its last handle closes; a create
// of a held name, in this process or another of the shared folder (shared_folder.h), returns a
// handle with ERROR_ALREADY_EXISTS. Only creation and closing: no waits, no release.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName);
// Closes any handle of the kernel object table (events, threads, files, ...).
BOOL WINAPI CloseHandle(HANDLE hObject);

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// ---- Threads.
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId);
// The suspend count before the call, or 0xFFFFFFFF for a bad handle.
DWORD WINAPI ResumeThread(HANDLE hThread);
// Small numbers from 1 in the order threads first ask; never 0 or 0xFFFFFFFF.
DWORD WINAPI GetCurrentThreadId();
// A pseudo handle meaning "the calling thread"; needs no CloseHandle.
HANDLE WINAPI GetCurrentThread();
// STILL_ACTIVE while the thread runs.
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
[[noreturn]] void WINAPI ExitThread(DWORD dwExitCode);
// Priorities are recorded and read back; the host scheduler is not changed.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
int WINAPI GetThreadPriority(HANDLE hThread);

inline LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;  // the value found, which the compare wrote back on a mismatch
}

// ---- Process and debugger.
// Written to stderr only when the environment has DORIZ_DEBUG_OUTPUT=1.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
// Flushes the C streams and ends the process at once with the code (no static destructors).
[[noreturn]] void WINAPI ExitProcess(UINT uExitCode);

// ---- Text. Code pages: CP_ACP, CP_OEMCP and 932 are Shift-JIS (CP932), CP_UTF8 UTF-8.
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u

// cbMultiByte / cchWideChar of -1 include the terminating NUL; an output size of 0 asks for
// the size needed. Undecodable bytes become U+FFFD unless MB_ERR_INVALID_CHARS makes them
// fail (ERROR_NO_UNICODE_TRANSLATION).
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
// Characters the code page lacks become lpDefaultChar's first byte ('?' without one).
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
// 0 for a null string.
int WINAPI lstrlenA(LPCSTR lpString);
// Byte order; the case-insensitive one folds ASCII letters only.
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
// Writes at most 1024 characters and the NUL, as the system's own does.
int WINAPI wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) __attribute__((format(printf, 2, 3)));
// The Shift-JIS lead bytes: 0x81-0x9F and 0xE0-0xFC.
BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);

// ---- Small system libraries.
void WINAPI InitCommonControls();
HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction);

namespace win32 {

// Shift-JIS <-> UTF-8 for the stand-ins that meet Linux text (font glyphs, window titles).
// Undecodable bytes become U+FFFD; characters Shift-JIS lacks become '?'.
std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);
// The same for paths, where a stand-in character would name another file: false (out
// untouched) when anything does not convert, or would not convert back to the same text.
bool TryCp932ToUtf8(std::string_view cp932, std::string* utf8);
bool TryUtf8ToCp932(std::string_view utf8, std::string* cp932);

}  // namespace win32
