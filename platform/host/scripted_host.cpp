/*
 * Plays the part of a machine whose clock, windows, input, joysticks and sound exist only in
 * memory. The clock moves by a small step on each read and by the time slept; such a move also
 * pulls the audio periods that have ended, when automatic audio is on. Script lines become a list
 * ordered by time, from which PollEvent takes due events and PollEvent and PresentFrame run due
 * captures and other actions. mutex_ guards most of the state; where the audio lock is needed too,
 * it is taken first, and audio callbacks run with mutex_ free.
 */
#include "platform/host/scripted_host.h"

#include <SDL2/SDL_keyboard.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace host {
namespace {

// Reading the clock costs time, so a loop that polls it without sleeping still reaches its
// deadline.
constexpr uint64_t kReadStepUs = 1;
// Makes the time-stamp counter run like that of a 2 GHz processor.
constexpr uint64_t kTimeStampTicksPerUs = 2000;
constexpr int kTimeLimitStatus = 124;
// The time between the KeyDown and the KeyUp of a script's "press" line.
constexpr uint64_t kPressLengthUs = 100 * 1000;
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

std::vector<DisplayMode> DefaultModes(int desktop_w, int desktop_h, int desktop_bits, int hz) {
    std::vector<DisplayMode> modes;
    const int sizes[][2] = {{320, 240}, {640, 480}, {800, 600}, {1024, 768}};
    for (auto& s : sizes) {
        modes.push_back({s[0], s[1], 16, hz});
        modes.push_back({s[0], s[1], 32, hz});
    }
    // DisplayMode knows 16 and 32 bits only, so a 24-bit desktop is listed as 32.
    DisplayMode desktop{desktop_w, desktop_h, desktop_bits == 16 ? 16 : 32, hz};
    // A desktop such as 1024 x 768 at 32 bits is in the list already and must not appear twice.
    if (std::find(modes.begin(), modes.end(), desktop) == modes.end()) modes.push_back(desktop);
    return modes;
}

}  // namespace

ScriptedHost::ScriptedHost() {
    // Has to come first: it clears the script and the two run flags that the lines below set. No
    // lock is needed, as no other thread knows the object yet.
    ResetLocked();
    if (const char* path = std::getenv("DORIZ_SCRIPT"); path != nullptr && *path != '\0') {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "scripted host: cannot read script %s\n", path);
        } else {
            std::stringstream text;
            text << in.rdbuf();
            // LoadScript takes mutex_ itself, so the constructor must not hold it here.
            LoadScript(text.str());
            // Remembered so that HandOverToTest leaves the automatic audio and the script run of
            // such a host switched on.
            made_with_script_ = true;
            auto_audio_ = true;
            script_run_ = true;
        }
    }
    if (const char* limit = std::getenv("DORIZ_TIME_LIMIT_MS");
        limit != nullptr && *limit != '\0') {
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(limit, &end, 10);
        // A limit with anything after its digits, or one whose microseconds would not fit in 64
        // bits, is ignored. "250" becomes 250000.
        if (*end == '\0' && ms < UINT64_MAX / 1000) time_limit_us_ = ms * 1000;
    }
}

ScriptedHost::~ScriptedHost() = default;

void ScriptedHost::RunAsProgram() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto_audio_ = true;
    script_run_ = true;
    // While auto_audio_ was off the next period end was set to never, so it has to be worked out
    // again after the change.
    ScheduleNextPeriodLocked();
}

// Takes effect on the first call only, so a later ScriptedHost::Instance does not undo a test's
// SetAutoAudio.
void ScriptedHost::HandOverToTest() {
    if (handed_to_test_) return;
    handed_to_test_ = true;
    if (made_with_script_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto_audio_ = false;
    script_run_ = false;
    ScheduleNextPeriodLocked();
}

void ScriptedHost::Reset() {
    // Waits until a callback running on another thread is done, since ResetLocked drops audio_cb_
    // and the samples captured.
    LockAudio();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ResetLocked();
    }
    UnlockAudio();
}

// Brings back the starting machine, but leaves the time limit, made_with_script_ and
// handed_to_test_ as they are: these belong to how the host was made and used, not to its state.
void ScriptedHost::ResetLocked() {
    clock_.store(0);
    const int date[6] = {2010, 1, 2, 3, 4, 5};
    std::copy(std::begin(date), std::end(date), date_);
    processors_ = 2;
    total_memory_ = 2 * kGiB;
    available_memory_ = kGiB;
    desktop_width_ = 1280;
    desktop_height_ = 1024;
    desktop_bits_ = 32;
    desktop_refresh_ = 60;
    // Built from the desktop fields, so they must be set before it.
    modes_ = DefaultModes(desktop_width_, desktop_height_, desktop_bits_, desktop_refresh_);
    custom_modes_ = false;
    current_mode_.reset();
    windows_.clear();
    all_frames_.clear();
    // Window ids start at 1 because 0 means no window.
    next_window_ = 1;
    raise_counter_ = 0;
    keep_all_frames_ = false;
    cursor_visible_ = true;
    text_input_ = false;
    clipboard_.clear();
    mouse_x_ = mouse_y_ = 0;
    events_.clear();
    script_.clear();
    script_seq_ = 0;
    audio_open_ = false;
    audio_paused_ = true;
    audio_spec_ = AudioSpec{};
    granted_period_ = 0;
    audio_cb_ = nullptr;
    captured_audio_.clear();
    audio_saved_ = 0;
    script_run_ = false;
    pending_audio_lines_ = 0;
    auto_audio_ = false;
    audio_base_us_ = 0;
    periods_pulled_ = 0;
    // With both audio flags now off, this sets the next period end to never, so a clock that
    // restarts at 0 pulls nothing.
    ScheduleNextPeriodLocked();
    joysticks_.clear();
    rumbles_.clear();
}

// ---- Clock and date.

uint64_t ScriptedHost::NowMicroseconds() {
    // The atomic add gives each of several reading threads a time of its own. At 500 the caller
    // gets 500 and the clock is left at 501, which is the time ClockMoved has to see.
    const uint64_t now = clock_.fetch_add(kReadStepUs);
    CheckTimeLimit(now);
    ClockMoved(now + kReadStepUs);
    return now;
}

// Reading the counter is a clock read like any other and moves the clock too. At 500 microseconds
// it returns 1000000.
uint64_t ScriptedHost::TimeStampCounter() {
    return NowMicroseconds() * kTimeStampTicksPerUs;
}

void ScriptedHost::CheckTimeLimit(uint64_t now) {
    if (now < time_limit_us_) return;
    std::fprintf(stderr, "scripted host: the run passed its time limit of %llu ms\n",
                 static_cast<unsigned long long>(time_limit_us_ / 1000));
    std::fflush(stderr);
    // Ends the process at once, without static destructors or exit handlers, which could wait on
    // threads still running.
    _exit(kTimeLimitStatus);
}

void ScriptedHost::AdvanceMicroseconds(uint64_t us) {
    // The add returns the time before the move, so us is added once more to get the new time.
    // Unlike SleepMicroseconds, this does not check the time limit.
    ClockMoved(clock_.fetch_add(us) + us);
}

void ScriptedHost::SleepMicroseconds(uint64_t us) {
    const uint64_t now = clock_.fetch_add(us) + us;
    CheckTimeLimit(now);
    ClockMoved(now);
}

// Runs on every clock read, so it compares one atomic and takes no lock; with no period planned
// the end is UINT64_MAX.
void ScriptedHost::ClockMoved(uint64_t now) {
    if (now >= next_period_end_us_.load()) PullDuePeriods();
}

void ScriptedHost::PullDuePeriods() {
    // A thread that holds the device lock is in the middle of a pull (its callback reads the
    // clock) or of changing what the callback reads; one that holds a lock the callback takes
    // would wait for itself. The periods due are pulled at the clock's next move elsewhere.
    if (AudioLockHeldByThisThread() || AudioPullsHeldHere()) return;
    while (clock_.load() >= next_period_end_us_.load()) {
        // A thread that finds another one pulling leaves the periods to it: it looks at the
        // clock again once it has let go of the lock.
        if (!TryLockAudio()) return;
        for (;;) {
            int frames;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Looked at afresh for each period, because the callback just run may itself have
                // moved the clock past another period end, or closed the device.
                if (clock_.load() < next_period_end_us_.load()) break;
                // Counted and planned before the callback runs, so a period is claimed once and
                // next_period_end_us_ already names the one after it.
                ++periods_pulled_;
                ScheduleNextPeriodLocked();
                frames = audio_spec_.buffer_frames;
            }
            // Outside mutex_: the callback may take its own locks and read the clock.
            PullAudio(frames);
        }
        UnlockAudio();
        // Keeps the next look at the clock after the release of the lock. Another thread may have
        // moved the clock and given up on the lock just before; the outer loop then finds its
        // period here.
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

// Pulled whole periods as the clock passes their ends, so that what is heard by a time is the
// same however the clock got there.
void ScriptedHost::ScheduleNextPeriodLocked() {
    if (!auto_audio_ || !audio_open_) {
        next_period_end_us_.store(UINT64_MAX);
        return;
    }
    // The end is worked out from the number of all periods since audio_base_us_, so rounding does
    // not add up from one to the next. The 128-bit product cannot overflow.
    const unsigned __int128 frames =
        static_cast<unsigned __int128>(periods_pulled_ + 1) * audio_spec_.buffer_frames;
    const unsigned __int128 rate = static_cast<unsigned __int128>(audio_spec_.rate);
    // Rounded up, so a period is due only once it is over. At 44100 Hz with 1024 frames the first
    // ends at 23220 microseconds after the base and the second at 46440.
    const unsigned __int128 end = audio_base_us_ + (frames * 1000000 + rate - 1) / rate;
    next_period_end_us_.store(end < UINT64_MAX ? static_cast<uint64_t>(end) : UINT64_MAX);
}

// The frames of the periods that had ended by at_us. 50000 microseconds at 44100 Hz are 2205
// frames, which makes 2048 with periods of 1024.
uint64_t ScriptedHost::FramesDueLocked(uint64_t at_us) {
    if (at_us <= audio_base_us_) return 0;
    const uint64_t period = static_cast<uint64_t>(audio_spec_.buffer_frames);
    const unsigned __int128 frames =
        static_cast<unsigned __int128>(at_us - audio_base_us_) * audio_spec_.rate / 1000000;
    return static_cast<uint64_t>(frames / period * period);
}

void ScriptedHost::SetLocalDate(int year, int month, int day, int hour, int minute, int second) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int date[6] = {year, month, day, hour, minute, second};
    std::copy(std::begin(date), std::end(date), date_);
}

void ScriptedHost::LocalTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                             int& millisecond, int& weekday) {
    std::tm base{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // struct tm counts years from 1900 and months from 0; both are turned back below.
        base.tm_year = date_[0] - 1900;
        base.tm_mon = date_[1] - 1;
        base.tm_mday = date_[2];
        base.tm_hour = date_[3];
        base.tm_min = date_[4];
        base.tm_sec = date_[5];
    }
    // Reads the clock without its step, so asking for the date does not move time. The set date
    // stands for clock 0: from 03:04:05, a clock of 61500000 gives 03:05:06 and 500 ms.
    uint64_t now = clock_.load();
    // The virtual date has no time zone: UTC arithmetic keeps it free of the machine's.
    time_t t = timegm(&base) + static_cast<time_t>(now / 1000000);
    std::tm out{};
    gmtime_r(&t, &out);
    year = out.tm_year + 1900;
    month = out.tm_mon + 1;
    day = out.tm_mday;
    hour = out.tm_hour;
    minute = out.tm_min;
    second = out.tm_sec;
    millisecond = static_cast<int>(now / 1000 % 1000);
    // Comes out of the date itself, 0 for Sunday, so SetLocalDate needs no weekday.
    weekday = out.tm_wday;
}

// ---- Machine figures.

void ScriptedHost::SetProcessorCount(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    processors_ = n;
}

void ScriptedHost::SetMemory(uint64_t total_bytes, uint64_t available_bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    total_memory_ = total_bytes;
    available_memory_ = available_bytes;
}

void ScriptedHost::SetDesktop(int width, int height, int bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    desktop_width_ = width;
    desktop_height_ = height;
    desktop_bits_ = bits;
    // A list given through SetDisplayModes stays as it is; only the built-in list follows the
    // desktop.
    if (!custom_modes_) modes_ = DefaultModes(width, height, bits, desktop_refresh_);
}

void ScriptedHost::SetDesktopRefresh(int hz) {
    std::lock_guard<std::mutex> lock(mutex_);
    desktop_refresh_ = hz;
    if (!custom_modes_)
        modes_ = DefaultModes(desktop_width_, desktop_height_, desktop_bits_, desktop_refresh_);
}

void ScriptedHost::SetDisplayModes(std::vector<DisplayMode> modes) {
    std::lock_guard<std::mutex> lock(mutex_);
    modes_ = std::move(modes);
    custom_modes_ = true;
}

std::optional<DisplayMode> ScriptedHost::CurrentDisplayMode() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_mode_;
}

int ScriptedHost::ProcessorCount() {
    // The switch comes before SetProcessorCount, so a whole program can be run with another count.
    if (const int n = GetSwitch("host.processors"); n > 0) return n;
    std::lock_guard<std::mutex> lock(mutex_);
    return processors_;
}

uint64_t ScriptedHost::TotalMemoryBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_memory_;
}

uint64_t ScriptedHost::AvailableMemoryBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return available_memory_;
}

int ScriptedHost::DesktopWidth() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A display mode that is set replaces the desktop's figures until it is restored; height, bits
    // and refresh follow the same rule.
    return current_mode_ ? current_mode_->width : desktop_width_;
}

int ScriptedHost::DesktopHeight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_mode_ ? current_mode_->height : desktop_height_;
}

int ScriptedHost::DesktopBits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_mode_ ? current_mode_->bits : desktop_bits_;
}

int ScriptedHost::DesktopRefresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_mode_ ? current_mode_->refresh : desktop_refresh_;
}

std::vector<DisplayMode> ScriptedHost::DisplayModes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return modes_;
}

bool ScriptedHost::SetDisplayMode(const DisplayMode* mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handled before the switch below, so going back to the desktop succeeds even while mode
    // changes are made to fail.
    if (mode == nullptr) {
        current_mode_.reset();
        return true;
    }
    if (GetSwitch("host.display_mode_fails") != 0) return false;
    // Refresh 0 takes the listed mode's own rate.
    for (const DisplayMode& m : modes_) {
        if (m.width == mode->width && m.height == mode->height && m.bits == mode->bits &&
            (mode->refresh == 0 || mode->refresh == m.refresh)) {
            // Keeps the listed mode and not the caller's, so DesktopRefresh has a real rate after
            // a request with 0. Of several rates for one size, the first listed wins.
            current_mode_ = m;
            return true;
        }
    }
    return false;
}

// ---- Windows.

ScriptedHost::WindowRecord* ScriptedHost::FindLocked(int id) {
    // The pointer leads into windows_, so it is good only while mutex_ is held and the window
    // exists. Callers treat null as nothing to do.
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

int ScriptedHost::MainWindowLocked() {
    return windows_.empty() ? 0 : windows_.begin()->first;
}

std::vector<int> ScriptedHost::WindowIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ids;
    for (auto& [id, w] : windows_) ids.push_back(id);
    return ids;
}

std::optional<ScriptedHost::WindowRecord> ScriptedHost::Window(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, which the caller can read after the lock is gone; later changes to the
    // window do not show in it.
    if (WindowRecord* w = FindLocked(id)) return *w;
    return std::nullopt;
}

int ScriptedHost::MainWindow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return MainWindowLocked();
}

// The window created or raised last wins. Hidden and minimized windows take part as well.
int ScriptedHost::TopWindow() {
    std::lock_guard<std::mutex> lock(mutex_);
    int top = 0;
    uint64_t best = 0;
    for (auto& [id, w] : windows_) {
        if (top == 0 || w.raise_order > best) {
            top = id;
            best = w.raise_order;
        }
    }
    return top;
}

void ScriptedHost::KeepAllFrames(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_all_frames_ = on;
}

std::vector<Frame> ScriptedHost::AllFrames(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = all_frames_.find(id);
    return it == all_frames_.end() ? std::vector<Frame>{} : it->second;
}

bool ScriptedHost::CursorVisible() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cursor_visible_;
}

bool ScriptedHost::TextInputOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_input_;
}

void ScriptedHost::SetMousePosition(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    mouse_x_ = x;
    mouse_y_ = y;
}

// Changes the record at once and queues a Moved event, as a drag by the user would. SetWindowRect,
// the program's own way to move a window, queues nothing.
void ScriptedHost::MoveWindowByUser(int id, int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    WindowRecord* w = FindLocked(id);
    if (w == nullptr) return;
    w->x = x;
    w->y = y;
    Event e{EventType::Moved, id};
    e.x = x;
    e.y = y;
    events_.push_back(e);
}

int ScriptedHost::CreateWindow(const WindowDesc& desc) {
    std::lock_guard<std::mutex> lock(mutex_);
    WindowRecord w;
    // Ids count up and are not used again before a Reset, so a stale id finds no window instead of
    // a newer one.
    w.id = next_window_++;
    w.title_utf8 = desc.title_utf8;
    w.x = desc.x;
    w.y = desc.y;
    w.width = desc.width;
    w.height = desc.height;
    w.visible = desc.visible;
    w.borderless = desc.borderless;
    w.raise_order = ++raise_counter_;
    windows_[w.id] = w;
    return w.id;
}

void ScriptedHost::DestroyWindow(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(id);
    all_frames_.erase(id);
}

void ScriptedHost::ShowWindow(int id, bool visible) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) w->visible = visible;
}

void ScriptedHost::SetWindowTitle(int id, const std::string& title_utf8) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) w->title_utf8 = title_utf8;
}

void ScriptedHost::SetWindowRect(int id, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) {
        w->x = x;
        w->y = y;
        w->width = width;
        w->height = height;
    }
}

void ScriptedHost::SetFullScreen(int id, bool full_screen) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) w->full_screen = full_screen;
}

void ScriptedHost::MinimizeWindow(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) w->minimized = true;
}

void ScriptedHost::RestoreWindow(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) w->minimized = false;
}

void ScriptedHost::RaiseWindow(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WindowRecord* w = FindLocked(id)) w->raise_order = ++raise_counter_;
}

void ScriptedHost::PresentFrame(int id, const uint32_t* pixels, int width, int height, int pitch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A capture due before this frame must see the frame before it.
    RunDueActionsLocked(clock_.load());
    WindowRecord* w = FindLocked(id);
    // Unusable arguments leave the last frame as it was. A pitch below the width would make the
    // rows overlap.
    if (w == nullptr || pixels == nullptr || width <= 0 || height <= 0 || pitch < width) return;
    // The last frame's pixels are written over in place: a new frame of the same size costs
    // a copy, not an allocation the size of the frame.
    Frame& f = w->last_frame;
    f.width = width;
    f.height = height;
    const size_t count = static_cast<size_t>(width) * height;
    // Only the number of pixels matters here; the shape is in width and height, so 640 x 480 and
    // 480 x 640 can use the same memory.
    if (f.pixels.size() != count) f.pixels.assign(count, 0);
    // Rows without a gap go over in one copy. Otherwise each row is taken from its place by pitch
    // and the pixels beyond the width are left out.
    if (pitch == width) {
        std::memcpy(f.pixels.data(), pixels, sizeof(uint32_t) * count);
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(&f.pixels[static_cast<size_t>(y) * width],
                        pixels + static_cast<size_t>(y) * pitch, sizeof(uint32_t) * width);
    }
    w->frames_presented++;
    // Stores a full copy of every frame, so memory grows until the window is destroyed or the host
    // reset.
    if (keep_all_frames_) all_frames_[id].push_back(f);
}

void ScriptedHost::ShowCursor(bool visible) {
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_visible_ = visible;
}

void ScriptedHost::SetTextInput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_input_ = on;
}

std::string ScriptedHost::ClipboardText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clipboard_;
}

bool ScriptedHost::SetClipboardText(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(mutex_);
    clipboard_ = utf8;
    return true;
}

void ScriptedHost::MousePosition(int& x, int& y) {
    std::lock_guard<std::mutex> lock(mutex_);
    x = mouse_x_;
    y = mouse_y_;
}

bool ScriptedHost::WritePng(const Frame& frame, const std::string& path) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() < static_cast<size_t>(frame.width) * frame.height)
        return false;
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Made before setjmp, so that a jump back from libpng does not skip its construction or its
    // destructor.
    std::vector<png_byte> row(static_cast<size_t>(frame.width) * 3);
    bool ok = false;
    // libpng reports an error by jumping back here with a value other than 0. The block is then
    // left out, ok stays false and the cleanup below still runs.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, fp);
        png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < frame.height; ++y) {
            const uint32_t* src = &frame.pixels[static_cast<size_t>(y) * frame.width];
            for (int x = 0; x < frame.width; ++x) {
                // Splits 0x00RRGGBB into three bytes: 0x00112233 is written as 11 22 33.
                row[x * 3 + 0] = static_cast<png_byte>(src[x] >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(src[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    // Closing writes out what is still buffered, so a full disk may show only here. A file that
    // failed is removed instead of being left half written.
    if (std::fclose(fp) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

// ---- Events.

void ScriptedHost::PushEvent(const Event& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
}

// A line is a time in milliseconds, a verb and its argument. "1500 press Left Ctrl" gives a
// KeyDown at 1500000 microseconds and a KeyUp at 1600000. Bad lines are reported, counted in the
// result and skipped; the good ones are added to what is already waiting.
int ScriptedHost::LoadScript(const std::string& text) {
    std::vector<ScriptItem> items;
    int bad = 0;
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        // Lets scripts with Windows line ends work; the last argument would otherwise end in the
        // stray character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::string ms_text, verb, arg, extra;
        words >> ms_text >> verb;
        auto report = [&](const char* why) {
            std::fprintf(stderr, "script line %d: %s: %s\n", line_no, why, line.c_str());
            ++bad;
        };
        char* end = nullptr;
        errno = 0;
        unsigned long long ms = std::strtoull(ms_text.c_str(), &end, 10);
        // strtoull takes a minus sign and wraps the number around, so the sign is refused by hand.
        // The upper bound leaves room for the factor 1000 and for the length of a press.
        if (ms_text.empty() || ms_text[0] == '-' || *end != '\0' || errno == ERANGE ||
            ms > UINT64_MAX / 1000 - kPressLengthUs) {
            report("bad time");
            continue;
        }
        // Close is only a filler: each verb below sets its own event, or an action that does not
        // use one.
        ScriptItem item{ms * 1000, 0, Action::Event, Event{EventType::Close}, {}};
        // The rest of the line names the key: SDL's names hold blanks ("Left Ctrl"), and SDL
        // takes them in any case.
        auto key_item = [&](EventType type) -> bool {
            // Words are joined with one blank each, so a name written with several blanks or tabs
            // is still found.
            std::string name;
            while (words >> arg) name += (name.empty() ? "" : " ") + arg;
            if (name.empty()) {
                report("expected a key name");
                return false;
            }
            SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
            if (sc == SDL_SCANCODE_UNKNOWN) {
                report("unknown key");
                return false;
            }
            item.event = Event{type};
            item.event.scancode = sc;
            return true;
        };
        auto plain = [&](EventType type) -> bool {
            if (words >> extra) {
                report("unexpected argument");
                return false;
            }
            item.event = Event{type};
            return true;
        };
        // The rest of the line after the verb, without the blanks around it.
        auto rest = [&](const char* missing, bool keep_inner_edges) -> bool {
            std::string text;
            std::getline(words, text);
            size_t a = text.find_first_not_of(" \t");
            if (a == std::string::npos) {
                report(missing);
                return false;
            }
            // A typed text keeps its own blanks after the single separating space.
            if (keep_inner_edges) {
                // The text begins with the blank that ended the verb. "text" followed by two
                // blanks and "hi" types " hi"; blanks at the end are kept too, but a text of
                // blanks alone is refused.
                item.text = text.substr(1);
            } else {
                size_t b = text.find_last_not_of(" \t");
                item.text = text.substr(a, b - a + 1);
            }
            return true;
        };
        auto point = [&](EventType type) -> bool {
            long x = 0, y = 0;
            if (!(words >> x >> y) || (words >> extra) || x < -100000 || x > 100000 ||
                y < -100000 || y > 100000) {
                report("expected two numbers");
                return false;
            }
            item.event = Event{type};
            item.event.x = static_cast<int>(x);
            item.event.y = static_cast<int>(y);
            return true;
        };
        if (verb == "down") {
            if (key_item(EventType::KeyDown)) items.push_back(item);
        } else if (verb == "up") {
            if (key_item(EventType::KeyUp)) items.push_back(item);
        } else if (verb == "press") {
            if (key_item(EventType::KeyDown)) {
                items.push_back(item);
                // The item was copied into the list above, so it can be changed into its own
                // release.
                item.due_us += kPressLengthUs;
                item.event.type = EventType::KeyUp;
                items.push_back(item);
            }
        } else if (verb == "capture" || verb == "audio") {
            if (!rest("expected a file name", false)) continue;
            item.action = verb == "capture" ? Action::Capture : Action::Audio;
            items.push_back(item);
        } else if (verb == "clipboard") {
            if (!rest("expected a text", true)) continue;
            item.action = Action::Clipboard;
            items.push_back(item);
        } else if (verb == "text") {
            if (!rest("expected a text", true)) continue;
            item.event = Event{EventType::TextInput};
            // PollEvent passes on only the event, so the text has to be in there and not just in
            // the item.
            item.event.text = item.text;
            items.push_back(item);
        } else if (verb == "drop") {
            if (!rest("expected a path", false)) continue;
            item.event = Event{EventType::DropFile};
            item.event.text = item.text;
            items.push_back(item);
        } else if (verb == "mouse") {
            if (point(EventType::MouseMove)) items.push_back(item);
        } else if (verb == "move") {
            if (point(EventType::Moved)) items.push_back(item);
        } else if (verb == "wheel") {
            long notches = 0;
            if (!(words >> notches) || (words >> extra) || notches == 0 || notches < -1000 ||
                notches > 1000) {
                report("expected a number of notches, -1000 to 1000 and not 0");
                continue;
            }
            item.event = Event{EventType::MouseWheel};
            item.event.wheel = static_cast<int>(notches);
            items.push_back(item);
        } else if (verb == "deactivate") {
            if (plain(EventType::FocusLost)) items.push_back(item);
        } else if (verb == "activate") {
            if (plain(EventType::FocusGained)) items.push_back(item);
        } else if (verb == "minimize") {
            if (plain(EventType::Minimized)) {
                items.push_back(item);
                // Minimizing takes the focus away as well. Both items have the same time, and
                // their seq numbers keep Minimized ahead of FocusLost.
                item.event.type = EventType::FocusLost;
                items.push_back(item);
            }
        } else if (verb == "close") {
            if (plain(EventType::Close)) items.push_back(item);
        } else {
            report(verb.empty() ? "missing verb" : "unknown verb");
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (ScriptItem& item : items) {
        // PullAudio looks at this count to tell whether a script run still needs its sound.
        if (item.action == Action::Audio) ++pending_audio_lines_;
        // Numbers run on over several LoadScript calls, so lines with the same time keep the order
        // in which they were loaded.
        item.seq = script_seq_++;
        script_.push_back(std::move(item));
    }
    std::stable_sort(script_.begin(), script_.end(), [](const ScriptItem& a, const ScriptItem& b) {
        return a.due_us != b.due_us ? a.due_us < b.due_us : a.seq < b.seq;
    });
    return bad;
}

size_t ScriptedHost::PendingScriptItems() {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.size();
}

// Runs the captures, clipboard changes and audio files that are due and steps over events, which
// PollEvent takes. It stops at the first item still to come, so script_ must be sorted.
void ScriptedHost::RunDueActionsLocked(uint64_t now) {
    for (auto it = script_.begin(); it != script_.end() && it->due_us <= now;) {
        if (it->action == Action::Event) {
            ++it;
            continue;
        }
        if (it->action == Action::Clipboard) {
            clipboard_ = it->text;
        } else if (it->action == Action::Audio) {
            // The line runs at the next event poll or frame: the periods that ended after its
            // own time belong to the next line.
            size_t end = captured_audio_.size();
            // Periods pulled after the line's time are cut off the end. With 3 stereo periods of
            // 1024 frames pulled and 2 due, the last 2048 samples stay for the next line. The
            // minimum keeps the cut from reaching back into sound already written.
            if (auto_audio_ && audio_open_) {
                const uint64_t pulled =
                    periods_pulled_ * static_cast<uint64_t>(audio_spec_.buffer_frames);
                const uint64_t due = FramesDueLocked(it->due_us);
                if (pulled > due)
                    end -= std::min<uint64_t>(end - audio_saved_,
                                              (pulled - due) * audio_spec_.channels);
            }
            // Each audio line gets the sound since the line before it, or since the start for the
            // first.
            const std::vector<int16_t> part(captured_audio_.begin() + audio_saved_,
                                            captured_audio_.begin() + end);
            --pending_audio_lines_;
            // A script run keeps only what a later line can still write.
            if (script_run_) {
                captured_audio_.erase(captured_audio_.begin(), pending_audio_lines_ > 0
                                                                   ? captured_audio_.begin() + end
                                                                   : captured_audio_.end());
                audio_saved_ = 0;
            } else {
                audio_saved_ = end;
            }
            if (!WriteWave(part, audio_spec_.channels, audio_spec_.rate, it->text))
                std::fprintf(stderr, "script audio %s: cannot write\n", it->text.c_str());
        } else if (WindowRecord* w = FindLocked(MainWindowLocked());
                   w == nullptr || w->last_frame.width == 0) {
            std::fprintf(stderr, "script capture %s: no frame presented\n", it->text.c_str());
        } else if (!WritePng(w->last_frame, it->text)) {
            std::fprintf(stderr, "script capture %s: cannot write\n", it->text.c_str());
        }
        it = script_.erase(it);
    }
}

bool ScriptedHost::PollEvent(Event& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t now = clock_.load();
    // Goes first so that the due items left at the front of script_ are all events, which the loop
    // below relies on. It also means that clipboard text due by now is in place before a key event
    // is handed out.
    RunDueActionsLocked(now);
    size_t due = 0;
    while (due < script_.size() && script_[due].due_us <= now) {
        Event e = script_[due].event;
        // Script lines name no window. The main window is looked up only now, since it may not
        // have existed when the script was loaded; without a window the id stays 0.
        if (e.window == 0) e.window = MainWindowLocked();
        events_.push_back(e);
        ++due;
    }
    script_.erase(script_.begin(), script_.begin() + static_cast<std::ptrdiff_t>(due));
    if (events_.empty()) return false;
    out = events_.front();
    events_.pop_front();
    // The host's state follows an event only when it is taken, so MousePosition and the window
    // records agree with what the program has been told so far.
    switch (out.type) {
        case EventType::MouseMove:
            mouse_x_ = out.x;
            mouse_y_ = out.y;
            break;
        case EventType::Minimized:
            if (WindowRecord* w = FindLocked(out.window)) w->minimized = true;
            break;
        case EventType::Restored:
            if (WindowRecord* w = FindLocked(out.window)) w->minimized = false;
            break;
        case EventType::Moved:
            if (WindowRecord* w = FindLocked(out.window)) {
                w->x = out.x;
                w->y = out.y;
            }
            break;
        default:
            break;
    }
    return true;
}

// ---- Audio.

bool ScriptedHost::AudioLockHeldByThisThread() {
    // Can be asked without the lock: only this thread ever stores its own id, so the answer cannot
    // change under it.
    return audio_owner_.load() == std::this_thread::get_id();
}

void ScriptedHost::LockAudio() {
    audio_mutex_.lock();
    // The lock can be taken again by its holder, as PullAudio does under PullDuePeriods. Only the
    // outermost level sets the owner.
    if (audio_depth_++ == 0) audio_owner_.store(std::this_thread::get_id());
}

bool ScriptedHost::TryLockAudio() {
    if (!audio_mutex_.try_lock()) return false;
    if (audio_depth_++ == 0) audio_owner_.store(std::this_thread::get_id());
    return true;
}

void ScriptedHost::UnlockAudio() {
    // The owner is cleared before the mutex is let go; afterwards this could wipe out the id of
    // the next holder.
    if (--audio_depth_ == 0) audio_owner_.store(std::thread::id{});
    audio_mutex_.unlock();
}

bool ScriptedHost::OpenAudio(const AudioSpec& wanted, AudioSpec& obtained, AudioCallback cb) {
    if (GetSwitch("host.audio_fails") != 0) return false;
    if (wanted.rate <= 0 || wanted.channels <= 0 || wanted.buffer_frames <= 0 || !cb) return false;
    LockAudio();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audio_open_ = true;
        // A device opens paused: until PauseAudio(false), pulls deliver silence without calling
        // the callback.
        audio_paused_ = true;
        audio_spec_ = wanted;
        // A period set by the test replaces the wanted one, and the caller learns of it through
        // obtained.
        if (granted_period_ > 0) audio_spec_.buffer_frames = granted_period_;
        audio_cb_ = std::move(cb);
        // Period ends are counted from the opening, so time that passed before it owes no sound.
        audio_base_us_ = clock_.load();
        periods_pulled_ = 0;
        ScheduleNextPeriodLocked();
        obtained = audio_spec_;
    }
    UnlockAudio();
    return true;
}

void ScriptedHost::CloseAudio() {
    // Waits for a callback in progress.
    LockAudio();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audio_open_ = false;
        // Cleared with the audio lock held, so pulls made after CloseAudio returns no longer reach
        // the callback.
        audio_cb_ = nullptr;
        ScheduleNextPeriodLocked();
    }
    UnlockAudio();
}

void ScriptedHost::PauseAudio(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_paused_ = paused;
}

bool ScriptedHost::AudioOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_open_;
}

bool ScriptedHost::AudioPaused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_paused_;
}

void ScriptedHost::SetAudioPeriod(int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 or less means that the size a program asks for is granted. The value counts from the next
    // OpenAudio on.
    granted_period_ = std::max(frames, 0);
}

AudioSpec ScriptedHost::AudioObtained() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_spec_;
}

int ScriptedHost::PullAudio(int frames) {
    // Returns the frames pulled, or 0 when there was nothing to pull or no open device. A paused
    // device counts as pulled and yields zeros, so captured sound keeps its length in time.
    if (frames <= 0) return 0;
    LockAudio();
    AudioCallback cb;
    bool paused;
    int channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!audio_open_) {
            UnlockAudio();
            return 0;
        }
        // Copied so that it can be called after mutex_ has been released.
        cb = audio_cb_;
        paused = audio_paused_;
        channels = audio_spec_.channels;
    }
    std::vector<int16_t> buffer(static_cast<size_t>(frames) * channels, 0);
    // mutex_ is free here, so the callback may read the clock or sleep.
    if (!paused) cb(buffer.data(), frames);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A test keeps all sound for CapturedAudio. A script run keeps it only while an audio line
        // is waiting, so a long run does not fill memory.
        if (!script_run_ || pending_audio_lines_ > 0)
            captured_audio_.insert(captured_audio_.end(), buffer.begin(), buffer.end());
    }
    UnlockAudio();
    return frames;
}

std::vector<int16_t> ScriptedHost::CapturedAudio() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captured_audio_;
}

void ScriptedHost::ClearCapturedAudio() {
    std::lock_guard<std::mutex> lock(mutex_);
    captured_audio_.clear();
    // The mark is an index into the samples just removed and would point past the end.
    audio_saved_ = 0;
}

bool ScriptedHost::WriteWave(const std::vector<int16_t>& samples, int channels, int rate,
                             const std::string& path) {
    if (channels <= 0 || rate <= 0) return false;
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
    const uint32_t block = static_cast<uint32_t>(channels) * 2;
    std::string header;
    // Appends a number lowest byte first, as the wave format wants it: 0x0102 in 2 bytes becomes
    // 02 01.
    auto word = [&header](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) header += static_cast<char>(v >> (8 * k));
    };
    header += "RIFF";
    // The size that follows "RIFF" leaves out the first 8 bytes of the 44-byte header. Two
    // samples, 4 bytes of data, give 40.
    word(36 + data_bytes, 4);
    header += "WAVEfmt ";
    word(16, 4);
    word(1, 2);  // PCM
    word(static_cast<uint32_t>(channels), 2);
    word(static_cast<uint32_t>(rate), 4);
    // Bytes per second: 44100 Hz in stereo, with a block of 4, gives 176400.
    word(static_cast<uint32_t>(rate) * block, 4);
    word(block, 2);
    word(16, 2);
    header += "data";
    word(data_bytes, 4);
    bool ok = std::fwrite(header.data(), 1, header.size(), fp) == header.size();
    for (int16_t v : samples) {
        const uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        // After the first failed write the remaining samples are no longer tried.
        ok = ok && std::fwrite(le, 1, 2, fp) == 2;
    }
    if (std::fclose(fp) != 0) ok = false;
    if (!ok) std::remove(path.c_str());
    return ok;
}

void ScriptedHost::SetAutoAudio(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto_audio_ = on;
    // Counting starts afresh at the present time, so switching on does not pull the periods that
    // passed while it was off.
    audio_base_us_ = clock_.load();
    periods_pulled_ = 0;
    ScheduleNextPeriodLocked();
}

// ---- Joysticks.

int ScriptedHost::AddJoystick(const std::string& name, const host::JoystickState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new joystick can rumble until SetJoystickRumbleSupported says otherwise. Its place in the
    // list is its index, which stays valid until Reset.
    joysticks_.push_back(Joystick{name, state, true});
    return static_cast<int>(joysticks_.size()) - 1;
}

void ScriptedHost::SetJoystickState(int index, const host::JoystickState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= 0 && index < static_cast<int>(joysticks_.size())) joysticks_[index].state = state;
}

void ScriptedHost::SetJoystickRumbleSupported(int index, bool supported) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= 0 && index < static_cast<int>(joysticks_.size()))
        joysticks_[index].rumble = supported;
}

std::vector<ScriptedHost::RumbleCall> ScriptedHost::RumbleCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rumbles_;
}

int ScriptedHost::JoystickCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(joysticks_.size());
}

std::string ScriptedHost::JoystickName(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(joysticks_.size())) return {};
    return joysticks_[index].name;
}

bool ScriptedHost::JoystickState(int index, host::JoystickState& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(joysticks_.size())) return false;
    out = joysticks_[index].state;
    return true;
}

bool ScriptedHost::JoystickRumble(int index, int strength_0_to_10000, int duration_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(joysticks_.size()) || !joysticks_[index].rumble)
        return false;
    // Only accepted calls are recorded; a bad index or a joystick without rumble returns false and
    // leaves no trace.
    rumbles_.push_back(RumbleCall{index, strength_0_to_10000, duration_ms});
    return true;
}

}  // namespace host
