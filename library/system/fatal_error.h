// The one exit for unrecoverable failures: logs the text, shuts the library down and ends
// the process.
#pragma once

[[noreturn]] void FatalErrorExit(const char* text);
[[noreturn]] void FatalErrorExitFormat(const char* format, ...);
