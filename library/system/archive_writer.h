// Writes DXA archives: a tree of members, stored or compressed, under the same keys the
// reader builds. tools/dxa_pack packs a folder with it; tests build archives with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveWriterEntry {
    std::string name;  // as the archive stores it (CP932 bytes)
    bool is_directory = false;
    std::vector<uint8_t> data;
    uint64_t creation_time = 0;  // FILETIME values
    uint64_t last_access_time = 0;
    uint64_t last_write_time = 0;
    std::vector<ArchiveWriterEntry> children;
};

struct ArchiveWriteOptions {
    int version = 4;  // 0 to 4; below 2 every member is stored
    bool compress = true;
    uint32_t code_page = 932;  // written by version 4 only
    bool alternative_key = false;
    const char* key_string = nullptr;  // with the default key only
    // The finished (scrambled) archive LZ-compressed as a whole, for images embedded in a
    // program: the reader decodes it and then opens the result in memory.
    bool compress_whole = false;
};

// The whole archive file for a root directory's entries.
std::vector<uint8_t> BuildArchive(const std::vector<ArchiveWriterEntry>& root,
                                  const ArchiveWriteOptions& options);

// Encodes `size` bytes in the library's LZ format (header included).
std::vector<uint8_t> EncodeArchiveLz(const uint8_t* data, size_t size);

// Reads a folder into entries: names converted from UTF-8 to CP932, times from the disk,
// children in name order. False with `error` set when a name cannot be converted or a file
// cannot be read.
bool ReadArchiveFolder(const std::string& folder, std::vector<ArchiveWriterEntry>* entries,
                       std::string* error);

// Packs `folder` into the archive file `archive_path`.
bool PackArchiveFolder(const std::string& folder, const std::string& archive_path,
                       const ArchiveWriteOptions& options, std::string* error);
