// The Windows interfaces the library calls, as far as the stand-ins provide them.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/files/files.h"
#include "platform/win32/user/user.h"
#include "platform/win32/gdi/gdi.h"
#include "platform/win32/winmm/winmm.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/imm/imm.h"
