/*
 * Sends file access through a replaceable function table and gives files and memory blocks the
 * same stream interface. The FileStream functions forward to g_FileFunctionTable, which starts as
 * the archive set and can be exchanged through SetFileFunctionTable. The plain set adapts the
 * PrimFile functions and counts its open files, which that exchange checks. Memory streams do not
 * use the table: their position and end flag live in the MemStream record from MemStreamOpen until
 * MemStreamClose.
 */
#include "library/system/file_functions.h"

#include <cstring>

#include "library/system/archive_files.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"

namespace {

// The plain set speaks in PrimFileRecord pointers and platform find handles; these adapt
// them to the table's words.
PrimFileRecord* Prim(FileHandleWord file) {
    // The word is the record's address itself, so only a word that PlainOpen returned may come
    // here.
    return reinterpret_cast<PrimFileRecord*>(file);
}
// Files the plain set holds open: the set may change only while there are none.
int g_plain_open_count = 0;

HANDLE PlainFind(FindHandleWord find) {
    return reinterpret_cast<HANDLE>(find);
}

// 0 is no file, answered as the archive set answers a word it does not know.
FileHandleWord PlainOpen(const char* path, int cache, int ignored, int async) {
    PrimFileRecord* file = PrimFileOpen(path, cache, ignored, async);
    // A failed open is not counted, as there will be no close to take it off again.
    if (file != nullptr) ++g_plain_open_count;
    return reinterpret_cast<FileHandleWord>(file);
}
int PlainClose(FileHandleWord file) {
    if (file == 0) return -1;
    // Drops whatever PrimFileClose answers, so each opened word must be closed exactly once or the
    // count no longer matches the open files.
    --g_plain_open_count;
    return PrimFileClose(Prim(file));
}
int PlainTell(FileHandleWord file) {
    return file != 0 ? PrimFileTell(Prim(file)) : -1;
}
int PlainSeek(FileHandleWord file, int offset, int origin) {
    return file != 0 ? PrimFileSeek(Prim(file), offset, origin) : -1;
}
uint32_t PlainRead(void* buffer, uint32_t size, uint32_t count, FileHandleWord file) {
    return file != 0 ? PrimFileRead(buffer, size, count, Prim(file)) : static_cast<uint32_t>(-1);
}
int PlainEof(FileHandleWord file) {
    return file != 0 ? PrimFileEof(Prim(file)) : -1;
}
int PlainIdleCheck(FileHandleWord file) {
    return file != 0 ? PrimFileIdleCheck(Prim(file)) : -1;
}
FindHandleWord PlainFindFirst(const char* pattern, FileFindRecord* record) {
    return reinterpret_cast<FindHandleWord>(PrimFindFirst(pattern, record));
}
int PlainFindNext(FindHandleWord find, FileFindRecord* record) {
    return PrimFindNext(PlainFind(find), record);
}
int PlainFindClose(FindHandleWord find) {
    return PrimFindClose(PlainFind(find));
}

// Entries are matched to the table's fields by position. Close, tell, eof and idle check share one
// signature, so swapping them would still compile.
constexpr FileFunctionTable kArchiveSet = {
    ArchiveFileOpen,      ArchiveFileClose, ArchiveFileTell,      ArchiveFileSeek,
    ArchiveFileRead,      ArchiveFileEof,   ArchiveFileIdleCheck, ArchiveSetCurrentDir,
    ArchiveGetCurrentDir, ArchiveFindFirst, ArchiveFindNext,      ArchiveFindClose,
};

constexpr FileFunctionTable kPlainSet = {
    PlainOpen,         PlainClose,     PlainTell,      PlainSeek,
    PlainRead,         PlainEof,       PlainIdleCheck, PrimSetCurrentDir,
    PrimGetCurrentDir, PlainFindFirst, PlainFindNext,  PlainFindClose,
};

// Points at the forwarding functions rather than at one set, so each call follows the table
// installed at that moment.
const StreamFunctionTable kFileStreamTable = {
    FileStreamTell, FileStreamSeek,      FileStreamRead,
    FileStreamEof,  FileStreamIdleCheck, FileStreamClose,
};

const StreamFunctionTable kMemoryStreamTable = {
    MemStreamTell, MemStreamSeek, MemStreamRead, MemStreamEof, MemStreamIdleCheck, MemStreamClose,
};

MemStream* Mem(DWORD_PTR stream) {
    return reinterpret_cast<MemStream*>(stream);
}

}  // namespace

FileFunctionTable g_FileFunctionTable = kArchiveSet;

// A null `table` selects a built-in set by g_System.plain_files. Installing a table identical to
// the current one passes even with files open, since their words keep their meaning.
int SetFileFunctionTable(const FileFunctionTable* table) {
    const FileFunctionTable& wanted = table                       ? *table
                                      : g_System.plain_files == 1 ? kPlainSet
                                                                  : kArchiveSet;
    // An open file's word means something only to the set that opened it.
    if (std::memcmp(&wanted, &g_FileFunctionTable, sizeof wanted) != 0 &&
        ArchiveOpenFileCount() + g_plain_open_count > 0)
        return WriteLogFormat(
            "開いているファイルが %d 個あるため、ファイル関数テーブルを変更できません",
            ArchiveOpenFileCount() + g_plain_open_count);
    g_FileFunctionTable = wanted;
    return 0;
}

const FileFunctionTable* GetArchiveFileFunctions() {
    return &kArchiveSet;
}
const FileFunctionTable* GetPlainFileFunctions() {
    return &kPlainSet;
}

// ConvertToFullPath takes its default base from here, so relative paths follow the current
// directory of the installed set.
int FileTableGetCurrentDir(char* buffer) {
    if (buffer == nullptr) return LogNullArgument("バッファ", "FileTableGetCurrentDir");
    return g_FileFunctionTable.get_current_dir(buffer);
}

FileHandleWord FileStreamOpen(const char* path, int cache, int ignored, int async) {
    // The comma drops the logger's result, so the caller gets 0, the word for no file.
    if (path == nullptr) return LogNullArgument("ファイル名", "FileStreamOpen"), 0;
    return g_FileFunctionTable.open(path, cache, ignored, async);
}
int FileStreamClose(DWORD_PTR file) {
    return g_FileFunctionTable.close(file);
}
int FileStreamTell(DWORD_PTR file) {
    return g_FileFunctionTable.tell(file);
}
int FileStreamSeek(DWORD_PTR file, int offset, int origin) {
    return g_FileFunctionTable.seek(file, offset, origin);
}
uint32_t FileStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR file) {
    if (buffer == nullptr)
        return static_cast<uint32_t>(LogNullArgument("バッファ", "FileStreamRead"));
    return g_FileFunctionTable.read(buffer, element_size, count, file);
}
int FileStreamEof(DWORD_PTR file) {
    return g_FileFunctionTable.eof(file);
}
int FileStreamIdleCheck(DWORD_PTR file) {
    return g_FileFunctionTable.idle_check(file);
}

// The stream keeps a pointer to the caller's bytes and does not copy them, so the block must stay
// valid until the stream is closed.
MemStream* MemStreamOpen(const void* data, int size) {
    if (!IsMemoryBlock(data, size)) {
        WriteLogFormat("メモリイメージのサイズ %d またはアドレスが異常です in MemStreamOpen", size);
        return nullptr;
    }
    auto* stream = static_cast<MemStream*>(AllocMemory(sizeof(MemStream)));
    if (stream == nullptr) return nullptr;
    stream->data = static_cast<const uint8_t*>(data);
    stream->size = size;
    stream->position = 0;
    stream->eof = 0;
    return stream;
}

int MemStreamClose(DWORD_PTR stream) {
    // Frees only the record; the data block still belongs to the caller.
    FreeMemory(Mem(stream));
    return 0;
}

int MemStreamTell(DWORD_PTR stream) {
    return Mem(stream)->position;
}

int MemStreamSeek(DWORD_PTR stream, int offset, int origin) {
    MemStream* s = Mem(stream);
    // 64 bits keep position plus offset from overflowing before the clamp. Any origin other than 1
    // or 2 counts from the start.
    int64_t target = offset;
    if (origin == 1)
        target += s->position;
    else if (origin == 2)
        target += s->size;
    // Out-of-range targets are clamped, not refused: in a 10-byte block, 5 forward from position 8
    // lands on 10, and -20 from the end lands on 0.
    if (target > s->size) target = s->size;
    if (target < 0) target = 0;
    s->position = static_cast<int32_t>(target);
    // Cleared even when the target is the end; the next read sets it again.
    s->eof = 0;
    return 0;
}

uint32_t MemStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR stream) {
    MemStream* s = Mem(stream);
    // The end flag is set only by a read that starts at the end. Reading all 10 bytes of a 10-byte
    // block leaves it 0, and the following read returns 0 and sets it.
    if (s->position == s->size) {
        s->eof = 1;
        return 0;
    }
    if (count == 0) return 0;
    uint32_t left = static_cast<uint32_t>(s->size - s->position);
    // Empty elements always fit, so the division below never sees a size of 0.
    if (static_cast<uint64_t>(element_size) * count > left) {
        // Cuts the request to whole elements: with 10 bytes left, 5 elements of 4 become 2, and 2
        // bytes remain.
        count = left / element_size;
        // Less than one element is left, so the remainder is copied and reported as 1 element. In
        // that example the next read delivers the last 2 bytes this way.
        if (count == 0) {
            CopyBytes(buffer, s->data + s->position, left);
            s->position = s->size;
            s->eof = 0;
            return 1;
        }
    }
    // At most `left` by now, so neither the product nor the new position can overflow.
    uint32_t bytes = element_size * count;
    CopyBytes(buffer, s->data + s->position, bytes);
    s->position += static_cast<int32_t>(bytes);
    s->eof = 0;
    return count;
}

int MemStreamEof(DWORD_PTR stream) {
    return Mem(stream)->eof;
}

// MemStreamRead has finished copying when it returns, so the answer is constant and the stream is
// not looked at.
int MemStreamIdleCheck(DWORD_PTR) {
    return 1;
}

// Accepts a null pointer only with size 0, which makes an empty stream; a negative size fails even
// with a valid pointer.
bool IsMemoryBlock(const void* data, int size) {
    return size >= 0 && (data != nullptr || size == 0);
}

const StreamFunctionTable* GetFileStreamFunctions() {
    return &kFileStreamTable;
}
// For words made from MemStreamOpen's result only; words from FileStreamOpen belong to the other
// table, and both have the same type, so the compiler cannot tell them apart.
const StreamFunctionTable* GetMemoryStreamFunctions() {
    return &kMemoryStreamTable;
}
