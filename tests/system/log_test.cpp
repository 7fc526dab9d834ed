/*
 * Checks, byte for byte, what the log functions leave in the log file. A test writes some texts,
 * reads the file back and compares it, with the millisecond stamps masked as # unless the stamp
 * itself is being tested. The indent, the mid-line flag and the settings live in g_System and act
 * on later calls, so tests set them there directly and the order of calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library/graphics/screen_log.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace {

std::string ReadFile(const char* name) {
    return doriz_test::ReadFileBytes(name);
}
std::string MaskStamps(const std::string& text) {
    return doriz_test::MaskLogStamps(text);
}

// There is no TearDown, and several tests leave settings changed in g_System, so each test depends
// on StartLogHere for its starting state.
class Log : public ::testing::Test {
  protected:
    void SetUp() override { doriz_test::StartLogHere(); }
};

}  // namespace

TEST_F(Log, StartCreatesAnEmptyFile) {
    WriteLog("old text\n");
    ASSERT_FALSE(ReadFile("Log.txt").empty());
    // A raised indent and a line without its end are left behind on purpose, so that the restart
    // has something to clear.
    IncreaseLogIndent();
    WriteLog("unfinished");
    StartLogFile();
    EXPECT_TRUE(std::filesystem::exists("Log.txt"));
    EXPECT_EQ(ReadFile("Log.txt"), "");
    EXPECT_STREQ(g_System.log_file_name, "Log.txt");
    EXPECT_EQ(g_System.log_indent, 0);
    EXPECT_EQ(g_System.log_mid_line, 0);
}

TEST_F(Log, LinesGetStampsTabsAndCrLf) {
    WriteLog("システムの情報を出力します\n");
    WriteLog("ＣＯＭの初期化... ");
    // Raising the indent in the middle of a line adds no TAB to it. Stamp and TABs are written
    // where a call begins a new line, so a line after a break inside the same text gets neither.
    IncreaseLogIndent();
    IncreaseLogIndent();
    WriteLog("成功しました\n");
    WriteLog("two\nlines\n");
    WriteLog("kept\r\nas is\r\n");
    DecreaseLogIndent();
    DecreaseLogIndent();
    // One decrease too many must leave the level at 0.
    DecreaseLogIndent();
    EXPECT_EQ(g_System.log_indent, 0);
    // An empty text writes nothing, not even a stamp.
    WriteLog("");
    WriteLog("after empty\n");
    WriteLogFormat("%d %s", 42, "formatted");

    const std::string log = ReadFile("Log.txt");
    EXPECT_EQ(log.rfind("0:", 0), 0u) << "a call in the first millisecond is stamped 0";
    EXPECT_EQ(MaskStamps(log),
              "#:システムの情報を出力します\r\n"
              "#:ＣＯＭの初期化... 成功しました\r\n"
              "#:\t\ttwo\r\nlines\r\n"
              "#:\t\tkept\r\nas is\r\n"
              "#:after empty\r\n"
              "#:42 formatted\r\n");
    // The texts are Shift-JIS bytes: "ＣＯＭ" is 82 62 82 6E 82 6C.
    EXPECT_NE(log.find("\x82\x62\x82\x6E\x82\x6C"), std::string::npos);
}

// However deep the phases nest, a line carries one TAB per level.
TEST_F(Log, DeepIndentsWriteEveryTab) {
    // The levels around 255 straddle what one byte can count.
    for (int levels : {254, 255, 256, 300, 1000}) {
        StartLogFile();
        for (int i = 0; i < levels; ++i) IncreaseLogIndent();
        WriteLog("deep\n");
        const std::string log = MaskStamps(ReadFile("Log.txt"));
        EXPECT_EQ(log, "#:" + std::string(levels, '\t') + "deep\r\n")
            << levels << " levels, " << std::count(log.begin(), log.end(), '\t') << " TABs";
    }
}

TEST_F(Log, StampCountsMillisecondsSinceTheStart) {
    host::ScriptedHost::Instance().AdvanceMicroseconds(1500000);
    WriteLog("later\n");
    const std::string log = ReadFile("Log.txt");
    EXPECT_EQ(log.rfind("1500:later\r\n", 0), 0u) << log;
}

TEST_F(Log, MixedLineBreaksAllBecomeCrLf) {
    WriteLog("a\r\nb\nc\n");
    EXPECT_EQ(MaskStamps(ReadFile("Log.txt")), "#:a\r\nb\r\nc\r\n");
}

TEST_F(Log, LongTextsGoThroughAnAllocatedBuffer) {
    std::string long_text(299, 'x');
    long_text += "\n";
    std::string breaks;
    // Each break grows by a byte, so these 300 bytes become 450 in the file.
    for (int i = 0; i < 150; ++i) breaks += "y\n";
    WriteLog(long_text.c_str());
    WriteLog(breaks.c_str());
    std::string expected_breaks;
    for (int i = 0; i < 150; ++i) expected_breaks += "y\r\n";
    EXPECT_EQ(MaskStamps(ReadFile("Log.txt")),
              "#:" + std::string(299, 'x') + "\r\n#:" + expected_breaks);
    // The buffers taken for the long texts have been freed again.
    EXPECT_EQ(g_System.alloc_count, 0);
}

TEST_F(Log, FormatTextIsCutToItsBuffer) {
    const std::string huge(3000, 'z');
    WriteLogFormat("%s", huge.c_str());
    const std::string log = MaskStamps(ReadFile("Log.txt"));
    // 1022 characters survive, and the line break is still added after the cut.
    EXPECT_EQ(log, "#:" + std::string(1022, 'z') + "\r\n");
}

TEST_F(Log, NoStampAndLogOffSettings) {
    g_System.log_no_stamp = 1;
    IncreaseLogIndent();
    WriteLog("plain\n");
    EXPECT_EQ(ReadFile("Log.txt"), "\tplain\r\n");

    // The file is removed first, so finding none afterwards shows that neither call created it.
    // With the log off, starting still succeeds but writing returns -1.
    std::filesystem::remove("Log.txt");
    g_System.log_off = 1;
    EXPECT_EQ(StartLogFile(), 0);
    EXPECT_EQ(WriteLog("nothing\n"), -1);
    EXPECT_FALSE(std::filesystem::exists("Log.txt"));
}

TEST_F(Log, DatedNameComesFromTheLocalTime) {
    g_System.dated_log_name = 1;
    StartLogFile();
    EXPECT_STREQ(g_System.log_file_name, "Log2010_1_2_3_4_5.txt");
    WriteLog("dated\n");
    EXPECT_EQ(MaskStamps(ReadFile("Log2010_1_2_3_4_5.txt")), "#:dated\r\n");
}

TEST_F(Log, WithoutAFileTheLineStillCounts) {
    g_System.log_directory[0] = '\0';
    EXPECT_EQ(WriteLog("first "), -1);
    // The flag follows the text even when the write fails, so the next call would continue this
    // line.
    EXPECT_EQ(g_System.log_mid_line, 1);
    EXPECT_EQ(ReadFile("Log.txt"), "");
}

TEST_F(Log, ScreenLogNeedsAWindow) {
    EXPECT_EQ(InitScreenLog(), -1);
    EXPECT_EQ(IsScreenLogEnabled(), 0);
}
