// Reference counting and QueryInterface for a stand-in object that hands out one interface.
#pragma once

#include <atomic>

#include "platform/win32/ole/ole.h"

namespace win32 {

// Answers for IID_IUnknown and each of `kIids` with `Interface`; starts with one reference and
// deletes itself at the last Release.
template <class Interface, const IID&... kIids>
class ComObject : public Interface {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || ((iid == kIids) || ...)) {
            AddRef();
            *out = static_cast<Interface*>(this);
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

  private:
    std::atomic<ULONG> refs_{1};
};

// A class factory's body: a new `T` asked for `iid`, which goes again when that fails.
template <class T>
HRESULT NewComObject(REFIID iid, void** out) {
    auto* obj = new T;
    HRESULT hr = obj->QueryInterface(iid, out);
    obj->Release();
    return hr;
}

}  // namespace win32
