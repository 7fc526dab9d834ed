#include "platform/win32/kernel/modules.h"
#include "platform/win32/winmm/winmm.h"

// Replaced by the MCI stand-in's own; until then no device can be opened.
__attribute__((weak)) MCIERROR WINAPI mciSendCommandA(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR) {
    return MCIERR_BASE + 10;  // the driver cannot be loaded
}

namespace {

win32::ModuleRegistration g_winmm("winmm.dll",
                                  {
                                      {"timeSetEvent", DORIZ_EXPORT(timeSetEvent)},
                                      {"timeKillEvent", DORIZ_EXPORT(timeKillEvent)},
                                      {"timeBeginPeriod", DORIZ_EXPORT(timeBeginPeriod)},
                                      {"timeEndPeriod", DORIZ_EXPORT(timeEndPeriod)},
                                      {"timeGetTime", DORIZ_EXPORT(timeGetTime)},
                                      {"timeGetDevCaps", DORIZ_EXPORT(timeGetDevCaps)},
                                      {"joyGetPosEx", DORIZ_EXPORT(joyGetPosEx)},
                                      {"joyGetDevCapsA", DORIZ_EXPORT(joyGetDevCapsA)},
                                      {"mciSendCommandA", DORIZ_EXPORT(mciSendCommandA)},
                                  });

}  // namespace
