// Kernel: modules, version and system information, clocks, heap, locks, events, threads, debugger output.
#pragma once

#include "platform/win32/types.h"
