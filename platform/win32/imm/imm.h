// IME: no composition on Linux. A window's context holds only what the program sets: its open
// status and a composition string, which completing (ImmNotifyIME with CPS_COMPLETE) hands back
// as the result string in WM_IME_COMPOSITION (GCS_RESULTSTR) and WM_IME_ENDCOMPOSITION.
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

// A context per window (never null for a live window).
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC imc);
BOOL ImmGetOpenStatus(HIMC imc);
BOOL ImmSetOpenStatus(HIMC imc, BOOL open);
BOOL ImmGetConversionStatus(HIMC imc, LPDWORD conversion, LPDWORD sentence);
BOOL ImmNotifyIME(HIMC imc, DWORD action, DWORD index, DWORD value);
// 0 bytes: there is never a candidate list.
DWORD ImmGetCandidateListA(HIMC imc, DWORD index, CANDIDATELIST* list, DWORD buffer_size);
// The bytes written, or without a buffer the size; GCS_CURSORPOS gives the composition's end,
// GCS_COMPCLAUSE one clause over it and GCS_COMPATTR an input attribute per byte.
LONG ImmGetCompositionStringA(HIMC imc, DWORD index, LPVOID buffer, DWORD buffer_size);
// SCS_SETSTR only: the composition becomes `comp`.
BOOL ImmSetCompositionStringA(HIMC imc, DWORD index, LPVOID comp, DWORD comp_len, LPVOID read,
                              DWORD read_len);
