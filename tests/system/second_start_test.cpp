// A second start of a program while its first copy runs, as two processes in one folder: the
// second is refused and the first copy's Log.txt stays whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "tests/support/system_log_text.h"

extern char** environ;

namespace {

using doriz_test::ReadFileBytes;

constexpr char kRoleVariable[] = "DORIZ_SECOND_START_ROLE";
constexpr char kFolderVariable[] = "DORIZ_SECOND_START_FOLDER";

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Real time: the two copies are separate processes, each on its own virtual clock.
void PauseRealMilliseconds(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

// Starts this test program as one copy, in `folder`, its output into files named after the
// role; the process id, or -1.
pid_t StartCopy(const std::string& role, const std::string& folder) {
    std::vector<std::string> env{std::string(kRoleVariable) + "=" + role,
                                 std::string(kFolderVariable) + "=" + folder,
                                 "DORIZ_WINDOW_REGISTRY=" + folder + "/windows"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind(kRoleVariable, 0) != 0 && entry.rfind(kFolderVariable, 0) != 0 &&
            entry.rfind("DORIZ_WINDOW_REGISTRY=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SecondStart.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = folder + "/" + role + ".out", err = folder + "/" + role + ".err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The copy's exit status, or -1 when it did not exit normally.
int WaitForCopy(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Waits in real time until the file exists or the copy has ended; true when the file exists.
bool AwaitFile(const std::string& path, pid_t copy) {
    for (int i = 0; i < 6000; ++i) {  // a minute: the start of a copy takes well under a second
        if (Exists(path)) return true;
        if (waitpid(copy, nullptr, WNOHANG) == copy) return Exists(path);
        PauseRealMilliseconds(10);
    }
    return false;
}

}  // namespace

namespace {

// One of two copies started at the same moment: it starts once "go" exists; one that started
// says so in a file named after it and runs until "end" exists. 0 when it started, 10 when it
// was refused.
int RunTwin(const std::string& role) {
    for (int i = 0; i < 60000 && !Exists("go"); ++i) PauseRealMilliseconds(1);
    if (StartUpLibrary() != 0) return 10;
    if (std::FILE* f = std::fopen(("started-" + role).c_str(), "w")) std::fclose(f);
    for (int i = 0; i < 6000 && !Exists("end"); ++i) {
        if (PumpWindowMessages() != 0) return 4;
        PauseRealMilliseconds(10);
    }
    return ShutDownLibrary() == 0 ? 0 : 6;
}

// One copy of the program, as the tests below start it: the first starts the library and runs
// until told to end, the second only tries to start. Its exit status is 0 when each did as it
// should.
int RunCopy(const std::string& role) {
    ChangeWindowMode(1);
    if (role == "second") return StartUpLibrary() == -1 ? 0 : 1;
    if (role.rfind("twin", 0) == 0) return RunTwin(role);
    if (StartUpLibrary() != 0) return 2;
    if (std::FILE* ready = std::fopen("ready", "w"))
        std::fclose(ready);
    else
        return 3;
    for (int i = 0; i < 6000 && !Exists("go"); ++i) {
        if (PumpWindowMessages() != 0) return 4;
        PauseRealMilliseconds(10);
    }
    if (!Exists("go")) return 5;
    WriteLog("the first copy ends\n");
    return ShutDownLibrary() == 0 ? 0 : 6;
}

// A process started as a copy runs it in place of its tests.
class CopyOfTheProgram : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* role = std::getenv(kRoleVariable);
        const char* folder = std::getenv(kFolderVariable);
        if (role == nullptr || folder == nullptr) return;
        std::exit(chdir(folder) == 0 ? RunCopy(role) : 7);
    }
};

[[maybe_unused]] ::testing::Environment* const kCopy =
    ::testing::AddGlobalTestEnvironment(new CopyOfTheProgram);

}  // namespace

TEST(SecondStart, IsRefusedAndLeavesTheFirstCopysLogWhole) {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    const std::string folder = buffer;
    const pid_t first = StartCopy("first", folder);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(AwaitFile(folder + "/ready", first)) << ReadFileBytes(folder + "/first.err");
    const std::string started = ReadFileBytes(folder + "/Log.txt");
    EXPECT_NE(started.find("二重起動はされていませんでした"), std::string::npos);

    const pid_t second = StartCopy("second", folder);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitForCopy(second), 0) << ReadFileBytes(folder + "/second.err");
    EXPECT_NE(ReadFileBytes(folder + "/second.err").find("already running"), std::string::npos);
    // The second copy wrote nothing into the first copy's log.
    EXPECT_EQ(ReadFileBytes(folder + "/Log.txt").substr(0, started.size()), started);

    {
        std::FILE* go = std::fopen("go", "w");
        ASSERT_NE(go, nullptr);
        std::fclose(go);
    }
    EXPECT_EQ(WaitForCopy(first), 0) << ReadFileBytes(folder + "/first.err");
    const std::string log = ReadFileBytes(folder + "/Log.txt");
    ASSERT_GE(log.size(), started.size());
    EXPECT_EQ(log.substr(0, started.size()), started);  // its start-up lines kept
    EXPECT_NE(log.find("the first copy ends", started.size()), std::string::npos);
    EXPECT_NE(log.find("ソフトを終了する準備が整いました", started.size()), std::string::npos);
    EXPECT_EQ(log.find("二重起動されています"), std::string::npos);
}

// Two copies started at the same moment: exactly one runs, the other is refused, whichever
// comes first, round after round, even where a window's record reaches the disk late.
TEST(SecondStart, OfTwoStartsAtTheSameMomentExactlyOneRuns) {
    setenv("DORIZ_SWITCHES", "user.registry_add_delay_ms=1500", 1);
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::string folder = std::string(buffer) + "/round" + std::to_string(round);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const pid_t a = StartCopy("twin-a", folder);
        const pid_t b = StartCopy("twin-b", folder);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        std::FILE* go = std::fopen((folder + "/go").c_str(), "w");
        ASSERT_NE(go, nullptr);
        std::fclose(go);
        // Each has started, or has ended refused.
        int status[2] = {-2, -2};
        const pid_t pids[2] = {a, b};
        const char* names[2] = {"twin-a", "twin-b"};
        for (int k = 0; k < 2; ++k) {
            const std::string mark = folder + "/started-" + names[k];
            for (int i = 0; i < 6000 && status[k] == -2 && !Exists(mark); ++i) {
                int raw = 0;
                if (waitpid(pids[k], &raw, WNOHANG) == pids[k])
                    status[k] = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                else
                    PauseRealMilliseconds(10);
            }
        }
        std::FILE* end = std::fopen((folder + "/end").c_str(), "w");
        ASSERT_NE(end, nullptr);
        std::fclose(end);
        for (int k = 0; k < 2; ++k)
            if (status[k] == -2) status[k] = WaitForCopy(pids[k]);
        EXPECT_EQ((status[0] == 0) + (status[1] == 0), 1)
            << "exit statuses " << status[0] << " and " << status[1];
        EXPECT_EQ((status[0] == 10) + (status[1] == 10), 1);
        const std::string log = ReadFileBytes(folder + "/Log.txt");
        size_t ends = 0;
        for (size_t at = log.find("ソフトを終了する準備が整いました"); at != std::string::npos;
             at = log.find("ソフトを終了する準備が整いました", at + 1))
            ++ends;
        EXPECT_EQ(ends, 1u) << "one log, of one copy";
        if (HasFailure()) break;
    }
    unsetenv("DORIZ_SWITCHES");
}

// `n` times あ in CP932.
std::string DoubleBytes(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "\x82\xa0";
    return text;
}

// The claim of a start never stands in the way of the only copy: not for a title as long as a
// title may be (its claim's name is longer than a file name may be), nor when the shared folder
// cannot be used.
TEST(SecondStart, TheOnlyCopyStartsWhateverItsTitleAndFolder) {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    const std::string folder = buffer;
    {
        std::FILE* f = std::fopen("plain-file", "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const struct {
        const char* what;
        std::string registry;
        std::string title;
    } cases[] = {
        {"a 255-byte title", folder + "/windows", std::string(255, 'a')},
        {"a 254-byte title of double-byte characters", folder + "/windows2", DoubleBytes(127)},
        {"a folder that is a file", folder + "/plain-file/windows", "Title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("DORIZ_WINDOW_REGISTRY", c.registry.c_str(), 1);
            ChangeWindowMode(1);
            SetWindowTitleText(c.title.c_str());
            if (StartUpLibrary() != 0) _exit(1);
            _exit(ShutDownLibrary() == 0 ? 0 : 2);
        }
        EXPECT_EQ(WaitForCopy(pid), 0);
    }
}
