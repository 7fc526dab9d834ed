// Device contexts, stock objects and device caps.
//
// Every GDI object (brushes here, DIB sections and fonts in their own files) is a
// win32::GdiObject registered under its handle, so DeleteObject, SelectObject and GetObjectA
// work on all of them.
#pragma once

#include <memory>

#include "platform/win32/types.h"

// GetDeviceCaps indices
constexpr int DRIVERVERSION = 0;
constexpr int TECHNOLOGY = 2;
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;
constexpr int VREFRESH = 116;
constexpr int DESKTOPVERTRES = 117;
constexpr int DESKTOPHORZRES = 118;

constexpr int RC_BITBLT = 0x0001;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_DIBTODEV = 0x0200;
constexpr int RC_STRETCHDIB = 0x2000;

// Stock objects
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// GetObjectType results
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_PAL = 5;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_REGION = 8;
constexpr DWORD OBJ_MEMDC = 10;

// Background modes
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr DWORD CLR_INVALID = 0xFFFFFFFFu;
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;

// The window's client area (null: the screen).
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// A memory DC: draws into the bitmap selected into it.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
int GetDeviceCaps(HDC dc, int index);

HGDIOBJ GetStockObject(int index);
HBRUSH CreateSolidBrush(COLORREF color);
// Stock objects are never deleted; FALSE for an unknown handle.
BOOL DeleteObject(HGDIOBJ object);
// The previously selected object of the same kind; null for an unknown DC or object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
DWORD GetObjectType(HGDIOBJ object);
int GetObjectA(HGDIOBJ object, int size, LPVOID out);

int SetBkMode(HDC dc, int mode);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
BOOL GdiFlush();

HRGN CreateRectRgn(int left, int top, int right, int bottom);

namespace win32 {

class GdiObject {
  public:
    virtual ~GdiObject() = default;
    virtual DWORD Type() const = 0;  // OBJ_*
    // GetObjectA: copies the object's description (LOGBRUSH, BITMAP, DIBSECTION, LOGFONTA, ...)
    // and returns the bytes written, or the size needed when `out` is null; 0 when unsupported.
    virtual int Describe(int size, void* out) const { return 0; }
};

class Brush : public GdiObject {
  public:
    explicit Brush(COLORREF c, bool null_brush = false) : color(c), is_null(null_brush) {}
    DWORD Type() const override { return OBJ_BRUSH; }
    int Describe(int size, void* out) const override;
    COLORREF color;
    bool is_null;
};

// Registers an object and returns its handle; the registry keeps a reference until
// DeleteObject.
HGDIOBJ RegisterGdiObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> LookupGdiObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupGdiObjectAs(HGDIOBJ handle) {
    return std::dynamic_pointer_cast<T>(LookupGdiObject(handle));
}

struct DeviceContextState {
    HWND window = nullptr;  // null for the screen or a memory DC
    bool memory = false;    // CreateCompatibleDC
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    int bk_mode = OPAQUE;
    COLORREF bk_color = 0x00FFFFFF;
    COLORREF text_color = 0;
};
// The state behind a DC (null for an unknown or released one), for the DIB and font code.
DeviceContextState* LookupDC(HDC dc);

}  // namespace win32
