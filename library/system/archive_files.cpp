/*
 * Serves files out of archives as if they were plain ones. A path is made full and upper case,
 * then each leading directory is tried as an archive name. A hit yields a table slot plus a member
 * path, which a member stream or a search then works on, while other paths go to the Prim
 * functions. Open archives are shared and counted: resolving a path takes a reference, closing the
 * file or search gives it back, and an archive at zero references stays open until
 * CloseUnusedArchives runs. Streams of one archive share its file handle, so they check the file
 * position before reading and finish asynchronous loads by polling.
 */
#include "library/system/archive_files.h"

#include <cstring>

#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"

// The length must match the extension text, which is appended by count after a dot. With
// plain_first at 0 an archive wins over a plain file of the same path.
ArchiveLayerSettings g_ArchiveSettings = {"DXA", 3, 0, nullptr};

namespace {

// Null marks a free slot, and g_archive_count is the number of non-null ones. Slots are allocated
// one by one and never move, because streams and searches keep pointers to the state inside them.
ArchiveSlot* g_archives[kMaxOpenArchives];
int g_archive_count;
// The index of an entry is part of the handle given out, so an entry must stay at its place until
// it is closed.
ArchiveOpenFile* g_open_files[kMaxArchiveOpenFiles];
int g_open_file_count;

// The archive path last found, so later files of the same directory skip the search.
struct ResolutionCache {
    char archive_path[256];
    // Length of archive_path without the dot and extension: 10 for C:\GAME\CG.DXA, which leaves
    // C:\GAME\CG to compare with a path.
    int32_t prefix_length;
    // Only a hint: the slot may since have been freed or given to another archive, so
    // OpenArchiveByPath compares its path before using it.
    int32_t slot;
};
ResolutionCache g_cache;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Folds a to z and nothing else, so bytes from 0x80 up stay as they are whatever the locale.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// A lead byte right before the terminator counts as a single byte. Loops that step by two on a
// true result therefore cannot jump over the end of the string.
bool IsLead(const char* p, int32_t char_set) {
    return IsMultiByteLead(p, char_set) && p[1];
}

// Lowers the count but closes nothing, so the archive can be reused without being read again.
// CloseUnusedArchives does the closing.
void ReleaseReference(int slot) {
    if (slot >= 0 && slot < kMaxOpenArchives && g_archives[slot] &&
        g_archives[slot]->references > 0)
        --g_archives[slot]->references;
}

// Takes a handle apart: 0xF0000003 has the tag in its top four bits and gives entry 3. A wrong
// tag, an index outside the table or a closed entry gives null, which the callers turn into -1.
ArchiveOpenFile* EntryOf(FileHandleWord handle) {
    if ((handle & 0xF0000000u) != kArchiveFileHandleTag) return nullptr;
    uint32_t index = static_cast<uint32_t>(handle & 0x0FFFFFFFu);
    return index < kMaxArchiveOpenFiles ? g_open_files[index] : nullptr;
}

// A bounded string builder for the path helpers.
struct PathBuilder {
    char* out;
    int length = 0;
    bool overflow = false;
    void Append(const char* text, int n) {
        // One byte is kept for the terminator, so 1023 bytes fit. Text that does not fit is
        // dropped whole, yet a later shorter piece may still be added; the result is valid only if
        // overflow is still false at the end.
        if (length + n >= kArchivePathCapacity) {
            overflow = true;
            return;
        }
        std::memcpy(out + length, text, static_cast<size_t>(n));
        length += n;
        out[length] = '\0';
    }
    void Append(char c) { Append(&c, 1); }
};

// Blocks until the stream's pending load is done. The poll itself decrypts and decodes, so the
// stream's data and size are final once this returns.
void WaitStream(ArchiveStream* stream) {
    while (!ArchiveStreamPoll(stream)) Sleep(1);
}

void WaitArchiveLoad(ArchiveState* archive) {
    while (!CompleteArchiveLoad(archive)) Sleep(0);
}

// Member offsets count from the archive's data area, not from the start of the file. The sum is
// made in 64 bits so that it cannot wrap.
uint64_t MemberStart(const ArchiveStream* stream) {
    return static_cast<uint64_t>(stream->archive->header.data_offset) + stream->record.data_offset;
}

// Positions of an open member lie inside the archive file, whose size is 32-bit; from the
// start PrimFileSeek takes the unsigned position.
int SeekArchiveFile(PrimFileRecord* file, uint64_t position) {
    if (position > 0xFFFFFFFFu) return -1;
    return PrimFileSeek(file, static_cast<int>(static_cast<uint32_t>(position)), 0);
}

// Records before version 2 are treated as stored, whatever their compressed_size holds.
bool IsCompressed(const ArchiveState* archive, const DxaFileRecord& record) {
    return archive->header.version >= 2 && record.compressed_size != kDxaStored;
}

// Decodes a member's compressed bytes into its buffer. A member whose bytes do not decode
// to exactly its recorded size reads as empty rather than as garbage.
bool DecodeMember(ArchiveStream* stream, const uint8_t* source) {
    uint32_t size = stream->record.data_size;
    return DecodeArchiveLz(source, stream->record.compressed_size, stream->decoded, size) == size;
}

void UpperCaseByKind(char* text, int32_t char_set) {
    for (int i = 0; text[i];) {
        // Both bytes of a pair are skipped, since the second may have the value of a small letter
        // and changing it would make another character.
        if (IsLead(text + i, char_set)) {
            i += 2;
        } else {
            text[i] = UpperAscii(text[i]);
            ++i;
        }
    }
}

void FillArchiveFindRecord(const ArchiveState* archive, const DxaFileRecord& record,
                           FileFindRecord* out) {
    std::memset(out, 0, sizeof(*out));
    CopyArchiveRecordName(archive, record, false, out->name, sizeof(out->name));
    out->is_directory = (record.attributes & kDxaDirectoryAttribute) ? 1 : 0;
    out->size_low = record.data_size;
    out->size_high = 0;
    // The record keeps each time as one 64-bit value, which is split here into the low and high
    // halves of a FILETIME.
    FILETIME creation = {static_cast<DWORD>(record.creation_time),
                         static_cast<DWORD>(record.creation_time >> 32)};
    FILETIME write = {static_cast<DWORD>(record.last_write_time),
                      static_cast<DWORD>(record.last_write_time >> 32)};
    FileTimeToDateRecord(&creation, &out->creation_time);
    FileTimeToDateRecord(&write, &out->last_write_time);
}

}  // namespace

// ---- The file set.

FileHandleWord ArchiveFileOpen(const char* path, int cache, int, int async) {
    if (g_open_file_count >= kMaxArchiveOpenFiles) {
        WriteLog("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    int index = 0;
    while (index < kMaxArchiveOpenFiles && g_open_files[index]) ++index;
    if (index == kMaxArchiveOpenFiles) {
        WriteLog("同時に開けるファイルの数が限界を超えました\n");
        return 0;
    }
    auto* entry = static_cast<ArchiveOpenFile*>(AllocMemoryZeroed(sizeof(ArchiveOpenFile)));
    if (entry == nullptr) {
        WriteLog("ファイルの情報を格納するメモリの確保に失敗しました\n");
        return 0;
    }
    // Both helpers fill the entry allocated above and take no table place, so a failed attempt
    // leaves only the entry to free.
    auto open_plain = [&]() {
        entry->plain = PrimFileOpen(path, cache, 1, async);
        entry->in_archive = 0;
        return entry->plain != nullptr;
    };
    // 1 opened, 0 no archive holds the path's directory, -1 the archive lacks the member.
    auto open_member = [&]() {
        int slot;
        char member[kArchivePathCapacity];
        if (ResolveArchivePath(path, &slot, nullptr, member) != 0) return 0;
        // ResolveArchivePath has already taken a reference, so it must be returned when the member
        // does not open. On success the entry holds it until ArchiveFileClose.
        if (ArchiveStreamOpen(&entry->stream, &g_archives[slot]->state, member, async) != 0) {
            ReleaseReference(slot);
            return -1;
        }
        entry->in_archive = 1;
        entry->slot = slot;
        return 1;
    };
    bool opened;
    // When the archive comes first, the plain file is tried only if no archive covers the path; a
    // member that fails to open (-1) fails the whole call. When the plain file comes first, the
    // archive is the fallback for any failure.
    if (g_ArchiveSettings.plain_first == 0) {
        int member = open_member();
        opened = member == 1 || (member == 0 && open_plain());
    } else {
        opened = open_plain() || open_member() == 1;
    }
    if (!opened) {
        FreeMemory(entry);
        return 0;
    }
    g_open_files[index] = entry;
    ++g_open_file_count;
    // The tag keeps the handle of entry 0 different from 0, the value for failure.
    return static_cast<FileHandleWord>(static_cast<uint32_t>(index) | kArchiveFileHandleTag);
}

int ArchiveFileClose(FileHandleWord handle) {
    ArchiveOpenFile* entry = EntryOf(handle);
    if (entry == nullptr) return -1;
    if (entry->in_archive) {
        // This only lowers the count, so the archive still exists for ArchiveStreamClose, which
        // may have to wait for a read on its file.
        ReleaseReference(entry->slot);
        ArchiveStreamClose(&entry->stream);
    } else {
        PrimFileClose(entry->plain);
    }
    FreeMemory(entry);
    g_open_files[handle & 0x0FFFFFFFu] = nullptr;
    --g_open_file_count;
    return 0;
}

int ArchiveOpenFileCount() {
    return g_open_file_count;
}

int ArchiveFileTell(FileHandleWord handle) {
    ArchiveOpenFile* entry = EntryOf(handle);
    if (entry == nullptr) return -1;
    return entry->in_archive ? ArchiveStreamTell(&entry->stream) : PrimFileTell(entry->plain);
}

int ArchiveFileSeek(FileHandleWord handle, int offset, int origin) {
    ArchiveOpenFile* entry = EntryOf(handle);
    if (entry == nullptr) return -1;
    return entry->in_archive ? ArchiveStreamSeek(&entry->stream, offset, origin)
                             : PrimFileSeek(entry->plain, offset, origin);
}

uint32_t ArchiveFileRead(void* buffer, uint32_t element_size, uint32_t count,
                         FileHandleWord handle) {
    ArchiveOpenFile* entry = EntryOf(handle);
    if (entry == nullptr) return static_cast<uint32_t>(-1);
    if (!entry->in_archive) return PrimFileRead(buffer, element_size, count, entry->plain);
    if (element_size == 0) return 0;
    // Elements become bytes in 64 bits, capped at what a 32-bit count can hold. The division gives
    // back whole elements: 10 elements of 4 bytes with 18 bytes left copy 18 and return 4, and the
    // position moves on by all 18.
    uint64_t bytes = static_cast<uint64_t>(element_size) * count;
    if (bytes > 0xFFFFFFFFu) bytes = 0xFFFFFFFFu;
    return ArchiveStreamRead(&entry->stream, buffer, static_cast<uint32_t>(bytes)) / element_size;
}

int ArchiveFileEof(FileHandleWord handle) {
    ArchiveOpenFile* entry = EntryOf(handle);
    if (entry == nullptr) return -1;
    return entry->in_archive ? ArchiveStreamEof(&entry->stream) : PrimFileEof(entry->plain);
}

// For a member this also completes a read that has arrived. After an asynchronous read the buffer
// holds usable bytes only once this returns 1 or another waiting call on the handle has returned.
int ArchiveFileIdleCheck(FileHandleWord handle) {
    ArchiveOpenFile* entry = EntryOf(handle);
    if (entry == nullptr) return -1;
    return entry->in_archive ? ArchiveStreamPoll(&entry->stream) : PrimFileIdleCheck(entry->plain);
}

int ArchiveSetCurrentDir(const char* path) {
    SetCurrentDirectoryA(path);
    return 0;
}

int ArchiveGetCurrentDir(char* buffer) {
    // The buffer must have room for 256 bytes. Failure gives an empty string, while the return
    // value stays 0.
    if (GetCurrentDirectoryA(256, buffer) == 0 || buffer[0] == '\0') buffer[0] = '\0';
    return 0;
}

FindHandleWord ArchiveFindFirst(const char* pattern, FileFindRecord* record) {
    auto* handle = static_cast<ArchiveFindHandle*>(AllocMemoryZeroed(sizeof(ArchiveFindHandle)));
    if (handle == nullptr) return -1;
    int slot;
    char member[kArchivePathCapacity];
    // Once the path lies in an archive, only the archive is searched; no match there does not lead
    // on to the plain directory. The reference taken here is held by the find handle until
    // ArchiveFindClose.
    if (ResolveArchivePath(pattern, &slot, nullptr, member) == 0) {
        handle->in_archive = 1;
        handle->slot = slot;
        handle->find = FindArchiveFirst(&g_archives[slot]->state, member, record);
        if (handle->find == nullptr) {
            ReleaseReference(slot);
            FreeMemory(handle);
            return -1;
        }
    } else {
        handle->plain = PrimFindFirst(pattern, record);
        if (handle->plain == INVALID_HANDLE_VALUE) {
            FreeMemory(handle);
            return -1;
        }
    }
    return reinterpret_cast<FindHandleWord>(handle);
}

int ArchiveFindNext(FindHandleWord find, FileFindRecord* record) {
    // Both 0 and -1 are refused because the handle is a pointer in integer form and -1 is what a
    // failed ArchiveFindFirst returns.
    if (find == 0 || find == -1) return -1;
    auto* handle = reinterpret_cast<ArchiveFindHandle*>(find);
    if (!handle->in_archive) return PrimFindNext(handle->plain, record);
    if (FindArchiveNext(handle->find, record) != 0) return -1;
    // FindArchiveNext leaves the index on the entry it matched, so it has to be moved on here or
    // the next call would return the same entry.
    ++handle->find->index;
    return 0;
}

int ArchiveFindClose(FindHandleWord find) {
    if (find == 0 || find == -1) return -1;
    auto* handle = reinterpret_cast<ArchiveFindHandle*>(find);
    if (handle->in_archive) {
        // FindArchiveFirst allocated this state and passed it to the handle, so it is freed along
        // with the handle.
        FreeMemory(handle->find);
        ReleaseReference(handle->slot);
    } else {
        PrimFindClose(handle->plain);
    }
    FreeMemory(handle);
    return 0;
}

// ---- Member streams.

int ArchiveStreamOpen(ArchiveStream* stream, ArchiveState* archive, const char* path, int async) {
    // The lookup reads the archive's tables, which are complete only after its own load has
    // finished.
    WaitArchiveLoad(archive);
    const uint8_t* p = FindArchiveFileRecord(archive, path);
    DxaFileRecord record;
    if (p == nullptr || !LoadDxaFileRecord(archive, p, &record)) return -1;
    // Zeroing comes after the lookup has succeeded. It sets position, eof and async_state to their
    // starting values and the two buffers to null, which the failure path and ArchiveStreamClose
    // rely on.
    std::memset(stream, 0, sizeof(*stream));
    stream->archive = archive;
    stream->record = record;
    stream->async = async;

    bool compressed = IsCompressed(archive, record);
    uint64_t start = static_cast<uint64_t>(archive->header.data_offset) + record.data_offset;
    // The bytes taken up in the archive, which for a compressed member differ from the size a
    // reader sees. The factor 2049 below is 8195 / 4 = 2048.75 rounded up, so 100 compressed bytes
    // may claim at most 204900.
    uint64_t span = compressed ? record.compressed_size : record.data_size;
    // The member's bytes must lie inside the archive. A compressed member is decoded whole into
    // memory, so it is bounded, and cannot decode to more than its codes can express (a match
    // of at most 8195 bytes costs 4 bytes); a stored one is read from the archive as asked.
    if (start + span > archive->file_size ||
        (compressed && (record.data_size > kMaxArchiveMemberBytes ||
                        record.data_size > static_cast<uint64_t>(record.compressed_size) * 2049))) {
        std::memset(stream, 0, sizeof(*stream));
        return -1;
    }
    // A stored member needs no buffer: each read goes to the archive image or file.
    if (!compressed) return 0;

    // At least one byte is requested, even for an empty member. A non-null decoded pointer is what
    // tells ArchiveStreamRead to take the bytes from memory.
    stream->decoded = static_cast<uint8_t*>(AllocMemory(record.data_size ? record.data_size : 1));
    if (stream->decoded == nullptr) return -1;
    // Frees whichever buffers exist and leaves a zeroed stream, on which ArchiveStreamClose
    // neither waits nor frees.
    auto fail = [stream]() {
        if (stream->decoded) FreeMemory(stream->decoded);
        if (stream->raw) FreeMemory(stream->raw);
        std::memset(stream, 0, sizeof(*stream));
        return -1;
    };
    if (archive->on_memory) {
        // The image is decoded in place as the source, with no key applied here and no raw buffer.
        if (!DecodeMember(stream, archive->image + start)) return fail();
        return 0;
    }
    stream->raw =
        static_cast<uint8_t*>(AllocMemory(record.compressed_size ? record.compressed_size : 1));
    if (stream->raw == nullptr) return fail();
    if (async) {
        // The read is one element of the whole compressed size, so 1 means that it was accepted in
        // full.
        if (SeekArchiveFile(archive->file, start) != 0 ||
            PrimFileRead(stream->raw, record.compressed_size, 1, archive->file) != 1)
            return fail();
        // Open succeeds before the data is decoded. ArchiveStreamPoll does the rest from these
        // fields, so a member that fails to decode shows up later as an empty one and not as a
        // failed open.
        stream->async_state = 1;
        stream->load_offset = static_cast<uint32_t>(start);
        stream->load_destination = stream->raw;
        stream->load_size = record.compressed_size;
        return 0;
    }
    if (ReadArchiveData(static_cast<int64_t>(start), stream->raw, record.compressed_size,
                        archive->key, archive->file) != 0 ||
        !DecodeMember(stream, stream->raw))
        return fail();
    // Only the decoded bytes are needed from here on.
    FreeMemory(stream->raw);
    stream->raw = nullptr;
    return 0;
}

// Returns 1 when the stream is idle and 0 while its read is still running. The call that finds the
// read finished applies the key and, for a compressed member, decodes, so loading completes only
// when someone polls.
int ArchiveStreamPoll(ArchiveStream* stream) {
    if (stream->async_state == 0) return 1;
    if (!PrimFileIdleCheck(stream->archive->file)) return 0;
    // The key is applied according to the position in the archive file, which is why the load
    // remembers where it began.
    XorArchiveData(stream->load_size, stream->load_destination, stream->load_offset,
                   stream->archive->key);
    if (stream->async_state == 1) {
        if (!DecodeMember(stream, stream->raw)) stream->record.data_size = 0;
        FreeMemory(stream->raw);
        stream->raw = nullptr;
    }
    // Back to idle, so the next poll does not apply the key to the same bytes again.
    stream->async_state = 0;
    return 1;
}

uint32_t ArchiveStreamRead(ArchiveStream* stream, void* buffer, uint32_t count) {
    WaitStream(stream);
    // The end is flagged only by a read that starts there. For a 10-byte member, a read of 10
    // returns 10 with eof still 0; the next returns 0 and sets eof.
    if (stream->eof) return 0;
    if (stream->position >= stream->record.data_size) {
        stream->eof = 1;
        return 0;
    }
    uint32_t left = stream->record.data_size - stream->position;
    if (count > left) count = left;
    ArchiveState* archive = stream->archive;
    if (stream->decoded) {
        CopyBytes(buffer, stream->decoded + stream->position, count);
    } else if (archive->on_memory) {
        CopyBytes(buffer, archive->image + MemberStart(stream) + stream->position, count);
    } else {
        // Other streams of the same archive may have moved the shared file since the last read, so
        // the position is compared each time. PrimFileTell's result is taken as unsigned because
        // positions from 2 GiB up do not fit a positive int.
        uint64_t target = MemberStart(stream) + stream->position;
        if (static_cast<uint32_t>(PrimFileTell(archive->file)) != target &&
            SeekArchiveFile(archive->file, target) != 0)
            return 0;
        if (stream->async) {
            // Returns with the read possibly still running, although count is reported as read.
            // The caller's buffer must stay valid until a poll returns 1, because the key is
            // applied in that buffer.
            if (PrimFileRead(buffer, count, 1, archive->file) != 1) return 0;
            stream->async_state = 2;
            stream->load_offset = static_cast<uint32_t>(target);
            stream->load_destination = static_cast<uint8_t*>(buffer);
            stream->load_size = count;
        } else if (ReadArchiveData(-1, buffer, count, archive->key, archive->file) != 0) {
            return 0;
        }
    }
    stream->position += count;
    stream->eof = 0;
    return count;
}

int ArchiveStreamSeek(ArchiveStream* stream, int offset, int origin) {
    WaitStream(stream);
    // The sum is made in 64 bits and then clamped to the member, so a seek does not fail. In a
    // 100-byte member at position 40, moving by -50 gives -10 and ends at 0; moving by 80 gives
    // 120 and ends at 100.
    int64_t target = offset;
    if (origin == 1)
        target += stream->position;
    else if (origin == 2)
        target += stream->record.data_size;
    else if (offset < 0 && static_cast<uint32_t>(offset) <= stream->record.data_size)
        // A position from 2 GiB up, as ArchiveStreamTell gives it; other negative offsets lie
        // before the start.
        target = static_cast<uint32_t>(offset);
    if (target < 0) target = 0;
    if (target > stream->record.data_size) target = stream->record.data_size;
    stream->position = static_cast<uint32_t>(target);
    // A seek clears the end flag even when it lands on the end; the next read sets it again.
    stream->eof = 0;
    return 0;
}

int ArchiveStreamTell(ArchiveStream* stream) {
    WaitStream(stream);
    return static_cast<int>(stream->position);
}

int ArchiveStreamEof(ArchiveStream* stream) {
    WaitStream(stream);
    return stream->eof ? -1 : 0;
}

int ArchiveStreamClose(ArchiveStream* stream) {
    // A running read still writes into raw or the caller's buffer, so it must finish before
    // anything is freed. A zeroed stream has no archive and nothing to wait for.
    if (stream->archive) WaitStream(stream);
    if (stream->decoded) FreeMemory(stream->decoded);
    if (stream->raw) FreeMemory(stream->raw);
    std::memset(stream, 0, sizeof(*stream));
    return 0;
}

// ---- The archive table.

int OpenArchiveByPath(int preferred_slot, const char* path, int on_memory, int async) {
    // Tries the slot the caller remembers before scanning the table. Every successful return adds
    // one reference, which the caller must give back. An archive that is already open is shared as
    // it is, whatever on_memory asks for.
    if (preferred_slot >= 0 && preferred_slot < kMaxOpenArchives && g_archives[preferred_slot] &&
        CompareStrings(g_archives[preferred_slot]->path, path) == 0) {
        ++g_archives[preferred_slot]->references;
        return preferred_slot;
    }
    int free_slot = -1;
    for (int i = 0; i < kMaxOpenArchives; ++i) {
        if (g_archives[i] == nullptr) {
            free_slot = i;
        } else if (CompareStrings(g_archives[i]->path, path) == 0) {
            ++g_archives[i]->references;
            return i;
        }
    }
    // The slot keeps the path for later comparison, so a path of 256 bytes or more, terminator
    // included in the room needed, cannot be opened.
    if (std::strlen(path) >= sizeof(g_archives[0]->path)) return -1;
    // Archives with no references are closed only now, when the table is full. If all 512 are in
    // use the open fails.
    if (g_archive_count >= kMaxOpenArchives) {
        CloseUnusedArchives();
        if (g_archive_count >= kMaxOpenArchives) return -1;
    }
    // The scan found no free slot if the table was full, so the places just emptied are searched
    // for again.
    if (free_slot < 0 || g_archives[free_slot]) {
        free_slot = 0;
        while (free_slot < kMaxOpenArchives && g_archives[free_slot]) ++free_slot;
        if (free_slot == kMaxOpenArchives) return -1;
    }
    // The archive is opened into a local state and copied to its slot on success, so a failed open
    // leaves the table unchanged. After the copy the slot owns the archive's resources, and the
    // local state must not be closed.
    ArchiveState state;
    ClearArchiveState(&state);
    int result = on_memory ? OpenArchiveOnMemory(&state, path, g_ArchiveSettings.key_string, async)
                           : OpenArchiveFile(&state, path, g_ArchiveSettings.key_string);
    if (result != 0) return -1;
    auto* slot = static_cast<ArchiveSlot*>(AllocMemoryZeroed(sizeof(ArchiveSlot)));
    if (slot == nullptr) {
        CloseArchive(&state);
        return -1;
    }
    slot->state = state;
    slot->references = 1;
    CopyString(slot->path, path);
    g_archives[free_slot] = slot;
    ++g_archive_count;
    return free_slot;
}

void CloseUnusedArchives() {
    for (int i = 0; i < kMaxOpenArchives; ++i) {
        ArchiveSlot* slot = g_archives[i];
        // A slot with a reference is kept, since an open file or search still points into its
        // state.
        if (slot == nullptr || slot->references >= 1) continue;
        CloseArchive(&slot->state);
        std::memset(slot, 0, sizeof(*slot));
        FreeMemory(slot);
        g_archives[i] = nullptr;
        --g_archive_count;
    }
}

int TerminateArchives() {
    // Archives that are still referenced stay open, so files and searches must be closed before
    // this call for it to close everything.
    CloseUnusedArchives();
    return 0;
}

ArchiveSlot* GetArchiveSlot(int slot) {
    return slot >= 0 && slot < kMaxOpenArchives ? g_archives[slot] : nullptr;
}

// ---- Paths.

int ConvertToUpperFullPath(const char* path, char* out) {
    // Builds a start (drive, double separator or current directory), then adds the components one
    // by one, each with a backslash before it. With C:\GAME as current directory, cg/../bgm/a.ogg
    // grows to C:\GAME\CG, is cut back to C:\GAME and ends as C:\GAME\BGM\A.OGG. A null path gives
    // the current directory.
    const int32_t char_set = g_System.char_set;
    char current[MAX_PATH + 4];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, current);
    if (n == 0 || n >= MAX_PATH) current[0] = '\0';
    UpperCaseByKind(current, char_set);
    PathBuilder result{out};
    out[0] = '\0';
    if (path == nullptr) {
        result.Append(current, static_cast<int>(std::strlen(current)));
        return result.overflow ? -1 : 0;
    }
    const char* p = path;
    if (IsSeparator(p[0]) && p[1] == p[0]) {
        // One backslash is enough, because the first component brings the second with it.
        result.Append('\\');
        p += 2;
    } else if (IsSeparator(p[0])) {
        // A path from the root takes just the drive, such as C:, from the current directory.
        result.Append(current,
                      current[0] && current[1] ? 2 : static_cast<int>(std::strlen(current)));
        p += 1;
    } else if (p[0] && p[1] == ':') {
        // The separator after the colon is optional, so C:A and C:\A both become C:\A.
        result.Append(UpperAscii(p[0]));
        result.Append(':');
        p += 2;
        if (IsSeparator(*p)) ++p;
    } else {
        // A trailing separator, as in C:\, is dropped because the next component adds its own.
        int length = static_cast<int>(std::strlen(current));
        // A last byte 0x5C may be the second byte of the folder name's last character.
        if (length > 0 && IsSeparator(current[length - 1]) &&
            GetMultiBytePosKind(current, length - 1, char_set) == 0)
            --length;
        result.Append(current, length);
    }

    char component[kArchivePathCapacity];
    int length = 0;
    for (;;) {
        char c = *p;
        if (c == '\0' || IsSeparator(c)) {
            component[length] = '\0';
            if (c == '\0') {
                if (length > 0) {
                    result.Append('\\');
                    result.Append(component, length);
                }
                break;
            }
            if (length == 0 || std::strcmp(component, ".") == 0) {
                // skipped
            } else if (std::strcmp(component, "..") == 0) {
                // Finds where the last component begins by scanning from the front, as only that
                // tells a real separator from the second byte of a pair. C:\A is cut to C:, and
                // cutting C: again leaves C:, so the drive is never lost.
                int cut = 0;
                for (int i = 0; i < result.length;) {
                    if (IsLead(out + i, char_set)) {
                        i += 2;
                        continue;
                    }
                    if (IsSeparator(out[i]))
                        cut = i;
                    else if (out[i] == ':')
                        cut = i + 1;
                    ++i;
                }
                result.length = cut;
                out[cut] = '\0';
            } else {
                result.Append('\\');
                result.Append(component, length);
            }
            length = 0;
            ++p;
            continue;
        }
        int step = IsLead(p, char_set) ? 2 : 1;
        if (length + step >= kArchivePathCapacity) return -1;
        if (step == 2) {
            component[length++] = p[0];
            component[length++] = p[1];
        } else {
            component[length++] = UpperAscii(c);
        }
        p += step;
    }
    return result.overflow ? -1 : 0;
}

int ResolveArchivePath(const char* path, int* slot, char* archive_path, char* member_path) {
    // Tries the directories from the outside in: for C:\GAME\CG\MENU.IMG it asks for C:.DXA,
    // C:\GAME.DXA and C:\GAME\CG.DXA, and the first that opens leaves the rest as member path. On
    // success the slot carries a reference that the caller must release.
    const int32_t char_set = g_System.char_set;
    char full[kArchivePathCapacity];
    if (ConvertToUpperFullPath(path, full) != 0) return -1;
    int found = -1;
    const char* member = nullptr;
    int prefix = g_cache.prefix_length;
    // The separator check keeps a cached C:\GAME\CG from matching C:\GAME\CG2\A.IMG.
    if (g_cache.archive_path[0] && std::strncmp(full, g_cache.archive_path, prefix) == 0 &&
        IsSeparator(full[prefix])) {
        // The archive may have been closed since it was cached, so it is opened again by its path
        // if need be. A failure here ends the call without a new search.
        found = OpenArchiveByPath(g_cache.slot, g_cache.archive_path, 0, 0);
        if (found < 0) return -1;
        member = full + prefix + 1;
    } else {
        char candidate[kArchivePathCapacity];
        PathBuilder builder{candidate};
        candidate[0] = '\0';
        int i = 0;
        if (IsSeparator(full[0]) && IsSeparator(full[1])) {
            // The two leading separators are copied first; otherwise the loop would see an empty
            // component and give up.
            builder.Append(full, 2);
            i = 2;
        }
        for (;;) {
            int start = i;
            while (full[i] && !IsSeparator(full[i])) i += IsLead(full + i, char_set) ? 2 : 1;
            // Reaching the end means only the file name is left, and that is not tried as an
            // archive.
            if (full[i] == '\0' || i == start) return -1;
            builder.Append(full + start, i - start);
            int prefix_length = builder.length;
            builder.Append('.');
            builder.Append(g_ArchiveSettings.extension, g_ArchiveSettings.extension_length);
            if (builder.overflow) return -1;
            // A longer candidate is passed over, as neither the cache nor a slot has room for its
            // path.
            if (builder.length < static_cast<int>(sizeof(g_cache.archive_path))) {
                found = OpenArchiveByPath(-1, candidate, 0, 0);
                if (found >= 0) {
                    CopyString(g_cache.archive_path, candidate);
                    g_cache.prefix_length = prefix_length;
                    g_cache.slot = found;
                    member = full + i + 1;
                    break;
                }
            }
            // Takes the extension off again, so the next directory is added to the bare prefix.
            builder.length = prefix_length;
            candidate[prefix_length] = '\0';
            builder.Append('\\');
            ++i;
        }
    }
    *slot = found;
    // Both branches leave the cache naming the archive found. The member is copied out because it
    // points into the local full path.
    if (archive_path) CopyString(archive_path, g_cache.archive_path);
    if (member_path) CopyString(member_path, member);
    return 0;
}

void SplitArchivePath(const char* path, char* directory, char* name, int32_t char_set) {
    int split = -1;
    for (int i = 0; path[i];) {
        if (IsLead(path + i, char_set)) {
            i += 2;
            continue;
        }
        if (IsSeparator(path[i]) || path[i] == ':') split = i;
        ++i;
    }
    std::memcpy(directory, path, static_cast<size_t>(split + 1));
    directory[split + 1] = '\0';
    CopyString(name, path + split + 1);
}

int MatchWildcard(const char* name, const char* pattern, int32_t char_set) {
    // Returns 0 for a match and -1 otherwise, in the manner of a comparison. The loop below
    // assumes a pattern that is not empty.
    if (pattern[0] == '\0') return name[0] == '\0' ? 0 : -1;
    int i = 0, j = 0;
    // "?" takes one byte, so the name may stand on the second byte of a character: that byte
    // starts no pair and is no letter to fold.
    bool second = false;
    // Moves byte by byte so that the flag follows along: it turns true after a lead byte and false
    // again after the second byte.
    auto advance = [&](int n) {
        for (; n > 0; --n, ++i) second = !second && IsLead(name + i, char_set);
    };
    auto name_byte = [&] { return second ? name[i] : UpperAscii(name[i]); };
    for (;;) {
        if (pattern[j] == '*') {
            while (pattern[j] == '*') ++j;
            if (pattern[j] == '\0') return 0;
            // Skip to the first occurrence of what follows, without backtracking.
            bool pair = IsLead(pattern + j, char_set);
            // The first hit is final. With *AB and the name AAB, the star stops at the first A, B
            // is then compared with the second A, and the result is -1. Pairs in the name are
            // skipped whole, so their second byte cannot match a single-byte pattern character.
            for (;;) {
                if (name[i] == '\0') return -1;
                bool name_pair = !second && IsLead(name + i, char_set);
                if (pair && name_pair && name[i] == pattern[j] && name[i + 1] == pattern[j + 1])
                    break;
                if (!pair && !name_pair && name_byte() == UpperAscii(pattern[j])) break;
                advance(name_pair ? 2 : 1);
            }
            advance(pair ? 2 : 1);
            j += pair ? 2 : 1;
        } else if (IsLead(pattern + j, char_set)) {
            if (name[i] != pattern[j] || name[i + 1] != pattern[j + 1] || name[i] == '\0')
                return -1;
            advance(2);
            j += 2;
        } else if (pattern[j] == '?') {
            if (name[i] == '\0') return -1;
            advance(1);
            ++j;
        } else {
            if (name[i] == '\0' || name_byte() != UpperAscii(pattern[j])) return -1;
            advance(1);
            ++j;
        }
        // Both must run out together; text left over on one side is a mismatch.
        bool name_end = name[i] == '\0';
        bool pattern_end = pattern[j] == '\0';
        if (name_end && pattern_end) return 0;
        if (name_end || pattern_end) return -1;
    }
}

// ---- Search inside one archive.

ArchiveFindState* FindArchiveFirst(ArchiveState* archive, const char* path,
                                   FileFindRecord* record) {
    WaitArchiveLoad(archive);
    if (std::strlen(path) >= kArchivePathCapacity) return nullptr;
    char directory[kArchivePathCapacity];
    char pattern[kArchivePathCapacity];
    SplitArchivePath(path, directory, pattern, archive->char_set);
    // The pattern is compared with the upper-case names that FindArchiveNext fetches, so it is
    // folded here, once for the whole search.
    UpperCaseByKind(directory, archive->char_set);
    UpperCaseByKind(pattern, archive->char_set);
    if (std::strlen(pattern) >= sizeof(ArchiveFindState::pattern)) return nullptr;
    // Entering the directory changes the archive's current directory, which all users of the
    // archive share. It is put back before the result is checked, so a failed search restores it
    // too; the search keeps the offset it found.
    uint32_t saved = archive->current_directory;
    uint32_t searched = saved;
    if (directory[0]) {
        int result = ChangeArchiveDirPath(archive, directory, 0, nullptr);
        searched = archive->current_directory;
        archive->current_directory = saved;
        if (result != 0) return nullptr;
    }
    auto* find = static_cast<ArchiveFindState*>(AllocMemoryZeroed(sizeof(ArchiveFindState)));
    if (find == nullptr) return nullptr;
    find->archive = archive;
    CopyString(find->pattern, pattern);
    find->directory = searched;
    find->index = 0;
    // A search with no match is never handed out. On success the caller owns the state and must
    // free it.
    if (FindArchiveNext(find, record) != 0) {
        FreeMemory(find);
        return nullptr;
    }
    // Steps past the entry just returned, so the next FindArchiveNext starts after it.
    ++find->index;
    return find;
}

int FindArchiveNext(ArchiveFindState* find, FileFindRecord* record) {
    ArchiveState* archive = find->archive;
    // The record's fields are put together from single bytes, lowest first, so the table needs no
    // alignment: the parent at byte 4, the file count at 8 and the offset of the first file record
    // at 12.
    const uint8_t* dir = archive->directory_table + find->directory;
    // The directory was entered through a checked lookup, so its record lies in the table.
    uint32_t parent = static_cast<uint32_t>(dir[4]) | (static_cast<uint32_t>(dir[5]) << 8) |
                      (static_cast<uint32_t>(dir[6]) << 16) | (static_cast<uint32_t>(dir[7]) << 24);
    uint32_t count = static_cast<uint32_t>(dir[8]) | (static_cast<uint32_t>(dir[9]) << 8) |
                     (static_cast<uint32_t>(dir[10]) << 16) |
                     (static_cast<uint32_t>(dir[11]) << 24);
    uint32_t first = static_cast<uint32_t>(dir[12]) | (static_cast<uint32_t>(dir[13]) << 8) |
                     (static_cast<uint32_t>(dir[14]) << 16) |
                     (static_cast<uint32_t>(dir[15]) << 24);
    // The root has no parent and so lists only "."; other directories also list "..". These come
    // before the files: in a subdirectory with 3 files, indexes 0 and 1 are the dots and 2 to 4
    // the files.
    uint32_t dots = parent == kDxaNoParent ? 1 : 2;
    uint32_t record_size =
        archive->header.version >= 2 ? kDxaFileRecordSizeV2 : kDxaFileRecordSizeV0;
    for (uint64_t index = static_cast<uint32_t>(find->index);
         index < dots + static_cast<uint64_t>(count); ++index) {
        if (index < dots) {
            const char* name = index == 0 ? "." : "..";
            if (MatchWildcard(name, find->pattern, archive->char_set) != 0) continue;
            if (record) {
                std::memset(record, 0, sizeof(*record));
                CopyString(record->name, name);
                record->is_directory = 1;
            }
            // The index is left on the match, and the caller must add one before searching on.
            // When nothing more matches it is not changed, so a repeated call gives -1 again.
            find->index = static_cast<int32_t>(index);
            return 0;
        }
        // Index 3 in a subdirectory is its second file, one record after first. The sums are
        // 64-bit, so a damaged count or offset cannot wrap round the check below, and a record
        // reaching past the tables ends the search.
        uint64_t offset = first + (index - dots) * record_size;
        if (archive->header.file_table_offset + offset + record_size > archive->header.table_size)
            return -1;
        DxaFileRecord file;
        LoadDxaFileRecord(archive, archive->file_table + offset, &file);
        char upper[kArchiveNameCapacity];
        if (CopyArchiveRecordName(archive, file, true, upper, sizeof(upper)) != 0) return -1;
        // Matching uses the upper-case name, while the caller's record gets its name from a
        // separate fetch in FillArchiveFindRecord.
        if (MatchWildcard(upper, find->pattern, archive->char_set) != 0) continue;
        if (record) FillArchiveFindRecord(archive, file, record);
        find->index = static_cast<int32_t>(index);
        return 0;
    }
    return -1;
}
