// Files: CreateFileA and the rest, through the path mapping.
#pragma once

#include "platform/win32/types.h"
