/*
 * Implements the Win32 ANSI file calls on top of POSIX. A path argument goes through Map to a
 * Linux path, the POSIX call runs, and a failure's errno becomes a Win32 last error. Opens become
 * FileObjects listed in one process-wide registry, whose lock covers both the share-mode check and
 * the registration, so that opens, deletes and moves see each other. Searches are snapshots taken
 * by FindFirstFileA and walked by FindNextFileA. Changes to the disk are told to one optional
 * watcher through Report, called with neither the registry lock nor a file's lock held.
 */
#include "platform/win32/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/files/path_map.h"
#include "platform/win32/kernel/cp932_text.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/kernel_object.h"

namespace {

// From 1601 to 1970 is 369 years with 89 leap days: 134774 days of 86400 seconds.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;

// ENOENT alone cannot tell a missing file from a missing folder, which Win32 keeps apart, so the
// caller finds out and passes `parent_exists`. Errors without a case of their own, EACCES and
// EISDIR among them, become ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int error, bool parent_exists = true) {
    switch (error) {
        case ENOENT:
            return parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

bool ParentExists(const std::string& linux_path) {
    size_t slash = linux_path.find_last_of('/');
    // A bare name lies in the current directory and "/name" in the root, so neither needs a stat.
    if (slash == std::string::npos || slash == 0) return true;
    struct stat st;
    return stat(linux_path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void FailWithErrno(const std::string& linux_path) {
    // errno is read first because the stat inside ParentExists can overwrite it. That stat runs
    // only for ENOENT: for "/a/b/c.txt" the result is ERROR_PATH_NOT_FOUND when "/a/b" is missing
    // and ERROR_FILE_NOT_FOUND when it is there.
    int error = errno;
    SetLastError(ErrorFromErrno(error, error != ENOENT || ParentExists(linux_path)));
}

// The Linux path for a file argument; sets the last error when there is none.
bool Map(LPCSTR path, std::string* out) {
    if (path == nullptr || path[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!win32::MapPath(path, out)) {
        std::string utf8;
        // A path that does not convert from CP932 is a bad name; one that converts but still maps
        // to nothing counts as a missing path.
        SetLastError(win32::TryCp932ToUtf8(path, &utf8) ? ERROR_PATH_NOT_FOUND
                                                        : ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

bool IsLeadByte(char c) {
    return IsDBCSLeadByte(static_cast<BYTE>(c));
}

bool EndsWithSeparator(const std::string& path) {
    // The empty test matters: size() - 1 would wrap round to npos, the very value
    // LastPathSeparator gives for a path without a separator, and the comparison would hold.
    return !path.empty() && win32::LastPathSeparator(path) == path.size() - 1;
}

FILETIME ToFileTime(const struct timespec& ts) {
    // A FILETIME counts 100 ns steps since 1601. The Unix epoch gives 11644473600 * 10000000 =
    // 116444736000000000, and a tv_nsec of 1234 adds 12, the rest being dropped. A tv_sec before
    // 1970 is negative, but the unsigned sum wraps back to the right value.
    uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
                 static_cast<uint64_t>(ts.tv_nsec) / 100;
    // The first cast keeps the low 32 bits, the second the high 32, in the order FILETIME declares
    // them.
    return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

uint64_t FileTimeValue(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

struct FileTimes {
    FILETIME creation, access, write;
};

// Linux keeps no creation time in stat; the birth time comes from statx where the file
// system has one, else the last change stands in.
FileTimes TimesOf(const std::string& linux_path, const struct stat& st) {
    // Creation starts as the status change time and is replaced below only when a birth time is
    // found.
    FileTimes times{ToFileTime(st.st_ctim), ToFileTime(st.st_atim), ToFileTime(st.st_mtim)};
    struct statx sx;
    // statx can succeed without supplying the birth time, so the returned mask must be tested
    // before stx_btime is read. Flags of 0 follow symbolic links, as stat does.
    if (!linux_path.empty() && statx(AT_FDCWD, linux_path.c_str(), 0, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts {
            sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec
        };
        times.creation = ToFileTime(ts);
    }
    return times;
}

// The read-only attribute, kept in the mode: a regular file that nobody may write.
bool ReadOnly(const struct stat& st) {
    // One write bit for owner, group or others is enough to make the file writable, so mode 0444
    // is read-only and 0644 is not. Folders never count as read-only here.
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD AttributesOf(const struct stat& st) {
    // A folder reports the directory attribute alone; everything else carries the archive
    // attribute, with read-only added from the mode.
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (ReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

// ---- The watcher of changes.

struct Watching {
    // Guards the watcher and its context as a pair: WatchFileChanges sets both under it and Report
    // copies both under it.
    std::mutex lock;
    win32::FileChangeWatcher watcher = nullptr;
    void* context = nullptr;
};
Watching& Watch() {
    static Watching watching;
    return watching;
}

void Report(win32::FileChange change, const std::string& path, const std::string& to = {}) {
    win32::FileChangeWatcher watcher;
    void* context;
    {
        // The pair is copied under the lock and called after its release, so a watcher may call
        // WatchFileChanges without deadlock. It also means a call already under way can still use
        // the old context after a replacement.
        std::lock_guard<std::mutex> guard(Watch().lock);
        watcher = Watch().watcher;
        context = Watch().context;
    }
    if (watcher != nullptr)
        watcher(change, path.c_str(), to.empty() ? nullptr : to.c_str(), context);
}

std::string FolderOf(const std::string& linux_path) {
    const size_t slash = linux_path.find_last_of('/');
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can be opened as
    // a folder in each case.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : linux_path.substr(0, slash);
}

// ---- Open files and their share modes.

struct FileKey {
    // Device and inode together identify a file whatever path led to it, so two hard links or two
    // spellings of one name meet in the same share check.
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey&) const = default;
};

class FileObject;

// Every open file, so that a new open or a delete can be checked against the share modes
// of the opens before it.
struct OpenFileRegistry {
    std::mutex lock;
    // Plain pointers that own nothing. An entry stays valid because ~FileObject takes it out under
    // the lock before the object's members go away.
    std::vector<FileObject*> files;
};
OpenFileRegistry& Registry() {
    static OpenFileRegistry registry;
    return registry;
}

// One open file or folder, owned through shared_ptr by the handle table and by calls in progress.
// It owns the descriptor and keeps the access and share mode it was opened with, which later opens
// are compared against. Whoever constructs one must add it to the registry under the registry
// lock; the destructor removes it.
class FileObject : public win32::KernelObject {
  public:
    FileObject(int fd, FileKey key, DWORD access, DWORD share, std::string path,
               bool delete_on_close, bool folder)
        : fd_(fd),
          key_(key),
          access_(access),
          share_(share),
          path_(std::move(path)),
          delete_on_close_(delete_on_close),
          folder_(folder) {}
    ~FileObject() override {
        {
            // Leaving the registry comes first, in a scope of its own: another thread holding the
            // lock may be reading this object's key, and the watcher called below may open files,
            // which takes the same lock.
            std::lock_guard<std::mutex> guard(Registry().lock);
            auto& files = Registry().files;
            files.erase(std::remove(files.begin(), files.end(), this), files.end());
        }
        // Deletion waits for the last reference to go, since that is what runs the destructor. The
        // watcher hears of it only when unlink worked.
        if (delete_on_close_ && unlink(path_.c_str()) == 0)
            Report(win32::FileChange::kDelete, path_);
        close(fd_);
    }
    int fd() const { return fd_; }
    bool folder() const { return folder_; }
    const FileKey& key() const { return key_; }
    DWORD access() const { return access_; }
    DWORD share() const { return share_; }
    const std::string& path() const { return path_; }
    std::mutex& lock() { return lock_; }

  private:
    int fd_;
    FileKey key_;
    DWORD access_;
    DWORD share_;
    std::string path_;
    bool delete_on_close_;
    bool folder_;
    // Serialises use of the descriptor's file position by TransferWhole, SetFilePointer and
    // SetEndOfFile, which may run on several threads with one handle.
    std::mutex lock_;
};

// The access bit that SharesWith weighs against FILE_SHARE_DELETE. DeleteAllowed asks with it, as
// though opening the file in order to remove it.
constexpr DWORD kDeleteAccess = 0x00010000u;

bool SharesWith(DWORD held_access, DWORD held_share, DWORD access, DWORD share) {
    // The test runs both ways. The first three lines ask whether the earlier open tolerates what
    // the new one wants, the next two whether the new one tolerates what the earlier one already
    // has. A reader that shares only reading therefore refuses a writer, even a writer that shares
    // everything.
    if ((access & GENERIC_READ) && !(held_share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(held_share & FILE_SHARE_WRITE)) return false;
    if ((access & kDeleteAccess) && !(held_share & FILE_SHARE_DELETE)) return false;
    if ((held_access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((held_access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    return true;
}

// Caller holds the registry lock.
bool ShareAllowed(const FileKey& key, DWORD access, DWORD share) {
    // The new open must agree with each earlier open of the same file; one refusal is enough. With
    // no other open of the key the answer is yes.
    for (FileObject* file : Registry().files)
        if (file->key() == key && !SharesWith(file->access(), file->share(), access, share))
            return false;
    return true;
}

bool KeyOf(const std::string& linux_path, FileKey* key, struct stat* st_out = nullptr) {
    struct stat st;
    // stat follows symbolic links, so the key is that of the file an open would reach and matches
    // the keys made from fstat.
    if (stat(linux_path.c_str(), &st) != 0) return false;
    *key = {st.st_dev, st.st_ino};
    if (st_out) *st_out = st;
    return true;
}

// Whether a file may be removed or renamed now: no open of it refuses to share deleting.
bool DeleteAllowed(const std::string& linux_path) {
    FileKey key;
    // A file that cannot be looked up has no opens to respect. The answer is yes, so that the
    // caller's own unlink or rename meets the error and reports it.
    if (!KeyOf(linux_path, &key)) return true;
    std::lock_guard<std::mutex> guard(Registry().lock);
    // Sharing both reading and writing makes the reverse tests pass, which leaves the earlier
    // opens' FILE_SHARE_DELETE as the deciding point.
    return ShareAllowed(key, kDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// fsync of a file or folder by its Linux path.
bool SyncPath(const std::string& linux_path, int flags) {
    int fd = open(linux_path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    // close may change errno, while the callers pass a failure on through FailWithErrno, so the
    // value from fsync is kept and put back.
    int error = errno;
    close(fd);
    errno = error;
    if (ok)
        Report((flags & O_DIRECTORY) ? win32::FileChange::kFlushFolder : win32::FileChange::kFlush,
               linux_path);
    return ok;
}

// An open of a folder itself, for flushing its entries.
std::shared_ptr<FileObject> OpenFolderObject(const std::string& path, DWORD access, DWORD share,
                                             DWORD disposition) {
    // An open can neither create nor empty a folder, so only the two dispositions that accept an
    // existing one get through.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        FailWithErrno(path);
        return nullptr;
    }
    FileKey key{st.st_dev, st.st_ino};
    // Held from the check to the push_back, so that two conflicting opens on different threads
    // cannot both pass before either is listed.
    std::lock_guard<std::mutex> guard(Registry().lock);
    if (!ShareAllowed(key, access, share)) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    auto folder = std::make_shared<FileObject>(fd, key, access, share, path, false, true);
    Registry().files.push_back(folder.get());
    // Success also sets the last error, because OPEN_ALWAYS tells its caller through
    // ERROR_ALREADY_EXISTS that nothing was created.
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return folder;
}

// The open behind CreateFileA, CopyFileA, GetTempFileNameA and OpenRuntimeFile. It maps the name,
// opens or creates the file, tests attributes and share modes, registers the object and only then
// truncates. Null means failure with the last error set; on success the last error is
// ERROR_SUCCESS or ERROR_ALREADY_EXISTS.
std::shared_ptr<FileObject> OpenFileObject(LPCSTR name, DWORD access, DWORD share,
                                           DWORD disposition, DWORD flags) {
    std::string path;
    if (!Map(name, &path)) return nullptr;
    // The five dispositions run from CREATE_NEW to TRUNCATE_EXISTING without a gap, so a range
    // test suffices. Truncating needs a descriptor open for writing, hence the demand for
    // GENERIC_WRITE.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int mode = O_CLOEXEC;
    // An access with neither generic bit, such as 0 for a mere query, still needs a descriptor and
    // gets a read-only one; TransferWhole later refuses to read through it.
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        mode |= O_RDWR;
    else if (access & GENERIC_WRITE)
        mode |= O_WRONLY;
    else
        mode |= O_RDONLY;
    // The mode applies to opens after this one: the descriptor that creates a 0444 file can itself
    // still write to it.
    mode_t permissions = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (flags & FILE_FLAG_BACKUP_SEMANTICS) {
        struct stat st;
        // With this flag a folder gets an object of its own. Without it a folder goes on to the
        // ordinary open and ends in ERROR_ACCESS_DENIED.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return OpenFolderObject(path, access, share, disposition);
    }

    bool existed = true;
    int fd = -1;
    // Creating and opening are separate attempts, so that `existed` is known for certain. Another
    // process may remove the file between them, which sends OPEN_ALWAYS and CREATE_ALWAYS round
    // again; eight tries keep this from going on without end.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
            disposition == OPEN_ALWAYS) {
            // O_EXCL makes success proof that this call created the file. EEXIST is the one error
            // that leads on to the plain open below.
            fd = open(path.c_str(), mode | O_CREAT | O_EXCL, permissions);
            if (fd >= 0) {
                existed = false;
                break;
            }
            if (errno != EEXIST) break;
            if (disposition == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return nullptr;
            }
        }
        fd = open(path.c_str(), mode);
        if (fd < 0 && errno == ENOENT && disposition != OPEN_EXISTING &&
            disposition != TRUNCATE_EXISTING)
            continue;  // removed between the two opens
        break;
    }
    if (fd < 0) {
        FailWithErrno(path);
        return nullptr;
    }
    struct stat st;
    // Emptying a file or marking it for deletion changes it just as writing does, so a read-only
    // file refuses those opens too.
    const bool changes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
                         (flags & FILE_FLAG_DELETE_ON_CLOSE);
    // The mode is tested here as well because the kernel lets a privileged user open a 0444 file
    // for writing. A file just created with the read-only attribute is exempt through `existed`.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (existed && changes && ReadOnly(st))) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    FileKey key{st.st_dev, st.st_ino};
    std::shared_ptr<FileObject> file;
    {
        // One lock spans the check and the registration, as in OpenFolderObject. It ends with this
        // block, before Report and its watcher run.
        std::lock_guard<std::mutex> guard(Registry().lock);
        if (!ShareAllowed(key, access, share)) {
            close(fd);
            if (!existed) unlink(path.c_str());
            SetLastError(ERROR_SHARING_VIOLATION);
            return nullptr;
        }
        file = std::make_shared<FileObject>(fd, key, access, share, path,
                                            (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0, false);
        Registry().files.push_back(file.get());
    }
    if (!existed) Report(win32::FileChange::kCreate, path);
    // Truncation waits for the share check, so a refused open destroys nothing.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        // From here `file` owns the descriptor, so a failure simply returns and lets the
        // destructor close it and leave the registry.
        if (ftruncate(fd, 0) != 0) {
            FailWithErrno(path);
            return nullptr;
        }
        Report(win32::FileChange::kWrite, path);
    }
    // CREATE_ALWAYS and OPEN_ALWAYS succeed whether or not the file was there; this code is how
    // the caller learns which it was.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return file;
}

std::shared_ptr<FileObject> FileOf(HANDLE h) {
    // The lookup is by type, so a search handle yields null here and fails as an invalid handle.
    // The returned reference keeps the object alive for the whole call, even if the handle is
    // closed meanwhile.
    auto file = win32::LookupHandleAs<FileObject>(h);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// ---- Searches.

struct FoundEntry {
    WIN32_FIND_DATAA data;
};

// The state behind a search handle: all matches, collected when the search began, and the index of
// the one to give next. Later changes to the folder do not alter it.
class FindObject : public win32::KernelObject {
  public:
    std::vector<FoundEntry> entries;
    size_t next = 0;
};

char Fold(char c) {
    // Upper and lower case ASCII letters lie 32 apart, so 'a' (97) becomes 'A' (65). Other bytes
    // are unchanged, whatever the locale.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameChar(const char* a, const char* b, size_t length) {
    // Double-byte characters must match exactly: their second byte can have the value of an ASCII
    // letter, and folding it would make different characters equal.
    return length == 1 ? Fold(*a) == Fold(*b) : a[0] == b[0] && a[1] == b[1];
}

// * and ? with backtracking over CP932 characters, without regard to the case of ASCII
// letters: ? takes a whole double-byte character.
bool WildcardMatch(const char* name, const char* pattern) {
    // `star` is the last * met and `resume` the place in the name where its run ends for now. On a
    // mismatch the run grows by one character and matching restarts after the star. With "AB.TXT"
    // and "*.txt", the star takes A, then B, and the rest matches. Remembering only the latest
    // star is enough, because text given to an earlier one never has to be taken back.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        const size_t length = win32::Cp932CharLength(name);
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?') {
            ++pattern;
            name += length;
        } else if (*pattern && win32::Cp932CharLength(pattern) == length &&
                   SameChar(pattern, name, length)) {
            pattern += length;
            name += length;
        } else if (star) {
            pattern = star + 1;
            resume += win32::Cp932CharLength(resume);
            name = resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // The name is used up, so the pattern matches only if nothing but stars was left of it.
    return *pattern == '\0';
}

// An entry of a listing: its name on disk and as the library spells it.
struct ListedName {
    std::string linux_name;
    std::string name;
};

bool FillFindData(const std::string& directory, const ListedName& entry, WIN32_FIND_DATAA* out) {
    const std::string& name = entry.name;
    // cFileName holds MAX_PATH bytes with the terminator. A longer name is left out of the
    // listing, not cut, and the copy below relies on this.
    if (name.size() >= MAX_PATH) return false;
    const std::string& linux_name = entry.linux_name;
    std::string full = directory == "/" ? "/" + linux_name : directory + "/" + linux_name;
    struct stat st;
    // An entry that vanished since readdir, or a link that leads nowhere, is skipped by the caller
    // without ending the search.
    if (stat(full.c_str(), &st) != 0) return false;
    std::memset(out, 0, sizeof(*out));
    out->dwFileAttributes = AttributesOf(st);
    FileTimes times = TimesOf(full, st);
    out->ftCreationTime = times.creation;
    out->ftLastAccessTime = times.access;
    out->ftLastWriteTime = times.write;
    if (!S_ISDIR(st.st_mode)) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        // A size of 5 GiB, 0x140000000, is stored as low 0x40000000 and high 1. Folders keep the
        // zeros from memset.
        out->nFileSizeLow = static_cast<DWORD>(size);
        out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    std::memcpy(out->cFileName, name.c_str(), name.size() + 1);
    return true;
}

// ReadFile and WriteFile: `step(fd, done, left)` moves the next bytes and returns what
// read or write returns. Interrupted steps are retried; a read that gives nothing is the end
// of the file.
template <class Step>
BOOL TransferWhole(HANDLE h, DWORD access, DWORD bytes, LPDWORD moved, Step step) {
    // Cleared before any test, so that a refused call reports no bytes moved.
    if (moved) *moved = 0;
    auto file = FileOf(h);
    if (!file) return FALSE;
    if (file->folder()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The descriptor alone does not settle this: a handle opened with neither generic right still
    // has a readable one. The recorded access decides.
    if (!(file->access() & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD total = 0;
    {
        // Held for the whole loop, so that a transfer done in several steps is not interleaved
        // with another thread's use of the same handle.
        std::lock_guard<std::mutex> guard(file->lock());
        while (total < bytes) {
            ssize_t n = step(file->fd(), total, bytes - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (moved) *moved = total;
                FailWithErrno(file->path());
                if (total > 0) Report(win32::FileChange::kWrite, file->path());
                return FALSE;
            }
            // With 10 bytes left and 64 asked for, the first step gives 10 and the second 0. The
            // call then succeeds with 10 moved, and a read that starts at the end succeeds with 0.
            if (n == 0 && access == GENERIC_READ) break;
            total += static_cast<DWORD>(n);
        }
    }
    if (moved) *moved = total;
    if (access == GENERIC_WRITE && total > 0) Report(win32::FileChange::kWrite, file->path());
    return TRUE;
}

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
    auto file = OpenFileObject(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                               dwFlagsAndAttributes);
    if (!file) return INVALID_HANDLE_VALUE;
    // Registering the handle may touch the last error, so the one left by the open is kept and put
    // back; ERROR_ALREADY_EXISTS has to reach the caller.
    DWORD error = GetLastError();
    HANDLE h = win32::RegisterHandle(file);
    SetLastError(error);
    return h;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    auto* out = static_cast<unsigned char*>(lpBuffer);
    return TransferWhole(
        hFile, GENERIC_READ, nNumberOfBytesToRead, lpNumberOfBytesRead,
        [out](int fd, DWORD done, DWORD left) { return read(fd, out + done, left); });
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    auto* in = static_cast<const unsigned char*>(lpBuffer);
    return TransferWhole(
        hFile, GENERIC_WRITE, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
        [in](int fd, DWORD done, DWORD left) { return write(fd, in + done, left); });
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    auto file = FileOf(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    // With a high part, the two halves form one signed 64-bit distance: high -1 and low -16 give
    // -16. The low half passes through uint32_t so that its sign does not spread over the high
    // half. Without a high part the low one is signed by itself.
    int64_t distance =
        lpDistanceToMoveHigh
            ? static_cast<int64_t>(
                  (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                  static_cast<uint32_t>(lDistanceToMove))
            : lDistanceToMove;
    int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
                 : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                 : dwMoveMethod == FILE_END     ? SEEK_END
                                                : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    std::lock_guard<std::mutex> guard(file->lock());
    off_t base = 0;
    if (whence == SEEK_CUR) base = lseek(file->fd(), 0, SEEK_CUR);
    if (whence == SEEK_END) {
        struct stat st;
        base = fstat(file->fd(), &st) == 0 ? st.st_size : 0;
    }
    // The absolute position is worked out before anything moves, so a target before the start gets
    // its own error and leaves the position where it was. A target past the end is accepted and
    // does not lengthen the file.
    int64_t target = static_cast<int64_t>(base) + distance;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        FailWithErrno(file->path());
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
    // A position whose low half is 0xFFFFFFFF looks the same as INVALID_SET_FILE_POINTER, so
    // callers tell the two apart by the last error, which must be cleared.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto file = FileOf(hFile);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(file->fd(), &st) != 0) {
        FailWithErrno(file->path());
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // Cleared for the same reason as in SetFilePointer: a low half of 0xFFFFFFFF can belong to a
    // real size.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    if (file->folder()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // Checked against the recorded access, so that the caller gets ERROR_ACCESS_DENIED; ftruncate
    // on a read-only descriptor would fail with another error.
    if (!(file->access() & GENERIC_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(file->lock());
        // The file's end moves to the current position: data beyond it is dropped, or the gap up
        // to it reads as zeros. The lock keeps the position from moving between the two calls.
        off_t position = lseek(file->fd(), 0, SEEK_CUR);
        if (position < 0 || ftruncate(file->fd(), position) != 0) {
            FailWithErrno(file->path());
            return FALSE;
        }
    }
    Report(win32::FileChange::kWrite, file->path());
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    // fsync answers EINVAL for a descriptor that does not support syncing, such as a pipe, and
    // that is let pass as success.
    if (fsync(file->fd()) != 0 && errno != EINVAL) {
        FailWithErrno(file->path());
        return FALSE;
    }
    Report(file->folder() ? win32::FileChange::kFlushFolder : win32::FileChange::kFlush,
           file->path());
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime,
                        FILETIME* lpLastWriteTime) {
    auto file = FileOf(hFile);
    if (!file) return FALSE;
    struct stat st;
    if (fstat(file->fd(), &st) != 0) {
        FailWithErrno(file->path());
        return FALSE;
    }
    FileTimes times = TimesOf(file->path(), st);
    if (lpCreationTime) *lpCreationTime = times.creation;
    if (lpLastAccessTime) *lpLastAccessTime = times.access;
    if (lpLastWriteTime) *lpLastWriteTime = times.write;
    return TRUE;
}

namespace {

// A file's name removed: by a delete, which a read-only file refuses, or as the end of a move
// between disks, which takes a read-only file too.
BOOL RemoveFile(const std::string& path, bool moved) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        FailWithErrno(path);
        return FALSE;
    }
    // unlink asks for write permission on the folder, not on the file, so the read-only attribute
    // has to be enforced here.
    if (S_ISDIR(st.st_mode) || (!moved && ReadOnly(st))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // After a move between disks this also runs, which works because CopyFileA has by then dropped
    // its own open of the source, one that did not share deleting.
    if (!DeleteAllowed(path)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        FailWithErrno(path);
        return FALSE;
    }
    Report(win32::FileChange::kDelete, path);
    return TRUE;
}

}  // namespace

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    std::string path;
    if (!Map(lpFileName, &path)) return FALSE;
    return RemoveFile(path, false);
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    // Sharing only reading refuses a source that someone has open for writing. It also protects a
    // copy onto itself: the target's open for writing is refused by the share check, before
    // CREATE_ALWAYS would have emptied the file.
    auto source = OpenFileObject(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL);
    if (!source) return FALSE;
    auto target = OpenFileObject(lpNewFileName, GENERIC_WRITE, 0,
                                 bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!target) return FALSE;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(source->fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            FailWithErrno(source->path());
            return FALSE;
        }
        if (n == 0) break;
        // write may take fewer bytes than offered, so the rest of the buffer is sent again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(target->fd(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                FailWithErrno(target->path());
                return FALSE;
            }
            done += w;
        }
    }
    Report(win32::FileChange::kWrite, target->path());
    // A copy keeps the original's last write time, and its read-only attribute.
    struct stat st;
    // Done after the last write, because each write would set a new modification time. The target
    // stays usable after fchmod, since its descriptor is already open.
    if (fstat(source->fd(), &st) == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(target->fd(), times);
        if (ReadOnly(st)) fchmod(target->fd(), st.st_mode & 07777);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    std::string from, to;
    if (!Map(lpExistingFileName, &from) || !Map(lpNewFileName, &to)) return FALSE;
    struct stat st;
    // lstat looks at a symbolic link itself and not at its target, which matches rename: the link
    // is what gets moved.
    if (lstat(from.c_str(), &st) != 0) {
        FailWithErrno(from);
        return FALSE;
    }
    struct stat target_st;
    // A target that differs only in case is the same file on a case-blind disk.
    if (lstat(to.c_str(), &target_st) == 0 &&
        !(target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // Folders skip the share check; files must have no open that refuses to share deleting, since
    // a move takes the old name away.
    if (!S_ISDIR(st.st_mode) && !DeleteAllowed(from)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (rename(from.c_str(), to.c_str()) == 0) {
        Report(win32::FileChange::kRename, from, to);
        return TRUE;
    }
    // Only a file that fails with EXDEV goes on to copying, as rename cannot cross file systems. A
    // folder in that position fails.
    if (errno != EXDEV || S_ISDIR(st.st_mode)) {
        FailWithErrno(to);
        return FALSE;
    }
    // The original is removed only after the whole copy has succeeded. TRUE makes the copy fail if
    // a file has appeared under the new name since the check above.
    if (!CopyFileA(lpExistingFileName, lpNewFileName, TRUE)) return FALSE;
    return RemoveFile(from, true);
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    if (!Map(lpExistingFileName, &from) || !Map(lpNewFileName, &to)) return FALSE;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {
        FailWithErrno(from);
        return FALSE;
    }
    struct stat target_st;
    const bool target_exists = lstat(to.c_str(), &target_st) == 0;
    // A target that differs only in case is the same file on a case-blind disk.
    const bool same_file =
        target_exists && target_st.st_dev == st.st_dev && target_st.st_ino == st.st_ino;
    if (target_exists && !same_file) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        // Replacement is for a file by a file. A read-only target has to be refused here, because
        // rename would replace it regardless of its mode.
        if (S_ISDIR(st.st_mode) || S_ISDIR(target_st.st_mode) || ReadOnly(target_st)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Replacing removes the target's old file, so its opens have a say just as the source's do
        // below.
        if (!DeleteAllowed(to)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    if (!S_ISDIR(st.st_mode) && !DeleteAllowed(from)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    const bool write_through = (dwFlags & MOVEFILE_WRITE_THROUGH) && S_ISREG(st.st_mode);
    // The contents reach the disk before the new name does, so that after a crash the name does
    // not point to data that was never written.
    if (write_through && !SyncPath(from, O_RDONLY)) {
        FailWithErrno(from);
        return FALSE;
    }
    if (rename(from.c_str(), to.c_str()) == 0) {
        Report(win32::FileChange::kRename, from, to);
    } else {
        if (errno != EXDEV || S_ISDIR(st.st_mode)) {
            FailWithErrno(to);
            return FALSE;
        }
        if (!(dwFlags & MOVEFILE_COPY_ALLOWED)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        // FALSE allows overwriting: an existing target has already passed the replace checks
        // above.
        if (!CopyFileA(lpExistingFileName, lpNewFileName, FALSE)) return FALSE;
        // A copy is new data, so it is synced in its turn, and before the original, the only other
        // copy, is removed.
        if (write_through && !SyncPath(to, O_RDONLY)) {
            FailWithErrno(to);
            return FALSE;
        }
        if (!RemoveFile(from, true)) return FALSE;
    }
    // The new name lives in its folder's entries: those must reach the disk too.
    if (write_through) SyncPath(FolderOf(to), O_RDONLY | O_DIRECTORY);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A UTF-16 unit takes at most two bytes in CP932, so this holds a name of up to MAX_PATH
    // units, terminator included. A longer one may not fit and then fails as not found.
    char name[MAX_PATH * 2];
    BOOL lost = FALSE;
    // A character without a CP932 form would be replaced by a default one, and the result could
    // name a different file. `lost` catches that and nothing is deleted.
    if (WideCharToMultiByte(932, 0, lpFileName, -1, name, sizeof(name), nullptr, &lost) <= 0 ||
        lost) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return DeleteFileA(name);
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    std::string path;
    if (!Map(lpPathName, &path)) return FALSE;
    if (mkdir(path.c_str(), 0777) != 0) {
        // EEXIST and ENOENT are handled apart from FailWithErrno: CreateDirectory reports
        // ERROR_ALREADY_EXISTS where an open reports ERROR_FILE_EXISTS, and for mkdir ENOENT means
        // a missing parent.
        if (errno == EEXIST)
            SetLastError(ERROR_ALREADY_EXISTS);
        else if (errno == ENOENT)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            FailWithErrno(path);
        return FALSE;
    }
    Report(win32::FileChange::kCreate, path);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    std::string path;
    if (!Map(lpPathName, &path)) return FALSE;
    // rmdir takes only empty folders. One with entries ends as ERROR_DIR_NOT_EMPTY, and a plain
    // file, through ENOTDIR, as ERROR_PATH_NOT_FOUND.
    if (rmdir(path.c_str()) != 0) {
        FailWithErrno(path);
        return FALSE;
    }
    Report(win32::FileChange::kDelete, path);
    return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    std::string path;
    if (!Map(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        FailWithErrno(path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The argument is split into a folder and a pattern: "C:\DATA\*.DAT" gives "C:\DATA\" and
    // "*.DAT", while "C:*.DAT", having no separator, splits after the colon. Wildcards count only
    // in the last part.
    std::string text(lpFileName);
    size_t split = win32::LastPathSeparator(text);
    std::string directory_part, pattern;
    if (split == std::string::npos) {
        if (text.size() >= 2 && text[1] == ':' && !IsLeadByte(text[0])) {
            directory_part = text.substr(0, 2);
            pattern = text.substr(2);
        } else {
            pattern = text;
        }
    } else {
        directory_part = text.substr(0, split + 1);
        pattern = text.substr(split + 1);
    }
    // A path that ends in a separator names no entry to search for.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string directory;
    // Map refuses an empty path, so a bare pattern searches ".". A drive alone gets a dot, "C:"
    // becoming "C:.", to mean the current directory there. The joined string is a temporary that
    // lives until Map has returned.
    if (!Map(directory_part.empty() ? "."
             : (directory_part.size() == 2 && directory_part[1] == ':')
                 ? (directory_part + ".").c_str()
                 : directory_part.c_str(),
             &directory))
        return INVALID_HANDLE_VALUE;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A name with no CP932 spelling is left out: the library could not open it by any name.
    std::vector<ListedName> names;
    while (dirent* entry = readdir(dir)) {
        ListedName listed{entry->d_name, {}};
        if (listed.linux_name == "." || listed.linux_name == "..") continue;
        if (win32::ToWindowsName(listed.linux_name, &listed.name)) names.push_back(listed);
    }
    closedir(dir);
    // Directories list "." and ".." first (the root only "."), the rest by name.
    std::sort(names.begin(), names.end(), [](const ListedName& x, const ListedName& y) {
        const std::string& a = x.name;
        const std::string& b = y.name;
        // Second bytes are compared as they are: 83 61 is not 83 41.
        bool second = false;
        // Names compare without regard to ASCII case, letters folding upwards, so '_' (5F) sorts
        // after 'Z' (5A). `second` tells whether the current byte is the second of a double-byte
        // character; such a byte is never itself taken for a lead byte.
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const char ca = second ? a[i] : Fold(a[i]);
            const char cb = second ? b[i] : Fold(b[i]);
            if (ca != cb) return ca < cb;
            second = !second && IsLeadByte(a[i]);
        }
        // When one name is the start of the other, the shorter comes first.
        return a.size() < b.size();
    });
    // Added after the sort, so that they stay in front of names that would sort before a dot.
    if (directory != "/") names.insert(names.begin(), ListedName{"..", ".."});
    names.insert(names.begin(), ListedName{".", "."});
    // In Win32 "*.*" means every name, with or without a dot, whereas WildcardMatch would insist
    // on one.
    const char* match = pattern == "*.*" ? "*" : pattern.c_str();
    auto find = std::make_shared<FindObject>();
    for (const ListedName& name : names) {
        if (!WildcardMatch(name.name.c_str(), match)) continue;
        FoundEntry entry;
        if (FillFindData(directory, name, &entry.data)) find->entries.push_back(entry);
    }
    if (find->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->entries[0].data;
    // Entry 0 has just been handed out, so FindNextFileA goes on from entry 1.
    find->next = 1;
    HANDLE h = win32::RegisterHandle(find);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto find = win32::LookupHandleAs<FindObject>(hFindFile);
    if (!find) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // `next` stops at the number of entries, so further calls after the end keep giving
    // ERROR_NO_MORE_FILES.
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    if (lpFindFileData) *lpFindFileData = find->entries[find->next].data;
    ++find->next;
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // The typed lookup comes first, so that a file handle passed by mistake is refused and stays
    // open.
    if (!win32::LookupHandleAs<FindObject>(hFindFile) || !win32::UnregisterHandle(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime) {
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t value = FileTimeValue(*lpFileTime);
    // The value is cut to whole seconds and moved to the 1970 epoch in signed arithmetic, so
    // earlier dates come out negative.
    time_t seconds =
        static_cast<time_t>(value / 10000000ull) - static_cast<time_t>(kSecondsFrom1601To1970);
    struct tm local;
    int64_t offset = 0;
    if (localtime_r(&seconds, &local)) offset = local.tm_gmtoff;
    // The offset is the one in force at that moment, daylight saving included. Nine hours ahead is
    // 32400 s, which adds 324000000000 steps; a negative offset subtracts through unsigned
    // wrap-around.
    uint64_t shifted = value + static_cast<uint64_t>(offset * 10000000ll);
    *lpLocalFileTime = {static_cast<DWORD>(shifted), static_cast<DWORD>(shifted >> 32)};
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
    if (lpFileTime == nullptr || lpSystemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t value = FileTimeValue(*lpFileTime);
    // Win32 accepts no FILETIME with the top bit set.
    if (value >= 0x8000000000000000ull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    time_t seconds =
        static_cast<time_t>(value / 10000000ull) - static_cast<time_t>(kSecondsFrom1601To1970);
    struct tm utc;
    if (!gmtime_r(&seconds, &utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpSystemTime->wYear = static_cast<WORD>(utc.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(utc.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(utc.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(utc.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(utc.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(utc.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(utc.tm_sec);
    // One millisecond is 10000 steps of 100 ns, and whole seconds drop out in the remainder: 1.5 s
    // past the Unix epoch gives 500.
    lpSystemTime->wMilliseconds = static_cast<WORD>((value / 10000ull) % 1000ull);
    return TRUE;
}

namespace {

// Copies `text` and its terminator when it fits; else the size needed with the terminator.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
    // For the three characters of "C:\" a buffer of 3 returns 4, the size to allocate, and a
    // buffer of 4 is filled and returns 3. A result below `size` therefore means success.
    if (buffer == nullptr || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    const char* tmp = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used; an unset, empty or relative one gives way to /tmp.
    std::string directory = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    std::string path;
    if (!win32::ToWindowsDirectory(directory, &path)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (!EndsWithSeparator(path)) path += '\\';
    return CopyOut(path, nBufferLength, lpBuffer);
}

UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName) {
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string directory = lpPathName;
    if (!EndsWithSeparator(directory)) directory += '\\';
    // The first three characters, a double-byte one whole.
    std::string prefix;
    const char* p = lpPrefixString ? lpPrefixString : "";
    // Counts characters, not bytes, so a prefix can take up to six bytes. A null prefix acts as an
    // empty one.
    for (int taken = 0; *p && taken < 3; ++taken) {
        size_t length = win32::Cp932CharLength(p);
        prefix.append(p, length);
        p += length;
    }
    auto name_for = [&](UINT number) {
        char digits[8];
        // Only the low 16 bits are used, at most four hex digits. Folder "C:\T", prefix "abcd" and
        // number 0x1A give "C:\T\abc1A.TMP".
        std::snprintf(digits, sizeof(digits), "%X", number & 0xFFFFu);
        return directory + prefix + digits + ".TMP";
    };
    // A number from the caller only builds the name: no file is created and none is looked for.
    // With 0 the code below picks a number and creates the file.
    if (uUnique != 0) {
        std::string name = name_for(uUnique);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique & 0xFFFFu;
    }
    static std::mutex counter_lock;
    static UINT counter = 0;
    UINT start;
    {
        std::lock_guard<std::mutex> guard(counter_lock);
        // Seeded from the process id and the time, so that processes tend to start at different
        // numbers. Each call then starts one further on, under the lock because threads share the
        // counter.
        if (counter == 0) counter = static_cast<UINT>(getpid() ^ time(nullptr));
        start = counter++;
    }
    for (UINT i = 0; i < 0xFFFFu; ++i) {
        // 0 is the failure result of this function, so a number whose low 16 bits are 0 is
        // replaced by 1.
        UINT number = ((start + i) & 0xFFFFu) ? ((start + i) & 0xFFFFu) : 1;
        std::string name = name_for(number);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        // CREATE_NEW both tests and claims the name in one step, so two callers cannot be given
        // the same file. The object goes away on return, leaving an empty closed file behind.
        auto file =
            OpenFileObject(name.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (file) {
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return number;
        }
        // Only a name already taken is worth another number; any other failure would recur, and
        // its last error is left for the caller.
        if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string linux_directory, path;
    if (!win32::CurrentLinuxDirectory(&linux_directory)) {
        FailWithErrno("");
        return 0;
    }
    if (!win32::ToWindowsDirectory(linux_directory, &path)) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    return CopyOut(path, nBufferLength, lpBuffer);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    std::string path;
    if (!Map(lpPathName, &path)) return FALSE;
    if (chdir(path.c_str()) != 0) {
        // A missing last component is a missing path here, not a missing file, so ENOENT does not
        // go through ErrorFromErrno.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

namespace win32 {

FILE* OpenRuntimeFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    // The runtime opens through CreateFile, sharing reading and writing, so folders, read-only
    // files and other opens' sharing refuse it as they refuse CreateFileA.
    const bool update = std::strchr(mode, '+') != nullptr;
    // The '+' is searched for in the whole mode, so "rb+" and "r+b" act alike. These are the
    // values for 'r'; 'w' and 'a' replace all three below.
    DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
    DWORD disposition = OPEN_EXISTING;
    const char* stream_mode = update ? "r+" : "r";
    switch (mode[0]) {
        case 'r':
            break;
        case 'w':
            access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            disposition = CREATE_ALWAYS;
            stream_mode = update ? "w+" : "w";
            break;
        case 'a':
            access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
            disposition = OPEN_ALWAYS;
            stream_mode = update ? "a+" : "a";
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    auto file = OpenFileObject(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                               FILE_ATTRIBUTE_NORMAL);
    if (!file) {
        const DWORD error = GetLastError();
        // The C runtime reports through errno, so the last error is turned back into one. Codes
        // not listed, a bad path among them, become ENOENT.
        errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                : error == ERROR_TOO_MANY_OPEN_FILES                             ? EMFILE
                : error == ERROR_DISK_FULL                                       ? ENOSPC
                : error == ERROR_NOT_ENOUGH_MEMORY                               ? ENOMEM
                                                                                 : ENOENT;
        return nullptr;
    }
    // The stream keeps a descriptor of its own; the object's is closed with it here.
    const int fd = fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // OpenFileObject has no append mode, so the flag is added to the open descriptor. Each write
    // then goes to the end of the file, even after a seek.
    if (mode[0] == 'a') fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    FILE* stream = fdopen(fd, stream_mode);
    if (stream == nullptr) {
        const int error = errno;
        // fdopen takes the descriptor over only when it succeeds, so a failure has to close it
        // here, keeping fdopen's errno for the caller.
        close(fd);
        errno = error;
    }
    return stream;
}

void WatchFileChanges(FileChangeWatcher watcher, void* context) {
    // Both fields change under one lock, so Report cannot pair the new watcher with the old
    // context. A null watcher turns reporting off.
    std::lock_guard<std::mutex> guard(Watch().lock);
    Watch().watcher = watcher;
    Watch().context = context;
}

}  // namespace win32
