// The DirectSound object, its COM class, the device enumeration and "dsound.dll".
#include <new>

#include "platform/dsound/objects.h"
#include "platform/host/host.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/ole/com_object.h"
#include "platform/win32/ole/ole.h"

namespace dsound {

namespace {

// Reads the switch anew on each call, so a test can turn a failure on or off between two calls.
// Any value other than 0 means fail.
bool Fails(const char* name) {
    return host::GetSwitch(name) != 0;
}

// Fixed figures of a software mixer, so that the capability log reads the same everywhere.
constexpr DWORD kCapsFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                             DSCAPS_PRIMARY16BIT | DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO |
                             DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;

// The state lives in a shared DeviceCore that is also handed to the buffers created here, so a
// buffer can keep it alive after this object is gone. The other methods refuse to work until
// Initialize has succeeded.
class DirectSound final : public win32::ComObject<IDirectSound, IID_IDirectSound> {
  public:
    DirectSound() : core_(std::make_shared<DeviceCore>()) { CountObject(1); }
    ~DirectSound() override {
        Close();
        CountObject(-1);
    }

    HRESULT Initialize(const GUID* device) override {
        if (core_->initialized) return DSERR_ALREADYINITIALIZED;
        if (device != nullptr && !(*device == DSDEVID_HostOutput)) return DSERR_NODRIVER;
        if (Fails("dsound.fail.initialize")) return DSERR_NODRIVER;
        // Comes after every check, and initialized is set only on success, so Close gives back
        // exactly one mixer user for a successful Initialize and none for a failed one.
        if (!audio::Mixer::Get().AddUser()) return DSERR_NODRIVER;
        core_->initialized = true;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (!core_->initialized) return DSERR_UNINITIALIZED;
        // The levels run from 1 to 4, so 0 and 5 are both refused.
        if (window == nullptr || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        if (Fails("dsound.fail.cooperative")) return DSERR_GENERIC;
        core_->level = level;
        return DS_OK;
    }

    HRESULT GetCaps(LPDSCAPS caps) override {
        if (!core_->initialized) return DSERR_UNINITIALIZED;
        if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        *caps = DSCAPS{};
        // Clearing the structure also wiped the caller's dwSize, so it is written again. The
        // hardware counts stay 0.
        caps->dwSize = sizeof(DSCAPS);
        caps->dwFlags = kCapsFlags;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        return DS_OK;
    }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out,
                              LPUNKNOWN outer) override {
        // Only a null out pointer is refused before *out is cleared, so after any later failure
        // the caller finds null there.
        if (out == nullptr) return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (outer != nullptr) return DSERR_NOAGGREGATION;
        if (!core_->initialized) return DSERR_UNINITIALIZED;
        if (desc == nullptr || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
        const DWORD flags = desc->dwFlags;
        if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE))
            return DSERR_INVALIDPARAM;
        if (flags & DSBCAPS_PRIMARYBUFFER) {
            // The primary buffer takes no size or format at creation; its format is changed
            // through SetFormat. Frequency control is refused as well.
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr ||
                (flags & DSBCAPS_CTRLFREQUENCY))
                return DSERR_INVALIDPARAM;
            if (Fails("dsound.fail.primary")) return DSERR_ALLOCATED;
            *out = new PrimaryBuffer(core_, flags);
            return DS_OK;
        }
        if (HRESULT hr = CheckFormat(desc->lpwfxFormat); FAILED(hr)) return hr;
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
            return DSERR_INVALIDPARAM;
        // Counts only secondary buffer requests that passed the checks above. With
        // "dsound.fail.buffer" set to 3, two valid calls succeed, and the third and later ones
        // fail.
        if (CountedCallFails(core_->buffer_calls, "buffer")) return DSERR_ALLOCATED;
        auto memory = std::make_shared<audio::SampleMemory>();
        // Up to 268,435,455 bytes may be asked for, so running out of memory is a real case; it
        // becomes a result code instead of an exception leaving a COM method.
        try {
            memory->bytes.assign(desc->dwBufferBytes, 0);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        *out = new SecondaryBuffer(core_, flags, *desc->lpwfxFormat, std::move(memory));
        return DS_OK;
    }

    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* out) override {
        if (out == nullptr) return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (!core_->initialized) return DSERR_UNINITIALIZED;
        // The cast gives null both for a null original and for a primary buffer, so both end in
        // DSERR_INVALIDCALL.
        auto* source = dynamic_cast<SecondaryBuffer*>(original);
        if (source == nullptr) return DSERR_INVALIDCALL;
        if (CountedCallFails(core_->duplicate_calls, "duplicate")) return DSERR_ALLOCATED;
        *out = source->Duplicate(core_);
        return DS_OK;
    }

  private:
    // Stops this device's voices for good and gives up its share of the host device.
    void Close() {
        audio::Mixer& m = audio::Mixer::Get();
        {
            // The mixer lock covers stopping each voice and marking it lost as one step. The inner
            // scope releases it before RemoveUser is called.
            std::lock_guard lock(m.Lock());
            for (audio::Voice* v : core_->voices) {
                m.StopLocked(v);
                v->lost = true;
            }
        }
        core_->closed = true;
        // The exchange makes sure the user is given back once at most, and not at all if
        // Initialize never succeeded.
        if (core_->initialized.exchange(false)) m.RemoveUser();
    }

    std::shared_ptr<DeviceCore> core_;
};

// Registered when this static object is constructed. The switch makes creation fail with the code
// COM gives for an unregistered class.
win32::ComClassRegistration g_class(CLSID_DirectSound, [](REFIID iid, void** out) {
    if (Fails("dsound.fail.create")) return REGDB_E_CLASSNOTREG;
    return win32::NewComObject<DirectSound>(iid, out);
});

}  // namespace

}  // namespace dsound

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (callback == nullptr) return DSERR_INVALIDPARAM;
    struct Device {
        const GUID* guid;
        const char* description;
        const char* module;
    };
    static const Device kDevices[] = {
        {nullptr, "Primary Sound Driver", ""},
        {&DSDEVID_HostOutput, "Host Audio Output", "host_audio"},
    };
    for (const Device& d : kDevices) {
        // The callback takes a non-const GUID pointer, so it gets a local copy and cannot change
        // the constant. The pointer is valid only during the call.
        GUID guid = d.guid ? *d.guid : GUID{};
        // A callback that returns FALSE ends the listing early, and the function still returns
        // DS_OK.
        if (!callback(d.guid ? &guid : nullptr, d.description, d.module, context)) break;
    }
    return DS_OK;
}

namespace {
win32::ModuleRegistration g_dsound("dsound.dll", {{"DirectSoundEnumerateA",
                                                   DORIZ_EXPORT(DirectSoundEnumerateA)}});
}  // namespace
