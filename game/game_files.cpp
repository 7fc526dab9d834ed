/*
 * Reads and writes whole small files and converts their blocks between bytes and 32-bit words. The
 * two halves are independent: a caller encodes words into a buffer before writing it, and decodes
 * them after reading.
 */
#include "game/game_files.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/win32.h"

namespace {

constexpr int kMaxPath = 260;
const char kAsideSuffix[] = ".new";

}  // namespace

int ReadGameFile(const char* path, void* buffer, int size) {
    FILE* file = win32::OpenRuntimeFile(path, "rb");
    if (file == nullptr) return -1;
    const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    return static_cast<int>(read);
}

int WriteGameFile(const char* path, const void* buffer, int size) {
    char aside[kMaxPath];
    // The suffix size includes its terminating null, so a path of 255 characters just fits: 255 +
    // 5 = 260.
    if (std::strlen(path) + sizeof kAsideSuffix > sizeof aside) return -1;
    lstrcpyA(aside, path);
    std::strcat(aside, kAsideSuffix);

    FILE* file = win32::OpenRuntimeFile(aside, "wb");
    if (file == nullptr) return -1;
    bool written =
        std::fwrite(buffer, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    written = std::fflush(file) == 0 && written;
    // The close comes first in the expression so that it runs even after a failed write; the file
    // must be closed before it is moved or deleted.
    written = std::fclose(file) == 0 && written;
    if (written &&
        MoveFileExA(aside, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE)
        return 0;
    DeleteFileA(aside);
    return -1;
}

void DecodeWords(const uint8_t* bytes, int32_t* words, int count) {
    for (int i = 0; i < count; ++i) {
        const uint8_t* b = bytes + 4 * i;
        // The bytes are widened to unsigned before shifting, so a top byte of 128 or more cannot
        // overflow a signed int. Bytes 44, 1, 0, 0 give 44 + 256 = 300.
        words[i] = static_cast<int32_t>(
            static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
}

void EncodeWords(const int32_t* words, uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t w = static_cast<uint32_t>(words[i]);
        for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(w >> (8 * k));
    }
}
