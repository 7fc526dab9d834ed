/*
 * Builds DXA archives in memory and packs folders from disk into them. PackArchiveFolder reads a
 * folder into a tree of entries, BuildArchive turns the tree into an archive, and the resulting
 * bytes are written out. BuildArchive grows the name, file and directory tables and the data area
 * separately, joins them behind the header and scrambles the result as the last step before any
 * whole-archive compression. Names, record layouts and LZ codes must match what the reader
 * expects, so a change to them here needs the same change there.
 */
#include "library/system/archive_writer.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "library/system/archive_format.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
// Overwrites four bytes that are already there, for values known only after their place was
// written.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lead bytes as the reader sees them for the archive's code page.
bool IsLeadFor(uint32_t code_page, int version, uint8_t c) {
    // Below version 4 the code page is not stored in the archive, so the option is ignored and the
    // two lead byte ranges below apply.
    bool any_high = version >= 4 && (code_page == 936 || code_page == 949 || code_page == 950);
    if (any_high) return c >= 0x80;
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Collects name entries as the reader's NameEntry expects them: length in 4-byte units, check
// value, upper-cased copy, copy as written.
struct NameTableWriter {
    std::vector<uint8_t> bytes;
    uint32_t code_page;
    int version;

    // Upper-casing, padding and check sum must agree with NormalizeArchiveName, or lookups would
    // miss the entry. "ab.c" is padded to 8 bytes, giving length 2, check 65 + 66 + 46 + 67 = 244
    // and an entry of 4 + 2 * 8 = 20 bytes. The offset returned counts from the start of the name
    // table; equal names get an entry each.
    uint32_t Add(const std::string& name) {
        std::string upper = name;
        uint16_t check = 0;
        for (size_t i = 0; i < upper.size(); ++i) {
            auto c = static_cast<uint8_t>(upper[i]);
            if (IsLeadFor(code_page, version, c) && i + 1 < upper.size()) {
                check = static_cast<uint16_t>(check + c + static_cast<uint8_t>(upper[i + 1]));
                ++i;
                continue;
            }
            if (c >= 'a' && c <= 'z') upper[i] = static_cast<char>(c - 32);
            check = static_cast<uint16_t>(check + static_cast<uint8_t>(upper[i]));
        }
        uint32_t padded = static_cast<uint32_t>((name.size() + 4) & ~size_t{3});
        uint32_t offset = static_cast<uint32_t>(bytes.size());
        Put16(bytes, static_cast<uint16_t>(padded / 4));
        Put16(bytes, check);
        for (const std::string* text : std::array<const std::string*, 2>{&upper, &name}) {
            bytes.insert(bytes.end(), text->begin(), text->end());
            bytes.insert(bytes.end(), padded - text->size(), 0);
        }
        return offset;
    }
};

// A directory whose record is reserved but whose children are not yet written. `children` points
// into the caller's tree, which must stay unchanged while the archive is built.
struct PendingDirectory {
    const std::vector<ArchiveWriterEntry>* children;
    uint32_t directory_offset;
    uint32_t file_record_offset;
    uint32_t parent_offset;
};

}  // namespace

// Encodes greedily: at each position it takes the longest earlier match found, or else writes a
// literal. Eight times 'a' becomes the 9-byte header, one literal 'a', and a match of length 7 at
// distance 1, which takes three more bytes. Empty input gives just the header.
std::vector<uint8_t> EncodeArchiveLz(const uint8_t* data, size_t size) {
    // The rarest byte escapes, so literals seldom need doubling.
    std::array<size_t, 256> counts{};
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    uint8_t escape =
        static_cast<uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
    std::vector<uint8_t> out;
    out.reserve(size / 2 + 16);
    Put32(out, static_cast<uint32_t>(size));
    // Holds the place of the encoded size, which is set at the end.
    Put32(out, 0);
    out.push_back(escape);

    // The limits come from the code format. The longest match is 31 + 255 * 32 + 4 = 8195, and
    // distance minus one must fit in three bytes.
    constexpr uint32_t kMinMatch = 4, kMaxMatch = 8195, kMaxDistance = 1u << 24;
    constexpr int kChainLimit = 64;
    // Twice as many heads as positions, up to 65536: small members cost a small table.
    const int hash_bits = std::clamp(static_cast<int>(std::bit_width(size)) + 1, 8, 16);
    std::vector<int64_t> head(size_t{1} << hash_bits, -1);
    // `head` holds the newest position for each hash, and `previous` links each position to the
    // next older one with the same hash; -1 ends a chain.
    std::vector<int64_t> previous(size, -1);
    auto hash = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, data + i, 4);
        return (v * 2654435761u) >> (32 - hash_bits);
    };
    auto insert = [&](size_t i) {
        // The hash reads four bytes, so the last three positions cannot be entered.
        if (i + kMinMatch > size) return;
        uint32_t h = hash(i);
        previous[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    };
    size_t i = 0;
    while (i < size) {
        uint32_t best_length = 0, best_distance = 0;
        if (i + kMinMatch <= size) {
            int64_t candidate = head[hash(i)];
            size_t limit = std::min<size_t>(kMaxMatch, size - i);
            // A chain runs from the newest position to older ones, so distances only grow and the
            // first one too far ends the search. The chain limit bounds the time spent on
            // repetitive data.
            for (int chain = 0; candidate >= 0 && chain < kChainLimit;
                 ++chain, candidate = previous[candidate]) {
                size_t distance = i - static_cast<size_t>(candidate);
                if (distance > kMaxDistance) break;
                uint32_t length = 0;
                while (length < limit && data[candidate + length] == data[i + length]) ++length;
                // Strictly longer, so among equal lengths the nearest match wins, which never
                // needs more distance bytes.
                if (length > best_length) {
                    best_length = length;
                    best_distance = static_cast<uint32_t>(distance);
                    if (length == limit) break;
                }
            }
        }
        if (best_length >= kMinMatch) {
            uint32_t v = best_length - kMinMatch;
            uint32_t d = best_distance - 1;
            uint32_t distance_bytes = d < 0x100 ? 1 : d < 0x10000 ? 2 : 3;
            // Bits 3 to 7 hold the low five bits of the length, bit 2 announces an extra length
            // byte, and bits 0 and 1 count the distance bytes less one. Length 100 at distance 300
            // gives v = 96 and d = 299, hence code 0 + 4 + 1 = 5, extra byte 3 and two distance
            // bytes.
            uint32_t code = ((v & 0x1F) << 3) | (v > 0x1F ? 4u : 0u) | (distance_bytes - 1);
            // Skips the escape value, which after an escape means a literal. The largest code is
            // 254, so the result still fits in a byte.
            if (code >= escape) ++code;
            out.push_back(escape);
            out.push_back(static_cast<uint8_t>(code));
            if (v > 0x1F) out.push_back(static_cast<uint8_t>(v >> 5));
            for (uint32_t b = 0; b < distance_bytes; ++b)
                out.push_back(static_cast<uint8_t>(d >> (8 * b)));
            // Positions inside the match are entered too, so that later data can match from the
            // middle of it.
            for (uint32_t k = 0; k < best_length; ++k) insert(i + k);
            i += best_length;
        } else {
            out.push_back(data[i]);
            if (data[i] == escape) out.push_back(escape);
            insert(i);
            ++i;
        }
    }
    Set32(out, 4, static_cast<uint32_t>(out.size()));
    return out;
}

// Writes header, data area and table block in that order. Offsets in the tables are relative to
// their own table or to the data area, so the parts can grow independently until they are joined.
std::vector<uint8_t> BuildArchive(const std::vector<ArchiveWriterEntry>& root,
                                  const ArchiveWriteOptions& options) {
    const int version = std::clamp(options.version, 0, 4);
    const uint32_t header_size = version >= 4 ? kDxaHeaderSizeV4 : kDxaHeaderSizeV0;

    NameTableWriter names{{}, options.code_page, version};
    std::vector<uint8_t> files, directories, data;

    // Appends one record and returns its offset in the file table; a null entry stands for the
    // root. For a directory, `data_offset` is its offset in the directory table, which
    // ChangeArchiveDir follows. The data size starts as 0 and the compressed size as stored, both
    // to be patched for files.
    auto add_record = [&](const ArchiveWriterEntry* entry, uint32_t data_offset) {
        uint32_t offset = static_cast<uint32_t>(files.size());
        Put32(files, names.Add(entry ? entry->name : std::string()));
        Put32(files, entry && !entry->is_directory ? 0x20u : kDxaDirectoryAttribute);
        Put64(files, entry ? entry->creation_time : 0);
        Put64(files, entry ? entry->last_access_time : 0);
        Put64(files, entry ? entry->last_write_time : 0);
        Put32(files, data_offset);
        Put32(files, 0);
        if (version >= 2) Put32(files, kDxaStored);
        return offset;
    };

    // Directories are laid out breadth first: each one's records follow each other.
    uint32_t next_directory = 0;
    auto reserve_directory = [&]() {
        uint32_t offset = next_directory;
        next_directory += kDxaDirectoryRecordSize;
        // The new record is only zeros for now; it is filled when the directory's turn comes in
        // the queue.
        directories.resize(next_directory);
        return offset;
    };
    std::vector<PendingDirectory> queue;
    uint32_t root_directory = reserve_directory();
    // The root's own record comes first in the file table, with an empty name, and belongs to no
    // directory's range of children.
    queue.push_back({&root, root_directory, add_record(nullptr, root_directory), kDxaNoParent});
    for (size_t q = 0; q < queue.size(); ++q) {
        // A copy, because push_back below may move the queue's elements.
        PendingDirectory current = queue[q];
        uint32_t first = static_cast<uint32_t>(files.size());
        for (const ArchiveWriterEntry& entry : *current.children) {
            if (entry.is_directory) {
                uint32_t directory = reserve_directory();
                uint32_t record = add_record(&entry, directory);
                // Only queued, not written now: its children's records would otherwise split the
                // current directory's run, which the reader steps through by index from
                // first_file_offset.
                queue.push_back({&entry.children, directory, record, current.directory_offset});
                continue;
            }
            uint32_t record = add_record(&entry, static_cast<uint32_t>(data.size()));
            std::vector<uint8_t> packed;
            if (version >= 2 && options.compress && !entry.data.empty())
                packed = EncodeArchiveLz(entry.data.data(), entry.data.size());
            // Data that does not shrink is stored as it is, and its record keeps kDxaStored.
            bool compressed = !packed.empty() && packed.size() < entry.data.size();
            Set32(files, record + 36, static_cast<uint32_t>(entry.data.size()));
            if (compressed) {
                // Reached only from version 2 on, where the record has this field; in a 40-byte
                // record the offset would lie past its end.
                Set32(files, record + 40, static_cast<uint32_t>(packed.size()));
                data.insert(data.end(), packed.begin(), packed.end());
            } else {
                data.insert(data.end(), entry.data.begin(), entry.data.end());
            }
        }
        size_t at = current.directory_offset;
        Set32(directories, at, current.file_record_offset);
        Set32(directories, at + 4, current.parent_offset);
        Set32(directories, at + 8, static_cast<uint32_t>(current.children->size()));
        Set32(directories, at + 12, first);
    }

    std::vector<uint8_t> table;
    // Names must come first: the header has no offset for them and the reader takes the start of
    // the table block.
    table.insert(table.end(), names.bytes.begin(), names.bytes.end());
    uint32_t file_table_offset = static_cast<uint32_t>(table.size());
    table.insert(table.end(), files.begin(), files.end());
    uint32_t directory_table_offset = static_cast<uint32_t>(table.size());
    table.insert(table.end(), directories.begin(), directories.end());

    std::vector<uint8_t> out;
    Put16(out, kDxaMagic);
    Put16(out, static_cast<uint16_t>(version));
    Put32(out, static_cast<uint32_t>(table.size()));
    Put32(out, header_size);  // data area right after the header
    Put32(out, header_size + static_cast<uint32_t>(data.size()));
    Put32(out, file_table_offset);
    Put32(out, directory_table_offset);
    if (version >= 4) Put32(out, options.code_page);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), table.begin(), table.end());

    uint8_t key[kDxaKeySize];
    if (options.alternative_key)
        std::memset(key, kArchiveAlternativeKeyByte, sizeof(key));
    else
        MakeArchiveKey(options.key_string, key);
    // Scrambled in one pass from offset 0, so each byte's key position is its offset in the
    // archive, as ReadArchiveData computes it.
    XorArchiveData(static_cast<uint32_t>(out.size()), out.data(), 0, key);
    // The result then begins with an LZ header, so it must go through DecodeArchiveLz before an
    // open function can find the magic.
    if (options.compress_whole) return EncodeArchiveLz(out.data(), out.size());
    return out;
}

namespace {

// Returns false when iconv reports an error or leaves input unconverted; `out` is then untouched.
bool Utf8ToCp932Name(const std::string& utf8, std::string* out) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* dst = result.data();
    size_t out_left = result.size();
    size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || in_left != 0) return false;
    // iconv lowers out_left by what it wrote, so this trims the buffer to the converted bytes.
    result.resize(result.size() - out_left);
    *out = std::move(result);
    return true;
}

// Converts Unix time to Windows file time, which counts 100-nanosecond steps from 1601 instead of
// seconds from 1970. Unix time 0 becomes 116444736000000000.
uint64_t ToFileTime(const struct timespec& t) {
    return (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

}  // namespace

// Reads the folder and its subfolders, with file contents, into `entries`. The first failure sets
// `error` and stops everything; `entries` may then hold part of the folder.
bool ReadArchiveFolder(const std::string& folder, std::vector<ArchiveWriterEntry>* entries,
                       std::string* error) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = folder + ": cannot open the folder";
        return false;
    }
    // Names are gathered and the folder closed before any recursion, so deep trees do not hold one
    // open handle per level.
    std::vector<std::string> names;
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& utf8 : names) {
        std::string path = folder + "/" + utf8;
        ArchiveWriterEntry entry;
        if (!Utf8ToCp932Name(utf8, &entry.name)) {
            *error = path + ": name has no CP932 form";
            return false;
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            *error = path + ": cannot read";
            return false;
        }
        // stat gives no creation time through the fields used here, so the modification time
        // stands in for it.
        entry.creation_time = ToFileTime(st.st_mtim);
        entry.last_access_time = ToFileTime(st.st_atim);
        entry.last_write_time = ToFileTime(st.st_mtim);
        if (S_ISDIR(st.st_mode)) {
            entry.is_directory = true;
            if (!ReadArchiveFolder(path, &entry.children, error)) return false;
        } else {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                *error = path + ": cannot read";
                return false;
            }
            entry.data.assign(std::istreambuf_iterator<char>(in), {});
        }
        entries->push_back(std::move(entry));
    }
    // readdir promises no order; sorting by the converted name makes the layout independent of it.
    // Each subfolder is sorted by its own call.
    std::sort(
        entries->begin(), entries->end(),
        [](const ArchiveWriterEntry& a, const ArchiveWriterEntry& b) { return a.name < b.name; });
    return true;
}

bool PackArchiveFolder(const std::string& folder, const std::string& archive_path,
                       const ArchiveWriteOptions& options, std::string* error) {
    std::vector<ArchiveWriterEntry> entries;
    // The whole archive is built before the output file is opened, so a failure in reading leaves
    // an existing archive as it was.
    if (!ReadArchiveFolder(folder, &entries, error)) return false;
    std::vector<uint8_t> bytes = BuildArchive(entries, options);
    std::ofstream out(archive_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open too: the stream is then already in a failed state and the write does
    // nothing.
    if (!out) {
        *error = archive_path + ": cannot write";
        return false;
    }
    return true;
}
