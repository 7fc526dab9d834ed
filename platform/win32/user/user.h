// User: window classes, windows, messages, timers, display settings, keyboard state, cursor.
#pragma once

#include "platform/win32/types.h"

// ---------------------------------------------------------------------------------------------
// Messages

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCACTIVATE = 0x0086;
// Shares its value with WM_KEYDOWN because it is the lower bound for a message filter. WM_KEYFIRST
// and WM_KEYLAST together take 0x0100 through 0x0109.
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
// Posted for a typed character that the code page lacks: wParam its UTF-32 code point.
constexpr UINT WM_UNICHAR = 0x0109;
// Equal to WM_UNICHAR, so a keyboard filter also takes characters posted as UTF-32. The IME
// composition messages start at 0x010D and fall outside the range, so a loop that filters on keys
// alone leaves them queued.
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
// Upper bound of the mouse filter. It must stay equal to the highest mouse message, here the
// wheel, or a filtered loop would miss that message.
constexpr UINT WM_MOUSELAST = 0x020A;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_IME_SETCONTEXT = 0x0281;
constexpr UINT WM_IME_NOTIFY = 0x0282;
// Start of the range a program may use for its own messages. Lower numbers belong to the system,
// MM_MCINOTIFY at 0x03B9 among them.
constexpr UINT WM_USER = 0x0400;
#ifndef MM_MCINOTIFY
// A macro, not a constexpr, because the #ifndef around it can only detect macros. Whichever header
// defines it first wins, and the other is skipped.
#define MM_MCINOTIFY 0x03B9
#endif

constexpr int WHEEL_DELTA = 120;
// The cast to short restores the sign. For a wParam of 0xFF880000 the high word is 0xFF88, which
// is 65416 unsigned but -120 as a short: one WHEEL_DELTA notch backwards.
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))

// WM_ACTIVATE low word
constexpr WORD WA_INACTIVE = 0;
// Reduce wParam to its low word before comparing. The high word carries the minimized flag, so a
// deactivated, minimized window gives a nonzero wParam although its low word is WA_INACTIVE.
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

// WM_SIZE wParam
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SIZING wParam
constexpr WPARAM WMSZ_LEFT = 1;
constexpr WPARAM WMSZ_RIGHT = 2;
constexpr WPARAM WMSZ_TOP = 3;
// The corners are sums of the edges: top 3 plus left 1 is 4, top 3 plus right 2 is 5, bottom 6
// plus left 1 is 7, bottom 6 plus right 2 is 8. These are not bit flags: WMSZ_TOP is 3, which
// would read as left and right together.
constexpr WPARAM WMSZ_TOPLEFT = 4;
constexpr WPARAM WMSZ_TOPRIGHT = 5;
constexpr WPARAM WMSZ_BOTTOM = 6;
constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// WM_SYSCOMMAND wParam (the low four bits are the system's own)
constexpr WPARAM SC_SIZE = 0xF000;
// Mask wParam with 0xFFF0 before comparing. A caption drag, for instance, arrives as 0xF012, which
// equals SC_MOVE only once the low four bits are cleared.
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;

// WM_NCHITTEST results
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMENU = 5;

// Mouse message wParam
constexpr WPARAM MK_LBUTTON = 0x0001;
// These are bits, so test them with & and not with ==. A left drag with Shift held gives 0x0001 |
// 0x0004 = 0x0005.
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// ---------------------------------------------------------------------------------------------
// Window classes and styles

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
// Without this class style a window gets no WM_LBUTTONDBLCLK and its siblings; the second press
// arrives as another plain button-down.
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
// The same bit as WS_MAXIMIZEBOX, just as WS_GROUP shares WS_MINIMIZEBOX. The tab and group
// meanings apply to controls in a dialog, the box meanings to windows with a caption.
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_BORDER = 0x00800000;
// This is WS_BORDER | WS_DLGFRAME, so a nonzero result of style & WS_CAPTION does not prove a
// caption. Compare the masked value with WS_CAPTION itself; a window with only WS_BORDER gives
// 0x00800000.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_CHILD = 0x40000000;
// Uses the top bit, so a popup's style turns negative when held in a LONG, as in CREATESTRUCTA or
// the result of GetWindowLongA. Convert to DWORD before comparing or shifting.
constexpr DWORD WS_POPUP = 0x80000000;
// Works out to 0x00CF0000. WS_OVERLAPPED adds nothing because it is zero, so no bit test can
// detect it; an overlapped window is one with neither WS_POPUP nor WS_CHILD.
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;

// The smallest int, so it cannot be mistaken for a real coordinate, not even a negative one on a
// monitor to the left. The literal is unsigned because 0x80000000 does not fit in an int.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// The predefined indexes are negative because Win32 reserves zero and above for byte offsets into
// the extra window memory requested through cbWndExtra.
constexpr int GWL_WNDPROC = -4;
constexpr int GWL_HINSTANCE = -6;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_USERDATA = -21;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};
struct WNDCLASSEXA {
    // Win32 callers set this to sizeof(WNDCLASSEXA) before registering. Apart from this member and
    // hIconSm at the end, the layout matches WNDCLASSA.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
using LPWNDCLASSA = WNDCLASSA*;
using LPWNDCLASSEXA = WNDCLASSEXA*;

// WM_NCCREATE and WM_CREATE carry a pointer to this record in lParam. Its members are
// CreateWindowExA's arguments in exactly reverse order, which is why height comes before width and
// y before x. lpCreateParams is the call's last argument, the usual way to hand an object pointer
// to the window procedure.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// Returns the class atom, or 0 on failure. Classes are stored under their lower-case name, so
// "Main" and "MAIN" name the same class.
ATOM RegisterClassA(const WNDCLASSA* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);
// Each Window holds its WindowClass through a shared_ptr, so dropping the class from the map does
// not free a record that a window still uses.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR class_name, WNDCLASSA* out);

// ---------------------------------------------------------------------------------------------
// Windows

// SetWindowPos insert-after values and flags
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
// These values are markers and not windows. Real handles are numbered from 0x10010, just above
// HWND_BROADCAST at 0xFFFF, so the small markers cannot collide with one. They are macros because
// a reinterpret_cast is not allowed in a constant expression.
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))
#define HWND_DESKTOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<intptr_t>(0xffff)))

// The SWP_NO flags switch parts of the call off, so flags of 0 apply position, size and z-order at
// once. SWP_NOSIZE | SWP_NOMOVE makes the call ignore all four coordinates and change only the
// order.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Sends WM_DESTROY (and WM_NCDESTROY) to the window before returning.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
// By the Win32 contract the result tells whether the window was visible before the call, not
// whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL UpdateWindow(HWND hwnd);
// A null rect means the whole client area. The Window record tracks pending painting as a single
// needs_paint flag and stores no region beside it.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Takes the wanted client rectangle and grows it in place to the whole window, so left and top
// usually turn negative. If a frame took 4 pixels a side, 0..640 would become -4..644, and the
// width to pass to CreateWindowExA is right - left = 648, not right.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
LONG GetWindowLongA(HWND hwnd, int index);
// Returns the previous value, so 0 may mean either a failure or an old value of zero.
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
// Use the Ptr forms for GWL_WNDPROC, GWL_HINSTANCE and GWL_USERDATA. A LONG has 32 bits and would
// cut a 64-bit pointer in half; Window::user_data is a LONG_PTR for the same reason.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// The result is relative to the client area itself: left and top are 0, right and bottom are the
// size. GetWindowRect gives screen coordinates and includes the frame.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// max_count is in bytes and includes the terminator. Titles are kept in CP932, where a kanji takes
// two bytes, so a title of three kanji needs a buffer of 7.
int GetWindowTextA(HWND hwnd, LPSTR text, int max_count);
HWND FindWindowA(LPCSTR class_name, LPCSTR window_name);
HWND GetDesktopWindow();
// The shared state has one field, State::active, for the active, focus and foreground window, so
// these are not tracked as three separate windows.
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus();
HWND SetFocus(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
HWND GetParent(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);
BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach);
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);

// ---------------------------------------------------------------------------------------------
// Messages, queues and timers

struct MSG {
    // Null for a thread message. DispatchMessageA then has no window procedure to call, so the
    // message loop itself must handle such a message.
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // A 32-bit count that wraps, so compare two times by unsigned subtraction: 0x00000010 -
    // 0xFFFFFFF0 gives 0x20, or 32 ms, although the later value is the smaller number.
    DWORD time;
    // In screen coordinates, unlike the client coordinates that WM_MOUSEMOVE and the button
    // messages carry in lParam.
    POINT pt;
};
using LPMSG = MSG*;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Messages go to the queue of the thread that created the window; thread messages (null
// window) to the calling thread's. PeekMessageA never blocks; a window filter of (HWND)-1
// takes only thread messages.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The message carries a null window, so a PeekMessageA call filtered to a particular window will
// not return it.
BOOL PostThreadMessageA(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
// Runs the window procedure and returns its result instead of queueing. The state mutex must not
// be held across this, since the procedure may call back into any function here.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A filter range of 0 to 0 takes every message. WM_QUIT is returned like any other message with
// TRUE, so a peek loop must test for it itself, where GetMessageA signals it through its result. A
// loop that stops peeking also gets no WM_TIMER, since due timers are turned into messages here.
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Blocks until a message arrives; 0 on WM_QUIT.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL WaitMessage();
// The Queue record keeps the quit request as a flag and an exit code beside the posted messages,
// not as an entry among them.
void PostQuitMessage(int exit_code);
// Leaves the message unchanged and produces separate character messages from key presses. Call it
// before DispatchMessageA; a loop without it gets WM_KEYDOWN but no WM_CHAR.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// For subclassing: a replacement procedure passes what it does not handle to the old one, which
// SetWindowLongPtrA returned for GWL_WNDPROC.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A nonzero result means the message has been dealt with, so the loop must not translate or
// dispatch it again. The same goes for TranslateAcceleratorA.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg);
DWORD GetQueueStatus(UINT flags);

// Timers run on the host clock; due timers produce WM_TIMER during PeekMessageA.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
// The window must match the one given to SetTimer, as window timers are stored in the Window and
// timers with a null window in a list per thread. For the latter, pass the id that SetTimer
// returned.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---------------------------------------------------------------------------------------------
// Painting

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Answers a WM_PAINT and must be paired with EndPaint. A handler that neither calls it nor
// validates the window leaves the paint request pending, and WM_PAINT keeps coming.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// The right and bottom edges are excluded: a rectangle of 0, 0, 10, 10 fills 100 pixels, from 0 to
// 9 each way.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// ---------------------------------------------------------------------------------------------
// Display settings

constexpr DWORD DM_BITSPERPEL = 0x00040000;
// These bits go into dmFields and tell which DEVMODEA members count. To ask for a resolution
// alone, set DM_PELSWIDTH | DM_PELSHEIGHT = 0x00180000; a value without its bit is not part of the
// request.
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFLAGS = 0x00200000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

constexpr DWORD CDS_UPDATEREGISTRY = 0x00000001;
constexpr DWORD CDS_TEST = 0x00000002;
constexpr DWORD CDS_FULLSCREEN = 0x00000004;
constexpr DWORD CDS_RESET = 0x40000000;

constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
// Positive, yet not a success. Compare with DISP_CHANGE_SUCCESSFUL, because a test for >= 0 would
// accept this too.
constexpr LONG DISP_CHANGE_RESTART = 1;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;
constexpr LONG DISP_CHANGE_BADFLAGS = -4;
constexpr LONG DISP_CHANGE_BADPARAM = -5;

// Sits at the top of the DWORD range, so a loop counting modes up from 0 reaches the end of the
// list long before it.
constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;
constexpr DWORD ENUM_REGISTRY_SETTINGS = 0xFFFFFFFEu;

struct DEVMODEA {
    BYTE dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    // Win32 overlays this and the next two members with printer settings in a union. Only the
    // display side is declared here, and it fills the same 16 bytes, so later members keep their
    // offsets.
    struct {
        LONG x, y;
    } dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    BYTE dmFormName[32];
    // Ends at byte 104, a multiple of four, so the DWORDs after it need no padding. With 32-bit
    // LONG and DWORD the record is 104 + 13 * 4 = 156 bytes.
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
using LPDEVMODEA = DEVMODEA*;

// Walks the display-mode list (index 0, 1, ...; FALSE past the end) or, with
// ENUM_CURRENT_SETTINGS, the current mode.
BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode_num, DEVMODEA* mode);
// Every call posts WM_DISPLAYCHANGE to the top-level windows, even when nothing changed;
// null restores the desktop mode.
LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);

// ---------------------------------------------------------------------------------------------
// System metrics and parameters

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXCURSOR = 13;
constexpr int SM_CYCURSOR = 14;
constexpr int SM_CYMENU = 15;
// Despite the name, this and SM_CYFULLSCREEN give the client area of a maximized window. The whole
// screen is SM_CXSCREEN by SM_CYSCREEN.
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_MOUSEPRESENT = 19;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CMOUSEBUTTONS = 43;
constexpr int SM_MOUSEWHEELPRESENT = 75;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;

// Win32 reports an unknown index as 0, which is also a valid answer for some metrics, so 0 alone
// does not prove an error.
int GetSystemMetrics(int index);

constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010;
constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPI_SETSCREENSAVERRUNNING = 0x0061;
constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETFOREGROUNDLOCKTIMEOUT = 0x2000;
// Win32 takes the new timeout as the pparam value itself, cast to a pointer, while the matching
// get action writes through pparam.
constexpr UINT SPI_SETFOREGROUNDLOCKTIMEOUT = 0x2001;
constexpr UINT SPIF_UPDATEINIFILE = 0x0001;
constexpr UINT SPIF_SENDWININICHANGE = 0x0002;

// The action decides how the arguments are used: SPI_SETSCREENSAVEACTIVE reads uparam,
// SPI_GETWORKAREA writes a RECT through pparam. win_ini takes the SPIF_ flags.
BOOL SystemParametersInfoA(UINT action, UINT uparam, PVOID pparam, UINT win_ini);

// ---------------------------------------------------------------------------------------------
// Keyboard

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_CANCEL = 0x03;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_XBUTTON1 = 0x05;
constexpr int VK_XBUTTON2 = 0x06;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_CLEAR = 0x0C;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
// The Alt key. Keys pressed while it is held arrive as WM_SYSKEYDOWN, not WM_KEYDOWN.
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_KANA = 0x15;
constexpr int VK_KANJI = 0x19;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_CONVERT = 0x1C;
constexpr int VK_NONCONVERT = 0x1D;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_SNAPSHOT = 0x2C;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_APPS = 0x5D;
// The ten codes are consecutive, so a digit is code - VK_NUMPAD0: 0x67 - 0x60 = 7. The 7 on the
// main row is a different key, 0x37.
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_NUMPAD1 = 0x61;
constexpr int VK_NUMPAD2 = 0x62;
constexpr int VK_NUMPAD3 = 0x63;
constexpr int VK_NUMPAD4 = 0x64;
constexpr int VK_NUMPAD5 = 0x65;
constexpr int VK_NUMPAD6 = 0x66;
constexpr int VK_NUMPAD7 = 0x67;
constexpr int VK_NUMPAD8 = 0x68;
constexpr int VK_NUMPAD9 = 0x69;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SEPARATOR = 0x6C;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F2 = 0x71;
constexpr int VK_F3 = 0x72;
constexpr int VK_F4 = 0x73;
constexpr int VK_F5 = 0x74;
constexpr int VK_F6 = 0x75;
constexpr int VK_F7 = 0x76;
constexpr int VK_F8 = 0x77;
constexpr int VK_F9 = 0x78;
constexpr int VK_F10 = 0x79;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
// Key messages carry the two-sided VK_SHIFT, VK_CONTROL or VK_MENU in wParam. The left and right
// codes are for the key-state queries.
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;
constexpr int VK_OEM_1 = 0xBA;     // ':' on the Japanese layout
constexpr int VK_OEM_PLUS = 0xBB;  // ';'
constexpr int VK_OEM_COMMA = 0xBC;
constexpr int VK_OEM_MINUS = 0xBD;
constexpr int VK_OEM_PERIOD = 0xBE;
constexpr int VK_OEM_2 = 0xBF;    // '/'
constexpr int VK_OEM_3 = 0xC0;    // '@'
constexpr int VK_OEM_4 = 0xDB;    // '['
constexpr int VK_OEM_5 = 0xDC;    // yen
constexpr int VK_OEM_6 = 0xDD;    // ']'
constexpr int VK_OEM_7 = 0xDE;    // '^'
constexpr int VK_OEM_102 = 0xE2;  // backslash / underscore

// Bit 7 of each byte set while the key is down, bit 0 the toggle state. Refreshed from the
// calling thread's queue as its messages are taken.
BOOL GetKeyboardState(BYTE* state);
// The down flag is the top bit of the SHORT, so the result is negative while the key is held, and
// bit 0 is the toggle. In GetKeyboardState's bytes the down flag is bit 7, so a mask of 0x8000
// finds nothing there.
SHORT GetKeyState(int vkey);
SHORT GetAsyncKeyState(int vkey);
UINT MapVirtualKeyA(UINT code, UINT map_type);

BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------------------------------------
// Cursor, icons, resources

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
// A number in pointer form and not an address, so it must not be read as a string. The macro keeps
// only the low 16 bits of its argument.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_HAND MAKEINTRESOURCEA(32649)
// The same number as IDC_ARROW. Only the loader it is passed to, LoadIconA or LoadCursorA, tells
// the two apart.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

// The display counter: the cursor shows while it is 0 or above; returns the new count.
int ShowCursor(BOOL show);
constexpr DWORD CURSOR_SHOWING = 0x00000001;
struct CURSORINFO {
    DWORD cbSize;
    DWORD flags;  // CURSOR_SHOWING while the display counter is 0 or above
    HCURSOR hCursor;
    POINT ptScreenPos;
};
// Fails for a null record or one whose cbSize is not sizeof(CURSORINFO).
BOOL GetCursorInfo(CURSORINFO* info);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
BOOL DestroyIcon(HICON icon);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// The rectangle is in screen coordinates, and null releases the cursor. To confine it to a client
// area, convert both corners with ClientToScreen first.
BOOL ClipCursor(const RECT* rect);
BOOL GetClipCursor(RECT* rect);

// ---------------------------------------------------------------------------------------------
// Menus (the library only reads them; tests build them)

constexpr UINT MIIM_STATE = 0x0001;
constexpr UINT MIIM_ID = 0x0002;
constexpr UINT MIIM_SUBMENU = 0x0004;
constexpr UINT MIIM_TYPE = 0x0010;
constexpr UINT MIIM_STRING = 0x0040;
constexpr UINT MFT_STRING = 0x0000;
constexpr UINT MFT_SEPARATOR = 0x0800;
// Two bits, while MF_GRAYED, the flag for AppendMenuA, is one. Do not mix the MFS_ and MF_ sets.
constexpr UINT MFS_GRAYED = 0x0003;
constexpr UINT MFS_CHECKED = 0x0008;

struct MENUITEMINFOA {
    UINT cbSize;
    // Selects by MIIM_ bits which members a call reads or fills; the others carry no meaning.
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData;
    // When text is fetched, this is the size of the dwTypeData buffer on entry and the text length
    // on return, so reset it before every item in a loop.
    UINT cch;
    HBITMAP hbmpItem;
};

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

// Menus live in memory: no menu bar is drawn.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// With MF_POPUP, `id_or_submenu` is the sub-menu.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id_or_submenu, LPCSTR text);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);
BOOL DestroyMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
// by_position decides how item is read: a zero-based index when true, a command id when false.
// Walking a menu needs the index, as separators have no distinct id.
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOA* info);

// ---------------------------------------------------------------------------------------------
// Clipboard and dropped files. The clipboard is the host's, converted between its UTF-8 and
// CP932 (CF_TEXT) or UTF-16 (CF_UNICODETEXT, read only); a file dropped on a window comes as
// WM_DROPFILES with its Z:\ path.

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;
// Every clipboard access lies between this and CloseClipboard. To write, call EmptyClipboard
// before SetClipboardData.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The handle stays the clipboard's property: copy the data before CloseClipboard and do not free
// it.
HANDLE GetClipboardData(UINT format);
// On success the handle passes to the clipboard, and the caller must no longer free or change it.
HANDLE SetClipboardData(UINT format, HANDLE data);
BOOL IsClipboardFormatAvailable(UINT format);

DORIZ_DECLARE_HANDLE(HDROP);
// An index of 0xFFFFFFFF returns the number of files. A null buffer returns the length of a name
// without its terminator, so allocate one byte more.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
void DragFinish(HDROP drop);
void DragAcceptFiles(HWND hwnd, BOOL accept);

// ---------------------------------------------------------------------------------------------
// Message boxes, beeps, layered windows, IME switch

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
// The button choice is a number in the lowest four bits and the icon a number in the next four.
// MB_ICONWARNING is 0x30, which contains the bits of both 0x10 and 0x20, so mask with 0xF0 and
// compare.
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
// What MessageBoxA answers for MB_YESNO, since the first button is the default. A question put
// this way counts as accepted with no user involved.
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// No dialog on Linux: the caption and text go to stderr and the default button is answered.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL MessageBeep(UINT type);

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    // Scales the whole source; 255 leaves it to the per-pixel alpha alone. With per-pixel alpha,
    // Win32 expects colours already multiplied by it.
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
// The flag chooses which argument of UpdateLayeredWindow takes effect: key for this one, blend for
// ULW_ALPHA.
constexpr DWORD ULW_COLORKEY = 0x00000001;
constexpr DWORD ULW_ALPHA = 0x00000002;
constexpr DWORD ULW_OPAQUE = 0x00000004;
using UpdateLayeredWindowProc = BOOL (*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF,
                                         BLENDFUNCTION*, DWORD);
BOOL UpdateLayeredWindow(HWND hwnd, HDC dst, POINT* dst_pos, SIZE* size, HDC src, POINT* src_pos,
                         COLORREF key, BLENDFUNCTION* blend, DWORD flags);

BOOL WINNLSEnableIME(HWND hwnd, BOOL enable);
