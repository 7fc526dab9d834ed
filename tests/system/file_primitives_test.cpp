/*
 * Drives the file reading, searching and temporary-file calls against small files that each test
 * writes into the current directory. The parameterised tests run the same seeks and reads under
 * four combinations of the cache and async flags, so the results must not depend on which thread
 * does the reading. A test writes a known pattern, opens the file, seeks and reads, waits until
 * the file is idle and then compares the buffer with the pattern. Failures to open are also judged
 * by what they leave in Log.txt.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "library/system/file_primitives.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "tests/support/system_log_text.h"

namespace {

// The low byte of i * 7 repeats every 256 bytes, so i >> 8 shifts each block by one more: byte 0
// is 0 and byte 256 is 1. A read that lands a block too early or late therefore shows up. The
// whole sequence repeats after 65536 bytes.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return bytes;
}

// The stream is a temporary, destroyed at the end of the statement, so the data is flushed and the
// file closed before the caller opens it.
void WriteBytes(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A sparse file of `size` bytes: zeros but for `pieces`, each (position, text).
void WriteSparse(const char* path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    // O_TRUNC drops the contents of an earlier case, so its pieces cannot show through in the next
    // file.
    const int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data; the gaps read as zeros, which keeps files of several
    // GiB cheap where the file system supports holes.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, text] : pieces)
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(text.size()));
    close(fd);
}

std::string LogBytes() {
    return doriz_test::ReadFileBytes("Log.txt");
}
using doriz_test::StartLogHere;

// One way of opening a file: cache and async go to PrimFileOpen as its second and fourth
// arguments, and name becomes the suffix of the test's name.
struct Mode {
    const char* name;
    int cache;
    int async;
};
// GoogleTest finds this by argument-dependent lookup and prints the mode's name in place of its
// raw bytes.
void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

class PrimFileModes : public ::testing::TestWithParam<Mode> {
  protected:
    PrimFileRecord* Open(const char* path) {
        return PrimFileOpen(path, GetParam().cache, 1, GetParam().async);
    }
    // Asynchronous reads finish in the background; the buffer is valid once idle.
    void Settle(PrimFileRecord* file) {
        while (!PrimFileIdleCheck(file)) Sleep(0);
    }
};

TEST_P(PrimFileModes, ReadsWholeElementsAndFlagsTheEnd) {
    std::vector<uint8_t> bytes = Pattern(100);
    WriteBytes("hundred.bin", bytes);
    // The file was written in lower case, so this open also requires names to match without regard
    // to case.
    PrimFileRecord* file = Open("HUNDRED.BIN");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 100u);
    // Either flag alone is enough to put the file in thread mode; only the direct mode expects 0.
    EXPECT_EQ(file->thread_mode, GetParam().cache || GetParam().async ? 1 : 0);

    uint8_t buffer[40] = {};
    EXPECT_EQ(PrimFileSeek(file, 90, 0), 0);
    // Ten bytes remain at 90, which makes two whole elements of 4. The position moves by those 8
    // bytes to 98, and the end is not flagged yet.
    EXPECT_EQ(PrimFileRead(buffer, 4, 10, file), 2u);
    Settle(file);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 90, 8), 0);
    EXPECT_EQ(PrimFileTell(file), 98);
    EXPECT_EQ(PrimFileEof(file), 0);
    // The 2 bytes left are less than one element, so nothing is read, the position stays at 98 and
    // the end flag is set.
    EXPECT_EQ(PrimFileRead(buffer, 4, 10, file), 0u);
    EXPECT_EQ(PrimFileEof(file), -1);
    EXPECT_EQ(PrimFileTell(file), 98);

    // Element size 0 changes nothing.
    EXPECT_EQ(PrimFileSeek(file, 10, 0), 0);
    EXPECT_EQ(PrimFileRead(buffer, 0, 5, file), 0u);
    EXPECT_EQ(PrimFileTell(file), 10);
    EXPECT_EQ(PrimFileEof(file), 0);

    // Origins 1 and 2, then a read at the end sets eof until the next seek.
    EXPECT_EQ(PrimFileSeek(file, 5, 1), 0);
    EXPECT_EQ(PrimFileTell(file), 15);
    EXPECT_EQ(PrimFileRead(buffer, 1, 20, file), 20u);
    Settle(file);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 15, 20), 0);
    EXPECT_EQ(PrimFileSeek(file, 0, 2), 0);
    EXPECT_EQ(PrimFileRead(buffer, 1, 1, file), 0u);
    EXPECT_EQ(PrimFileEof(file), -1);
    // 100 - 30 = 70, and three elements of 10 then fit exactly up to the end. The seek alone
    // clears the end flag.
    EXPECT_EQ(PrimFileSeek(file, -30, 2), 0);
    EXPECT_EQ(PrimFileEof(file), 0);
    EXPECT_EQ(PrimFileRead(buffer, 10, 3, file), 3u);
    Settle(file);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 70, 30), 0);
    EXPECT_EQ(PrimFileIdleCheck(file), 1);
    EXPECT_EQ(PrimFileClose(file), 0);
}

TEST_P(PrimFileModes, APositionBeyondTheEndReadsNothing) {
    WriteBytes("ten.bin", Pattern(10));
    PrimFileRecord* file = Open("ten.bin");
    ASSERT_NE(file, nullptr);
    uint8_t buffer[16];
    // The filler differs from the file's first byte, 0, so a read that wrongly delivered data from
    // the start would be noticed.
    std::memset(buffer, 0xEE, sizeof(buffer));
    // Seeking past the end succeeds; it is the read that returns 0 and flags the end.
    EXPECT_EQ(PrimFileSeek(file, 50, 0), 0);
    EXPECT_EQ(PrimFileRead(buffer, 1, 4, file), 0u);
    EXPECT_EQ(PrimFileEof(file), -1);
    EXPECT_EQ(buffer[0], 0xEE);
    PrimFileClose(file);
}

// Every position the 32-bit size holds is reached, from each origin; a file too large for it
// is refused at open, as a missing one is.
TEST_P(PrimFileModes, PositionsUpToFourGibAreReachedAndLargerFilesRefused) {
    StartLogHere();
    // 2500000000 no longer fits a signed int, and 0xFFFFFFFF is the largest 32-bit size. Cut to 32
    // bits, the refused sizes would become 0 and 16 and pass for small files.
    const struct {
        uint64_t size;
        bool opens;
    } cases[] = {{2500000000u, true},
                 {0xFFFFFFFFu, true},
                 {uint64_t{1} << 32, false},
                 {(uint64_t{1} << 32) + 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // MIDL starts at 2 GiB, the first position a signed int cannot hold, and TAIL fills the
        // last four bytes.
        WriteSparse("big.bin", c.size, {{0x80000000u, "MIDL"}, {c.size - 4, "TAIL"}});
        PrimFileRecord* file = Open("big.bin");
        if (!c.opens) {
            EXPECT_EQ(file, nullptr);
            if (file) PrimFileClose(file);
            EXPECT_EQ(LogBytes(), "");
            continue;
        }
        ASSERT_NE(file, nullptr);
        const auto size = static_cast<uint32_t>(c.size);
        EXPECT_EQ(file->size, size);
        // The count read and the bytes it delivered.
        auto read = [&](uint32_t element_size, uint32_t count) {
            char bytes[16] = {};
            uint32_t n = PrimFileRead(bytes, element_size, count, file);
            Settle(file);
            return std::make_pair(n, std::string(bytes, element_size * n));
        };
        using Read = std::pair<uint32_t, std::string>;
        EXPECT_EQ(PrimFileSeek(file, -4, 2), 0);
        // PrimFileTell gives the 32-bit position as a signed int, so high positions come out
        // negative: for size 0xFFFFFFFF, 0xFFFFFFFB reads as -5.
        EXPECT_EQ(PrimFileTell(file), static_cast<int>(size - 4));
        EXPECT_EQ(read(1, 4), Read(4, "TAIL"));
        EXPECT_EQ(read(1, 4), Read(0, ""));
        EXPECT_EQ(PrimFileEof(file), -1);
        EXPECT_EQ(PrimFileSeek(file, -2, 2), 0);
        EXPECT_EQ(read(1, 4), Read(2, "IL"));  // crosses the end
        // From the start the offset is the position as PrimFileTell gives it.
        EXPECT_EQ(PrimFileSeek(file, static_cast<int>(0x80000000u), 0), 0);
        EXPECT_EQ(PrimFileTell(file), static_cast<int>(0x80000000u));
        EXPECT_EQ(read(2, 2), Read(2, "MIDL"));
        // A target outside 0 .. 4 GiB - 1 is refused and moves nothing.
        EXPECT_EQ(PrimFileSeek(file, 0x7FFFFFFF, 1), -1);
        // size - 0x80000000 is the distance from the 2 GiB mark to the end, so going back one byte
        // less lands on 0x80000001 for either size.
        EXPECT_EQ(PrimFileSeek(file, 1 - static_cast<int>(size - 0x80000000u), 2), 0);
        EXPECT_EQ(PrimFileTell(file), static_cast<int>(0x80000001u));
        // The largest step back: 0x80000001 less 0x80000000 leaves 1. A further -2 would reach -1,
        // so it is refused and the position stays at 1.
        EXPECT_EQ(PrimFileSeek(file, INT32_MIN, 1), 0);
        EXPECT_EQ(PrimFileTell(file), 1);
        EXPECT_EQ(PrimFileSeek(file, -2, 1), -1);
        EXPECT_EQ(PrimFileTell(file), 1);
        EXPECT_EQ(PrimFileClose(file), 0);
    }
}

TEST_P(PrimFileModes, MissingFileFailsWithoutALogLine) {
    StartLogHere();
    EXPECT_EQ(Open("no_such_file.bin"), nullptr);
    EXPECT_EQ(LogBytes(), "");
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, and each must be
// unique.
INSTANTIATE_TEST_SUITE_P(Modes, PrimFileModes,
                         ::testing::Values(Mode{"direct", 0, 0}, Mode{"thread", 1, 0},
                                           Mode{"async", 0, 1}, Mode{"cachedasync", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrimFileThread, AsyncReadIsPendingUntilTheDataArrives) {
    // 32 MiB read as a single element gives the idle check a fair chance to run before the data
    // has arrived.
    const size_t size = 32u << 20;
    std::vector<uint8_t> bytes = Pattern(size);
    WriteBytes("large.bin", bytes);
    PrimFileRecord* file = PrimFileOpen("large.bin", 0, 1, 1);
    ASSERT_NE(file, nullptr);
    // The thread may win the race on a machine that stalls this one: one read of several must
    // still be seen pending, and every read must land whole.
    bool seen_pending = false;
    for (int attempt = 0; attempt < 5 && !seen_pending; ++attempt) {
        // A fresh zeroed buffer for each attempt, so data from an earlier one cannot satisfy the
        // comparison. It has to outlive the read, hence the wait for idle before the loop body
        // ends.
        std::vector<uint8_t> buffer(size);
        ASSERT_EQ(PrimFileSeek(file, 0, 0), 0);
        // The count is already 1 while the data may still be on its way; only the idle check tells
        // when the buffer is filled.
        EXPECT_EQ(PrimFileRead(buffer.data(), static_cast<uint32_t>(size), 1, file), 1u);
        seen_pending = PrimFileIdleCheck(file) == 0;
        while (!PrimFileIdleCheck(file)) Sleep(0);
        EXPECT_EQ(buffer, bytes);
    }
    EXPECT_TRUE(seen_pending);
    EXPECT_EQ(PrimFileClose(file), 0);
}

TEST(PrimFileThread, CacheServesSequentialReads) {
    std::vector<uint8_t> bytes = Pattern(300000);
    WriteBytes("seq.bin", bytes);
    PrimFileRecord* file = PrimFileOpen("seq.bin", 1, 1, 0);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> out(bytes.size());
    // Let the read-ahead fill the cache between reads.
    for (size_t at = 0; at < out.size(); at += 50000) {
        // Six reads of 50000 bytes cover the file. With async 0 the data is in place on return, so
        // no wait for idle is needed.
        EXPECT_EQ(PrimFileRead(out.data() + at, 1, 50000, file), 50000u);
        Sleep(150);
    }
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(PrimFileClose(file), 0);
}

// A read counts what arrived, in the file access thread as on the calling one: here the file
// lost its second half after the open.
TEST(PrimFileRead, CountsOnlyTheBytesDelivered) {
    const std::vector<uint8_t> bytes = Pattern(100);
    const struct {
        const char* mode;
        int cache;
    } modes[] = {{"direct", 0}, {"thread", 1}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        WriteBytes("cut.bin", bytes);
        PrimFileRecord* file = PrimFileOpen("cut.bin", m.cache, 1, 0);
        ASSERT_NE(file, nullptr);
        // Must come after the open, which saw 100 bytes. By that size 20 bytes could be read from
        // 40, but only those from 40 to 49 still exist.
        ASSERT_EQ(truncate("cut.bin", 50), 0);
        uint8_t out[40] = {};
        EXPECT_EQ(PrimFileSeek(file, 40, 0), 0);
        EXPECT_EQ(PrimFileRead(out, 1, 20, file), 10u);
        EXPECT_EQ(std::memcmp(out, bytes.data() + 40, 10), 0);
        EXPECT_EQ(PrimFileRead(out, 4, 10, file), 0u);
        EXPECT_EQ(PrimFileClose(file), 0);
    }
}

TEST(PrimFileThread, FileLockedAfterTheSizeProbeLogsTheOpenFailure) {
    StartLogHere();
    // The file has to be written before the handle below is taken, since that handle does not
    // share writing.
    WriteBytes("held.bin", Pattern(10));
    // A reader that shares reading lets the probe in but not the thread's exclusive open.
    HANDLE held = CreateFileA("held.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PrimFileOpen("held.bin", 0, 1, 1), nullptr);
    // Unlike a missing file, which leaves the log empty, a file that passes the size probe and
    // then cannot be opened writes this line.
    EXPECT_NE(LogBytes().find("ファイルのオープンに失敗しました\r\n"), std::string::npos);
    CloseHandle(held);
}

TEST(PrimFileSearch, FindFillsRecords) {
    // File times are turned into calendar fields, so the zone is fixed to UTC to make the expected
    // hour hold on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    WriteBytes("found.dat", Pattern(1234));
    struct timespec times[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06
    ASSERT_EQ(utimensat(AT_FDCWD, "found.dat", times, 0), 0);
    FileFindRecord record;
    // The upper-case pattern must match the lower-case file, and the record gives the name as it
    // is on disk.
    HANDLE find = PrimFindFirst("FOUND.*", &record);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(record.name, "found.dat");
    EXPECT_EQ(record.is_directory, 0);
    EXPECT_EQ(record.size_low, 1234u);
    EXPECT_EQ(record.size_high, 0u);
    const DateRecord expected{2001, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(&record.last_write_time, &expected, sizeof(expected)), 0);
    // One file matches, so the next search step reports the end with -1; the handle still has to
    // be closed.
    EXPECT_EQ(PrimFindNext(find, &record), -1);
    EXPECT_EQ(PrimFindClose(find), 0);
    EXPECT_EQ(PrimFindFirst("*.none", nullptr), INVALID_HANDLE_VALUE);

    char directory[MAX_PATH];
    EXPECT_GT(PrimGetCurrentDir(directory), 0);
    EXPECT_EQ(std::strncmp(directory, "Z:\\", 3), 0);
}

TEST(PrimFileTemp, CreateTempFileGivesAnOpenWritableFile) {
    // With a null buffer getcwd allocates the string itself, so it is freed here; setenv keeps its
    // own copy.
    char* folder = getcwd(nullptr, 0);
    ASSERT_NE(folder, nullptr);
    setenv("TMPDIR", folder, 1);
    free(folder);
    HANDLE unnamed = CreateTempFile(nullptr);
    ASSERT_NE(unnamed, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(unnamed, "abc", 3, &written, nullptr));
    CloseHandle(unnamed);

    char name[MAX_PATH];
    // Given a buffer, the call also returns the path, in Windows form on drive Z. The file must
    // exist under that name while the handle is open, and is deleted by it after closing.
    HANDLE named = CreateTempFile(name);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::strncmp(name, "Z:\\", 3), 0);
    EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    CloseHandle(named);
    EXPECT_TRUE(DeleteFileA(name));
}

}  // namespace
