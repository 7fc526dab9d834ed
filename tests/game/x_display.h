// A test's own connection to an X server: pictures of a window or the whole screen, and keys
// pressed and let go through the server's test extension. Both stay in this process, so a key
// is let go within milliseconds of the picture that shows the game took it; an outside capture
// or key program takes a large part of a second on a loaded machine, longer than a menu waits
// before it moves again.
#pragma once

#include <string>

#include "platform/host/host.h"

namespace game_test {

class XDisplay {
  public:
    explicit XDisplay(const std::string& name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool IsOpen() const { return display_ != nullptr; }
    // Asks the window to close as a window manager does for its close button (the window's
    // WM_DELETE_WINDOW protocol); false when the message could not be sent.
    bool Close(unsigned long window);
    // The window's pixels as 0xRRGGBB (window 0: the whole screen); empty when the window is
    // gone or not mapped.
    host::Frame Picture(unsigned long window);
    // Presses (or lets go) the key of the X key name ("Down", "Return"); false when the
    // server has no such key.
    bool Key(const std::string& name, bool down);
    // The window that has the keyboard's focus (0: none).
    unsigned long Focus();
    // A window manager has announced itself on the server's root window.
    bool WindowManagerRunning();

  private:
    void* display_ = nullptr;  // Xlib's Display: its macros stay out of the tests
};

// Writes the frame as a PNG file, to be looked at when a test fails.
bool WriteFrame(const std::string& path, const host::Frame& frame);

}  // namespace game_test
