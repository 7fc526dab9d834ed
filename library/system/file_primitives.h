// Read-only access to one plain file, directly on the calling thread or through a file
// access thread of its own (start a read, poll for its end, optional read-ahead cache);
// beside it the current-directory and search primitives, file times and temporary files.
#pragma once

#include <cstdint>

#include "library/system/date_record.h"
#include "library/system/file_tables.h"
#include "platform/win32/win32.h"

constexpr uint32_t kPrimFileCacheSize = 0x20000;

enum PrimFileCommand : int32_t {
    kPrimCommandOpen = 0,
    kPrimCommandClose = 1,
    kPrimCommandRead = 2,
    kPrimCommandSeek = 3,
    kPrimCommandExit = 4,
};

struct PrimFileRecord {
    HANDLE file;  // direct mode only
    int32_t thread_mode;
    int32_t cache_on;
    int32_t async;
    int32_t eof;
    uint32_t position;
    uint32_t size;
    uint32_t thread_id;
    HANDLE thread;
    HANDLE thread_file;
    HANDLE command_event;  // manual reset: a command is waiting
    HANDLE done_event;     // manual reset: no command pending
    int32_t command;
    int32_t thread_ended;
    int32_t open_failed;
    char path[260];
    uint8_t* read_buffer;
    uint32_t read_position;
    uint32_t read_size;  // bytes still to read; once read, the bytes delivered
    uint32_t seek_position;
    uint8_t* cache;
    uint32_t cache_file_position;
    uint32_t cache_fill;
};

// The third argument is accepted and ignored, as callers of the file table pass one. A file of
// 4 GiB or more does not fit the 32-bit size and fails like a missing one.
PrimFileRecord* PrimFileOpen(const char* path, int cache, int ignored, int async);
int PrimFileClose(PrimFileRecord* file);
// The position's 32 bits, negative from 2 GiB up.
int PrimFileTell(PrimFileRecord* file);
// From the start (origin 0) the offset is taken as the unsigned position, so what
// PrimFileTell gave leads back to it; origins 1 and 2 add it signed. A target outside
// 0 .. 4 GiB - 1 fails with -1 and leaves the position.
int PrimFileSeek(PrimFileRecord* file, int offset, int origin);
// Whole elements delivered; an asynchronous read returns those it asked for, before they arrive.
uint32_t PrimFileRead(void* buffer, uint32_t element_size, uint32_t count, PrimFileRecord* file);
int PrimFileEof(PrimFileRecord* file);
int PrimFileIdleCheck(PrimFileRecord* file);
int PrimSetCurrentDir(const char* path);
int PrimGetCurrentDir(char* buffer);
// INVALID_HANDLE_VALUE when nothing matches.
HANDLE PrimFindFirst(const char* pattern, FileFindRecord* record);
int PrimFindNext(HANDLE find, FileFindRecord* record);
int PrimFindClose(HANDLE find);

void FillFindRecord(const WIN32_FIND_DATAA* data, FileFindRecord* record);
void FileTimeToDateRecord(const FILETIME* time, DateRecord* date);

// A new, empty temporary file opened for writing; its full name goes to `name` (260 bytes)
// when given. Null on failure. The caller closes and deletes it.
HANDLE CreateTempFile(char* name);
