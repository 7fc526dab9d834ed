// State shared by the user stand-in's files. One recursive mutex guards it all; it is never
// held while a window procedure runs.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/user/user.h"

namespace win32::user {

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    ATOM atom = 0;
};

struct Timer {
    UINT_PTR id = 0;
    UINT elapse_ms = 0;
    TIMERPROC proc = nullptr;
    uint64_t due_us = 0;
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    std::string title;  // CP932
    DWORD style = 0;
    DWORD ex_style = 0;
    RECT rect{};  // whole window, screen coordinates
    WNDPROC proc = nullptr;
    LONG_PTR user_data = 0;
    HMENU menu = nullptr;
    HWND parent = nullptr;
    HINSTANCE instance = nullptr;
    DWORD thread_id = 0;
    bool iconic = false;
    bool needs_paint = false;
    bool destroying = false;
    int host_id = 0;
    bool host_full_screen = false;
    bool host_borderless = false;
    bool host_visible = false;
    std::vector<Timer> timers;
};

struct Queue {
    std::deque<MSG> posted;
    bool quit = false;
    int quit_code = 0;
};

struct State {
    std::recursive_mutex mutex;
    std::map<std::string, std::shared_ptr<WindowClass>> classes;  // key: lower-case name
    ATOM next_atom = 0xC000;
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::vector<HWND> z_order;  // top-level windows, topmost last
    uintptr_t next_hwnd = 0x10010;
    std::map<DWORD, Queue> queues;
    HWND active = nullptr;  // also the focus and the foreground window
    DWORD ui_thread = 0;    // the thread that owns the host windows
    // Thread timers (null window).
    std::map<DWORD, std::vector<Timer>> thread_timers;
    UINT_PTR next_thread_timer = 1;
};

State& GetState();

// Window lookup under the lock; null when gone.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd);
// Posts without taking the lock again.
void PostLocked(DWORD thread_id, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
uint64_t NowUs();
DWORD MessageTime();

// Frame insets of a style: how far the window rectangle extends beyond the client area.
RECT FrameInsets(DWORD style, DWORD ex_style, bool menu);
RECT ClientRectOnScreen(const Window& w);
// Pushes a top-level window's geometry, visibility and full-screen state to the host.
void SyncHostLocked(Window& w);
void SyncAllHostWindowsLocked();
// The screen size: the display mode set through ChangeDisplaySettingsA, else the desktop.
void ScreenSize(int& width, int& height);
int ScreenBits();

// Keyboard and mouse state as retrieved messages report it.
void NoteRetrievedMessage(const MSG& msg);
// Activation changes: sends WM_ACTIVATEAPP / WM_ACTIVATE / focus messages synchronously.
void ActivateWindow(HWND hwnd, bool minimized_flag);
void DeactivateWindow(HWND hwnd);

// A drop's list of file names (CP932 library paths) as WM_DROPFILES hands it over; DragFinish
// frees it.
HDROP MakeDropLocked(std::vector<std::string> paths);

// Cross-process window registry. Switch "user.registry_add_delay_ms" (above zero): a new
// window's record is written that many real milliseconds late, as on a slow disk.
void RegistryAdd(HWND hwnd, const std::string& class_name, const std::string& title);
void RegistryRemove(HWND hwnd);
void RegistryUpdateTitle(HWND hwnd, const std::string& title);
// A live window of another process with that class (case-insensitive) and, when given, title.
HWND RegistryFind(const char* class_name, const char* title);
bool RegistryIsRemote(HWND hwnd);

std::string Lower(const std::string& s);

}  // namespace win32::user
