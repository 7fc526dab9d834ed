// The mapping between the library's Windows paths and the Linux disk. Drive Z: is the Linux
// root; "Z:name" is relative to the current directory; "\" and "/" both separate; every
// component is matched without regard to case against what exists, so data packed on a
// case-blind system opens here. The game's own fopen calls use it too.
#pragma once

#include <string>

namespace win32 {

// The Linux path for a Windows path. Components that exist are taken with their case on
// disk; the first missing one and the rest stay as written (so a file can be created).
// Returns false (out untouched) for an empty path or a drive other than Z:.
bool MapPath(const char* windows_path, std::string* linux_path);
// Convenience form: the mapped path, or "" when the path cannot be mapped.
std::string MapPath(const char* windows_path);

// "Z:\..." for an absolute Linux path ("/" becomes "Z:\").
std::string ToWindowsPath(const std::string& linux_path);

}  // namespace win32
