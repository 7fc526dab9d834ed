/*
 * Serves reads of a file in two ways: directly on the caller's thread, or through commands to a
 * thread that holds its own handle. In threaded mode the record is the mailbox: the caller stores
 * parameters, clears done_event and sets command_event, and the thread answers by setting
 * done_event. Waiting for done_event before touching the shared fields takes the place of a lock.
 * Position, size and end flag are kept on the caller's side, the cache fields by the thread once
 * it runs. The directory, search, date and temporary-file helpers need no such record.
 */
#include "library/system/file_primitives.h"

#include <cstring>

#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"

namespace {

DWORD WINAPI FileAccessThreadProc(LPVOID parameter);

// Polls the exit code, giving up the time slice between tries. The thread procedure returns 1,
// which cannot be mistaken for STILL_ACTIVE (259).
void WaitUntilThreadExited(HANDLE thread) {
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(0);
}

// At most one command is outstanding: the caller waits for the last one to finish, then
// stores the parameters, then posts.
void WaitUntilIdle(PrimFileRecord* file) {
    WaitForSingleObject(file->done_event, INFINITE);
}

void PostCommand(PrimFileRecord* file, int32_t command) {
    file->command = command;
    // done_event has to be cleared before command_event is set. The other way round, a fast thread
    // could finish first and the late reset would wipe its answer, so the next wait would not end.
    ResetEvent(file->done_event);
    SetEvent(file->command_event);
}

// Serves open and exit, which store nothing between the wait and the post. Read and seek call the
// two halves themselves and fill in their fields in between.
void SendCommand(PrimFileRecord* file, int32_t command) {
    WaitUntilIdle(file);
    PostCommand(file, command);
}

void CloseEvents(PrimFileRecord* file) {
    // A handle may be null here: PrimFileOpen also comes this way when creating one of the events
    // failed.
    if (file->command_event) CloseHandle(file->command_event);
    if (file->done_event) CloseHandle(file->done_event);
    file->command_event = file->done_event = nullptr;
}

// Positions are unsigned 32-bit: the high part keeps those from 2 GiB up from reading as
// negative. A low part of all ones is a success unless the platform says otherwise.
bool MoveTo(HANDLE h, uint64_t position) {
    if (position > 0xFFFFFFFFu) return false;
    LONG high = 0;
    // A successful SetFilePointer need not clear an older error, and a stale one would make
    // position 0xFFFFFFFF look like a failure.
    SetLastError(ERROR_SUCCESS);
    return SetFilePointer(h, static_cast<LONG>(static_cast<uint32_t>(position)), &high,
                          FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == ERROR_SUCCESS;
}

// Positions the handle before reading, so where an earlier read or seek left it does not matter. A
// result of 0 stands for a failure as well as for the end of the file.
uint32_t ReadAt(HANDLE h, uint64_t position, void* buffer, uint32_t size) {
    DWORD delivered = 0;
    if (!MoveTo(h, position)) return 0;
    if (!ReadFile(h, buffer, size, &delivered, nullptr)) return 0;
    return delivered;
}

// Extends the cache at its tail: with cache_file_position 4096 and 1000 bytes held, it asks for
// 130072 bytes from 5096 on. At the end of the file 0 bytes arrive and the fill stays as it is.
void ReadAhead(PrimFileRecord* file) {
    if (file->cache_fill >= kPrimFileCacheSize) return;
    file->cache_fill += ReadAt(
        file->thread_file, static_cast<uint64_t>(file->cache_file_position) + file->cache_fill,
        file->cache + file->cache_fill, kPrimFileCacheSize - file->cache_fill);
}

// Leaves in the read size the bytes delivered, from the cache and the file together.
void ThreadRead(PrimFileRecord* file) {
    uint32_t delivered = 0;
    // The cache serves a read that starts exactly at its first byte. With 1000 bytes held at 0, a
    // read of 1500 takes 1000 from the cache and 500 from the file at 1000, leaving an empty cache
    // at 1500.
    if (file->cache && file->read_position == file->cache_file_position && file->cache_fill) {
        uint32_t n = file->read_size < file->cache_fill ? file->read_size : file->cache_fill;
        CopyBytes(file->read_buffer, file->cache, n);
        file->read_buffer += n;
        file->read_position += n;
        file->read_size -= n;
        file->cache_file_position += n;
        file->cache_fill -= n;
        // The rest moves to the front, because cache[0] must stay the byte at cache_file_position.
        MoveBytes(file->cache, file->cache + n, file->cache_fill);
        delivered = n;
    }
    if (file->read_size) {
        uint32_t n =
            ReadAt(file->thread_file, file->read_position, file->read_buffer, file->read_size);
        // Aims the empty cache just behind the bytes delivered, where a sequential caller reads
        // next, so the following idle read-ahead fills the right part.
        if (file->cache) {
            file->cache_fill = 0;
            file->cache_file_position = file->read_position + n;
        }
        delivered += n;
    }
    file->read_size = delivered;
}

DWORD WINAPI FileAccessThreadProc(LPVOID parameter) {
    auto* file = static_cast<PrimFileRecord*>(parameter);
    for (;;) {
        if (file->cache) {
            // With a cache, 100 ms without a command counts as idle time and is spent on
            // read-ahead. Without one there is nothing to do between commands, so the wait has no
            // limit.
            if (WaitForSingleObject(file->command_event, 100) == WAIT_TIMEOUT) {
                if (file->thread_file) ReadAhead(file);
                continue;
            }
        } else {
            WaitForSingleObject(file->command_event, INFINITE);
        }
        // Both events are manual reset: left set, command_event would run the same command again
        // on the next turn.
        ResetEvent(file->command_event);
        ResetEvent(file->done_event);
        switch (file->command) {
            case kPrimCommandOpen: {
                HANDLE h = CreateFileA(file->path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    // Set before done_event, since PrimFileOpen looks at it as soon as its wait
                    // ends.
                    file->open_failed = 1;
                    SetEvent(file->done_event);
                    file->thread_ended = 1;
                    return 1;
                }
                file->thread_file = h;
                break;
            }
            case kPrimCommandClose:
                if (file->thread_file) CloseHandle(file->thread_file);
                file->thread_file = nullptr;
                break;
            case kPrimCommandRead:
                ThreadRead(file);
                break;
            case kPrimCommandSeek:
                MoveTo(file->thread_file, file->seek_position);
                // Whatever was read ahead is dropped, even on a seek to the same place, and
                // read-ahead starts afresh from the new position.
                if (file->cache) {
                    file->cache_fill = 0;
                    file->cache_file_position = file->seek_position;
                }
                break;
            case kPrimCommandExit:
                if (file->thread_file) CloseHandle(file->thread_file);
                file->thread_file = nullptr;
                // The caller may wake here while this thread still has thread_ended to write,
                // which is why the record is freed only after the thread has exited.
                SetEvent(file->done_event);
                file->thread_ended = 1;
                return 1;
            default:
                break;
        }
        SetEvent(file->done_event);
    }
}

HANDLE OpenForReading(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

PrimFileRecord* PrimFileOpen(const char* path, int cache, int, int async) {
    auto* file = static_cast<PrimFileRecord*>(AllocMemoryZeroed(sizeof(PrimFileRecord)));
    if (file == nullptr) return nullptr;
    file->cache_on = cache;
    file->async = async;
    file->thread_mode = (cache || async) ? 1 : 0;

    // Opened on the calling thread in both modes, so a missing or too large file fails before a
    // thread or cache exists.
    HANDLE h = OpenForReading(path);
    if (h == INVALID_HANDLE_VALUE) {
        FreeMemory(file);
        return nullptr;
    }
    // Sizes and positions are 32-bit: a larger file would read as its size modulo 4 GiB.
    DWORD size_high = 0;
    SetLastError(ERROR_SUCCESS);
    file->size = GetFileSize(h, &size_high);
    if (size_high != 0 || (file->size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)) {
        CloseHandle(h);
        FreeMemory(file);
        return nullptr;
    }
    if (!file->thread_mode) {
        file->file = h;
        return file;
    }
    // The thread opens the file with share mode 0, which would fail while this handle is still
    // open.
    CloseHandle(h);

    // The thread opens by this name; a longer one would be cut into another file's name.
    if (path == nullptr || std::strlen(path) >= sizeof(file->path)) {
        FreeMemory(file);
        return nullptr;
    }
    if (cache) {
        file->cache = static_cast<uint8_t*>(AllocMemory(kPrimFileCacheSize));
        if (file->cache == nullptr) {
            FreeMemory(file);
            WriteLog("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return nullptr;
        }
    }
    file->command_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts signalled, as no command is pending; otherwise the first SendCommand would wait for
    // an answer to nothing.
    file->done_event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    DWORD thread_id = 0;
    // If either event is missing, the thread stays null from the zeroed record and the one
    // clean-up below covers both failures.
    if (file->command_event && file->done_event)
        file->thread = CreateThread(nullptr, 0, FileAccessThreadProc, file, 0, &thread_id);
    if (file->thread == nullptr) {
        WriteLog("ファイルアクセス専用スレッドの作成に失敗しました\n");
        if (file->cache) FreeMemory(file->cache);
        CloseEvents(file);
        FreeMemory(file);
        return nullptr;
    }
    file->thread_id = thread_id;

    CopyString(file->path, path);
    SendCommand(file, kPrimCommandOpen);
    WaitForSingleObject(file->done_event, INFINITE);
    // The thread has already left its loop, so no exit command is sent: nobody would answer it.
    if (file->open_failed) {
        if (file->cache) FreeMemory(file->cache);
        CloseEvents(file);
        WaitUntilThreadExited(file->thread);
        CloseHandle(file->thread);
        FreeMemory(file);
        WriteLog("ファイルのオープンに失敗しました\n");
        return nullptr;
    }
    file->position = 0;
    file->eof = 0;
    return file;
}

int PrimFileClose(PrimFileRecord* file) {
    int result = 0;
    if (file->thread_mode) {
        // Waits for a pending read first, so the caller's buffer is no longer written to once the
        // close returns.
        SendCommand(file, kPrimCommandExit);
        WaitForSingleObject(file->done_event, INFINITE);
        WaitUntilThreadExited(file->thread);
        if (file->cache) FreeMemory(file->cache);
        CloseHandle(file->thread);
        CloseEvents(file);
    } else if (!CloseHandle(file->file)) {
        result = -1;
    }
    FreeMemory(file);
    return result;
}

int PrimFileTell(PrimFileRecord* file) {
    return static_cast<int>(file->position);
}

int PrimFileSeek(PrimFileRecord* file, int offset, int origin) {
    // From the start the offset is the unsigned position, as PrimFileTell gives it back.
    int64_t target = static_cast<uint32_t>(offset);
    // From the end of a 100-byte file, offset -10 gives 90. An origin other than 1 or 2 counts as
    // the start.
    if (origin == 1)
        target = int64_t{file->position} + offset;
    else if (origin == 2)
        target = int64_t{file->size} + offset;
    if (target < 0 || target > 0xFFFFFFFF) return -1;
    if (file->thread_mode) {
        WaitUntilIdle(file);
        file->seek_position = static_cast<uint32_t>(target);
        // Returns without waiting for the thread; a later read waits until the seek is done.
        PostCommand(file, kPrimCommandSeek);
    } else if (!MoveTo(file->file, static_cast<uint64_t>(target))) {
        return -1;
    }
    file->position = static_cast<uint32_t>(target);
    file->eof = 0;
    return 0;
}

uint32_t PrimFileRead(void* buffer, uint32_t element_size, uint32_t count, PrimFileRecord* file) {
    if (element_size == 0) return 0;
    // A position past the size (a seek is not checked) reads nothing, like one at the end.
    if (file->position >= file->size) {
        file->eof = 1;
        return 0;
    }
    uint32_t left = file->size - file->position;
    // Cuts the request to whole elements, multiplying in 64 bits so the test cannot overflow. With
    // 10 bytes left, 3 elements of 4 become 2; the next read finds 2 bytes, room for none, and
    // sets the end flag.
    if (static_cast<uint64_t>(element_size) * count > left) count = left / element_size;
    if (count == 0) {
        file->eof = 1;
        return 0;
    }
    uint32_t bytes = element_size * count;
    uint32_t result;
    if (file->thread_mode) {
        WaitUntilIdle(file);
        // The thread writes straight into the caller's buffer, so after an asynchronous read it
        // must stay valid until PrimFileIdleCheck answers 1.
        file->read_buffer = static_cast<uint8_t*>(buffer);
        file->read_position = file->position;
        file->read_size = bytes;
        PostCommand(file, kPrimCommandRead);
        // An asynchronous read returns before the bytes arrive: it can only count on them.
        result = count;
        if (!file->async) {
            WaitForSingleObject(file->done_event, INFINITE);
            result = file->read_size / element_size;
        }
    } else {
        DWORD delivered = 0;
        if (!ReadFile(file->file, buffer, bytes, &delivered, nullptr)) delivered = 0;
        result = delivered / element_size;
    }
    // Advances by the bytes requested, as those of an asynchronous read are not known yet.
    file->position += bytes;
    return result;
}

int PrimFileEof(PrimFileRecord* file) {
    return file->eof ? -1 : 0;
}

// A wait of zero length only looks at the event. A seek in progress counts as busy too, and direct
// mode is idle between calls.
int PrimFileIdleCheck(PrimFileRecord* file) {
    if (!file->thread_mode) return 1;
    return WaitForSingleObject(file->done_event, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int PrimSetCurrentDir(const char* path) {
    return SetCurrentDirectoryA(path);
}

// Needs a buffer of 260 bytes. The result is the length without the terminator, or 0 on failure.
int PrimGetCurrentDir(char* buffer) {
    return static_cast<int>(GetCurrentDirectoryA(260, buffer));
}

HANDLE PrimFindFirst(const char* pattern, FileFindRecord* record) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return find;
    if (record) FillFindRecord(&data, record);
    return find;
}

// Running out of matches and a real failure both give -1.
int PrimFindNext(HANDLE find, FileFindRecord* record) {
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(find, &data)) return -1;
    if (record) FillFindRecord(&data, record);
    return 0;
}

int PrimFindClose(HANDLE find) {
    return FindClose(find) ? 0 : -1;
}

void FillFindRecord(const WIN32_FIND_DATAA* data, FileFindRecord* record) {
    CopyStringN(record->name, data->cFileName, sizeof(record->name) - 1);
    record->is_directory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    record->size_high = data->nFileSizeHigh;
    record->size_low = data->nFileSizeLow;
    FileTimeToDateRecord(&data->ftCreationTime, &record->creation_time);
    FileTimeToDateRecord(&data->ftLastWriteTime, &record->last_write_time);
}

// File times are in UTC, so they are made local first. Windows applies today's daylight-saving
// offset here, not the one in force on the file's date.
void FileTimeToDateRecord(const FILETIME* time, DateRecord* date) {
    FILETIME local;
    SYSTEMTIME system{};
    FileTimeToLocalFileTime(time, &local);
    FileTimeToSystemTime(&local, &system);
    date->year = system.wYear;
    date->month = system.wMonth;
    date->day = system.wDay;
    date->hour = system.wHour;
    date->minute = system.wMinute;
    date->second = system.wSecond;
}

HANDLE CreateTempFile(char* name) {
    char directory[256];
    DWORD length = GetTempPathA(sizeof(directory), directory);
    // For a buffer that is too small, GetTempPathA returns the size it needs, hence the upper
    // test.
    if (length == 0 || length >= sizeof(directory)) return nullptr;
    // A last byte 0x5C may be the second byte of the folder name's last character.
    if (directory[length - 1] != '\\' ||
        GetMultiBytePosKind(directory, static_cast<int32_t>(length - 1), g_System.char_set) != 0) {
        if (length + 1 >= sizeof(directory)) return nullptr;
        directory[length] = '\\';
        directory[length + 1] = '\0';
    }
    char temp_name[MAX_PATH];
    if (GetTempFileNameA(directory, "tmp", 0, temp_name) == 0) return nullptr;
    char full[MAX_PATH * 4];
    ConvertToFullPath(temp_name, full, nullptr);
    // GetTempFileNameA with number 0 has already created the file. It must go first, because
    // CREATE_NEW refuses an existing name.
    DeleteFileA(full);
    HANDLE h =
        CreateFileA(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (name) CopyStringN(name, full, MAX_PATH - 1);
    return h;
}
