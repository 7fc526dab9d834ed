// DirectInput objects and the system keyboard and mouse devices. Devices follow host events
// through a listener of the user stand-in; reads first take the host's pending events.
#include "platform/dinput/dinput.h"

#include "platform/dinput/joystick.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/dinput/device_base.h"
#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/ole/com_object.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"

// Creates DirectInput objects of versions 7 and 8 and, through them, keyboard and mouse devices
// that turn host events into the state and the buffered records a caller reads. COM creation gives
// a DirectInput7 or DirectInput8, whose Initialize must succeed before devices can be listed or
// made. CreateDevice then goes through Create to MakeDevice, which makes a Device or passes a
// joystick GUID on. Each Device gathers events in OnEvent, and GetDeviceState and GetDeviceData
// hand out what was gathered, both sides under mutex_. Records are queued only while the device is
// acquired and its buffer size is above zero.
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

using dinput::Fails;
using dinput::IsProp;

enum class Kind { Keyboard, Mouse };

// Keeps two views of the same input, the current state and the queue buffer_. Reading one doesn't
// consume the other: GetDeviceState leaves the queue alone, and GetDeviceData clears neither
// motion nor keys.
class Device final : public dinput::DeviceBase {
  public:
    explicit Device(Kind kind) : kind_(kind) {
        listener_ = win32::AddHostEventListener([this](const host::Event& e) { OnEvent(e); });
    }
    // Runs before the members are destroyed; otherwise an event could reach OnEvent with the mutex
    // or the queue already gone.
    ~Device() override { win32::RemoveHostEventListener(listener_); }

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
            // Records left from an earlier acquisition may exceed the new size. The loop drops the
            // oldest, so 5 records cut to size 2 keep the last 2, and size 0 empties the queue.
            buffer_size_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            while (buffer_.size() > buffer_size_) buffer_.pop_front();
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    HRESULT GetDeviceState(DWORD size, LPVOID data) override {
        // Called before mutex_ is taken, so the listeners it may run, of this device or others,
        // don't run under this device's lock.
        win32::PumpHostEvents();
        std::lock_guard lock(mutex_);
        if (!data || format_size_ == 0 || size != format_size_) return DIERR_INVALIDPARAM;
        if (!acquired_) return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        if (kind_ == Kind::Keyboard) {
            // A tap made between two reads, down then up, leaves keys_ at 0x80 with release_waits_
            // set. This read copies 0x80, then the loop sets the key to 0, so the next read shows
            // it up. The copy must come before the loop or the tap would be lost.
            std::memcpy(data, keys_, 256);
            for (int dik = 0; dik < 256; ++dik) {
                press_unread_[dik] = false;
                if (release_waits_[dik]) keys_[dik] = 0;
                release_waits_[dik] = false;
            }
        } else {
            // The larger struct is filled for both formats: the first 16 bytes of DIMOUSESTATE2
            // match DIMOUSESTATE, so copying size bytes gives the short caller the axes and
            // buttons 0 to 3.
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
            // A null data still counts and removes records, which lets a caller flush the queue.
            // Otherwise records are laid out at the caller's stride: with object_size 16, record 2
            // starts at byte 32, and the copy stops short of uAppData.
            if (data) {
                DIDEVICEOBJECTDATA d = *it;
                std::memcpy(reinterpret_cast<BYTE*>(data) + n * object_size, &d, object_size);
            }
            ++n;
            ++it;
        }
        // With 5 records queued and *count 3, the 3 oldest are copied and removed, *count stays 3
        // and 2 remain; with DIGDD_PEEK all 5 remain for the next call.
        if (!(flags & DIGDD_PEEK)) buffer_.erase(buffer_.begin(), it);
        *count = n;
        return DI_OK;
    }

    HRESULT SetEventNotification(HANDLE event) override {
        if (Fails("dinput.notify_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        event_ = event;
        return DI_OK;
    }

    HRESULT CreateEffect(REFGUID, const DIEFFECT*, IDirectInputEffect** out, LPUNKNOWN) override {
        if (out) *out = nullptr;
        return DIERR_UNSUPPORTED;
    }

    HRESULT Poll() override { return DI_NOEFFECT; }  // not a polled device

    // Static because Enumerate describes a device without making one. The caller must supply a
    // whole DIDEVICEINSTANCEA with dwSize set, since the struct is cleared and that field alone is
    // carried over.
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
    bool TakesDataSize(DWORD size) const override {
        if (kind_ == Kind::Keyboard) return size == 256;
        return size == sizeof(DIMOUSESTATE) || size == sizeof(DIMOUSESTATE2);
    }
    void Describe(DIDEVICEINSTANCEA* info) const override { FillInstance(kind_, info); }
    // An exclusive keyboard in the background would lock the whole desktop out.
    bool AllowsExclusiveBackground() const override { return kind_ != Kind::Keyboard; }
    // OnEvent adds motion even while the device isn't acquired; clearing the sums here keeps that
    // motion out of the first read.
    void AcquiredLocked() override { rel_x_ = rel_y_ = rel_z_ = 0; }

    void OnEvent(const host::Event& e) {
        // Taken under the lock and used after it, so a thread woken by SetEvent doesn't run
        // straight into a mutex still held here.
        HANDLE signal = nullptr;
        {
            std::lock_guard lock(mutex_);
            DWORD now = static_cast<DWORD>(host::GetHost().NowMicroseconds() / 1000);
            if (LoseFocusLocked(e)) return;
            bool changed = false;
            if (kind_ == Kind::Keyboard &&
                (e.type == host::EventType::KeyDown || e.type == host::EventType::KeyUp)) {
                int dik = win32::DikCodeOfScancode(e.scancode);
                if (dik <= 0 || dik > 255) return;
                BYTE v = e.type == host::EventType::KeyDown ? 0x80 : 0;
                // While a release waits, keys_ still says 0x80 though the key is up. Counting it
                // as up lets a second press before the read pass as new instead of being dropped
                // as a repeat.
                const BYTE held = release_waits_[dik] ? 0 : keys_[dik];
                if (held == v) return;  // key repeat
                // A press and its release between two reads of the state still show as one
                // press: the release waits for a read to have shown the key down.
                release_waits_[dik] = v == 0 && press_unread_[dik];
                press_unread_[dik] = v != 0;
                if (!release_waits_[dik]) keys_[dik] = v;
                Buffer(static_cast<DWORD>(dik), v, now);
                changed = true;
            } else if (kind_ == Kind::Mouse) {
                switch (e.type) {
                    case host::EventType::MouseMove:
                        // The first move only sets the reference point; without have_pos_ it would
                        // report a jump from 0,0.
                        if (have_pos_) {
                            rel_x_ += e.x - last_x_;
                            rel_y_ += e.y - last_y_;
                            // A diagonal move makes two records with one timestamp but separate
                            // sequence numbers. Negative steps wrap: going from x 100 to 97 stores
                            // 0xFFFFFFFD, which reads as -3 when cast to LONG.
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
                        // Host button 3 becomes device button 1, offset 13 in the record. A number
                        // outside 0 to 7 must not index kMap, and it is dropped like 0, whose
                        // entry is -1.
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
        // The number goes up by one for each record queued and isn't restarted when records are
        // read or dropped, so a gap between two records read shows that some were dropped.
        buffer_.push_back(DIDEVICEOBJECTDATA{ofs, data, now, ++sequence_, 0});
    }

    const Kind kind_;
    int listener_ = 0;
    HANDLE event_ = nullptr;
    DWORD buffer_size_ = 0;
    std::deque<DIDEVICEOBJECTDATA> buffer_;
    DWORD sequence_ = 0;
    BYTE keys_[256] = {};
    bool press_unread_[256] = {};   // down since the last GetDeviceState
    bool release_waits_[256] = {};  // let go before a GetDeviceState showed the press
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
    // MakeJoystick leaves *out alone when it fails, so the null stored at the top is what the
    // caller then sees.
    if (dinput::IsJoystickInstance(guid)) return dinput::MakeJoystick(guid, out);
    return DIERR_DEVICENOTREG;
}

HRESULT Enumerate(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref) {
    if (!callback) return DIERR_INVALIDPARAM;
    for (Kind k : {Kind::Mouse, Kind::Keyboard}) {
        DWORD t = k == Kind::Keyboard ? DIDEVTYPE_KEYBOARD : DIDEVTYPE_MOUSE;
        // A version 8 class also works here, as DI8DEVCLASS_POINTER and DI8DEVCLASS_KEYBOARD have
        // the values 2 and 3 of the device types. A type such as 9 lists nothing and still gives
        // DI_OK.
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
template <class Base, const IID& kOwn>
class DirectInput : public win32::ComObject<Base, kOwn> {
  public:
    explicit DirectInput(DWORD version) : version_(version) {}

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
        // The object's version is the upper limit. DirectInput7 takes 0x0300 to 0x0700 and answers
        // 0x0800 with the beta error; DirectInput8 takes 0x0800 alone, since 0x0700 passes the
        // first two tests and fails the third.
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
    const DWORD version_;
    bool initialized_ = false;
};

class DirectInput7 final : public DirectInput<IDirectInput7A, IID_IDirectInput7A> {
  public:
    DirectInput7() : DirectInput(DIRECTINPUT_VERSION_7) {}
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7A** out, LPUNKNOWN outer) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // The caller's slot is for the base interface, and a pointer to that slot doesn't convert
        // to IDirectInputDevice8A**, hence the local. It stays null on failure, so *out does too.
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
        // Checked before the device is made, so a refused interface leaves nothing to release.
        if (iid != IID_IDirectInputDevice7A && iid != IID_IUnknown) return DIERR_NOINTERFACE;
        IDirectInputDevice8A* d = nullptr;
        HRESULT hr = Create(guid, &d);
        *out = static_cast<IDirectInputDevice7A*>(d);
        return hr;
    }
};

class DirectInput8 final : public DirectInput<IDirectInput8A, IID_IDirectInput8A> {
  public:
    DirectInput8() : DirectInput(DIRECTINPUT_VERSION_8) {}
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** out, LPUNKNOWN outer) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return Create(guid, out);
    }
};

// The switch is read on each call, so creation can be made to fail and then succeed without
// registering the class again.
win32::ComClassRegistration g_di7(CLSID_DirectInput, [](REFIID iid, void** out) {
    if (Fails("dinput.create7_fails")) return REGDB_E_CLASSNOTREG;
    return win32::NewComObject<DirectInput7>(iid, out);
});
win32::ComClassRegistration g_di8(CLSID_DirectInput8, [](REFIID iid, void** out) {
    if (Fails("dinput.create8_fails")) return REGDB_E_CLASSNOTREG;
    return win32::NewComObject<DirectInput8>(iid, out);
});

}  // namespace
