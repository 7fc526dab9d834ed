#include "platform/host/sdl/sdl_host.h"

#include <SDL2/SDL.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/sdl/frame_scaler.h"
#include "platform/host/sdl/video_start.h"
#include "platform/host/sdl/x11_server.h"

namespace host {
namespace {

// Used when no display can be opened, so the figures still look like a machine's.
constexpr int kFallbackWidth = 1024, kFallbackHeight = 768, kFallbackRefresh = 60;
constexpr unsigned kGlRenderer = 0x1F01;  // glGetString's name of the renderer

int BitsOf(Uint32 format) {
    int bits = SDL_BITSPERPIXEL(format);
    // The library knows only 16- and 32-bit screens; a packed 24-bit desktop is a 32-bit one.
    if (bits == 24) return 32;
    return bits <= 16 ? 16 : 32;
}

class SdlHost : public Host {
  public:
    SdlHost() { start_ = MonotonicMicroseconds(); }

    ~SdlHost() override {
        // The process is ending; SDL_Quit tidies what is left.
    }

    const char* Name() const override { return "sdl"; }

    uint64_t NowMicroseconds() override { return MonotonicMicroseconds() - start_; }

    void SleepMicroseconds(uint64_t us) override {
        timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    void LocalTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                   int& millisecond, int& weekday) override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm tm{};
        localtime_r(&ts.tv_sec, &tm);
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
        hour = tm.tm_hour;
        minute = tm.tm_min;
        second = tm.tm_sec;
        millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        weekday = tm.tm_wday;
    }

    int ProcessorCount() override {
        unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
    }

    uint64_t TotalMemoryBytes() override {
        struct sysinfo si {};
        if (sysinfo(&si) != 0) return 0;
        return static_cast<uint64_t>(si.totalram) * si.mem_unit;
    }

    uint64_t AvailableMemoryBytes() override {
        std::ifstream in("/proc/meminfo");
        std::string key;
        uint64_t kb = 0;
        std::string unit;
        while (in >> key >> kb) {
            std::getline(in, unit);
            if (key == "MemAvailable:") return kb * 1024;
        }
        struct sysinfo si {};
        if (sysinfo(&si) != 0) return 0;
        return static_cast<uint64_t>(si.freeram) * si.mem_unit;
    }

    // ---- Display.

    int DesktopWidth() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (mode_) return mode_->width;
        return Desktop().width;
    }
    int DesktopHeight() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (mode_) return mode_->height;
        return Desktop().height;
    }
    int DesktopBits() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (mode_) return mode_->bits;
        return Desktop().bits;
    }
    int DesktopRefresh() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (mode_) return mode_->refresh;
        return Desktop().refresh;
    }

    std::vector<DisplayMode> DisplayModes() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        DisplayMode desk = Desktop();
        std::vector<DisplayMode> modes;
        auto add = [&](DisplayMode m) {
            if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
        };
        const int sizes[][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}};
        for (auto& s : sizes) {
            add({s[0], s[1], 16, desk.refresh});
            add({s[0], s[1], 32, desk.refresh});
        }
        add(desk);
        if (EnsureVideo()) {
            int n = SDL_GetNumDisplayModes(0);
            for (int i = 0; i < n; ++i) {
                SDL_DisplayMode m;
                if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
                add({m.w, m.h, BitsOf(m.format), m.refresh_rate > 0 ? m.refresh_rate : 60});
            }
        }
        std::sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
            if (a.bits != b.bits) return a.bits < b.bits;
            if (a.width != b.width) return a.width < b.width;
            if (a.height != b.height) return a.height < b.height;
            return a.refresh < b.refresh;
        });
        return modes;
    }

    bool SetDisplayMode(const DisplayMode* mode) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (mode == nullptr) {
            mode_.reset();
            ApplyAllFullScreen();
            return true;
        }
        if (GetSwitch("host.display_mode_fails") != 0) return false;
        for (const DisplayMode& m : DisplayModes()) {
            if (m.width == mode->width && m.height == mode->height && m.bits == mode->bits &&
                (mode->refresh == 0 || mode->refresh == m.refresh)) {
                // The desktop keeps its real mode; the window covers it and the frame is scaled.
                mode_ = m;
                ApplyAllFullScreen();
                return true;
            }
        }
        return false;
    }

    // ---- Windows.

    int CreateWindow(const WindowDesc& desc) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!EnsureVideo()) return 0;
        Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        if (desc.borderless) flags |= SDL_WINDOW_BORDERLESS;
        int w = std::max(desc.width, 1), h = std::max(desc.height, 1);
        SDL_Window* win = SDL_CreateWindow(desc.title_utf8.c_str(), desc.x, desc.y, w, h, flags);
        if (win == nullptr) {
            std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
            return 0;
        }
        Win rec;
        rec.window = win;
        rec.x = desc.x;
        rec.y = desc.y;
        rec.width = w;
        rec.height = h;
        rec.placed = SDL_Rect{desc.x, desc.y, w, h};
        if (void* display = x11::DisplayOf(win)) x11::KeepErrorsFromEndingTheProcess(display);
        // Where OpenGL draws on the CPU, frames go straight into the window's own pixels. An
        // SDL renderer is for a graphics card, without a vertical-blank wait (the library paces
        // its presents).
        if (!DrawsOnCpu(win) || SDL_GetWindowSurface(win) == nullptr) {
            SDL_Renderer* renderer = SDL_CreateRenderer(win, -1, 0);
            if (renderer == nullptr) renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
            if (renderer == nullptr) {
                std::fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
                SDL_DestroyWindow(win);
                return 0;
            }
            rec.renderer = renderer;
            SDL_RendererInfo info{};
            rec.keeps_pixels =
                SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
        }
        int id = next_id_++;
        windows_[id] = rec;
        by_sdl_id_[SDL_GetWindowID(win)] = id;
        if (main_ == 0) main_ = id;
        ApplyFullScreen(id);
        return id;
    }

    void DestroyWindow(int id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = windows_.find(id);
        if (it == windows_.end()) return;
        Win* w = &it->second;
        by_sdl_id_.erase(SDL_GetWindowID(w->window));
        // SDL would wait for the server to unmap a window that it no longer has: such a window
        // is only forgotten.
        if (!Gone(*w)) {
            if (w->texture) SDL_DestroyTexture(w->texture);
            if (w->renderer) SDL_DestroyRenderer(w->renderer);
            SDL_DestroyWindow(w->window);
        }
        windows_.erase(it);
        if (main_ == id) main_ = windows_.empty() ? 0 : windows_.begin()->first;
    }

    void ShowWindow(int id, bool visible) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (Win* w = Find(id)) {
            w->stale = true;
            if (visible)
                SDL_ShowWindow(w->window);
            else
                SDL_HideWindow(w->window);
        }
    }

    void SetWindowTitle(int id, const std::string& title_utf8) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (Win* w = Find(id)) SDL_SetWindowTitle(w->window, title_utf8.c_str());
    }

    void SetWindowRect(int id, int x, int y, int width, int height) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Win* w = Find(id);
        if (w == nullptr) return;
        w->x = x;
        w->y = y;
        w->width = std::max(width, 1);
        w->height = std::max(height, 1);
        if (w->cover == Cover::None && !IsFullScreen(id)) PlaceWindow(*w, false);
        ApplyFullScreen(id);
    }

    void SetFullScreen(int id, bool full_screen) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (Win* w = Find(id)) {
            w->full_screen = full_screen;
            ApplyFullScreen(id);
        }
    }

    void MinimizeWindow(int id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (Win* w = Find(id)) SDL_MinimizeWindow(w->window);
    }

    void RestoreWindow(int id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (Win* w = Find(id)) {
            w->stale = true;
            SDL_RestoreWindow(w->window);
        }
    }

    void RaiseWindow(int id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (Win* w = Find(id)) SDL_RaiseWindow(w->window);
    }

    void PresentFrame(int id, const uint32_t* pixels, int width, int height, int pitch) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Win* w = Find(id);
        if (w == nullptr || pixels == nullptr || width <= 0 || height <= 0 || pitch < width) return;
        if (w->renderer == nullptr)
            PresentToSurface(*w, IsFullScreen(id), pixels, width, height, pitch);
        else
            PresentThroughRenderer(*w, IsFullScreen(id), pixels, width, height, pitch);
    }

    void ShowCursor(bool visible) override {
        if (EnsureVideo()) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    void SetTextInput(bool on) override {
        if (!EnsureVideo()) return;
        if (on)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    }

    std::string ClipboardText() override {
        if (!EnsureVideo() || !SDL_HasClipboardText()) return {};
        char* text = SDL_GetClipboardText();
        std::string out = text ? text : "";
        SDL_free(text);
        return out;
    }

    bool SetClipboardText(const std::string& utf8) override {
        return EnsureVideo() && SDL_SetClipboardText(utf8.c_str()) == 0;
    }

    // ---- Events.

    bool PollEvent(Event& out) override {
        if (!EnsureVideo()) return false;
        if (x11::ConnectionLost() && !connection_lost_told_) {
            // Nothing reaches the screen any more: the game ends as on a close of its window.
            connection_lost_told_ = true;
            out = Event{EventType::Close, main_};
            return true;
        }
        SDL_Event e;
        for (bool pumped = false;; pumped = true) {
            while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
                if (!Translate(e, out)) continue;
                if (out.type == EventType::MouseWheel) JoinWheelTurns(out);
                return true;
            }
            // Asking the display server takes several system calls, and the library polls
            // between every few draws: it is asked at most once a millisecond.
            const uint64_t now = MonotonicMicroseconds();
            if (pumped || now - last_pump_ < 1000) return false;
            last_pump_ = now;
            SDL_PumpEvents();
        }
    }

    void MousePosition(int& x, int& y) override {
        x = y = 0;
        if (!EnsureVideo()) return;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        int wx = 0, wy = 0;
        SDL_GetMouseState(&wx, &wy);
        x = wx;
        y = wy;
        SDL_Window* focus = SDL_GetMouseFocus();
        const int id = focus ? IdOf(SDL_GetWindowID(focus)) : 0;
        if (Win* w = Find(id)) ToFrame(*w, IsFullScreen(id), x, y);
    }

    // ---- Audio.

    bool OpenAudio(const AudioSpec& wanted, AudioSpec& obtained, AudioCallback cb) override {
        if (GetSwitch("host.audio_fails") != 0) return false;
        if (wanted.rate <= 0 || wanted.channels <= 0 || wanted.buffer_frames <= 0 || !cb)
            return false;
        CloseAudio();
        if (!EnsureSubsystem(SDL_INIT_AUDIO, audio_init_, false)) {
            TellNoSound();
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = wanted.rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(wanted.channels);
        want.samples = static_cast<Uint16>(std::min(wanted.buffer_frames, 32768));
        want.callback = &SdlHost::AudioTrampoline;
        want.userdata = this;
        audio_cb_ = std::move(cb);
        SDL_AudioSpec have{};
        // SDL converts to whatever the device takes, so the caller's format always holds.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            TellNoSound();
            audio_cb_ = nullptr;
            return false;
        }
        channels_ = have.channels;
        obtained.rate = have.freq;
        obtained.channels = have.channels;
        obtained.buffer_frames = have.samples;
        return true;
    }

    void CloseAudio() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);  // waits for the callback to return
            device_ = 0;
        }
        audio_cb_ = nullptr;
    }

    void PauseAudio(bool paused) override {
        if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    }

    void LockAudio() override {
        if (device_ != 0) SDL_LockAudioDevice(device_);
    }

    void UnlockAudio() override {
        if (device_ != 0) SDL_UnlockAudioDevice(device_);
    }

    // ---- Joysticks.

    int JoystickCount() override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        RefreshPads();
        return static_cast<int>(pads_.size());
    }

    std::string JoystickName(int index) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        RefreshPads();
        if (index < 0 || index >= static_cast<int>(pads_.size())) return {};
        const char* name = pads_[index].controller ? SDL_GameControllerName(pads_[index].controller)
                                                   : SDL_JoystickName(pads_[index].joystick);
        return name ? name : "";
    }

    bool JoystickState(int index, host::JoystickState& out) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        RefreshPads();
        if (index < 0 || index >= static_cast<int>(pads_.size())) return false;
        out = host::JoystickState{};
        SDL_JoystickUpdate();
        const Pad& p = pads_[index];
        if (p.controller != nullptr) {
            const SDL_GameControllerAxis axes[] = {
                SDL_CONTROLLER_AXIS_LEFTX,       SDL_CONTROLLER_AXIS_LEFTY,
                SDL_CONTROLLER_AXIS_RIGHTX,      SDL_CONTROLLER_AXIS_RIGHTY,
                SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
            for (auto a : axes)
                out.axes[out.axis_count++] = SDL_GameControllerGetAxis(p.controller, a);
            const SDL_GameControllerButton buttons[] = {SDL_CONTROLLER_BUTTON_A,
                                                        SDL_CONTROLLER_BUTTON_B,
                                                        SDL_CONTROLLER_BUTTON_X,
                                                        SDL_CONTROLLER_BUTTON_Y,
                                                        SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                                                        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                                                        SDL_CONTROLLER_BUTTON_BACK,
                                                        SDL_CONTROLLER_BUTTON_START,
                                                        SDL_CONTROLLER_BUTTON_LEFTSTICK,
                                                        SDL_CONTROLLER_BUTTON_RIGHTSTICK,
                                                        SDL_CONTROLLER_BUTTON_GUIDE};
            for (auto b : buttons) {
                if (SDL_GameControllerGetButton(p.controller, b))
                    out.buttons |= 1u << out.button_count;
                out.button_count++;
            }
            bool up = SDL_GameControllerGetButton(p.controller, SDL_CONTROLLER_BUTTON_DPAD_UP);
            bool down = SDL_GameControllerGetButton(p.controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
            bool left = SDL_GameControllerGetButton(p.controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
            bool right =
                SDL_GameControllerGetButton(p.controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
            out.hat = HatAngle(up, down, left, right);
        } else {
            out.axis_count = std::min(SDL_JoystickNumAxes(p.joystick), 8);
            for (int i = 0; i < out.axis_count; ++i)
                out.axes[i] = SDL_JoystickGetAxis(p.joystick, i);
            out.button_count = std::min(SDL_JoystickNumButtons(p.joystick), 32);
            for (int i = 0; i < out.button_count; ++i)
                if (SDL_JoystickGetButton(p.joystick, i)) out.buttons |= 1u << i;
            if (SDL_JoystickNumHats(p.joystick) > 0) {
                Uint8 h = SDL_JoystickGetHat(p.joystick, 0);
                out.hat =
                    HatAngle(h & SDL_HAT_UP, h & SDL_HAT_DOWN, h & SDL_HAT_LEFT, h & SDL_HAT_RIGHT);
            }
        }
        return true;
    }

    bool JoystickRumble(int index, int strength_0_to_10000, int duration_ms) override {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        RefreshPads();
        if (index < 0 || index >= static_cast<int>(pads_.size())) return false;
        int s = std::clamp(strength_0_to_10000, 0, 10000);
        Uint16 level = static_cast<Uint16>(s * 65535 / 10000);
        Uint32 ms = static_cast<Uint32>(std::max(duration_ms, 0));
        return SDL_JoystickRumble(pads_[index].joystick, level, level, ms) == 0;
    }

  private:
    // How a full-screen window covers the screen: through SDL (a window manager makes it
    // full screen), or moved and sized over the desktop by the host itself (no window manager:
    // SDL's full screen would leave it at its size while SDL drew for the whole screen).
    enum class Cover { None, Sdl, Desktop };
    struct Win {
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;  // none: frames go into the window surface
        SDL_Texture* texture = nullptr;
        int tex_width = 0, tex_height = 0;
        bool gone = false;                        // destroyed by another program
        int x = 0, y = 0, width = 0, height = 0;  // client rectangle the caller asked for
        SDL_Rect placed{};                        // where the window was put in window mode
        bool full_screen = false;
        Cover cover = Cover::None;
        std::vector<uint32_t> shown;  // the frame last shown, its width pixels a row
        bool stale = true;            // the window must be drawn again even for the same frame
        bool keeps_pixels = false;    // what was drawn stays drawn (a software renderer)
        FrameScaler scaler;
        SDL_Rect surface{};  // size (and format in x) of the window surface last drawn
    };
    struct Pad {
        SDL_GameController* controller = nullptr;
        SDL_Joystick* joystick = nullptr;
    };

    static int HatAngle(bool up, bool down, bool left, bool right) {
        if (up && right) return 4500;
        if (right && down) return 13500;
        if (down && left) return 22500;
        if (left && up) return 31500;
        if (up) return 0;
        if (right) return 9000;
        if (down) return 18000;
        if (left) return 27000;
        return -1;
    }

    static void AudioTrampoline(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlHost*>(userdata);
        int frames = len / (2 * std::max(self->channels_, 1));
        std::memset(stream, 0, len);
        if (self->audio_cb_) self->audio_cb_(reinterpret_cast<int16_t*>(stream), frames);
    }

    // The rows [top, bottom) where `pixels` differ from the frame the window shows; they are
    // taken into the copy of it. Empty when nothing changed.
    static void ChangedRows(Win& w, const uint32_t* pixels, int width, int height, int pitch,
                            int& top, int& bottom) {
        const size_t row_bytes = static_cast<size_t>(width) * 4;
        auto row = [&](int y) { return pixels + static_cast<size_t>(y) * pitch; };
        auto kept = [&](int y) { return w.shown.data() + static_cast<size_t>(y) * width; };
        top = 0;
        bottom = height;
        if (w.shown.size() != static_cast<size_t>(width) * height) {
            w.shown.resize(static_cast<size_t>(width) * height);
        } else {
            while (top < height && std::memcmp(row(top), kept(top), row_bytes) == 0) ++top;
            while (bottom > top && std::memcmp(row(bottom - 1), kept(bottom - 1), row_bytes) == 0)
                --bottom;
        }
        for (int y = top; y < bottom; ++y) std::memcpy(kept(y), row(y), row_bytes);
    }

    // The same for a frame drawn into `place` of a surface row for row.
    static void SurfaceChangedRows(SDL_Surface* s, const SDL_Rect& place, const uint32_t* pixels,
                                   int width, int height, int pitch, int& top, int& bottom) {
        const size_t row_bytes = static_cast<size_t>(width) * 4;
        auto row = [&](int y) { return pixels + static_cast<size_t>(y) * pitch; };
        auto kept = [&](int y) {
            return static_cast<const uint8_t*>(s->pixels) +
                   static_cast<size_t>(place.y + y) * s->pitch + static_cast<size_t>(place.x) * 4;
        };
        top = 0;
        bottom = height;
        while (top < height && std::memcmp(row(top), kept(top), row_bytes) == 0) ++top;
        while (bottom > top && std::memcmp(row(bottom - 1), kept(bottom - 1), row_bytes) == 0)
            --bottom;
    }

    bool EnsureSubsystem(Uint32 flags, int& state, bool report = true) {
        // state: 0 not tried, 1 up, -1 failed (not retried).
        if (state == 0) {
            if (SDL_InitSubSystem(flags) == 0) {
                state = 1;
            } else {
                if (report)
                    std::fprintf(stderr, "SDL_InitSubSystem(%#x): %s\n", flags, SDL_GetError());
                state = -1;
            }
        }
        return state == 1;
    }

    // Once: the library goes on without sound, and a player should know it is not the game.
    void TellNoSound() {
        if (no_sound_told_) return;
        no_sound_told_ = true;
        std::fprintf(stderr,
                     "No sound device could be opened (%s); the program goes on without sound.\n",
                     SDL_GetError());
    }

    bool EnsureVideo() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (video_init_ == 0) {
            // The software renderer's pixels go to the display server as they are, not
            // through an OpenGL texture (SDL's default on X11); the environment may override.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            // SDL's quit event then means SIGINT or SIGTERM only, not a second word for the
            // close of the last window.
            SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
            video_init_ = sdl_video::Start() ? 1 : -1;
            if (video_init_ == 1) {
                // Text input starts on with the video; the library turns it on when it wants it.
                SDL_StopTextInput();
                // The display server's own events, for a window destroyed by another program.
                SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
            }
        }
        return video_init_ == 1;
    }

    // Whether drawing for a window is done on the CPU here: OpenGL through Mesa's llvmpipe or
    // softpipe (or another software rasteriser), as under Xvfb or without a graphics card, or
    // a video driver without OpenGL. The X server's extensions say so for most servers; a
    // hidden window with an OpenGL context asks where they do not (about 150 ms, once).
    bool DrawsOnCpu(SDL_Window* window) {
        if (const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER))
            return SDL_strcasecmp(hint, "software") == 0;
        if (gl_on_cpu_ >= 0) return gl_on_cpu_ == 1;
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string name = driver ? driver : "";
        const char* forced = SDL_getenv("LIBGL_ALWAYS_SOFTWARE");
        if ((forced != nullptr && *forced != '\0' && std::strcmp(forced, "0") != 0) ||
            name == "dummy" || name == "offscreen")
            gl_on_cpu_ = 1;
        else if (name == "x11" && !x11::OffersDirectRendering(x11::DisplayOf(window)))
            gl_on_cpu_ = 1;
        else
            gl_on_cpu_ = GlRendererOnCpu() ? 1 : 0;
        return gl_on_cpu_ == 1;
    }

    // Asked of a hidden window, so that no shown window changes its renderer.
    bool GlRendererOnCpu() {
        bool on_cpu = false;
        SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (probe == nullptr) return false;
        if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
            using GetString = const unsigned char* (*)(unsigned);
            auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
            const auto* name = get ? reinterpret_cast<const char*>(get(kGlRenderer)) : nullptr;
            if (name != nullptr) {
                for (const char* word : {"llvmpipe", "softpipe", "Software"})
                    if (std::strstr(name, word) != nullptr) on_cpu = true;
            }
            SDL_GL_DeleteContext(context);
        }
        SDL_DestroyWindow(probe);
        return on_cpu;
    }

    DisplayMode Desktop() {
        DisplayMode d{kFallbackWidth, kFallbackHeight, 32, kFallbackRefresh};
        SDL_DisplayMode m;
        if (EnsureVideo() && SDL_GetDesktopDisplayMode(0, &m) == 0) {
            d.width = m.w;
            d.height = m.h;
            d.bits = BitsOf(m.format);
            if (m.refresh_rate > 0) d.refresh = m.refresh_rate;
        }
        return d;
    }

    // A window that the display server no longer has takes no calls: SDL would wait for answers
    // about it that never come.
    static bool Gone(const Win& w) { return w.gone || x11::ConnectionLost(); }

    Win* Find(int id) {
        auto it = windows_.find(id);
        return it == windows_.end() || Gone(it->second) ? nullptr : &it->second;
    }

    int IdOf(Uint32 sdl_id) {
        auto it = by_sdl_id_.find(sdl_id);
        return it == by_sdl_id_.end() ? 0 : it->second;
    }

    bool IsFullScreen(int id) {
        Win* w = Find(id);
        return w != nullptr && (w->full_screen || (mode_ && id == main_));
    }

    void ApplyFullScreen(int id) {
        Win* w = Find(id);
        if (w == nullptr) return;
        const bool fs = IsFullScreen(id);
        w->stale = true;
        Cover want = Cover::None;
        if (fs) want = w->cover != Cover::None ? w->cover : FullScreenCover(*w);
        if (want != w->cover) {
            if (w->cover == Cover::Sdl) SDL_SetWindowFullscreen(w->window, 0);
            w->cover = want;
            if (want == Cover::Sdl) {
                SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
            } else if (want == Cover::Desktop) {
                SDL_Rect screen{};
                if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(w->window), 0),
                                         &screen) == 0) {
                    SDL_SetWindowPosition(w->window, screen.x, screen.y);
                    SDL_SetWindowSize(w->window, screen.w, screen.h);
                }
                SDL_RaiseWindow(w->window);
            } else {
                PlaceWindow(*w, true);
            }
        }
        if (w->renderer != nullptr) {
            // The frame keeps its proportions and the mouse is reported in its pixels.
            const SDL_Point logical = fs ? LogicalSize(*w) : SDL_Point{0, 0};
            SDL_RenderSetLogicalSize(w->renderer, logical.x, logical.y);
        }
    }

    Cover FullScreenCover(const Win& w) {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver == nullptr || std::strcmp(driver, "x11") != 0) return Cover::Sdl;
        return x11::WindowManagerMakesFullScreen(x11::DisplayOf(w.window)) ? Cover::Sdl
                                                                           : Cover::Desktop;
    }

    // Puts a window at the rectangle asked for, where it is not there already as far as the
    // host knows (each move or resize waits on the display server).
    void PlaceWindow(Win& w, bool always) {
        const SDL_Rect want{w.x, w.y, w.width, w.height};
        if (!always && SDL_RectEquals(&want, &w.placed)) return;
        SDL_SetWindowSize(w.window, w.width, w.height);
        SDL_SetWindowPosition(w.window, w.x, w.y);
        w.placed = want;
    }

    // The size the frame is drawn for in full screen: the display mode set, else the client.
    SDL_Point LogicalSize(const Win& w) const {
        return mode_ ? SDL_Point{mode_->width, mode_->height} : SDL_Point{w.width, w.height};
    }

    // Where the frame goes in a window of `width` x `height` pixels: all of it in a window;
    // in full screen as large as it fits with its proportions kept, in the middle.
    SDL_Rect Place(const Win& w, bool full, int width, int height) const {
        if (!full) return SDL_Rect{0, 0, width, height};
        const SDL_Point logical = LogicalSize(w);
        const int64_t lw = std::max(logical.x, 1), lh = std::max(logical.y, 1);
        int pw = width, ph = height;
        if (width * lh <= height * lw)
            ph = static_cast<int>(width * lh / lw);
        else
            pw = static_cast<int>(height * lw / lh);
        return SDL_Rect{(width - pw) / 2, (height - ph) / 2, pw, ph};
    }

    // Window pixels to the client pixels the library knows, which full screen scales.
    void ToFrame(const Win& w, bool full, int& x, int& y) {
        if (w.renderer != nullptr) {
            float lx = 0, ly = 0;
            SDL_RenderWindowToLogical(w.renderer, x, y, &lx, &ly);
            x = static_cast<int>(lx);
            y = static_cast<int>(ly);
            return;
        }
        if (!full) return;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(w.window, &ww, &wh);
        const SDL_Rect place = Place(w, true, ww, wh);
        if (place.w <= 0 || place.h <= 0) return;
        const SDL_Point logical = LogicalSize(w);
        auto scale = [](int v, int at, int from, int to) {
            const int64_t n = static_cast<int64_t>(v - at) * to;
            return static_cast<int>(n >= 0 ? n / from : (n - from + 1) / from);
        };
        x = scale(x, place.x, place.w, logical.x);
        y = scale(y, place.y, place.h, logical.y);
    }

    void PresentToSurface(Win& w, bool full, const uint32_t* pixels, int width, int height,
                          int pitch) {
        SDL_Surface* s = SDL_GetWindowSurface(w.window);
        if (s == nullptr) return;
        // A new surface (the window changed size) holds nothing drawn yet.
        const SDL_Rect surface{0, 0, s->w, s->h};
        if (!SDL_RectEquals(&surface, &w.surface)) w.stale = true;
        w.surface = surface;
        const SDL_Rect place = Place(w, full, s->w, s->h);
        if (place.w <= 0 || place.h <= 0) return;
        w.scaler.Plan(width, height, place, s->format->format);
        int top = 0, bottom = 0;
        if (w.scaler.CopiesRows() && !SDL_MUSTLOCK(s)) {
            // The window's own pixels are the last frame: compared with them, the frame needs
            // no copy kept aside.
            std::vector<uint32_t>().swap(w.shown);
            SurfaceChangedRows(s, place, pixels, width, height, pitch, top, bottom);
        } else {
            ChangedRows(w, pixels, width, height, pitch, top, bottom);
        }
        if (w.stale) {
            top = 0;
            bottom = height;
            if (!SDL_RectEquals(&place, &surface)) SDL_FillRect(s, nullptr, 0);
        } else if (top == bottom) {
            return;
        }
        int target_top = 0, target_bottom = 0;
        w.scaler.Draw(pixels, pitch, top, bottom, s, target_top, target_bottom);
        if (w.stale) {
            SDL_UpdateWindowSurface(w.window);
        } else if (target_top < target_bottom) {
            const SDL_Rect band{place.x, place.y + target_top, place.w, target_bottom - target_top};
            SDL_UpdateWindowSurfaceRects(w.window, &band, 1);
        }
        w.stale = false;
    }

    void PresentThroughRenderer(Win& w, bool full, const uint32_t* pixels, int width, int height,
                                int pitch) {
        if (w.texture == nullptr || w.tex_width != width || w.tex_height != height) {
            if (w.texture) SDL_DestroyTexture(w.texture);
            w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888,
                                          SDL_TEXTUREACCESS_STREAMING, width, height);
            w.shown.clear();
            if (w.texture == nullptr) return;
            w.tex_width = width;
            w.tex_height = height;
        }
        // Only the rows that differ from the last frame are uploaded, and a frame the window
        // already shows is not drawn again.
        int top = 0, bottom = 0;
        ChangedRows(w, pixels, width, height, pitch, top, bottom);
        if (top == bottom && !w.stale) return;
        if (top < bottom) {
            const SDL_Rect band{0, top, width, bottom - top};
            SDL_UpdateTexture(w.texture, &band, pixels + static_cast<size_t>(top) * pitch,
                              pitch * 4);
        }
        // The copy covers a window's whole client area; only the bars around a full-screen
        // frame need clearing, and a software renderer keeps them from the last time.
        if (full && (w.stale || !w.keeps_pixels)) {
            SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
            SDL_RenderClear(w.renderer);
        }
        SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
        SDL_RenderPresent(w.renderer);
        w.stale = false;
    }

    void ApplyAllFullScreen() {
        for (auto& [id, w] : windows_) ApplyFullScreen(id);
    }

    void RefreshPads() {
        if (!EnsureSubsystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER, pad_init_)) return;
        if (!pads_dirty_) return;
        pads_dirty_ = false;
        for (Pad& p : pads_) {
            if (p.controller)
                SDL_GameControllerClose(p.controller);
            else if (p.joystick)
                SDL_JoystickClose(p.joystick);
        }
        pads_.clear();
        int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i) {
            Pad p;
            if (SDL_IsGameController(i)) {
                p.controller = SDL_GameControllerOpen(i);
                if (p.controller) p.joystick = SDL_GameControllerGetJoystick(p.controller);
            }
            if (p.joystick == nullptr) p.joystick = SDL_JoystickOpen(i);
            if (p.joystick) pads_.push_back(p);
        }
    }

    int MouseButton(Uint8 b) {
        switch (b) {
            case SDL_BUTTON_LEFT:
                return 1;
            case SDL_BUTTON_MIDDLE:
                return 2;
            case SDL_BUTTON_RIGHT:
                return 3;
            default:
                return b;
        }
    }

    // SDL reports a notch an event: the notches queued right behind a wheel event, the same
    // way round and in the same window, are the same turn and go out as one event.
    void JoinWheelTurns(Event& turn) {
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 &&
               e.type == SDL_MOUSEWHEEL) {
            Event next;
            if (Translate(e, next)) {
                if (next.window != turn.window || (next.wheel > 0) != (turn.wheel > 0) ||
                    std::abs(turn.wheel + next.wheel) > 1000)
                    return;
                turn.wheel += next.wheel;
            }
            SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        }
    }

    bool Translate(const SDL_Event& e, Event& out) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        out = Event{EventType::Close};
        switch (e.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                out.type = e.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp;
                out.window = IdOf(e.key.windowID);
                out.scancode = e.key.keysym.scancode;
                out.repeat = e.key.repeat != 0;
                return true;
            case SDL_MOUSEMOTION:
                out.type = EventType::MouseMove;
                out.window = IdOf(e.motion.windowID);
                out.x = e.motion.x;
                out.y = e.motion.y;
                ToClient(out);
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                out.type =
                    e.type == SDL_MOUSEBUTTONDOWN ? EventType::MouseDown : EventType::MouseUp;
                out.window = IdOf(e.button.windowID);
                out.button = MouseButton(e.button.button);
                out.x = e.button.x;
                out.y = e.button.y;
                ToClient(out);
                return true;
            case SDL_MOUSEWHEEL: {
                int dy = std::clamp<Sint32>(e.wheel.y, -1000, 1000);
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
                if (dy == 0) return false;
                out.type = EventType::MouseWheel;
                out.window = IdOf(e.wheel.windowID);
                out.wheel = dy;
                return true;
            }
            case SDL_WINDOWEVENT:
                out.window = IdOf(e.window.windowID);
                // A window made again (for or out of full screen) leaves the hide and focus
                // loss that SDL sends as it destroys the old one: they are not the program's,
                // which would take the focus loss as its own and minimise a full-screen window.
                if (out.window == 0) return false;
                // Shown, exposed, resized or moved: the next present draws even an unchanged
                // frame.
                if (Win* w = Find(out.window)) w->stale = true;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        out.type = EventType::FocusGained;
                        return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        out.type = EventType::FocusLost;
                        return true;
                    case SDL_WINDOWEVENT_MINIMIZED:
                        out.type = EventType::Minimized;
                        return true;
                    case SDL_WINDOWEVENT_RESTORED:
                        out.type = EventType::Restored;
                        return true;
                    case SDL_WINDOWEVENT_CLOSE:
                        out.type = EventType::Close;
                        return true;
                    case SDL_WINDOWEVENT_EXPOSED:
                        out.type = EventType::Exposed;
                        return true;
                    case SDL_WINDOWEVENT_MOVED:
                        // A full-screen window covers the screen wherever it is.
                        if (IsFullScreen(out.window)) return false;
                        out.type = EventType::Moved;
                        out.x = e.window.data1;
                        out.y = e.window.data2;
                        return true;
                    default:
                        return false;
                }
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                // Textures may be gone: the next present makes a new one from the whole frame.
                for (auto& [id, w] : windows_) {
                    if (w.texture) SDL_DestroyTexture(w.texture);
                    w.texture = nullptr;
                }
                return false;
            case SDL_QUIT:
                // Ctrl-C or a kill: the game ends as a close of its window ends it.
                out.window = main_;
                return true;
            case SDL_SYSWMEVENT: {
                // Another program destroyed the window: taken as its close, which the library
                // answers by destroying the window it still thinks it has.
                // SDL makes a window again for an OpenGL renderer: the id it has now counts.
                const unsigned long gone = x11::DestroyedWindow(e.syswm.msg);
                if (gone == 0) return false;
                for (auto& [id, w] : windows_) {
                    if (Gone(w) || x11::WindowIdOf(w.window) != gone) continue;
                    w.gone = true;
                    out.window = id;
                    return true;
                }
                return false;
            }
            case SDL_TEXTINPUT:
                out.type = EventType::TextInput;
                out.window = IdOf(e.text.windowID);
                out.text = e.text.text;
                return !out.text.empty();
            case SDL_DROPFILE:
                out.type = EventType::DropFile;
                out.window = IdOf(e.drop.windowID);
                out.text = e.drop.file ? e.drop.file : "";
                SDL_free(e.drop.file);
                return !out.text.empty();
            case SDL_DROPTEXT:
                SDL_free(e.drop.file);  // dragged text is not a file
                return false;
            case SDL_JOYDEVICEADDED:
            case SDL_JOYDEVICEREMOVED:
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED:
                pads_dirty_ = true;
                return false;
            default:
                return false;
        }
    }

    // SDL's renderer has already scaled the mouse to the frame in full screen.
    void ToClient(Event& out) {
        Win* w = Find(out.window);
        if (w != nullptr && w->renderer == nullptr)
            ToFrame(*w, IsFullScreen(out.window), out.x, out.y);
    }

    // <chrono> does not build with the library's CP932 literals, hence clock_gettime.
    static uint64_t MonotonicMicroseconds() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000 +
               static_cast<uint64_t>(ts.tv_nsec) / 1000;
    }

    uint64_t start_ = 0;
    std::recursive_mutex mutex_;
    int video_init_ = 0, audio_init_ = 0, pad_init_ = 0;
    int gl_on_cpu_ = -1;  // not asked yet
    uint64_t last_pump_ = 0;
    bool connection_lost_told_ = false;
    bool no_sound_told_ = false;
    std::map<int, Win> windows_;
    std::map<Uint32, int> by_sdl_id_;
    int next_id_ = 1;
    int main_ = 0;
    std::optional<DisplayMode> mode_;
    SDL_AudioDeviceID device_ = 0;
    int channels_ = 2;
    AudioCallback audio_cb_;
    std::vector<Pad> pads_;
    bool pads_dirty_ = true;
};

}  // namespace

std::unique_ptr<Host> MakeSdlHost() {
    return std::make_unique<SdlHost>();
}

}  // namespace host
