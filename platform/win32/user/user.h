// User: window classes, windows, messages, timers, display settings, keyboard state, cursor.
#pragma once

#include "platform/win32/types.h"
