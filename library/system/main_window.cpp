/*
 * Decides whether this start may run, then prepares the machine-dependent settings and makes the
 * main window. RefuseSecondStart and CreateMainWindow get the class name from the same helper, so
 * both look for the same window. CreateMainWindow fills g_System step by step: memory, desktop,
 * clocks, random seed and character set, and then, unless no window is wanted, the window class,
 * the window and the cursor. Later steps read what earlier ones stored, so their order matters. A
 * start that must not go on leaves the quit flag set.
 */
#include "library/system/main_window.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "library/system/log.h"
#include "library/system/random.h"
#include "library/system/system_data.h"
#include "library/system/upward_calls.h"
#include "library/system/window_modes.h"
#include "library/system/key_input.h"
#include "library/system/window_extras.h"

namespace {

constexpr char kDefaultClassName[] = "D123987X";
constexpr char kDefaultTitle[] = "DoRiz";
constexpr int kDefaultIconId = 32512;

DWORD Tick() {
    // Falls back to GetTickCount rather than 0, because TestTimerPrecision needs a clock that
    // moves to end its loop after a second.
    return g_System.winmm.timeGetTime ? g_System.winmm.timeGetTime() : GetTickCount();
}

void LogText(const char* format, double a, double b) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    WriteLog(text);
}

void MeasureMemory() {
    // The extended call is looked up at run time, so a system without it still gets to the older
    // call below.
    if (g_System.os_version >= kOsWin2000) {
        HMODULE kernel = LoadLibraryA("Kernel32.dll");
        auto status = reinterpret_cast<BOOL (*)(LPMEMORYSTATUSEX)>(
            kernel ? GetProcAddress(kernel, "GlobalMemoryStatusEx") : nullptr);
        if (status) {
            MEMORYSTATUSEX m{};
            // The call rejects a structure whose dwLength is not filled in.
            m.dwLength = sizeof m;
            status(&m);
            g_System.total_physical_memory = m.ullTotalPhys;
            g_System.available_physical_memory = m.ullAvailPhys;
        }
        if (kernel) FreeLibrary(kernel);
    }
    // Still zero when the extended call was not found or filled in nothing, since `m` starts
    // zeroed.
    if (g_System.total_physical_memory == 0) {
        MEMORYSTATUS m{};
        m.dwLength = sizeof m;
        GlobalMemoryStatus(&m);
        g_System.total_physical_memory = m.dwTotalPhys;
        g_System.available_physical_memory = m.dwAvailPhys;
    }
    // 1048576 is 1024 * 1024, so 8589934592 bytes are logged as 8192.00MB.
    double total = g_System.total_physical_memory / 1048576.0;
    double avail = g_System.available_physical_memory / 1048576.0;
    LogText("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, avail);
    char debug[64];
    std::snprintf(debug, sizeof debug, "%.2fMB\n", avail);
    OutputDebugStringA(debug);
}

// Counts how often the performance counter and the multimedia timer show a new value within
// a second, and keeps the one that moves more often.
void TestTimerPrecision() {
    WriteLog("タイマーの精度を検査します\n");
    LARGE_INTEGER last_counter, counter;
    QueryPerformanceCounter(&last_counter);
    DWORD start = Tick(), last_tick = start;
    int counter_updates = 0, tick_updates = 0;
    // Both clocks are polled in the same pass and so counted over the same time. The loop ends
    // once either has changed 60 times or 1000 ms have passed, so a fast counter ends it almost at
    // once.
    while (counter_updates < 60) {
        QueryPerformanceCounter(&counter);
        if (counter.QuadPart != last_counter.QuadPart) {
            ++counter_updates;
            last_counter = counter;
        }
        DWORD t = Tick();
        if (t != last_tick) {
            ++tick_updates;
            last_tick = t;
        }
        // The unsigned difference stays right when the tick value wraps past its maximum during
        // the test.
        if (tick_updates >= 60 || t - start >= 1000) break;
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d",
                  tick_updates, counter_updates);
    WriteLog(text);
    WriteLog(" ");
    // A tie stays with the performance counter. The caller has already set
    // use_performance_counter, so only the other outcome has to change it.
    if (tick_updates > counter_updates) {
        TIMECAPS caps{};
        if (g_System.winmm.timeGetDevCaps) g_System.winmm.timeGetDevCaps(&caps, sizeof caps);
        std::snprintf(text, sizeof text, "Multi Media Timer を使用します Timer 精度 : %d.00 ms ",
                      static_cast<int>(caps.wPeriodMin));
        g_System.use_performance_counter = 0;
    } else {
        // A frequency of 10000000 counts a second is printed as 10000.000000 KHz.
        std::snprintf(text, sizeof text,
                      "パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ",
                      static_cast<double>(g_System.performance_frequency) / 1000.0);
    }
    WriteLog(text);
    WriteLog(" ");
}

void ChooseCharacterSet() {
    // A character set chosen beforehand is kept, and its code page is left alone with it.
    if (g_System.char_set != 0) return;
    switch (GetOEMCP()) {
        case 932:
            g_System.char_set = 1;
            g_System.code_page = 932;
            break;
        case 936:
            g_System.char_set = 4;
            g_System.code_page = 936;
            break;
        case 949:
            g_System.char_set = 2;
            g_System.code_page = 949;
            break;
        case 950:
            g_System.char_set = 3;
            g_System.code_page = 950;
            break;
        default:
            // Any other system, such as one with code page 437, shares the character set number of
            // 932 but gets code page 0.
            g_System.char_set = 1;
            g_System.code_page = 0;
            break;
    }
}

HWND CreateWindowForMode() {
    // An index outside 0 to 9 falls back to the first entry. Only the full-screen branch uses this
    // entry; window mode asks WindowModeStyle and WindowModeExStyle.
    const WindowStyleEntry& styles =
        WindowStyleTable[(g_System.window_style_index >= 0 && g_System.window_style_index < 10)
                             ? g_System.window_style_index
                             : 0];
    int w, h;
    RequestedScreenSize(w, h);
    if (g_System.window_mode == 1) {
        WriteLog("ウインドウモード起動用のウインドウを作成します\n");
        uint32_t ex = WindowModeExStyle(), style = WindowModeStyle();
        // Only stored here; CreateMainWindow applies it through SetMouseCursorVisible once the
        // window exists.
        g_System.cursor_visible_setting = 1;
        // The placement is worked out from the same two styles that the window is then created
        // with; changing one use without the other would make the placement wrong.
        const WindowPlacement place = PlaceWindow(w, h, 0, style, ex);
        g_System.caption_height = place.caption_height;
        return CreateWindowExA(ex, g_System.window_class_name, g_System.window_text, style, place.x,
                               place.y, place.width, place.height, nullptr, g_System.menu,
                               g_System.instance, nullptr);
    }
    WriteLog("フルスクリーンモード用のウインドウを作成します\n");
    g_System.cursor_visible_setting = 0;
    // Full screen starts at the top left corner in the requested size, and without the menu that
    // window mode passes.
    return CreateWindowExA(styles.full_screen_ex_style, g_System.window_class_name,
                           g_System.window_text, styles.full_screen_style, 0, 0, w, h, nullptr,
                           nullptr, g_System.instance, nullptr);
}

// The class the window registers: the one set, else the window's title, else the default.
const char* MainWindowClassName() {
    const SystemDataBlock& s = g_System;
    if (s.window_class_name[0] != '\0') return s.window_class_name;
    return s.window_text[0] != '\0' ? s.window_text : kDefaultClassName;
}

// Held from a start that was not refused until the window is gone.
HANDLE g_start_claim = nullptr;

}  // namespace

void ReleaseStartClaim() {
    // Closing the last handle removes the named mutex, which frees the name for the next start.
    // Calling this with no claim held does nothing.
    if (g_start_claim != nullptr) CloseHandle(g_start_claim);
    g_start_claim = nullptr;
}

bool RefuseSecondStart() {
    SystemDataBlock& s = g_System;
    // A program without a window, or one that allows several copies, neither checks nor makes a
    // claim.
    if (s.no_window || s.double_start_allowed) return false;
    // The claim comes before the look for a window: of two starts at the same moment exactly
    // one holds it, where both could look before either window exists.
    std::string name = "DoRiz start ";
    // Window class names match without regard to case but mutex names do not, so "Foo" and "FOO"
    // must give one claim. The cast keeps bytes above 0x7F from reaching tolower as negative
    // values.
    for (const char* c = MainWindowClassName(); *c != '\0'; ++c)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // The existence of the name is the claim, so ownership is not asked for. GetLastError has to
    // be read before another call can change it. A claim this process still holds also counts as
    // existing, so it must be released before a new start.
    HANDLE claim = CreateMutexA(nullptr, FALSE, name.c_str());
    // A claim that cannot be made at all (a shared folder that cannot be used) leaves the look
    // for a window to decide, as before claims: only another's claim refuses the start.
    const bool claimed_by_another = claim != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    // The window search also finds a copy that made no claim because it allowed several starts.
    if (!claimed_by_another && FindWindowA(MainWindowClassName(), nullptr) == nullptr) {
        ReleaseStartClaim();
        g_start_claim = claim;
        return false;
    }
    // Keeping this handle would hold the name even after the running copy had ended.
    if (claim != nullptr) CloseHandle(claim);
    std::fputs(
        "This program is already running, and one copy runs at a time: this second start "
        "ends here and leaves the running copy's Log.txt as it is.\n",
        stderr);
    s.quit = 1;
    return true;
}

int CreateMainWindow() {
    ClearSystemDataKeepingSettings();

    HMODULE user32 = LoadLibraryA("user32");
    if (user32) {
        g_System.UpdateLayeredWindow = GetProcAddress(user32, "UpdateLayeredWindow");
        FreeLibrary(user32);
    }
    // Fixed before the default title is filled in below: with neither name set, the class is
    // "D123987X" although the title becomes "DoRiz". RefuseSecondStart searched for that same
    // name.
    if (g_System.window_class_name[0] == '\0')
        std::strcpy(g_System.window_class_name, MainWindowClassName());
    g_System.instance = GetModuleHandleA(nullptr);
    g_System.main_thread_id = GetCurrentThreadId();

    MeasureMemory();
    g_System.desktop_width = GetSystemMetrics(SM_CXSCREEN);
    g_System.desktop_height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    // Colour depth is bits per pixel times planes, for example 32 * 1 = 32.
    g_System.desktop_bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    g_System.performance_frequency = static_cast<uint64_t>(frequency.QuadPart);
    // A frequency of 0 means there is no counter; the comparison is then skipped and the flag
    // stays 0.
    g_System.use_performance_counter = frequency.QuadPart != 0;
    if (g_System.winmm.timeGetDevCaps && g_System.winmm.timeBeginPeriod) {
        TIMECAPS caps{};
        g_System.winmm.timeGetDevCaps(&caps, sizeof caps);
        // Asks for the finest timer period before the precision test, so the multimedia timer is
        // counted at its best. With a period of 1 ms it could show 60 changes in about 60 ms.
        g_System.winmm.timeBeginPeriod(caps.wPeriodMin);
    }
    if (g_System.use_performance_counter) TestTimerPrecision();

    // The mask keeps the seed within 31 bits: 0x80000005 becomes 5.
    SeedRandom(Tick() & 0x7FFFFFFF);
    // This is a setting of the whole system, not of this window.
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDWININICHANGE);
    ChooseCharacterSet();
    // Programs without a window stop here with success; clocks, random numbers and character set
    // are already prepared for them.
    if (g_System.no_window) return 0;

    WriteLog("ソフトの二重起動検査... ");
    if (FindWindowA(g_System.window_class_name, nullptr) != nullptr) {
        if (!g_System.double_start_allowed) {
            WriteLog("二重起動されています、ソフトを終了します\n");
            g_System.quit = 1;
            return -1;
        }
        WriteLog("二重起動されていますが続行します\n");
    } else {
        WriteLog("二重起動はされていませんでした\n");
    }
    if (g_System.menu_enabled) {
        g_System.menu_item_count = 0;
        BuildMenuItemTable(g_System.menu);
    }

    // A window supplied from outside is already in main_window. Its procedure is only remembered,
    // and no class or window is made.
    if (g_System.foreign_window) {
        g_System.foreign_window_proc =
            reinterpret_cast<WNDPROC>(GetWindowLongPtrA(g_System.main_window, GWL_WNDPROC));
    } else {
        // CreateWindowExA sends messages to the window procedure before it returns, while
        // main_window is not yet set. The flag marks this phase until the final size update is
        // done.
        g_System.creating = 1;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        // The procedure comes in through g_UpwardCalls, which therefore has to be filled before
        // this call.
        wc.lpfnWndProc = g_UpwardCalls.window_proc;
        wc.hInstance = g_System.instance;
        wc.hIcon =
            LoadIconA(g_System.instance,
                      MAKEINTRESOURCEA(g_System.icon_id ? g_System.icon_id : kDefaultIconId));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = g_System.window_class_name;
        WriteLog("ウインドウクラスを登録します... ");
        if (RegisterClassExA(&wc))
            WriteLog("登録に成功しました\n");
        else
            g_System.quit = 1;

        if (g_System.window_text[0] == '\0') std::strcpy(g_System.window_text, kDefaultTitle);
        HWND hwnd = CreateWindowForMode();
        if (hwnd == nullptr) {
            g_System.quit = 1;
            WriteLog("ウインドウの作成に失敗しました\n");
            return -1;
        }
        g_System.main_window = hwnd;
        WriteLog("ウインドウの作成に成功しました\n");
        if (!g_System.hidden_window) {
            ShowWindow(hwnd, SW_SHOW);
            // Paints at once instead of waiting for the message loop to run.
            UpdateWindow(hwnd);
        } else {
            ShowWindow(hwnd, SW_HIDE);
            WriteLog("ウインドウを表示します\n");
        }
    }

    g_System.close_requested = 0;
    g_System.window_destroyed = 0;
    g_System.active = 1;
    if (g_System.window_mode == 0) {
        WriteLog("カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    WriteLog("ＩＭＥを無効にしました\n");
    if (!GetImeEnabledFlag() && g_System.WINNLSEnableIME)
        g_System.WINNLSEnableIME(g_System.main_window, FALSE);
    if (g_System.window_mode) {
        RECT c;
        GetClientRect(g_System.main_window, &c);
        // Both corners are converted from client to screen coordinates: a 640 by 480 client area
        // whose corner is at 100,130 on screen is stored as 100,130,740,610.
        POINT tl{c.left, c.top}, br{c.right, c.bottom};
        ClientToScreen(g_System.main_window, &tl);
        ClientToScreen(g_System.main_window, &br);
        g_System.client_rect = RECT{tl.x, tl.y, br.x, br.y};
    }
    SetMouseCursorVisible(g_System.cursor_visible_setting);
    g_System.close_state = 0;
    // A window supplied from outside is neither raised nor resized.
    if (!g_System.foreign_window) {
        if (!g_System.hidden_window) {
            BringWindowToTop(g_System.main_window);
            UpdateWindowSize();
        }
        g_System.creating = 0;
    }
    return 0;
}

// Windows normally refuses to let a background process take the foreground. Sharing the input
// state of the foreground thread and setting the lock timeout to 0 gets round that for one call,
// after which both are put back.
void BringWindowToForeground(HWND hwnd, int32_t topmost) {
    DWORD own = GetWindowThreadProcessId(hwnd, nullptr);
    DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    AttachThreadInput(own, foreground, TRUE);
    DWORD timeout = 0;
    // The current timeout is read first so that it can be restored. When setting, the value itself
    // travels in the pointer argument, so nullptr below means 0.
    SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, SPIF_SENDWININICHANGE);
    SetForegroundWindow(hwnd);
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                          reinterpret_cast<PVOID>(static_cast<uintptr_t>(timeout)),
                          SPIF_SENDWININICHANGE);
    // Detaches the same pair of threads; left attached, they would go on sharing input state.
    AttachThreadInput(own, foreground, FALSE);
    if (topmost == 1)
        SetWindowPos(g_System.main_window, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
}
