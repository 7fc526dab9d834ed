// IME without composition: nothing on Linux composes text for a window. Each window's context
// keeps only what the program puts into it, so that the program's own IME handling runs.
#include "platform/win32/imm/imm.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/kernel/modules.h"
#include "platform/win32/user/user.h"

namespace {

// The open flag starts false and both strings start empty. Reading `result` does not clear it, so
// it keeps the last completed text until another completion overwrites it.
struct Context {
    bool open = false;
    std::string composition;  // CP932
    std::string result;
};

// The one mutex guards the map and the contexts in it, so a pointer from Find may be used only
// while that mutex is held.
struct Contexts {
    std::mutex mutex;
    std::map<HWND, Context> by_window;
};

// Allocated on first use and never deleted, so calls made during static destruction still find it.
Contexts& All() {
    static Contexts* c = new Contexts;
    return *c;
}

// Removes the tag that ImmGetContext puts into bit 0: handle 0x1001 gives window 0x1000. The round
// trip needs window handles whose bit 0 is clear.
HWND WindowOf(HIMC imc) {
    return reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(imc) & ~uintptr_t{1});
}

// The context of a live window, or null.
Context* Find(HIMC imc) {
    if (imc == nullptr || !IsWindow(WindowOf(imc))) return nullptr;
    // The subscript creates a closed, empty context on a window's first use, so no registration
    // step is needed. The caller must already hold All().mutex, because this may insert into the
    // map.
    return &All().by_window[WindowOf(imc)];
}

// Copies `bytes` when there is room; the size either way, as the string calls report it.
LONG CopyOut(const void* bytes, size_t size, LPVOID buffer, DWORD buffer_size) {
    if (buffer != nullptr && buffer_size > 0)
        std::memcpy(buffer, bytes, std::min<size_t>(size, buffer_size));
    // A buffer that is too small gets a cut copy and no error: with 10 bytes to give and room for
    // 4, it copies 4 and returns 4. No terminating NUL is added.
    return static_cast<LONG>(
        buffer != nullptr && buffer_size > 0 ? std::min<size_t>(size, buffer_size) : size);
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    // The handle is just the tagged window value, so nothing is allocated here and repeated calls
    // for one window give the same handle.
    return reinterpret_cast<HIMC>(reinterpret_cast<uintptr_t>(hwnd) | 1);
}

// ImmGetContext takes no resource, so there is nothing to undo; the result only tells whether the
// handle was null.
BOOL ImmReleaseContext(HWND, HIMC imc) {
    return imc ? TRUE : FALSE;
}

BOOL ImmGetOpenStatus(HIMC imc) {
    std::lock_guard lock(All().mutex);
    Context* c = Find(imc);
    return c && c->open ? TRUE : FALSE;
}

BOOL ImmSetOpenStatus(HIMC imc, BOOL open) {
    std::lock_guard lock(All().mutex);
    Context* c = Find(imc);
    if (c == nullptr) return FALSE;
    c->open = open != FALSE;
    return TRUE;
}

// Both modes read 0 without a look at the context, so the mutex is not needed and the window is
// not checked.
BOOL ImmGetConversionStatus(HIMC imc, LPDWORD conversion, LPDWORD sentence) {
    if (conversion) *conversion = 0;
    if (sentence) *sentence = 0;
    return imc ? TRUE : FALSE;
}

BOOL ImmNotifyIME(HIMC imc, DWORD action, DWORD index, DWORD) {
    bool completed = false;
    {
        std::lock_guard lock(All().mutex);
        Context* c = Find(imc);
        if (c == nullptr) return FALSE;
        // Other actions succeed without effect, but only after the window has been found alive.
        if (action != NI_COMPOSITIONSTR) return TRUE;
        if (index == CPS_COMPLETE && !c->composition.empty()) {
            // The text must be saved before the clear below. Completing an empty composition skips
            // this step, keeps the previous result and posts no message, yet still returns TRUE.
            c->result = c->composition;
            completed = true;
        }
        if (index == CPS_COMPLETE || index == CPS_CANCEL) c->composition.clear();
    }
    // A completed string reaches the window as an IME would hand it over.
    if (completed) {
        // Posting waits until the block above has released the mutex. The result is stored by
        // then, so a handler that asks for GCS_RESULTSTR finds it.
        PostMessageA(WindowOf(imc), WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
        PostMessageA(WindowOf(imc), WM_IME_ENDCOMPOSITION, 0, 0);
    }
    return TRUE;
}

DWORD ImmGetCandidateListA(HIMC, DWORD, CANDIDATELIST*, DWORD) {
    return 0;
}

LONG ImmGetCompositionStringA(HIMC imc, DWORD index, LPVOID buffer, DWORD buffer_size) {
    std::lock_guard lock(All().mutex);
    Context* c = Find(imc);
    if (c == nullptr) return 0;
    const std::string& comp = c->composition;
    switch (index) {
        case GCS_COMPSTR:
            return CopyOut(comp.data(), comp.size(), buffer, buffer_size);
        case GCS_RESULTSTR:
            return CopyOut(c->result.data(), c->result.size(), buffer, buffer_size);
        case GCS_CURSORPOS:
            // The position counts bytes, not characters: two double-byte characters give 4.
            return static_cast<LONG>(comp.size());
        case GCS_COMPCLAUSE: {
            // The whole composition is one clause.
            if (comp.empty()) return 0;
            // The array holds the clause's start and end as byte offsets: a 6-byte composition
            // gives {0, 6}, which takes 8 bytes of buffer.
            const uint32_t clauses[2] = {0, static_cast<uint32_t>(comp.size())};
            return CopyOut(clauses, sizeof clauses, buffer, buffer_size);
        }
        case GCS_COMPATTR: {
            const std::string input(comp.size(), '\0');
            return CopyOut(input.data(), input.size(), buffer, buffer_size);
        }
        default:
            return 0;
    }
}

BOOL ImmSetCompositionStringA(HIMC imc, DWORD index, LPVOID comp, DWORD comp_len, LPVOID, DWORD) {
    std::lock_guard lock(All().mutex);
    Context* c = Find(imc);
    // A null string with length 0 passes this check and empties the composition. Setting text
    // posts no message; the window hears of it only on completion.
    if (c == nullptr || index != SCS_SETSTR || (comp == nullptr && comp_len != 0)) return FALSE;
    c->composition.assign(static_cast<const char*>(comp), comp_len);
    return TRUE;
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
