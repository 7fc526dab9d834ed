// The archive reader on outside bytes: open the input as an archive held in memory and as an
// archive file, then list every directory and read every member through its stream.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/live_blocks.h"
#include "library/system/archive_files.h"
#include "library/system/memory.h"

namespace {

constexpr int kMaxDepth = 6;
constexpr int kMaxEntries = 64;

void ReadMember(ArchiveState* archive, const std::string& path) {
    ArchiveStream stream;
    if (ArchiveStreamOpen(&stream, archive, path.c_str(), 0) != 0) return;
    uint8_t buffer[512];
    int rounds = 0;
    while (ArchiveStreamRead(&stream, buffer, sizeof(buffer)) > 0 && ++rounds < 64) {
    }
    ArchiveStreamSeek(&stream, -7, 2);
    ArchiveStreamRead(&stream, buffer, 13);
    ArchiveStreamEof(&stream);
    ArchiveStreamSeek(&stream, 3, 0);
    ArchiveStreamRead(&stream, buffer, 5);
    ArchiveStreamClose(&stream);
}

// Directory records may point back at their ancestors, or many entries at one directory:
// each directory is listed once, whatever the number of names that lead to it.
class Walker {
  public:
    explicit Walker(ArchiveState* archive) : archive_(archive) {}

    void Walk(const std::string& directory, int depth) {
        if (depth > kMaxDepth) return;
        FileFindRecord record;
        ArchiveFindState* find = FindArchiveFirst(archive_, (directory + "*").c_str(), &record);
        if (find == nullptr) return;
        if (!visited_.insert(find->directory).second) {
            FreeMemory(find);
            return;
        }
        std::vector<FileFindRecord> entries{record};
        while (entries.size() < kMaxEntries && FindArchiveNext(find, &record) == 0) {
            ++find->index;
            entries.push_back(record);
        }
        FreeMemory(find);
        for (const FileFindRecord& entry : entries) {
            std::string name = entry.name;
            if (name == "." || name == "..") continue;
            if (entry.is_directory) {
                Walk(directory + name + "\\", depth + 1);
            } else {
                ReadMember(directory + name);
            }
        }
    }

  private:
    void ReadMember(const std::string& path) { ::ReadMember(archive_, path); }

    ArchiveState* archive_;
    std::set<uint32_t> visited_;
};

void WalkArchive(ArchiveState* archive) {
    Walker(archive).Walk("", 0);
}

std::string TempPath() {
    char name[64];
    std::snprintf(name, sizeof(name), "/tmp/fuzz_archive_%d.dxa", static_cast<int>(getpid()));
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    LiveBlockCheck check;
    std::vector<uint8_t> image(data, data + size);
    ArchiveState archive;
    ClearArchiveState(&archive);
    if (OpenArchiveMem(&archive, image.data(), static_cast<uint32_t>(size), nullptr) != 0) return 0;
    WalkArchive(&archive);
    CloseArchive(&archive);

    // The same bytes as a file, read through a file access thread; a thread per input is
    // slow, so only every fourth size takes this road.
    if ((size & 3) != 0) return 0;
    static const std::string path = TempPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    if (OpenArchiveFile(&archive, ("Z:" + path).c_str(), nullptr) == 0) {
        WalkArchive(&archive);
        CloseArchive(&archive);
    }
    unlink(path.c_str());
    return 0;
}
