// IME: no composition on Linux. Every context is empty and the IME stays closed.
#pragma once

#include "platform/win32/types.h"

DORIZ_DECLARE_HANDLE(HIMC);

// ImmNotifyIME actions and indices
constexpr DWORD NI_COMPOSITIONSTR = 0x0015;
constexpr DWORD CPS_COMPLETE = 0x0001;
constexpr DWORD CPS_CANCEL = 0x0004;
// ImmGetCompositionStringA / ImmSetCompositionStringA indices (also WM_IME_COMPOSITION flags)
constexpr DWORD GCS_COMPATTR = 0x0010;
constexpr DWORD GCS_COMPCLAUSE = 0x0020;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr DWORD SCS_SETSTR = GCS_COMPSTR;
// WM_IME_NOTIFY commands
constexpr WPARAM IMN_CLOSECANDIDATE = 0x0004;
constexpr WPARAM IMN_CHANGECANDIDATE = 0x0003;
constexpr WPARAM IMN_OPENCANDIDATE = 0x0005;
constexpr WPARAM IMN_SETCONVERSIONMODE = 0x0006;
constexpr WPARAM IMN_SETOPENSTATUS = 0x0008;
constexpr WPARAM IMN_SETCANDIDATEPOS = 0x0009;

struct CANDIDATELIST {
    DWORD dwSize;
    DWORD dwStyle;
    DWORD dwCount;
    DWORD dwSelection;
    DWORD dwPageStart;
    DWORD dwPageSize;
    DWORD dwOffset[1];
};

// A context per window (never null for a live window), with nothing in it.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC imc);
BOOL ImmGetOpenStatus(HIMC imc);
BOOL ImmSetOpenStatus(HIMC imc, BOOL open);
BOOL ImmGetConversionStatus(HIMC imc, LPDWORD conversion, LPDWORD sentence);
BOOL ImmNotifyIME(HIMC imc, DWORD action, DWORD index, DWORD value);
// 0 bytes: there is never a candidate list.
DWORD ImmGetCandidateListA(HIMC imc, DWORD index, CANDIDATELIST* list, DWORD buffer_size);
// 0 bytes for every string; GCS_CURSORPOS gives 0.
LONG ImmGetCompositionStringA(HIMC imc, DWORD index, LPVOID buffer, DWORD buffer_size);
// Refused: there is no composition to set.
BOOL ImmSetCompositionStringA(HIMC imc, DWORD index, LPVOID comp, DWORD comp_len, LPVOID read,
                              DWORD read_len);
