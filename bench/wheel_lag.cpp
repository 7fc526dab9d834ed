// How late a key pressed right after a fast wheel turn reaches a program in a real window: the
// library starts on the SDL host, and this program turns the wheel NOTCHES notches and then
// presses Space through XTest on a display connection of its own, while its loop pumps and
// draws as a game's does (a frame, then WaitMilliseconds(16)) until IsKeyDown sees Space. Each
// run prints the time from the X server's taking the key to the program's seeing it, and the
// notches TakeMouseWheelSteps had counted by then and in all. A turn of 0 notches times the key
// alone.
//
// Usage (a measurement on a display, not a test):
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench_wheel_lag [NOTCHES] [RUNS]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "library/doriz.h"

namespace {

constexpr int kSpace = 0x39;  // DIK_SPACE

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

bool Frame() {
    DrawRectangle(0, 0, 640, 480, MakeColorValue(0, 0, 0), 1);
    PresentBackScreen();
    return WaitMilliseconds(16) == 0 && PumpWindowMessages() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int notches = argc > 1 ? std::atoi(argv[1]) : 801;
    const int runs = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 5;
    Display* x = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (x == nullptr || !XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "needs an X display with the XTEST extension\n");
        return 2;
    }
    SetWindowTitleText("wheel lag");
    ChangeWindowMode(1);
    if (StartUpLibrary() == -1) return 1;
    SelectDrawTarget(-2);
    // The pointer over the window (centred on the screen), where the wheel turns reach it.
    XTestFakeMotionEvent(x, -1, DisplayWidth(x, 0) / 2, DisplayHeight(x, 0) / 2, 0);
    XSync(x, False);
    for (int i = 0; i < 30; ++i)
        if (!Frame()) return 1;
    TakeMouseWheelSteps();
    const KeyCode space = XKeysymToKeycode(x, XK_space);
    std::vector<double> lags;
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(x, 4, True, 0);
            XTestFakeButtonEvent(x, 4, False, 0);
        }
        XTestFakeKeyEvent(x, space, True, 0);
        XSync(x, False);
        const double sent = NowMs();
        int counted = 0;
        while (IsKeyDown(kSpace) == 0) {
            counted += TakeMouseWheelSteps();
            if (!Frame() || NowMs() - sent > 10000) {
                std::fprintf(stderr, "Space never seen\n");
                return 1;
            }
        }
        const double lag = NowMs() - sent;
        counted += TakeMouseWheelSteps();
        XTestFakeKeyEvent(x, space, False, 0);
        XSync(x, False);
        int total = counted;
        for (int i = 0; i < 60; ++i) {
            if (!Frame()) return 1;
            total += TakeMouseWheelSteps();
        }
        std::printf(
            "run %d: %d notches, Space seen after %.1f ms; %d notches counted by then, %d "
            "in all\n",
            run + 1, notches, lag, counted, total);
        lags.push_back(lag);
    }
    std::sort(lags.begin(), lags.end());
    std::printf("median %.1f ms, from %.1f to %.1f ms\n", lags[lags.size() / 2], lags.front(),
                lags.back());
    ShutDownLibrary();
    XCloseDisplay(x);
    return 0;
}
