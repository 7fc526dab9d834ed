// A run on the scripted host is a function of its script and its data: the same script gives the
// same Log.txt, frames, sound and saves, byte for byte, with one processor or two.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/game/game_program.h"

namespace {

using game_test::ReadFileBytes;
using game_test::RunGame;
using game_test::Script;

// A new game, a day at the machine with automatic play and a machine save, the day's result,
// the game saved from the day menu, and the end; the menu music and the machine's sounds are
// captured on the way.
Script ADayAtTheMachine() {
    Script s;
    s.Wait(2500).Press("Return").Wait(1000).Press("Down").Wait(500).Press("Return").Wait(2500);
    s.Capture("menu.png").Audio("menu.wav");
    s.Press("Return").Wait(1500).Capture("machine.png");
    s.Down("PageDown").Wait(1000).Up("PageDown").Wait(200);
    s.Press("F12").Wait(3000).Press("F12").Wait(2000);
    s.Press("F6").Wait(800).Capture("saved.png").Audio("machine.wav");
    s.Down("Escape").Wait(1300).Up("Escape").Wait(500).Capture("result.png");
    s.Press("Return").Wait(700).Press("Return").Wait(1200).Audio("result.wav");
    for (int i = 0; i < 4; ++i) s.Press("Down").Wait(300);
    s.Press("Return").Wait(1500).Capture("save.png").Press("Return").Wait(1500);
    s.Press("Up").Wait(300).Press("Return").Wait(2000).Press("Escape").Wait(1000);
    return s;
}

// Every file under `dir` by its path below it, with its bytes; links (the data) are left out.
void ReadTree(const std::string& dir, const std::string& below,
              std::map<std::string, std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode))
            ReadTree(path, below + name + "/", out);
        else
            out[below + name] = ReadFileBytes(path);
    }
    closedir(d);
}

// Runs the script in a folder of its own; every file the run left there.
std::map<std::string, std::string> RunIn(const std::string& dir, const Script& script,
                                         const char* switches) {
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(mkdir((dir + "/s_save").c_str(), 0755), 0);
    EXPECT_EQ(symlink(DORIZ_DATA_DIR "/CG.DXA", (dir + "/CG.DXA").c_str()), 0);
    EXPECT_EQ(symlink(DORIZ_DATA_DIR "/SE.DXA", (dir + "/SE.DXA").c_str()), 0);
    char here[4096];
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    setenv("DORIZ_SWITCHES", switches, 1);
    EXPECT_EQ(RunGame(script), 0) << dir;
    unsetenv("DORIZ_SWITCHES");
    EXPECT_EQ(chdir(here), 0);
    std::map<std::string, std::string> files;
    ReadTree(dir, "", files);
    return files;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string WithoutTime(const std::string& line) {
    return line.substr(line.find(':') + 1);
}

void ExpectSameFiles(const std::map<std::string, std::string>& a,
                     const std::map<std::string, std::string>& b, bool same_log = true) {
    for (const char* name :
         {"Log.txt", "menu.png", "machine.png", "saved.png", "result.png", "save.png", "menu.wav",
          "machine.wav", "result.wav", "saboten.dat", "s_save/play.dat", "s_save/etc.dat"})
        EXPECT_TRUE(a.count(name) != 0) << name << " was not written";
    EXPECT_GT(a.at("machine.wav").size(), 100000u) << "the machine was silent";
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
        if (name == "Log.txt" && !same_log) continue;
        auto other = b.find(name);
        ASSERT_NE(other, b.end()) << name;
        EXPECT_TRUE(bytes == other->second) << name << " differs between the runs";
    }
}

TEST(RepeatableRun, TheSameScriptGivesTheSameRunByteForByte) {
    const Script s = ADayAtTheMachine();
    const auto first = RunIn("first", s, "");
    const auto second = RunIn("second", s, "");
    ExpectSameFiles(first, second);
}

// With one processor the library refills its streams from the message pump instead of from its
// own thread; what the player sees and hears, and what is saved, stays the same.
TEST(RepeatableRun, OneProcessorOrTwoGiveTheSameRun) {
    const Script s = ADayAtTheMachine();
    const auto two = RunIn("two", s, "host.processors=2");
    const auto one = RunIn("one", s, "host.processors=1");
    ExpectSameFiles(two, one, false);

    // The logs differ in the processor count and in the shut-down's times alone: stopping the
    // refill thread takes a few milliseconds of its own.
    const std::vector<std::string> a = SplitLines(two.at("Log.txt")),
                                   b = SplitLines(one.at("Log.txt"));
    ASSERT_EQ(a.size(), b.size());
    size_t shut_down = a.size();
    for (size_t i = 0; i < a.size() && shut_down == a.size(); ++i)
        if (a[i].find("DirectSound の終了処理") != std::string::npos) shut_down = i;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i] || a[i].find("論理プロセッサの数") != std::string::npos) continue;
        EXPECT_GE(i, shut_down) << a[i];
        EXPECT_EQ(WithoutTime(a[i]), WithoutTime(b[i]));
    }
}

}  // namespace
