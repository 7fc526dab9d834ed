#include "platform/host/sdl/x11_server.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>

namespace host::x11 {
namespace {

// A window the property names may be gone (a window manager that ended leaves its check
// window's id on the root): Xlib's default handler would end the process on that error.
int g_errors = 0;
int CountError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

std::atomic<bool> g_connection_lost{false};

int ReportError(Display* d, XErrorEvent* e) {
    // A window destroyed by another program fails each request for it until the library has
    // closed it: expected, and not worth a line each.
    if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    std::fprintf(stderr, "X request %d.%d failed: %s\n", e->request_code, e->minor_code, text);
    return 0;
}

int ReportLostConnection(Display* d) {
    std::fprintf(stderr, "The connection to the X server %s is lost\n", DisplayString(d));
    return 0;
}

void NoteLostConnection(Display*, void*) {
    g_connection_lost = true;
}

// The first value of a 32-bit property, 0 when it is missing, of another type, or the window
// is gone.
unsigned long FirstValue(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        actual == type && format == 32 && count == 1)
        value = reinterpret_cast<unsigned long*>(data)[0];
    if (data != nullptr) XFree(data);
    return value;
}

bool ListsAtom(Display* d, Window w, Atom property, Atom wanted) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, XA_ATOM, &actual, &format, &count,
                           &after, &data) == Success &&
        actual == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
}

}  // namespace

void* DisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

unsigned long WindowIdOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

unsigned long DestroyedWindow(const SDL_SysWMmsg* message) {
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11 ||
        message->msg.x11.event.type != DestroyNotify)
        return 0;
    return message->msg.x11.event.xdestroywindow.window;
}

void KeepErrorsFromEndingTheProcess(void* display) {
    XSetErrorHandler(ReportError);
    XSetIOErrorHandler(ReportLostConnection);
    if (display != nullptr)
        XSetIOErrorExitHandler(static_cast<Display*>(display), NoteLostConnection, nullptr);
}

bool ConnectionLost() {
    return g_connection_lost;
}

bool ServerSilent(int milliseconds) {
    // The attempt may outlast the wait: it then ends on its own, whenever the server answers.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
        if (Display* d = XOpenDisplay(nullptr)) XCloseDisplay(d);
        *done = true;
    }).detach();
    for (int waited = 0; !*done && waited < milliseconds; waited += 10) usleep(10000);
    return !*done;
}

bool WindowManagerMakesFullScreen(void* display) {
    auto* d = static_cast<Display*>(display);
    if (d == nullptr) return false;
    // Atoms nobody made yet mean no window manager ever announced itself on this server.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    if (check == None || supported == None || full == None) return false;
    const Window root = DefaultRootWindow(d);
    XSync(d, False);
    XErrorHandler previous = XSetErrorHandler(CountError);
    g_errors = 0;
    const Window wm = FirstValue(d, root, check, XA_WINDOW);
    // The manager's check window names itself, which a stale id does not.
    bool running = wm != 0 && FirstValue(d, wm, check, XA_WINDOW) == wm;
    XSync(d, False);
    running = running && g_errors == 0;
    XSetErrorHandler(previous);
    return running && ListsAtom(d, root, supported, full);
}

bool OffersDirectRendering(void* display) {
    auto* d = static_cast<Display*>(display);
    if (d == nullptr) return false;
    int count = 0;
    char** names = XListExtensions(d, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        for (const char* name : {"DRI2", "DRI3", "NV-GLX"})
            found = found || std::strcmp(names[i], name) == 0;
    if (names != nullptr) XFreeExtensionList(names);
    return found;
}

}  // namespace host::x11
