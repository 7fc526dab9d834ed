// Names cross the file calls' edge converted: CP932 for the library, UTF-8 on the Linux disk.
// CP932 bytes are spelled out, so the tests do not depend on how literals are compiled.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/files/path_map.h"
#include "platform/win32/win32.h"

namespace {

std::string Utf8(const char8_t* text) {
    return reinterpret_cast<const char*>(text);
}

// ゲーム and ソフト.img: ソ is 83 5C, a second byte equal to "\".
const std::string kGame932 = "\x83\x51\x81\x5B\x83\x80";
const std::string kSoft932 = "\x83\x5C\x83\x74\x83\x67.img";
const std::string kSo932 = "\x83\x5C";
const std::string kGameUtf8 = Utf8(u8"ゲーム");
const std::string kSoftUtf8 = Utf8(u8"ソフト.img");
const std::string kSoUtf8 = Utf8(u8"ソ");

std::string Cwd() {
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FindInOrder(const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
}

std::set<std::string> FindAll(const std::string& pattern) {
    const std::vector<std::string> names = FindInOrder(pattern);
    return {names.begin(), names.end()};
}

// Each test works in a folder of its own, so that they may share a process.
class FilesEncoding : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = Cwd();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(name.c_str(), 0777);
        ASSERT_EQ(chdir(name.c_str()), 0);
        cwd_ = Cwd();
        mkdir(kGameUtf8.c_str(), 0777);
        WriteAll(kGameUtf8 + "/" + kSoftUtf8, "soft");
    }
    void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }
    std::string home_;
    std::string cwd_;
};

TEST_F(FilesEncoding, JapaneseNamesMapBothWays) {
    const std::string relative = kGame932 + "\\" + kSoft932;
    EXPECT_EQ(win32::MapPath(relative.c_str()), cwd_ + "/" + kGameUtf8 + "/" + kSoftUtf8);
    EXPECT_EQ(win32::ToWindowsPath(cwd_ + "/" + kGameUtf8 + "/" + kSoftUtf8),
              win32::ToWindowsPath(cwd_) + "\\" + relative);

    HANDLE h = CreateFileA(relative.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "soft");
    CloseHandle(h);

    // A name made by the library is UTF-8 on disk; a directory of it too.
    const std::string made = kGame932 + "\\" + kSo932;
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), nullptr));
    struct stat st;
    EXPECT_EQ(stat((kGameUtf8 + "/" + kSoUtf8).c_str(), &st), 0);

    // The current directory goes and comes back in CP932.
    ASSERT_TRUE(SetCurrentDirectoryA(made.c_str()));
    EXPECT_EQ(Cwd(), cwd_ + "/" + kGameUtf8 + "/" + kSoUtf8);
    char current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(sizeof(current), current), 0u);
    EXPECT_EQ(std::string(current), win32::ToWindowsPath(cwd_) + "\\" + made);

    // A temporary file in a folder whose name ends in a 5C second byte lands inside it.
    char temp[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(current, "t", 0, temp), 0u);
    EXPECT_EQ(std::string(temp).rfind(std::string(current) + "\\t", 0), 0u) << temp;
    EXPECT_NE(GetFileAttributesA(temp), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileA(temp));
    ASSERT_EQ(chdir(cwd_.c_str()), 0);

    // The game's fopen goes through the same mapping.
    FILE* file = win32::OpenRuntimeFile(relative.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), file), 4u);
    std::fclose(file);
    file = win32::OpenRuntimeFile((kGame932 + "\\" + kSo932 + "\\save.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(stat((kGameUtf8 + "/" + kSoUtf8 + "/save.dat").c_str(), &st), 0);
}

TEST_F(FilesEncoding, ListingsGiveCp932NamesAndLeaveOutTheOthers) {
    WriteAll(kGameUtf8 + "/plain.txt", "");
    WriteAll(kGameUtf8 + "/caf\xC3\xA9.txt", "");  // é: no CP932 form
    WriteAll(kGameUtf8 +
                 "/a\xC2\xA5"
                 "b.txt",
             "");  // ¥ would come back as "\"
    WriteAll(kGameUtf8 + "/back\\slash.txt", "");
    using Names = std::set<std::string>;
    EXPECT_EQ(FindAll(kGame932 + "\\*"), (Names{".", "..", "plain.txt", kSoft932}));
    // ? takes a double-byte character whole.
    EXPECT_EQ(FindAll(kGame932 + "\\???.img"), (Names{kSoft932}));
    EXPECT_EQ(FindAll(kGame932 + "\\??????.img"), Names{});
    EXPECT_EQ(FindAll(kGame932 + "\\" + kSo932 + "*"), (Names{kSoft932}));
    EXPECT_EQ(FindAll(kGame932 + "/*.IMG"), (Names{kSoft932}));
}

TEST_F(FilesEncoding, ListingsOrderSecondBytesUnfolded) {
    // ア 83 41, イ 83 43, ヂ 83 61: ヂ's second byte is no letter to fold onto ア's.
    mkdir("k", 0777);
    for (const char8_t* name : {u8"ヂ", u8"イ", u8"ア"}) WriteAll("k/" + Utf8(name), "");
    using Names = std::vector<std::string>;
    EXPECT_EQ(FindInOrder("k\\*"), (Names{".", "..", "\x83\x41", "\x83\x43", "\x83\x61"}));
}

TEST_F(FilesEncoding, BytesThatAreNotCp932FailEveryCallCleanly) {
    const std::string bad = kGame932 + "\\\x81\x20.txt";  // a lead byte without its second
    EXPECT_EQ(CreateFileA(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(CreateDirectoryA(bad.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(DeleteFileA(bad.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(GetFileAttributesA(bad.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(SetCurrentDirectoryA(bad.c_str()));
    WIN32_FIND_DATAA data;
    EXPECT_EQ(FindFirstFileA(("\xFD\\" + kSoft932).c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(win32::OpenRuntimeFile(bad.c_str(), "wb"), nullptr);
    // Nothing was made under any spelling.
    EXPECT_EQ(FindAll(kGame932 + "\\*"), (std::set<std::string>{".", "..", kSoft932}));
    EXPECT_EQ(Cwd(), cwd_);
}

}  // namespace
