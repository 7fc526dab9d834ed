/*
 * Receives the messages of the main window and turns them into changes of g_System, which the rest
 * of the library reads. MainWindowProc first lets a foreign window procedure and the message hook
 * see the message, then runs its own case, and a case that breaks ends in the fallback: the
 * foreign result, or DefWindowProcA. Activation, paint, sizing, menu commands and file drops have
 * helpers of their own. Requests such as a mode switch are left as flags here, and display_changed
 * is what ChangeWindowMode waits for. RepaintFromSavedScreen serves both the loss of activation
 * and painting while inactive.
 */
#include "library/frame/window_proc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "library/graphics/draw_state.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/render_state_cache.h"
#include "library/movie/movie_handles.h"
#include "library/sound/music_handles.h"
#include "library/system/key_input.h"
#include "library/system/key_input_ring.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/masks.h"
#include "library/graphics/present_screen.h"
#include "library/system/network.h"
#include "library/system/window_extras.h"

namespace {

// Printable characters pass, and below 32 the listed control codes: 8 is Backspace, 9 Tab, 13
// Enter, 27 Escape, and the others are Ctrl with a letter, such as 3 for Ctrl+C. Line feed, 10, is
// refused here because WM_CHAR has already turned it into 13.
bool CharGoesToRing(WPARAM c) {
    if (c >= 32) return true;
    switch (c) {
        case 1:
        case 3:
        case 8:
        case 9:
        case 13:
        case 16:
        case 22:
        case 24:
        case 27:
            return true;
        default:
            return false;
    }
}

// The key state as the messages so far leave it: a key and Shift pressed in one millisecond
// still come in their order.
int ShiftAsOfThisMessage() {
    // The high bit of the returned short marks a held key, so a negative value means that Shift is
    // down; the toggle bit plays no part.
    return GetKeyState(VK_SHIFT) < 0 ? 1 : 0;
}

// Keeps the outer rectangle, frame included, in screen coordinates. OnSizing takes the client size
// from it to find the frame, and WM_MOVING puts it back in full screen.
void RefreshWindowRect() {
    GetWindowRect(g_System.main_window, &g_System.window_rect);
}

// Does nothing while the program shows the cursor. Mouse messages come through here as well as
// WM_SETCURSOR, so a cursor that something else brought back goes away at the next movement.
void HideCursorIfHidden() {
    if (g_System.cursor_shown) return;
    SetCursor(nullptr);
    SettleCursorCount(false);
}

// Reads wparam as WM_ACTIVATE packs it: the low word is 0 on deactivation, the high word is not 0
// when the window is minimised. One loss of activation may arrive twice, by WM_ACTIVATE and by
// WM_ACTIVATEAPP, so the steps below must bear being repeated.
void OnActivation(HWND w, WPARAM wparam) {
    g_System.active = LOWORD(wparam) != 0;
    // While the window is being created only the active flag is kept; devices, movies, callback
    // and key hook are left alone.
    if (g_System.creating) return;
    bool minimised = HIWORD(wparam) != 0;
    if (g_System.active) {
        MarkImeForReapply();
        if (g_System.window_mode || !g_System.started) {
            // In a window the device usually survives a change of activation, so it is restored
            // only when the test reports a failure. Full screen, below, restores without asking.
            if (g_System.window_mode && GetHardwareActiveFlag() && TestPresentDevice() != 0)
                RestoreGraphicsAsIs();
            // Matches the pause on deactivation: with always_run set, the movies of a windowed
            // program were not stopped.
            if (!g_System.always_run) ResumeAllMovies();
            ReacquireInputDevices();
        } else {
            // Activation can come while the window is still minimised; the graphics are then left
            // for a later activation.
            if (!minimised) RestoreGraphicsAsIs();
            ResumeAllMovies();
            ReacquireInputDevices();
        }
    } else {
        // Set when full screen with a DirectDraw object has done its own pausing. The general part
        // below is then skipped, with its look at always_run and its reacquiring of the input
        // devices.
        bool left_as_is = false;
        if (g_System.window_mode == 0) {
            if (g_System.os_version >= kOsVista || !GetHardwareActiveFlag()) {
                // A null mode returns the display to the one stored in the registry, so that the
                // desktop does not stay in the program's resolution behind the minimised window.
                ChangeDisplaySettingsA(nullptr, 0);
                ShowWindow(w, SW_MINIMIZE);
            }
            if (GetDirectDrawObject() != nullptr) {
                if (g_System.composition_disabled) SetDesktopComposition(1);
                PauseAllMovies();
                left_as_is = true;
            }
        }
        if (!left_as_is) {
            if (!g_System.always_run) PauseAllMovies();
            ReacquireInputDevices();
        }
        // The pointer must be free to leave for other windows. clip_cursor stays set as the
        // program's wish, while clip_applied records that no clip is in force now.
        if (g_System.clip_cursor) {
            ClipCursor(nullptr);
            g_System.clip_applied = 0;
        }
        // With no saved image the call draws nothing and returns -1, which needs no handling here.
        // The device context has to be released in either case.
        if (HDC dc = GetDC(w)) {
            RepaintFromSavedScreen(dc);
            ReleaseDC(w, dc);
        }
    }
    UpdateJoypadVibration();
    if (g_System.activation_callback)
        g_System.activation_callback(g_System.active,
                                     reinterpret_cast<void*>(uintptr_t(g_System.activation_user)));
    if (g_System.system_key_setting) {
        // On these older systems, saying that a screen saver runs blocks the task-switching keys.
        // The active flag is passed as the value, so losing activation lifts the block again.
        if (g_System.os_version < kOsNT351) {
            BOOL old;
            SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, g_System.active, &old, 0);
        } else if (g_System.active && g_System.key_hook == nullptr) {
            // The null test on key_hook keeps a second activation from installing a second hook.
            // If the library or its export cannot be had, key_hook stays null and the keys work as
            // usual.
            g_System.key_hook_dll = LoadLibraryA(g_System.key_hook_dll_path);
            g_System.SetMSGHookDll = g_System.key_hook_dll
                                         ? GetProcAddress(g_System.key_hook_dll, "SetMSGHookDll")
                                         : nullptr;
            if (g_System.SetMSGHookDll)
                g_System.key_hook = reinterpret_cast<HHOOK (*)(HWND)>(g_System.SetMSGHookDll)(w);
        } else if (!g_System.active && g_System.key_hook) {
            // The hook goes before its library: the hook procedure lives in that library, and
            // unloading it first would leave the system calling code that is gone.
            UnhookWindowsHookEx(g_System.key_hook);
            g_System.key_hook = nullptr;
            if (g_System.key_hook_dll) FreeLibrary(g_System.key_hook_dll);
            g_System.key_hook_dll = nullptr;
        }
    }
}

// BeginPaint and EndPaint also mark the area as painted; without them the system would go on
// sending WM_PAINT. In full screen nothing is drawn and this marking is all that happens.
void OnPaint(HWND w) {
    g_System.painted = 1;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    if (dc == nullptr) return;
    if (g_System.window_mode) {
        g_System.painting = 1;
        // The order of the tests matters: an inactive program shows its saved picture, one whose
        // library has not started shows a plain colour, and a running one shows its back screen,
        // if that is the draw target.
        if (!g_System.active && g_System.saved_screen_image && !g_System.always_run) {
            RepaintFromSavedScreen(dc);
        } else if (!g_System.started && g_System.window_region == nullptr) {
            if (g_System.background_colour_setting) {
                // Creating the brush can fail, and the stock black brush then fills the area.
                // Stock objects belong to the system, so only the brush made here is deleted.
                HBRUSH brush = CreateSolidBrush(RGB(
                    g_System.background_red, g_System.background_green, g_System.background_blue));
                FillRect(dc, &ps.rcPaint,
                         brush ? brush : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                if (brush) DeleteObject(brush);
            } else {
                FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            }
        } else if (g_DrawState.draw_target == -2) {
            // The call hands back the earlier setting. Waiting is off for this one present, so
            // that painting does not hold up the message, and the setting is put back after it.
            int wait = SetPresentWaitVBlank(0);
            PresentBackScreenRect(&ps.rcPaint);
            SetPresentWaitVBlank(wait);
        }
        g_System.painting = 0;
    }
    EndPaint(w, &ps);
}

// wparam brings the new colour depth and lparam the new size. A change made by ChangeWindowMode
// skips the check and is merely recorded.
void OnDisplayChange(WPARAM wparam, LPARAM lparam) {
    if (g_System.window_mode && !g_System.mode_changing) {
        int sw = 0, sh = 0, sbits = 0;
        GetScreenState(&sw, &sh, &sbits);
        int bits = static_cast<int>(wparam), w = LOWORD(lparam), h = HIWORD(lparam);
        bool differ = bits != sbits || w != sw || h != sh;
        // For a 640x480 screen at 32 bits, a desktop of 1280x720 at 16 bits differs but is
        // accepted; one at 24 bits, one at 8 bits, or one only 600 wide closes the program. An
        // identical state passes whatever its depth.
        if (differ && (bits == 24 || (bits == 8 && sbits != 8) || w < sw || h < sh)) {
            WriteLog(
                "復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します"
                "\n");
            WriteLog(
                "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
            // The close is posted, so this message finishes first, and the flag keeps further
            // display changes from posting it again.
            if (!g_System.close_requested) {
                g_System.close_requested = 1;
                PostMessageA(g_System.main_window, WM_CLOSE, 0, 0);
            }
            return;
        }
        ResumeAllMovies();
    }
    // During a mode change this is the message ChangeWindowMode waits for.
    g_System.display_changed = 1;
}

// The system passes the proposed outer rectangle and takes it back as changed here. The work is
// done in client sizes, with the frame taken off before and added again after.
void OnSizing(WPARAM edge, RECT* proposed) {
    if (!g_System.window_mode || g_System.foreign_window || proposed == nullptr) return;
    RefreshWindowRect();
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    RECT client{};
    GetClientRect(g_System.main_window, &client);
    // A client rectangle starts at 0,0, so right and bottom are its size. An outer size of 656x519
    // around a client of 640x480 gives a frame of 16x39, menu included.
    int frame_w = (g_System.window_rect.right - g_System.window_rect.left) - client.right;
    int frame_h = (g_System.window_rect.bottom - g_System.window_rect.top) - client.bottom;
    int max_cw = g_System.desktop_width - frame_w, max_ch = g_System.desktop_height - frame_h;
    int cw = std::min<int>(proposed->right - proposed->left - frame_w, max_cw);
    int ch = std::min<int>(proposed->bottom - proposed->top - frame_h, max_ch);
    // Both sizes are divisors below; at zero or less the proposal is returned untouched.
    if (w <= 0 || h <= 0) return;
    if (!g_System.free_sizing && !g_System.client_size_setting) {
        // The width decides: for a 640x480 screen a client width of 800 gives 800 * 480 / 640 =
        // 600 lines. Multiplying first keeps the integer division exact enough, and the bottom
        // edge is the one moved.
        auto height_follows = [&] {
            ch = std::min(cw * h / w, max_ch);
            proposed->bottom = proposed->top + ch + frame_h;
        };
        // The height decides: 600 lines on a 640x480 screen give a width of 800, and the right
        // edge is the one moved.
        auto width_follows = [&] {
            cw = std::min(ch * w / h, max_cw);
            proposed->right = proposed->left + cw + frame_w;
        };
        switch (edge) {
            case WMSZ_LEFT:
            case WMSZ_RIGHT:
                height_follows();
                break;
            case WMSZ_TOP:
            case WMSZ_BOTTOM:
                width_follows();
                break;
            case WMSZ_TOPLEFT:
            case WMSZ_TOPRIGHT:
            case WMSZ_BOTTOMLEFT:
            case WMSZ_BOTTOMRIGHT:
                // At a corner the direction stretched further wins. With 640x480 and a client of
                // 960x600 the scales are 1.5 and 1.25, so the width stands and the height becomes
                // 720.
                if (static_cast<double>(ch) / h < static_cast<double>(cw) / w)
                    height_follows();
                else
                    width_follows();
                break;
            default:
                break;
        }
        // Width and height share one scale here, taken from the final width: 800 over 640 stores
        // 1.25.
        g_System.window_scale_x = g_System.window_scale_y = static_cast<double>(cw) / w;
    } else {
        // With free sizing or a set client size the shape is not kept; the window is just held to
        // the screen size times its scale. At 640 wide and scale 1.5, a client width of 1000 is
        // cut to 960.
        double sx, sy;
        GetWindowScale(&sx, &sy);
        int limit_w = static_cast<int>(w * sx), limit_h = static_cast<int>(h * sy);
        if (cw > limit_w) proposed->right = proposed->left + limit_w + frame_w;
        if (ch > limit_h) proposed->bottom = proposed->top + limit_h + frame_h;
    }
}

void OnCommand(WPARAM wparam) {
    WORD id = LOWORD(wparam);
    // Tool bar buttons are looked up first, and a hit never reaches the menu callbacks. It is
    // noted even while the menu is disabled; an id that matches no button goes on as a menu
    // command.
    if (id >= 0x500 && g_System.tool_bar_present) {
        int index = FindToolBarButton(id);
        if (index >= 0) {
            ToolBarButton& b = g_System.tool_bar_buttons[index];
            b.clicked = 1;
            return;
        }
    }
    if (!g_System.menu_enabled) return;
    if (g_System.menu_callback) g_System.menu_callback(id);
    if (g_System.named_menu_callback) {
        char name[128] = {};
        if (GetMenuItemNameById(id, name) == 0) g_System.named_menu_callback(name, id);
    }
    // The callbacks above run for each choice, but the list holds an id once, however often it is
    // chosen before the list is emptied. With 64 ids waiting, a further one is not stored.
    for (int i = 0; i < g_System.selected_menu_count; ++i)
        if (g_System.selected_menu_ids[i] == id) return;
    if (g_System.selected_menu_count < 64)
        g_System.selected_menu_ids[g_System.selected_menu_count++] = id;
}

// The index 0xFFFFFFFF asks for the number of files. The limit of 1000 counts names still stored
// from earlier drops too.
void OnDropFiles(HDROP drop) {
    UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count && g_System.dropped_file_count < 1000; ++i) {
        // The length leaves out the closing null, hence the extra byte. The name is allocated here
        // and its pointer handed to dropped_files, so whoever empties that list has to free it.
        UINT length = DragQueryFileA(drop, i, nullptr, 0);
        char* name = static_cast<char*>(AllocMemory(length + 1));
        if (name == nullptr) break;
        DragQueryFileA(drop, i, name, length + 1);
        g_System.dropped_files[g_System.dropped_file_count++] = name;
    }
    // Frees the system's record of the drop, so it must follow the last query. It is also reached
    // when an allocation fails, and the names stored until then are kept.
    DragFinish(drop);
}

}  // namespace

LRESULT MainWindowProc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    const bool foreign = g_System.foreign_window && g_System.foreign_window_proc;
    LRESULT foreign_result = 0;
    // The foreign procedure handles the message completely, so the fallback returns its result and
    // leaves DefWindowProcA out; otherwise the message would be processed twice.
    if (foreign) foreign_result = g_System.foreign_window_proc(w, message, wparam, lparam);
    if (g_System.message_hook) {
        int handled = 0;
        g_System.message_hook(w, message, wparam, lparam, &handled);
    }
    auto fallback = [&]() -> LRESULT {
        return foreign ? foreign_result : DefWindowProcA(w, message, wparam, lparam);
    };

    switch (message) {
        case WM_CREATE:
            // After this call the system owns the region, which must not be changed or deleted any
            // more. OnPaint still tests the pointer, but only for null.
            if (g_System.window_region) SetWindowRgn(w, g_System.window_region, FALSE);
            break;
        case WM_DESTROY:
            if (!foreign) {
                WriteLog("ウインドウが破棄されようとしています\n");
                g_System.window_destroyed = 1;
                // PostQuitMessage makes the message loop see WM_QUIT. Where no_quit_message holds
                // it back, the quit flag alone tells the library to end.
                if (!g_System.no_quit_message) PostQuitMessage(0);
                g_System.quit = 1;
                WriteLog("ソフトを終了する準備が整いました\n");
            }
            break;
        case WM_MOVE:
            RefreshWindowRect();
            if (g_System.window_mode && !g_System.mode_changing) OnWindowMove(lparam);
            break;
        case WM_SIZE:
            RefreshWindowRect();
            // Maximising a window is taken as a wish for full screen when the setting allows it.
            // Only the request is noted, and the normal size update is skipped for a maximised
            // window.
            if (wparam == SIZE_MAXIMIZED) {
                if (g_System.mode_switch_setting && !g_System.mode_changing && !g_System.creating &&
                    g_System.window_mode)
                    g_System.mode_switch_request = 1;
            } else {
                UpdateWindowSize();
            }
            if (g_System.tool_bar_present && g_System.tool_bar_window)
                SendMessageA(g_System.tool_bar_window, WM_SIZE, wparam, lparam);
            break;
        case WM_ACTIVATE:
            OnActivation(w, wparam);
            break;
        case WM_ACTIVATEAPP:
            // The 0 reads in OnActivation as inactive and not minimised. Gaining activation is
            // left to WM_ACTIVATE.
            if (wparam == 0) OnActivation(w, 0);
            break;
        case WM_PAINT:
            OnPaint(w);
            break;
        case WM_CLOSE:
            if (foreign) break;
            WriteLog("ウインドウを閉じようとしています\n");
            // With close_keeps_window set the window stays, and the program learns of the wish
            // from close_state becoming 4. DestroyWindow sends WM_DESTROY before it returns, so
            // the quit flags are set by the next line. Returning 0 matters: DefWindowProcA would
            // destroy the window itself.
            if (!g_System.close_keeps_window || g_System.close_state == 1)
                DestroyWindow(g_System.main_window);
            if (g_System.close_state == 0) g_System.close_state = 4;
            return 0;
        case WM_SETCURSOR:
            if (!g_System.window_mode && GetHardwareActiveFlag() && g_System.menu_enabled) {
                int hit = LOWORD(lparam);
                // In full screen the menu can be seen only in dialog box mode, which is switched
                // on when the pointer touches it. menu_showing_count remembers that it is on, so
                // the other branch has something to switch off.
                if ((hit == HTMENU || hit == HTCAPTION) && g_System.menu_showing_count < 5) {
                    SetDialogBoxModeOutsideScene(1);
                    DrawMenuBar(w);
                    ++g_System.menu_showing_count;
                    SetMouseCursorVisible(-1);
                } else if (hit != HTNOWHERE && g_System.menu_showing_count) {
                    SetDialogBoxModeOutsideScene(0);
                    g_System.menu_showing_count = 0;
                }
            }
            HideCursorIfHidden();
            break;
        case WM_NCHITTEST:
            // The top 8 rows of a full-screen window count as menu, and the WM_SETCURSOR that
            // follows then carries HTMENU. The row is read as signed, since screen coordinates can
            // be negative with several monitors.
            if (!g_System.window_mode && GetHardwareActiveFlag() &&
                static_cast<short>(HIWORD(lparam)) < 8)
                return HTMENU;
            break;
        case WM_DISPLAYCHANGE:
            OnDisplayChange(wparam, lparam);
            break;
        case WM_KEYDOWN:
            if (!KeyInputRingHasRoom()) break;
            // The table ends with a virtual key of 0. A key that is not in it puts nothing in the
            // ring here; typed characters come by WM_CHAR.
            for (const KeyInputCode* k = KeyInputCodeTable; k->virtual_key; ++k) {
                if (k->virtual_key == static_cast<int>(wparam)) {
                    PutKeyInputTyped(k->code, ShiftAsOfThisMessage());
                    break;
                }
            }
            break;
        case WM_CHAR:
            if (wparam == 10)
                PutKeyInputTyped(13, ShiftAsOfThisMessage());
            else if (CharGoesToRing(wparam))
                PutKeyInputTyped(static_cast<int>(wparam), ShiftAsOfThisMessage());
            break;
        case WM_UNICHAR:
            // The platform types what its code page has as WM_CHAR; this one is left out.
            LogCharacterLeftOut(static_cast<uint32_t>(wparam));
            return 0;
        case WM_SYSCHAR:
            // Alt+Enter arrives as this character. Returning 0 keeps DefWindowProcA from answering
            // it with the warning sound.
            if (wparam == 13 && g_System.mode_switch_setting) {
                g_System.mode_switch_request = 1;
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command for itself, so they are masked off
            // before the comparison.
            switch (wparam & 0xFFF0) {
                case SC_KEYMENU:
                    if (g_System.system_key_setting) return 0;
                    break;
                case SC_SCREENSAVE:
                case SC_MONITORPOWER:
                    return 1;  // no screen saver while the game runs
                default:
                    break;
            }
            break;
        case WM_COMMAND:
            OnCommand(wparam);
            break;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            RecordMouseClick(message == WM_LBUTTONDOWN ? 1 : message == WM_RBUTTONDOWN ? 2 : 4);
            HideCursorIfHidden();
            break;
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            HideCursorIfHidden();
            break;
        case WM_MOUSEWHEEL: {
            // One message may carry a whole turn, 120 a notch; a finer wheel's smaller delta
            // still counts as a notch.
            const int delta = static_cast<short>(HIWORD(wparam));
            // A delta of 360 gives 3 notches; 30 divides to 0 and is raised to 1, and -30 gives -1
            // in the same way.
            const int64_t notches =
                delta > 0 ? std::max(delta / WHEEL_DELTA, 1) : std::min(delta / WHEEL_DELTA, -1);
            // The sum is formed in 64 bits and then limited, so a counter that is not read for
            // long stops at the end of its range and does not wrap.
            g_System.wheel_counter = static_cast<int32_t>(
                std::clamp<int64_t>(g_System.wheel_counter + notches, INT32_MIN, INT32_MAX));
            break;
        }
        case WM_SIZING:
            OnSizing(wparam, reinterpret_cast<RECT*>(lparam));
            break;
        case WM_MOVING:
            // In full screen the proposed position is replaced by the present one, so the window
            // cannot be dragged away.
            RefreshWindowRect();
            if (!g_System.window_mode && lparam)
                *reinterpret_cast<RECT*>(lparam) = g_System.window_rect;
            break;
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wparam));
            break;
        case WM_IME_SETCONTEXT:
        case WM_IME_NOTIFY:
        case WM_IME_STARTCOMPOSITION:
        case WM_IME_ENDCOMPOSITION:
        case WM_IME_COMPOSITION:
            // The handler's own result is returned, with neither DefWindowProcA nor a foreign
            // result taking its place.
            return HandleImeMessage(w, message, wparam, lparam);
        case MM_MCINOTIFY:
            OnMciNotify();
            break;
        case WM_USER + 111:
            if (wparam == 1)
                SetF10Held();
            else
                ClearF10Held();
            break;
        case WM_USER + 112:
            if (wparam == 1)
                SetHookKeyFlag2();
            else
                ClearHookKeyFlag2();
            break;
        case WM_USER + 261:
            return OnSocketEvent(wparam, lparam);
        default:
            break;
    }
    return fallback();
}

int OnWindowMove(LPARAM lparam) {
    if (g_System.foreign_window) return 0;
    RECT client;
    if (!GetClientRect(g_System.main_window, &client)) return 0;
    // lparam holds the corner of the client area, not of the frame, in signed screen coordinates.
    // A corner of 100,50 with a client of 640x480 gives the rectangle 100, 50, 740, 530.
    int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
    g_System.client_rect = RECT{x, y, x + client.right, y + client.bottom};
    if (g_DrawState.draw_target == -4) {
        int mask = GetMaskUseFlag();
        SwitchMaskDrawing(0);
        SwitchMaskDrawing(mask);
    }
    SetDrawArea(g_System.draw_area[0], g_System.draw_area[1], g_System.draw_area[2],
                g_System.draw_area[3], nullptr);
    return 0;
}

int RepaintFromSavedScreen(HDC) {
    SystemDataBlock& s = g_System;
    if (s.close_state == 1) return 0;
    // Without graphics there is nothing to draw it with.
    if (!s.saved_screen_image || !g_Graphics.started) return -1;
    // The program's value is kept here and put back on every way out from this point on.
    const int32_t always_run = s.always_run;
    s.always_run = 1;  // the draws below must not wait for the window to come back
    // The graph is made from the saved image once and used again at later repaints; if its handle
    // has become invalid, it is built anew.
    if (!IsGraphHandleValid(s.saved_screen_graph)) {
        const int graph = MakeGraphFromGraphImage(s.saved_screen_image, nullptr, 1, 0, 0);
        if (graph < 0) {
            s.always_run = always_run;
            return -1;
        }
        s.saved_screen_graph = graph;
    }
    DrawState& ds = g_DrawState;
    const int target = ds.draw_target, filter = GetDrawFilterMode(), wait = GetPresentWaitVBlank();
    // The screen is copied out and back: whatever blending the program left set would change
    // the picture it gets back.
    const int mode = ds.blend_mode, param = ds.blend_param;
    const uint32_t bright = ds.draw_bright;
    const int blend_graph = ds.blend_graph, blend_param1 = ds.blend_graph_param[0],
              blend_param2 = ds.blend_graph_param[1];
    SelectDrawTarget(-2);
    SetDrawFilterMode(1);
    SetPresentWaitVBlank(0);
    // Mode 0 with parameter 255 and a white tint let the pictures through unchanged, both the
    // saved one and the copy that is put back.
    SetBlendState(0, 255);
    SetTintRGB(255, 255, 255);
    if (blend_graph != -1) SetBlendGraph(-1, blend_param1, blend_param2);

    int width, height;
    GetScreenSizeOrDefault(&width, &height);
    // The back screen is copied first, because the saved picture is about to be drawn over it. If
    // the graph or the copy fails, nothing is drawn, as the contents could not be brought back.
    const int kept = MakeDrawableGraph(width, height);
    const bool copied = kept >= 0 && CopyDrawScreenToGraph(0, 0, width, height, kept) == 0;
    if (copied) {
        int w = 0, h = 0;
        GetGraphSize(s.saved_screen_graph, &w, &h);
        if (w == width && h == height)
            DrawGraphAt(0, 0, s.saved_screen_graph, 0);
        else
            DrawGraphStretched(0, 0, width, height, s.saved_screen_graph, 0);
        // The saved picture must reach the window before the copy is drawn over it; afterwards the
        // program finds its half-drawn frame as it left it.
        PresentBackBufferNow();
        DrawGraphAt(0, 0, kept, 0);
    }
    DeleteGraph(kept);

    if (blend_graph != -1) SetBlendGraph(blend_graph, blend_param1, blend_param2);
    SetTintPacked(bright);
    SetBlendState(mode, param);
    SelectDrawTarget(target);
    SetDrawFilterMode(filter);
    SetPresentWaitVBlank(wait);
    s.always_run = always_run;
    // Without a copy of the screen the saved picture is not shown: it would stay in its place.
    return copied ? 0 : -1;
}
