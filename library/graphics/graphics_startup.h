// Starting and ending the library's graphics: on a Direct3D 9 device when one can be had, else
// on software surfaces, and not at all without d3d9.dll or DirectDraw.
#pragma once

#include <cstdint>

#include "library/softrender/memimg.h"
#include "platform/d3d9/d3d9.h"
#include "platform/ddraw/ddraw.h"

struct GraphicsSystemState {
    int32_t started;
    int32_t screen_width;  // 0: not set
    int32_t screen_height;
    int32_t screen_color_bits;
    int32_t screen_refresh_rate;
    int32_t hardware_active;
    int32_t hardware_forbidden;
    int32_t emulation320;  // a 320x240 full-screen request running as 640x480
    int32_t option320;
};

struct Direct3DObjects {
    HMODULE d3d9_module;
    IDirectDraw7* ddraw;
    IDirect3D9* d3d;
    IDirect3D9Ex* d3d_ex;
    IDirect3DDevice9* device;
    IDirect3DDevice9Ex* device_ex;
    IDirect3DSwapChain9* swap_chain;
    IDirect3DSurface9* back_buffer;
    IDirect3DSurface9* sub_back_buffer;
    IDirect3DSurface9* depth_surface;
    IDirect3DVolumeTexture9* brightness_lut;
    int32_t in_scene;
    int32_t exclusive_full_screen;  // the device was made for an exclusive full screen
    D3DPRESENT_PARAMETERS present_params;
    D3DDISPLAYMODEEX display_mode;
};

// The software screen is held to the largest back buffer a device makes: its three surfaces
// of that size are as much memory as the screen may take.
constexpr int kMaxSoftScreenSide = 8192;

struct SoftScreenSurfaces {
    MEMIMG primary;
    MEMIMG work;        // plain work surface of text drawing
    MEMIMG work_alpha;  // the same with an alpha plane
};

extern GraphicsSystemState g_Graphics;
extern Direct3DObjects g_D3D;
extern SoftScreenSurfaces g_SoftScreen;

int InitializeGraphics();
int TerminateGraphics();
int StartDirect3D9();
int CreateDirectDrawObject();
int CreateDirect3DObject();
int CreateDirect3DDevice();
int CreateZBuffer();
int CreateSubBackBuffer();
int CreateBrightnessLUTTexture();
int MaximizeColorBrightness(int r, int g, int b, uint8_t* out_r, uint8_t* out_g, uint8_t* out_b);
// 0, or -1 with its log line when the screen's surfaces cannot be made at its size.
int CreatePrimaryMemImg();
int D3DSetupDeviceState();

// Windowed full screen: full screen on Windows Vista and later while a 320x240 mode is shown.
int IsWindowedFullScreen();
// The depth a window takes: the desktop's, not that of a full-screen mode in force now (the
// device is tried first, and its making sets it even when it fails); 0 when it cannot be told.
int WindowColorBits();
// Settings the system core makes before start-up.
int SetScreenSizeRequest(int width, int height);
int SetScreen320x240Emulation(int on);
int GetHardwareActiveFlag();
// True, after a line naming the caller, while graphics is not started (before start-up and
// after shut-down): a public call then fails with -1 rather than answer for a draw not made.
bool GraphicsNotStarted(const char* caller);
// Ends an open scene and presents with null arguments; -1 when the present fails.
int TestPresentDevice();
