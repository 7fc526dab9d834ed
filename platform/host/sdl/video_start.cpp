/*
 * Brings up SDL video and events on a driver with a real screen, or prints why that failed. Start
 * treats a non-empty driver hint as binding and hands it to StartForced; otherwise it tries SDL's
 * drivers in turn, passing over those without a screen. Both paths probe the X server before SDL
 * may touch its X11 driver, because SDL's own connection attempt has no time limit. On failure
 * both end in Explain, usually with the text Sessions builds from the environment.
 */
#include "platform/host/sdl/video_start.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/sdl/x11_server.h"

namespace host::sdl_video {
namespace {

constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
// An X server answers a new connection at once, even across a slow network.
constexpr int kXServerAnswerMs = 3000;

// SDL's drivers that show nothing on a screen: one draws into memory, the others nowhere.
const char* const kWithoutScreen[] = {"offscreen", "dummy", "evdev"};

bool HasScreen(const char* driver) {
    for (const char* name : kWithoutScreen)
        if (SDL_strcasecmp(driver, name) == 0) return false;
    return true;
}

bool Named(const std::string& driver, const char* name) {
    return SDL_strcasecmp(driver.c_str(), name) == 0;
}

// Unset and empty variables both come back as an empty string, so callers need only one test.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether the X server DISPLAY names would hold SDL's X11 driver for ever.
bool XServerSilent() {
    // An empty DISPLAY skips the probe; otherwise this call can block for about three seconds.
    return !Variable("DISPLAY").empty() && x11::ServerSilent(kXServerAnswerMs);
}

// What the X11 and Wayland drivers had to go on.
std::string Sessions(bool x, bool wayland, bool x_silent) {
    // With both flags true and neither variable set, the result is "DISPLAY is not set and
    // WAYLAND_DISPLAY is not set". x_silent changes the wording only when DISPLAY has a value.
    std::vector<std::string> parts;
    if (x) {
        const std::string display = Variable("DISPLAY");
        if (display.empty())
            parts.push_back("DISPLAY is not set");
        else
            parts.push_back("the X server at DISPLAY=" + display +
                            (x_silent ? " does not answer" : " could not be reached"));
    }
    if (wayland) {
        const std::string display = Variable("WAYLAND_DISPLAY");
        parts.push_back(display.empty() ? "WAYLAND_DISPLAY is not set"
                                        : "the Wayland compositor at WAYLAND_DISPLAY=" + display +
                                              " could not be reached");
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : " and ") + part;
    return text;
}

// Being in SDL's list means only that the driver was built in, not that it can start here.
bool IsDriver(const std::string& name) {
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
        if (const char* driver = SDL_GetVideoDriver(i); driver != nullptr && Named(name, driver))
            return true;
    return false;
}

void Explain(const std::string& reason) {
    std::fprintf(stderr,
                 "No display could be opened, so the program has no window to show: %s.\n"
                 "Run it in an X or Wayland session (on the desktop, or over ssh -X from one).\n"
                 "On a machine without a display, start it on a virtual X server (Debian "
                 "package xvfb)\nby putting xvfb-run before the command, as in\n"
                 "    xvfb-run -a -s \"-screen 0 1024x768x24\" scripts/play\n"
                 "Tests need no display: DORIZ_HOST=scripted runs a program on the scripted "
                 "host.\n",
                 reason.c_str());
}

// The drivers SDL_VIDEODRIVER names, a list separated by commas.
bool StartForced(const std::string& forced) {
    std::vector<std::string> names;
    // Empty entries are dropped: "x11,,wayland" yields two names. The last round sets end to the
    // string's size, so start passes it and the loop ends.
    for (size_t start = 0; start <= forced.size();) {
        size_t end = forced.find(',', start);
        if (end == std::string::npos) end = forced.size();
        if (end > start) names.push_back(forced.substr(start, end - start));
        start = end + 1;
    }
    bool x = false, wayland = false;
    for (const std::string& name : names) {
        // One unknown name rejects the whole list, before anything is started.
        if (!IsDriver(name)) {
            std::string known;
            for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i)
                known += std::string(i == 0 ? "" : ", ") + SDL_GetVideoDriver(i);
            Explain("SDL has no video driver \"" + name + "\" (SDL_VIDEODRIVER=" + forced +
                    "; its drivers are " + known + ")");
            return false;
        }
        x |= Named(name, "x11");
        wayland |= Named(name, "wayland");
    }
    // The probe runs only if x11 is named. A silent server then rules out the whole list, since
    // SDL walks the names itself and could hang on x11.
    const bool x_silent = x && XServerSilent();
    if (!x_silent && SDL_InitSubSystem(kSubsystems) == 0) return true;
    std::string reason = "the video driver that SDL_VIDEODRIVER=" + forced + " names did not start";
    if (x || wayland) reason += " (" + Sessions(x, wayland, x_silent) + ")";
    Explain(reason);
    return false;
}

}  // namespace

bool Start() {
    // SDL_GetHint also sees the SDL_VIDEODRIVER environment variable, so either source counts as a
    // choice.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked != nullptr && *asked != '\0') return StartForced(asked);
    // SDL's own order, without the drivers that have no screen. The hint beats an empty
    // SDL_VIDEODRIVER, which SDL would take as no choice.
    bool x_silent = false;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver == nullptr || !HasScreen(driver)) continue;
        // Probed only when the loop reaches x11, so a driver that starts earlier avoids the wait.
        // The result is kept for the message.
        if (Named(driver, "x11") && XServerSilent()) {
            x_silent = true;
            continue;
        }
        // SDL_InitSubSystem takes no driver name; the hint is what limits this attempt to one
        // driver.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
        const bool started = SDL_InitSubSystem(kSubsystems) == 0;
        // Reset after success and failure alike: a hint left behind would send a later Start down
        // the forced path.
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        if (started) return true;
    }
    Explain(Sessions(true, true, x_silent));
    return false;
}

}  // namespace host::sdl_video
