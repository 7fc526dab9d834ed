// The SDL2 host: real windows, input, display modes and audio. SDL is started lazily, per
// subsystem, so a process that only reads the clock never opens a display.
#pragma once

#include <memory>

#include "platform/host/host.h"

namespace host {

std::unique_ptr<Host> MakeSdlHost();

}  // namespace host
