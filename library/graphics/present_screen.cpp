/*
 * Shows the drawn picture in the window, through the Direct3D 9 swap chain when hardware is active
 * and through GDI from a memory image otherwise; a layered window takes its own path in both
 * cases. The same surfaces are read back by locking the draw target, which serves the layered
 * window, copies into graphs and PNG saving. Timed vertical-blank waits rest on a period that has
 * to be measured first, and fall back to a fixed delay without it. Mode changes end the graphics
 * and start them again, stepping down through older and simpler modes on failure. g_Present
 * carries the blank clock, the last shown area and the one lock that may be held, so a successful
 * lock must be undone before the next.
 */
#include "library/graphics/present_screen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "library/graphics/d3d_draw.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/pictures/graph_image.h"
#include "library/graphics/graphics_startup.h"
#include "library/pictures/pixel_convert.h"
#include "library/pictures/png_writer.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/screen_log.h"
#include "library/graphics/vertex_batch.h"
#include "library/system/base_helpers.h"
#include "library/system/fatal_error.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/upward_calls.h"
#include "library/system/window_extras.h"
#include "library/system/window_modes.h"
#include "platform/win32/gdi/dib_present.h"

namespace {

// Survives draw-state resets.
struct PresentState {
    // Microseconds between blanks; -1 while unmeasured or when no steady run was found, and
    // WaitVSyncTimed then uses a fixed threshold.
    int64_t vsync_period = -1;
    // Clock reading when the last blank wait returned, in the microseconds of Now().
    int64_t last_vblank = 0;
    // Held to 0 or 1 by its setter, because the present paths compare it with 1.
    int32_t wait_vblank = 1;
    // Left, top, right and bottom of the last whole present that recorded them. Partial presents
    // scale by it; while it is all zero they are refused, since every coordinate maps to 0.
    int32_t last_area[4] = {};
    // Set for software locks too, which hold no surface, so this flag and not the pointers tells
    // whether a lock is open.
    int32_t locked = 0;
    // Borrowed from the draw target: unlocked at the end but not released.
    IDirect3DSurface9* locked_surface = nullptr;
    // A system-memory copy owned by the lock and released with it. At most one of the two surface
    // pointers is set.
    IDirect3DSurface9* temp_surface = nullptr;
};
PresentState g_Present;

// Times here are in microseconds, while Sleep takes milliseconds.
int64_t Now() {
    return static_cast<int64_t>(ReadTickMicroseconds(0));
}

// Without a DirectDraw object this returns at once, so WaitVSyncTimed then paces by its sleeps
// alone.
int WaitVBlankNow() {
    if (g_D3D.ddraw) g_D3D.ddraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    return 0;
}

// One row of the locked screen at a time, as blue, green, red bytes and an opaque alpha;
// narrow channels are scaled, so that white stays white.
struct ScreenRows {
    GraphImage* image;
    // Room for width * 4 bytes, reused for each row.
    uint8_t* row;
};

// The row source handed to WritePngFile, with y counted from the top of the locked rectangle. The
// returned pointer holds that row only until the next call overwrites the buffer.
const uint8_t* ScreenRow(void* context, int y) {
    auto* s = static_cast<ScreenRows*>(context);
    const GraphImage& image = *s->image;
    const int bytes = image.format.bytes_per_pixel;
    const uint8_t* from =
        static_cast<const uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch;
    for (int x = 0; x < image.width; ++x) {
        uint32_t r = 0, g = 0, b = 0;
        SplitColorFormatPixel(&image.format, ReadRawPixel(from + x * bytes, bytes), &r, &g, &b,
                              nullptr);
        uint8_t* to = s->row + x * 4;
        to[0] = static_cast<uint8_t>(b);
        to[1] = static_cast<uint8_t>(g);
        to[2] = static_cast<uint8_t>(r);
        to[3] = 255;
    }
    return s->row;
}

// True when a 320 x 240 picture sits in the top left of a 640 x 480 screen. The size is tested as
// well, so a flag that is still set has no effect at any other size.
bool Emulated() {
    return (g_Graphics.emulation320 || g_Graphics.option320) && g_Graphics.screen_width == 640 &&
           g_Graphics.screen_height == 480;
}

// The surface that holds the draw target's picture.
IDirect3DSurface9* TargetSurface(D3DFORMAT* format) {
    // A target without a texture graph falls through to the screen. The surface returned is
    // borrowed; callers must not release it.
    GraphRecord* g = GetGraphRecord(g_DrawState.draw_target);
    if (g && g->base->desc.uses_textures) {
        *format = g_DeviceFormats.entry[g->base->format_index];
        return g->tiles[0].base_tile->surface;
    }
    *format = g_DeviceFormats.back_buffer;
    // Where a sub back buffer exists the picture is drawn there and reaches the back buffer only
    // at present time, so a read has to take it from the first.
    return g_D3D.sub_back_buffer ? g_D3D.sub_back_buffer : g_D3D.back_buffer;
}

// Right and bottom are excluded: a 640 x 480 target accepts (0, 0, 640, 480) but not an empty or
// reversed rectangle. Callers rely on this before they subtract edges or compute pixel addresses.
bool RectInTarget(const RECT& r) {
    int w, h;
    if (g_DrawState.draw_target < 0)
        GetScreenSizeOrDefault(&w, &h);
    else if (GetGraphSize(g_DrawState.draw_target, &w, &h) < 0)
        return false;
    return r.left >= 0 && r.left < r.right && r.right <= w && r.top >= 0 && r.top < r.bottom &&
           r.bottom <= h;
}

// The layered window takes the whole screen picture through UpdateLayeredWindow instead of the
// swap chain or GDI.
int PresentLayered() {
    if (g_Present.wait_vblank == 1) WaitVSyncTimed();
    // Only the lock reads the target: selecting the screen would also set up its camera again.
    const int32_t target = g_DrawState.draw_target;
    // Any negative target makes RectInTarget measure against the screen. The real target is put
    // back below whether or not the lock succeeds.
    g_DrawState.draw_target = -2;
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    const RECT whole{0, 0, w, h};
    GraphImage image{};
    // If the lock fails the window keeps its previous picture, and the present still reports 0.
    if (LockDrawTarget(&whole, &image, nullptr) == 0) {
        UpdateLayeredWindowImage(&image, 0, nullptr);
        UnlockDrawScreen();
    }
    g_DrawState.draw_target = target;
    return 0;
}

// The panel goes over the whole screen in plain white, whatever the program has set; what it
// set is put back afterwards (the blend and brightness setters keep the cached vertex colour).
void DrawScreenLogOver() {
    DrawState& ds = g_DrawState;
    int32_t area[4], requested[4];
    std::memcpy(area, ds.draw_area, sizeof area);
    std::memcpy(requested, ds.requested_area, sizeof requested);
    const int mode = ds.blend_mode, param = ds.blend_param;
    const uint32_t bright = ds.draw_bright;
    int w, h;
    GetScreenSizeOrDefault(&w, &h);
    SetDrawArea(0, 0, w, h, nullptr);
    SetBlendState(0, 255);
    SetTintPacked(0xFFFFFF);
    DrawScreenLog();
    SetDrawArea(area[0], area[1], area[2], area[3], nullptr);
    // Copied back after SetDrawArea, which was handed the effective area; the requested one may
    // differ and would otherwise be lost.
    std::memcpy(ds.requested_area, requested, sizeof requested);
    SetBlendState(mode, param);
    SetTintPacked(bright);
}

// The GDI path. mapped is read only when rect is given, dw and dh only for a whole present. The
// result is 0 even when there was no image or no device context to draw with.
int SoftPresent(const RECT* rect, const int32_t* mapped, int dw, int dh) {
    MEMIMG& primary = g_SoftScreen.primary;
    if (!IsValidMemImg(&primary)) return 0;
    if (g_Present.wait_vblank == 1) WaitVSyncTimed();
    if (g_System.layered_window) return PresentLayered();
    const ColorFormat* f = primary.base->format;
    struct {
        BITMAPINFOHEADER header;
        DWORD masks[3];
    } info{};
    // 40 is the size of BITMAPINFOHEADER. With BI_BITFIELDS the three colour masks must follow it
    // directly in memory, which the local struct ensures.
    info.header.biSize = 40;
    info.header.biWidth = g_Graphics.screen_width;
    // A negative height tells GDI that the rows run from the top down, as they lie in the memory
    // image.
    info.header.biHeight = -g_Graphics.screen_height;
    info.header.biPlanes = 1;
    info.header.biBitCount = f->bit_depth;
    info.header.biCompression = BI_BITFIELDS;
    info.masks[0] = f->red_mask;
    info.masks[1] = f->green_mask;
    info.masks[2] = f->blue_mask;
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    HDC dc = GetDC(g_System.main_window);
    if (!dc) return 0;
    const int sw = g_Graphics.screen_width, sh = g_Graphics.screen_height;
    const void* pixels = primary.base->pixels;
    int32_t* L = g_Present.last_area;
    if (Emulated()) {
        L[0] = L[1] = 0;
        L[2] = 640;
        L[3] = 480;
        // The source y is counted from the bottom: the top 240 of 480 rows start at 480 - 240 =
        // 240. The 320 x 240 corner is doubled to fill 640 x 480, also when a rectangle was asked
        // for.
        StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
    } else if (rect) {
        // Differences are taken in 64 bits, because a caller's edges may lie so far apart that an
        // int subtraction would overflow.
        auto span = [](int from, int to) { return HeldToInt(int64_t{to} - from); };
        StretchDIBits(dc, rect->left, rect->top, span(rect->left, rect->right),
                      span(rect->top, rect->bottom), mapped[0], span(mapped[3], sh),
                      span(mapped[0], mapped[2]), span(mapped[1], mapped[3]), pixels, bmi,
                      DIB_RGB_COLORS, SRCCOPY);
    } else {
        // Recorded for later partial presents, which scale by the size the picture had in the
        // window.
        L[0] = L[1] = 0;
        L[2] = dw;
        L[3] = dh;
        // Equal sizes need no scaling, so the unscaled calls are tried first; each returns 0 when
        // it set no rows, and only then does the next one run.
        if (dw == sw && dh == sh) {
            // A DC that cannot take unscaled rows gets them through the stretching call.
            if (SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(dw), static_cast<DWORD>(dh), 0, 0, 0,
                                  static_cast<UINT>(dh), pixels, bmi, DIB_RGB_COLORS) == 0 &&
                win32::SetDIBitsToWindow(dc, 0, 0, static_cast<DWORD>(dw), static_cast<DWORD>(dh),
                                         0, 0, 0, static_cast<UINT>(dh), pixels, bmi,
                                         DIB_RGB_COLORS) == 0)
                StretchDIBits(dc, 0, 0, dw, dh, 0, 0, sw, sh, pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
        } else {
            StretchDIBits(dc, 0, 0, dw, dh, 0, 0, sw, sh, pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
        }
    }
    ReleaseDC(g_System.main_window, dc);
    return 0;
}

// Looks at the size alone, whatever the colour depth, so that the caller can tell a missing size
// from a missing depth.
bool HasDisplaySize(int width, int height) {
    const int count = GetDisplayModeCount();
    for (int i = 0; i < count; ++i) {
        DisplayModeEntry e;
        GetDisplayModeEntry(&e, i);
        if (e.width == width && e.height == height) return true;
    }
    return false;
}

// Why a mode asked for after start-up could not be made, judged as the start would judge it;
// null when it can be. A full-screen size the display lacks is to be tried in a window.
const char* WhyScreenModeRefused(int width, int height, int bits, bool* to_window) {
    if (width < 1 || height < 1 || width > kMaxSoftScreenSide || height > kMaxSoftScreenSide)
        return "画面の大きさは 1 から 8192 までです";
    bool window = g_System.window_mode != 0;
    if (!window) {
        // Full screen shows 320 x 240 on a 640 x 480 mode, as ChangeScreenMode does, so that is
        // the size the display must offer.
        const bool emulated = width == 320 && height == 240;
        const int w = emulated ? 640 : width, h = emulated ? 480 : height;
        // A missing size moves the request to a window, where it still has to pass the desktop
        // depth test below. A size that exists without the depth is refused outright.
        if (!HasDisplaySize(w, h))
            window = *to_window = true;
        else if (!HasDisplayMode(w, h, bits))
            return "ディスプレイにその色数の画面モードがありません";
    }
    if (window) {
        const int desktop = WindowColorBits();
        // A depth of 0 from the desktop skips the test. Otherwise a 16-bit request on a 32-bit
        // desktop is refused.
        if (desktop != 0 && desktop != bits) return "ウインドウの色数はデスクトップの色数です";
    }
    return nullptr;
}

}  // namespace

int PresentBackScreen() {
    if (GraphicsNotStarted("PresentBackScreen")) return -1;
    return PresentBackScreenRect(nullptr);
}

// Null presents the whole screen. The order is: map the rectangle, draw the log panel, work out
// the window size, then take the software, layered or swap-chain path. Gives -1 when not started,
// when quitting, for a rectangle that maps to nothing, and when a device copy or present fails.
int PresentBackScreenRect(const RECT* rect) {
    if (GraphicsNotStarted("PresentBackScreenRect")) return -1;
    if (!g_System.started || g_System.quit) return -1;
    const int sw = g_Graphics.screen_width, sh = g_Graphics.screen_height;
    int32_t mapped[4] = {};
    int32_t* L = g_Present.last_area;
    if (rect) {
        // The sizes are divisors in the mapping below.
        if (sw == 0 || sh == 0) return -1;
        // A caller's rectangle may lie anywhere in the int range: mapped in 64 bits.
        auto map = [](int v, int from, int to, int size) {
            // With a 640-wide screen last shown from 0 to 1280, an edge at 100 becomes 100 * 1280
            // / 640 + 0 = 200.
            return HeldToInt(int64_t{v} * (int64_t{to} - from) / size + from);
        };
        mapped[0] = map(rect->left, L[0], L[2], sw);
        mapped[2] = map(rect->right, L[0], L[2], sw);
        mapped[1] = map(rect->top, L[1], L[3], sh);
        mapped[3] = map(rect->bottom, L[1], L[3], sh);
        // Catches empty rectangles, those that shrink to nothing in the division, and any partial
        // present before an area was recorded.
        if (mapped[0] == mapped[2] || mapped[1] == mapped[3]) return -1;
    }
    // Drawn before the flush below, so that the panel's vertices go out with this picture and not
    // the next.
    if (IsScreenLogEnabled()) DrawScreenLogOver();
    RECT S{0, 0, sw, sh};
    const bool emulated = Emulated();
    if (emulated) S = {0, 0, 320, 240};
    int dw, dh;
    if (g_System.window_mode) {
        if (emulated) {
            GetScreenSizeOrDefault(&dw, &dh);
        } else {
            double x = 1.0, y = 1.0;
            GetWindowScale(&x, &y);
            // Scaled sizes are cut down to whole pixels: 641 at a scale of 1.5 gives 961.
            dw = static_cast<int>(sw * x);
            dh = static_cast<int>(sh * y);
        }
    } else {
        dw = sw;
        dh = sh;
    }
    if (!g_Graphics.hardware_active) return SoftPresent(rect, mapped, dw, dh);

    // Batched vertices must be drawn while the scene can still take them, and Direct3D 9 refuses a
    // Present between BeginScene and EndScene, so both calls come first, in this order.
    FlushVertexBatch();
    EndSceneIfNeeded();
    if (g_System.layered_window) return PresentLayered();
    if (emulated) {
        dw = 640;
        dh = 480;
    }
    // The picture was drawn into the sub back buffer, but the swap chain shows the back buffer;
    // without this copy an old picture would appear.
    if (g_D3D.sub_back_buffer &&
        g_D3D.device->StretchRect(g_D3D.sub_back_buffer, nullptr, g_D3D.back_buffer, nullptr,
                                  D3DTEXF_NONE) != D3D_OK)
        return -1;
    if (!g_D3D.swap_chain) return 0;
    const int64_t t0 = Now();
    HRESULT hr;
    HWND window = g_System.main_window;
    if (g_System.window_mode && rect) {
        const RECT source{mapped[0], mapped[1], mapped[2], mapped[3]};
        hr = g_D3D.swap_chain->Present(&source, rect, window, nullptr, 0);
    } else if (g_System.window_mode) {
        // On the hardware path only a whole windowed present records the area.
        L[0] = S.left, L[1] = S.top, L[2] = S.right, L[3] = S.bottom;
        const RECT dest{0, 0, dw, dh};
        hr = g_D3D.swap_chain->Present(&S, &dest, window, nullptr, 0);
    } else if (emulated) {
        const RECT dest{0, 0, 640, 480};
        hr = g_D3D.swap_chain->Present(&S, &dest, window, nullptr, 0);
    } else {
        hr = g_D3D.swap_chain->Present(nullptr, nullptr, window, nullptr, 0);
    }
    if (hr != D3D_OK) return -1;
    // A Present that took 500 microseconds or more is taken to have waited for the blank itself. A
    // quicker one is followed by a wait here, so that an always-running program does not run ahead
    // of the display.
    if (GetAlwaysRunFlag() && g_Present.wait_vblank == 1 && Now() - t0 < 500) WaitVSyncTimed();
    return 0;
}

int PresentBackBufferNow() {
    if (!g_System.window_mode && g_Graphics.hardware_active) D3DEndSceneAndCopyBackBuffer();
    return PresentBackScreenRect(nullptr);
}

// Works as a one-shot timer that sets itself again after presenting, so the 32 milliseconds run
// from the end of one present to the next. Once the draw target is no longer -4 or the window is
// layered it is not set again, and whoever returns to that target must start it.
void CALLBACK WindowRefreshTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
    KillTimer(window, kFrontScreenTimerId);
    if (g_DrawState.draw_target != -4 || g_System.layered_window) return;
    if (!g_System.window_mode && g_Graphics.hardware_active) D3DEndSceneAndCopyBackBuffer();
    PresentBackScreenRect(nullptr);
    SetTimer(window, kFrontScreenTimerId, 32, WindowRefreshTimerProc);
}

int SetPresentWaitVBlank(int flag) {
    const int previous = g_Present.wait_vblank;
    g_Present.wait_vblank = flag ? 1 : 0;
    return previous;
}

int GetPresentWaitVBlank() {
    return g_Present.wait_vblank;
}

// The mode changes set this when 320 x 240 cannot be made and 640 x 480 takes its place; Emulated
// then shows just the top-left quarter, enlarged.
int SetScreen320x240Flag(int flag) {
    g_Graphics.option320 = flag;
    return 0;
}

int64_t GetVSyncPeriod() {
    return g_Present.vsync_period;
}

// Sleeps through most of the frame and blocks on the device only for the rest, which saves
// processor time. The time is stamped after each wait, so the next call measures from the blank
// just passed.
int WaitVSyncTimed() {
    // Stops sleeping 3000 microseconds early, as Sleep may overrun: a period of 16667 gives 13667.
    // Without a measured period the threshold is 4000.
    const int64_t threshold = g_Present.vsync_period >= 0 ? g_Present.vsync_period - 3000 : 4000;
    if (Now() - g_Present.last_vblank < threshold) {
        Sleep(0);
        while (Now() - g_Present.last_vblank < threshold) Sleep(1);
        WaitVBlankNow();
        g_Present.last_vblank = Now();
    } else {
        // Already late, so the blank is waited for at once and the time slice is given up
        // afterwards, where it cannot cause a missed blank.
        WaitVBlankNow();
        g_Present.last_vblank = Now();
        Sleep(0);
    }
    return 0;
}

// Times up to 60 blank intervals and accepts the average of ten in a row that each differ from the
// one before by less than 1000 microseconds. If no such run appears, or there is no DirectDraw
// object, the period stays -1.
int MeasureVSyncPeriod() {
    g_Present.vsync_period = -1;
    // Nor is the last blank known: one from before the graphics start, on a clock that may
    // since have been replaced, would hold the waits until that clock caught up.
    g_Present.last_vblank = 0;
    if (g_D3D.ddraw) {
        WaitVBlankNow();
        int64_t t = Now(), p = 0, sum = 0;
        int run = 0;
        for (int i = 0; i < 60; ++i) {
            WaitVBlankNow();
            const int64_t t2 = Now(), d = t2 - t;
            // p is the previous interval, 0 at first, so a first interval of 16667 starts no run;
            // it merely becomes the value the second is compared with.
            if (std::llabs(p - d) < 1000) {
                ++run;
                sum += d;
            } else {
                // One uneven interval, such as a missed blank of double length, discards the run,
                // so the average holds none of it.
                run = 0;
                sum = 0;
            }
            t = t2;
            if (run >= 10) g_Present.vsync_period = sum / run;
            // t was taken before this sleep, so the pause counts as part of the next interval and
            // does not falsify it.
            Sleep(5);
            if (run >= 10) break;
            p = d;
        }
    }
    // Stamps last_vblank, cleared above, so that the next timed wait has a recent blank to start
    // from.
    WaitVSyncTimed();
    return 0;
}

// Tries the stored mode with its refresh rate, then without it, and for 320 x 240 finally as 640 x
// 480. Each concession is written back to g_Graphics, so the state describes the mode really set.
int ApplyDisplayMode() {
    GraphicsSystemState& gs = g_Graphics;
    WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ",
                   static_cast<unsigned>(gs.screen_width), static_cast<unsigned>(gs.screen_height),
                   static_cast<unsigned>(gs.screen_color_bits));
    IncreaseLogIndent();
    // Every exit after the indent goes through this, which keeps the log's indentation balanced.
    auto done = [](int result) {
        DecreaseLogIndent();
        return result;
    };
    if (gs.screen_color_bits != 16 && gs.screen_color_bits != 32) return done(-1);
    WriteLog("画面解像度を変更します... ");
    DEVMODEA mode{};
    // 156 is the size of DEVMODEA; Windows reads it to know which fields the structure has.
    mode.dmSize = 156;
    mode.dmBitsPerPel = static_cast<DWORD>(gs.screen_color_bits);
    mode.dmPelsWidth = static_cast<DWORD>(gs.screen_width);
    mode.dmPelsHeight = static_cast<DWORD>(gs.screen_height);
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    // A rate of 0 leaves the frequency flag unset, and Windows then chooses the rate.
    if (gs.screen_refresh_rate) {
        mode.dmDisplayFrequency = static_cast<DWORD>(gs.screen_refresh_rate);
        mode.dmFields |= DM_DISPLAYFREQUENCY;
    }
    auto success = [&]() {
        WriteLog("成功しました\n");
        return done(0);
    };
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL) return success();
    // The flag has to go along with the value, or a frequency would still be asked for.
    mode.dmDisplayFrequency = 0;
    mode.dmFields &= ~static_cast<DWORD>(DM_DISPLAYFREQUENCY);
    gs.screen_refresh_rate = 0;
    if (ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL) return success();
    if (gs.screen_width == 320 && gs.screen_height == 240) {
        gs.screen_width = 640;
        gs.screen_height = 480;
        SetScreen320x240Flag(1);
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        if (ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL) {
            ApplyWindowStyle();
            return success();
        }
    }
    WriteLog("画面モードの変更に失敗しました\n");
    return done(-1);
}

// Before the library starts this only stores the mode for the start to use. Afterwards it checks
// the request, changes the mode and compares what came out: 0 for exactly the mode asked for, -2
// for the last-resort 640 x 480 at 16 bits, -1 for other outcomes.
int SetScreenResolution(int width, int height, int color_bits, int refresh_rate) {
    // The screen is made at 16 or 32 bits only: an 8-bit request would fail the start later.
    if (width == 0 || height == 0 || (color_bits != 16 && color_bits != 32))
        return WriteLogFormat("SetScreenResolution: %d x %d  %d bit の画面は扱えません", width,
                              height, color_bits);
    GraphicsSystemState& gs = g_Graphics;
    if (!g_System.started) {
        gs.screen_width = width;
        gs.screen_height = height;
        gs.screen_color_bits = color_bits;
        gs.screen_refresh_rate = refresh_rate;
        return 0;
    }
    // Checked before the graphics are ended for it, so that a refusal keeps every handle.
    bool to_window = false;
    if (const char* why = WhyScreenModeRefused(width, height, color_bits, &to_window))
        return WriteLogFormat("SetScreenResolution: %d x %d  %d bit: %s", width, height, color_bits,
                              why);
    // Remembered to recognise a change that fell back to the old mode.
    const int kept[4] = {gs.screen_width, gs.screen_height, gs.screen_color_bits,
                         gs.screen_refresh_rate};
    // A full-screen size the display lacks goes on in a window, as it does at start-up.
    if (to_window && g_UpwardCalls.change_window_mode) g_UpwardCalls.change_window_mode(1);
    ChangeScreenMode(width, height, color_bits, 0, refresh_rate);
    const int now[4] = {gs.screen_width, gs.screen_height, gs.screen_color_bits,
                        gs.screen_refresh_rate};
    const int asked[4] = {width, height, color_bits, refresh_rate};
    // The order of the tests matters: asking for the present mode counts as success, and if the
    // old mode was itself 640 x 480 at 16 bits with rate 0, ending there gives -1 and not -2.
    if (std::equal(now, now + 4, asked)) return 0;
    if (std::equal(now, now + 4, kept)) return -1;
    if (now[0] == 640 && now[1] == 480 && now[2] == 16 && now[3] == 0) return -2;
    return -1;
}

// Ends the graphics and starts them in the new mode; -1 for a size, depth or rate keeps the
// present one. force goes through with it even when nothing differs.
int ChangeScreenMode(int width, int height, int color_bits, int force, int refresh_rate) {
    GraphicsSystemState& gs = g_Graphics;
    FlushVertexBatch();
    const bool started = gs.started != 0;
    if (!g_System.window_mode) {
        if (width == 320 && height == 240) {
            gs.emulation320 = 1;
            width = 640;
            height = 480;
        } else {
            gs.emulation320 = 0;
        }
    } else {
        // Leaving emulated full screen for a window: the stored 640 x 480 really stood for 320 x
        // 240, so the window gets that size back.
        if (force == 1 && gs.emulation320 && gs.screen_width == 640 && gs.screen_height == 480) {
            width = 320;
            height = 240;
        }
        gs.emulation320 = 0;
    }
    if (width == -1) width = gs.screen_width;
    if (height == -1) height = gs.screen_height;
    if (color_bits == -1) color_bits = gs.screen_color_bits;
    if (refresh_rate == -1) refresh_rate = gs.screen_refresh_rate;
    // Compared after the 320 x 240 translation, so asking for 320 x 240 again while it is emulated
    // at 640 x 480 counts as no change.
    if (width == gs.screen_width && height == gs.screen_height &&
        color_bits == gs.screen_color_bits && refresh_rate == gs.screen_refresh_rate && force == 0)
        return 0;
    WriteLog("画面モード変更処理を開始します\n");
    IncreaseLogIndent();
    // The second fall-back below, needed because store overwrites the current values.
    const int kept[4] = {gs.screen_width, gs.screen_height, gs.screen_color_bits,
                         gs.screen_refresh_rate};
    if (!g_System.started && !g_System.starting) {
        DecreaseLogIndent();
        return 0;
    }
    // Every font goes with the device; only the default font's settings are carried over.
    char font_face[256];
    int font_size = -1, font_thickness = -1;
    // Asked and read before TerminateGraphics, after which the handle is gone.
    const bool keep_font = started && CheckFontHandleValid(GetDefaultFontHandle());
    if (keep_font)
        GetFontStateToHandle(font_face, &font_size, &font_thickness, GetDefaultFontHandle());
    if (started) TerminateGraphics();
    auto store = [&](int w, int h, int bits, int rate) {
        gs.screen_width = w;
        gs.screen_height = h;
        gs.screen_color_bits = bits;
        gs.screen_refresh_rate = rate;
    };
    // InitializeGraphics takes no arguments: the mode reaches it through g_Graphics, so the values
    // must be stored before each attempt.
    store(width, height, color_bits, refresh_rate);
    if (InitializeGraphics() < 0) {
        bool up = false;
        if (width == 320 && height == 240) {
            store(640, 480, color_bits, refresh_rate);
            SetScreen320x240Flag(1);
            up = InitializeGraphics() >= 0;
        }
        // Falls back first to the mode that was running, then to 640 x 480 at 16 bits with no set
        // rate. If even that fails there is no screen to go on with, and the program ends.
        if (!up) {
            store(kept[0], kept[1], kept[2], kept[3]);
            up = InitializeGraphics() >= 0;
        }
        if (!up) {
            store(640, 480, 16, 0);
            if (InitializeGraphics() < 0)
                FatalErrorExit("予期せぬ画面モード変更不能現象が起きました2\n");
        }
    }
    if (g_System.window_mode) ApplyWindowStyle();
    if (keep_font) SetDefaultFontSizeAndThickness(font_face, font_size, font_thickness);
    DecreaseLogIndent();
    WriteLog("画面モード変更処理は正常に終了しました\n");
    ProcessWindowMessages();
    // Selecting the current target again sets it up on the newly made device.
    SelectDrawTarget(g_DrawState.draw_target);
    return 0;
}

// The checked entry for callers: it logs null arguments and an early call, then leaves the work to
// LockDrawTarget. Each success needs an UnlockDrawScreen.
int LockDrawScreen(const RECT* rect, GraphImage* image) {
    if (rect == nullptr) return LogNullArgument("矩形", "LockDrawScreen");
    if (image == nullptr) return LogNullArgument("イメージ", "LockDrawScreen");
    if (GraphicsNotStarted("LockDrawScreen")) return -1;
    return LockDrawTarget(rect, image, "LockDrawScreen");
}

// Describes the rectangle's pixels in image without handing over ownership; the pointer is good
// until UnlockDrawScreen. Hardware pixels are for reading only. A failure leaves nothing locked.
int LockDrawTarget(const RECT* rect, GraphImage* image, const char* caller) {
    // Draws still waiting in the batch belong to the picture and must reach the target before it
    // is read.
    FlushVertexBatch();
    EndSceneIfNeeded();
    if (!rect || !image) return -1;
    // There is room for one lock's surfaces, so a second lock would lose the first one's.
    if (g_Present.locked) {
        if (caller) WriteLogFormat("描画先は既にロックされています in %s", caller);
        return -1;
    }
    if (!RectInTarget(*rect)) {
        if (caller)
            WriteLogFormat("矩形 (%ld, %ld, %ld, %ld) が描画先の外です in %s",
                           static_cast<long>(rect->left), static_cast<long>(rect->top),
                           static_cast<long>(rect->right), static_cast<long>(rect->bottom), caller);
        return -1;
    }
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (g_Graphics.hardware_active) {
        if (!g_D3D.device) return -1;
        D3DFORMAT format;
        IDirect3DSurface9* surface = TargetSurface(&format);
        D3DLOCKED_RECT locked{};
        bool direct = false;
        // The direct lock is the cheap way, but needs a lockable surface. Locking with rect makes
        // pBits point at the rectangle's own top left, as the copy below does too.
        if (g_DeviceCaps.back_buffer_lock &&
            surface->LockRect(&locked, rect, D3DLOCK_READONLY) == D3D_OK) {
            g_Present.locked_surface = surface;
            direct = true;
        }
        if (!direct) {
            IDirect3DSurface9* target = nullptr;
            // GetRenderTargetData copies whole surfaces of equal size and format and takes no
            // multisampled source, so the rectangle first goes into a plain render target of just
            // its size, then into system memory.
            if (g_D3D.device->CreateRenderTarget(static_cast<UINT>(w), static_cast<UINT>(h), format,
                                                 D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                 nullptr) != D3D_OK)
                return WriteLog("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            IDirect3DSurface9* system = nullptr;
            if (g_D3D.device->CreateOffscreenPlainSurface(
                    static_cast<UINT>(w), static_cast<UINT>(h), format, D3DPOOL_SYSTEMMEM, &system,
                    nullptr) != D3D_OK) {
                target->Release();
                return WriteLog(
                    "バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            }
            g_D3D.device->StretchRect(surface, rect, target, nullptr, D3DTEXF_NONE);
            g_D3D.device->GetRenderTargetData(target, system);
            // The pixels are in the system surface by now; that one stays alive until the unlock.
            target->Release();
            if (system->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
                system->Release();
                return -1;
            }
            g_Present.temp_surface = system;
        }
        std::memset(image, 0, sizeof *image);
        image->format = *GetD3DFormatColorFormat(format);
        image->width = w;
        image->height = h;
        image->pitch = locked.Pitch;
        image->pixels = locked.pBits;
    } else {
        GraphRecord* g = GetGraphRecord(g_DrawState.draw_target);
        // Software drawing: a graph's view when one is the target, otherwise the screen image.
        const MEMIMG* m = g ? &g->view : &g_SoftScreen.primary;
        if (!IsValidMemImg(m)) return -1;
        std::memset(image, 0, sizeof *image);
        image->format = *m->base->format;
        image->width = w;
        image->height = h;
        image->pitch = m->base->pitch;
        // Rows down times pitch plus pixels across: with 4-byte pixels and a pitch of 2560, left
        // 10 and top 2 give 5120 + 40 = 5160 bytes. This points into the live image, not at a
        // copy.
        image->pixels =
            m->pixels + rect->top * m->base->pitch + rect->left * m->base->format->bytes_per_pixel;
    }
    // Set last, after every failing return, so a failed lock needs no unlock.
    g_Present.locked = 1;
    return 0;
}

// Does nothing when no lock is open, so a spare call does no harm. A software lock has no surface
// and just clears the flag.
int UnlockDrawScreen() {
    if (!g_Present.locked) return 0;
    if (g_Present.temp_surface) {
        g_Present.temp_surface->UnlockRect();
        g_Present.temp_surface->Release();
    } else if (g_Present.locked_surface) {
        g_Present.locked_surface->UnlockRect();
    }
    g_Present.temp_surface = g_Present.locked_surface = nullptr;
    g_Present.locked = 0;
    return 0;
}

// Takes one of three ways: memory to memory for graphs without textures, surface to surface on the
// device for drawable ones, and for other textures a lock of the target with conversion tile by
// tile.
int CopyDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
    GraphRecord* g = GetGraphRecord(graph);
    if (!g) return -1;
    FlushVertexBatch();
    EndSceneIfNeeded();
    const RECT r{x1, y1, x2, y2};
    if (!RectInTarget(r))
        return WriteLogFormat("矩形 (%d, %d, %d, %d) が描画先の外です in CopyDrawScreenToGraph", x1,
                              y1, x2, y2);
    // The graph takes the rectangle whole, unscaled.
    if (int64_t{g->width} != int64_t{x2} - x1 || int64_t{g->height} != int64_t{y2} - y1)
        return WriteLogFormat(
            "矩形の大きさがグラフィックの %dx%d と違います in CopyDrawScreenToGraph", g->width,
            g->height);
    // Both sides are memory images here, so no lock is taken.
    if (!g->base->desc.uses_textures) {
        GraphRecord* t = GetGraphRecord(g_DrawState.draw_target);
        const int32_t rect[4] = {x1, y1, x2, y2};
        CopyMemImgRect(&g->view, t ? &t->view : &g_SoftScreen.primary, rect, 0, 0);
        return 0;
    }
    if (!g_D3D.device) return -1;
    if (g->base->desc.drawable) {
        D3DFORMAT format;
        IDirect3DSurface9* source = TargetSurface(&format);
        const GraphTile& t = g->tiles[0];
        IDirect3DSurface9* into = t.base_tile->surface;
        // A view lies at its own place in the surface it shares.
        const RECT dest{t.tu, t.tv, t.tu + g->width, t.tv + g->height};
        if (source != into) {
            g_D3D.device->StretchRect(source, &r, into, &dest, D3DTEXF_NONE);
            return 0;
        }
        // A view of the draw target itself: the device copies nothing within one surface, so
        // the rectangle goes through a render target of its own.
        IDirect3DSurface9* between = nullptr;
        if (g_D3D.device->CreateRenderTarget(
                static_cast<UINT>(g->width), static_cast<UINT>(g->height), format,
                D3DMULTISAMPLE_NONE, 0, FALSE, &between, nullptr) != D3D_OK)
            return WriteLog("画面コピー用描画可能サーフェスの作成に失敗しました\n");
        // The second copy runs only if the first succeeded; otherwise undefined pixels would land
        // in the graph.
        const bool copied =
            g_D3D.device->StretchRect(source, &r, between, nullptr, D3DTEXF_NONE) == D3D_OK &&
            g_D3D.device->StretchRect(between, nullptr, into, &dest, D3DTEXF_NONE) == D3D_OK;
        between->Release();
        return copied ? 0 : -1;
    }
    GraphImage image;
    if (LockDrawTarget(&r, &image, "CopyDrawScreenToGraph") < 0) return -1;
    const int32_t whole[4] = {0, 0, image.width, image.height};
    const int32_t* src_rect = whole;
    (void)src_rect;
    for (int i = 0; i < g->tile_count; ++i) {
        const GraphTile& t = g->tiles[i];
        GraphBaseTile& bt = *t.base_tile;
        // A twin is written in place of the texture and uploaded from afterwards; UpdateTexture
        // requires its source to be in system memory.
        IDirect3DTexture9* target = bt.twin ? bt.twin : bt.texture;
        RECT lock{t.tu, t.tv, t.tu + t.width, t.tv + t.height};
        D3DLOCKED_RECT locked;
        // A tile that cannot be locked keeps its old pixels while the others are still filled.
        if (target->LockRect(0, &locked, &lock, 0) != D3D_OK) continue;
        // dx and dy place the tile within the graph, tu and tv within its texture. A tile with dx
        // 256 and width 44 reads columns 256 to 299 of the locked picture and writes them from tu
        // on.
        const int32_t part[4] = {t.dx, t.dy, t.dx + t.width, t.dy + t.height};
        ConvertPixelFormatBlt(locked.pBits, locked.Pitch,
                              GetD3DFormatColorFormat(g_DeviceFormats.entry[g->base->format_index]),
                              image.pixels, image.pitch, &image.format, nullptr, 0, nullptr, 0, 0,
                              part, 0, 0, 0, 0, 0, 0, 0, 0);
        target->UnlockRect(0);
        // Comes after the unlock, because a locked texture cannot be used for the upload.
        if (bt.twin) g_D3D.device->UpdateTexture(bt.twin, bt.texture);
    }
    UnlockDrawScreen();
    return 0;
}

// Checks the rectangle itself before locking, since the lock is called without a name and refuses
// silently.
int SaveScreenPicture(int x1, int y1, int x2, int y2, const char* path) {
    if (!path) return WriteLog("SaveScreenPicture: ファイル名がありません\n");
    if (!g_Graphics.started) return WriteLog("SaveScreenPicture: 描画の初期化前です\n");
    const RECT rect{x1, y1, x2, y2};
    if (!RectInTarget(rect))
        return WriteLogFormat(
            "SaveScreenPicture: 矩形 (%d, %d)-(%d, %d) が描画先の外にかかっています", x1, y1, x2,
            y2);
    GraphImage image{};
    if (LockDrawTarget(&rect, &image, nullptr) < 0)
        return WriteLog("SaveScreenPicture: 描画先を読み出せませんでした\n");
    // Four bytes per pixel for ScreenRow to fill. If the allocation fails, nothing is written and
    // the call ends in the same log line as a failed write.
    ScreenRows rows{&image, static_cast<uint8_t*>(AllocMemory(
                                static_cast<uint32_t>(image.width) * 4, __FILE__, __LINE__))};
    const int written =
        rows.row ? WritePngFile(path, image.width, image.height, 0, ScreenRow, &rows) : -1;
    if (rows.row) FreeMemory(rows.row);
    // Buffer and lock are given back before the result is examined, so a failed write leaves
    // neither behind.
    UnlockDrawScreen();
    if (written < 0) return WriteLogFormat("SaveScreenPicture: %s に書き込めませんでした", path);
    return 0;
}
