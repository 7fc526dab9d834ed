/*
 * Opens scrambled DXA archives and finds members in them, reading from a file, from an image
 * loaded whole, or from the caller's own image. Opening settles the key, reads the header, checks
 * that the table block fits and points the name, file and directory tables into it. Lookups then
 * go from directory record to file record to name entry, starting at the `current_directory` of
 * the shared ArchiveState. A loaded image stays scrambled until CompleteArchiveLoad finishes it,
 * so lookups and closing wait for that. A state must be zeroed before its first open.
 * DecodeArchiveLz stands apart and needs no state.
 */
#include "library/system/archive_format.h"

#include <cstring>

#include "library/system/base_helpers.h"
#include "library/system/memory.h"

namespace {

// Assembled byte by byte because table records are unaligned; the result is little-endian on any
// host.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    // Each byte is widened to unsigned before shifting: as an int, a byte of 0x80 or more shifted
    // by 24 would land in the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The stride between records in the file table. Using the wrong one would misread every record
// after a directory's first.
uint32_t FileRecordSize(const ArchiveState* state) {
    return state->header.version >= 2 ? kDxaFileRecordSizeV2 : kDxaFileRecordSizeV0;
}

// True when [offset, offset + size) lies inside the table block, relative to `base`.
bool InTable(const ArchiveState* state, uint64_t base, uint64_t offset, uint64_t size) {
    // The sum is done in 64 bits, so a 32-bit offset near 4 GiB cannot wrap round to a small value
    // and pass.
    return base + offset + size <= state->header.table_size;
}

bool LoadDirectory(const ArchiveState* state, uint32_t offset, DxaDirectoryRecord* out) {
    if (!InTable(state, state->header.directory_table_offset, offset, kDxaDirectoryRecordSize))
        return false;
    const uint8_t* p = state->directory_table + offset;
    out->file_record_offset = Le32(p);
    out->parent_offset = Le32(p + 4);
    out->file_count = Le32(p + 8);
    out->first_file_offset = Le32(p + 12);
    return true;
}

// The name entry at `offset` in the name table, checked to lie in the table; null if not.
const uint8_t* NameEntry(const ArchiveState* state, uint32_t offset, uint32_t* units) {
    // The four bytes of length and check value must be inside the table before the length can be
    // read from them.
    if (!InTable(state, 0, offset, 4)) return nullptr;
    const uint8_t* p = state->name_table + offset;
    uint32_t length = Le16(p);
    // An entry holds two copies of the name, each 4 * length bytes: upper-cased first, then as
    // written. A length of 2 therefore takes 4 + 16 = 20 bytes.
    if (!InTable(state, 0, offset, 4 + 8ull * length)) return nullptr;
    *units = length;
    return p;
}

// Compares length and check value first, which rejects most names cheaply, then the upper-cased
// copy, zero padding included. Because the lengths are equal by then, memcmp stays within the name
// buffer of `name` as well as within the checked entry.
bool NameMatches(const ArchiveState* state, const DxaFileRecord& record, const ArchiveName* name) {
    uint32_t units;
    const uint8_t* entry = NameEntry(state, record.name_offset, &units);
    if (entry == nullptr || units != name->length || Le16(entry + 2) != name->check) return false;
    return std::memcmp(entry + 4, name->name, 4u * units) == 0;
}

// The first record of directory `directory` with (or without) the directory attribute whose
// name matches.
const uint8_t* FindInDirectory(const ArchiveState* state, uint32_t directory,
                               const ArchiveName* name, bool want_directory, DxaFileRecord* found) {
    DxaDirectoryRecord dir;
    if (!LoadDirectory(state, directory, &dir)) return nullptr;
    uint32_t size = FileRecordSize(state);
    for (uint32_t i = 0; i < dir.file_count; ++i) {
        // Widened before multiplying, since file_count comes from the archive and i * size could
        // exceed 32 bits.
        uint64_t offset = dir.first_file_offset + static_cast<uint64_t>(i) * size;
        // A record outside the table ends the whole search as not found, so a huge file_count
        // cannot carry the loop past the table.
        if (!InTable(state, state->header.file_table_offset, offset, size)) return nullptr;
        const uint8_t* p = state->file_table + offset;
        DxaFileRecord record;
        // The result needs no test here: the same range was checked just above.
        LoadDxaFileRecord(state, p, &record);
        bool is_directory = (record.attributes & kDxaDirectoryAttribute) != 0;
        if (is_directory != want_directory || !NameMatches(state, record, name)) continue;
        if (found) *found = record;
        // The pointer goes into the table block, so it is valid only until the archive is closed.
        return p;
    }
    return nullptr;
}

// Gives up the rest of the time slice between polls; returns at once when no load is pending.
void WaitForLoad(ArchiveState* state) {
    while (!CompleteArchiveLoad(state)) Sleep(0);
}

// Finds the component end (double-byte aware): the offset of the terminating zero or
// separator.
uint32_t ComponentEnd(const char* text, int32_t char_set) {
    uint32_t i = 0;
    while (text[i] != '\0' && !IsSeparator(text[i])) {
        // A lead byte takes its trail byte along, because a trail byte may have the value of a
        // backslash (0x5C) and must not end the component. A lead byte right before the
        // terminating zero counts alone, so the zero is not skipped.
        if (IsMultiByteLead(text + i, char_set) && text[i + 1] != '\0')
            i += 2;
        else
            i += 1;
    }
    return i;
}

bool HasSeparator(const char* text, int32_t char_set) {
    return text[ComponentEnd(text, char_set)] != '\0';
}

// Maps the header's code page to the character set number that IsMultiByteLead takes. Archives
// below version 4 have no code page field; ReadHeader passes 0 for them, which gives 0 here.
int32_t CharSetOfCodePage(uint32_t code_page) {
    switch (code_page) {
        case 932:
            return 1;
        case 949:
            return 2;
        case 950:
            return 3;
        case 936:
            return 4;
        default:
            return 0;
    }
}

// Reads the header through `read` (offset, buffer, count -> 0 / -1) under the key, trying
// the alternative key when the first gives no magic. Fills the state's header and key.
template <class Reader>
int ReadHeader(ArchiveState* state, const char* key_string, Reader read) {
    uint8_t bytes[kDxaHeaderSizeV4];
    MakeArchiveKey(key_string, state->key);
    // The first 8 bytes are common to both header sizes and include the version, which decides how
    // many more to read: 16 below version 4, else 20.
    if (read(0, bytes, 8u, state->key) != 0) return -1;
    if (Le16(bytes) != kDxaMagic) {
        std::memset(state->key, kArchiveAlternativeKeyByte, kDxaKeySize);
        // The bytes are fetched again, not just unscrambled again, because the buffer has already
        // been XORed with the first key. The key left in the state is the one used for all later
        // data.
        if (read(0, bytes, 8u, state->key) != 0 || Le16(bytes) != kDxaMagic) return -1;
    }
    uint16_t version = Le16(bytes + 2);
    if (version > kDxaMaxVersion) return -1;
    uint32_t header_size = version >= 4 ? kDxaHeaderSizeV4 : kDxaHeaderSizeV0;
    if (read(8, bytes + 8, header_size - 8, state->key) != 0) return -1;
    DxaHeader& h = state->header;
    h.magic = kDxaMagic;
    h.version = version;
    h.table_size = Le32(bytes + 4);
    h.data_offset = Le32(bytes + 8);
    h.table_offset = Le32(bytes + 12);
    h.file_table_offset = Le32(bytes + 16);
    h.directory_table_offset = Le32(bytes + 20);
    // Below version 4 these four bytes were never read into the buffer, so they must not be looked
    // at.
    h.code_page = version >= 4 ? Le32(bytes + 24) : 0;
    state->char_set = CharSetOfCodePage(h.code_page);
    return 0;
}

// The table block must lie inside the archive and hold at least the root directory.
bool TableFits(const DxaHeader& h, uint64_t archive_size) {
    // Sums are 64-bit so that large offsets cannot wrap. The file table may be empty, but 16 bytes
    // must remain at the directory table offset: the root's record sits there, which is why a
    // current_directory of 0 can be loaded. Single records are checked later, as they are read.
    return static_cast<uint64_t>(h.table_offset) + h.table_size <= archive_size &&
           h.file_table_offset <= h.table_size &&
           static_cast<uint64_t>(h.directory_table_offset) + kDxaDirectoryRecordSize <=
               h.table_size;
}

// The name table has no offset of its own in the header; it begins the table block. The header
// must have passed TableFits before these pointers are formed.
void PointTables(ArchiveState* state, uint8_t* table_block) {
    state->table_block = table_block;
    state->name_table = table_block;
    state->file_table = table_block + state->header.file_table_offset;
    state->directory_table = table_block + state->header.directory_table_offset;
    state->current_directory = 0;
}

// Guards the open functions against overwriting handles and buffers that a state still owns. It
// reads the fields as they are, so a state that was never cleared gives a meaningless answer.
bool IsOpen(const ArchiveState* state) {
    return state->file != nullptr || state->image != nullptr || state->table_block != nullptr;
}

// Opens the file and reads header and table block; shared by both file-backed modes.
int OpenArchiveTables(ArchiveState* state, const char* path, const char* key_string) {
    PrimFileRecord* file = PrimFileOpen(path, 0, 1, 1);
    if (file == nullptr) return -1;
    state->file = file;
    state->file_size = file->size;
    auto read = [file](uint32_t offset, void* buffer, uint32_t count, const uint8_t* key) {
        return ReadArchiveData(offset, buffer, count, key, file);
    };
    // On failure the file is closed before the state is cleared, since clearing only zeroes the
    // pointer to it. The state then counts as closed and can be opened again.
    if (ReadHeader(state, key_string, read) != 0 || !TableFits(state->header, file->size)) {
        PrimFileClose(file);
        ClearArchiveState(state);
        return -1;
    }
    auto* table = static_cast<uint8_t*>(AllocMemory(state->header.table_size));
    if (table == nullptr || ReadArchiveData(state->header.table_offset, table,
                                            state->header.table_size, state->key, file) != 0) {
        if (table) FreeMemory(table);
        PrimFileClose(file);
        ClearArchiveState(state);
        return -1;
    }
    PointTables(state, table);
    return 0;
}

}  // namespace

int ReadArchiveData(int64_t position, void* buffer, uint32_t count, const uint8_t key[kDxaKeySize],
                    PrimFileRecord* file) {
    // Archive files are below 4 GiB; from the start PrimFileSeek takes the unsigned position.
    if (position > 0xFFFFFFFF) return -1;
    // A negative position skips the seek and reads on from where the file stands.
    if (position >= 0 &&
        PrimFileSeek(file, static_cast<int>(static_cast<uint32_t>(position)), 0) != 0)
        return -1;
    // Taken before the read moves the position: the key byte for a file byte is chosen by its
    // absolute offset modulo 12. A read starting at offset 28 begins with key byte 4.
    uint32_t start = static_cast<uint32_t>(PrimFileTell(file));
    if (count == 0) return 0;
    if (PrimFileRead(buffer, count, 1, file) != 1) return -1;
    while (!PrimFileIdleCheck(file)) Sleep(0);
    // An asynchronous read is counted before it runs: what arrived is known only now.
    if (file->async && file->read_size != count) return -1;
    XorArchiveData(count, buffer, start, key);
    return 0;
}

// Releases nothing, so files and buffers must be freed first. All zeros is the closed state, with
// the root as current directory.
int ClearArchiveState(ArchiveState* state) {
    std::memset(state, 0, sizeof(*state));
    return 0;
}

int OpenArchiveMem(ArchiveState* state, void* image, uint32_t image_size, const char* key_string) {
    if (IsOpen(state) || image == nullptr) return -1;
    auto* bytes = static_cast<uint8_t*>(image);
    // The header is tested on a copy: the caller's image is touched only once it is ours.
    auto read = [bytes, image_size](uint32_t offset, void* buffer, uint32_t count,
                                    const uint8_t* key) {
        if (static_cast<uint64_t>(offset) + count > image_size) return -1;
        std::memcpy(buffer, bytes + offset, count);
        XorArchiveData(count, buffer, offset, key);
        return 0;
    };
    if (ReadHeader(state, key_string, read) != 0 || !TableFits(state->header, image_size)) {
        ClearArchiveState(state);
        return -1;
    }
    // XOR undoes itself, so this pass from offset 0 unscrambles the image and the same pass in
    // CloseArchive restores it. The key must stay unchanged in between.
    XorArchiveData(image_size, bytes, 0, state->key);
    state->image = bytes;
    state->image_size = image_size;
    state->file_size = image_size;
    state->on_memory = 1;
    state->caller_image = 1;
    // The tables lie inside the caller's image here, so table_block must not be freed in this
    // mode.
    PointTables(state, bytes + state->header.table_offset);
    return 0;
}

// Reads the tables into a block of their own first, then starts reading the whole file into an
// image. With `async` set it returns while that read may still be running; CompleteArchiveLoad
// finishes the job.
int OpenArchiveOnMemory(ArchiveState* state, const char* path, const char* key_string, int async) {
    if (IsOpen(state)) return -1;
    if (OpenArchiveTables(state, path, key_string) != 0) return -1;
    PrimFileRecord* file = state->file;
    uint32_t size = file->size;
    auto* image = static_cast<uint8_t*>(AllocMemory(size ? size : 1));
    if (image == nullptr) {
        FreeMemory(state->table_block);
        PrimFileClose(file);
        ClearArchiveState(state);
        return -1;
    }
    PrimFileSeek(file, 0, 0);
    PrimFileRead(image, size, 1, file);
    // Ownership of the file passes to load_file. CloseArchive takes a non-null `file` to mean file
    // mode and would then not free the image.
    state->file = nullptr;
    state->load_file = file;
    state->async_load = 1;
    state->image = image;
    state->image_size = size;
    state->on_memory = 1;
    state->caller_image = 0;
    if (!async) WaitForLoad(state);
    return 0;
}

int OpenArchiveFile(ArchiveState* state, const char* path, const char* key_string) {
    if (IsOpen(state)) return -1;
    return OpenArchiveTables(state, path, key_string);
}

// Returns 1 when the image is ready and 0 while the read is still running. Unscrambling waits for
// the read to end, and clearing async_load makes it happen once: a second pass would scramble the
// image again.
int CompleteArchiveLoad(ArchiveState* state) {
    if (!state->async_load) return 1;
    if (!PrimFileIdleCheck(state->load_file)) return 0;
    PrimFileClose(state->load_file);
    state->load_file = nullptr;
    XorArchiveData(state->image_size, state->image, 0, state->key);
    state->async_load = 0;
    return 1;
}

int CloseArchive(ArchiveState* state) {
    // Without this wait the image could be freed while the read is still filling it, and load_file
    // would stay open.
    WaitForLoad(state);
    // Each mode owns different things: file mode the file and the table block, a loaded image both
    // image and table block, a caller's image neither. The last is scrambled again and handed
    // back. A state with nothing open is merely cleared.
    if (state->file) {
        PrimFileClose(state->file);
        if (state->table_block) FreeMemory(state->table_block);
    } else if (state->image && !state->caller_image) {
        FreeMemory(state->image);
        if (state->table_block) FreeMemory(state->table_block);
    } else if (state->image) {
        XorArchiveData(state->image_size, state->image, 0, state->key);
    }
    ClearArchiveState(state);
    return 0;
}

int ReleaseArchiveState(ArchiveState* state) {
    CloseArchive(state);
    return ClearArchiveState(state);
}

// Null in file mode. The image returned is unscrambled and still belongs to the state or to the
// caller who supplied it.
void* GetArchiveImage(ArchiveState* state) {
    WaitForLoad(state);
    return state->on_memory ? state->image : nullptr;
}

// Builds the key that NameMatches compares: ASCII letters upper-cased, zero padding to a multiple
// of four, and a 16-bit sum of the upper-cased bytes. "abc" becomes "ABC" plus one zero, with
// length 1 and check 65 + 66 + 67 = 198. On -1 the name is partly written and check and length are
// not set.
int NormalizeArchiveName(const ArchiveState* state, const char* name, int* length,
                         ArchiveName* out) {
    uint32_t n = 0;
    uint16_t check = 0;
    for (uint32_t i = 0; name[i] != '\0' && !IsSeparator(name[i]);) {
        uint32_t step = IsMultiByteLead(name + i, state->char_set) && name[i + 1] != '\0' ? 2 : 1;
        // Room for the bytes and at least one zero of padding.
        if (n + step + 1 > sizeof(out->name)) return -1;
        // Both bytes are kept as they are, since a trail byte may fall in the range 'a' to 'z'
        // without being a letter.
        if (step == 2) {
            out->name[n++] = name[i];
            out->name[n++] = name[i + 1];
            check = static_cast<uint16_t>(check + static_cast<uint8_t>(name[i]) +
                                          static_cast<uint8_t>(name[i + 1]));
        } else {
            char c = name[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            out->name[n++] = c;
            check = static_cast<uint16_t>(check + static_cast<uint8_t>(c));
        }
        i += step;
    }
    // Rounds up so that one to four zeros follow the name: 3 bytes give 4, but 4 bytes give 8. The
    // largest name, 1023 bytes, exactly fills the buffer.
    uint32_t padded = (n + 4) & ~3u;
    std::memset(out->name + n, 0, padded - n);
    out->check = check;
    out->length = static_cast<uint16_t>(padded / 4);
    if (length) *length = static_cast<int>(n);
    return 0;
}

int ChangeArchiveDir(ArchiveState* state, const ArchiveName* name) {
    DxaFileRecord record;
    if (!FindInDirectory(state, state->current_directory, name, true, &record)) return -1;
    DxaDirectoryRecord target;
    // For a directory, data_offset is the offset of its record in the directory table. It is tried
    // before being stored, so a bad offset leaves the current directory unchanged.
    if (!LoadDirectory(state, record.data_offset, &target)) return -1;
    state->current_directory = record.data_offset;
    return 0;
}

namespace {

// The walk of ChangeArchiveDirPath; `failed_last` tells whether a failure was at the path's
// last component and left its normalised name in `last` (so that a file of that name is what
// the caller asked for).
int WalkArchivePath(ArchiveState* state, const char* path, int restore, ArchiveName* last,
                    bool* failed_last) {
    if (failed_last) *failed_last = false;
    WaitForLoad(state);
    // These three forms are special only as the whole path. Inside a longer path "." and ".." are
    // looked up like ordinary names.
    if (std::strcmp(path, ".") == 0) return 0;
    if ((path[0] == '\\' || path[0] == '/') && path[1] == '\0') {
        state->current_directory = 0;
        return 0;
    }
    if (std::strcmp(path, "..") == 0) {
        DxaDirectoryRecord dir, parent;
        // At the root, or when either record lies outside the table, the step up fails and the
        // current directory stays.
        if (!LoadDirectory(state, state->current_directory, &dir) ||
            dir.parent_offset == kDxaNoParent || !LoadDirectory(state, dir.parent_offset, &parent))
            return -1;
        state->current_directory = dir.parent_offset;
        return 0;
    }
    ArchiveName scratch;
    ArchiveName* name = last ? last : &scratch;
    uint32_t saved = state->current_directory;
    const char* p = path;
    for (;;) {
        uint32_t end = ComponentEnd(p, state->char_set);
        if (end == 0 && p[0] != '\0') {
            state->current_directory = 0;  // an empty component, as before a leading separator
            ++p;
            if (p[0] == '\0') return 0;  // that separator ended the path
            continue;
        }
        // One trailing separator is ignored, so "a\" ends at "a" just like "a". The first test
        // keeps the second from reading past the terminating zero.
        bool is_last = p[end] == '\0' || p[end + 1] == '\0';
        const bool normalised = NormalizeArchiveName(state, p, nullptr, name) == 0;
        if (!normalised || ChangeArchiveDir(state, name) != 0) {
            // With any other value of `restore` the walk stays in the deepest directory it
            // reached, which FindArchiveFileRecord depends on.
            if (restore == 1) state->current_directory = saved;
            // A component too long to normalise names nothing, and its name was never finished.
            if (failed_last) *failed_last = normalised && is_last;
            return -1;
        }
        if (is_last) return 0;
        p += end + 1;
    }
}

}  // namespace

int ChangeArchiveDirPath(ArchiveState* state, const char* path, int restore, ArchiveName* last) {
    return WalkArchivePath(state, path, restore, last, nullptr);
}

// ChangeArchiveDir accepts only directories, so for a file path the walk is expected to fail at
// the last component. For "data\a.txt" it enters "data", fails at "a.txt", and that name is then
// searched among the files there. A walk that succeeds means the path names a directory, and the
// result is null.
const uint8_t* FindArchiveFileRecord(ArchiveState* state, const char* path) {
    WaitForLoad(state);
    uint32_t saved = state->current_directory;
    ArchiveName name;
    const uint8_t* found = nullptr;
    if (!HasSeparator(path, state->char_set)) {
        if (NormalizeArchiveName(state, path, nullptr, &name) == 0)
            found = FindInDirectory(state, state->current_directory, &name, false, nullptr);
    } else {
        bool failed_last = false;
        // Only the path's own last component may name the file: a missing directory in the
        // middle must not let a file of that directory's name stand in for the member.
        if (WalkArchivePath(state, path, 0, &name, &failed_last) != 0 && failed_last)
            found = FindInDirectory(state, state->current_directory, &name, false, nullptr);
    }
    // Done on success and failure alike, because the walk moves the state's current directory.
    state->current_directory = saved;
    return found;
}

bool LoadDxaFileRecord(const ArchiveState* state, const uint8_t* p, DxaFileRecord* out) {
    // For a pointer before the table this difference wraps to a huge value, but the comparison
    // below rejects that case first.
    uint64_t offset = static_cast<uint64_t>(p - state->file_table);
    if (p < state->file_table ||
        !InTable(state, state->header.file_table_offset, offset, FileRecordSize(state)))
        return false;
    out->name_offset = Le32(p);
    out->attributes = Le32(p + 4);
    out->creation_time = Le64(p + 8);
    out->last_access_time = Le64(p + 16);
    out->last_write_time = Le64(p + 24);
    out->data_offset = Le32(p + 32);
    out->data_size = Le32(p + 36);
    // Older records are 40 bytes long, so offset 40 would already belong to the next record.
    out->compressed_size = state->header.version >= 2 ? Le32(p + 40) : kDxaStored;
    return true;
}

int CopyArchiveRecordName(const ArchiveState* state, const DxaFileRecord& record, bool upper_case,
                          char* out, uint32_t out_size) {
    uint32_t units;
    const uint8_t* entry = NameEntry(state, record.name_offset, &units);
    if (entry == nullptr || out_size == 0) return -1;
    // For "abc", one unit long, the upper-cased copy is at bytes 4 to 7 of the entry and the
    // written one at 8 to 11.
    const uint8_t* text = entry + 4 + (upper_case ? 0 : 4u * units);
    uint32_t n = 0;
    // Stops at the padding, at the end of the copy if it has no zero, or when only the terminating
    // zero still fits. A name cut short this way still returns 0.
    while (n < 4u * units && text[n] != 0 && n + 1 < out_size) {
        out[n] = static_cast<char>(text[n]);
        ++n;
    }
    out[n] = '\0';
    return 0;
}

int LocateArchiveFile(ArchiveState* state, const char* path, uint32_t* position, uint32_t* size) {
    const uint8_t* p = FindArchiveFileRecord(state, path);
    DxaFileRecord record;
    if (p == nullptr || !LoadDxaFileRecord(state, p, &record)) return -1;
    // A sum past 4 GiB is no place in the archive; it must not wrap back into it.
    const uint64_t start = static_cast<uint64_t>(state->header.data_offset) + record.data_offset;
    if (start > 0xFFFFFFFFu) return -1;
    if (position) *position = static_cast<uint32_t>(start);
    // This is the unpacked size. For a compressed member the bytes stored at `position` number
    // compressed_size instead.
    if (size) *size = record.data_size;
    return 0;
}

uint32_t DecodeArchiveLz(const void* source, uint32_t source_size, void* destination,
                         uint32_t destination_size) {
    const auto* in = static_cast<const uint8_t*>(source);
    if (source == nullptr || source_size < kArchiveLzHeaderSize) return kArchiveLzError;
    // The 9-byte header holds the decoded size, the encoded size including the header itself, and
    // the escape byte.
    uint32_t decoded = Le32(in);
    uint32_t encoded = Le32(in + 4);
    // A size query ends here, before the encoded size is checked.
    if (destination == nullptr) return decoded;
    if (encoded < kArchiveLzHeaderSize || encoded > source_size || decoded > destination_size)
        return kArchiveLzError;
    const uint8_t escape = in[8];
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t i = kArchiveLzHeaderSize;
    uint32_t o = 0;
    while (i < encoded) {
        uint8_t c = in[i++];
        if (c != escape) {
            if (o >= decoded) return kArchiveLzError;
            out[o++] = c;
            continue;
        }
        if (i >= encoded) return kArchiveLzError;
        c = in[i++];
        // A doubled escape stands for one literal byte of that value.
        if (c == escape) {
            if (o >= decoded) return kArchiveLzError;
            out[o++] = c;
            continue;
        }
        // The encoder raises codes at or above the escape by one so that no code equals it; this
        // takes the one back. With escape 0, a byte of 49 means code 48: length 48 / 8 + 4 = 10,
        // no extra length byte, one distance byte.
        if (c > escape) --c;
        uint32_t length = (c >> 3) + 4u;
        if (c & 4) {
            if (i >= encoded) return kArchiveLzError;
            length += static_cast<uint32_t>(in[i++]) << 5;
        }
        uint32_t distance_bytes = (c & 3u) + 1;
        // Two bits could ask for four distance bytes, a form the encoder does not write. The
        // subtraction cannot wrap, since i never exceeds `encoded` here.
        if (distance_bytes > 3 || encoded - i < distance_bytes) return kArchiveLzError;
        uint32_t distance = 0;
        for (uint32_t b = 0; b < distance_bytes; ++b)
            distance |= static_cast<uint32_t>(in[i++]) << (8 * b);
        distance += 1;
        // The source must start within the bytes already written, and the copy must end within the
        // decoded size. As o never passes `decoded`, the subtraction cannot wrap.
        if (distance > o || length > decoded - o) return kArchiveLzError;
        // Pieces of at most the distance never overlap; the distance doubles after each.
        while (length > 0) {
            // A match may be longer than its distance, repeating what it has just written. Length
            // 10 at distance 3 is copied as pieces of 3, 6 and 1, each from the same starting
            // point.
            uint32_t piece = length < distance ? length : distance;
            std::memcpy(out + o, out + o - distance, piece);
            o += piece;
            length -= piece;
            distance += piece;
        }
    }
    // Input that ends early without breaking a token is caught here.
    return o == decoded ? decoded : kArchiveLzError;
}
