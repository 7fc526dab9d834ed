// What tests see of the DirectSound stand-in beyond its interfaces.
#pragma once

namespace dsound {

// DirectSound objects and buffers (primary and secondary) alive in the process.
int LiveObjectCount();

}  // namespace dsound
