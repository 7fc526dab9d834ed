// The host for tests and whole-program runs without a screen: a virtual clock, fixed machine
// figures, window records, captured frames and audio, and events pushed by a test or read from a
// script. Everything is deterministic, so a run gives the same log, frames and samples each time.
//
// Clock: starts at 0 when the host is made (or Reset); every SleepMicroseconds advances it by the
// amount slept and every NowMicroseconds read by 1 microsecond, so busy waits end. Lock-free and
// safe from any thread. The clock is virtual: the library's threads take turns on it, so nothing
// that happens in real time (the machine's load, the number of its cores) reaches a run. The
// time-stamp counter runs at a fixed 2 GHz of this clock. DORIZ_TIME_LIMIT_MS=N ends the process
// with status 124 when the clock passes N ms (a run that never ends fails on its own time).
//
// Switches (host::SetSwitch, or DORIZ_SWITCHES for a whole program):
//   "host.display_mode_fails"  non-zero: SetDisplayMode(mode) fails (restoring with nullptr
//                              still works).
//   "host.audio_fails"         non-zero: OpenAudio fails.
//   "host.processors"          above zero: the processor count reported, over SetProcessorCount.
//
// Script: lines "<ms> <verb> [args]", ms counted from the clock's start. Verbs:
//   down KEY, up KEY, press KEY (down, then up 100 ms later), capture FILE.png (writes the last
//   frame presented to the main window), audio FILE.wav (writes the audio captured since the
//   last audio line, or since the start, as 16-bit PCM; with auto pulling, the periods that
//   ended by the line's time), deactivate (FocusLost), activate
//   (FocusGained), minimize (Minimized then FocusLost), close (Close), text TEXT (TextInput: the
//   rest of the line, UTF-8), clipboard TEXT (the clipboard holds the rest of the line from then
//   on), drop PATH (DropFile: the rest of the line), mouse X Y (MouseMove to client pixels X, Y),
//   move X Y (Moved: the window's client area now starts at desktop pixels X, Y), wheel N
//   (MouseWheel: N notches, -1000 to 1000 and not 0, positive away from the user). KEY is a
//   scancode name, the rest of the line in any case (Return, Escape, Up, F4, H, Left Ctrl).
//   Blank lines and lines starting with # are skipped; a bad line is reported on stderr with its
//   line number and skipped.
//   DORIZ_SCRIPT=FILE loads one when the host is made. A program run (the host chosen by
//   DORIZ_HOST), with a script or without, pulls audio as the clock advances, and keeps the audio
//   only while an audio line is still to come, from the last one on; a test that takes the host
//   through Instance() pulls by itself unless the host was made with a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host.h"

namespace host {

class ScriptedHost : public Host {
  public:
    // A window as the host keeps it.
    struct WindowRecord {
        int id = 0;
        std::string title_utf8;
        int x = 0, y = 0, width = 0, height = 0;  // client area in desktop pixels
        bool visible = false;
        bool borderless = false;
        bool full_screen = false;
        bool minimized = false;
        uint64_t raise_order = 0;  // larger is nearer the top
        uint64_t frames_presented = 0;
        Frame last_frame;  // as presented, before any scaling
    };

    struct RumbleCall {
        int index;
        int strength;  // 0 .. 10000
        int duration_ms;
    };

    ScriptedHost();
    ~ScriptedHost() override;

    // The process's scripted host: the current host when it is a scripted one, otherwise a
    // process-wide scripted host that is installed with SetHost first.
    static ScriptedHost& Instance();

    // The host of a program run (chosen by DORIZ_HOST), with or without a script: it pulls
    // audio as its clock passes, and keeps only what audio lines will write.
    void RunAsProgram();
    // Once, when a test first takes the host through Instance(): a host made without a script
    // stops pulling audio by itself and keeps all it captures, until the test says otherwise.
    void HandOverToTest();

    // Back to the defaults: clock at 0, default figures and date, no windows, events, script,
    // audio device or joysticks; captured frames and audio dropped. Switches are not touched
    // (host::ClearSwitches does that).
    void Reset();

    // ---- Clock and date.
    // The clock without the read step.
    uint64_t PeekMicroseconds() override { return clock_.load(); }
    void AdvanceMicroseconds(uint64_t us);
    // The local date and time at clock 0 (default 2010-01-02 03:04:05, a Saturday).
    void SetLocalDate(int year, int month, int day, int hour, int minute, int second);

    // ---- Machine figures.
    void SetProcessorCount(int n);                                   // default 2
    void SetMemory(uint64_t total_bytes, uint64_t available_bytes);  // default 2 GiB / 1 GiB
    // Desktop size and depth (16, 24 or 32); default 1280 x 1024 at 32 bits.
    void SetDesktop(int width, int height, int bits);
    void SetDesktopRefresh(int hz);  // default 60
    // Default: 320x240, 640x480, 800x600, 1024x768 at 16 and 32 bits and the desktop's mode
    // (kept in step with SetDesktop until a test sets its own list).
    void SetDisplayModes(std::vector<DisplayMode> modes);
    // The mode set by SetDisplayMode; none while the desktop's own mode is in use. While one is
    // set, the Desktop* queries report it, as the machine's screen would.
    std::optional<DisplayMode> CurrentDisplayMode();

    // ---- Windows.
    std::vector<int> WindowIds();  // live windows in creation order
    std::optional<WindowRecord> Window(int id);
    int MainWindow();  // the first live window created, 0 when none
    int TopWindow();   // the live window raised last, 0 when none
    // Keeps every presented frame of every window (off by default: only the last is kept).
    void KeepAllFrames(bool on);
    std::vector<Frame> AllFrames(int id);
    bool CursorVisible();  // default true
    bool TextInputOn();    // default false
    void SetMousePosition(int x, int y);
    // Moves a window as its user would: the record follows and a Moved event is queued.
    void MoveWindowByUser(int id, int x, int y);
    // Writes a frame as an 8-bit RGB PNG; false on an empty frame or a write error.
    static bool WritePng(const Frame& frame, const std::string& path);
    // Writes interleaved samples as a 16-bit PCM WAVE file; false on a write error.
    static bool WriteWave(const std::vector<int16_t>& samples, int channels, int rate,
                          const std::string& path);

    // ---- Events.
    // Queues an event to be returned by PollEvent after the events already due.
    void PushEvent(const Event& e);
    // Adds a script's lines to those pending; returns the number of bad lines (each reported
    // on stderr).
    int LoadScript(const std::string& text);
    // Script items (events and captures) not yet delivered or run, due or not.
    size_t PendingScriptItems();

    // ---- Audio.
    bool AudioOpen();
    bool AudioPaused();  // a device opens paused
    AudioSpec AudioObtained();
    // The period (buffer_frames) the device grants from the next OpenAudio on, whatever is
    // asked, as a device may; 0, the default, grants the one asked.
    void SetAudioPeriod(int frames);
    // Runs the callback for `frames` frames (silence while paused) and appends the samples to the
    // captured buffer. Returns the frames added; 0 when no device is open.
    int PullAudio(int frames);
    std::vector<int16_t> CapturedAudio();
    void ClearCapturedAudio();
    // Pulls the device's whole periods (its buffer_frames) as the clock passes their ends, however
    // it moves: reads, sleeps and AdvanceMicroseconds alike, from the clock's value now on (on by
    // default in program runs). The callback runs on the thread that moved the clock, unless that
    // thread holds the device lock or an AudioPullsHeld: then at the clock's next move elsewhere.
    void SetAutoAudio(bool on);

    // ---- Joysticks.
    // Adds a virtual joystick; returns its index.
    int AddJoystick(const std::string& name, const host::JoystickState& state);
    void SetJoystickState(int index, const host::JoystickState& state);
    // Fails the rumble calls of one joystick (a pad without motors).
    void SetJoystickRumbleSupported(int index, bool supported);
    std::vector<RumbleCall> RumbleCalls();

    // ---- Host.
    const char* Name() const override { return "scripted"; }
    uint64_t NowMicroseconds() override;
    void SleepMicroseconds(uint64_t us) override;
    bool VirtualClock() const override { return true; }
    uint64_t TimeStampCounter() override;
    void LocalTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                   int& millisecond, int& weekday) override;
    int ProcessorCount() override;
    uint64_t TotalMemoryBytes() override;
    uint64_t AvailableMemoryBytes() override;
    int DesktopWidth() override;
    int DesktopHeight() override;
    int DesktopBits() override;
    int DesktopRefresh() override;
    std::vector<DisplayMode> DisplayModes() override;
    bool SetDisplayMode(const DisplayMode* mode) override;
    int CreateWindow(const WindowDesc& desc) override;
    void DestroyWindow(int id) override;
    void ShowWindow(int id, bool visible) override;
    void SetWindowTitle(int id, const std::string& title_utf8) override;
    void SetWindowRect(int id, int x, int y, int width, int height) override;
    void SetFullScreen(int id, bool full_screen) override;
    void MinimizeWindow(int id) override;
    void RestoreWindow(int id) override;
    void RaiseWindow(int id) override;
    void PresentFrame(int id, const uint32_t* pixels, int width, int height, int pitch) override;
    void ShowCursor(bool visible) override;
    void SetTextInput(bool on) override;
    std::string ClipboardText() override;
    bool SetClipboardText(const std::string& utf8) override;
    bool PollEvent(Event& out) override;
    void MousePosition(int& x, int& y) override;
    bool OpenAudio(const AudioSpec& wanted, AudioSpec& obtained, AudioCallback cb) override;
    void CloseAudio() override;
    void PauseAudio(bool paused) override;
    void LockAudio() override;
    void UnlockAudio() override;
    int JoystickCount() override;
    std::string JoystickName(int index) override;
    bool JoystickState(int index, host::JoystickState& out) override;
    bool JoystickRumble(int index, int strength_0_to_10000, int duration_ms) override;

  private:
    // What a script line does when due: deliver an event, capture a frame, fill the clipboard,
    // write the audio heard since the last such line.
    enum class Action { Event, Capture, Clipboard, Audio };
    struct ScriptItem {
        uint64_t due_us;
        uint64_t seq;  // keeps lines of one time in file order
        Action action;
        Event event;
        std::string text;  // the capture's or audio file's path, or the clipboard's text
    };
    struct Joystick {
        std::string name;
        host::JoystickState state;
        bool rumble = true;
    };

    void ResetLocked();
    WindowRecord* FindLocked(int id);
    int MainWindowLocked();
    void RunDueActionsLocked(uint64_t now);
    bool AudioLockHeldByThisThread();
    bool TryLockAudio();
    void CheckTimeLimit(uint64_t now);
    // After every move of the clock, to `now`: pulls the device periods that have ended.
    void ClockMoved(uint64_t now);
    void PullDuePeriods();
    void ScheduleNextPeriodLocked();
    // Frames of the whole periods that end by `at_us` since auto pulling began.
    uint64_t FramesDueLocked(uint64_t at_us);

    std::atomic<uint64_t> clock_{0};
    uint64_t time_limit_us_ = UINT64_MAX;  // from DORIZ_TIME_LIMIT_MS, fixed at construction

    std::mutex mutex_;  // everything below except the audio lock
    int date_[6];
    int processors_;
    uint64_t total_memory_, available_memory_;
    int desktop_width_, desktop_height_, desktop_bits_, desktop_refresh_;
    std::vector<DisplayMode> modes_;
    bool custom_modes_ = false;  // set by SetDisplayModes; else follows the desktop
    std::optional<DisplayMode> current_mode_;
    std::map<int, WindowRecord> windows_;
    std::map<int, std::vector<Frame>> all_frames_;
    int next_window_ = 1;
    uint64_t raise_counter_ = 0;
    bool keep_all_frames_ = false;
    bool cursor_visible_ = true;
    bool text_input_ = false;
    std::string clipboard_;
    int mouse_x_ = 0, mouse_y_ = 0;
    std::deque<Event> events_;
    std::vector<ScriptItem> script_;  // sorted by (due_us, seq)
    uint64_t script_seq_ = 0;
    bool audio_open_ = false;
    bool audio_paused_ = true;
    AudioSpec audio_spec_;
    int granted_period_ = 0;
    AudioCallback audio_cb_;
    std::vector<int16_t> captured_audio_;
    size_t audio_saved_ = 0;       // samples already written by script audio lines
    bool script_run_ = false;      // made with DORIZ_SCRIPT: audio is kept only for audio lines
    int pending_audio_lines_ = 0;  // audio lines of the script not yet run
    bool auto_audio_ = false;
    bool made_with_script_ = false;  // DORIZ_SCRIPT was read when the host was made
    bool handed_to_test_ = false;
    uint64_t audio_base_us_ = 0;   // the clock when auto pulling began (or the device opened)
    uint64_t periods_pulled_ = 0;  // device periods pulled by auto pulling since then
    // The clock at which the next period ends; UINT64_MAX while there is nothing to pull.
    std::atomic<uint64_t> next_period_end_us_{UINT64_MAX};
    std::vector<Joystick> joysticks_;
    std::vector<RumbleCall> rumbles_;

    // The device lock: held while the callback runs. Recursive, as a callback or a stand-in may
    // take it again on the same thread.
    std::recursive_mutex audio_mutex_;
    std::atomic<std::thread::id> audio_owner_{};
    int audio_depth_ = 0;  // guarded by audio_mutex_
};

}  // namespace host
