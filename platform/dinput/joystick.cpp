// Host joysticks as DirectInput game controllers. Host axes 0 to 5 are X, Y, Z, Rz, Rx and Ry
// (Z and Rz being the second stick, as the multimedia joystick calls report them as Z and R),
// scaled into each axis's range with its dead zone and saturation; buttons become button
// bytes and the hat the first point of view. Effects ask the host for rumble at the strongest
// magnitude among those playing.
#include "platform/dinput/joystick.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/host/host.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"

namespace dinput {

namespace {

// Makes each host joystick a device whose state is fetched from the host at the time of the read,
// with no queue in between. EnumerateJoysticks turns a host index into an instance GUID and
// MakeJoystick turns it back. A Joystick needs SetDataFormat before Acquire, and refuses property
// changes while acquired; the host listener takes a foreground device away when the focus goes.
// Effects report each start and stop to their Joystick, which recomputes the one rumble strength
// sent to the host. An Effect holds a reference on its Joystick, which keeps plain pointers back.
constexpr int kAxes = 6;
constexpr DWORD kAxisOffsets[kAxes] = {DIJOFS_X,  DIJOFS_Y,  DIJOFS_Z,
                                       DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
// Which host axis feeds each DirectInput axis, in the order of kAxisOffsets.
constexpr int kHostAxisOf[kAxes] = {0, 1, 2, 4, 5, 3};
constexpr DWORD kInfinite = 0xFFFFFFFFu;
// Given as the duration of each nonzero rumble, about 65.5 seconds; ending it sooner takes a
// second request with strength 0.
constexpr int kLongestRumbleMs = 0xFFFF;

// Index 3 gives Data1 0xD0A10103 with the other fields of GUID_Joystick.
GUID InstanceGuid(int index) {
    GUID g = GUID_Joystick;
    g.Data1 = 0xD0A10100u + static_cast<uint32_t>(index);
    return g;
}

int IndexOf(REFGUID guid) {
    GUID base = InstanceGuid(0);
    // Copying Data1 makes the comparison depend on the other fields alone; the range test then
    // allows 16 indexes. 0xD0A10103 gives 3, and 0xD0A10110 gives -1.
    base.Data1 = guid.Data1;
    if (!(base == guid) || guid.Data1 < 0xD0A10100u || guid.Data1 >= 0xD0A10110u) return -1;
    return static_cast<int>(guid.Data1 - 0xD0A10100u);
}

bool Fails(const char* name) {
    return host::GetSwitch(name) != 0;
}

bool IsProp(REFGUID prop, uintptr_t n) {
    return &prop == &kDirectInputProperties[n];
}

void FillInstance(int index, DIDEVICEINSTANCEA* info) {
    DWORD size = info->dwSize;
    std::memset(info, 0, sizeof(DIDEVICEINSTANCEA));
    info->dwSize = size;
    info->guidInstance = InstanceGuid(index);
    info->guidProduct = InstanceGuid(index);
    info->dwDevType = DIDEVTYPE_JOYSTICK;
    std::string name = host::GetHost().JoystickName(index);
    if (name.empty()) name = "Joystick " + std::to_string(index + 1);
    // The names are the library's text: Shift-JIS, and ASCII is both.
    std::strncpy(info->tszInstanceName, name.c_str(), MAX_PATH - 1);
    // Copying at most MAX_PATH - 1 bytes into the cleared struct leaves a terminating zero even
    // when the name is longer.
    std::strncpy(info->tszProductName, name.c_str(), MAX_PATH - 1);
}

class Joystick;

// One playable effect, fixed in strength at creation. Its own reference count decides its life,
// and it keeps its Joystick alive in turn, so a caller may release the device first.
class Effect final : public IDirectInputEffect {
  public:
    Effect(Joystick* device, const GUID& guid, int magnitude);
    ~Effect() override;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IDirectInputEffect*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }
    HRESULT GetEffectGuid(GUID* guid) override {
        if (!guid) return DIERR_INVALIDPARAM;
        *guid = guid_;
        return DI_OK;
    }
    HRESULT GetParameters(DIEFFECT*, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT SetParameters(const DIEFFECT*, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT Start(DWORD iterations, DWORD flags) override;
    HRESULT Stop() override;
    HRESULT GetEffectStatus(LPDWORD flags) override {
        if (!flags) return DIERR_INVALIDPARAM;
        *flags = playing_ ? 1 : 0;  // DIEGES_PLAYING
        return DI_OK;
    }
    HRESULT Download() override { return DI_OK; }
    HRESULT Unload() override { return Stop(); }

    bool playing() const { return playing_; }
    int magnitude() const { return magnitude_; }

  private:
    Joystick* device_;
    GUID guid_;
    int magnitude_;  // 0 .. 10000, gain applied
    bool playing_ = false;
    std::atomic<ULONG> refs_{1};
};

class Joystick final : public IDirectInputDevice8A {
  public:
    explicit Joystick(int index) : index_(index) {
        for (int a = 0; a < kAxes; ++a) axes_[a] = Axis{};
        listener_ = win32::AddHostEventListener([this](const host::Event& e) {
            std::lock_guard lock(mutex_);
            // A background device stays acquired without the focus, and so does one with no
            // cooperative level set, whose coop_ is 0.
            if (e.type == host::EventType::FocusLost && (coop_ & DISCL_FOREGROUND) && acquired_) {
                acquired_ = false;
                lost_ = true;
                StopRumbleLocked();
            }
        });
    }
    // No effect can still be listed here: each holds a reference on the device until it has
    // removed itself.
    ~Joystick() override { win32::RemoveHostEventListener(listener_); }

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
        host::JoystickState s;
        if (!host::GetHost().JoystickState(index_, s)) return DIERR_INPUTLOST;
        DWORD size = caps->dwSize;
        std::memset(caps, 0, sizeof(DIDEVCAPS));
        caps->dwSize = size;
        caps->dwFlags = 1;  // attached
        caps->dwDevType = DIDEVTYPE_JOYSTICK;
        caps->dwAxes = static_cast<DWORD>(std::clamp(s.axis_count, 0, kAxes));
        caps->dwButtons = static_cast<DWORD>(std::clamp(s.button_count, 0, 32));
        caps->dwPOVs = 1;
        return DI_OK;
    }

    HRESULT GetProperty(REFGUID prop, LPDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        std::lock_guard lock(mutex_);
        int a = AxisOf(*header);
        if (a < 0) return DIERR_NOTFOUND;
        if (IsProp(prop, 4) && header->dwSize == sizeof(DIPROPRANGE)) {
            auto* r = reinterpret_cast<DIPROPRANGE*>(header);
            r->lMin = axes_[a].min;
            r->lMax = axes_[a].max;
            return DI_OK;
        }
        if ((IsProp(prop, 5) || IsProp(prop, 6)) && header->dwSize == sizeof(DIPROPDWORD)) {
            reinterpret_cast<DIPROPDWORD*>(header)->dwData =
                IsProp(prop, 5) ? axes_[a].dead_zone : axes_[a].saturation;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    // Range, dead zone and saturation, for one axis by offset or for all of them.
    HRESULT SetProperty(REFGUID prop, LPCDIPROPHEADER header) override {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        if (Fails("dinput.property_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        if (IsProp(prop, 1)) return DI_PROPNOEFFECT;  // a polled device keeps no buffer
        int first = 0, last = kAxes - 1;
        if (header->dwHow != DIPH_DEVICE) {
            first = last = AxisOf(*header);
            if (first < 0) return DIERR_NOTFOUND;
        }
        if (IsProp(prop, 4)) {
            if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            const auto* r = reinterpret_cast<const DIPROPRANGE*>(header);
            // An empty or reversed range is refused, so Scale can count on min lying below max.
            if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
            for (int a = first; a <= last; ++a) axes_[a].min = r->lMin, axes_[a].max = r->lMax;
            return DI_OK;
        }
        if (IsProp(prop, 5) || IsProp(prop, 6)) {
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            DWORD v = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            // Both are in ten-thousandths of the way from the centre to an end. The two aren't
            // compared with each other; Scale copes with a saturation below the dead zone.
            if (v > 10000) return DIERR_INVALIDPARAM;
            for (int a = first; a <= last; ++a)
                (IsProp(prop, 5) ? axes_[a].dead_zone : axes_[a].saturation) = v;
            return DI_OK;
        }
        return DIERR_UNSUPPORTED;
    }

    HRESULT Acquire() override {
        // Pending events come first, so a focus change still waiting in the host is seen before
        // the window test.
        win32::PumpHostEvents();
        std::lock_guard lock(mutex_);
        if (!format_) return DIERR_INVALIDPARAM;
        if (Fails("dinput.acquire_fails")) return DIERR_OTHERAPPHASPRIO;
        if ((coop_ & DISCL_FOREGROUND) && GetActiveWindow() != window_)
            return DIERR_OTHERAPPHASPRIO;
        if (acquired_) return DI_NOEFFECT;
        acquired_ = true;
        lost_ = false;
        return DI_OK;
    }

    HRESULT Unacquire() override {
        std::lock_guard lock(mutex_);
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        StopRumbleLocked();
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, LPVOID data) override {
        win32::PumpHostEvents();
        std::lock_guard lock(mutex_);
        if (!data || !format_ || size != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
        if (!acquired_) return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        host::JoystickState s;
        // A pad that has gone reads as lost input, yet acquired_ stays true, so reads work again
        // once the host can answer.
        if (!host::GetHost().JoystickState(index_, s)) return DIERR_INPUTLOST;
        DIJOYSTATE st{};
        LONG* fields[kAxes] = {&st.lX, &st.lY, &st.lZ, &st.lRx, &st.lRy, &st.lRz};
        for (int a = 0; a < kAxes; ++a) {
            // The host order differs: lRx (a = 3) reads host axis 4 and lRz (a = 5) host axis 3.
            // On a pad with 4 axes lRx is therefore 0 and lRz live.
            int h = kHostAxisOf[a];
            *fields[a] = h < s.axis_count ? Scale(axes_[a], s.axes[h]) : 0;  // absent: 0
        }
        // Zero is a real direction, so the cleared struct won't do: all four start at the
        // no-direction value, and a hat of 0 or more replaces the first.
        for (DWORD& pov : st.rgdwPOV) pov = kInfinite;
        if (s.hat >= 0) st.rgdwPOV[0] = static_cast<DWORD>(s.hat);
        int buttons = std::clamp(s.button_count, 0, 32);
        // One bit per button: a host value of 5 sets bytes 0 and 2 to 0x80. The clamp keeps the
        // index within the 32 bytes.
        for (int b = 0; b < buttons; ++b) st.rgbButtons[b] = (s.buttons >> b) & 1 ? 0x80 : 0;
        std::memcpy(data, &st, sizeof st);
        return DI_OK;
    }

    HRESULT GetDeviceData(DWORD, DIDEVICEOBJECTDATA*, LPDWORD, DWORD) override {
        return DIERR_NOTBUFFERED;
    }

    HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
        if (!format || format->dwSize != sizeof(DIDATAFORMAT)) return DIERR_INVALIDPARAM;
        if (Fails("dinput.format_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        if (format->dwDataSize != sizeof(DIJOYSTATE)) return DIERR_INVALIDPARAM;
        format_ = true;
        return DI_OK;
    }

    // A polled device: nothing signals the event.
    HRESULT SetEventNotification(HANDLE) override {
        if (Fails("dinput.notify_fails")) return DIERR_GENERIC;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        return DI_POLLEDDEVICE;
    }

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override {
        if (Fails("dinput.cooperative_fails")) return DIERR_GENERIC;
        bool excl = flags & DISCL_EXCLUSIVE, nonexcl = flags & DISCL_NONEXCLUSIVE;
        bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
        // Equal flags mean that both or neither of a pair was given. A nonexclusive background
        // level, 10, needs no window, so hwnd may be null then.
        if (excl == nonexcl || fg == bg) return DIERR_INVALIDPARAM;
        if ((fg || excl) && !IsWindow(hwnd)) return DIERR_INVALIDPARAM;
        std::lock_guard lock(mutex_);
        if (acquired_) return DIERR_ACQUIRED;
        coop_ = flags;
        window_ = hwnd;
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override {
        if (!info || info->dwSize < sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
        FillInstance(index_, info);
        return DI_OK;
    }

    HRESULT Initialize(HINSTANCE, DWORD, REFGUID) override { return DI_OK; }

    // A pad whose host joystick cannot rumble has no effects.
    HRESULT CreateEffect(REFGUID guid, const DIEFFECT* effect, IDirectInputEffect** out,
                         LPUNKNOWN outer) override {
        if (!out) return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!effect || effect->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
        int magnitude = 0;
        if (guid == GUID_ConstantForce && effect->cbTypeSpecificParams == sizeof(DICONSTANTFORCE) &&
            effect->lpvTypeSpecificParams) {
            magnitude = std::abs(
                static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude);
        } else if (guid == GUID_Sine && effect->cbTypeSpecificParams == sizeof(DIPERIODIC) &&
                   effect->lpvTypeSpecificParams) {
            // The minimum is taken while the value is still unsigned: 0xFFFFFFFF becomes 10000
            // instead of turning negative in the cast.
            magnitude = static_cast<int>(std::min<DWORD>(
                static_cast<const DIPERIODIC*>(effect->lpvTypeSpecificParams)->dwMagnitude,
                DI_FFNOMINALMAX));
        } else {
            return DIERR_UNSUPPORTED;
        }
        // A request of zero strength for zero time, made for its result.
        if (!host::GetHost().JoystickRumble(index_, 0, 0)) return DIERR_UNSUPPORTED;
        int gain = static_cast<int>(std::min<DWORD>(effect->dwGain, DI_FFNOMINALMAX));
        // A constant force of -8000 with gain 5000 gives 4000. The largest product, 10000 * 10000,
        // fits in an int.
        magnitude = std::min(magnitude, 10000) * gain / 10000;
        // The effect starts with one reference, which passes to the caller; effects_ takes none,
        // or the effect and the device would keep each other alive.
        auto* e = new Effect(this, guid, magnitude);
        std::lock_guard lock(mutex_);
        effects_.insert(e);
        *out = e;
        return DI_OK;
    }

    HRESULT Poll() override { return DI_OK; }

    // Effects call these under no lock of their own.
    void ForgetEffect(Effect* e) {
        // Called from the effect's destructor. The effect is taken out first, so that the
        // recomputation neither counts it nor reads it again later through a dead pointer.
        std::lock_guard lock(mutex_);
        effects_.erase(e);
        ApplyRumbleLocked();
    }
    void EffectsChanged() {
        std::lock_guard lock(mutex_);
        ApplyRumbleLocked();
    }
    bool Acquired() {
        std::lock_guard lock(mutex_);
        return acquired_;
    }

  private:
    struct Axis {
        LONG min = 0, max = 65535;  // DirectInput's defaults
        DWORD dead_zone = 0;
        DWORD saturation = 10000;
    };

    // Returns the index into axes_, or -1 for addressing other than by offset, an unknown offset,
    // an unreadable pad or an axis the pad lacks. Offset 20 is index 5, fed by host axis 3, so it
    // needs a pad of at least 4 axes.
    int AxisOf(const DIPROPHEADER& header) const {
        if (header.dwHow != DIPH_BYOFFSET) return -1;
        host::JoystickState s;
        if (!host::GetHost().JoystickState(index_, s)) return -1;
        for (int a = 0; a < kAxes; ++a)
            if (kAxisOffsets[a] == header.dwObj) return kHostAxisOf[a] < s.axis_count ? a : -1;
        return -1;
    }

    // The dead zone around the centre reads as the centre; from its edge to the saturation
    // point the value climbs to the end of the range.
    static LONG Scale(const Axis& axis, int host_value) {
        double f = std::clamp(host_value / 32767.0, -1.0, 1.0);
        // With dead zone 1000, saturation 9000 and a range of -1000 to 1000, a host value of 16384
        // gives f of about 0.5, t = (0.5 - 0.1) / 0.8 = 0.5 and a result of 500. Raising sat to at
        // least dead means the division is reached only when sat is greater.
        double dead = axis.dead_zone / 10000.0, sat = std::max(axis.saturation / 10000.0, dead);
        double a = std::fabs(f), t;
        if (a <= dead)
            t = 0;
        else if (a >= sat)
            t = 1;
        else
            t = (a - dead) / (sat - dead);
        double centre = (static_cast<double>(axis.min) + axis.max) / 2;
        double half = (static_cast<double>(axis.max) - axis.min) / 2;
        // With the default range the centre is 32767.5, which lround takes away from zero to
        // 32768.
        return static_cast<LONG>(std::lround(centre + (f < 0 ? -t : t) * half));
    }

    void ApplyRumbleLocked() {
        int strength = 0;
        for (Effect* e : effects_)
            if (e->playing()) strength = std::max(strength, e->magnitude());
        // With 4000 and 7000 playing the strength is 7000; stopping the weaker one changes
        // nothing, so the host isn't called.
        if (strength == rumble_) return;
        rumble_ = strength;
        host::GetHost().JoystickRumble(index_, strength, strength ? kLongestRumbleMs : 0);
    }

    // Used when acquisition ends. Effects may still be marked as playing then, so recomputing the
    // strength would not bring it to 0.
    void StopRumbleLocked() {
        if (rumble_ == 0) return;
        rumble_ = 0;
        host::GetHost().JoystickRumble(index_, 0, 0);
    }

    const int index_;
    std::atomic<ULONG> refs_{1};
    int listener_ = 0;
    std::recursive_mutex mutex_;
    bool format_ = false;
    DWORD coop_ = 0;
    HWND window_ = nullptr;
    bool acquired_ = false;
    bool lost_ = false;
    Axis axes_[kAxes];
    std::set<Effect*> effects_;
    int rumble_ = 0;
};

Effect::Effect(Joystick* device, const GUID& guid, int magnitude)
    : device_(device), guid_(guid), magnitude_(magnitude) {
    device_->AddRef();
}

Effect::~Effect() {
    // Order matters: Release may destroy the device, so it has to be the last use of device_.
    device_->ForgetEffect(this);
    device_->Release();
}

// Effects play only while the device is acquired (exclusively, as the pads are).
HRESULT Effect::Start(DWORD iterations, DWORD) {
    if (iterations == 0) return DIERR_INVALIDPARAM;
    if (!device_->Acquired()) return DIERR_NOTACQUIRED;
    // Set before the device is told, since its recomputation reads this flag.
    playing_ = true;
    device_->EffectsChanged();
    return DI_OK;
}

HRESULT Effect::Stop() {
    playing_ = false;
    device_->EffectsChanged();
    return DI_OK;
}

}  // namespace

bool EnumerateJoysticks(LPDIENUMDEVICESCALLBACKA callback, LPVOID ref) {
    // 16 is the number of indexes IndexOf accepts; a further pad would get a GUID that
    // MakeJoystick refuses.
    int count = std::min(host::GetHost().JoystickCount(), 16);
    for (int i = 0; i < count; ++i) {
        DIDEVICEINSTANCEA info{};
        info.dwSize = sizeof info;
        FillInstance(i, &info);
        if (callback(&info, ref) == DIENUM_STOP) return false;
    }
    return true;
}

// Tests the form of the GUID, not presence: index 7 passes with a single pad attached, and
// MakeJoystick then refuses it.
bool IsJoystickInstance(REFGUID guid) {
    return IndexOf(guid) >= 0;
}

// *out is written on success alone, so callers set it to null beforehand. The pad starts with one
// reference, which becomes the caller's.
HRESULT MakeJoystick(REFGUID instance, IDirectInputDevice8A** out) {
    int index = IndexOf(instance);
    if (index < 0 || index >= host::GetHost().JoystickCount()) return DIERR_DEVICENOTREG;
    if (Fails("dinput.joystick_fails")) return DIERR_GENERIC;
    *out = new Joystick(index);
    return DI_OK;
}

}  // namespace dinput
