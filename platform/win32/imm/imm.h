// IME: no composition on Linux.
#pragma once

#include "platform/win32/types.h"
