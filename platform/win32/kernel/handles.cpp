/*
 * Maps handle values to shared kernel objects through one table under one mutex, and keeps the
 * last-error code of each thread. Registering fills a slot, looking up hands out a shared
 * reference, and closing empties the slot and queues it for reuse.
 */
#include <deque>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/kernel_object.h"

namespace win32 {
namespace {

// Handles are small multiples of 4, as the system's own are; slot i is handle (i + 1) * 4.
struct HandleTable {
    std::mutex mutex;
    std::vector<std::shared_ptr<KernelObject>> slots;
    std::deque<size_t> free_slots;  // oldest first, so a closed handle is not reused at once
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable();  // outlives static destructors
    return *table;
}

bool SlotOf(HANDLE h, size_t& slot) {
    auto v = reinterpret_cast<uintptr_t>(h);
    // Rejects null, misaligned and very large values before the division: handle 8 gives slot 1,
    // while 6 is refused.
    if (v == 0 || v % 4 != 0 || v > (uintptr_t{1} << 40)) return false;
    slot = v / 4 - 1;
    return true;
}

thread_local DWORD t_last_error = 0;

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    size_t slot;
    // A slot is reused only when at least 257 are free; until then the table grows. This delays
    // the moment when a stale handle names a new object.
    if (t.free_slots.size() > 256) {
        slot = t.free_slots.front();
        t.free_slots.pop_front();
        t.slots[slot] = std::move(object);
    } else {
        slot = t.slots.size();
        t.slots.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    size_t slot;
    if (!SlotOf(h, slot)) return nullptr;
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (slot >= t.slots.size()) return nullptr;
    // The copy keeps the object alive for the caller even if another thread closes the handle
    // meanwhile. A closed slot gives null.
    return t.slots[slot];
}

bool UnregisterHandle(HANDLE h) {
    size_t slot;
    if (!SlotOf(h, slot)) return false;
    std::shared_ptr<KernelObject> dropped;  // destroyed outside the table's lock
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The null check refuses a second close, which would otherwise queue the slot twice and later
    // give two objects the same handle.
    if (slot >= t.slots.size() || t.slots[slot] == nullptr) return false;
    dropped = std::move(t.slots[slot]);
    t.free_slots.push_back(slot);
    return true;
}

}  // namespace win32

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // The pseudo handle has no slot to free, so closing it succeeds without touching the table.
    if (hObject == GetCurrentThread()) return TRUE;
    if (!win32::UnregisterHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetLastError() {
    return win32::t_last_error;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    win32::t_last_error = dwErrCode;
}
