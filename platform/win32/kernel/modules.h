// The system libraries that LoadLibraryA finds: each stand-in registers its DLL name and
// exports from a static initialiser, e.g.
//   static win32::ModuleRegistration reg("winmm.dll", {{"timeGetTime", EXPORT(timeGetTime)}});
// Names compare without regard to case and with or without ".dll".
#pragma once

#include <initializer_list>
#include <utility>

#include "platform/win32/types.h"

// Through void (*)(), the one function type that converts to any other without a warning.
#define DORIZ_EXPORT(fn) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&fn))

namespace win32 {

struct ModuleRegistration {
    ModuleRegistration(const char* dll_name,
                       std::initializer_list<std::pair<const char*, FARPROC>> exports);
};

}  // namespace win32
