// What tests see of the software Direct3D 9 beyond its interfaces.
#pragma once

#include <functional>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/types.h"

namespace d3d9 {

// Direct3D objects, devices, swap chains, surfaces, textures, buffers, shaders and vertex
// declarations alive in the process.
int LiveObjectCount();

// Receives every frame that a Present shows: the window it was meant for and the whole client
// image after the present. Set, it also stands in for the host when the window has no host
// window. An empty function removes it.
using PresentHook = std::function<void(HWND window, const host::Frame& frame)>;
void SetPresentHook(PresentHook hook);

// Kinds of device calls that tests count: the state setters, the draws and the scene bracket.
enum class DeviceCall {
    RenderState,
    TextureStageState,
    SamplerState,
    Texture,
    Fvf,
    Viewport,
    Scissor,
    RenderTarget,
    Transform,
    Material,
    Draw,
    Scene,
    Count
};
// Calls of one kind (or of every kind) made on any device since the last reset.
int DeviceCallCount(DeviceCall kind);
int DeviceCallTotal();
void ResetDeviceCalls();
// The kinds in call order since the last reset (the first 4096 calls).
std::vector<DeviceCall> DeviceCallSequence();

}  // namespace d3d9
