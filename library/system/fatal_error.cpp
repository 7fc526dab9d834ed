#include "library/system/fatal_error.h"

#include <cstdarg>
#include <cstdio>

#include "library/system/api_lock.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "library/system/upward_calls.h"
#include "platform/win32/win32.h"

void FatalErrorExit(const char* text) {
    WriteLog(text);
    WriteLog("\n");
    // A fatal error in the middle of start-up must still undo what start-up has done
    // (window, display mode, devices), so the shut-down runs as if the library had started.
    if (g_System.starting) g_System.started = 1;
    g_System.fatal_exit = 1;
    if (g_UpwardCalls.shut_down != nullptr) g_UpwardCalls.shut_down();
    TearDownApiLock();
    ExitProcess(static_cast<UINT>(-1));
}

void FatalErrorExitFormat(const char* format, ...) {
    if (format == nullptr) FatalErrorExit(nullptr);
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    FatalErrorExit(text);
}
