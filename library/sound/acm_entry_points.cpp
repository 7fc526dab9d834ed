// The compression manager's entry points, looked up from its library by name.
#include "library/sound/sound_converter.h"

#include "platform/win32/kernel/kernel.h"

// Loads msacm32.dll and fills the function pointers in g_Acm, pairing each slot with the name at
// the same index of kAcmEntryPointNames, so the two orders must match.
bool LoadAcmEntryPoints() {
    g_Acm.Library = LoadLibraryA("msacm32.dll");
    FARPROC* const slots[8] = {
        reinterpret_cast<FARPROC*>(&g_Acm.FormatSuggest),
        reinterpret_cast<FARPROC*>(&g_Acm.StreamOpen),
        reinterpret_cast<FARPROC*>(&g_Acm.StreamClose),
        reinterpret_cast<FARPROC*>(&g_Acm.Metrics),
        reinterpret_cast<FARPROC*>(&g_Acm.StreamPrepareHeader),
        reinterpret_cast<FARPROC*>(&g_Acm.StreamConvert),
        reinterpret_cast<FARPROC*>(&g_Acm.StreamUnprepareHeader),
        reinterpret_cast<FARPROC*>(&g_Acm.StreamSize),
    };
    bool all = g_Acm.Library != nullptr;
    for (int i = 0; i < 8; ++i) {
        *slots[i] = GetProcAddress(g_Acm.Library, kAcmEntryPointNames[i]);
        // A missing name does not end the loop: later slots are still filled and only the result
        // turns false.
        all = all && *slots[i] != nullptr;
    }
    return all;
}
