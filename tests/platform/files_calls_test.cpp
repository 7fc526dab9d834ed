/*
 * Exercises the Win32 file calls and the runtime's fopen on real files in the working directory.
 * Most tests prepare files with plain POSIX or stream calls, act through the Win32 layer, often
 * with other letter case or backslashes, and then look at the disk directly again, so the layer
 * isn't checked against itself. Failures are checked together with the error they leave, which has
 * to be read before another call replaces it. Files stay behind after many tests, and several need
 * their names to be free at the start, so the working directory should be a fresh one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "platform/win32/win32.h"

namespace {

// Reads past the Win32 layer, so it works even while a handle denies sharing, and it needs the
// name in its exact case. A file that can't be opened gives an empty string, the same as an empty
// file.
std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const char* path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // when the function returns. An existing file is emptied first but keeps its permission bits.
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const char* path) {
    // Asks the file system for exactly this spelling, unlike the Win32 calls. That is how the
    // tests see which case a name has on disk.
    return access(path, F_OK) == 0;
}

// Flags passed here take the place of FILE_ATTRIBUTE_NORMAL instead of being added to it.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileA(path, access, share, nullptr, disposition,
                       flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the five dispositions with and without an existing file, and checks the handle, the last
// error and what is left on disk.
TEST(FilesCreate, DispositionsOnExistingAndMissingFiles) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        const char* content_after;  // null: file absent
    };
    const Case cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << c.disposition << " exists " << c.exists);
        // Each round starts without the file, whatever the previous one left.
        unlink("f.bin");
        if (c.exists) WriteAll("f.bin", "old");
        // An existing file is found in any case; a new one takes the name as written.
        HANDLE h =
            Open(c.exists ? "F.BIN" : "f.bin", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        // Read straight after the open and also on success, because CREATE_ALWAYS and OPEN_ALWAYS
        // succeed on an existing file and report ERROR_ALREADY_EXISTS through the last error.
        DWORD error = GetLastError();
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(error, c.error);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        if (c.content_after) {
            EXPECT_EQ(ReadAll("f.bin"), c.content_after);
        } else {
            EXPECT_FALSE(Exists("f.bin"));
        }
        // The upper-case spelling never made a second file.
        EXPECT_FALSE(Exists("F.BIN"));
    }
    // A missing folder on the way gives a different error from a missing file in a folder that
    // exists.
    EXPECT_EQ(Open("missing\\f.bin", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    mkdir("dir", 0777);
    // A folder doesn't open without FILE_FLAG_BACKUP_SEMANTICS; the test of folder handles further
    // down passes that flag.
    EXPECT_EQ(Open("dir", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FilesReadWrite, PointerSizeAndEndOfFile) {
    HANDLE h = Open("data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    // Four back from the end of 10 bytes is position 6, so the read below asks for 16 bytes and
    // gets the last 4. The zeroed buffer ends the string.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buffer, "6789");
    // At the end a read succeeds with nothing.
    ASSERT_TRUE(ReadFile(h, buffer, 16, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_CURRENT), 5u);
    // 5 - 6 would be before the start. The refused move leaves the pointer at 5, and SetEndOfFile
    // then cuts the file there.
    EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    // The high part takes 64-bit positions.
    LONG high = 1;
    // With a high part of 1 the target is 4 GiB: the low half comes back as 0 and the high half
    // through the pointer. Moving there doesn't lengthen the file, which still holds 5 bytes at
    // the end.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
    EXPECT_EQ(high, 1);
    high = 0;
    EXPECT_EQ(SetFilePointer(h, 2, &high, FILE_BEGIN), 2u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ReadAll("data.bin"), "01234");

    h = Open("data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The handle was opened for reading only, so the write is refused because of its access, not
    // because of sharing.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    // Using the closed handle on purpose: it must be recognized as invalid rather than reach a
    // file.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FilesShare, ModesAreEnforcedBetweenOpens) {
    WriteAll("s.bin", "content");
    // A writer that shares nothing keeps everyone out, and a refused truncating open
    // destroys nothing.
    HANDLE writer = Open("s.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open("s.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The sharing check has to come before the truncation; the other order would empty the file
    // and then refuse the open.
    EXPECT_EQ(Open("s.bin", GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll("s.bin"), "content");
    // A delete counts as another use of the file and fails while a handle that doesn't share
    // deletion is open.
    EXPECT_FALSE(DeleteFileA("s.bin"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(writer);

    // Readers that share reading coexist; a writer then is refused.
    HANDLE a = Open("s.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The other spelling must lead to the same sharing record, or the two opens wouldn't know of
    // each other.
    HANDLE b = Open("S.BIN", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open("s.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // A reader that shares nothing is refused while others read.
    EXPECT_EQ(Open("s.bin", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    CloseHandle(a);
    CloseHandle(b);
    HANDLE alone = Open("s.bin", GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE);
    CloseHandle(alone);
    EXPECT_TRUE(DeleteFileA("s.bin"));
}

TEST(FilesDelete, DeleteOnCloseRemovesTheFile) {
    HANDLE h = Open("gone.tmp", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The file is visible while the handle is open; only closing the handle removes it.
    EXPECT_TRUE(Exists("gone.tmp"));
    CloseHandle(h);
    EXPECT_FALSE(Exists("gone.tmp"));
}

TEST(FilesManage, CopyMoveDeleteAndDirectories) {
    WriteAll("a.txt", "abc");
    // The last argument of CopyFileA is TRUE to refuse an existing target and FALSE to overwrite
    // it. A refused copy reports ERROR_FILE_EXISTS, whereas a refused move reports
    // ERROR_ALREADY_EXISTS.
    EXPECT_TRUE(CopyFileA("A.TXT", "b.txt", TRUE));
    EXPECT_EQ(ReadAll("b.txt"), "abc");
    EXPECT_FALSE(CopyFileA("a.txt", "B.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    WriteAll("a.txt", "longer");
    EXPECT_TRUE(CopyFileA("a.txt", "b.txt", FALSE));
    EXPECT_EQ(ReadAll("b.txt"), "longer");

    EXPECT_FALSE(MoveFileA("a.txt", "B.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileA("a.txt", "c.txt"));
    EXPECT_FALSE(Exists("a.txt"));
    EXPECT_EQ(ReadAll("c.txt"), "longer");

    EXPECT_TRUE(CreateDirectoryA("Folder", nullptr));
    EXPECT_FALSE(CreateDirectoryA("FOLDER", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("none\\deeper", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Compared as a whole for the folder, while for the file below only the directory bit is
    // tested, since a file may carry other attributes.
    EXPECT_EQ(GetFileAttributesA("folder"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("c.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesA("nothing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(MoveFileA("c.txt", "folder\\c.txt"));
    // The folder holds c.txt at this point. It can be removed only after the file is deleted,
    // which the last lines do in that order.
    EXPECT_FALSE(RemoveDirectoryA("folder"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(DeleteFileA("folder"));
    EXPECT_TRUE(DeleteFileA("FOLDER\\C.TXT"));
    EXPECT_FALSE(DeleteFileA("folder\\c.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryA("folder"));
}

TEST(FilesMove, ReplacingMoveKeepsTheTargetUntilItSucceeds) {
    WriteAll("new.dat", "fresh");
    // Stored in mixed case so the test can tell whether a replacement keeps this name or takes the
    // requested spelling.
    WriteAll("Save.DAT", "old");
    EXPECT_FALSE(MoveFileExA("new.dat", "save.dat", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadAll("Save.DAT"), "old");

    // A target held open without delete sharing stays, and so does the file to move.
    HANDLE held = Open("save.dat", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExA("new.dat", "save.dat", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    EXPECT_EQ(ReadAll("Save.DAT"), "old");

    // The existing name is kept, whatever the case it is asked for in.
    EXPECT_TRUE(
        MoveFileExA("new.dat", "SAVE.dat", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_FALSE(Exists("new.dat"));
    EXPECT_EQ(ReadAll("Save.DAT"), "fresh");

    // A folder is never replaced by a file, nor a missing file moved.
    mkdir("dir", 0777);
    WriteAll("x.dat", "x");
    EXPECT_FALSE(MoveFileExA("x.dat", "dir", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(MoveFileExA("none.dat", "x.dat", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadAll("x.dat"), "x");
}

// Collects the names in a set, so the order in which the folder lists them doesn't matter. A
// pattern that matches nothing gives an empty set.
std::set<std::string> FindAll(const char* pattern) {
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.insert(data.cFileName);
    while (FindNextFileA(h, &data));
    // The search has to end because the names ran out, not for some other failure. The error is
    // read before FindClose, which might change it.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(FilesFind, WildcardsWithoutRegardToCase) {
    mkdir("Pics", 0777);
    WriteAll("Pics/Title.BMP", "12345");
    WriteAll("Pics/menu.bmp", "1");
    WriteAll("Pics/menu.jpg", "1");
    mkdir("Pics/Sub", 0777);
    using Names = std::set<std::string>;
    EXPECT_EQ(FindAll("pics\\*.bmp"), (Names{"Title.BMP", "menu.bmp"}));
    // A bare star also lists the folder's own two entries, "." and "..", which with the three
    // files and Sub makes six names.
    EXPECT_EQ(FindAll("PICS/*"), (Names{".", "..", "Sub", "Title.BMP", "menu.bmp", "menu.jpg"}));
    // By the Windows rule "*.*" matches names without a dot too, so Sub is counted and the total
    // is again six.
    EXPECT_EQ(FindAll("pics\\*.*").size(), 6u);
    EXPECT_EQ(FindAll("pics\\m???.?pg"), (Names{"menu.jpg"}));
    EXPECT_EQ(FindAll("pics\\TITLE.bmp"), (Names{"Title.BMP"}));

    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("pics\\title.bmp", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // A pattern without wildcards finds one entry, and the search then has nothing more to give.
    EXPECT_FALSE(FindNextFileA(h, &data));
    FindClose(h);

    // No match in an existing folder and a folder that doesn't exist are told apart by the error.
    EXPECT_EQ(FindFirstFileA("pics\\*.png", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileA("nowhere\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FilesTimes, FileTimesConvertToCalendarTime) {
    // 2001-02-03 04:05:06.789 UTC.
    const uint64_t value = (981173106ull + 11644473600ull) * 10000000ull + 7890000ull;
    FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&time, &st));
    EXPECT_EQ(st.wYear, 2001);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 3);
    // Days of the week count from Sunday as 0, so 6 is a Saturday.
    EXPECT_EQ(st.wDayOfWeek, 6);
    EXPECT_EQ(st.wHour, 4);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wSecond, 6);
    EXPECT_EQ(st.wMilliseconds, 789);

    // POSIX writes the offset with the opposite sign, so "JST-9" is nine hours ahead of UTC and 4
    // o'clock becomes 13. The setting stays in the environment of the process after the test.
    setenv("TZ", "JST-9", 1);
    tzset();
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&time, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
    EXPECT_EQ(st.wHour, 13);

    // A file's last write time is its modification time.
    WriteAll("t.bin", "x");
    // The first entry is the access time and the second the modification time. Only the second has
    // the .789 s, so taking the wrong one would fail the comparison.
    struct timespec times[2] = {{981173106, 0}, {981173106, 789000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, "t.bin", times, 0), 0);
    HANDLE h = Open("t.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    FILETIME write{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
    CloseHandle(h);
    EXPECT_EQ(write.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(write.dwHighDateTime, time.dwHighDateTime);
}

TEST(FilesTemp, TempNamesAreUniqueEmptyFiles) {
    // With a null buffer getcwd allocates the string, which is why it is freed. setenv makes its
    // own copy, so the early free does no harm.
    char* folder = getcwd(nullptr, 0);
    ASSERT_NE(folder, nullptr);
    setenv("TMPDIR", folder, 1);
    free(folder);
    char directory[MAX_PATH];
    DWORD length = GetTempPathA(sizeof(directory), directory);
    ASSERT_GT(length, 3u);
    // The host folder appears as a path on drive Z, and it ends in a backslash so that a file name
    // can be added directly.
    EXPECT_EQ(std::strncmp(directory, "Z:\\", 3), 0);
    EXPECT_EQ(directory[length - 1], '\\');

    char first[MAX_PATH], second[MAX_PATH];
    // With 0 as its number the function picks a free name and creates the file to reserve it. The
    // second call therefore has to find another name.
    ASSERT_NE(GetTempFileNameA(directory, "tmp", 0, first), 0u);
    ASSERT_NE(GetTempFileNameA(directory, "tmp", 0, second), 0u);
    EXPECT_STRNE(first, second);
    EXPECT_NE(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(first, &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 0u);
    EXPECT_EQ(std::strncmp(data.cFileName, "tmp", 3), 0);
    FindClose(h);
    EXPECT_TRUE(DeleteFileA(first));
    EXPECT_TRUE(DeleteFileA(second));
}

// Gives the permission bits, or 0 if the file is missing. Mode 0000 looks the same, so callers
// also compare the content.
mode_t ModeOf(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

// The runtime's fopen: whether it opened, and errno when it did not.
bool OpensStream(const char* path, const char* mode, int* error) {
    // A successful call doesn't reset errno, so it is cleared first. It is saved before fclose,
    // which could change it.
    errno = 0;
    FILE* stream = win32::OpenRuntimeFile(path, mode);
    *error = errno;
    if (stream == nullptr) return false;
    std::fclose(stream);
    return true;
}

// A file without a write permission bit is a read-only file: whatever would change it, remove
// its name or replace it is refused, as root too, and it keeps its bytes and mode.
TEST(FilesReadOnly, EveryCallThatWouldChangeTheFileRefuses) {
    struct Case {
        const char* what;
        std::function<bool()> call;  // true when the call succeeded
    };
    // Returns a call to be made later, with the arguments captured by value, so the table below
    // can run each entry once for every mode.
    auto opens = [](DWORD access, DWORD disposition, DWORD flags = 0) {
        return [=] {
            HANDLE h = Open("ro.dat", access, FILE_SHARE_READ, disposition, flags);
            if (h == INVALID_HANDLE_VALUE) return false;
            CloseHandle(h);
            return true;
        };
    };
    // Checks errno itself and then sets the last error to match, so the loop can expect
    // ERROR_ACCESS_DENIED from Win32 and fopen entries alike.
    auto stream = [](const char* mode) {
        return [mode] {
            int error = 0;
            const bool opened = OpensStream("RO.DAT", mode, &error);
            EXPECT_EQ(error, opened ? error : EACCES) << mode;
            // The runtime's errno stands beside the system's error.
            SetLastError(opened ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
            return opened;
        };
    };
    // Two entries ask only for reading and are still refused: creating over the file would empty
    // it, and delete on close would remove its name.
    const Case refused[] = {
        {"open to write", opens(GENERIC_WRITE, OPEN_EXISTING)},
        {"open to read and write", opens(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS)},
        {"create over it", opens(GENERIC_WRITE, CREATE_ALWAYS)},
        {"create over it to read", opens(GENERIC_READ, CREATE_ALWAYS)},
        {"truncate", opens(GENERIC_WRITE, TRUNCATE_EXISTING)},
        {"delete on close", opens(GENERIC_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE)},
        {"delete", [] { return DeleteFileA("ro.dat") != FALSE; }},
        {"replace by a move",
         [] { return MoveFileExA("other.dat", "ro.dat", MOVEFILE_REPLACE_EXISTING) != FALSE; }},
        {"replace by a move written through",
         [] {
             return MoveFileExA("other.dat", "RO.dat",
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
         }},
        {"replace by a copy", [] { return CopyFileA("other.dat", "ro.dat", FALSE) != FALSE; }},
        {"fopen wb", stream("wb")},
        {"fopen ab", stream("ab")},
        {"fopen r+b", stream("r+b")},
        {"fopen w+", stream("w+")},
        {"fopen a+t", stream("a+t")},
    };
    // None of the three modes has a write bit; they differ only in who may read.
    for (mode_t mode : {0444, 0400, 0}) {
        for (const Case& c : refused) {
            SCOPED_TRACE(testing::Message() << c.what << ", mode " << std::oct << mode);
            WriteAll("ro.dat", "keep");
            WriteAll("other.dat", "other");
            ASSERT_EQ(chmod("ro.dat", mode), 0);
            EXPECT_FALSE(c.call());
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(ReadAll("ro.dat"), "keep");
            EXPECT_EQ(ModeOf("ro.dat"), mode);
            // When a replacement is refused, the file that was to be moved must also still be in
            // place.
            EXPECT_EQ(ReadAll("other.dat"), "other");
            // Makes the file writable again so that WriteAll can rewrite it in the next round.
            chmod("ro.dat", 0644);
        }
    }

    // It reads, it moves to a free name with its mode, and its copy is read-only too.
    WriteAll("ro.dat", "keep");
    ASSERT_EQ(chmod("ro.dat", 0444), 0);
    EXPECT_EQ(GetFileAttributesA("ro.dat") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(opens(GENERIC_READ, OPEN_EXISTING)());
    int error = 0;
    EXPECT_TRUE(OpensStream("ro.dat", "rb", &error));
    // The copy must fail if copy.dat exists, so this needs the name to be free. Copy and move both
    // carry the mode 0444 over.
    EXPECT_TRUE(CopyFileA("ro.dat", "copy.dat", TRUE));
    EXPECT_EQ(ModeOf("copy.dat"), 0444u);
    EXPECT_TRUE(MoveFileExA("ro.dat", "moved.dat", 0));
    EXPECT_EQ(ReadAll("moved.dat"), "keep");
    EXPECT_EQ(ModeOf("moved.dat"), 0444u);
}

TEST(FilesReadOnly, TheAttributeIsTheAbsenceOfEveryWriteBit) {
    // One write bit for owner, group or others alone is enough to make a file writable, as 0200,
    // 0020 and 0002 show.
    const struct {
        mode_t mode;
        bool read_only;
    } cases[] = {{0644, false}, {0200, false}, {0020, false}, {0002, false},
                 {0444, true},  {0555, true},  {0000, true}};
    for (const auto& c : cases) {
        WriteAll("m.dat", "x");
        ASSERT_EQ(chmod("m.dat", c.mode), 0);
        const DWORD expected = c.read_only ? FILE_ATTRIBUTE_READONLY : 0;
        EXPECT_EQ(GetFileAttributesA("m.dat") & FILE_ATTRIBUTE_READONLY, expected)
            << std::oct << c.mode;
        // The search result has to report the same attribute as GetFileAttributesA.
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA("m.dat", &data);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY, expected) << std::oct << c.mode;
        // Whether a delete is refused goes with the attribute.
        EXPECT_EQ(DeleteFileA("m.dat") == FALSE, c.read_only) << std::oct << c.mode;
        // Cleans up the files whose delete was refused. For the others the name is already gone
        // and both calls simply fail.
        chmod("m.dat", 0644);
        unlink("m.dat");
    }
    // Folders are never read-only.
    ASSERT_EQ(mkdir("folder", 0555), 0);
    // The folder has no write bit either, yet the directory attribute must be the only one set.
    EXPECT_EQ(GetFileAttributesA("folder"), FILE_ATTRIBUTE_DIRECTORY);
}

// The runtime's fopen refuses a folder in every mode, as CreateFileA does.
TEST(FilesRuntime, AFolderDoesNotOpen) {
    ASSERT_EQ(mkdir("kidou.dat", 0777), 0);
    for (const char* mode : {"rb", "r", "r+b", "wb", "ab", "a+"}) {
        int error = 0;
        EXPECT_FALSE(OpensStream("KIDOU.DAT", mode, &error)) << mode;
        EXPECT_EQ(error, EACCES) << mode;
    }
    // The writing modes above must not have replaced the folder with a file.
    struct stat st;
    ASSERT_EQ(stat("kidou.dat", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // Missing files and folders, and modes the runtime does not know.
    int error = 0;
    EXPECT_FALSE(OpensStream("none.dat", "rb", &error));
    EXPECT_EQ(error, ENOENT);
    // Where CreateFileA tells a missing folder from a missing file, errno is ENOENT for both.
    EXPECT_FALSE(OpensStream("none\\x.dat", "wb", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(OpensStream("x.dat", "qb", &error));
    EXPECT_EQ(error, EINVAL);
    // An unknown mode has to be rejected before anything is created. The steps below start from
    // this free name.
    EXPECT_FALSE(Exists("x.dat"));

    // "w" empties, "a" adds at the end whatever the position, "r+" writes in place.
    auto put = [](const char* mode, const char* text, long seek = -1) {
        FILE* f = win32::OpenRuntimeFile("x.dat", mode);
        ASSERT_NE(f, nullptr) << mode;
        if (seek >= 0) std::fseek(f, seek, SEEK_SET);
        std::fputs(text, f);
        std::fclose(f);
    };
    put("wb", "hello");
    // The seek to 0 has no effect on the write, which still goes to the end and gives "hello!".
    put("ab", "!", 0);
    EXPECT_EQ(ReadAll("x.dat"), "hello!");
    // Writing starts at position 0 without emptying the file, so one letter is replaced and the
    // rest stays.
    put("r+b", "J");
    EXPECT_EQ(ReadAll("x.dat"), "Jello!");
    put("w", "x");
    EXPECT_EQ(ReadAll("x.dat"), "x");
}

// A folder opened with backup semantics flushes its entries; it cannot be read or written.
TEST(FilesFolders, AFolderHandleFlushesItsEntries) {
    ASSERT_EQ(mkdir("saves", 0777), 0);
    HANDLE folder = Open("SAVES", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(folder));
    DWORD n = 0;
    char byte = 0;
    EXPECT_FALSE(WriteFile(folder, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(ReadFile(folder, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(folder));
    // The flag lets an existing folder be opened, but CREATE_ALWAYS would have to replace it and
    // is refused.
    EXPECT_EQ(Open("saves", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The flag still opens and makes files.
    HANDLE file = Open("saves\\f.dat", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(file, "x", 1, &n, nullptr));
    CloseHandle(file);
    EXPECT_EQ(ReadAll("saves/f.dat"), "x");
}

}  // namespace
