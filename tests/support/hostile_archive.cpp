#include "tests/support/hostile_archive.h"

#include "library/system/archive_format.h"
#include "library/system/archive_writer.h"

namespace doriz_test {

namespace {

constexpr uint8_t kEscape = 0xFF;
constexpr uint32_t kLongestMatch = 8195;

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return value;
}

std::vector<uint8_t> LzBomb(uint32_t decoded_size) {
    std::vector<uint8_t> lz(kArchiveLzHeaderSize, 0);
    lz[8] = kEscape;
    // One literal to repeat, then matches at distance 1 (at least 4 bytes each), then literals.
    uint32_t left = decoded_size;
    if (left > 0) {
        lz.push_back(0);
        --left;
    }
    while (left >= 4) {
        uint32_t length = left < kLongestMatch ? left : kLongestMatch;
        if (left - length < 4 && left != length) length -= 4;
        uint32_t code = length - 4;
        lz.insert(lz.end(), {kEscape, static_cast<uint8_t>(((code & 31) << 3) | 4),
                             static_cast<uint8_t>(code >> 5), 0});
        left -= length;
    }
    lz.insert(lz.end(), left, 0);
    Put32(lz, 0, decoded_size);
    Put32(lz, 4, static_cast<uint32_t>(lz.size()));
    return lz;
}

// Runs `patch` on every file record of an archive made by the writer, with the archive
// unscrambled while it runs.
template <class Patch>
void PatchFileRecords(std::vector<uint8_t>& archive, Patch patch) {
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    XorArchiveData(static_cast<uint32_t>(archive.size()), archive.data(), 0, key);
    const uint32_t table = Get32(archive, 12);
    const uint32_t files = table + Get32(archive, 16);
    const uint32_t directories = table + Get32(archive, 20);
    // The root's own record comes first and stays as it is.
    for (uint32_t at = files + kDxaFileRecordSizeV2; at + kDxaFileRecordSizeV2 <= directories;
         at += kDxaFileRecordSizeV2) {
        patch(at, (Get32(archive, at + 4) & kDxaDirectoryAttribute) != 0);
    }
    XorArchiveData(static_cast<uint32_t>(archive.size()), archive.data(), 0, key);
}

}  // namespace

std::vector<uint8_t> LzBombArchive(const std::string& name, uint32_t decoded_size) {
    // Written stored, then its record is turned into a compressed one of the bomb's size.
    const std::vector<uint8_t> lz = LzBomb(decoded_size);
    ArchiveWriterEntry member;
    member.name = name;
    member.data = lz;
    ArchiveWriteOptions options;
    options.compress = false;
    std::vector<uint8_t> archive = BuildArchive({member}, options);
    PatchFileRecords(archive, [&](uint32_t at, bool is_directory) {
        if (is_directory) return;
        Put32(archive, at + 36, decoded_size);
        Put32(archive, at + 40, static_cast<uint32_t>(lz.size()));
    });
    return archive;
}

std::vector<uint8_t> DirectoryLoopArchive(int directories) {
    std::vector<ArchiveWriterEntry> root;
    for (int i = 0; i < directories; ++i) {
        ArchiveWriterEntry folder;
        folder.name = "d" + std::to_string(i);
        folder.is_directory = true;
        root.push_back(folder);
    }
    ArchiveWriterEntry file;
    file.name = "x.txt";
    file.data = {'l', 'o', 'o', 'p'};
    root.push_back(file);
    std::vector<uint8_t> archive = BuildArchive(root, ArchiveWriteOptions{});
    // A folder's record names its directory record: the root's is at 0.
    PatchFileRecords(archive, [&](uint32_t at, bool is_directory) {
        if (is_directory) Put32(archive, at + 32, 0);
    });
    return archive;
}

}  // namespace doriz_test
