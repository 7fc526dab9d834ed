/*
 * Makes the winmm functions available under the name winmm.dll through one namespace-scope object,
 * whose constructor takes the table during static initialisation, so nothing here has to be called
 * to set it up.
 */
#include "platform/win32/kernel/modules.h"
#include "platform/win32/winmm/winmm.h"

namespace {

// Each exported name is paired with the function of that name declared in winmm.h. A function
// added to the header needs a row here as well.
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
                                      {"midiOutSetVolume", DORIZ_EXPORT(midiOutSetVolume)},
                                  });

}  // namespace
