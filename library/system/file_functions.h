// The one table of file operations the library opens files through, and the stream tables
// the decoders read through, so that one decoder reads a plain file, an archive member or a
// block of memory alike.
#pragma once

#include <cstdint>

#include "library/system/file_primitives.h"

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

// The current set: the archive-aware one from program start.
extern FileFunctionTable g_FileFunctionTable;

// Copies `table` in; with none, installs the plain set when g_System.plain_files is 1, else
// the archive-aware set. Always 0. Switch only while no file is open.
int SetFileFunctionTable(const FileFunctionTable* table);
// Slot 8 of the current table (full paths start from it).
int FileTableGetCurrentDir(char* buffer);
// The two built-in sets.
const FileFunctionTable* GetArchiveFileFunctions();
const FileFunctionTable* GetPlainFileFunctions();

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

// File streams: each forwards to the current FileFunctionTable.
FileHandleWord FileStreamOpen(const char* path, int cache, int ignored, int async);
int FileStreamClose(DWORD_PTR file);
int FileStreamTell(DWORD_PTR file);
int FileStreamSeek(DWORD_PTR file, int offset, int origin);
uint32_t FileStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR file);
int FileStreamEof(DWORD_PTR file);
int FileStreamIdleCheck(DWORD_PTR file);

// Null when no memory. The block is not copied.
MemStream* MemStreamOpen(const void* data, int size);
int MemStreamClose(DWORD_PTR stream);
int MemStreamTell(DWORD_PTR stream);
int MemStreamSeek(DWORD_PTR stream, int offset, int origin);
uint32_t MemStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR stream);
int MemStreamEof(DWORD_PTR stream);
int MemStreamIdleCheck(DWORD_PTR stream);

const StreamFunctionTable* GetFileStreamFunctions();
const StreamFunctionTable* GetMemoryStreamFunctions();
