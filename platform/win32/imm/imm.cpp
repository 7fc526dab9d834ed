// IME without composition.
#include "platform/win32/imm/imm.h"

#include "platform/win32/kernel/modules.h"
#include "platform/win32/user/user.h"

HIMC ImmGetContext(HWND hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    return reinterpret_cast<HIMC>(reinterpret_cast<uintptr_t>(hwnd) | 1);
}
BOOL ImmReleaseContext(HWND, HIMC imc) {
    return imc ? TRUE : FALSE;
}
BOOL ImmGetOpenStatus(HIMC) {
    return FALSE;
}
// Opening is accepted but changes nothing: there is no IME to open.
BOOL ImmSetOpenStatus(HIMC imc, BOOL) {
    return imc ? TRUE : FALSE;
}
BOOL ImmGetConversionStatus(HIMC imc, LPDWORD conversion, LPDWORD sentence) {
    if (conversion) *conversion = 0;
    if (sentence) *sentence = 0;
    return imc ? TRUE : FALSE;
}
BOOL ImmNotifyIME(HIMC imc, DWORD, DWORD, DWORD) {
    return imc ? TRUE : FALSE;
}
DWORD ImmGetCandidateListA(HIMC, DWORD, CANDIDATELIST*, DWORD) {
    return 0;
}
LONG ImmGetCompositionStringA(HIMC, DWORD, LPVOID, DWORD) {
    return 0;
}
BOOL ImmSetCompositionStringA(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    return FALSE;
}

namespace {
win32::ModuleRegistration g_imm32(
    "Imm32.dll", {
                     {"ImmGetContext", DORIZ_EXPORT(ImmGetContext)},
                     {"ImmReleaseContext", DORIZ_EXPORT(ImmReleaseContext)},
                     {"ImmGetOpenStatus", DORIZ_EXPORT(ImmGetOpenStatus)},
                     {"ImmGetConversionStatus", DORIZ_EXPORT(ImmGetConversionStatus)},
                     {"ImmNotifyIME", DORIZ_EXPORT(ImmNotifyIME)},
                     {"ImmSetOpenStatus", DORIZ_EXPORT(ImmSetOpenStatus)},
                     {"ImmGetCandidateListA", DORIZ_EXPORT(ImmGetCandidateListA)},
                     {"ImmGetCompositionStringA", DORIZ_EXPORT(ImmGetCompositionStringA)},
                     {"ImmSetCompositionStringA", DORIZ_EXPORT(ImmSetCompositionStringA)},
                 });
}  // namespace
