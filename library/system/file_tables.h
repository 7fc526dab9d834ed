// The records of the library's file layer that callers hold: the search record, the table of
// file operations a caller may replace, and the stream tables decoders read through.
#pragma once

#include <cstdint>

#include "library/system/date_record.h"
#include "platform/win32/types.h"

// What the find operations of every file set report.
struct FileFindRecord {
    char name[260];
    int32_t is_directory;
    uint32_t size_low;
    uint32_t size_high;
    DateRecord creation_time;
    DateRecord last_write_time;
};

// An open file of the current file set: a word only that set understands; 0 is no file.
using FileHandleWord = DWORD_PTR;
// A search of the current file set; -1 when nothing matched.
using FindHandleWord = LONG_PTR;

struct FileFunctionTable {
    FileHandleWord (*open)(const char* path, int cache, int ignored, int async);
    int (*close)(FileHandleWord file);
    int (*tell)(FileHandleWord file);
    int (*seek)(FileHandleWord file, int offset, int origin);  // origin 0 start, 1 current, 2 end
    uint32_t (*read)(void* buffer, uint32_t element_size, uint32_t count, FileHandleWord file);
    int (*eof)(FileHandleWord file);         // -1 at the end, else 0
    int (*idle_check)(FileHandleWord file);  // 1 when no read is pending
    int (*set_current_dir)(const char* path);
    int (*get_current_dir)(char* buffer);
    FindHandleWord (*find_first)(const char* pattern, FileFindRecord* record);
    int (*find_next)(FindHandleWord find, FileFindRecord* record);  // 0 found, -1 no more
    int (*find_close)(FindHandleWord find);
};

struct StreamFunctionTable {
    int (*tell)(DWORD_PTR data);
    int (*seek)(DWORD_PTR data, int offset, int origin);
    uint32_t (*read)(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR data);
    int (*eof)(DWORD_PTR data);  // non-zero at the end (-1 for files, 1 for memory)
    int (*idle_check)(DWORD_PTR data);
    int (*close)(DWORD_PTR data);
};

// What a decoder is handed: the table and the word its functions take.
struct StreamData {
    StreamFunctionTable functions;
    DWORD_PTR data;
};

// A read cursor over a block the caller owns and keeps alive.
struct MemStream {
    const uint8_t* data;
    int32_t size;
    int32_t position;
    int32_t eof;
};
