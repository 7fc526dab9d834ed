// COM: CoInitialize, CoCreateInstance and the class registry of the stand-ins.
//
// A stand-in makes its objects creatable by registering a factory from a static initialiser:
//   static win32::ComClassRegistration reg(CLSID_Thing, [](REFIID iid, void** out) {
//       auto* t = new Thing;  // starts with one reference
//       HRESULT hr = t->QueryInterface(iid, out);
//       t->Release();
//       return hr;
//   });
#pragma once

#include <functional>

#include "platform/win32/types.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

// Per thread and counted: S_OK the first time on a thread, S_FALSE for each further call;
// every successful call needs its CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
// Creates a registered class; REGDB_E_CLASSNOTREG for an unknown one, CLASS_E_NOAGGREGATION
// with an outer object. Objects are in-process only, so any context that includes
// CLSCTX_INPROC_SERVER is accepted. COM need not be initialised on the calling thread.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out);
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);
void CoFreeUnusedLibraries();

namespace win32 {

// Makes an object of the class and hands out `iid` in `*out` (null on failure).
using ComFactory = std::function<HRESULT(REFIID iid, void** out)>;

// A later registration of the same class replaces the earlier one (tests swap factories).
void RegisterComClass(REFCLSID clsid, ComFactory factory);
void UnregisterComClass(REFCLSID clsid);
bool IsComClassRegistered(REFCLSID clsid);

struct ComClassRegistration {
    ComClassRegistration(REFCLSID clsid, ComFactory factory);
};

// How many threads have COM initialised (tests).
int ComInitializedThreadCount();

}  // namespace win32
