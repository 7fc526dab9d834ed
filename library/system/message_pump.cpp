/*
 * Runs one frame's upkeep: takes and dispatches window messages, then serves sound, keys, joypads
 * and sockets. PumpWindowMessages holds the library lock around ProcessWindowMessages, whose
 * RunPasses does the dispatching and, while the window is inactive and may not run on, keeps the
 * main thread there until an activation, a close request or quit. The state is shared through
 * g_System: `active` and `always_run` decide whether to hold, and `quit` ends the loops and
 * becomes the -1 that callers see.
 */
#include <cstdint>

#include "library/system/api_lock.h"
#include "library/system/message_pump.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/system_data.h"
#include "library/system/upward_calls.h"
#include "library/system/window_modes.h"
#include "platform/win32/win32.h"
#include "library/system/key_input.h"
#include "library/system/network.h"

namespace {

constexpr int kMessagesPerCall = 5;

bool IsMainThread() {
    return GetCurrentThreadId() == g_System.main_thread_id;
}

bool KeepsRunning() {
    return g_System.active || g_System.always_run;
}

// Takes the next message for the main thread: anything queued first, then thread
// messages, then the main window's.
bool TakeMessage(MSG& msg) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
        return true;
    }
    if (PeekMessageA(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE))
        return true;
    return PeekMessageA(&msg, g_System.main_window, 0, 0, PM_REMOVE) != 0;
}

// Takes at most one message per window in a call; RunPasses calls it between main messages, so a
// busy side window cannot starve the main one.
void ServeSideWindows() {
    SystemDataBlock& s = g_System;
    MSG msg;
    if (s.dialog_window != nullptr && PeekMessageA(&msg, s.dialog_window, 0, 0, PM_REMOVE))
        IsDialogMessageA(s.dialog_window, &msg);
    for (int i = 0; i < s.extra_window_count && i < 100; ++i) {
        if (PeekMessageA(&msg, s.extra_windows[i], 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

void InactiveWork() {
    PumpSocketMessages(1);
    const UpwardCalls& up = g_UpwardCalls;
    if (g_System.processor_count <= 1 && up.serve_sound != nullptr) up.serve_sound();
    if (up.restore_movies != nullptr) up.restore_movies();
    // The inactive wait waits for an activation; once the program must end none will come.
    if (!g_System.quit) Sleep(24);
}

// Dispatches messages pass by pass: while active until a pass finds none or five were
// dispatched; while inactive until the window is active again or the program must end.
void RunPasses() {
    SystemDataBlock& s = g_System;
    // Kept across passes: if an active window's first pass dispatches three messages, the second
    // ends after two more and the function returns. Messages the dialog takes are not counted.
    int counter = 0;
    bool first = true;
    bool nothing_dispatched = true;
    bool ended_on_fifth = false;
    for (;;) {
        // `first` makes sure that an active window gets one pass even when nothing waits. While
        // inactive, without a close request, this test cannot return and the loop goes on.
        if ((KeepsRunning() || s.close_requested) &&
            ((!first && (nothing_dispatched || ended_on_fifth)) || s.quit))
            return;
        first = false;
        nothing_dispatched = true;
        ended_on_fifth = false;
        if (!KeepsRunning() && !s.quit) Sleep(1);

        MSG msg;
        for (;;) {
            const bool got = TakeMessage(msg);
            if (got) {
                if (s.dialog_window != nullptr && IsDialogMessageA(s.dialog_window, &msg)) {
                    nothing_dispatched = false;
                } else {
                    if (msg.message == WM_ACTIVATEAPP && s.window_mode == 1)
                        s.active = LOWORD(msg.wParam) != 0;
                    if (s.quit) return;  // the message is dropped
                    // WM_QUIT itself still goes on to be dispatched; it is a message taken after
                    // it that the test above drops.
                    if (msg.message == WM_QUIT) s.quit = 1;
                    if (s.accelerator == nullptr ||
                        !TranslateAcceleratorA(s.main_window, s.accelerator, &msg)) {
                        TranslateMessage(&msg);
                        DispatchMessageA(&msg);
                    }
                    if (++counter == kMessagesPerCall) {
                        counter = 0;
                        ended_on_fifth = true;
                        break;
                    }
                    nothing_dispatched = false;
                }
            }
            ServeSideWindows();
            if (!got) break;
        }

        if (!KeepsRunning()) InactiveWork();
        // A thread other than the window's makes one pass and leaves, so it never waits here for
        // an activation.
        if (s.quit || !IsMainThread()) return;
    }
}

}  // namespace

bool CanAwaitWindowClose() {
    return IsMainThread() || !g_System.fatal_exit;
}

int ProcessWindowMessages() {
    SystemDataBlock& s = g_System;
    // Set while ProcessKeyInput runs below: a pump called from within it returns at once, with 0
    // even if the program must end.
    if (s.key_input_guard) return 0;

    if (s.clip_cursor && s.active && s.window_mode == 1 && !s.clip_applied) {
        POINT p;
        GetCursorPos(&p);
        if (p.x > s.client_rect.left && p.x <= s.client_rect.right && p.y > s.client_rect.top &&
            p.y <= s.client_rect.bottom) {
            s.clip_applied = 1;
            ClipCursor(&s.client_rect);
        }
    }

    if (!s.no_window) {
        // When a window is expected but there is none, the device work below is skipped; with
        // no_window set it still runs.
        if (s.main_window == nullptr) return s.quit == 1 ? -1 : 0;
        if (!s.foreign_window) {
            if (s.mode_switch_request == 1 && s.mode_switch_setting == 1 && IsMainThread()) {
                // Cleared before the switch, so messages pumped during it do not start another.
                s.mode_switch_request = 0;
                if (g_UpwardCalls.change_window_mode != nullptr)
                    g_UpwardCalls.change_window_mode(s.window_mode != 1 ? 1 : 0);
                if (s.mode_switch_callback != nullptr)
                    s.mode_switch_callback(
                        reinterpret_cast<void*>(static_cast<uintptr_t>(s.mode_switch_user)));
            }
            RunPasses();
            if (IsMainThread() && !s.menu_always_shown && g_UpwardCalls.update_menu_auto_display)
                g_UpwardCalls.update_menu_auto_display();
        }
    }

    const UpwardCalls& up = g_UpwardCalls;
    if (s.processor_count <= 1 && up.serve_sound != nullptr) up.serve_sound();
    if (up.poll_music != nullptr) up.poll_music();
    UpdateKeyboardState();
    TickJoypadVibration();
    // The 1 starts a new receive pass for the sockets and closes finished connections the program
    // does not hold; a 0 only dispatches their messages.
    PumpSocketMessages(1);
    s.key_input_guard = 1;
    ProcessKeyInput();
    s.key_input_guard = 0;
    return s.quit == 1 ? -1 : 0;
}

void WaitWhileInactive() {
    SystemDataBlock& s = g_System;
    // Without a main window (before start-up) nothing could make the program active again.
    if (s.painting || s.active || s.foreign_window || s.no_window || s.main_window == nullptr)
        return;
    if (s.window_mode == 1) {
        if (s.always_run) return;
    } else if (s.window_mode != 0) {
        return;
    }
    // In mode 0 always_run keeps RunPasses from holding, so this loop does the waiting, with the
    // whole frame's work done each time round.
    while (ProcessWindowMessages() == 0 && !s.active) {
    }
}

int PumpWindowMessages() {
    LockLibrary();
    int result = ProcessWindowMessages();
    UnlockLibrary();
    // A loop of pumps alone still lets the stream refill in where threads take turns.
    SwitchToThread();
    return result;
}
