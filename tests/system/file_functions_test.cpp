#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "library/system/archive_files.h"
#include "library/system/archive_writer.h"
#include "library/system/file_functions.h"
#include "library/system/system_data.h"
#include "tests/support/system_log_text.h"

namespace {

std::vector<uint8_t> DriftPattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Repeats with drift, so that it compresses but no two places read alike.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i % 37) * 7 + i / 256);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(FileFunctionTable, ArchiveSetByDefaultAndPlainSetOnRequest) {
    EXPECT_EQ(g_FileFunctionTable.open, &ArchiveFileOpen);
    EXPECT_EQ(g_FileFunctionTable.find_close, &ArchiveFindClose);
    g_System.plain_files = 1;
    EXPECT_EQ(SetFileFunctionTable(nullptr), 0);
    EXPECT_EQ(std::memcmp(&g_FileFunctionTable, GetPlainFileFunctions(), sizeof(FileFunctionTable)),
              0);
    EXPECT_EQ(g_FileFunctionTable.set_current_dir, &PrimSetCurrentDir);

    // The plain set opens PrimFileRecords directly.
    WriteFileBytes("p.bin", DriftPattern(8));
    FileHandleWord file = FileStreamOpen("P.BIN", 0, 1, 0);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(reinterpret_cast<PrimFileRecord*>(file)->size, 8u);
    EXPECT_EQ(FileStreamClose(file), 0);

    // A caller's table is copied slot by slot.
    FileFunctionTable custom = *GetArchiveFileFunctions();
    custom.tell = [](FileHandleWord) { return 1234; };
    SetFileFunctionTable(&custom);
    EXPECT_EQ(FileStreamTell(7), 1234);
    g_System.plain_files = 0;
    SetFileFunctionTable(nullptr);
    EXPECT_EQ(
        std::memcmp(&g_FileFunctionTable, GetArchiveFileFunctions(), sizeof(FileFunctionTable)), 0);
}

int LogLines() {
    const std::string log = doriz_test::ReadFileBytes("Log.txt");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// Word 0 is no file to either set: each operation answers -1 as the archive set does.
TEST(FileFunctionTable, BothSetsAnswerMinusOneForNoFile) {
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain);
        SetFileFunctionTable(plain ? GetPlainFileFunctions() : GetArchiveFileFunctions());
        uint8_t byte = 0;
        EXPECT_EQ(FileStreamTell(0), -1);
        EXPECT_EQ(FileStreamSeek(0, 0, 0), -1);
        EXPECT_EQ(FileStreamRead(&byte, 1, 1, 0), static_cast<uint32_t>(-1));
        EXPECT_EQ(FileStreamEof(0), -1);
        EXPECT_EQ(FileStreamIdleCheck(0), -1);
        EXPECT_EQ(FileStreamClose(0), -1);
    }
    SetFileFunctionTable(GetArchiveFileFunctions());
}

// A file's word means something only to the set that opened it: the set stays while any file
// of either set is open, and the same set again is no change.
TEST(FileFunctionTable, ChangesOnlyWhileNoFileIsOpen) {
    doriz_test::StartLogHere();
    WriteFileBytes("a.bin", DriftPattern(4));
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain);
        const FileFunctionTable* own = plain ? GetPlainFileFunctions() : GetArchiveFileFunctions();
        const FileFunctionTable* other =
            plain ? GetArchiveFileFunctions() : GetPlainFileFunctions();
        ASSERT_EQ(SetFileFunctionTable(own), 0);
        const FileHandleWord file = FileStreamOpen("a.bin", 0, 1, 0);
        ASSERT_NE(file, 0u);
        const int lines = LogLines();
        EXPECT_EQ(SetFileFunctionTable(other), -1);
        EXPECT_EQ(LogLines(), lines + 1);
        EXPECT_EQ(std::memcmp(&g_FileFunctionTable, own, sizeof(FileFunctionTable)), 0);
        EXPECT_EQ(SetFileFunctionTable(own), 0);
        uint8_t byte = 0;
        EXPECT_EQ(FileStreamRead(&byte, 1, 1, file), 1u);
        EXPECT_EQ(FileStreamClose(file), 0);
        EXPECT_EQ(SetFileFunctionTable(other), 0);
    }
    SetFileFunctionTable(GetArchiveFileFunctions());
}

// A memory stream reads what it is told is there: a negative size, or bytes at null, are no
// block and are refused with a line, where an empty block at null is an empty stream.
TEST(MemoryStream, RefusesWhatIsNoBlockOfBytes) {
    doriz_test::StartLogHere();
    const uint8_t data[4] = {1, 2, 3, 4};
    struct Block {
        const void* data;
        int size;
    };
    for (const Block b :
         {Block{data, -1}, Block{data, INT32_MIN}, Block{nullptr, 10}, Block{nullptr, -1}}) {
        SCOPED_TRACE(b.size);
        const int lines = LogLines();
        EXPECT_EQ(MemStreamOpen(b.data, b.size), nullptr);
        EXPECT_EQ(LogLines(), lines + 1);
    }
    MemStream* empty = MemStreamOpen(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    uint8_t out = 0;
    EXPECT_EQ(GetMemoryStreamFunctions()->read(&out, 1, 1, reinterpret_cast<DWORD_PTR>(empty)), 0u);
    MemStreamClose(reinterpret_cast<DWORD_PTR>(empty));
}

TEST(MemoryStream, ReadsWholeElementsThenThePartialOne) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemStream* stream = MemStreamOpen(data, 10);
    ASSERT_NE(stream, nullptr);
    const StreamFunctionTable* mem = GetMemoryStreamFunctions();
    auto word = reinterpret_cast<DWORD_PTR>(stream);
    uint8_t out[20] = {};
    EXPECT_EQ(mem->read(out, 4, 5, word), 2u);
    EXPECT_EQ(mem->tell(word), 8);
    EXPECT_EQ(std::memcmp(out, data, 8), 0);
    EXPECT_EQ(mem->read(out, 4, 5, word), 1u);  // the last 2 bytes count as one element
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(mem->eof(word), 0);
    EXPECT_EQ(mem->read(out, 4, 5, word), 0u);
    EXPECT_EQ(mem->eof(word), 1);  // files answer -1 here: callers test for non-zero

    struct Seek {
        int offset, origin, position;
    };
    for (Seek s : {Seek{-5, 0, 0}, Seek{3, 2, 10}, Seek{4, 0, 4}, Seek{-2, 1, 2}, Seek{-3, 2, 7}}) {
        EXPECT_EQ(mem->seek(word, s.offset, s.origin), 0);
        EXPECT_EQ(mem->tell(word), s.position) << s.offset << " from " << s.origin;
        EXPECT_EQ(mem->eof(word), 0);
    }
    EXPECT_EQ(mem->read(out, 1, 0, word), 0u);
    EXPECT_EQ(mem->read(out, 0, 3, word), 3u);  // three empty elements always fit
    EXPECT_EQ(mem->tell(word), 7);
    EXPECT_EQ(mem->idle_check(word), 1);
    EXPECT_EQ(mem->close(word), 0);
}

// One file read the same way from a plain file, a stored member and a compressed member,
// directly and through the file access thread.
struct Source {
    const char* name;
    const char* path;
    int async;
};
void PrintTo(const Source& source, std::ostream* out) {
    *out << source.name;
}

class FileStreamSources : public ::testing::TestWithParam<Source> {
  protected:
    static constexpr size_t kSize = 1000;
    void SetUp() override {
        bytes_ = DriftPattern(kSize);
        mkdir("plain", 0777);
        WriteFileBytes("plain/Data.bin", bytes_);
        std::vector<ArchiveWriterEntry> root(1);
        root[0].name = "data.bin";
        root[0].data = bytes_;
        ArchiveWriteOptions options;
        options.compress = false;
        WriteFileBytes("stored.dxa", BuildArchive(root, options));
        options.compress = true;
        std::vector<uint8_t> packed = BuildArchive(root, options);
        ASSERT_LT(packed.size(), kSize);  // the member really is compressed
        WriteFileBytes("packed.dxa", packed);
    }
    void TearDown() override { TerminateArchives(); }

    void Settle(DWORD_PTR file) {
        while (!GetFileStreamFunctions()->idle_check(file)) Sleep(0);
    }
    std::vector<uint8_t> bytes_;
};

TEST_P(FileStreamSources, SameBytesSeeksAndEnd) {
    const bool member = std::strncmp(GetParam().name, "plain", 5) != 0;
    StreamData stream{*GetFileStreamFunctions(),
                      FileStreamOpen(GetParam().path, 0, 1, GetParam().async)};
    ASSERT_NE(stream.data, 0u);
    const StreamFunctionTable& f = stream.functions;
    std::vector<uint8_t> out(kSize);

    EXPECT_EQ(f.read(out.data(), 1, 100, stream.data), 100u);
    Settle(stream.data);
    EXPECT_EQ(std::memcmp(out.data(), bytes_.data(), 100), 0);
    EXPECT_EQ(f.tell(stream.data), 100);

    EXPECT_EQ(f.seek(stream.data, 500, 0), 0);
    EXPECT_EQ(f.read(out.data(), 10, 7, stream.data), 7u);
    Settle(stream.data);
    EXPECT_EQ(std::memcmp(out.data(), bytes_.data() + 500, 70), 0);
    EXPECT_EQ(f.seek(stream.data, -70, 1), 0);
    EXPECT_EQ(f.tell(stream.data), 500);

    // Ten bytes before the end, five 4-byte elements: both report two, but a plain file
    // reads 8 bytes and stops at 998, a member hands over all 10 and stops at the end.
    EXPECT_EQ(f.seek(stream.data, -10, 2), 0);
    std::memset(out.data(), 0, 20);
    EXPECT_EQ(f.read(out.data(), 4, 5, stream.data), 2u);
    Settle(stream.data);
    EXPECT_EQ(f.eof(stream.data), 0);
    EXPECT_EQ(std::memcmp(out.data(), bytes_.data() + 990, member ? 10 : 8), 0);
    EXPECT_EQ(f.tell(stream.data), member ? 1000 : 998);
    EXPECT_EQ(f.read(out.data(), 4, 5, stream.data), 0u);
    EXPECT_EQ(f.eof(stream.data), -1);
    EXPECT_EQ(f.seek(stream.data, 0, 0), 0);
    EXPECT_EQ(f.eof(stream.data), 0);

    EXPECT_EQ(f.read(out.data(), kSize, 1, stream.data), 1u);
    Settle(stream.data);
    EXPECT_EQ(out, bytes_);
    EXPECT_EQ(f.idle_check(stream.data), 1);
    EXPECT_EQ(f.close(stream.data), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, FileStreamSources,
                         ::testing::Values(Source{"plain", "PLAIN\\data.BIN", 0},
                                           Source{"plainThread", "plain/data.bin", 1},
                                           Source{"stored", "stored\\data.bin", 0},
                                           Source{"storedThread", "STORED\\DATA.BIN", 1},
                                           Source{"packed", "packed\\data.bin", 0},
                                           Source{"packedThread", "packed\\data.bin", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
