// The one seam between the platform stand-ins and the outside world. Two hosts implement it:
// the SDL2 host for people and the scripted host for tests. Every stand-in reaches clocks,
// windows, input, display modes and audio only through GetHost().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// Keys are SDL scancode numbers (SDL_SCANCODE_*), whichever host runs.
enum class EventType {
    KeyDown,
    KeyUp,
    MouseMove,  // x, y in client pixels
    MouseDown,  // button: 1 left, 2 middle, 3 right
    MouseUp,
    MouseWheel,  // wheel: the notches turned, positive away from the user
    FocusGained,
    FocusLost,
    Minimized,
    Restored,
    Close,      // the user asked to close the window
    Exposed,    // the window needs repainting
    TextInput,  // text: UTF-8 characters typed, as the host's text input composed them
    DropFile,   // text: the absolute UTF-8 path of a file dropped on the window
    Moved,      // x, y: the client area's new top-left in desktop pixels
};

struct Event {
    EventType type;
    int window = 0;  // host window id; 0 when not tied to one
    int scancode = 0;
    int x = 0, y = 0;
    int button = 0;
    int wheel = 0;
    bool repeat = false;
    std::string text;
};

struct DisplayMode {
    int width;
    int height;
    int bits;     // 16 or 32
    int refresh;  // Hz
    bool operator==(const DisplayMode&) const = default;
};

struct WindowDesc {
    std::string title_utf8;
    int x = 0, y = 0;               // top-left of the client area in desktop pixels
    int width = 640, height = 480;  // client size
    bool visible = false;
    bool borderless = false;
};

// A frame handed to the window: 32-bit 0x00RRGGBB pixels, rows top to bottom.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Interleaved signed 16-bit samples; the callback fills `frames` frames and runs on the
// host's audio thread.
using AudioCallback = std::function<void(int16_t* out, int frames)>;

struct AudioSpec {
    int rate = 44100;
    int channels = 2;
    int buffer_frames = 1024;
};

struct JoystickState {
    int axes[8] = {};  // -32768 .. 32767
    int axis_count = 0;
    uint32_t buttons = 0;  // bit n = button n held
    int button_count = 0;
    int hat = -1;  // -1 centred, else degrees x 100 (0 up, 9000 right ...)
};

class Host {
  public:
    virtual ~Host() = default;

    virtual const char* Name() const = 0;

    // Clock: monotonic microseconds since the host started, and sleep.
    virtual uint64_t NowMicroseconds() = 0;
    virtual void SleepMicroseconds(uint64_t us) = 0;
    // A virtual clock moves only when someone sleeps: the threads of the library then take
    // turns on it (platform/win32/kernel/turns.h), so that a run repeats exactly.
    virtual bool VirtualClock() const { return false; }
    // The clock, without the step a virtual clock takes on every NowMicroseconds.
    virtual uint64_t PeekMicroseconds() { return NowMicroseconds(); }
    // The processor's time-stamp counter as the library reads it (the real one by default).
    virtual uint64_t TimeStampCounter();
    // Wall-clock local time, for the date functions.
    virtual void LocalTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                           int& millisecond, int& weekday) = 0;

    // Machine figures.
    virtual int ProcessorCount() = 0;
    virtual uint64_t TotalMemoryBytes() = 0;
    virtual uint64_t AvailableMemoryBytes() = 0;
    virtual int DesktopWidth() = 0;
    virtual int DesktopHeight() = 0;
    virtual int DesktopBits() = 0;  // 16, 24 or 32
    virtual int DesktopRefresh() = 0;
    virtual std::vector<DisplayMode> DisplayModes() = 0;
    // Sets the display mode (full screen) or restores the desktop with nullptr.
    virtual bool SetDisplayMode(const DisplayMode* mode) = 0;

    // Windows. Ids are positive; 0 is no window.
    virtual int CreateWindow(const WindowDesc& desc) = 0;
    virtual void DestroyWindow(int id) = 0;
    virtual void ShowWindow(int id, bool visible) = 0;
    virtual void SetWindowTitle(int id, const std::string& title_utf8) = 0;
    // Client area position and size in desktop pixels.
    virtual void SetWindowRect(int id, int x, int y, int width, int height) = 0;
    virtual void SetFullScreen(int id, bool full_screen) = 0;
    virtual void MinimizeWindow(int id) = 0;
    virtual void RestoreWindow(int id) = 0;
    virtual void RaiseWindow(int id) = 0;
    // Shows `width` x `height` pixels of 0x00RRGGBB rows (pitch in pixels) in the client
    // area, scaled to it when the sizes differ.
    virtual void PresentFrame(int id, const uint32_t* pixels, int width, int height, int pitch) = 0;
    virtual void ShowCursor(bool visible) = 0;
    // While on, typed characters also arrive as TextInput events.
    virtual void SetTextInput(bool on) = 0;

    // The desktop's clipboard, text only, in UTF-8; "" when it holds no text.
    virtual std::string ClipboardText() = 0;
    virtual bool SetClipboardText(const std::string& utf8) = 0;

    // Events: takes the next pending event; false when none. Main thread only.
    virtual bool PollEvent(Event& out) = 0;
    // Current mouse position in the client area of the window under it.
    virtual void MousePosition(int& x, int& y) = 0;

    // Audio: one output device with a pull callback.
    virtual bool OpenAudio(const AudioSpec& wanted, AudioSpec& obtained, AudioCallback cb) = 0;
    virtual void CloseAudio() = 0;
    virtual void PauseAudio(bool paused) = 0;
    // Held while the callback runs; stand-ins take it to change what the callback reads.
    virtual void LockAudio() = 0;
    virtual void UnlockAudio() = 0;

    // Joysticks.
    virtual int JoystickCount() = 0;
    virtual std::string JoystickName(int index) = 0;
    virtual bool JoystickState(int index, host::JoystickState& out) = 0;
    virtual bool JoystickRumble(int index, int strength_0_to_10000, int duration_ms) = 0;
};

// While one lives on a thread, that thread's moves of a virtual clock run no audio callback: it
// holds a lock that the callback takes too (the MIDI sequencer's, the message queue's). The
// sound due by then is pulled at the clock's next move outside.
class AudioPullsHeld {
  public:
    AudioPullsHeld();
    ~AudioPullsHeld();
    AudioPullsHeld(const AudioPullsHeld&) = delete;
    AudioPullsHeld& operator=(const AudioPullsHeld&) = delete;
};
bool AudioPullsHeldHere();

// Switches that make a stand-in fail or behave as another machine would (a device that
// cannot be created, a missing DLL, another Windows version). Process-wide, shared by all
// hosts; DORIZ_SWITCHES="name=value,name=value" presets them for a whole program.
void SetSwitch(const std::string& name, int value);
int GetSwitch(const std::string& name, int fallback = 0);
void ClearSwitches();

// The host of the process: chosen on first use from DORIZ_HOST ("sdl", the default, or
// "scripted"; DORIZ_SCRIPT=FILE gives the scripted host its script).
Host& GetHost();
// Replaces the process's host (tests); the caller keeps ownership. nullptr goes back to the
// environment's choice on the next GetHost().
void SetHost(Host* h);

}  // namespace host
