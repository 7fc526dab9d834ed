// The one table of file operations the library opens files through, and the stream tables
// the decoders read through, so that one decoder reads a plain file, an archive member or a
// block of memory alike.
#pragma once

#include <cstdint>

#include "library/system/file_primitives.h"
#include "library/system/file_tables.h"

// The current set: the archive-aware one from program start.
extern FileFunctionTable g_FileFunctionTable;

// Copies `table` in; with none, installs the plain set when g_System.plain_files is 1, else
// the archive-aware set. -1 and a line for another set while a file is open.
int SetFileFunctionTable(const FileFunctionTable* table);
// Slot 8 of the current table (full paths start from it).
int FileTableGetCurrentDir(char* buffer);
// The two built-in sets.
const FileFunctionTable* GetArchiveFileFunctions();
const FileFunctionTable* GetPlainFileFunctions();

// File streams: each forwards to the current FileFunctionTable.
FileHandleWord FileStreamOpen(const char* path, int cache, int ignored, int async);
int FileStreamClose(DWORD_PTR file);
int FileStreamTell(DWORD_PTR file);
int FileStreamSeek(DWORD_PTR file, int offset, int origin);
uint32_t FileStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR file);
int FileStreamEof(DWORD_PTR file);
int FileStreamIdleCheck(DWORD_PTR file);

// Null (and a line) for a size below 0 or a null block of bytes, else null when no memory. The
// block is not copied.
MemStream* MemStreamOpen(const void* data, int size);
// What a memory stream can read: `size` bytes at `data` (none at null).
bool IsMemoryBlock(const void* data, int size);
int MemStreamClose(DWORD_PTR stream);
int MemStreamTell(DWORD_PTR stream);
int MemStreamSeek(DWORD_PTR stream, int offset, int origin);
uint32_t MemStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR stream);
int MemStreamEof(DWORD_PTR stream);
int MemStreamIdleCheck(DWORD_PTR stream);

const StreamFunctionTable* GetFileStreamFunctions();
const StreamFunctionTable* GetMemoryStreamFunctions();
