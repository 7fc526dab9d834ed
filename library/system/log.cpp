/*
 * Appends text to a log file and copies each piece to the debugger output. StartLogFile picks the
 * name, leaves an empty file and resets the line state; from then on WriteLog opens, extends and
 * closes the file for each text. The other writing functions end in WriteLog, which converts line
 * breaks and adds a stamp and tabs only where a new line begins. Name, folder, indent and line
 * state are kept in g_System between calls.
 */
#include "library/system/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "library/system/base_helpers.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "platform/win32/win32.h"

namespace {

DWORD LogClock() {
    // timeGetTime may not be loaded; the clock then reads 0 and the log still works.
    return g_System.winmm.timeGetTime ? g_System.winmm.timeGetTime() : 0;
}

// Length of `text` once every bare "\n" has become "\r\n".
size_t ConvertedLength(const char* text) {
    size_t length = 0;
    for (const char* p = text; *p != '\0';) {
        // A double-byte character is stepped over whole, so its second byte is not tested as a
        // line break. The p[1] test keeps a lead byte at the very end from carrying the scan past
        // the terminator.
        if (IsMultiByteLead(p, g_System.char_set) && p[1] != '\0') {
            length += 2;
            p += 2;
            continue;
        }
        // "a\nb" counts 4, and "a\r\nb" also stays at 4. The p == text test keeps p[-1] from
        // reading before the string.
        if (*p == '\n' && (p == text || p[-1] != '\r')) ++length;
        ++length;
        ++p;
    }
    return length;
}

// Has to take the same decisions as ConvertedLength, because WriteLog sizes `out` from that result
// plus one.
void ConvertLineBreaks(const char* text, char* out) {
    char* o = out;
    for (const char* p = text; *p != '\0';) {
        if (IsMultiByteLead(p, g_System.char_set) && p[1] != '\0') {
            *o++ = *p++;
            *o++ = *p++;
            continue;
        }
        if (*p == '\n' && (p == text || p[-1] != '\r')) *o++ = '\r';
        *o++ = *p++;
    }
    *o = '\0';
}

void WritePiece(HANDLE file, const char* text) {
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    }
    OutputDebugStringA(text);
}

constexpr size_t kLogPathBytes = MAX_PATH + 256 + 2;

// The log file's path in the log folder; false without a log folder.
bool LogFilePath(char (&path)[kLogPathBytes]) {
    const char* directory = g_System.log_directory;
    if (directory[0] == '\0') return false;
    const int length = static_cast<int>(std::strlen(directory));
    // A trailing 0x5C may be the second byte of a double-byte character.
    const bool has_separator = directory[length - 1] == '\\' &&
                               GetMultiBytePosKind(directory, length - 1, g_System.char_set) == 0;
    std::snprintf(path, sizeof(path), "%s%s%s", directory, has_separator ? "" : "\\",
                  g_System.log_file_name);
    return true;
}

HANDLE OpenLogForAppend() {
    char path[kLogPathBytes];
    if (!LogFilePath(path)) return INVALID_HANDLE_VALUE;
    // Share mode 0 makes a second open fail while this handle lives, so WriteLog closes it after
    // each text.
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) SetFilePointer(file, 0, nullptr, FILE_END);
    return file;
}

}  // namespace

int StartLogFile() {
    if (g_System.log_off == 1) return 0;

    if (g_System.dated_log_name == 1) {
        DateRecord date{};
        GetLocalDateTime(&date);
        std::snprintf(g_System.log_file_name, sizeof(g_System.log_file_name),
                      "Log%d_%d_%d_%d_%d_%d.txt", date.year, date.month, date.day, date.hour,
                      date.minute, date.second);
    } else {
        CopyString(g_System.log_file_name, "Log.txt");
    }

    // Made where the lines will go: the log folder outlives a shut-down, and a later start-up
    // may run from another current folder.
    char path[kLogPathBytes];
    if (!LogFilePath(path)) CopyString(path, g_System.log_file_name);
    // CREATE_NEW fails on an existing file, so the old log has to go first.
    DeleteFileA(path);
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

    g_System.log_indent = 0;
    g_System.log_mid_line = 0;
    g_System.log_start_tick = LogClock();
    return 0;
}

int WriteLog(const char* text) {
    // This comes back into WriteLog with a buffer that is not null, so the recursion ends there.
    if (text == nullptr) return LogNullArgument("テキスト", "WriteLog");
    if (g_System.log_off == 1) return -1;

    char local[256];
    char* converted = local;
    const size_t length = ConvertedLength(text);
    // 255 converted characters still fit the local buffer with their terminator; 256 go to the
    // heap.
    if (length >= sizeof(local)) {
        // Allocating can write log lines itself, so it happens before the file is opened without
        // sharing.
        converted = static_cast<char*>(AllocMemory(static_cast<uint32_t>(length + 1)));
        if (converted == nullptr) return -1;
    }
    ConvertLineBreaks(text, converted);

    HANDLE file = OpenLogForAppend();
    // Texts without a line break build up one line: "a... " followed by "ok\n" gets a single
    // stamp.
    if (g_System.log_mid_line == 0) {
        if (g_System.log_no_stamp != 1) {
            char stamp[16];
            std::snprintf(stamp, sizeof(stamp),
                          "%d:", static_cast<int>(LogClock() - g_System.log_start_tick));
            WritePiece(file, stamp);
        }
        // A deep indent goes out in pieces of a fixed buffer.
        char tabs[256];
        // An indent of 300 goes out as 255 tabs and then 45.
        for (int left = g_System.log_indent; left > 0;) {
            const int count = left < 255 ? left : 255;
            std::memset(tabs, '\t', static_cast<size_t>(count));
            tabs[count] = '\0';
            WritePiece(file, tabs);
            left -= count;
        }
    }
    WritePiece(file, converted);

    g_System.log_mid_line = (length > 0 && converted[length - 1] == '\n') ? 0 : 1;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // Freed only after the file is closed, because FreeMemory may log too and needs to open the
    // file.
    if (converted != local) FreeMemory(converted);
    return -1;
}

int WriteLogString(const char* text) {
    return WriteLog(text);
}

int WriteLogFormat(const char* format, ...) {
    if (format == nullptr) return LogNullArgument("書式", "WriteLogFormat");
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Room is kept for the line break; a longer text is cut rather than overrunning.
    std::vsnprintf(buffer, sizeof(buffer) - 1, format, args);
    va_end(args);
    // At most 1022 characters and a terminator are in the buffer here, so the line break and its
    // terminator still fit in 1024 bytes.
    std::strcat(buffer, "\n");
    return WriteLog(buffer);
}

int LogNullArgument(const char* what, const char* function) {
    return WriteLogFormat("%s が NULL です in %s", what, function);
}

int IncreaseLogIndent() {
    ++g_System.log_indent;
    return 0;
}

int DecreaseLogIndent() {
    // Stops at 0, so a surplus call cannot make the indent negative.
    if (g_System.log_indent > 0) --g_System.log_indent;
    return 0;
}
