// What tests see of the software Direct3D 9 beyond its interfaces.
#pragma once

#include <functional>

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

}  // namespace d3d9
