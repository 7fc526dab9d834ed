// Device contexts, stock objects and device caps.
#pragma once

#include "platform/win32/types.h"
