/*
 * Runs the game as a child process and reads back what it leaves behind: screen captures, sound
 * captures and files of 32-bit words. Tests on the scripted host go through RunGame, then compare
 * a captured frame with one drawn in this process by DrawReference. Tests on a real window call
 * PrepareGameRun, start programs with Spawn and end them with WaitFor or StopOnExit. Settings
 * reach the children through the environment, so they have to be set before the spawn.
 */
#include "tests/game/game_program.h"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"

// POSIX leaves this declaration to the program. Both spawn calls pass it on, which is how the
// setenv calls here reach the child.
extern char** environ;

namespace game_test {

// Returns the program's exit code as a signed byte, so a status of 255 comes back as -1. The large
// negative values lie outside that range: -1000 for the time limit, -2000 for a failed spawn,
// -3000 less the signal number otherwise, as -3011 for signal 11.
int RunGame(const Script& script, int limit_ms) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the child opens it.
    std::ofstream("run.script") << script.Text();
    setenv("DORIZ_HOST", "scripted", 1);
    setenv("DORIZ_SCRIPT", "run.script", 1);
    // The limit counts from the script's own end, so a long script does not use up the allowance.
    setenv("DORIZ_TIME_LIMIT_MS", std::to_string(script.Now() + limit_ms).c_str(), 1);
    const char* program = DORIZ_GAME_PROGRAM;
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
    // Removed again so that children started later do not inherit this run's script and limit.
    unsetenv("DORIZ_SCRIPT");
    unsetenv("DORIZ_TIME_LIMIT_MS");
    if (spawned != 0) return -2000;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The scripted host's own end when the clock passes the limit.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) return -1000;
    if (WIFEXITED(status)) return static_cast<int8_t>(WEXITSTATUS(status));
    return -3000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A file that is missing or cannot be decoded gives a default frame; the size is filled in only
// after the pixels were read.
host::Frame ReadFrame(const std::string& path) {
    host::Frame frame;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return frame;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return frame;
    }
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.pixels = std::move(pixels);
    // BGRA bytes read as a little-endian word are 0xAARRGGBB. Dropping alpha leaves 0xRRGGBB, so
    // black is 0 and colours compare directly.
    for (uint32_t& p : frame.pixels) p &= 0x00FFFFFFu;
    return frame;
}

host::Frame DrawReference(const std::function<void()>& draw) {
    host::ScriptedHost& host = host::ScriptedHost::Instance();
    SetWindowTitleText("reference");
    if (StartUpLibrary() == -1) return {};
    ChangeWindowMode(1);
    SelectDrawTarget(-2);
    SetClipRect(0, 0, 640, 480);
    // On a black ground, whatever is not 0 in the reference was put there by draw().
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    draw();
    PresentBackScreen();
    // Copied before the library shuts down, since the window belongs to the host.
    host::Frame frame = host.Window(host.MainWindow())->last_frame;
    ShutDownLibrary();
    return frame;
}

// Counts pixels that are text in one image but not in the other, so a glyph moved by one pixel
// counts at both edges. Returns -1 when either image is too small or the reference area is blank,
// so a failed drawing cannot pass as 0.
int TextDifference(const host::Frame& frame, const host::Frame& reference, int x1, int y1, int x2,
                   int y2) {
    if (frame.width < x2 || reference.width < x2 || frame.height < y2 || reference.height < y2)
        return -1;
    std::map<uint32_t, int> counts;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (const uint32_t p = reference.pixels[y * reference.width + x]; p != 0) ++counts[p];
    if (counts.empty()) return -1;
    // The text colour is the most frequent colour other than black in the reference; rarer shades,
    // such as smoothed edges, are not compared.
    uint32_t text = 0;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) text = colour, most = n;
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if ((frame.pixels[y * frame.width + x] == text) !=
                (reference.pixels[y * reference.width + x] == text))
                ++n;
    return n;
}

// Each channel may be off by up to 8, so 0x646464 accepts 92 to 108. An area reaching outside the
// frame counts as 0.
int PixelsOf(const host::Frame& frame, uint32_t rgb, int x1, int y1, int x2, int y2) {
    if (x1 < 0 || y1 < 0 || x2 > frame.width || y2 > frame.height) return 0;
    auto near = [rgb](uint32_t p) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(p >> shift & 255) - int(rgb >> shift & 255)) > 8) return false;
        return true;
    };
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) n += near(frame.pixels[y * frame.width + x]);
    return n;
}

// Gives the highlighted row, 0 to 2, only if that row is white and the other two are grey. A
// second white row, or one that is neither, gives -1. The upper bound of 1000 out of 150 * 24 =
// 3600 pixels rejects a row that is filled with white.
int TitleItem(const host::Frame& frame) {
    if (frame.width != 640 || frame.height != 480) return -1;
    constexpr int kItemTop[] = {240, 270, 300};
    int item = -1;
    for (int i = 0; i < 3; ++i) {
        const int top = kItemTop[i];
        const int white = PixelsOf(frame, 0xFFFFFF, 250, top, 400, top + 24);
        const bool grey = PixelsOf(frame, 0x646464, 250, top, 400, top + 24) >= 100;
        if (white >= 100 && white < 1000 && !grey && item == -1)
            item = i;
        else if (!grey)
            return -1;
    }
    return item;
}

// All 1600 corner pixels must match. Plain black does not, as its blue is 30 away from 0x1E.
bool ShowsQuestion(const host::Frame& frame) {
    return frame.width == 640 && frame.height == 480 &&
           PixelsOf(frame, 0x00001E, 0, 0, 40, 40) == 40 * 40;
}

bool ShowsNewGameChosen(const host::Frame& frame) {
    return ShowsQuestion(frame) && PixelsOf(frame, 0xFFC864, 270, 240, 400, 264) >= 50;
}

// The area is where the day menu draws its money in white.
bool ShowsDayMenu(const host::Frame& frame) {
    return frame.width == 640 && frame.height == 480 &&
           PixelsOf(frame, 0xFFFFFF, 115, 432, 330, 472) > 200;
}

int LitPixels(const host::Frame& frame, int x1, int y1, int x2, int y2) {
    if (frame.width < x2 || frame.height < y2) return -1;
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (frame.pixels[y * frame.width + x] != 0) ++n;
    return n;
}

// A missing file reads as an empty string, the same as an empty file.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Expects the samples right after a 44-byte header, with two channels at byte 22 and 16 bits at
// byte 34; anything else gives an empty result. Left and right alternate, so the frame count is
// half the size.
std::vector<int16_t> ReadStereoWave(const std::string& path) {
    const std::string data = ReadFileBytes(path);
    constexpr size_t kHeader = 44;
    if (data.size() < kHeader || data.compare(0, 4, "RIFF") != 0 || data[22] != 2 || data[34] != 16)
        return {};
    std::vector<int16_t> samples((data.size() - kHeader) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(data[kHeader + 2 * i]) |
                                          static_cast<uint8_t>(data[kHeader + 2 * i + 1]) << 8);
    return samples;
}

// Writes each word low byte first: 30000, or 0x7530, becomes 30 75 00 00. A smaller `bytes` cuts
// the file short, even inside a word; a larger one changes nothing.
void WriteWords(const std::string& path, const std::vector<int32_t>& words, size_t bytes) {
    std::string data;
    for (int32_t w : words)
        for (int k = 0; k < 4; ++k) data += static_cast<char>(static_cast<uint32_t>(w) >> (8 * k));
    std::ofstream(path, std::ios::binary) << data.substr(0, bytes);
}

// Bytes after the last whole word are dropped: a file of 10 bytes gives 2 words.
std::vector<int32_t> ReadWords(const std::string& path) {
    const std::string data = ReadFileBytes(path);
    std::vector<int32_t> words(data.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k)
            w |= static_cast<uint32_t>(static_cast<uint8_t>(data[4 * i + k])) << (8 * k);
        words[i] = static_cast<int32_t>(w);
    }
    return words;
}

// The monotonic clock keeps deadlines right when the system time is changed.
double NowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Looks the program up in PATH and returns its pid, or -1. With an empty stderr_path the child
// shares this process's error output.
pid_t Spawn(const std::vector<std::string>& args, const std::string& stderr_path) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A test program started in the background by a shell ignores SIGINT, and its children
    // would inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the signal set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

// Polls every 20 ms. A child still running at the deadline is killed and reaped, and gives -1, as
// does one ended by a signal.
int WaitFor(pid_t pid, double seconds) {
    const double end = NowSeconds() + seconds;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (NowSeconds() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pid check matters because Spawn returns -1 on failure, and kill(-1) would signal every
// process it may reach.
StopOnExit::~StopOnExit() {
    // A program already waited for is no longer a child: nothing of another's is killed.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Returns the wait status of std::system, not the exit code: a timeout's 124 arrives as 124 << 8 =
// 31744. The limit covers only the first command of a compound line.
int Shell(const std::string& command) {
    return std::system(("timeout 10 " + command).c_str());
}

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                  "-nolisten", "tcp"});
    // With the parent's write end closed, a server that dies early ends the poll at once instead
    // of after 20 seconds.
    close(fds[1]);
    // The server writes its display number once it takes connections.
    pollfd p{fds[0], POLLIN, 0};
    char number[16] = {};
    // The buffer is zeroed and one byte is held back, so the text stays terminated. "5\n" becomes
    // ":5"; on failure the display stays empty, which PrepareGameRun checks.
    if (pid_ > 0 && poll(&p, 1, 20000) == 1 && read(fds[0], number, sizeof number - 1) > 0)
        display_ = ":" + std::string(number, strcspn(number, "\n"));
    close(fds[0]);
}

XServer::~XServer() {
    if (pid_ <= 0) return;
    // SIGTERM rather than SIGKILL lets Xvfb remove its lock file and socket.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// Needs a current folder without these names, since symlink and mkdir fail on existing ones.
void PrepareGameFolder() {
    const std::string data = DORIZ_BINARY_DIR "/data/";
    ASSERT_EQ(symlink((data + "CG.DXA").c_str(), "CG.DXA"), 0);
    ASSERT_EQ(symlink((data + "SE.DXA").c_str(), "SE.DXA"), 0);
    ASSERT_EQ(mkdir("s_save", 0777), 0);
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    setenv("DORIZ_WINDOW_REGISTRY", (std::string(folder) + "/windows").c_str(), 1);
}

void PrepareGameRun(const XServer& x) {
    // A failed ASSERT returns only from the function it is in, so this wrapper is needed to stop
    // here too.
    ASSERT_NO_FATAL_FAILURE(PrepareGameFolder());
    ASSERT_FALSE(x.Display().empty()) << "no virtual X server";
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("DORIZ_HOST", "sdl", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
}

}  // namespace game_test
