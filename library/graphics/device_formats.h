// The Direct3D formats chosen for every graph pixel format, the device's capabilities, the
// display-mode list, the screen queries and the release of the device objects.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct IDirectDraw7;

enum : int {
    kFormatScreenDrawable = 14,
    kFormatScreenAlphaTest = 15,
    kFormatDepth = 16,
    // The mask screen's render-target texture (the back buffer's own format) and its mask
    // image texture (one whose alpha carries the mask); D3DFMT_UNKNOWN when the device has none.
    kFormatMaskColor = 17,
    kFormatMaskAlpha = 18,
    kDeviceFormatCount = 19,
};

struct DeviceFormatTable {
    D3DFORMAT entry[kDeviceFormatCount];  // 0..13 by TextureFormatIndex
    D3DFORMAT back_buffer;
};

struct DeviceCapsState {
    D3DCAPS9 caps;
    int32_t temp_register;  // D3DPMISCCAPS_TSSARGTEMP
    int32_t blend_op;       // D3DPMISCCAPS_BLENDOP: subtract drawn natively
    int32_t shader_capable;
    int32_t vertex_shader2;
    int32_t pixel_shader2;
    int32_t max_texture_size;
    int32_t back_buffer_lock;  // locking the back buffer measured faster than copying it
};

struct DisplayModeEntry {
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t refresh;
};

extern DeviceFormatTable g_DeviceFormats;
extern DeviceCapsState g_DeviceCaps;

// The end of device creation: capabilities, formats, their log and the back-buffer lock test.
// -1 when no depth format or no texture format of a required class exists.
int ChooseDeviceFormats();

int GetScreenState(int* width, int* height, int* color_bits);
int GetScreenSizeOrDefault(int* width, int* height);
int GetColorBitDepth();
int IsFullScreenMode();
int GetHardwareRenderFlag();
int IsHardwareRenderingAllowed();
int SetHardwareRenderFlag(int flag);
IDirectDraw7* GetDirectDrawObject();
int GetDisplayModeCount();
DisplayModeEntry* GetDisplayModeEntry(DisplayModeEntry* out, int index);
int HasDisplayMode(int width, int height, int bits);
int SetDeviceDialogBoxMode(int flag);
int SetDialogBoxModeOutsideScene(int flag);
int GetDisplayModeList(int* count, DisplayModeEntry** list);
int ReleaseDirect3D();
int ReleaseAllDeviceResources();
// After the device is made again: the textures of every graph (empty), the vertex and index
// buffers refilled from their copies and the shaders made from their code.
int RestoreAllDeviceResources();
