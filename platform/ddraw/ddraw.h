// DirectDraw 7 as the library uses it: an object made through COM (CLSID_DirectDraw7) that
// waits for the display's vertical blank on the host clock.
//
// Switches:
//   "ddraw.fail.create"      CoCreateInstance of CLSID_DirectDraw7 fails.
//   "ddraw.fail.initialize"  IDirectDraw7::Initialize fails.
//   "ddraw.vblank_period_us" the blank period (platform/ddraw/vblank.h).
#pragma once

#include "platform/win32/types.h"

#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_ALREADYINITIALIZED static_cast<HRESULT>(0x88760005u)
#define DDERR_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)

constexpr DWORD DDSCL_FULLSCREEN = 0x1;
constexpr DWORD DDSCL_NORMAL = 0x8;
constexpr DWORD DDSCL_EXCLUSIVE = 0x10;

constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x1;
constexpr DWORD DDWAITVB_BLOCKBEGINEVENT = 0x2;
constexpr DWORD DDWAITVB_BLOCKEND = 0x4;

constexpr DWORD DDOVER_HIDE = 0x200;
constexpr DWORD DDOVER_SHOW = 0x4000;

inline constexpr CLSID CLSID_DirectDraw7 = {
    0x6A1C1D01, 0x3D9A, 0x4B02, {0x9D, 0x52, 0x44, 0x6F, 0x72, 0x69, 0x7A, 0x10}};
inline constexpr IID IID_IDirectDraw7 = {
    0x6A1C1D02, 0x3D9A, 0x4B02, {0x9D, 0x52, 0x44, 0x6F, 0x72, 0x69, 0x7A, 0x11}};

// Overlay surfaces belong to a movie path that nothing creates; only the type is needed.
struct IDirectDrawSurface7 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE UpdateOverlay(RECT* source, IDirectDrawSurface7* dest_surface,
                                                    RECT* dest, DWORD flags, void* fx) = 0;
};

struct IDirectDraw7 : IUnknown {
    // Only the default display (null) is known.
    virtual HRESULT STDMETHODCALLTYPE Initialize(GUID* driver) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Blocks until the next vertical blank begins (DDWAITVB_BLOCKBEGIN or DDWAITVB_BLOCKEND).
    virtual HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
};

namespace ddraw {

// What CoCreateInstance(CLSID_DirectDraw7) does.
HRESULT CreateDirectDraw7(REFIID iid, void** out);
// DirectDraw objects alive in the process.
int LiveObjectCount();

}  // namespace ddraw
