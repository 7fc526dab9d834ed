// Running the game program on the scripted host, and what the tests read back from a run:
// captured frames, files and reference drawings made by the library in this process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace game_test {

// Script lines at times counted from the start of a run: each step waits, then acts.
class Script {
  public:
    Script& Wait(int ms) {
        ms_ += ms;
        return *this;
    }
    Script& Press(const std::string& key) { return Line("press " + key); }
    Script& Down(const std::string& key) { return Line("down " + key); }
    Script& Up(const std::string& key) { return Line("up " + key); }
    Script& Capture(const std::string& file) { return Line("capture " + file); }
    // The audio played since the last Audio line (or the start), as a WAVE file.
    Script& Audio(const std::string& file) { return Line("audio " + file); }
    Script& Close() { return Line("close"); }
    const std::string& Text() const { return text_; }
    int Now() const { return ms_; }

  private:
    Script& Line(const std::string& verb) {
        text_ += std::to_string(ms_) + " " + verb + "\n";
        return *this;
    }
    int ms_ = 0;
    std::string text_;
};

// Runs the program in the working directory with the script; its exit code, or -1000 when its
// virtual clock passed the script's last line by `limit_ms` (the run's own time, not the
// machine's: a slow machine takes longer, never fails for it).
int RunGame(const Script& script, int limit_ms = 60000);

// A captured frame; empty when the file is missing or not a PNG.
host::Frame ReadFrame(const std::string& path);

// What the library draws onto a black 640x480 back screen in a window, as the game's
// screens are set up (full screen at start, then the window).
host::Frame DrawReference(const std::function<void()>& draw);

// Pixels inside the rectangle (right and bottom excluded) where one frame shows the text
// colour and the other does not; the text colour is the commonest colour other than black
// in the reference there. -1 when the reference has no such colour or a frame is too small.
int TextDifference(const host::Frame& frame, const host::Frame& reference, int x1, int y1, int x2,
                   int y2);
// Pixels of the colour, or within 8 of it in each channel (a full-screen frame is drawn at 16
// bits), inside the rectangle (right and bottom excluded); 0 when the rectangle is not inside
// the frame.
int PixelsOf(const host::Frame& frame, uint32_t rgb, int x1, int y1, int x2, int y2);

// The title's highlighted item (0 ＳＴＡＲＴ, 1 ＯＰＴＩＯＮ, 2 ＥＸＩＴ): the one written in white
// where the others are grey; -1 when the picture shows no title menu (a white panel wiped over
// it is not a white item).
int TitleItem(const host::Frame& frame);

// The question before the day menu (continue or a new game), on its dark blue.
bool ShowsQuestion(const host::Frame& frame);
// The question with 最初から (a new game) chosen.
bool ShowsNewGameChosen(const host::Frame& frame);
// The day menu, by its money in white.
bool ShowsDayMenu(const host::Frame& frame);

// Pixels that are not black inside the rectangle.
int LitPixels(const host::Frame& frame, int x1, int y1, int x2, int y2);

// Interleaved 16-bit stereo samples of a WAVE file written by an Audio line; empty when the
// file is missing or not such a file.
std::vector<int16_t> ReadStereoWave(const std::string& path);

std::string ReadFileBytes(const std::string& path);
// The words little-endian, cut to `bytes` when that is smaller.
void WriteWords(const std::string& path, const std::vector<int32_t>& words,
                size_t bytes = SIZE_MAX);
std::vector<int32_t> ReadWords(const std::string& path);

// ---- The program as people run it: the SDL host in a real X window on a virtual X server.

double NowSeconds();

// Starts the program with the test's environment, SIGINT and SIGTERM at their default action
// whatever the test program inherited; its process id, or -1. Its stderr goes to the file
// `stderr_path` when one is named.
pid_t Spawn(const std::vector<std::string>& args, const std::string& stderr_path = "");

// The exit code, or -1 when the process is still running after `seconds` (it is then killed)
// or ended by a signal.
int WaitFor(pid_t pid, double seconds);

// An X tool that waits on the server (a focus that never comes, a window gone mid-capture) is
// stopped after ten seconds, so the step fails with its own message instead of the test timing
// out.
int Shell(const std::string& command);

// Kills the program if a failed step left it running, so that it does not go on against a
// server the test stops. Declared after the server, it ends first.
class StopOnExit {
  public:
    explicit StopOnExit(const pid_t& pid) : pid_(pid) {}
    ~StopOnExit();
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

  private:
    const pid_t& pid_;
};

// A virtual X server on a display of its choosing, stopped with the object.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The game's data linked into the test's folder. Its windows are registered in the folder, so
// that a game another program runs on the machine does not count as this one already running.
void PrepareGameFolder();

// The game's folder, and the program pointed at the server.
void PrepareGameRun(const XServer& x);

}  // namespace game_test
