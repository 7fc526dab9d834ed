// Walking CP932 text a character at a time: a second byte may be 0x5C ("\") or a letter, and
// is neither a separator nor a letter to fold.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/kernel/kernel.h"

namespace win32 {

// Bytes of the character at `p`: 2 for a double-byte pair, else 1.
inline size_t Cp932CharLength(const char* p) {
    return IsDBCSLeadByte(static_cast<BYTE>(p[0])) && p[1] != '\0' ? 2 : 1;
}

// The offset of the last "\" or "/" that is a character of its own, or npos.
inline size_t LastPathSeparator(const std::string& path) {
    size_t last = std::string::npos;
    for (size_t i = 0; i < path.size(); i += Cp932CharLength(path.c_str() + i))
        if (path[i] == '\\' || path[i] == '/') last = i;
    return last;
}

}  // namespace win32
