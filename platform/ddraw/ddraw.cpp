/*
 * Provides a COM object whose one lasting effect is to block its caller until the next vertical
 * blank. Creation through the registered class or by direct call ends in CreateDirectDraw7, which
 * hands out a reference-counted object. Initialize must succeed before the cooperative level or
 * the wait is accepted, and host switches can make creation or initialization fail.
 */
#include "platform/ddraw/ddraw.h"

#include <atomic>
#include <new>

#include "platform/ddraw/vblank.h"
#include "platform/host/host.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/ole/ole.h"

namespace ddraw {
namespace {

std::atomic<int> g_live{0};

class DirectDraw final : public IDirectDraw7 {
  public:
    DirectDraw() { ++g_live; }
    ~DirectDraw() override { --g_live; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDirectDraw7) {
            *ppv = static_cast<IDirectDraw7*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, refs_ included, may be gone by the
        // return.
        long n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE Initialize(GUID* driver) override {
        if (initialized_) return DDERR_ALREADYINITIALIZED;
        if (driver != nullptr) return DDERR_INVALIDPARAMS;
        // Fails before initialized_ is set, so a later Initialize can still succeed.
        if (host::GetSwitch("ddraw.fail.initialize")) return DDERR_GENERIC;
        initialized_ = true;
        return DD_OK;
    }

    // Checks the arguments but stores nothing: the wait behaves the same at every level.
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override {
        if (!initialized_) return DDERR_NOTINITIALIZED;
        if ((flags & DDSCL_EXCLUSIVE) && window == nullptr) return DDERR_INVALIDPARAMS;
        return DD_OK;
    }

    HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD flags, HANDLE event) override {
        if (!initialized_) return DDERR_NOTINITIALIZED;
        if (flags == DDWAITVB_BLOCKBEGINEVENT) return DDERR_UNSUPPORTED;
        if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND) return DDERR_INVALIDPARAMS;
        // Both accepted flags wait for the start of the next blank, BLOCKEND too; the event handle
        // is not used.
        WaitForVBlank();
        return DD_OK;
    }

  private:
    std::atomic<long> refs_{1};
    bool initialized_ = false;
};

win32::ComClassRegistration g_class(CLSID_DirectDraw7, [](REFIID iid, void** out) {
    return CreateDirectDraw7(iid, out);
});

// The DLL itself; it exports nothing the library looks up.
win32::ModuleRegistration g_module("ddraw.dll", {});

}  // namespace

HRESULT CreateDirectDraw7(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (host::GetSwitch("ddraw.fail.create") || host::GetSwitch("win32.missing.ddraw"))
        return REGDB_E_CLASSNOTREG;
    auto* dd = new (std::nothrow) DirectDraw();
    if (dd == nullptr) return E_OUTOFMEMORY;
    // The new object starts with one reference. A successful query makes it two and the Release
    // below leaves the caller's one; an unknown iid leaves `out` null, and the Release deletes the
    // object.
    HRESULT hr = dd->QueryInterface(iid, out);
    dd->Release();
    return hr;
}

int LiveObjectCount() {
    return g_live.load();
}

}  // namespace ddraw
