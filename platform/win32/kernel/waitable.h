// Events, threads and anything else a wait can name. They share one lock and one condition
// variable, so a wait on several objects sees every change and takes them all at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/kernel_object.h"

namespace win32 {

std::mutex& WaitMutex();
// Woken (all waiters) after every change that may signal an object.
std::condition_variable& WaitCondition();

class Waitable : public KernelObject {
  public:
    bool IsWaitable() const override { return true; }
    bool Wait(uint32_t timeout_ms) override;

    // The caller holds WaitMutex().
    virtual bool SignalledLocked() const = 0;
    // Taking the object by a wait (auto-reset events clear themselves here).
    virtual void AcquireLocked() {}
};

// Index of the object taken (the first of them when waiting for all), or -1 on time-out.
int WaitForObjects(const std::vector<Waitable*>& objects, bool wait_all, uint32_t timeout_ms);

}  // namespace win32
