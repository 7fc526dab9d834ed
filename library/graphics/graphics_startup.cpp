/*
 * Brings drawing up and takes it down again, on a Direct3D 9 device where one can be made and on
 * memory images otherwise. InitializeGraphics settles the screen size and depth, then
 * StartDirect3D9 loads the DLL and creates DirectDraw, the Direct3D object, the device and the
 * depth surface in that order, each step using what the one before left in g_D3D. A device failure
 * is not an error there: hardware_active stays 0 and CreatePrimaryMemImg supplies the screen. The
 * started flag tells TerminateGraphics whether to undo everything or only the Direct3D part.
 */
#include "library/graphics/graphics_startup.h"

#include <algorithm>
#include <cstring>

#include "library/graphics/blend_table.h"
#include "library/graphics/buffer_handles.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/masks.h"
#include "library/graphics/math3d.h"
#include "library/graphics/present_screen.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_batch.h"
#include "library/graphics/vertex_declarations.h"
#include "library/pictures/color_format.h"
#include "library/softrender/blend_tables.h"
#include "library/system/fatal_error.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "library/system/window_extras.h"

GraphicsSystemState g_Graphics;
Direct3DObjects g_D3D;
SoftScreenSurfaces g_SoftScreen;

namespace {

// Accepts null and leaves null behind, so a global can be released again, or before a re-creation,
// without a check by the caller.
template <class T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// For 16 bits the 5-6-5 layout is taken if the adapter lists at least one mode in it, else 5-5-5.
// Depths other than 16 and 32 give D3DFMT_UNKNOWN, which makes CreateDirect3DDevice fail.
D3DFORMAT BackBufferFormatForBits(int bits) {
    if (bits == 16)
        return g_D3D.d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5) ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    if (bits == 32) return D3DFMT_X8R8G8B8;
    return D3DFMT_UNKNOWN;
}

// Packs the colour as 0x00RRGGBB: red 255, green 128, blue 0 gives 0x00FF8000.
uint32_t BackgroundColor() {
    return (static_cast<uint32_t>(g_System.background_red & 0xFF) << 16) |
           (static_cast<uint32_t>(g_System.background_green & 0xFF) << 8) |
           static_cast<uint32_t>(g_System.background_blue & 0xFF);
}

// Brings the draw state onto the device as an untextured draw would.
void SetUpPlainDraw() {
    BeginSceneIfNeeded();
    D3DSetupTextureDraw(nullptr, nullptr, 0);
    if (g_PendingBlend.state_dirty) D3DApplyDrawState(nullptr, 1, 0);
}

}  // namespace

// True when full screen is to be shown through a windowed device instead of an exclusive one. Such
// a device does not switch the monitor's mode, so StartDirect3D9 calls ApplyDisplayMode first.
int IsWindowedFullScreen() {
    return !g_System.window_mode && g_System.os_version >= kOsVista &&
           (g_Graphics.emulation320 || g_Graphics.option320);
}

// Only stores the request; at the next start InitializeGraphics replaces a zero width by 640 and a
// zero height by 480.
int SetScreenSizeRequest(int width, int height) {
    g_Graphics.screen_width = width;
    g_Graphics.screen_height = height;
    return 0;
}

int SetScreen320x240Emulation(int on) {
    g_Graphics.emulation320 = on;
    return 0;
}

// Reads the mode stored in the registry, not the one now showing. 0 stands for no usable answer:
// hardware is forbidden, the query failed, or the depth is something else, such as 24.
int WindowColorBits() {
    if (g_Graphics.hardware_forbidden) return 0;
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_REGISTRY_SETTINGS, &mode)) return 0;
    const int bits = static_cast<int>(mode.dmBitsPerPel);
    return bits == 16 || bits == 32 ? bits : 0;
}

int GetHardwareActiveFlag() {
    return g_Graphics.hardware_active;
}

bool GraphicsNotStarted(const char* caller) {
    if (g_Graphics.started) return false;
    WriteLogFormat("%s: 描画の初期化前です", caller);
    return true;
}

// Present is not allowed between BeginScene and EndScene, so an open scene is closed first.
// Success codes other than D3D_OK, such as an occluded window, also give -1.
int TestPresentDevice() {
    if (!g_D3D.device) return -1;
    EndSceneIfNeeded();
    return g_D3D.device->Present(nullptr, nullptr, nullptr, nullptr) == D3D_OK ? 0 : -1;
}

int InitializeGraphics() {
    GraphicsSystemState& gs = g_Graphics;
    if (gs.started) return 0;
    ResetGraphTableCounters();
    if (gs.screen_width == 0) gs.screen_width = 640;
    if (gs.screen_height == 0) gs.screen_height = 480;
    if (gs.screen_color_bits == 0) gs.screen_color_bits = 16;
    // Must come before StartDirect3D9: IsWindowedFullScreen reads emulation320, and the device
    // takes its size from these fields.
    if (!g_System.window_mode && gs.screen_width == 320 && gs.screen_height == 240) {
        gs.emulation320 = 1;
        gs.screen_width = 640;
        gs.screen_height = 480;
    }
    if (StartDirect3D9() < 0) {
        // started is still 0, so TerminateGraphics takes its short path and gives back only the
        // Direct3D objects.
        TerminateGraphics();
        return -1;
    }
    // Set before the remaining steps so that a failure in CreatePrimaryMemImg gets the full
    // teardown.
    gs.started = 1;
    if (gs.hardware_active) {
        D3DSetupDeviceState();
    } else if (CreatePrimaryMemImg() < 0) {
        // A screen no surface holds fails the start as a missing device does, so that start-up
        // returns -1 and a mode change falls back to a mode that starts.
        TerminateGraphics();
        return -1;
    }
    ResetDrawState();
    // The device set-up read the draw state before its reset: the device and the blend
    // request take the reset one now, so that nothing of the old one outlives the start.
    if (gs.hardware_active) SetUpPlainDraw();
    InitMemImgTables();
    SetupFontSystem();
    return 0;
}

// Returns 0 for hardware and software drawing alike; hardware_active tells which it was. It fails
// only when d3d9.dll or DirectDraw is unavailable, or when software full screen cannot set its
// display mode.
int StartDirect3D9() {
    GraphicsSystemState& gs = g_Graphics;
    g_D3D.d3d9_module = LoadLibraryA("d3d9.dll");
    if (!g_D3D.d3d9_module) return WriteLog("d3d9.dll の読み込みに失敗しました\n");
    if (CreateDirectDrawObject() < 0) {
        WriteLog("Direct3D9 DLL の解放 3\n");
        FreeLibrary(g_D3D.d3d9_module);
        g_D3D.d3d9_module = nullptr;
        return -1;
    }
    gs.hardware_active = 0;
    if (!gs.hardware_forbidden) {
        bool display_ok = true;
        if (IsWindowedFullScreen()) display_ok = ApplyDisplayMode() >= 0;
        if (display_ok) {
            if (CreateDirect3DObject() == 0 && CreateDirect3DDevice() == 0 &&
                CreateZBuffer() == 0) {
                gs.hardware_active = 1;
                SetupShaderUse();
                if (IsShaderInUse()) {
                    CreateVertexDeclarations();
                    CreateBrightnessLUTTexture();
                }
                return 0;
            }
            // The device may exist even though the depth surface failed, so each object is
            // released if present. device_ex and d3d_ex are second pointers to the same objects
            // with no reference of their own: they are cleared, not released.
            ReleaseRef(g_D3D.depth_surface);
            if (g_D3D.device) {
                WriteLog("Direct3DDevice9 の解放 2\n");
                ReleaseRef(g_D3D.device);
                g_D3D.device_ex = nullptr;
                g_D3D.in_scene = 0;
            }
            ReleaseRef(g_D3D.d3d);
            g_D3D.d3d_ex = nullptr;
        }
    }
    // Software drawing has no exclusive device to switch the monitor, so full screen needs the
    // mode set here. The vertical sync period is measured afterwards because it depends on that
    // mode.
    if (!g_System.window_mode && ApplyDisplayMode() < 0) return -1;
    MeasureVSyncPeriod();
    return 0;
}

int CreateDirectDrawObject() {
    ReleaseRef(g_D3D.ddraw);
    WriteLog("DirectDraw オブジェクトの取得を行います....  ");
    auto create = g_System.ole32.CoCreateInstance;
    void* object = nullptr;
    if (!create || create(CLSID_DirectDraw7, nullptr, 7, IID_IDirectDraw7, &object) < 0 || !object)
        return WriteLog("オブジェクトの取得に失敗しました\n");
    g_D3D.ddraw = static_cast<IDirectDraw7*>(object);
    WriteLog("成功\n");
    WriteLog("引き続き初期化処理... ");
    // An object made through CoCreateInstance must be initialised before its other methods are
    // used; null selects the active display driver.
    if (g_D3D.ddraw->Initialize(nullptr) < 0) {
        WriteLog("DirectDrawオブジェクトの初期化に失敗しました\n");
        ReleaseRef(g_D3D.ddraw);
        return -1;
    }
    WriteLog("初期化に成功しました\n");
    g_D3D.ddraw->SetCooperativeLevel(g_System.main_window, DDSCL_NORMAL);
    return 0;
}

int CreateDirect3DObject() {
    ReleaseRef(g_D3D.d3d);
    g_D3D.d3d_ex = nullptr;
    WriteLog("IDirect3D9Ex オブジェクトを取得します.... ");
    // Looked up at run time because systems before Vista lack Direct3DCreate9Ex; linking to it
    // directly would keep the program from loading there. Without it, or if it fails, the plain
    // interface is used and d3d_ex stays null.
    auto create_ex = reinterpret_cast<PFN_Direct3DCreate9Ex>(
        GetProcAddress(g_D3D.d3d9_module, "Direct3DCreate9Ex"));
    IDirect3D9Ex* ex = nullptr;
    if (create_ex && create_ex(D3D_SDK_VERSION, &ex) == D3D_OK && ex) {
        g_D3D.d3d_ex = ex;
        g_D3D.d3d = ex;
    } else {
        WriteLog("IDirect3D9 オブジェクトを取得します.... ");
        auto create = reinterpret_cast<PFN_Direct3DCreate9>(
            GetProcAddress(g_D3D.d3d9_module, "Direct3DCreate9"));
        if (!create) return WriteLog("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
        g_D3D.d3d = create(D3D_SDK_VERSION);
        if (!g_D3D.d3d) return WriteLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
    }
    WriteLog("成功\n");
    return 0;
}

// Needs CreateDirect3DObject to have succeeded. An existing device is released first, so this also
// serves to rebuild it.
int CreateDirect3DDevice() {
    GraphicsSystemState& gs = g_Graphics;
    if (!g_D3D.d3d) return -1;
    if (g_D3D.device) {
        WriteLog("Direct3DDevice9 の解放 1\n");
        ReleaseRef(g_D3D.device);
        g_D3D.device_ex = nullptr;
        g_D3D.in_scene = 0;
    }
    D3DPRESENT_PARAMETERS& pp = g_D3D.present_params;
    pp = {};
    pp.BackBufferWidth = static_cast<UINT>(gs.screen_width);
    pp.BackBufferHeight = static_cast<UINT>(gs.screen_height);
    pp.BackBufferCount = 1;
    // The copy swap effect allows just one back buffer and keeps its contents after Present.
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = g_System.main_window;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval =
        GetPresentWaitVBlank() ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    const bool windowed_full = IsWindowedFullScreen();
    const bool exclusive = !g_System.window_mode && !windowed_full;
    g_D3D.exclusive_full_screen = exclusive;
    if (g_System.window_mode) {
        // A windowed back buffer follows the desktop's format, and screen_color_bits is changed to
        // match. The range test below covers the three neighbouring 16-bit formats, 5-6-5,
        // X1-5-5-5 and A1-5-5-5; another format leaves the setting alone.
        D3DDISPLAYMODE desktop{};
        g_D3D.d3d->GetAdapterDisplayMode(0, &desktop);
        pp.BackBufferFormat = desktop.Format;
        pp.Windowed = TRUE;
        if (desktop.Format == D3DFMT_X8R8G8B8)
            gs.screen_color_bits = 32;
        else if (desktop.Format >= D3DFMT_R5G6B5 && desktop.Format <= D3DFMT_A1R5G5B5)
            gs.screen_color_bits = 16;
        SetDesktopComposition(1);
    } else {
        pp.BackBufferFormat = BackBufferFormatForBits(gs.screen_color_bits);
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN)
            return WriteLog("非対応のバックバッファービット深度が指定されました\n");
        pp.Windowed = windowed_full ? TRUE : FALSE;
        if (exclusive) {
            // Set only for an exclusive device, since Direct3D requires 0 here for a windowed one.
            pp.FullScreen_RefreshRateInHz = static_cast<UINT>(gs.screen_refresh_rate);
            SetDesktopComposition(0);
            if (g_System.DwmEnableComposition)
                WriteLog("Desktop Window Manager を無効にしました\n");
        }
    }
    D3DDISPLAYMODEEX& mode = g_D3D.display_mode;
    // The first member is the structure's own size, six 4-byte fields making 24. The structure is
    // passed only for an exclusive device; a windowed one must get null.
    mode = {24,
            pp.BackBufferWidth,
            pp.BackBufferHeight,
            static_cast<UINT>(gs.screen_refresh_rate),
            pp.BackBufferFormat,
            D3DSCANLINEORDERING_PROGRESSIVE};

    D3DCAPS9 caps{};
    g_D3D.d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    g_DeviceCaps.shader_capable = 0;
    // The low word of a shader version is major and minor, so 0x200 means 2.0. The high word is a
    // type marker and must be masked off, or the comparison would always succeed.
    if ((caps.VertexShaderVersion & 0xFFFF) >= 0x200 &&
        (caps.PixelShaderVersion & 0xFFFF) >= 0x200) {
        flags = D3DCREATE_MIXED_VERTEXPROCESSING;
        g_DeviceCaps.shader_capable = 1;
    }
    HWND window = g_System.main_window;
    HRESULT hr;
    if (g_D3D.d3d_ex) {
        WriteLog("IDirect3DDevice9Ex オブジェクトを取得します.... ");
        IDirect3DDevice9Ex* device = nullptr;
        hr = g_D3D.d3d_ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, window, flags, &pp,
                                          exclusive ? &mode : nullptr, &device);
        if (hr != D3D_OK) {
            // A refusal is tried once more with software vertex processing. shader_capable drops
            // to 0 with it, so it stays 1 only for a device made with mixed processing.
            g_DeviceCaps.shader_capable = 0;
            flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            hr = g_D3D.d3d_ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, window, flags, &pp,
                                              exclusive ? &mode : nullptr, &device);
            if (hr != D3D_OK) return WriteLog("Direct3DDevice9Ex の作成に失敗しました\n");
        }
        g_D3D.device_ex = device;
        g_D3D.device = device;
        // Lets at most one frame wait in the driver's queue, which shortens the delay between
        // input and picture.
        device->SetMaximumFrameLatency(1);
    } else {
        WriteLog("IDirect3DDevice9 オブジェクトを取得します.... ");
        hr = g_D3D.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, flags, &pp, &g_D3D.device);
        if (hr != D3D_OK) {
            g_DeviceCaps.shader_capable = 0;
            flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
            hr = g_D3D.d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, flags, &pp, &g_D3D.device);
            if (hr != D3D_OK) {
                g_D3D.device = nullptr;
                return WriteLog("Direct3DDevice9 の作成に失敗しました\n");
            }
        }
    }
    WriteLog(flags == D3DCREATE_MIXED_VERTEXPROCESSING ? "ハードウエア頂点演算を使用します\n"
                                                       : "ソフトウエア頂点演算を使用します\n");
    MeasureVSyncPeriod();
    // The remembered shaders and vertex format belong to the previous device; the new one starts
    // from defaults, so a value still cached could wrongly look already set.
    ForgetShaderState();
    g_RenderCache.fvf = 0;
    IDirect3DDevice9* device = g_D3D.device;
    // Depth testing starts disabled on this device because the present parameters ask for no
    // automatic depth surface; CreateZBuffer attaches one later.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    const D3DCOLOR background = BackgroundColor();
    // The window shows the background colour from the start, and the clear after the loop leaves
    // the back buffer in it too.
    for (int i = 0; i < 3; ++i) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        device->Present(nullptr, nullptr, window, nullptr);
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    ReleaseRef(g_D3D.back_buffer);
    ReleaseRef(g_D3D.swap_chain);
    // Both calls add a reference, which has to be released before the device can be reset or fully
    // freed.
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g_D3D.back_buffer);
    device->GetSwapChain(0, &g_D3D.swap_chain);
    WriteLog("成功\n");
    // CreateZBuffer reads the depth format from g_DeviceFormats, so the formats must be settled
    // before it runs.
    return ChooseDeviceFormats();
}

int CreateZBuffer() {
    if (!g_D3D.device) return -1;
    ReleaseRef(g_D3D.depth_surface);
    WriteLog("Ｚバッファを作成します.... ");
    // A side above 2^30 has no power of two that an int holds: no device makes such a surface.
    auto power_of_two = [](int side) {
        // Rounds up to a power of two: 640 becomes 1024 and 480 becomes 512. The bound on p stops
        // the doubling at 2^30, before an int overflows.
        int p = 1;
        while (p < side && p <= (1 << 29)) p *= 2;
        return p < side ? -1 : p;
    };
    const int w = power_of_two(g_Graphics.screen_width);
    const int h = power_of_two(g_Graphics.screen_height);
    if (w < 0 || h < 0 ||
        g_D3D.device->CreateDepthStencilSurface(
            static_cast<UINT>(w), static_cast<UINT>(h), g_DeviceFormats.entry[kFormatDepth],
            D3DMULTISAMPLE_NONE, 0, TRUE, &g_D3D.depth_surface, nullptr) != D3D_OK) {
        g_D3D.depth_surface = nullptr;
        return WriteLog("Ｚバッファの作成に失敗しました\n");
    }
    // The device has no depth surface of its own, so this one is attached by hand and then cleared
    // to 1.0, the far end of the range.
    g_D3D.device->SetDepthStencilSurface(g_D3D.depth_surface);
    g_D3D.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    WriteLog("成功\n");
    return 0;
}

// Makes a render target of the screen's size in the back buffer's format. It cannot be locked, as
// the FALSE argument says, and any earlier one is released first.
int CreateSubBackBuffer() {
    if (!g_D3D.device) return -1;
    ReleaseRef(g_D3D.sub_back_buffer);
    if (g_D3D.device->CreateRenderTarget(static_cast<UINT>(g_Graphics.screen_width),
                                         static_cast<UINT>(g_Graphics.screen_height),
                                         g_DeviceFormats.back_buffer, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &g_D3D.sub_back_buffer, nullptr) != D3D_OK) {
        g_D3D.sub_back_buffer = nullptr;
        return WriteLog("サブバックバッファの作成に失敗しました\n");
    }
    return 0;
}

// Stretches a colour so that its largest channel becomes 255 while keeping its hue and roughly its
// saturation. (200, 100, 50) gives S = 150 * 255 / 200 = 191; the channels' f values are 255, 85
// and 0, and the result is (255, 128, 64). Black and greys have no hue and become white.
int MaximizeColorBrightness(int r, int g, int b, uint8_t* out_r, uint8_t* out_g, uint8_t* out_b) {
    // A negative channel counts as none: the largest channel is then never 0 unless all are,
    // and every step stays inside a byte's range.
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    if (r + g + b == 0 || (r == g && g == b)) {
        *out_r = *out_g = *out_b = 255;
        return 0;
    }
    // The return above has dealt with black and greys, so M and M - m are at least 1 and neither
    // division meets zero.
    const int M = std::max({r, g, b}), m = std::min({r, g, b});
    const int S = (M - m) * 255 / M;
    auto channel = [&](int x) {
        const int f = (x - m) * 255 / (M - m);
        return static_cast<uint8_t>(255 - (255 - f) * S / 255);
    };
    *out_r = channel(r);
    *out_g = channel(g);
    *out_b = channel(b);
    return 0;
}

// Tabulates MaximizeColorBrightness in a 128-sided cube, with red along x, green along y and blue
// along z. A volume texture in the default pool cannot be locked, so the values are written to a
// system memory copy and sent over by UpdateTexture.
int CreateBrightnessLUTTexture() {
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return -1;
    IDirect3DVolumeTexture9* source = nullptr;
    // Serves every failure after the device check: ReleaseRef accepts null, so it does not matter
    // which of the two textures exist.
    auto fail = [&](const char* text) {
        WriteLog(text);
        ReleaseRef(source);
        ReleaseRef(g_D3D.brightness_lut);
        return -1;
    };
    if (device->CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                    &g_D3D.brightness_lut, nullptr) != D3D_OK) {
        g_D3D.brightness_lut = nullptr;
        return fail(
            "RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しまし"
            "た\n");
    }
    if (device->CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                    &source, nullptr) != D3D_OK) {
        source = nullptr;
        return fail(
            "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失"
            "敗しました\n");
    }
    const D3DBOX box{0, 0, 128, 128, 0, 128};
    D3DLOCKED_BOX locked;
    if (source->LockBox(0, &locked, &box, 0) != D3D_OK)
        return fail(
            "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに"
            "失敗しました\n");
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y) {
            // Rows and slices are stepped by the pitches the lock returned, since they may be
            // wider than 128 * 4 bytes.
            auto* row =
                static_cast<uint8_t*>(locked.pBits) + z * locked.SlicePitch + y * locked.RowPitch;
            for (int x = 0; x < 128; ++x) {
                uint8_t r = 255, g = 255, b = 255;
                // Colours with all channels below 16 stay white. Stretching them would turn tiny
                // differences into full colours: (2, 0, 0) would become pure red.
                if (!(x < 8 && y < 8 && z < 8))
                    MaximizeColorBrightness(2 * x, 2 * y, 2 * z, &r, &g, &b);
                // X8R8G8B8 lies in memory as blue, green, red, unused.
                row[x * 4] = b;
                row[x * 4 + 1] = g;
                row[x * 4 + 2] = r;
                row[x * 4 + 3] = 255;
            }
        }
    source->UnlockBox(0);
    device->UpdateTexture(source, g_D3D.brightness_lut);
    ReleaseRef(source);
    return 0;
}

int CreatePrimaryMemImg() {
    const GraphicsSystemState& gs = g_Graphics;
    const int kind = gs.screen_color_bits == 16 ? kMemImg16 : kMemImg32;
    const int w = gs.screen_width, h = gs.screen_height;
    // Cleared first because the failure loop below looks at base in all three images, even when
    // the size test or the first creation stopped the chain before these two were made.
    std::memset(&g_SoftScreen.work, 0, sizeof(MEMIMG));
    std::memset(&g_SoftScreen.work_alpha, 0, sizeof(MEMIMG));
    const bool fits = w > 0 && h > 0 && w <= kMaxSoftScreenSide && h <= kMaxSoftScreenSide;
    if (!fits || CreateMemImg(&g_SoftScreen.primary, w, h, kind) < 0 ||
        CreateMemImgWithOptions(&g_SoftScreen.work, w, h, -1, 0, kind, 0, 0, 0, nullptr) < 0 ||
        CreateMemImgWithOptions(&g_SoftScreen.work_alpha, w, h, -1, 0, kind, 0, 1, 0, nullptr) <
            0) {
        // A failed creation keeps its base for a retry: marked valid, it is released whole.
        for (MEMIMG* m : {&g_SoftScreen.primary, &g_SoftScreen.work, &g_SoftScreen.work_alpha}) {
            if (m->base) m->magic = kMemImgMagic;
            ReleaseMemImg(m);
        }
        return WriteLog("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    }
    // The background is converted to the image's own pixel format, which may be 16 or 32 bits
    // wide, before filling.
    FillMemImg(&g_SoftScreen.primary, nullptr,
               MakeColorFormatPixel(g_SoftScreen.primary.base->format, g_System.background_red,
                                    g_System.background_green, g_System.background_blue, 255));
    g_DrawState.soft_target = &g_SoftScreen.primary;
    return 0;
}

// Gives a newly created device the full starting state, setting the device and g_RenderCache to
// the same values so that later comparisons with the cache hold.
int D3DSetupDeviceState() {
    IDirect3DDevice9* device = g_D3D.device;
    SetupVertexBatchBuffers();
    // 0 is not a Direct3D address mode (they start at 1), so it can only mean that none was
    // chosen; clamping is used then.
    for (auto& sampler : g_DrawState.address_mode)
        for (auto& mode : sampler)
            if (mode == 0) mode = D3DTADDRESS_CLAMP;
    RenderStateCache& c = g_RenderCache;
    // The new device takes the filters of the mode the cache last applied; with no such mode,
    // the filters cached. Read before the cache takes its start values.
    const int32_t mode = c.filter_mode;
    uint32_t filters[8][3];
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 3; ++k)
            filters[s][k] =
                mode >= 0 && mode <= 2 ? kFilterModeFilters[mode][k] : c.sampler[s][kSampMag + k];
    InitRenderStateCache();
    for (DWORD s = 0; s < 8; ++s) {
        // The U, V and W address states have consecutive numbers, as do the magnification,
        // minification and mip filters below, so adding the index reaches each in turn.
        for (int a = 0; a < 3; ++a)
            device->SetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(D3DSAMP_ADDRESSU + a),
                                    g_DrawState.address_mode[s][a]);
        for (int k = 0; k < 3; ++k) {
            c.sampler[s][kSampMag + k] = filters[s][k];
            device->SetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(D3DSAMP_MAGFILTER + k),
                                    filters[s][k]);
        }
        c.sampler_set[s] = 1;
    }
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0);
    // SetRenderState takes a DWORD, so floats go in as their bit patterns: 1.0f is passed as
    // 0x3F800000, not as the integer 1.
    const float fog_start = 0.0f, fog_end = 1.0f;
    DWORD bits;
    std::memcpy(&bits, &fog_start, 4);
    device->SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &fog_end, 4);
    device->SetRenderState(D3DRS_FOGEND, bits);
    D3DReadDeviceMaterial();
    // 3 lies outside the modes 0 to 2 tested above, so while it stands another device set-up keeps
    // the cached filters instead of taking a table row.
    c.filter_mode = 3;
    D3DResetDrawState();
    SetUpPlainDraw();
    // One queued point: the next draw of another kind draws it first.
    FlushVertexBatch();
    SetVertexBatchKind(1);
    auto* v = reinterpret_cast<TexVertex2D*>(ReserveBatchVertices(D3DPT_POINTLIST, 1));
    v->x = v->y = v->z = 0;
    CommitBatchVertices(1);
    return 0;
}

// After a full start, everything that uses the device is deleted before ReleaseDirect3D. The
// started flag is cleared last because DeleteAllGraphs does nothing once it is 0, which would
// leave the graphs behind.
int TerminateGraphics() {
    EndFontSystem();
    GraphicsSystemState& gs = g_Graphics;
    if (!gs.started) {
        // A failed start still holds what StartDirect3D9 took.
        ReleaseDirect3D();
        return 0;
    }
    DeleteAllGraphs(0);
    DeleteAllVertexBuffers();
    DeleteAllIndexBuffers();
    DeleteAllShaders();
    TerminateMaskScreen();
    ReleaseAllMaskHandles();
    DeleteAllLights();
    DeleteDefaultLight();
    ReleaseDirect3D();
    ReleaseMemImg(&g_SoftScreen.primary);
    ReleaseMemImg(&g_SoftScreen.work);
    ReleaseMemImg(&g_SoftScreen.work_alpha);
    ReleaseShaderPack();
    // CreatePrimaryMemImg pointed this at the primary image, which has just been released.
    g_DrawState.soft_target = nullptr;
    gs.hardware_active = 0;
    gs.started = 0;
    return 0;
}
