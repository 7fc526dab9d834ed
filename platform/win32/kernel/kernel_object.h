// The kernel objects behind HANDLEs (files, events, threads, find handles, ...). Every
// stand-in that hands out a HANDLE registers an object here, so CloseHandle and the wait
// functions work on all of them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/types.h"

namespace win32 {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Waitable objects (events, threads) override these; others are never signalled.
    virtual bool IsWaitable() const { return false; }
    // Blocks until signalled or `timeout_ms` passed (INFINITE waits for ever); true when
    // signalled. Consumes the signal of auto-reset objects.
    virtual bool Wait(uint32_t timeout_ms) { return false; }
};

// Registers an object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for a closed or unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Drops the handle's reference; false for an unknown handle.
bool UnregisterHandle(HANDLE h);

}  // namespace win32
