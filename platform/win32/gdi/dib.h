// DIB sections and DIB transfers (SetDIBitsToDevice, StretchDIBits).
#pragma once

#include "platform/win32/types.h"
