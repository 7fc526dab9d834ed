// Device contexts, the GDI object table, stock objects and device caps.
#include "platform/win32/gdi/dc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

namespace win32 {

namespace {

// One registry for objects, DCs and stock handles behind one mutex. The mutex is recursive because
// functions holding it call others that lock it again, as SelectObject does with LookupDC.
// `objects` shares ownership of its entries, while `dcs` alone owns the DC states.
struct GdiTables {
    std::recursive_mutex mutex;
    std::map<HGDIOBJ, std::shared_ptr<GdiObject>> objects;
    std::map<HDC, std::unique_ptr<DeviceContextState>> dcs;
    std::map<int, HGDIOBJ> stock;
    uintptr_t next_object = 0x50000;
    uintptr_t next_dc = 0x60000;
};

// Allocated on first use and never freed, so the tables can still be used while static objects are
// being destroyed at exit.
GdiTables& Tables() {
    static GdiTables* t = new GdiTables;
    return *t;
}

// Leaves Describe to the base class, so GetObjectA returns 0 for it.
class StockFont : public GdiObject {
  public:
    DWORD Type() const override { return OBJ_FONT; }
};

class Pen : public GdiObject {
  public:
    explicit Pen(COLORREF c, bool n) : color(c), is_null(n) {}
    DWORD Type() const override { return OBJ_PEN; }
    COLORREF color;
    bool is_null;
};

// SelectObject stores no region in a DC, so a region never counts as selected when DeleteObject
// checks.
class Region : public GdiObject {
  public:
    explicit Region(RECT r) : rect(r) {}
    DWORD Type() const override { return OBJ_REGION; }
    RECT rect;
};

// The caller must hold the table mutex. Each object is made at the first request and cached by
// index, so later requests return the same handle. An unsupported index gives null and caches
// nothing.
HGDIOBJ StockLocked(int index) {
    GdiTables& t = Tables();
    auto it = t.stock.find(index);
    if (it != t.stock.end()) return it->second;
    std::shared_ptr<GdiObject> obj;
    switch (index) {
        case WHITE_BRUSH:
            obj = std::make_shared<Brush>(RGB(255, 255, 255));
            break;
        case LTGRAY_BRUSH:
            obj = std::make_shared<Brush>(RGB(192, 192, 192));
            break;
        case GRAY_BRUSH:
            obj = std::make_shared<Brush>(RGB(128, 128, 128));
            break;
        case DKGRAY_BRUSH:
            obj = std::make_shared<Brush>(RGB(64, 64, 64));
            break;
        case BLACK_BRUSH:
            obj = std::make_shared<Brush>(RGB(0, 0, 0));
            break;
        case NULL_BRUSH:
            // The colour 0 means nothing here: the null flag makes Describe report BS_NULL and
            // FillRect leave the screen alone.
            obj = std::make_shared<Brush>(0, true);
            break;
        case WHITE_PEN:
            obj = std::make_shared<Pen>(RGB(255, 255, 255), false);
            break;
        case BLACK_PEN:
            obj = std::make_shared<Pen>(0, false);
            break;
        case NULL_PEN:
            obj = std::make_shared<Pen>(0, true);
            break;
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT:
            obj = std::make_shared<StockFont>();
            break;
        default:
            return nullptr;
    }
    HGDIOBJ h = RegisterGdiObject(obj);
    t.stock[index] = h;
    return h;
}

bool IsStockLocked(HGDIOBJ h) {
    for (auto& [i, s] : Tables().stock)
        if (s == h) return true;
    return false;
}

// The caller must hold the table mutex. Every call makes a fresh DC with its own state, even for a
// window that already has one. No bitmap is selected at first, so SetDIBitsToDevice returns 0
// until a DIB section is selected.
HDC NewDcLocked(HWND hwnd, bool memory) {
    GdiTables& t = Tables();
    HDC dc = reinterpret_cast<HDC>(t.next_dc);
    t.next_dc += 4;
    auto st = std::make_unique<DeviceContextState>();
    st->window = hwnd;
    st->memory = memory;
    // Starting with real stock handles means the first SelectObject of a brush, pen or font
    // returns something the caller can select back.
    st->brush = StockLocked(WHITE_BRUSH);
    st->pen = StockLocked(BLACK_PEN);
    st->font = StockLocked(SYSTEM_FONT);
    t.dcs[dc] = std::move(st);
    return dc;
}

}  // namespace

// A null `out` asks for the size. A buffer too small for the whole LOGBRUSH gets nothing and 0,
// not a partial copy.
int Brush::Describe(int size, void* out) const {
    if (out == nullptr) return sizeof(LOGBRUSH);
    if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
    LOGBRUSH lb{is_null ? BS_NULL : BS_SOLID, color, 0};
    std::memcpy(out, &lb, sizeof lb);
    return sizeof lb;
}

// Handles count up in steps of 4 and deleted ones are not handed out again, so a stale handle
// finds nothing. A null object uses up no handle.
HGDIOBJ RegisterGdiObject(std::shared_ptr<GdiObject> object) {
    if (!object) return nullptr;
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    HGDIOBJ h = reinterpret_cast<HGDIOBJ>(t.next_object);
    t.next_object += 4;
    t.objects[h] = std::move(object);
    return h;
}

// The returned shared_ptr is copied under the lock, so the object outlives a DeleteObject that
// runs while the caller still uses it.
std::shared_ptr<GdiObject> LookupGdiObject(HGDIOBJ handle) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

// The table keeps ownership: the pointer is valid until ReleaseDC or DeleteDC erases the entry, so
// don't hold it across those calls. Adding other DCs does not move the state.
DeviceContextState* LookupDC(HDC dc) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    auto it = t.dcs.find(dc);
    return it == t.dcs.end() ? nullptr : it->second.get();
}

}  // namespace win32

using namespace win32;

HDC GetDC(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    return NewDcLocked(hwnd, false);
}

// No separate frame area is modelled, so this DC behaves exactly like one from GetDC.
HDC GetWindowDC(HWND hwnd) {
    return GetDC(hwnd);
}

// The DC alone decides, whatever window is passed. Memory DCs are refused with 0; they end through
// DeleteDC.
int ReleaseDC(HWND, HDC dc) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    auto it = t.dcs.find(dc);
    if (it == t.dcs.end() || it->second->memory) return 0;
    t.dcs.erase(it);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    return NewDcLocked(nullptr, true);
}

// Frees only the DC's state. Objects that were selected into it stay registered, and this DC no
// longer stops DeleteObject from removing them.
BOOL DeleteDC(HDC dc) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    return t.dcs.erase(dc) ? TRUE : FALSE;
}

// The DC only has to exist: the answers describe the screen for memory DCs too. An index not
// listed gives 0.
int GetDeviceCaps(HDC dc, int index) {
    if (!LookupDC(dc)) return 0;
    int w, h;
    win32::user::ScreenSize(w, h);
    switch (index) {
        case TECHNOLOGY:
            return 1;  // a raster display
        case HORZSIZE:
            // Millimetres at 96 dots per inch: w / 96 * 25.4, kept in integers. A width of 1920
            // gives 508.
            return w * 254 / 960;
        case VERTSIZE:
            return h * 254 / 960;
        case HORZRES:
        case DESKTOPHORZRES:
            return w;
        case VERTRES:
        case DESKTOPVERTRES:
            return h;
        case BITSPIXEL:
            return win32::user::ScreenBits();
        case PLANES:
            return 1;
        case NUMCOLORS:
            // On Windows, -1 stands for a device with more than 8 bits per pixel, which has no
            // useful colour count.
            return -1;
        case RASTERCAPS:
            return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHDIB;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case SIZEPALETTE:
            return 0;
        case VREFRESH: {
            // Zeroed first, so the answer is 0 if the call fills nothing in.
            DEVMODEA dm{};
            dm.dmSize = sizeof dm;
            EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm);
            return static_cast<int>(dm.dmDisplayFrequency);
        }
        default:
            return 0;
    }
}

HGDIOBJ GetStockObject(int index) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    return StockLocked(index);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    // Keeps only the three colour bytes, dropping the flag byte at the top: 0x02FF8040 becomes
    // 0x00FF8040.
    return static_cast<HBRUSH>(RegisterGdiObject(std::make_shared<Brush>(color & 0x00FFFFFF)));
}

BOOL DeleteObject(HGDIOBJ object) {
    GdiTables& t = Tables();
    std::lock_guard lock(t.mutex);
    if (object == nullptr) return FALSE;
    // This must come before the checks below: a stock object reports success yet stays registered,
    // because its cached handle is handed out again.
    if (IsStockLocked(object)) return TRUE;
    if (!t.objects.count(object)) return FALSE;
    // An object selected into a DC stays alive until it is selected out.
    for (auto& [dc, st] : t.dcs)
        if (st->bitmap == object || st->font == object || st->brush == object || st->pen == object)
            return FALSE;
    // Drops the registry's reference only; code still holding a shared_ptr from a lookup keeps the
    // object itself alive.
    t.objects.erase(object);
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiTables& t = Tables();
    // Held across the lookups and the store, so DeleteObject cannot remove the object between its
    // being found and its being recorded as selected.
    std::lock_guard lock(t.mutex);
    DeviceContextState* st = LookupDC(dc);
    auto obj = LookupGdiObject(object);
    if (!st || !obj) return nullptr;
    HGDIOBJ* slot = nullptr;
    switch (obj->Type()) {
        case OBJ_BITMAP:
            slot = &st->bitmap;
            break;
        case OBJ_FONT:
            slot = &st->font;
            break;
        case OBJ_BRUSH:
            slot = &st->brush;
            break;
        case OBJ_PEN:
            slot = &st->pen;
            break;
        case OBJ_REGION:
            // A region complexity code, not a handle; the caller must not select it back.
            return reinterpret_cast<HGDIOBJ>(1);  // SIMPLEREGION
        default:
            return nullptr;
    }
    HGDIOBJ old = *slot;
    *slot = object;
    return old;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
    DeviceContextState* st = LookupDC(dc);
    if (!st) return nullptr;
    switch (type) {
        case OBJ_BITMAP:
            return st->bitmap;
        case OBJ_FONT:
            return st->font;
        case OBJ_BRUSH:
            return st->brush;
        case OBJ_PEN:
            return st->pen;
        default:
            return nullptr;
    }
}

DWORD GetObjectType(HGDIOBJ object) {
    // DCs are not GdiObjects and live in their own table, so they need this separate check first.
    if (LookupDC(static_cast<HDC>(object)))
        return LookupDC(static_cast<HDC>(object))->memory ? OBJ_MEMDC : OBJ_DC;
    auto obj = LookupGdiObject(object);
    return obj ? obj->Type() : 0;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    auto obj = LookupGdiObject(object);
    return obj ? obj->Describe(size, out) : 0;
}

int SetBkMode(HDC dc, int mode) {
    DeviceContextState* st = LookupDC(dc);
    // 0 can signal failure because the real modes are 1 and 2.
    if (!st) return 0;
    int old = st->bk_mode;
    st->bk_mode = mode;
    return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    DeviceContextState* st = LookupDC(dc);
    // Black is 0, so failure needs a value outside the 24-bit colours.
    if (!st) return CLR_INVALID;
    COLORREF old = st->bk_color;
    st->bk_color = color;
    return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    DeviceContextState* st = LookupDC(dc);
    if (!st) return CLR_INVALID;
    COLORREF old = st->text_color;
    st->text_color = color;
    return old;
}

BOOL GdiFlush() {
    return TRUE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    return static_cast<HRGN>(
        RegisterGdiObject(std::make_shared<Region>(RECT{left, top, right, bottom})));
}

// Only a fill of a window's whole client area reaches the screen (painting the background);
// smaller fills and fills of memory DCs are not drawn.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    DeviceContextState* st = LookupDC(dc);
    // A handle of another kind, such as a pen, fails the cast and gives 0 like an unknown one.
    auto b = LookupGdiObjectAs<Brush>(brush);
    if (!st || !rect || !b) return 0;
    // Nothing is drawn in these cases, but the caller is told the fill succeeded.
    if (b->is_null || st->memory || st->window == nullptr) return 1;
    int cw, ch;
    ClientSizeOf(st->window, cw, ch);
    int id = HostWindowOf(st->window);
    // For a 640x480 client, a rectangle of 0, 0, 640, 480 goes on to be drawn, while one ending at
    // 479 returns here.
    if (id == 0 || rect->left > 0 || rect->top > 0 || rect->right < cw || rect->bottom < ch ||
        cw <= 0 || ch <= 0)
        return 1;
    COLORREF c = b->color;
    // COLORREF holds red in its low byte and the frame holds blue there, so the two swap:
    // 0x00112233 becomes 0x00332211.
    uint32_t pixel = (uint32_t(c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    // One colour looks the same scaled: a client larger than the screen, of which no more
    // than the screen is ever seen, gets a frame of its shape no larger than the screen.
    int sw, sh;
    win32::user::ScreenSize(sw, sh);
    // Both quotients round up and the larger one serves both sides, keeping the shape. A 3000x1000
    // client on a 1920x1080 screen gives 2 and 1, so the frame is 1500x500.
    const int shrink = std::max({1, (cw + std::max(sw, 1) - 1) / std::max(sw, 1),
                                 (ch + std::max(sh, 1) - 1) / std::max(sh, 1)});
    // A very thin client could divide down to 0, hence the floor of one pixel.
    const int fw = std::max(1, cw / shrink), fh = std::max(1, ch / shrink);
    std::vector<uint32_t> pixels(size_t(fw) * fh, pixel);
    host::GetHost().PresentFrame(id, pixels.data(), fw, fh, fw);
    return 1;
}
