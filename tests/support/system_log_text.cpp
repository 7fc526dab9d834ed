/*
 * Turns log text into a form that compares equal between runs, by putting fixed marks where stamps
 * and block addresses stood. The masking works on strings, so a test reads the file first;
 * MaskedLogLines masks stamps itself but leaves addresses alone.
 */
#include "tests/support/system_log_text.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "library/system/log.h"
#include "library/system/system_data.h"
#include "platform/win32/win32.h"

namespace doriz_test {

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MaskLogStamps(const std::string& log) {
    std::string out;
    size_t i = 0;
    while (i < log.size()) {
        size_t j = i;
        while (j < log.size() && std::isdigit(static_cast<unsigned char>(log[j]))) ++j;
        // Digits count as a stamp only with a colon right after them: "12:ab" becomes "#:ab",
        // while "12ab" is copied whole.
        if (j > i && j < log.size() && log[j] == ':') {
            out += "#:";
            i = j + 1;
        }
        size_t end = log.find('\n', i);
        end = end == std::string::npos ? log.size() : end + 1;
        out.append(log, i, end - i);
        i = end;
    }
    return out;
}

std::string MaskLogAddresses(const std::string& log) {
    std::string out;
    size_t i = 0;
    while (i < log.size()) {
        // Matches anywhere in a line; with no hex digits after it, "addr:" still gains the "@".
        if (log.compare(i, 5, "addr:") == 0) {
            out += "addr:@";
            i += 5;
            while (i < log.size() && std::isxdigit(static_cast<unsigned char>(log[i]))) ++i;
            continue;
        }
        out += log[i++];
    }
    return out;
}

void StartLogHere() {
    // The stamp clock is the system library table's; tests that never start up fill it here.
    if (g_System.winmm.timeGetTime == nullptr) g_System.winmm.timeGetTime = &timeGetTime;
    GetCurrentDirectoryA(MAX_PATH, g_System.log_directory);
    StartLogFile();
}

std::vector<std::string> MaskedLogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::string masked = MaskLogStamps(log);
    size_t i = 0;
    while (i < masked.size()) {
        size_t end = masked.find('\n', i);
        if (end == std::string::npos) end = masked.size();
        std::string line = masked.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // Steps over the newline, so a final one adds no empty line, while blank lines in between
        // are kept.
        i = end + 1;
    }
    return lines;
}

}  // namespace doriz_test
