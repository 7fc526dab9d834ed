// DirectInput objects and the system keyboard and mouse devices. Devices follow host events
// through a listener of the user stand-in; reads first take the host's pending events.
#include "platform/dinput/dinput.h"

#include "platform/dinput/joystick.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"

const DIDATAFORMAT c_dfDIKeyboard = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, nullptr};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT),
                                  sizeof(DIOBJECTDATAFORMAT),
                                  DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE),
                                  0,
                                  nullptr};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT),
                                   sizeof(DIOBJECTDATAFORMAT),
                                   DIDF_RELAXIS,
                                   sizeof(DIMOUSESTATE2),
                                   0,
                                   nullptr};
const DIDATAFORMAT c_dfDIJoystick = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(DIJOYSTATE), 0, nullptr};

namespace {

bool Fails(const char* name) {
    return host::GetSwitch(name) != 0;
}

bool IsProp(REFGUID prop, size_t n) {
    return &prop == &kDirectInputProperties[n];
}

enum class Kind { Keyboard, Mouse };

class Device final : public IDirectInputDevice8A {
  public:
    explicit Device(Kind kind) : kind_(kind) {
        listener_ = win32::AddHostEventListener([this](const host::Event& e) { OnEvent(e); });
    }
    ~Device() override { win32::RemoveHostEventListener(listener_); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectInputDevice7A ||
            iid == IID_IDirectInputDevice8A) {
            AddRef();
            *out = static_cast<IDirectInputDevice8A*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        if (!caps || caps->dwSize < sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        DWORD size = caps->dwSize;
        std::memset(caps, 0, sizeof(DIDEVCAPS));
        caps->dwSize = size;
        caps->dwFlags = 1;  // attached
        caps->dwDevType = kind_ == Kind::Keyboard ? DIDEVTYPE_KEYBOARD : DIDEVTYPE_MOUSE;
        caps->dwAxes = kind_ == Kind::Mouse ? 3 : 0;
        caps->dwButtons = kind_ == Kind::Mouse ? 3 : 128;
        return DI_OK;
    }

    HRESULT GetProperty(REFGUID prop, LPDIPROPHEADER header) override {
        if (!header) return DIERR_INVALIDPARAM;
        std::lock_guard lock(mutex_);
        if (IsProp(prop, 1) && header->dwSize >= sizeof(DIPROPDWORD)) {
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = buffer_size_;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    HRESULT SetProperty(REFGUID prop, LPCDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (Fails("dinput.property_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (IsProp(prop, 1)) {
            if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE ||
                header->dwObj != 0)
                return DIERR_INVALIDPARAM;
            if (acquired_) return DIERR_ACQUIRED;
            buffer_size_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            while (buffer_.size() > buffer_size_) buffer_.pop_front();
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    HRESULT Acquire() override {
        win32::PumpHostEvents();
        std::lock_guard lock(mutex_);
        if (format_size_ == 0) return DIERR_INVALIDPARAM;
        if (Fails("dinput.acquire_fails")) return DIERR_OTHERAPPHASPRIO;
        if ((coop_ & DISCL_FOREGROUND) && GetActiveWindow() != window_)
            return DIERR_OTHERAPPHASPRIO;
        if (acquired_) return DI_NOEFFECT;
        acquired_ = true;
        lost_ = false;
        rel_x_ = rel_y_ = rel_z_ = 0;
        return DI_OK;
    }

    HRESULT Unacquire() override {
        std::lock_guard lock(mutex_);
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, LPVOID data) override {
        win32::PumpHostEvents();
        std::lock_guard lock(mutex_);
        if (!data || format_size_ == 0 || size != format_size_) return DIERR_INVALIDPARAM;
        if (!acquired_) return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        if (kind_ == Kind::Keyboard) {
            std::memcpy(data, keys_, 256);
        } else {
            DIMOUSESTATE2 st{rel_x_, rel_y_, rel_z_, {}};
            for (int i = 0; i < 8; ++i) st.rgbButtons[i] = buttons_[i];
            std::memcpy(data, &st, size);
            rel_x_ = rel_y_ = rel_z_ = 0;
        }
        return DI_OK;
    }

    HRESULT GetDeviceData(DWORD object_size, DIDEVICEOBJECTDATA* data, LPDWORD count,
                          DWORD flags) override {
        win32::PumpHostEvents();
        std::lock_guard lock(mutex_);
        if (!count || object_size < 16 || object_size > sizeof(DIDEVICEOBJECTDATA))
            return DIERR_INVALIDPARAM;
        if (buffer_size_ == 0) return DIERR_NOTBUFFERED;
        if (!acquired_) return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        DWORD n = 0;
        auto it = buffer_.begin();
        while (n < *count && it != buffer_.end()) {
            if (data) {
                DIDEVICEOBJECTDATA d = *it;
                std::memcpy(reinterpret_cast<BYTE*>(data) + n * object_size, &d, object_size);
            }
            ++n;
            ++it;
        }
        if (!(flags & DIGDD_PEEK)) buffer_.erase(buffer_.begin(), it);
        *count = n;
        return DI_OK;
    }

    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
        if (!format || format->dwSize != sizeof(DIDATAFORMAT)) return DIERR_INVALIDPARAM;
        if (Fails("dinput.format_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        bool ok = kind_ == Kind::Keyboard ? format->dwDataSize == 256
                                          : format->dwDataSize == sizeof(DIMOUSESTATE) ||
                                                format->dwDataSize == sizeof(DIMOUSESTATE2);
        if (!ok) return DIERR_INVALIDPARAM;
        format_size_ = format->dwDataSize;
        return DI_OK;
    }

    HRESULT SetEventNotification(HANDLE event) override {
        if (Fails("dinput.notify_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        event_ = event;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override {
        if (Fails("dinput.cooperative_fails")) return DIERR_GENERIC;
        bool excl = flags & DISCL_EXCLUSIVE, nonexcl = flags & DISCL_NONEXCLUSIVE;
        bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
        if (excl == nonexcl || fg == bg) return DIERR_INVALIDPARAM;
        if ((fg || excl) && !IsWindow(hwnd)) return DIERR_INVALIDPARAM;
        // An exclusive keyboard in the background would lock the whole desktop out.
        if (kind_ == Kind::Keyboard && excl && bg) return DIERR_UNSUPPORTED;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        coop_ = flags;
        window_ = hwnd;
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override {
        if (!info || info->dwSize < sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
        FillInstance(kind_, info);
        return DI_OK;
    }

    HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }

    HRESULT CreateEffect(REFGUID, const DIEFFECT*, IDirectInputEffect** out, LPUNKNOWN) override {
        if (out) *out = nullptr;
        return DIERR_UNSUPPORTED;
    }

    HRESULT Poll() override { return DI_NOEFFECT; }  // not a polled device

    static void FillInstance(Kind kind, DIDEVICEINSTANCEA* info) {
        DWORD size = info->dwSize;
        std::memset(info, 0, sizeof(DIDEVICEINSTANCEA));
        info->dwSize = size;
        info->guidInstance = kind == Kind::Keyboard ? GUID_SysKeyboard : GUID_SysMouse;
        info->guidProduct = info->guidInstance;
        info->dwDevType = kind == Kind::Keyboard ? DIDEVTYPE_KEYBOARD : DIDEVTYPE_MOUSE;
        const char* name = kind == Kind::Keyboard ? "Keyboard" : "Mouse";
        std::strcpy(info->tszInstanceName, name);
        std::strcpy(info->tszProductName, name);
    }

  private:
    void OnEvent(const host::Event& e) {
        HANDLE signal = nullptr;
        {
            std::lock_guard lock(mutex_);
            DWORD now = static_cast<DWORD>(host::GetHost().NowMicroseconds() / 1000);
            if (e.type == host::EventType::FocusLost && (coop_ & DISCL_FOREGROUND) && acquired_) {
                acquired_ = false;
                lost_ = true;
                return;
            }
            bool changed = false;
            if (kind_ == Kind::Keyboard &&
                (e.type == host::EventType::KeyDown || e.type == host::EventType::KeyUp)) {
                int dik = win32::DikCodeOfScancode(e.scancode);
                if (dik <= 0 || dik > 255) return;
                BYTE v = e.type == host::EventType::KeyDown ? 0x80 : 0;
                if (keys_[dik] == v) return;  // key repeat
                keys_[dik] = v;
                Buffer(static_cast<DWORD>(dik), v, now);
                changed = true;
            } else if (kind_ == Kind::Mouse) {
                switch (e.type) {
                    case host::EventType::MouseMove:
                        if (have_pos_) {
                            rel_x_ += e.x - last_x_;
                            rel_y_ += e.y - last_y_;
                            if (e.x != last_x_) Buffer(DIMOFS_X, DWORD(e.x - last_x_), now);
                            if (e.y != last_y_) Buffer(DIMOFS_Y, DWORD(e.y - last_y_), now);
                        }
                        last_x_ = e.x;
                        last_y_ = e.y;
                        have_pos_ = true;
                        changed = true;
                        break;
                    case host::EventType::MouseWheel:
                        rel_z_ += e.wheel * 120;
                        Buffer(DIMOFS_Z, DWORD(e.wheel * 120), now);
                        changed = true;
                        break;
                    case host::EventType::MouseDown:
                    case host::EventType::MouseUp: {
                        // Host buttons 1 left, 2 middle, 3 right; device buttons 0 left, 1 right,
                        // 2 middle.
                        static constexpr int kMap[] = {-1, 0, 2, 1, 3, 4, 5, 6};
                        int b = (e.button >= 0 && e.button < 8) ? kMap[e.button] : -1;
                        if (b < 0) return;
                        BYTE v = e.type == host::EventType::MouseDown ? 0x80 : 0;
                        buttons_[b] = v;
                        Buffer(DIMOFS_BUTTON0 + b, v, now);
                        changed = true;
                        break;
                    }
                    default:
                        break;
                }
            }
            if (changed && acquired_) signal = event_;
        }
        if (signal) SetEvent(signal);
    }

    void Buffer(DWORD ofs, DWORD data, DWORD now) {
        if (!acquired_ || buffer_size_ == 0) return;
        if (buffer_.size() >= buffer_size_) buffer_.pop_front();  // overflow drops the oldest
        buffer_.push_back(DIDEVICEOBJECTDATA{ofs, data, now, ++sequence_, 0});
    }

    const Kind kind_;
    std::atomic<ULONG> refs_{1};
    int listener_ = 0;
    std::mutex mutex_;
    DWORD format_size_ = 0;
    DWORD coop_ = 0;
    HWND window_ = nullptr;
    HANDLE event_ = nullptr;
    bool acquired_ = false;
    bool lost_ = false;
    DWORD buffer_size_ = 0;
    std::deque<DIDEVICEOBJECTDATA> buffer_;
    DWORD sequence_ = 0;
    BYTE keys_[256] = {};
    BYTE buttons_[8] = {};
    LONG rel_x_ = 0, rel_y_ = 0, rel_z_ = 0;
    int last_x_ = 0, last_y_ = 0;
    bool have_pos_ = false;
};

HRESULT MakeDevice(REFGUID guid, IDirectInputDevice8A** out) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (guid == GUID_SysKeyboard) {
        if (Fails("dinput.keyboard_fails")) return DIERR_GENERIC;
        *out = new Device(Kind::Keyboard);
        return DI_OK;
    }
    if (guid == GUID_SysMouse) {
        if (Fails("dinput.mouse_fails")) return DIERR_GENERIC;
        *out = new Device(Kind::Mouse);
        return DI_OK;
    }
    if (dinput::IsJoystickInstance(guid)) return dinput::MakeJoystick(guid, out);
    return DIERR_DEVICENOTREG;
}

HRESULT Enumerate(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref) {
    if (!callback) return DIERR_INVALIDPARAM;
    for (Kind k : {Kind::Mouse, Kind::Keyboard}) {
        DWORD t = k == Kind::Keyboard ? DIDEVTYPE_KEYBOARD : DIDEVTYPE_MOUSE;
        if (type != 0 && type != t) continue;
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof info;
        Device::FillInstance(k, &info);
        if (callback(&info, ref) == DIENUM_STOP) return DI_OK;
    }
    // Version 7's DIDEVTYPE_JOYSTICK and version 8's DI8DEVCLASS_GAMECTRL are both 4.
    if (type == 0 || type == DIDEVTYPE_JOYSTICK) dinput::EnumerateJoysticks(callback, ref);
    return DI_OK;
}

// The DirectInput object of either version; each version adds its own device creation.
template <class Base>
class DirectInput : public Base {
  public:
    DirectInput(const IID& own, DWORD version) : own_(own), version_(version) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == own_) {
            AddRef();
            *out = static_cast<Base*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref, DWORD) override {
        if (!initialized_) return DIERR_NOTINITIALIZED;
        return Enumerate(type, callback, ref);
    }
    HRESULT GetDeviceStatus(REFGUID guid) override {
        if (!initialized_) return DIERR_NOTINITIALIZED;
        if (guid == GUID_SysKeyboard || guid == GUID_SysMouse) return DI_OK;
        if (dinput::IsJoystickInstance(guid)) {
            IDirectInputDevice8A* pad = nullptr;
            HRESULT hr = dinput::MakeJoystick(guid, &pad);
            if (pad) pad->Release();
            return SUCCEEDED(hr) ? DI_OK : DIERR_DEVICENOTREG;
        }
        return DIERR_DEVICENOTREG;
    }
    HRESULT Initialize(HINSTANCE, DWORD version) override {
        if (Fails("dinput.init_fails")) return DIERR_GENERIC;
        if (version < 0x0300) return DIERR_OLDDIRECTINPUTVERSION;
        if (version > version_) return DIERR_BETADIRECTINPUTVERSION;
        if (version_ == DIRECTINPUT_VERSION_8 && version < DIRECTINPUT_VERSION_8)
            return DIERR_OLDDIRECTINPUTVERSION;
        initialized_ = true;
        return DI_OK;
    }

  protected:
    bool Initialized() const { return initialized_; }
    HRESULT Create(REFGUID guid, IDirectInputDevice8A** out) {
        if (out) *out = nullptr;
        if (!initialized_) return DIERR_NOTINITIALIZED;
        return MakeDevice(guid, out);
    }

  private:
    const IID own_;
    const DWORD version_;
    std::atomic<ULONG> refs_{1};
    bool initialized_ = false;
};

class DirectInput7 final : public DirectInput<IDirectInput7A> {
  public:
    DirectInput7() : DirectInput<IDirectInput7A>(IID_IDirectInput7A, DIRECTINPUT_VERSION_7) {}
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7A** out, LPUNKNOWN outer) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        IDirectInputDevice8A* d = nullptr;
        HRESULT hr = Create(guid, &d);
        if (out)
            *out = d;
        else if (d)
            d->Release();
        return hr;
    }
    HRESULT CreateDeviceEx(REFGUID guid, REFIID iid, LPVOID* out, LPUNKNOWN outer) override {
        if (!out) return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!Initialized()) return DIERR_NOTINITIALIZED;
        if (iid != IID_IDirectInputDevice7A && iid != IID_IUnknown) return DIERR_NOINTERFACE;
        IDirectInputDevice8A* d = nullptr;
        HRESULT hr = Create(guid, &d);
        *out = static_cast<IDirectInputDevice7A*>(d);
        return hr;
    }
};

class DirectInput8 final : public DirectInput<IDirectInput8A> {
  public:
    DirectInput8() : DirectInput<IDirectInput8A>(IID_IDirectInput8A, DIRECTINPUT_VERSION_8) {}
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** out, LPUNKNOWN outer) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return Create(guid, out);
    }
};

template <class T>
HRESULT Make(REFIID iid, void** out, const char* fail_switch) {
    if (Fails(fail_switch)) return REGDB_E_CLASSNOTREG;
    auto* obj = new T;
    HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
}

win32::ComClassRegistration g_di7(CLSID_DirectInput, [](REFIID iid, void** out) {
    return Make<DirectInput7>(iid, out, "dinput.create7_fails");
});
win32::ComClassRegistration g_di8(CLSID_DirectInput8, [](REFIID iid, void** out) {
    return Make<DirectInput8>(iid, out, "dinput.create8_fails");
});

}  // namespace
