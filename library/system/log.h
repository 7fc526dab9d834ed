// The library's text log, "Log.txt" in the start directory: each line starts with the
// milliseconds since the log was started and one TAB per indent level, line breaks are CR LF,
// and every piece also goes to the debugger output.
#pragma once

#include <cstdint>

// Re-creates the log file empty and resets the indent, the mid-line flag and the start tick.
int StartLogFile();
// Appends `text`; always returns -1, so a failing step can log and fail in one statement.
int WriteLog(const char* text);
int WriteLogString(const char* text);
// Formats into a 1024-byte buffer, adds "\n" and writes it; WriteLog's result.
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The line for a null pointer a caller passed as `what` to `function`; -1.
int LogNullArgument(const char* what, const char* function);
int IncreaseLogIndent();
int DecreaseLogIndent();
