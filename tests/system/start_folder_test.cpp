// The library started from folders that Linux names in UTF-8: a Japanese name, a Japanese file
// name with a 0x5C second byte, and a folder deeper than the library's MAX_PATH buffers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "library/system/archive_files.h"
#include "library/system/archive_writer.h"
#include "library/system/base_helpers.h"
#include "library/system/file_functions.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/win32/files/path_map.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace {

using doriz_test::MaskedLogLines;
using doriz_test::ReadFileBytes;

std::string Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// The same names as the library spells them (CP932); ソ is 83 5C. In UTF-8 テスト ends in 88, a
// Shift-JIS lead byte that would swallow the separator after it.
const std::string kTest932 = "\x83\x65\x83\x58\x83\x67";      // テスト
const std::string kGame932 = "\x83\x51\x81\x5B\x83\x80";      // ゲーム
const std::string kSoft932 = "\x83\x5C\x83\x74\x83\x67.img";  // ソフト.img
const std::string kTestUtf8 = Utf8(u8"テスト");
const std::string kGameUtf8 = Utf8(u8"ゲーム");
const std::string kSoftUtf8 = Utf8(u8"ソフト.img");

std::string WorkingFolder() {
    char buffer[8192];
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Reads a whole file through the current file function table; "<fail>" when it will not open.
std::string ReadThroughTable(const std::string& path) {
    FileHandleWord file = g_FileFunctionTable.open(path.c_str(), 0, 1, 0);
    if (file == 0) return "<fail>";
    std::string out;
    char buffer[256];
    for (;;) {
        uint32_t n = g_FileFunctionTable.read(buffer, 1, sizeof(buffer), file);
        if (n == 0) break;
        out.append(buffer, n);
    }
    g_FileFunctionTable.close(file);
    return out;
}

// Archive names are CP932, as the library reads them.
ArchiveWriterEntry Member(const std::string& name, const std::string& text) {
    ArchiveWriterEntry entry;
    entry.name = name;
    entry.data.assign(text.begin(), text.end());
    return entry;
}

void WriteArchive(const std::string& path, const std::vector<ArchiveWriterEntry>& members) {
    std::vector<uint8_t> archive = BuildArchive(members, ArchiveWriteOptions{});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
}

class StartFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = WorkingFolder();
        setenv("DORIZ_WINDOW_REGISTRY", (home_ + "/windows").c_str(), 1);
        SetWindowTitleText("start folder test");
        ChangeWindowMode(1);
    }

    // Makes `utf8_path` (relative, "/"-separated) and goes there.
    void EnterFolder(const std::string& utf8_path) {
        std::string made;
        size_t start = 0;
        while (start <= utf8_path.size()) {
            size_t slash = utf8_path.find('/', start);
            if (slash == std::string::npos) slash = utf8_path.size();
            made += (made.empty() ? "" : "/") + utf8_path.substr(start, slash - start);
            mkdir(made.c_str(), 0777);
            start = slash + 1;
        }
        ASSERT_EQ(chdir(utf8_path.c_str()), 0) << utf8_path;
    }

    std::string home_;
};

TEST_F(StartFolder, JapaneseFolderHoldsTheLogFilesAndArchives) {
    EnterFolder(kTestUtf8 + "/" + kGameUtf8);
    mkdir("cg", 0777);
    WriteText("cg/plain.img", "plain file");
    WriteText("cg/" + kSoftUtf8, "japanese name");
    ASSERT_EQ(StartUpLibrary(), 0);

    // The start directory is the folder's CP932 name, and the log is written there.
    const std::string home932 = win32::ToWindowsPath(home_) + "\\" + kTest932;
    EXPECT_EQ(std::string(g_System.start_directory), home932 + "\\" + kGame932);
    const std::vector<std::string> lines = MaskedLogLines(ReadFileBytes("Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#:システムの情報を出力します");

    // ".." leaves the whole double-byte name, not half of it.
    char full[MAX_PATH];
    ConvertToFullPath("..\\x", full, nullptr);
    EXPECT_EQ(std::string(full), home932 + "\\x");

    EXPECT_EQ(ReadThroughTable("cg\\plain.img"), "plain file");
    EXPECT_EQ(ReadThroughTable("cg\\" + kSoft932), "japanese name");
    EXPECT_EQ(ReadThroughTable(home932 + "\\" + kGame932 + "\\CG\\PLAIN.IMG"), "plain file");

    // With CG.DXA beside cg, its members win, Japanese names included.
    WriteArchive("CG.DXA", {Member("plain.img", "from the archive"), Member(kSoft932, "member")});
    EXPECT_EQ(ReadThroughTable("cg\\plain.img"), "from the archive");
    EXPECT_EQ(ReadThroughTable("cg\\" + kSoft932), "member");

    ASSERT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(WorkingFolder(), home_ + "/" + kTestUtf8 + "/" + kGameUtf8);
}

TEST_F(StartFolder, FolderDeeperThanMaxPathStillGetsTheLog) {
    // 9 levels of 30 bytes: the folder's Linux path is well past 256 bytes.
    std::string deep;
    for (int i = 0; i < 9; ++i)
        deep += (i ? "/" : "") + std::string(29, static_cast<char>('a' + i));
    EnterFolder(deep);
    ASSERT_GE(WorkingFolder().size(), 256u + home_.size());
    mkdir("cg", 0777);
    WriteText("cg/plain.img", "plain file");

    ASSERT_EQ(StartUpLibrary(), 0);
    const size_t start_length = std::strlen(g_System.start_directory);
    EXPECT_GT(start_length, 0u);
    EXPECT_LT(start_length, static_cast<size_t>(MAX_PATH));
    const std::vector<std::string> lines = MaskedLogLines(ReadFileBytes("Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#:システムの情報を出力します");
    EXPECT_EQ(ReadThroughTable("cg\\plain.img"), "plain file");
    char full[MAX_PATH];
    ConvertToFullPath("cg\\plain.img", full, nullptr);
    EXPECT_EQ(ReadThroughTable(full), "plain file");
    // The archive's full path fits the archive table's 256 bytes.
    WriteArchive("CG.DXA", {Member("plain.img", "from the archive")});
    EXPECT_EQ(ReadThroughTable("cg\\plain.img"), "from the archive");

    ASSERT_EQ(ShutDownLibrary(), 0);
    EXPECT_EQ(WorkingFolder(), home_ + "/" + deep);
    // Shut-down's lines reached the file too.
    const std::vector<std::string> all = MaskedLogLines(ReadFileBytes("Log.txt"));
    EXPECT_NE(std::find(all.begin(), all.end(), "#:Alloc memory dump"), all.end());
}

// The log folder outlives a shut-down: a second start-up from another folder makes the log
// afresh in the log folder, where its lines go, and leaves no empty one in the new folder.
TEST_F(StartFolder, SecondStartUpFromAnotherFolderLogsIntoTheLogFolder) {
    EnterFolder("first");
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(ShutDownLibrary(), 0);
    ASSERT_EQ(chdir(home_.c_str()), 0);
    EnterFolder("second");
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(std::string(g_System.log_directory), win32::ToWindowsPath(home_ + "/first"));
    ASSERT_EQ(ShutDownLibrary(), 0);

    EXPECT_NE(access("Log.txt", F_OK), 0);
    const std::vector<std::string> lines = MaskedLogLines(ReadFileBytes(home_ + "/first/Log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#:システムの情報を出力します");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "#:システムの情報を出力します"), 1);
}

}  // namespace
