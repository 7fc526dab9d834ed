// The mapping between the library's Windows paths and the Linux disk. The library's paths are
// CP932 and Linux names UTF-8: every path is converted here, and a name that has no form on
// the other side maps to nothing. Drive Z: is the Linux root; "Z:name" is relative to the
// current directory; "\" and "/" both separate; every component is matched without regard to
// case against what exists, so data packed on a case-blind system opens here. A directory
// whose Z: form the library could not hold (too long for its MAX_PATH buffers, or with a name
// CP932 lacks) is given a substitute drive, "Y:\" first, as a deep folder gets on Windows. The
// game's own fopen calls use the same mapping.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// The Linux path for a Windows path. Components that exist are taken with their case on
// disk; the first missing one and the rest stay as written (so a file can be created).
// Returns false (out untouched) for an empty path, a drive that is neither Z: nor a
// substitute drive, or bytes that are not CP932 text.
bool MapPath(const char* windows_path, std::string* linux_path);
// Convenience form: the mapped path, or "" when the path cannot be mapped.
std::string MapPath(const char* windows_path);

// "Z:\..." in CP932 for an absolute Linux path ("/" becomes "Z:\"); false when a name has
// no CP932 form.
bool ToWindowsPath(const std::string& linux_path, std::string* windows_path);
// Convenience form: "" when there is none.
std::string ToWindowsPath(const std::string& linux_path);

// The form a directory is handed to the library in: its Z: form when that converts and
// leaves room below MAX_PATH for a name, else a path on a substitute drive. False only when
// every substitute letter is taken.
bool ToWindowsDirectory(const std::string& linux_directory, std::string* windows_path);

// A Linux file name as the library spells it; false when it has no CP932 form or holds a
// "\" (which the library would take for a separator).
bool ToWindowsName(std::string_view linux_name, std::string* windows_name);

// The process's current directory; false when Linux cannot tell it.
bool CurrentLinuxDirectory(std::string* linux_directory);

}  // namespace win32
