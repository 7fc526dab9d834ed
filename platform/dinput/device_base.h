// What the keyboard, the mouse and the joysticks share: their COM identity, the data format,
// the cooperative level and acquisition, which a foreground device loses with the focus.
#pragma once

#include <mutex>

#include "platform/dinput/dinput.h"
#include "platform/host/host.h"
#include "platform/win32/ole/com_object.h"

namespace dinput {

inline bool Fails(const char* name) {
    return host::GetSwitch(name) != 0;
}

inline bool IsProp(REFGUID prop, size_t n) {
    return &prop == &kDirectInputProperties[n];
}

class DeviceBase : public win32::ComObject<IDirectInputDevice8A, IID_IDirectInputDevice7A,
                                           IID_IDirectInputDevice8A> {
  public:
    HRESULT Acquire() override;
    HRESULT Unacquire() override;
    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override;
    HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override;
    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override;
    HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }

  protected:
    // What each device decides for itself in the calls above.
    virtual bool TakesDataSize(DWORD size) const = 0;
    virtual void Describe(DIDEVICEINSTANCEA* info) const = 0;
    virtual bool AllowsExclusiveBackground() const { return true; }
    virtual void AcquiredLocked() {}
    virtual void UnacquiredLocked() {}  // by Unacquire or by a lost focus

    // For the device's host event listener, under the lock: true when `e` took the device away.
    bool LoseFocusLocked(const host::Event& e);

    std::recursive_mutex mutex_;
    DWORD format_size_ = 0;  // 0 until SetDataFormat
    DWORD coop_ = 0;
    HWND window_ = nullptr;
    bool acquired_ = false;
    bool lost_ = false;
};

}  // namespace dinput
