// DXA archives: one file holding a directory tree of members, each stored or compressed with
// the library's LZ format, every byte scrambled with a 12-byte key. The library only reads
// them; the writer (archive_writer.h) shares the key definition below.
//
// Every offset and count read from an archive is outside input: the readers check each one
// against the block it points into and fail (-1 / null) rather than read past it.
#pragma once

#include <cstdint>

#include "library/system/file_primitives.h"

constexpr uint16_t kDxaMagic = 0x5844;  // "DX"
constexpr uint16_t kDxaMaxVersion = 4;
constexpr uint32_t kDxaKeySize = 12;
constexpr uint32_t kDxaHeaderSizeV0 = 24;
constexpr uint32_t kDxaHeaderSizeV4 = 28;
constexpr uint32_t kDxaFileRecordSizeV0 = 40;
constexpr uint32_t kDxaFileRecordSizeV2 = 44;
constexpr uint32_t kDxaDirectoryRecordSize = 16;
constexpr uint32_t kDxaNoParent = 0xFFFFFFFFu;
constexpr uint32_t kDxaStored = 0xFFFFFFFFu;  // compressed size of a stored member
constexpr uint32_t kDxaDirectoryAttribute = 0x10;
constexpr uint32_t kArchiveLzHeaderSize = 9;
constexpr uint32_t kArchiveLzError = 0xFFFFFFFFu;

// The implementer's keys. The default key: every position starts from the default byte (or
// the key string) and goes through its own reversible operation. The alternative key, tried
// when the first does not give the magic: 12 copies of one byte.
constexpr uint8_t kArchiveDefaultKeyByte = 0xA7;
constexpr uint8_t kArchiveAlternativeKeyByte = 0x5C;

struct DxaHeader {
    uint16_t magic;
    uint16_t version;
    uint32_t table_size;
    uint32_t data_offset;
    uint32_t table_offset;
    uint32_t file_table_offset;
    uint32_t directory_table_offset;
    uint32_t code_page;  // version 4 only, else 0
};

// A file record as read out of the table (records in the table are unaligned and 40 or 44
// bytes by version; LoadDxaFileRecord reads one).
struct DxaFileRecord {
    uint32_t name_offset;
    uint32_t attributes;
    uint64_t creation_time;
    uint64_t last_access_time;
    uint64_t last_write_time;
    uint32_t data_offset;
    uint32_t data_size;
    uint32_t compressed_size;  // kDxaStored before version 2
};

struct DxaDirectoryRecord {
    uint32_t file_record_offset;
    uint32_t parent_offset;  // kDxaNoParent for the root
    uint32_t file_count;
    uint32_t first_file_offset;
};

constexpr int kArchiveNameCapacity = 1024;

// The lookup key of one path component.
struct ArchiveName {
    char name[kArchiveNameCapacity];
    uint16_t check;
    uint16_t length;  // in 4-byte units
};

struct ArchiveState {
    DxaHeader header;
    int32_t char_set;
    PrimFileRecord* file;  // file mode
    uint8_t* image;        // memory modes
    uint8_t* table_block;
    uint8_t* file_table;
    uint8_t* directory_table;
    uint8_t* name_table;
    uint32_t current_directory;  // offset in the directory table
    uint8_t key[kDxaKeySize];
    int32_t on_memory;
    int32_t caller_image;
    uint32_t image_size;
    int32_t async_load;
    PrimFileRecord* load_file;
    uint32_t file_size;  // of the archive file (file mode) or the image
};

void MakeArchiveKey(const char* key_string, uint8_t key[kDxaKeySize]);
void XorArchiveData(uint32_t count, void* buffer, uint32_t file_offset,
                    const uint8_t key[kDxaKeySize]);
// One all-or-nothing read at `position` (-1: the current one), unscrambled. 0 or -1.
int ReadArchiveData(int64_t position, void* buffer, uint32_t count, const uint8_t key[kDxaKeySize],
                    PrimFileRecord* file);

int ClearArchiveState(ArchiveState* state);
// The image is unscrambled in place and scrambled again by CloseArchive.
int OpenArchiveMem(ArchiveState* state, void* image, uint32_t image_size, const char* key_string);
int OpenArchiveOnMemory(ArchiveState* state, const char* path, const char* key_string, int async);
int OpenArchiveFile(ArchiveState* state, const char* path, const char* key_string);
int CompleteArchiveLoad(ArchiveState* state);
int CloseArchive(ArchiveState* state);
int ReleaseArchiveState(ArchiveState* state);
void* GetArchiveImage(ArchiveState* state);

// Normalises one component (up to its end, "\" or "/"); the byte count goes to `length`.
// -1 when the component does not fit the name buffer.
int NormalizeArchiveName(const ArchiveState* state, const char* name, int* length,
                         ArchiveName* out);
int ChangeArchiveDir(ArchiveState* state, const ArchiveName* name);
int ChangeArchiveDirPath(ArchiveState* state, const char* path, int restore, ArchiveName* last);
// The member's record in the file table, or null; the current directory is unchanged.
const uint8_t* FindArchiveFileRecord(ArchiveState* state, const char* path);
// Reads a record found in the table; false when it lies outside the table.
bool LoadDxaFileRecord(const ArchiveState* state, const uint8_t* record, DxaFileRecord* out);
// Copies the record's name as written (or its upper-cased copy) into `out` of `out_size`
// bytes; -1 when the name entry lies outside the table.
int CopyArchiveRecordName(const ArchiveState* state, const DxaFileRecord& record, bool upper_case,
                          char* out, uint32_t out_size);
int LocateArchiveFile(ArchiveState* state, const char* path, uint32_t* position, uint32_t* size);

// Decodes LZ data of `source_size` bytes into `destination` (capacity `destination_size`).
// Returns the decoded size; with no destination, only the header's decoded size.
// kArchiveLzError for data that is cut short, overruns the destination or reaches back
// before its start.
uint32_t DecodeArchiveLz(const void* source, uint32_t source_size, void* destination,
                         uint32_t destination_size);
