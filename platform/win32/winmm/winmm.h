// winmm: timeGetTime, timer periods, joysticks, MCI.
#pragma once

#include "platform/win32/types.h"
