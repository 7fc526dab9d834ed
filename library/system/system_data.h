// The system core's state: one static, zero-initialised block. CreateMainWindow clears it
// during start-up but keeps the fields marked "kept", so settings made before start-up, the
// start-up measurements, the system library tables, the log, the allocator and the API lock
// survive while all run-time state starts from zero.
#pragma once

#include "platform/win32/win32.h"

struct GraphImage;

// A block's bookkeeping, directly in front of the caller's block. On 64-bit pointers the
// header is 40 bytes and the guard copies all of it, so the record is 80 bytes (a multiple
// of 16, keeping caller blocks 16-byte aligned).
struct AllocationRecord {
    char name[16];
    uint16_t id;
    int16_t line;
    uint32_t size;
    AllocationRecord* older;
    AllocationRecord* newer;
    unsigned char guard[40];
};
static_assert(sizeof(AllocationRecord) == 80);
constexpr int kAllocationHeaderBytes = 40;

constexpr int kApiLockQueueSize = 4096;

struct ApiLockEntry {
    uint32_t thread_id;
    HANDLE event;
};

struct ApiLock {
    int32_t depth;
    int32_t locked;
    uint32_t owner;
    ApiLockEntry queue[kApiLockQueueSize];
    int32_t initialised;
    int32_t waiters;
    CRITICAL_SECTION guard;
};

// The system libraries loaded by name at start-up: each table is the module handle followed
// by the exports, in the order the lists give them and they are looked up.
#define WS2_32_EXPORTS(X)                                                                      \
    X(WSAGetLastError) X(WSAStartup) X(WSACleanup) X(WSAAsyncSelect) X(gethostbyaddr)          \
    X(gethostbyname) X(gethostname) X(ntohs) X(htons) X(connect) X(socket) X(send) X(sendto)  \
    X(recvfrom) X(accept) X(closesocket) X(shutdown) X(listen) X(bind) X(inet_addr) X(recv)   \
    X(select) X(getsockname)
#define IMM32_EXPORTS(X)                                                                      \
    X(ImmGetContext) X(ImmReleaseContext) X(ImmGetOpenStatus) X(ImmGetConversionStatus)     \
    X(ImmNotifyIME) X(ImmSetOpenStatus) X(ImmGetCandidateListA) X(ImmGetCompositionStringA) \
    X(ImmSetCompositionStringA)
#define WINMM_EXPORTS(X)                                                                   \
    X(timeSetEvent) X(timeKillEvent) X(timeBeginPeriod) X(timeEndPeriod) X(timeGetTime)  \
    X(timeGetDevCaps) X(joyGetPosEx) X(joyGetDevCapsA) X(mciSendCommandA)                \
    X(midiOutSetVolume)
#define OLE32_EXPORTS(X)                                                                   \
    X(CoCreateInstance) X(CoTaskMemAlloc) X(CoTaskMemFree) X(CoInitialize)                \
    X(CoFreeUnusedLibraries) X(CoUninitialize)
#define COMCTL32_EXPORTS(X) X(InitCommonControls)  // looked up, never called

#define DORIZ_EXPORT_SLOT(fn) FARPROC fn;

struct WinsockTable {
    HMODULE module;
    WS2_32_EXPORTS(DORIZ_EXPORT_SLOT)
};

struct ImmTable {
    HMODULE module;
    IMM32_EXPORTS(DORIZ_EXPORT_SLOT)
};

struct TIMECAPS;
// The winmm and ole32 functions the system core calls are typed.
struct WinmmTable {
    HMODULE module;
    FARPROC timeSetEvent, timeKillEvent;
    MMRESULT (*timeBeginPeriod)(UINT);
    MMRESULT (*timeEndPeriod)(UINT);
    DWORD (*timeGetTime)();
    MMRESULT (*timeGetDevCaps)(TIMECAPS*, UINT);
    FARPROC joyGetPosEx, joyGetDevCapsA, mciSendCommandA, midiOutSetVolume;
};

struct Ole32Table {
    HMODULE module;
    HRESULT (*CoCreateInstance)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
    void* (*CoTaskMemAlloc)(SIZE_T);
    void (*CoTaskMemFree)(void*);
    HRESULT (*CoInitialize)(void*);
    void (*CoFreeUnusedLibraries)();
    void (*CoUninitialize)();
};

struct Comctl32Table {
    HMODULE module;
    COMCTL32_EXPORTS(DORIZ_EXPORT_SLOT)
};

#undef DORIZ_EXPORT_SLOT

struct MenuItemEntry {
    HMENU menu;
    uint16_t position;
    uint16_t command_id;
    char name[128];
};

struct ToolBarButton {
    uint32_t command_id;
    int32_t unused1;
    int32_t type;  // 0 push button, 3 separator
    int32_t unused2;
    int32_t clicked;
};

struct ClickEntry {
    int32_t button;  // 1 left, 2 right, 4 middle
    int32_t x, y;
};

struct ScreenLogState {
    int32_t set_up;
    int32_t font_handle;
    int32_t font_lost;
    int32_t append_line;
    int32_t append_column;
    char lines[80][255];
    int32_t enabled;
    int32_t font_size;
    int32_t reserved[2];
};

struct SystemDataBlock {
    char os_description[512];                      // kept
    char cpu_name[256];                            // kept
    int32_t cpu_speed_mhz;                         // kept
    uint64_t available_physical_memory;            // kept
    uint64_t total_physical_memory;                // kept
    HINSTANCE instance;
    HWND main_window;                              // kept
    uint32_t processor_count;                      // kept
    HMODULE dwmapi_module;                         // kept
    HRESULT (*DwmEnableComposition)(UINT);         // kept
    int32_t composition_disabled;
    int32_t caption_height;
    HANDLE worker_thread;
    int32_t worker_thread_ended;
    HRGN window_region;                            // kept
    int32_t window_style_index;                    // kept
    int32_t foreign_window;                        // kept
    WNDPROC foreign_window_proc;
    uint32_t main_thread_id;
    BOOL (*WINNLSEnableIME)(HWND, BOOL);           // kept
    HMODULE user32_module;                         // kept
    WinsockTable ws2_32;                           // kept
    ImmTable imm32;                                // kept
    WinmmTable winmm;                              // kept
    Ole32Table ole32;                              // kept
    Comctl32Table comctl32;                        // kept
    RECT window_rect;
    RECT client_rect;
    int32_t window_mode;                           // kept; 1 window, 0 full screen
    int32_t mode_changing;
    int32_t mode_switch_setting;                   // kept
    void (*mode_switch_callback)(void*);           // kept
    uint32_t mode_switch_user;                     // kept
    int32_t quit;
    int32_t close_requested;
    int32_t window_destroyed;
    int32_t display_changed;
    int32_t active;
    int32_t mode_switch_request;
    int32_t close_keeps_window;                    // kept
    int32_t no_quit_message;                       // kept
    int32_t close_state;                           // 0, 1 shutting down, 4 user close
    int32_t fatal_exit;                            // set by FatalErrorExit
    int32_t painting;
    int32_t painted;
    int32_t fpu_preserve;                          // kept
    int32_t cursor_visible_setting;
    int32_t cursor_shown;
    int32_t wheel_counter;
    int32_t click_count;
    ClickEntry click_log[32];
    int32_t use_performance_counter;
    uint64_t performance_frequency;
    int32_t desktop_width;
    int32_t desktop_height;
    int32_t desktop_bits;
    int32_t com_initialised;                       // kept (see system_data.cpp)
    int32_t creating;
    int32_t double_start_allowed;                  // kept
    int32_t plain_files;                           // kept
    int32_t log_indent;
    int32_t log_mid_line;
    int32_t log_no_stamp;                          // kept
    int32_t draw_area[4];
    GraphImage* saved_screen_image;
    int32_t saved_screen;
    int32_t saved_screen_graph;
    int32_t background_colour_setting;             // kept
    int32_t background_red, background_green, background_blue;  // kept
    void (*activation_callback)(int, void*);
    uint32_t activation_user;
    int32_t started;
    int32_t starting;                              // kept
    char start_directory[MAX_PATH];                // kept
    char window_text[256];                         // kept
    char window_class_name[256];                   // kept
    int32_t log_off;                               // kept
    char log_directory[MAX_PATH];                  // kept
    int32_t dated_log_name;                        // kept
    char log_file_name[256];                       // kept
    ScreenLogState screen_log;
    int32_t always_run;                            // kept
    int32_t icon_id;                               // kept
    HACCEL accelerator;                            // kept
    HMENU menu;                                    // kept
    int32_t menu_shown;
    int32_t menu_enabled;                          // kept
    void (*menu_callback)(WORD);                   // kept
    void (*named_menu_callback)(const char*, int); // kept
    int32_t menu_hidden;                           // kept
    int32_t menu_shown_by_program;
    int32_t menu_always_shown;                     // kept
    int32_t menu_showing_count;
    uint32_t selected_menu_ids[64];
    int32_t selected_menu_count;
    MenuItemEntry menu_items[128];
    int32_t menu_item_count;
    int32_t tool_bar_present;
    HWND tool_bar_window;
    HANDLE tool_bar_bitmap;
    int32_t tool_bar_button_count;
    ToolBarButton tool_bar_buttons[64];
    int32_t sizable;                               // kept
    double window_scale_x;                         // kept; 0 reads as 1.0
    double window_scale_y;                         // kept
    int32_t free_sizing;                           // kept
    int32_t client_width, client_height, client_size_setting;  // kept
    int32_t window_x, window_y, position_setting;  // kept
    int32_t window_visible;
    int32_t hidden_window;                         // kept
    int32_t clip_cursor;                           // kept
    int32_t clip_applied;
    int32_t system_key_setting;
    HHOOK keyboard_hook;
    HHOOK key_hook;
    int32_t hook_applied;
    char key_hook_dll_path[MAX_PATH];
    int32_t delete_hook_dll;
    int32_t layered_window;                        // kept
    FARPROC UpdateLayeredWindow;
    HBITMAP layered_dib;
    void* layered_bits;
    HDC layered_dc;
    HGDIOBJ layered_old_bitmap;
    int32_t layered_width, layered_height;
    int32_t layered_caption_height;  // the caption rows above the picture's
    HMODULE key_hook_dll;
    FARPROC SetMSGHookDll;
    int32_t os_version;                            // kept; OsVersionCode
    int32_t mmx, sse, sse2, tsc;                   // kept
    uint64_t cpu_clock;                            // kept; ticks per second
    LRESULT (*message_hook)(HWND, UINT, WPARAM, LPARAM, int*);  // kept
    uint32_t log_start_tick;                       // kept
    HWND extra_windows[100];
    int32_t extra_window_count;
    int32_t no_window, no_graphics, no_sound, no_input;  // kept
    HWND dialog_window;
    char* dropped_files[1000];
    int32_t dropped_file_count;
    int32_t key_input_guard;                       // set while text input is processed
    // Allocator state (kept).
    AllocationRecord alloc_sentinel;
    AllocationRecord* alloc_head;
    uint16_t alloc_next_id;
    int32_t alloc_total_bytes;
    int32_t alloc_count;
    int32_t alloc_log_every_call;
    int32_t alloc_log_totals;
    int32_t alloc_check_all;
    int32_t alloc_trap_size;
    int32_t char_set;                              // kept
    int32_t code_page;                             // kept
    ApiLock api_lock;                              // kept
    int32_t alloc_lock_initialised;                // kept
    CRITICAL_SECTION alloc_lock;                   // kept
};

extern SystemDataBlock g_System;

// OsVersionCode values.
enum : int32_t {
    kOsWin32s = 0,
    kOsWin95 = 1,
    kOsWin98 = 2,
    kOsWinMe = 3,
    kOsNT351 = 0x104,
    kOsNT4 = 0x105,
    kOsWin2000 = 0x106,
    kOsWinXP = 0x107,
    kOsVista = 0x108,
    kOsWin7 = 0x109,
};

// Zeroes the block but for the kept fields (the first step of CreateMainWindow).
void ClearSystemDataKeepingSettings();
