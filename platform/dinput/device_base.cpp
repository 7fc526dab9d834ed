/*
 * Keeps the acquire state shared by input devices. A data format must be set before Acquire, and
 * neither format nor cooperative level can change until the device is released. Derived classes
 * hook in through AcquiredLocked and UnacquiredLocked, which run with mutex_ held.
 */
#include "platform/dinput/device_base.h"

#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"

namespace dinput {

HRESULT DeviceBase::Acquire() {
    // Runs before the lock is taken, so host events are not handled under this call's hold on
    // mutex_.
    win32::PumpHostEvents();
    std::lock_guard lock(mutex_);
    if (format_size_ == 0) return DIERR_INVALIDPARAM;
    if (Fails("dinput.acquire_fails")) return DIERR_OTHERAPPHASPRIO;
    if ((coop_ & DISCL_FOREGROUND) && GetActiveWindow() != window_) return DIERR_OTHERAPPHASPRIO;
    // Comes after the focus check, so an acquired foreground device whose window is inactive gets
    // the error, not DI_NOEFFECT.
    if (acquired_) return DI_NOEFFECT;
    acquired_ = true;
    lost_ = false;
    AcquiredLocked();
    return DI_OK;
}

HRESULT DeviceBase::Unacquire() {
    std::lock_guard lock(mutex_);
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    UnacquiredLocked();
    return DI_OK;
}

HRESULT DeviceBase::SetDataFormat(LPCDIDATAFORMAT format) {
    if (!format || format->dwSize != sizeof(DIDATAFORMAT)) return DIERR_INVALIDPARAM;
    if (Fails("dinput.format_fails")) return DIERR_GENERIC;
    std::lock_guard lock(mutex_);
    if (acquired_) return DIERR_ACQUIRED;
    if (!TakesDataSize(format->dwDataSize)) return DIERR_INVALIDPARAM;
    format_size_ = format->dwDataSize;
    return DI_OK;
}

HRESULT DeviceBase::SetCooperativeLevel(HWND hwnd, DWORD flags) {
    if (Fails("dinput.cooperative_fails")) return DIERR_GENERIC;
    bool excl = flags & DISCL_EXCLUSIVE, nonexcl = flags & DISCL_NONEXCLUSIVE;
    bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
    // Equal flags mean both or neither were given; exactly one of each pair is required.
    if (excl == nonexcl || fg == bg) return DIERR_INVALIDPARAM;
    if ((fg || excl) && !IsWindow(hwnd)) return DIERR_INVALIDPARAM;
    if (excl && bg && !AllowsExclusiveBackground()) return DIERR_UNSUPPORTED;
    std::lock_guard lock(mutex_);
    if (acquired_) return DIERR_ACQUIRED;
    coop_ = flags;
    window_ = hwnd;
    return DI_OK;
}

HRESULT DeviceBase::GetDeviceInfo(DIDEVICEINSTANCEA* info) {
    if (!info || info->dwSize < sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
    Describe(info);
    return DI_OK;
}

// Takes no lock itself, so the caller must hold mutex_. lost_ then stays set until an Acquire
// succeeds; a plain Unacquire does not set it.
bool DeviceBase::LoseFocusLocked(const host::Event& e) {
    if (e.type != host::EventType::FocusLost || !(coop_ & DISCL_FOREGROUND) || !acquired_)
        return false;
    acquired_ = false;
    lost_ = true;
    UnacquiredLocked();
    return true;
}

}  // namespace dinput
