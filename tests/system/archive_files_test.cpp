#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "library/system/archive_files.h"
#include "library/system/archive_format.h"
#include "library/system/archive_writer.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "tests/support/hostile_archive.h"
#include "tests/support/process_memory.h"

namespace {

std::vector<uint8_t> TextBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

ArchiveWriterEntry File(const std::string& name, const std::vector<uint8_t>& data) {
    ArchiveWriterEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

ArchiveWriterEntry Folder(const std::string& name, std::vector<ArchiveWriterEntry> children) {
    ArchiveWriterEntry entry;
    entry.name = name;
    entry.is_directory = true;
    entry.children = std::move(children);
    return entry;
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// An archive whose one member at the root, `name`, is stored and `size` bytes long, written
// sparse: only its first and last bytes lie on the disk, the rest is a hole of zeros there.
// The table block lies after the member, or before it.
void WriteSparseStoredArchive(const std::string& path, const std::string& name, uint32_t size,
                              std::vector<uint8_t> head, std::vector<uint8_t> tail,
                              bool table_first = false) {
    ArchiveWriteOptions options;
    options.compress = false;
    std::vector<uint8_t> archive = BuildArchive({File(name, head)}, options);
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    XorArchiveData(static_cast<uint32_t>(archive.size()), archive.data(), 0, key);
    // The writer lays out header, member, table: the table is moved, its record's size set.
    const uint32_t header_size = Get32(archive, 8);
    std::vector<uint8_t> header(archive.begin(), archive.begin() + header_size);
    std::vector<uint8_t> table(archive.begin() + Get32(archive, 12), archive.end());
    Put32(table, Get32(archive, 16) + kDxaFileRecordSizeV2 + 36, size);
    const auto table_size = static_cast<uint32_t>(table.size());
    const uint32_t data_at = table_first ? header_size + table_size : header_size;
    const uint32_t table_at = table_first ? header_size : data_at + size;
    const uint32_t tail_at = data_at + size - static_cast<uint32_t>(tail.size());
    Put32(header, 8, data_at);
    Put32(header, 12, table_at);
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    for (auto [bytes, at] : {std::make_pair(&header, 0u), std::make_pair(&table, table_at),
                             std::make_pair(&head, data_at), std::make_pair(&tail, tail_at)}) {
        XorArchiveData(static_cast<uint32_t>(bytes->size()), bytes->data(), at, key);
        EXPECT_EQ(pwrite(fd, bytes->data(), bytes->size(), at),
                  static_cast<ssize_t>(bytes->size()));
    }
    close(fd);
}

// Reads a whole file through the current file function table; "<fail>" when it will not open.
std::string ReadThroughTable(const char* path) {
    FileHandleWord file = g_FileFunctionTable.open(path, 0, 1, 0);
    if (file == 0) return "<fail>";
    std::string out;
    char buffer[4096];
    for (;;) {
        uint32_t n = g_FileFunctionTable.read(buffer, 1, sizeof(buffer), file);
        if (n == 0) break;
        out.append(buffer, n);
    }
    EXPECT_EQ(g_FileFunctionTable.eof(file), -1);
    EXPECT_EQ(g_FileFunctionTable.close(file), 0);
    return out;
}

std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

// Every test works in a fresh folder of its own: the archive table and the resolution cache
// are process-wide.
class ArchiveLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = Cwd();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(name.c_str(), 0777);
        ASSERT_EQ(chdir(name.c_str()), 0);
    }
    void TearDown() override {
        TerminateArchives();
        ASSERT_EQ(chdir(home_.c_str()), 0);
    }
    std::string home_;
};

TEST_F(ArchiveLayer, PathBesideAnArchiveReadsTheMember) {
    mkdir("cg", 0777);
    WriteBytes("cg/menu_top_a.img", TextBytes("plain file"));
    // Without an archive the plain file is read.
    EXPECT_EQ(ReadThroughTable("cg\\menu_top_a.img"), "plain file");

    WriteBytes("CG.DXA", BuildArchive({File("MENU_TOP_A.IMG", TextBytes("from the archive")),
                                       File("other.img", TextBytes("second"))},
                                      ArchiveWriteOptions{}));
    EXPECT_EQ(ReadThroughTable("cg\\menu_top_a.img"), "from the archive");
    EXPECT_EQ(ReadThroughTable("CG/Menu_Top_A.IMG"), "from the archive");

    // A later file of the same folder takes the cached archive, without a new search: the
    // archive has even been renamed on disk since.
    ASSERT_EQ(std::rename("CG.DXA", "moved.dxa"), 0);
    EXPECT_EQ(ReadThroughTable("cg\\other.img"), "second");
}

TEST_F(ArchiveLayer, MemberMissingFromAnOpenArchiveFailsWithoutThePlainFile) {
    GetCurrentDirectoryA(MAX_PATH, g_System.log_directory);
    StartLogFile();
    mkdir("cg", 0777);
    WriteBytes("cg/missing.img", TextBytes("plain"));
    WriteBytes("cg.dxa",
               BuildArchive({File("present.img", TextBytes("x"))}, ArchiveWriteOptions{}));
    EXPECT_EQ(ArchiveFileOpen("cg\\missing.img", 0, 1, 0), 0u);
    std::ifstream log("Log.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "");
    // The reference taken for the failed open is given back.
    int slot = -1;
    ASSERT_EQ(ResolveArchivePath("cg\\present.img", &slot, nullptr, nullptr), 0);
    EXPECT_EQ(GetArchiveSlot(slot)->references, 1);
}

// A member's recorded size is believed up to the limit only: past it, a few hundred KB of LZ
// codes would have the open allocate and fill as much as the record claims.
TEST_F(ArchiveLayer, MembersRecordedAboveTheLimitFailToOpen) {
    doriz_test::AddressSpaceCap cap(uint64_t{768} << 20);
    const struct {
        uint32_t size;
        bool opens;
    } cases[] = {
        {kMaxArchiveMemberBytes + 1, false}, {0x80000000u, false}, {kMaxArchiveMemberBytes, true}};
    for (const auto& c : cases) {
        std::string folder = "bomb" + std::to_string(c.size);
        WriteBytes(folder + ".dxa", doriz_test::LzBombArchive("x.img", c.size));
        long before = doriz_test::PeakResidentKib();
        FileHandleWord file = ArchiveFileOpen((folder + "\\x.img").c_str(), 0, 1, 0);
        if (c.opens) {
            ASSERT_NE(file, 0u) << c.size;
            ASSERT_EQ(ArchiveFileSeek(file, -1, 2), 0);
            char last = 1;
            EXPECT_EQ(ArchiveFileRead(&last, 1, 1, file), 1u);
            EXPECT_EQ(last, 0);
            ArchiveFileClose(file);
        } else {
            EXPECT_EQ(file, 0u) << c.size;
            EXPECT_LT(doriz_test::PeakResidentKib() - before, 16 * 1024) << c.size;
        }
        TerminateArchives();
    }
}

// A stored member is read from the archive file as asked, so its size needs no bound: opening
// one far above the compressed members' limit takes no memory for it.
TEST_F(ArchiveLayer, StoredMemberAboveTheCompressedLimitOpensAndReads) {
    const uint32_t size = kMaxArchiveMemberBytes + 1;
    WriteSparseStoredArchive("big.dxa", "BIG.BIN", size, TextBytes("head"), TextBytes("tail"));
    const long before = doriz_test::PeakResidentKib();
    FileHandleWord file = g_FileFunctionTable.open("big\\big.bin", 0, 1, 0);
    ASSERT_NE(file, 0u);
    char bytes[5] = {};
    EXPECT_EQ(g_FileFunctionTable.read(bytes, 1, 4, file), 4u);
    EXPECT_STREQ(bytes, "head");
    EXPECT_EQ(g_FileFunctionTable.seek(file, -4, 2), 0);
    EXPECT_EQ(g_FileFunctionTable.tell(file), static_cast<int>(size - 4));
    EXPECT_EQ(g_FileFunctionTable.read(bytes, 1, 4, file), 4u);
    EXPECT_STREQ(bytes, "tail");
    EXPECT_EQ(g_FileFunctionTable.read(bytes, 1, 4, file), 0u);
    EXPECT_EQ(g_FileFunctionTable.eof(file), -1);
    EXPECT_EQ(g_FileFunctionTable.seek(file, static_cast<int>(size / 2), 0), 0);
    EXPECT_EQ(g_FileFunctionTable.tell(file), static_cast<int>(size / 2));
    EXPECT_EQ(g_FileFunctionTable.eof(file), 0);
    EXPECT_EQ(g_FileFunctionTable.close(file), 0);
    EXPECT_LT(doriz_test::PeakResidentKib() - before, 16 * 1024);
}

// A stored member reaches past 2 GiB of its archive, and so does a table block: every byte is
// read from where it lies, and tell gives the position back as its unsigned 32 bits.
TEST_F(ArchiveLayer, StoredMembersPastTwoGibReadTheirOwnBytes) {
    const struct {
        uint32_t size;
        bool table_first;
    } archives[] = {{2147483904u, true}, {3000000000u, true}, {3000000000u, false}};
    const struct { int cache, async; } modes[] = {{0, 0}, {1, 0}, {0, 1}};
    using Read = std::pair<uint32_t, std::string>;
    for (const auto& a : archives) {
        const std::string folder = "m" + std::to_string(a.size) + (a.table_first ? "f" : "l");
        WriteSparseStoredArchive(folder + ".dxa", "BIG.BIN", a.size, TextBytes("head"),
                                 TextBytes("END-TAIL"), a.table_first);
        for (const auto& m : modes) {
            SCOPED_TRACE(testing::Message()
                         << folder << " cache " << m.cache << " async " << m.async);
            FileHandleWord file =
                ArchiveFileOpen((folder + "\\big.bin").c_str(), m.cache, 1, m.async);
            ASSERT_NE(file, 0u);
            // The count read and the bytes it delivered.
            auto read = [file](uint32_t element_size, uint32_t count) {
                char bytes[16] = {};
                uint32_t n = ArchiveFileRead(bytes, element_size, count, file);
                while (ArchiveFileIdleCheck(file) != 1) Sleep(0);
                return Read(n, std::string(bytes, element_size * n));
            };
            const int before_end = static_cast<int>(a.size - 4);
            EXPECT_EQ(read(1, 4), Read(4, "head"));
            EXPECT_EQ(ArchiveFileSeek(file, -4, 2), 0);
            EXPECT_EQ(ArchiveFileTell(file), before_end);
            EXPECT_EQ(read(1, 4), Read(4, "TAIL"));
            EXPECT_EQ(read(1, 4), Read(0, ""));
            EXPECT_EQ(ArchiveFileEof(file), -1);
            // The told position, given from the start, is the same place.
            EXPECT_EQ(ArchiveFileSeek(file, before_end + 2, 0), 0);
            EXPECT_EQ(ArchiveFileTell(file), before_end + 2);
            EXPECT_EQ(read(1, 4), Read(2, "IL"));  // crosses the end
            EXPECT_EQ(ArchiveFileSeek(file, -8, 1), 0);
            EXPECT_EQ(read(4, 3), Read(2, "END-TAIL"));
            EXPECT_EQ(ArchiveFileClose(file), 0);
        }
        TerminateArchives();
    }
}

// An archive file too large for the 32-bit size is passed over as if absent: the plain file
// beside it is read.
TEST_F(ArchiveLayer, AnArchiveOfFourGibOrMoreIsPassedOver) {
    mkdir("cg", 0777);
    WriteBytes("cg/f.txt", TextBytes("plain file"));
    const std::vector<uint8_t> archive =
        BuildArchive({File("f.txt", TextBytes("from the archive"))}, ArchiveWriteOptions{});
    WriteBytes("cg.dxa", archive);
    ASSERT_EQ(truncate("cg.dxa", static_cast<off_t>((uint64_t{1} << 32) + archive.size())), 0);
    EXPECT_EQ(ReadThroughTable("cg\\f.txt"), "plain file");
}

// A read of bytes the archive file no longer holds delivers nothing rather than a buffer of
// whatever was there.
TEST_F(ArchiveLayer, AMemberCutOffTheArchiveReadsNothing) {
    ArchiveWriteOptions options;
    options.compress = false;
    std::vector<uint8_t> data(1000, 'x');
    WriteBytes("cut.dxa", BuildArchive({File("m.bin", data)}, options));
    FileHandleWord file = ArchiveFileOpen("cut\\m.bin", 0, 1, 0);
    ASSERT_NE(file, 0u);
    ASSERT_EQ(truncate("cut.dxa", 500), 0);
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(ArchiveFileRead(out.data(), 1, 1000, file), 0u);
    EXPECT_EQ(ArchiveFileTell(file), 0);
    EXPECT_EQ(ArchiveFileClose(file), 0);
}

TEST_F(ArchiveLayer, EveryHeaderVersionRoundTrips) {
    std::vector<uint8_t> big;
    for (int i = 0; i < 150000; ++i) big.push_back(static_cast<uint8_t>((i % 251) ^ (i / 997)));
    const std::string sjis_dir = "\x83\x66\x81\x5B\x83\x5E";         // データ
    const std::string sjis_file = std::string("\x95\x5C") + ".txt";  // 表: second byte is "\"
    std::vector<ArchiveWriterEntry> root = {
        File("top.bin", TextBytes("top level")),
        File("big.bin", big),
        File("empty.bin", {}),
        Folder("sub", {File("deep.txt", TextBytes("one level down")),
                       Folder(sjis_dir, {File(sjis_file, TextBytes("shift-jis name")),
                                         File("Mixed.Case", TextBytes("mixed"))})}),
    };
    for (int version = 0; version <= 4; ++version) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " compress " << compress);
            ArchiveWriteOptions options;
            options.version = version;
            options.compress = compress;
            std::string folder = "v" + std::to_string(version) + (compress ? "c" : "s");
            std::vector<uint8_t> image = BuildArchive(root, options);
            if (version >= 2 && compress) {
                EXPECT_LT(image.size(), big.size());
            }
            WriteBytes(folder + ".dxa", image);
            auto read = [&](const std::string& member) {
                return ReadThroughTable((folder + "\\" + member).c_str());
            };
            EXPECT_EQ(read("TOP.BIN"), "top level");
            EXPECT_EQ(read("big.bin"), std::string(big.begin(), big.end()));
            EXPECT_EQ(read("empty.bin"), "");
            EXPECT_EQ(read("sub/deep.txt"), "one level down");
            EXPECT_EQ(read("SUB\\" + sjis_dir + "\\" + sjis_file), "shift-jis name");
            EXPECT_EQ(read("sub\\" + sjis_dir + "\\mixed.case"), "mixed");
            EXPECT_EQ(read("sub\\nothing.txt"), "<fail>");
        }
    }
}

TEST_F(ArchiveLayer, AlternativeKeyArchivesOpen) {
    ArchiveWriteOptions options;
    options.alternative_key = true;
    WriteBytes("alt.dxa", BuildArchive({File("f.txt", TextBytes("alternative"))}, options));
    EXPECT_EQ(ReadThroughTable("alt\\f.txt"), "alternative");
}

TEST_F(ArchiveLayer, ReadsOfElementsAtTheEndOfAMember) {
    WriteBytes("a.dxa",
               BuildArchive({File("ten.bin", TextBytes("0123456789"))}, ArchiveWriteOptions{}));
    FileHandleWord file = ArchiveFileOpen("a\\ten.bin", 0, 1, 0);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(file & 0xF0000000u, 0xF0000000u);
    char out[20] = {};
    EXPECT_EQ(ArchiveFileRead(out, 4, 5, file), 2u);  // all 10 bytes handed over
    EXPECT_STREQ(out, "0123456789");
    EXPECT_EQ(ArchiveFileEof(file), 0);
    EXPECT_EQ(ArchiveFileRead(out, 4, 5, file), 0u);
    EXPECT_EQ(ArchiveFileEof(file), -1);
    EXPECT_EQ(ArchiveFileRead(out, 0, 5, file), 0u);
    EXPECT_EQ(ArchiveFileSeek(file, -3, 2), 0);
    EXPECT_EQ(ArchiveFileTell(file), 7);
    EXPECT_EQ(ArchiveFileSeek(file, 100, 1), 0);
    EXPECT_EQ(ArchiveFileTell(file), 10);
    EXPECT_EQ(ArchiveFileSeek(file, -100, 0), 0);
    EXPECT_EQ(ArchiveFileTell(file), 0);
    EXPECT_EQ(ArchiveFileClose(file), 0);
    // A closed or foreign handle fails.
    EXPECT_EQ(ArchiveFileClose(file), -1);
    EXPECT_EQ(ArchiveFileTell(file), -1);
    EXPECT_EQ(ArchiveFileTell(0xF0000000u | 600), -1);
    EXPECT_EQ(ArchiveFileEof(12345), -1);
}

TEST_F(ArchiveLayer, ArchivesStayOpenUntilTerminated) {
    WriteBytes("keep.dxa", BuildArchive({File("f", TextBytes("x"))}, ArchiveWriteOptions{}));
    FileHandleWord file = ArchiveFileOpen("keep\\f", 0, 1, 0);
    ASSERT_NE(file, 0u);
    int slot = -1;
    ASSERT_EQ(ResolveArchivePath("keep\\f", &slot, nullptr, nullptr), 0);
    EXPECT_EQ(GetArchiveSlot(slot)->references, 2);
    ArchiveFileClose(file);
    EXPECT_EQ(GetArchiveSlot(slot)->references, 1);
    TerminateArchives();  // still referenced: stays
    ASSERT_NE(GetArchiveSlot(slot), nullptr);
    GetArchiveSlot(slot)->references = 0;
    TerminateArchives();
    EXPECT_EQ(GetArchiveSlot(slot), nullptr);
}

TEST_F(ArchiveLayer, TheTableMakesRoomByClosingUnusedArchives) {
    std::vector<uint8_t> image = BuildArchive({File("f", TextBytes("x"))}, ArchiveWriteOptions{});
    std::string base = Cwd();
    int held = 0;  // archives other code still references
    for (int i = 0; i < kMaxOpenArchives; ++i) held += GetArchiveSlot(i) != nullptr;
    // Loaded into memory, so that 512 archives need no 512 file access threads.
    for (int i = held; i <= kMaxOpenArchives; ++i) {
        std::string path = base + "/a" + std::to_string(i) + ".dxa";
        WriteBytes(path, image);
        int slot = OpenArchiveByPath(-1, ("Z:" + path).c_str(), 1, 0);
        ASSERT_GE(slot, 0) << i;
        GetArchiveSlot(slot)->references = 0;  // as after its member was closed
    }
    // The 513th open closed the unused ones and took a slot.
    int open = 0;
    for (int i = 0; i < kMaxOpenArchives; ++i) open += GetArchiveSlot(i) != nullptr;
    EXPECT_EQ(open, held + 1);
}

TEST_F(ArchiveLayer, SearchListsDotsThenEntriesInTableOrder) {
    WriteBytes("pics.dxa",
               BuildArchive({File("b.bmp", TextBytes("12")), File("a.jpg", TextBytes("1")),
                             Folder("sub", {File("x.bmp", TextBytes("123")), File("y.bmp", {})})},
                            ArchiveWriteOptions{}));
    auto list = [](const char* pattern) {
        std::vector<std::string> names;
        FileFindRecord record;
        FindHandleWord find = ArchiveFindFirst(pattern, &record);
        if (find == -1) return names;
        do
            names.push_back(std::string(record.name) + (record.is_directory ? "/" : "") +
                            std::to_string(record.size_low));
        while (ArchiveFindNext(find, &record) == 0);
        EXPECT_EQ(ArchiveFindClose(find), 0);
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(list("pics\\*"), (Names{"./0", "b.bmp2", "a.jpg1", "sub/0"}));
    EXPECT_EQ(list("pics\\sub\\*"), (Names{"./0", "../0", "x.bmp3", "y.bmp0"}));
    EXPECT_EQ(list("PICS\\SUB\\*.BMP"), (Names{"x.bmp3", "y.bmp0"}));
    EXPECT_EQ(list("pics\\?.jpg"), (Names{"a.jpg1"}));
    EXPECT_EQ(list("pics\\*.png"), Names{});
    EXPECT_EQ(list("pics\\none\\*"), Names{});
    // Outside any archive the plain search answers.
    mkdir("plain", 0777);
    WriteBytes("plain/file.txt", TextBytes("abc"));
    EXPECT_EQ(list("plain\\*.txt"), (Names{"file.txt3"}));
}

TEST(ArchiveWildcard, MatchesWithoutBacktracking) {
    struct Case {
        const char* name;
        const char* pattern;
        int result;
    };
    const Case cases[] = {
        {"A.BMP", "*.BMP", 0},
        {"A.B.BMP", "*.BMP", -1},
        {"ABC", "ABC*", -1},
        {"", "*", 0},
        {"ANY.THING", "*", 0},
        {"", "", 0},
        {"A", "", -1},
        {"ABC", "A?C", 0},
        {"AB", "A?C", -1},
        {"abc", "ABC", 0},
        {"ABCD", "ABC", -1},
        {"X\x95\x5C", "X\x95\x5C", 0},
        {"X\x95\x5D", "X\x95\x5C", -1},
        // After "?" took a first byte, the second one is never a letter to fold.
        {"\x83\x61", "?A", -1},
        {"\x83\x61\x41", "?*A", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.name, c.pattern, 1), c.result) << c.name << " ~ " << c.pattern;
}

// The library's upper-cased form of an ASCII Linux folder.
std::string UpperWindowsForm(const std::string& linux_folder) {
    std::string form = "Z:";
    for (char c : linux_folder) form += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
    return form;
}

TEST_F(ArchiveLayer, UpperFullPaths) {
    const std::string upper_cwd = UpperWindowsForm(Cwd());
    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {"cg\\menu_top_a.img", upper_cwd + "\\CG\\MENU_TOP_A.IMG"},
        {"a\\..\\b\\.\\c", upper_cwd + "\\B\\C"},
        {"e:\\game\\cg\\x.img", "E:\\GAME\\CG\\X.IMG"},
        {"\\\\srv\\share\\f", "\\\\SRV\\SHARE\\F"},
        {"\\top\\f", "Z:\\TOP\\F"},
        {"e:\\a\\..\\..\\b", "E:\\B"},
        {"x\\y\\", upper_cwd + "\\X\\Y"},
    };
    char out[kArchivePathCapacity];
    for (const Case& c : cases) {
        ASSERT_EQ(ConvertToUpperFullPath(c.path, out), 0) << c.path;
        EXPECT_EQ(std::string(out), c.expected) << c.path;
    }
    std::string too_long(3000, 'a');
    EXPECT_EQ(ConvertToUpperFullPath(too_long.c_str(), out), -1);
    // A path too long to resolve opens nothing rather than overrunning a buffer.
    EXPECT_EQ(ArchiveFileOpen(too_long.c_str(), 0, 1, 0), 0u);
}

// A current folder whose name ends in a double-byte character keeps it whole: its second byte
// is neither a separator to drop nor a letter to upper-case.
TEST_F(ArchiveLayer, ArchivesBesideAFolderEndingInADoubleByteCharacter) {
    struct Case {
        const char8_t* utf8;
        const char* cp932;
    };
    const Case cases[] = {
        {u8"表", "\x95\x5C"}, {u8"能", "\x94\x5C"}, {u8"十", "\x8F\x5C"},
        {u8"予", "\x97\x5C"}, {u8"ソ", "\x83\x5C"}, {u8"ヂ", "\x83\x61"},
    };
    const std::string upper_cwd = UpperWindowsForm(Cwd());
    for (const Case& c : cases) {
        const std::string folder = reinterpret_cast<const char*>(c.utf8);
        SCOPED_TRACE(folder);
        mkdir(folder.c_str(), 0777);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        WriteBytes("CG.DXA",
                   BuildArchive({File("X.IMG", TextBytes(folder))}, ArchiveWriteOptions{}));
        char out[kArchivePathCapacity];
        ASSERT_EQ(ConvertToUpperFullPath("cg\\x.img", out), 0);
        EXPECT_EQ(std::string(out), upper_cwd + "\\" + c.cp932 + "\\CG\\X.IMG");
        EXPECT_EQ(ReadThroughTable("cg\\x.img"), folder);
        mkdir("sub", 0777);
        ASSERT_EQ(chdir("sub"), 0);
        EXPECT_EQ(ReadThroughTable("..\\cg\\x.img"), folder);
        ASSERT_EQ(chdir("../.."), 0);
    }
}

TEST_F(ArchiveLayer, CorruptArchivesFailTheirOpenCleanly) {
    std::vector<uint8_t> good =
        BuildArchive({File("m.bin", std::vector<uint8_t>(4000, 'q'))}, ArchiveWriteOptions{});
    // Truncations and byte flips through the whole archive: each open either fails or
    // reads; none reads outside the archive.
    for (size_t cut : {size_t{0}, size_t{7}, size_t{27}, good.size() / 2, good.size() - 1}) {
        std::string folder = "cut" + std::to_string(cut);
        WriteBytes(folder + ".dxa", std::vector<uint8_t>(good.begin(), good.begin() + cut));
        EXPECT_EQ(ReadThroughTable((folder + "\\m.bin").c_str()), "<fail>") << cut;
    }
    for (size_t at = 0; at < good.size(); at += 3) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x5A;
        std::string folder = "flip" + std::to_string(at);
        WriteBytes(folder + ".dxa", bad);
        std::string result = ReadThroughTable((folder + "\\m.bin").c_str());
        if (result != "<fail>") {
            EXPECT_LE(result.size(), 4000u) << at;
        }
        TerminateArchives();
    }
}

}  // namespace
