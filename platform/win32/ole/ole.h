// COM: CoInitialize, CoCreateInstance and the class registry of the stand-ins.
#pragma once

#include "platform/win32/types.h"
