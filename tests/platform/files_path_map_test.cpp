/*
 * Checks the translation between Windows and Linux paths in both directions, and the
 * current-directory and temporary-folder calls that hand such paths back. The fixture builds a
 * small mixed-case tree under the working directory, and the tests then reach it through other
 * spellings. The working directory belongs to the whole process and the fixture has no teardown,
 * so a test that moves away must come back to cwd_ before it ends, or the next setup would build
 * its tree in the wrong place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/files/path_map.h"
#include "platform/win32/win32.h"

namespace {

std::string WorkingFolder() {
    char buffer[4096];
    // A failed getcwd gives an empty string.
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

class PathMapTest : public ::testing::Test {
  protected:
    // The results of mkdir are ignored because the tree stays on disk between tests, so the
    // folders may exist already.
    void SetUp() override {
        cwd_ = WorkingFolder();
        mkdir("Data", 0777);
        mkdir("Data/Sub", 0777);
        Touch("Data/Sub/File.TXT");
    }
    std::string cwd_;
};

TEST_F(PathMapTest, ResolvesEveryComponentWithoutRegardToCase) {
    struct Case {
        std::string windows;
        std::string linux;
    };
    const std::string z = "Z:" + cwd_;  // "Z:/tmp/..." is also a valid Windows spelling
    // The dotted case walks Data, Sub, back to Data, then Sub again, and loses its trailing
    // separator. In the last case ".." cancels a folder that does not exist.
    const Case cases[] = {
        {"data\\sub\\file.txt", cwd_ + "/Data/Sub/File.TXT"},
        {"DATA/SUB/FILE.TXT", cwd_ + "/Data/Sub/File.TXT"},
        {z + "\\data\\Sub\\file.txt", cwd_ + "/Data/Sub/File.TXT"},
        {"Z:data\\sub", cwd_ + "/Data/Sub"},  // drive-relative: from the current directory
        {"z:\\", "/"},
        {"\\", "/"},
        {".\\data\\.\\sub\\..\\SUB\\", cwd_ + "/Data/Sub"},
        {"data\\new\\Name.txt", cwd_ + "/Data/new/Name.txt"},  // missing parts keep their case
        {"data\\nothing\\..\\sub", cwd_ + "/Data/Sub"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(win32::MapPath(c.windows.c_str(), &out)) << c.windows;
        EXPECT_EQ(out, c.linux) << c.windows;
    }
}

TEST_F(PathMapTest, OtherDrivesAndSharesFail) {
    for (const char* path : {"C:\\Windows", "e:data", "\\\\server\\share\\x", ""}) {
        std::string out = "untouched";
        EXPECT_FALSE(win32::MapPath(path, &out)) << path;
        EXPECT_EQ(out, "untouched");
    }
    // The error is the one for a bad path, not ERROR_FILE_NOT_FOUND, since the drive itself cannot
    // be mapped.
    EXPECT_EQ(CreateFileA("C:\\data\\sub\\file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(PathMapToWindows, ConvertsSeparatorsAndDrive) {
    EXPECT_EQ(win32::ToWindowsPath("/"), "Z:\\");
    EXPECT_EQ(win32::ToWindowsPath("/tmp/a/b"), "Z:\\tmp\\a\\b");
    // A trailing slash is dropped, except at the root, where the backslash is part of "Z:\".
    EXPECT_EQ(win32::ToWindowsPath("/tmp/a/"), "Z:\\tmp\\a");
    // A name CP932 lacks has no Windows form.
    std::string out = "untouched";
    EXPECT_FALSE(win32::ToWindowsPath("/tmp/caf\xC3\xA9", &out));
    EXPECT_EQ(out, "untouched");
}

TEST_F(PathMapTest, CurrentDirectoryReadsBackInWindowsForm) {
    char buffer[MAX_PATH];
    // On success the length leaves out the terminator, unlike the size returned for a short
    // buffer: "Z:\tmp\a" gives 8 in the first case and 9 in the second.
    DWORD length = GetCurrentDirectoryA(sizeof(buffer), buffer);
    std::string expected = win32::ToWindowsPath(cwd_);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(length, expected.size());
    // Too small a buffer: the size needed, terminator included, and nothing written.
    char small[4] = "abc";
    EXPECT_EQ(GetCurrentDirectoryA(sizeof(small), small), expected.size() + 1);
    EXPECT_STREQ(small, "abc");

    ASSERT_TRUE(SetCurrentDirectoryA("DATA\\sub"));
    EXPECT_EQ(WorkingFolder(), cwd_ + "/Data/Sub");
    ASSERT_TRUE(SetCurrentDirectoryA(".."));
    EXPECT_EQ(WorkingFolder(), cwd_ + "/Data");
    // The failed call must leave the directory at Data; the absolute path below then leads back to
    // cwd_.
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(SetCurrentDirectoryA(expected.c_str()));
    EXPECT_EQ(WorkingFolder(), cwd_);
}

// A folder too deep for the library's MAX_PATH buffers, or named with a character CP932 lacks,
// reads back on a substitute drive that maps to it.
TEST_F(PathMapTest, UnfitCurrentDirectoriesGetASubstituteDrive) {
    // Eight names of 30 characters, each with its slash, add 248 to the 4 of "Data". With "Z:",
    // cwd_ and one more separator in front this passes MAX_PATH, which the assertion below
    // confirms.
    std::string deep = "Data";
    for (int i = 0; i < 8; ++i) deep += "/" + std::string(30, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep + "/Sub");
    ASSERT_EQ(chdir(deep.c_str()), 0);
    ASSERT_GE(win32::ToWindowsPath(WorkingFolder()).size(), static_cast<size_t>(MAX_PATH));

    char buffer[MAX_PATH];
    // Three characters are the letter, the colon and the backslash. Which letter is chosen is left
    // open, within D to Y.
    ASSERT_EQ(GetCurrentDirectoryA(sizeof(buffer), buffer), 3u);
    const char letter = buffer[0];
    EXPECT_TRUE(letter >= 'D' && letter <= 'Y') << buffer;
    EXPECT_STREQ(buffer + 1, ":\\");
    const std::string drive = std::string(1, letter) + ":";
    const std::string here = cwd_ + "/" + deep;
    EXPECT_EQ(win32::MapPath((drive + "\\sub\\x.txt").c_str()), here + "/Sub/x.txt");
    // ".." stops at the drive's root, as on any drive.
    EXPECT_EQ(win32::MapPath((drive + "\\..\\..\\x").c_str()), here + "/x");

    // A subfolder of the substituted folder is reported on the same drive instead of getting one
    // of its own.
    ASSERT_TRUE(SetCurrentDirectoryA("sub"));
    ASSERT_GT(GetCurrentDirectoryA(sizeof(buffer), buffer), 0u);
    EXPECT_EQ(std::string(buffer), drive + "\\Sub");
    ASSERT_TRUE(SetCurrentDirectoryA((drive + "\\").c_str()));
    EXPECT_EQ(WorkingFolder(), here);

    // The temporary folder takes the same way.
    setenv("TMPDIR", here.c_str(), 1);
    // TMPDIR names the folder that already has a drive, so the same letter is expected again.
    EXPECT_EQ(GetTempPathA(sizeof(buffer), buffer), 3u);
    EXPECT_EQ(std::string(buffer), drive + "\\");

    const std::string cafe = cwd_ + "/caf\xC3\xA9";  // é in UTF-8
    mkdir(cafe.c_str(), 0777);
    ASSERT_EQ(chdir(cafe.c_str()), 0);
    ASSERT_EQ(GetCurrentDirectoryA(sizeof(buffer), buffer), 3u);
    // This path is unfit for its é, not its length, and being another folder it needs another
    // letter.
    EXPECT_NE(buffer[0], letter);
    // The buffer already ends in a backslash, so the file name follows directly.
    EXPECT_EQ(win32::MapPath((std::string(buffer) + "Log.txt").c_str()), cafe + "/Log.txt");

    // A folder that fits reads back on Z: again.
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    ASSERT_GT(GetCurrentDirectoryA(sizeof(buffer), buffer), 0u);
    EXPECT_EQ(std::string(buffer), win32::ToWindowsPath(cwd_));
}

}  // namespace
