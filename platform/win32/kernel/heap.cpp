/*
 * Implements the process heap on top of malloc, with a header in front of each block that records
 * its size and a marker. Allocate writes the header and returns the address after it; the calls
 * that take a block step back to the header and check the marker before they use it. The Global
 * calls are thin wrappers over the heap calls, with the block's address as the handle. Failures
 * are reported through SetLastError.
 */
#include <cstdlib>
#include <cstring>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"

namespace {

// Every block starts with its size, so HeapSize and the zero-filled tail of HeapReAlloc
// know the size asked for; 16 bytes keep the caller's block as aligned as malloc's.
struct alignas(16) BlockHeader {
    size_t size;
    size_t magic;
};
constexpr size_t kMagic = 0x48454150424c4b31u;  // marks blocks this heap made

int g_process_heap;  // its address is the heap's handle

BlockHeader* HeaderOf(LPCVOID p) {
    // Reads the header just below `p`, so that memory must be readable. Callers deal with null
    // first, since null has no header.
    auto* h = reinterpret_cast<BlockHeader*>(const_cast<void*>(p)) - 1;
    return h->magic == kMagic ? h : nullptr;
}

bool IsProcessHeap(HANDLE h) {
    if (h == &g_process_heap) return true;
    // The error is set here, so callers only need to return their own failure value.
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

void* Allocate(size_t bytes, bool zero) {
    // Without this check a huge size plus the header would wrap round to a small allocation. A
    // size of 0 still gets a header and a non-null address.
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes)
                     : std::malloc(sizeof(BlockHeader) + bytes);
    if (raw == nullptr) return nullptr;
    auto* h = static_cast<BlockHeader*>(raw);
    h->size = bytes;
    h->magic = kMagic;
    return h + 1;
}

}  // namespace

HANDLE WINAPI GetProcessHeap() {
    return &g_process_heap;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (!IsProcessHeap(hHeap)) return nullptr;
    static const std::string kRefusedSize = "win32.heap.fail";
    const int refused = host::GetSwitch(kRefusedSize);
    // Only an exact match is refused: with the switch at 4096, a request for 4096 bytes fails
    // while 4095 and 4097 go on to Allocate.
    void* p = refused > 0 && static_cast<SIZE_T>(refused) == dwBytes
                  ? nullptr
                  : Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (!IsProcessHeap(hHeap)) return nullptr;
    BlockHeader* h = lpMem == nullptr ? nullptr : HeaderOf(lpMem);
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Must be read before realloc, which may free the old header.
    size_t old_size = h->size;
    if ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) != 0) {
        // Shrinking is the one change that never moves a block.
        if (dwBytes > old_size) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Only the recorded size changes and no memory is given back. It is also the limit for
        // later in-place calls: after 100 is cut to 40, asking for 60 in place fails.
        h->size = dwBytes;
        return lpMem;
    }
    if (dwBytes > SIZE_MAX - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* moved = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + dwBytes));
    if (moved == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    moved->size = dwBytes;
    // Only the added tail is cleared: growing from 100 to 160 bytes zeroes bytes 100 to 159.
    // Without the flag their content is indeterminate.
    if ((dwFlags & HEAP_ZERO_MEMORY) != 0 && dwBytes > old_size)
        std::memset(reinterpret_cast<char*>(moved + 1) + old_size, 0, dwBytes - old_size);
    return moved + 1;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
    if (!IsProcessHeap(hHeap)) return FALSE;
    // Freeing null succeeds without effect, and GlobalFree relies on this to return null for a
    // null handle.
    if (lpMem == nullptr) return TRUE;
    BlockHeader* h = HeaderOf(lpMem);
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    h->magic = 0;  // a second free of the block, while its memory is not reused, is refused
    std::free(h);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD, LPCVOID lpMem) {
    if (!IsProcessHeap(hHeap)) return static_cast<SIZE_T>(-1);
    BlockHeader* h = lpMem == nullptr ? nullptr : HeaderOf(lpMem);
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return h->size;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    // Zero-filling is the only flag passed on; the others do not change the block.
    return HeapAlloc(GetProcessHeap(), (uFlags & GMEM_ZEROINIT) != 0 ? HEAP_ZERO_MEMORY : 0,
                     dwBytes);
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    if (hMem == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
}

BOOL WINAPI GlobalUnlock(HGLOBAL) {
    // FALSE with no error means "no longer locked", which is always so here.
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    SIZE_T size = HeapSize(GetProcessHeap(), 0, hMem);
    // Turns the heap's failure value into 0. The last error set by HeapSize stays, which tells a
    // failure from a block of size 0.
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    return HeapFree(GetProcessHeap(), 0, hMem) ? nullptr : hMem;
}
