// Base types and constants of the Windows interfaces the library is written against.
// Every stand-in header includes this one; the library includes "platform/win32/win32.h".
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE

using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using WCHAR = char16_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using FLOAT = float;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HRESULT = int32_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;
using MMRESULT = uint32_t;
using LCID = uint32_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPWORD = WORD*;
using LPBOOL = BOOL*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

// Gives each handle name a pointer to a struct of its own, so passing an HDC where an HWND is
// expected does not compile. HANDLE itself is void* and accepts them all without a cast.
#define DORIZ_DECLARE_HANDLE(name) \
    struct name##__ {              \
        int unused;                \
    };                             \
    using name = name##__*
using HANDLE = void*;
DORIZ_DECLARE_HANDLE(HWND);
DORIZ_DECLARE_HANDLE(HINSTANCE);
DORIZ_DECLARE_HANDLE(HDC);
DORIZ_DECLARE_HANDLE(HBRUSH);
DORIZ_DECLARE_HANDLE(HICON);
DORIZ_DECLARE_HANDLE(HMENU);
DORIZ_DECLARE_HANDLE(HACCEL);
DORIZ_DECLARE_HANDLE(HRGN);
DORIZ_DECLARE_HANDLE(HBITMAP);
DORIZ_DECLARE_HANDLE(HFONT);
DORIZ_DECLARE_HANDLE(HPEN);
DORIZ_DECLARE_HANDLE(HPALETTE);
DORIZ_DECLARE_HANDLE(HHOOK);
DORIZ_DECLARE_HANDLE(HMONITOR);
DORIZ_DECLARE_HANDLE(HKEY);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;

// A bare procedure address; casting it to the real type warns about nothing.
using FARPROC = void (*)();
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// All bits set, so it differs from null: a test for null does not catch it, and the reverse.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// The halves come back unsigned. For a signed value packed in a message, such as a wheel delta of
// -120 (0xFF88), the reader has to cast the result to short, as PostWheelLocked does.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
// Each half is cut to 16 bits before it is joined, so a negative low half cannot spill into the
// high one: MAKELONG(-1, 2) is 0x0002FFFF.
#define MAKELONG(a, b) \
    (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b))) << 16))
// The step through DWORD stops sign extension on 64-bit builds: a high half of -120 gives
// 0xFF880000 with the upper 32 bits zero.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
// Red is the lowest byte: RGB(1, 2, 3) is 0x030201. Each component is cut to 8 bits first, so 256
// becomes 0.
#define RGB(r, g, b)                                                                 \
    (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

// The right and bottom edges lie one past the last pixel: the whole screen is {0, 0, width,
// height}, and SetCursorPos clamps to right - 1.
struct RECT {
    LONG left, top, right, bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
struct POINT {
    LONG x, y;
};
using LPPOINT = POINT*;
struct SIZE {
    LONG cx, cy;
};

// Both views share the same eight bytes, and LowPart comes first to suit a little-endian machine:
// a QuadPart of 0x100000002 reads as LowPart 2 and HighPart 1. The sign sits in HighPart.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
};

// Two 32-bit halves with 4-byte alignment, so join them through ULARGE_INTEGER or by shifting
// rather than by casting the address to a 64-bit pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
// Declared in the global namespace beside GUID, so argument-dependent lookup finds it from
// templates in win32 such as ComObject. It compares field by field and stops at the first
// difference.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// A recursive lock; the kernel stand-in keeps its own mutex in the opaque bytes.
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// COM results.
#define S_OK static_cast<HRESULT>(0)
// A success code that is not zero: SUCCEEDED accepts it, a comparison with S_OK does not.
// CoInitializeEx returns it for repeated calls.
#define S_FALSE static_cast<HRESULT>(1)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_ABORT static_cast<HRESULT>(0x80004004u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
// The sign bit carries the verdict: 0x80004005 is negative as a 32-bit HRESULT and so a failure,
// while 0 and 1 both pass.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// The base of every COM object of the stand-ins.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
    // Virtual so that `delete this` in ComObject::Release also runs the destructor of the class
    // derived from it.
    virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
