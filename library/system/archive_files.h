// The archive-aware file layer, the default file set: a path such as cg\menu_top_a.img is
// read from CG.DXA beside it when that archive exists, else from the plain file.
#pragma once

#include <cstdint>

#include "library/system/archive_format.h"
#include "library/system/file_functions.h"

constexpr int kMaxOpenArchives = 512;
constexpr int kMaxArchiveOpenFiles = 512;
constexpr uint32_t kArchiveFileHandleTag = 0xF0000000u;
// A compressed member recorded as larger fails to open: a few bytes of LZ codes can claim
// gigabytes. Far above any picture the picture limits allow, or any sound a game ships.
constexpr uint32_t kMaxArchiveMemberBytes = uint32_t{256} << 20;

struct ArchiveSlot {
    int32_t references;
    ArchiveState state;
    char path[256];
};

struct ArchiveStream {
    ArchiveState* archive;
    DxaFileRecord record;
    uint8_t* decoded;  // compressed members
    uint8_t* raw;      // compressed bytes while they load
    int32_t eof;
    uint32_t position;
    int32_t async;
    int32_t async_state;  // 0 idle, 1 loading compressed bytes, 2 loading stored bytes
    uint32_t load_offset;
    uint8_t* load_destination;
    uint32_t load_size;
};

struct ArchiveOpenFile {
    int32_t in_archive;
    PrimFileRecord* plain;
    int32_t slot;
    ArchiveStream stream;
};

struct ArchiveFindState {
    ArchiveState* archive;
    char pattern[260];
    uint32_t directory;  // offset in the directory table
    int32_t index;
};

struct ArchiveFindHandle {
    int32_t in_archive;
    int32_t slot;
    HANDLE plain;
    ArchiveFindState* find;
};

// Library settings with no setter; the defaults are what the layer uses.
struct ArchiveLayerSettings {
    char extension[64];
    int32_t extension_length;
    int32_t plain_first;
    const char* key_string;
};
extern ArchiveLayerSettings g_ArchiveSettings;

// The archive-aware file set.
FileHandleWord ArchiveFileOpen(const char* path, int cache, int ignored, int async);
int ArchiveFileClose(FileHandleWord handle);
// The files the set holds open.
int ArchiveOpenFileCount();
int ArchiveFileTell(FileHandleWord handle);
int ArchiveFileSeek(FileHandleWord handle, int offset, int origin);
uint32_t ArchiveFileRead(void* buffer, uint32_t element_size, uint32_t count,
                         FileHandleWord handle);
int ArchiveFileEof(FileHandleWord handle);
int ArchiveFileIdleCheck(FileHandleWord handle);
int ArchiveSetCurrentDir(const char* path);
int ArchiveGetCurrentDir(char* buffer);
FindHandleWord ArchiveFindFirst(const char* pattern, FileFindRecord* record);
int ArchiveFindNext(FindHandleWord find, FileFindRecord* record);
int ArchiveFindClose(FindHandleWord find);

// Member streams.
int ArchiveStreamOpen(ArchiveStream* stream, ArchiveState* archive, const char* path, int async);
uint32_t ArchiveStreamRead(ArchiveStream* stream, void* buffer, uint32_t count);
int ArchiveStreamSeek(ArchiveStream* stream, int offset, int origin);
int ArchiveStreamTell(ArchiveStream* stream);
int ArchiveStreamEof(ArchiveStream* stream);
int ArchiveStreamPoll(ArchiveStream* stream);
int ArchiveStreamClose(ArchiveStream* stream);

// The archive table.
int OpenArchiveByPath(int preferred_slot, const char* path, int on_memory, int async);
void CloseUnusedArchives();
int TerminateArchives();
// The slot's archive, or null for a free slot (tests and the movie code look inside).
ArchiveSlot* GetArchiveSlot(int slot);

// Paths. `out` takes kArchivePathCapacity bytes; -1 when the result would not fit.
constexpr int kArchivePathCapacity = 1024;
int ConvertToUpperFullPath(const char* path, char* out);
// -1 when no leading directory of the path is an archive.
int ResolveArchivePath(const char* path, int* slot, char* archive_path, char* member_path);
// Splits at the last "\", "/" or ":" into the directory (with its separator) and the name.
void SplitArchivePath(const char* path, char* directory, char* name, int32_t char_set);
int MatchWildcard(const char* name, const char* pattern, int32_t char_set);

ArchiveFindState* FindArchiveFirst(ArchiveState* archive, const char* path, FileFindRecord* record);
int FindArchiveNext(ArchiveFindState* find, FileFindRecord* record);
