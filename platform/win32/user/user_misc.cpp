// Painting, message boxes, menus, the clipboard, dropped files, layered windows, the IME
// switch and the user module's exports.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/host/host.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/gdi/dib.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"
#include "platform/win32/user/user_internal.h"

using namespace win32::user;

// Clears the pending-paint mark and then gathers what the caller needs to draw. The mark is
// dropped before any drawing, so an InvalidateRect made while the window paints sets it again and
// leads to another paint. The update rectangle is the whole client area, since no smaller region
// is kept.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (ps == nullptr) return nullptr;
    {
        // The lock is held just for the lookup and the mark. GetClientRect below takes the same
        // lock by itself.
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w) return nullptr;
        w->needs_paint = false;
    }
    *ps = PAINTSTRUCT{};
    GetClientRect(hwnd, &ps->rcPaint);
    ps->fErase = TRUE;
    ps->hdc = GetDC(hwnd);
    return ps->hdc;
}

// Gives back the DC that BeginPaint stored in the structure. The paint mark is left alone here,
// because BeginPaint has already cleared it.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps == nullptr) return FALSE;
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

// ---- Message boxes ------------------------------------------------------------------------------

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    // Null texts count as empty. Both strings arrive in CP932 and are printed as UTF-8.
    std::string c = win32::Cp932ToUtf8(caption ? caption : "");
    std::string t = win32::Cp932ToUtf8(text ? text : "");
    std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
    std::fflush(stderr);
    // Nothing waits for an answer: it is picked from the low four bits, which hold the button set,
    // while icon flags sit higher. MB_YESNO | MB_ICONQUESTION is 0x24, its low bits are 4, and the
    // answer is IDYES.
    switch (type & 0xF) {
        case MB_YESNO:
            return IDYES;
        default:
            return IDOK;
    }
}

// Every beep type sounds the same short tone through the sound mixer.
BOOL MessageBeep(UINT) {
    audio::Mixer::Get().Beep();
    return TRUE;
}

// ---- Menus: kept in memory -------------------------------------------------------------------

namespace {
// One entry of a menu. A command has an id and a null submenu; a popup entry has a submenu and
// keeps id 0.
struct MenuItem {
    UINT type = MFT_STRING;
    UINT state = 0;
    UINT id = 0;
    HMENU submenu = nullptr;
    std::string text;
};
// The menus by handle. Handles are made-up numbers rather than addresses, counted up from next, so
// a destroyed menu's handle does not come back for a later menu. Access goes under the mutex of
// GetState.
struct Menus {
    std::map<HMENU, std::vector<MenuItem>> items;
    uintptr_t next = 0x70010;
};
// Allocated once and not freed, so the table can still be used while other static objects are
// being destroyed.
Menus& AllMenus() {
    static Menus* m = new Menus;
    return *m;
}
// The pointer leads into the map and holds until that menu is destroyed; adding other menus does
// not move it. The caller holds the lock.
std::vector<MenuItem>* FindMenuLocked(HMENU menu) {
    auto it = AllMenus().items.find(menu);
    return it == AllMenus().items.end() ? nullptr : &it->second;
}
// By command id the item may sit in a sub-menu, searched depth first.
MenuItem* FindItemLocked(HMENU menu, UINT item, bool by_position, int depth = 0) {
    std::vector<MenuItem>* items = FindMenuLocked(menu);
    // AppendMenuA lets a menu be put inside itself or inside one of its own sub-menus. The depth
    // limit ends the recursion in such a loop.
    if (items == nullptr || depth > 16) return nullptr;
    // A position counts the direct entries of this menu, separators and popups included, and does
    // not descend into sub-menus.
    if (by_position) return item < items->size() ? &(*items)[item] : nullptr;
    for (MenuItem& m : *items) {
        // An entry that opens a sub-menu is searched through and is not matched by an id of its
        // own. Separators are passed over too: their id can be 0 and would answer a search for
        // command 0.
        if (m.submenu) {
            if (MenuItem* found = FindItemLocked(m.submenu, item, false, depth + 1)) return found;
        } else if (m.id == item && !(m.type & MFT_SEPARATOR)) {
            return &m;
        }
    }
    return nullptr;
}
void DestroyMenuLocked(HMENU menu, int depth) {
    std::vector<MenuItem>* items = FindMenuLocked(menu);
    if (items == nullptr || depth > 16) return;
    // The entries are taken out and the menu is erased before its sub-menus are visited. If one of
    // them leads back to this menu, the lookup finds nothing and the recursion stops there.
    std::vector<MenuItem> taken = std::move(*items);
    AllMenus().items.erase(menu);
    for (const MenuItem& m : taken)
        if (m.submenu) DestroyMenuLocked(m.submenu, depth + 1);
}
// Hands out the next handle: the first menu gets 0x70010, the second 0x70020. Menu bars and popups
// are made alike, so both creating functions end here.
HMENU NewMenu() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    HMENU menu = reinterpret_cast<HMENU>(AllMenus().next);
    AllMenus().next += 0x10;
    // Indexing the map inserts an empty list. Without this entry FindMenuLocked would not know the
    // handle and AppendMenuA would refuse it.
    AllMenus().items[menu];
    return menu;
}
}  // namespace

HMENU CreateMenu() {
    return NewMenu();
}
HMENU CreatePopupMenu() {
    return NewMenu();
}

// Builds the entry completely before adding it, so a refused call leaves the menu as it was.
// Adding may move the list's storage, so a MenuItem pointer from FindItemLocked must not be kept
// across this call.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id_or_submenu, LPCSTR text) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    std::vector<MenuItem>* items = FindMenuLocked(menu);
    if (items == nullptr) return FALSE;
    MenuItem item;
    item.type = flags & MF_SEPARATOR ? MFT_SEPARATOR : MFT_STRING;
    // The two states are independent and can be combined; with neither flag the state is 0.
    item.state = (flags & MF_GRAYED ? MFS_GRAYED : 0) | (flags & MF_CHECKED ? MFS_CHECKED : 0);
    if (flags & MF_POPUP) {
        item.submenu = reinterpret_cast<HMENU>(id_or_submenu);
        // With MF_POPUP the argument is a menu handle instead of a command id, and that menu has
        // to exist already.
        if (FindMenuLocked(item.submenu) == nullptr) return FALSE;
    } else {
        item.id = static_cast<UINT>(id_or_submenu);
    }
    // A separator drops its text, and a null text leaves the entry with an empty one.
    if (item.type == MFT_STRING && text) item.text = text;
    items->push_back(std::move(item));
    return TRUE;
}

// Stores the handle without looking it up. A menu other than null makes ClientRectOnScreen take
// the menu bar's height off the client area at once, while the host window follows at the next
// SyncHostLocked.
BOOL SetMenu(HWND hwnd, HMENU menu) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    w->menu = menu;
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto w = FindWindowLocked(hwnd);
    return w ? w->menu : nullptr;
}

// Menus live in memory and nothing is drawn for them; the result just tells whether the window is
// known.
BOOL DrawMenuBar(HWND hwnd) {
    return IsWindow(hwnd);
}

// Its sub-menus go with it.
BOOL DestroyMenu(HMENU menu) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Checked here because DestroyMenuLocked returns nothing and could not report an unknown
    // handle.
    if (FindMenuLocked(menu) == nullptr) return FALSE;
    DestroyMenuLocked(menu, 0);
    return TRUE;
}

// An unknown menu gives -1, which keeps it apart from an existing menu with no entries, which
// gives 0.
int GetMenuItemCount(HMENU menu) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    std::vector<MenuItem>* items = FindMenuLocked(menu);
    return items ? static_cast<int>(items->size()) : -1;
}

// Fills in the fields that fMask asks for and leaves the rest of the structure untouched. The
// structure size must match exactly, or nothing is read or written.
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOA* info) {
    if (info == nullptr || info->cbSize != sizeof(MENUITEMINFOA)) return FALSE;
    State& s = GetState();
    // Held until the end, because the item found below is a pointer into the menu's own list.
    std::lock_guard lock(s.mutex);
    const MenuItem* m = FindItemLocked(menu, item, by_position != FALSE);
    if (m == nullptr) return FALSE;
    if (info->fMask & MIIM_STATE) info->fState = m->state;
    if (info->fMask & MIIM_ID) info->wID = m->id;
    if (info->fMask & MIIM_SUBMENU) info->hSubMenu = m->submenu;
    if (info->fMask & (MIIM_TYPE | MIIM_STRING)) {
        info->fType = m->type;
        // A separator has no text, so the caller's buffer and cch stay as they were.
        if (m->type & MFT_SEPARATOR) return TRUE;
        // Without a buffer the length is reported; with one the text is cut to fit.
        if (info->dwTypeData == nullptr || info->cch == 0) {
            info->cch = static_cast<UINT>(m->text.size());
        } else {
            // One byte is kept for the terminator, and cch is at least 1 here because 0 was
            // handled above. With cch 5 and the 7-byte text "Save as", four bytes are copied, the
            // buffer holds "Save" and cch becomes 4.
            size_t n = std::min<size_t>(m->text.size(), info->cch - 1);
            std::memcpy(info->dwTypeData, m->text.data(), n);
            info->dwTypeData[n] = '\0';
            info->cch = static_cast<UINT>(n);
        }
    }
    return TRUE;
}

// ---- Clipboard: the desktop's, through the host, in CP932 ------------------------------------

namespace {
// Holds whether the clipboard is open and which block the last reader was given. The text itself
// stays with the host and is fetched at each read.
struct Clipboard {
    bool open = false;
    HGLOBAL handed_out = nullptr;  // the block GetClipboardData returned last
};
Clipboard& Clip() {
    static Clipboard* c = new Clipboard;
    return *c;
}
// Frees the block given to the last reader and forgets it, so that it cannot be freed twice.
// Pointers the program still holds into it end here.
void DropHandedOutLocked() {
    if (Clip().handed_out) GlobalFree(Clip().handed_out);
    Clip().handed_out = nullptr;
}
// Takes the lock just for the test, so the callers can talk to the host afterwards without holding
// it.
bool ClipboardOpen() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return Clip().open;
}
}  // namespace

BOOL OpenClipboard(HWND) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // No owner is recorded, so a second opening fails even when it comes from the window that
    // opened it first.
    if (Clip().open) return FALSE;
    Clip().open = true;
    return TRUE;
}

// Fails when the clipboard was not open. The block last handed out survives the closing and stays
// readable until the next successful conversion in GetClipboardData or an EmptyClipboard.
BOOL CloseClipboard() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    bool was = Clip().open;
    Clip().open = false;
    return was ? TRUE : FALSE;
}

BOOL EmptyClipboard() {
    if (!ClipboardOpen()) return FALSE;
    // The desktop's text goes first, then the block made from an earlier read.
    host::GetHost().SetClipboardText("");
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    DropHandedOutLocked();
    return TRUE;
}

// The block stays the clipboard's: it is freed by the next call or by emptying.
HANDLE GetClipboardData(UINT format) {
    if (!ClipboardOpen() || (format != CF_TEXT && format != CF_UNICODETEXT)) return nullptr;
    // One copy of the text serves both formats: CF_TEXT converts it to CP932 and CF_UNICODETEXT to
    // wide characters.
    const std::string utf8 = host::GetHost().ClipboardText();
    if (utf8.empty()) return nullptr;
    // The block's bytes, its terminator included.
    std::string bytes;
    if (format == CF_TEXT) {
        bytes = win32::Utf8ToCp932(utf8);
        if (bytes.empty()) return nullptr;
        bytes.push_back('\0');
    } else {
        // The converter takes its length as an int, so a longer text is turned into a count of 0
        // and fails below. This first call measures, the second one writes.
        const int units = utf8.size() < 0x7FFFFFFF
                              ? MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                    static_cast<int>(utf8.size()), nullptr, 0)
                              : 0;
        if (units <= 0) return nullptr;
        // The length passed to the converter leaves out a terminator, so room for one more unit is
        // added here, and resize fills it with zero. With two-byte units, "AB" needs (2 + 1) * 2 =
        // 6 bytes.
        bytes.resize((static_cast<size_t>(units) + 1) * sizeof(WCHAR));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                            reinterpret_cast<LPWSTR>(bytes.data()), units);
    }
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Reached after the conversion has succeeded, so a read that fails before this point leaves
    // the previous block valid.
    DropHandedOutLocked();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!block) return nullptr;
    // A movable block is known by a handle, which has to be locked to get at its bytes.
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    Clip().handed_out = block;
    return block;
}

// The clipboard takes the block over.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    // A refused call leaves the block with the caller, who still has to free it.
    if (!ClipboardOpen() || format != CF_TEXT || data == nullptr) return nullptr;
    const char* p = static_cast<const char*>(GlobalLock(data));
    // The search for the terminator stops at the block's size, so a text that fills its block
    // without one is taken whole and not read past the end.
    std::string text(p, strnlen(p, GlobalSize(data)));
    GlobalUnlock(data);
    // The text has been copied out, so the block can go. The handle returned below just signals
    // success and no longer refers to memory.
    GlobalFree(data);
    host::GetHost().SetClipboardText(win32::Cp932ToUtf8(text));
    return data;
}

// Needs no open clipboard. Both formats are made from the same host text, so they are available
// together or not at all.
BOOL IsClipboardFormatAvailable(UINT format) {
    return (format == CF_TEXT || format == CF_UNICODETEXT) &&
                   !host::GetHost().ClipboardText().empty()
               ? TRUE
               : FALSE;
}

// ---- Dropped files ---------------------------------------------------------------------------
// A drop reaches the window as WM_DROPFILES whatever its extended style: the library lists
// dropped files without asking for them.

namespace {
// The path lists of drops not finished yet, by handle. As with menus, the handles are counted up
// and not reused.
struct Drops {
    std::map<HDROP, std::vector<std::string>> lists;
    uintptr_t next = 0x60010;
};
Drops& AllDrops() {
    static Drops* d = new Drops;
    return *d;
}
}  // namespace

namespace win32::user {
// Called with the lock held. The list stays in the table until the receiver of the handle calls
// DragFinish.
HDROP MakeDropLocked(std::vector<std::string> paths) {
    HDROP drop = reinterpret_cast<HDROP>(AllDrops().next);
    AllDrops().next += 0x10;
    AllDrops().lists[drop] = std::move(paths);
    return drop;
}
}  // namespace win32::user

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto it = AllDrops().lists.find(drop);
    if (it == AllDrops().lists.end()) return 0;
    const std::vector<std::string>& names = it->second;
    // This index asks for the number of files; any other index past the end gives 0, as an unknown
    // handle does.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
    if (index >= names.size()) return 0;
    const std::string& name = names[index];
    // Without a buffer the length is reported in bytes and without the terminator, so the caller
    // needs one byte more.
    if (file == nullptr || size == 0) return static_cast<UINT>(name.size());
    // Cut to fit with the terminator: a 10-byte path and a size of 8 give 7 bytes, a zero, and the
    // result 7.
    size_t n = std::min<size_t>(name.size(), size - 1);
    std::memcpy(file, name.data(), n);
    file[n] = '\0';
    return static_cast<UINT>(n);
}

// Frees the list of paths. An unknown or already finished handle is ignored.
void DragFinish(HDROP drop) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    AllDrops().lists.erase(drop);
}

void DragAcceptFiles(HWND, BOOL) {}

// ---- Layered windows and the IME switch ------------------------------------------------------

namespace {
// What UpdateLayeredWindow was last given, by window. Guarded by the mutex of GetState.
std::map<HWND, win32::LayeredImage>& LayeredImages() {
    static auto* m = new std::map<HWND, win32::LayeredImage>;
    return *m;
}
// The 32-bit pixels selected into a memory DC, or null.
const BYTE* DibPixelsOf(HDC dc, int* width, int* height, int* pitch) {
    win32::DeviceContextState* state = win32::LookupDC(dc);
    if (state == nullptr || state->bitmap == nullptr) return nullptr;
    DIBSECTION ds{};
    // GetObjectA fills a whole DIBSECTION just for bitmaps that are DIB sections; for a plain
    // bitmap it reports a smaller size, and there are no bits to read directly.
    if (GetObjectA(state->bitmap, sizeof ds, &ds) != static_cast<int>(sizeof ds) ||
        ds.dsBm.bmBits == nullptr || ds.dsBm.bmBitsPixel != 32)
        return nullptr;
    *width = ds.dsBm.bmWidth;
    *height = ds.dsBm.bmHeight;
    *pitch = ds.dsBm.bmWidthBytes;
    const BYTE* bits = static_cast<const BYTE*>(ds.dsBm.bmBits);
    // A bottom-up section starts with its last row.
    if (ds.dsBmih.biHeight > 0) {
        // Points at the top row and makes the pitch negative, so callers can step downwards in
        // both layouts. With 4 rows of 40 bytes the start moves by 120 and the pitch becomes -40,
        // which puts row 3 at offset 0.
        bits += static_cast<ptrdiff_t>(*pitch) * (*height - 1);
        *pitch = -*pitch;
    }
    return bits;
}

// The host has no per-pixel transparency: the client part of the picture is shown over black,
// keyed or alpha-blended pixels as they would look over a black desktop.
void ShowLayeredClient(HWND hwnd, const win32::LayeredImage& image) {
    // Called without the lock: this and the other window queries below take it themselves.
    const int id = win32::HostWindowOf(hwnd);
    int width = 0, height = 0;
    win32::ClientSizeOf(hwnd, width, height);
    RECT window{};
    POINT client{0, 0};
    if (id <= 0 || width <= 0 || height <= 0 || image.pixels.empty() ||
        !GetWindowRect(hwnd, &window) || !ClientToScreen(hwnd, &client))
        return;
    // The picture covers the whole window, frame included, so the client part starts inside it. A
    // window at (100, 100) with its client area at (103, 122) starts at column 3, row 22.
    const int left = client.x - window.left, top = client.y - window.top;
    // A COLORREF keeps red in its low byte, the pixels keep blue there, so the two ends are
    // swapped: 0x112233 becomes 0x332211.
    const uint32_t key =
        (image.key & 0xFF) << 16 | (image.key & 0xFF00) | ((image.key >> 16) & 0xFF);
    const bool keyed = (image.flags & ULW_COLORKEY) != 0;
    const bool blended = (image.flags & ULW_ALPHA) != 0 && !(image.flags & ULW_OPAQUE);
    const uint32_t constant = image.blend.SourceConstantAlpha;
    // Starts out black, so places the picture does not reach stay black.
    std::vector<uint32_t> frame(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        const int sy = top + y;
        if (sy < 0 || sy >= image.size.cy) continue;
        for (int x = 0; x < width; ++x) {
            const int sx = left + x;
            if (sx < 0 || sx >= image.size.cx) continue;
            const uint32_t p = image.pixels[static_cast<size_t>(sy) * image.size.cx + sx];
            uint32_t rgb = p & 0xFFFFFF;
            // Compared before blending, since the key refers to the colours as they were given.
            if (keyed && rgb == key) {
                rgb = 0;
            } else if (blended) {
                // Per-pixel alpha is premultiplied already; only the constant alpha is left.
                uint32_t out = 0;
                // Scales each channel on its own: 200 with a constant alpha of 128 becomes 200 *
                // 128 / 255 = 100.
                for (int shift = 0; shift < 24; shift += 8)
                    out |= ((rgb >> shift & 0xFF) * constant / 255) << shift;
                rgb = out;
            }
            frame[static_cast<size_t>(y) * width + x] = rgb;
        }
    }
    host::GetHost().PresentFrame(id, frame.data(), width, height, width);
}
}  // namespace

namespace win32 {
bool LayeredWindowImageOf(HWND hwnd, LayeredImage* out) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    auto it = LayeredImages().find(hwnd);
    // An entry may outlast its window, so the window has to exist as well.
    if (it == LayeredImages().end() || !FindWindowLocked(hwnd)) return false;
    *out = it->second;
    return true;
}
}  // namespace win32

// The window keeps what it is given, and shows it as the host can (ShowLayeredClient).
BOOL UpdateLayeredWindow(HWND hwnd, HDC, POINT* dst_pos, SIZE* size, HDC src, POINT* src_pos,
                         COLORREF key, BLENDFUNCTION* blend, DWORD flags) {
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        auto w = FindWindowLocked(hwnd);
        if (!w || !(w->ex_style & WS_EX_LAYERED)) return FALSE;
    }
    // Starts from what was given before, so a position, blend or picture left out of this call
    // keeps its earlier value. The key and the flags are replaced each time. Work is done on a
    // copy, and a failure below leaves the stored image unchanged.
    win32::LayeredImage image;
    {
        State& s = GetState();
        std::lock_guard lock(s.mutex);
        if (auto it = LayeredImages().find(hwnd); it != LayeredImages().end()) image = it->second;
    }
    if (dst_pos) image.position = *dst_pos;
    image.key = key;
    if (blend) image.blend = *blend;
    image.flags = flags;
    if (src != nullptr) {
        if (size == nullptr || size->cx <= 0 || size->cy <= 0) return FALSE;
        int width = 0, height = 0, pitch = 0;
        const BYTE* bits = DibPixelsOf(src, &width, &height, &pitch);
        POINT from = src_pos ? *src_pos : POINT{0, 0};
        // The requested part must lie inside the bitmap: 60 columns from column 10 do not fit a
        // width of 64.
        if (bits == nullptr || from.x < 0 || from.y < 0 || from.x + size->cx > width ||
            from.y + size->cy > height)
            return FALSE;
        image.size = *size;
        image.pixels.resize(static_cast<size_t>(size->cx) * size->cy);
        // Copies row by row into a gapless top-down picture, whatever the source's pitch or
        // direction. Each pixel takes 4 bytes.
        for (int y = 0; y < size->cy; ++y)
            std::memcpy(&image.pixels[static_cast<size_t>(y) * size->cx],
                        bits + static_cast<ptrdiff_t>(pitch) * (from.y + y) + from.x * 4,
                        static_cast<size_t>(size->cx) * 4);
    } else if (size) {
        image.size = *size;
    }
    // Shown before it is stored, because the move below empties the local image, and before the
    // lock is taken, because ShowLayeredClient takes it too.
    if (src != nullptr) ShowLayeredClient(hwnd, image);
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    LayeredImages()[hwnd] = std::move(image);
    return TRUE;
}

// The host's text input stands for the IME: on while it is enabled. Returns the state before.
BOOL WINNLSEnableIME(HWND, BOOL enable) {
    // Read before the switch is set, or the result would be the new state.
    BOOL before = win32::HostTextInputOn() ? TRUE : FALSE;
    win32::SetHostTextInput(enable != FALSE);
    return before;
}

namespace {
// The constructor runs during static initialisation and registers these names for the module. A
// new function has to be added to this table to be registered here; defining it above is not
// enough.
win32::ModuleRegistration g_user32(
    "User32.dll", {
                      {"WINNLSEnableIME", DORIZ_EXPORT(WINNLSEnableIME)},
                      {"UpdateLayeredWindow", DORIZ_EXPORT(UpdateLayeredWindow)},
                      {"MessageBoxA", DORIZ_EXPORT(MessageBoxA)},
                      {"MessageBeep", DORIZ_EXPORT(MessageBeep)},
                      {"FindWindowA", DORIZ_EXPORT(FindWindowA)},
                      {"GetSystemMetrics", DORIZ_EXPORT(GetSystemMetrics)},
                      {"SystemParametersInfoA", DORIZ_EXPORT(SystemParametersInfoA)},
                      {"EnumDisplaySettingsA", DORIZ_EXPORT(EnumDisplaySettingsA)},
                      {"ChangeDisplaySettingsA", DORIZ_EXPORT(ChangeDisplaySettingsA)},
                      {"GetKeyboardState", DORIZ_EXPORT(GetKeyboardState)},
                      {"GetAsyncKeyState", DORIZ_EXPORT(GetAsyncKeyState)},
                      {"ShowCursor", DORIZ_EXPORT(ShowCursor)},
                      {"PeekMessageA", DORIZ_EXPORT(PeekMessageA)},
                      {"PostMessageA", DORIZ_EXPORT(PostMessageA)},
                      {"SendMessageA", DORIZ_EXPORT(SendMessageA)},
                      {"DefWindowProcA", DORIZ_EXPORT(DefWindowProcA)},
                      {"SetWindowLongA", DORIZ_EXPORT(SetWindowLongA)},
                      {"GetWindowLongA", DORIZ_EXPORT(GetWindowLongA)},
                  });
}  // namespace
