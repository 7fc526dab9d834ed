/*
 * Lets a test watch and drive an X server through one Xlib connection, opened by the constructor
 * and closed by the destructor. Members reach it through the stored untyped pointer, and without a
 * connection they give their failure value: false, 0 or an empty frame. Close and Key finish with
 * XSync, so the server has handled the request before they return. Writing a frame to disk needs
 * no connection.
 */
#include "tests/game/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <vector>

namespace game_test {

namespace {

Display* Dpy(void* display) {
    return static_cast<Display*>(display);
}

// A window that goes while it is read (the game makes its window again for full screen) is
// an empty picture, not the end of the test program.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

XDisplay::XDisplay(const std::string& name) {
    // Xlib keeps one error handler for the whole process, so this replaces the default one, which
    // ends the program, for every connection.
    XSetErrorHandler(IgnoreXError);
    int event = 0, error = 0, major = 0, minor = 0;
    Display* d = XOpenDisplay(name.c_str());
    // A server without the test extension cannot take keys, so the connection is given up and
    // IsOpen reports false.
    if (d != nullptr && !XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        d = nullptr;
    }
    display_ = d;
}

XDisplay::~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(Dpy(display_));
}

bool XDisplay::Close(unsigned long window) {
    Display* d = Dpy(display_);
    if (d == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 means the data is read from the long array, even where a long has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    return sent;
}

host::Frame XDisplay::Picture(unsigned long window) {
    host::Frame frame;
    Display* d = Dpy(display_);
    if (d == nullptr) return frame;
    const Window w = window != 0 ? window : DefaultRootWindow(d);
    XWindowAttributes attributes{};
    // Reading a window that is not viewable is an X error, so the state is checked first. The
    // window can still go before the next call, hence the null check after it.
    if (!XGetWindowAttributes(d, w, &attributes) || attributes.map_state != IsViewable)
        return frame;
    XImage* image = XGetImage(d, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return frame;
    // Only the 0xRRGGBB layout is taken over; with other masks the frame stays empty.
    if (image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
        frame.width = image->width;
        frame.height = image->height;
        frame.pixels.resize(static_cast<size_t>(image->width) * image->height);
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                frame.pixels[static_cast<size_t>(y) * image->width + x] =
                    static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    }
    // Frees the pixel data together with the structure, whether or not the layout was accepted.
    XDestroyImage(image);
    return frame;
}

bool XDisplay::Key(const std::string& name, bool down) {
    Display* d = Dpy(display_);
    if (d == nullptr) return false;
    const KeySym symbol = XStringToKeysym(name.c_str());
    // Zero is not a valid key code, so it can stand for an unknown name and for a symbol the
    // keyboard lacks.
    const KeyCode code = symbol != NoSymbol ? XKeysymToKeycode(d, symbol) : 0;
    if (code == 0) return false;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    // Sent now, not when the next picture is asked for.
    XSync(d, False);
    return true;
}

unsigned long XDisplay::Focus() {
    Display* d = Dpy(display_);
    if (d == nullptr) return 0;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

bool XDisplay::WindowManagerRunning() {
    Display* d = Dpy(display_);
    if (d == nullptr) return false;
    // Asks only for an atom that already exists. If no client has ever named it, there can be no
    // such property, and the check leaves no atom behind.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The call also succeeds when the property is missing, with type None and no items, so type
    // and count decide.
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
    return found;
}

bool WriteFrame(const std::string& path, const host::Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_BGRA;
    // Frame pixels have a zero top byte, which PNG would store as fully transparent; the alpha is
    // filled in on a copy because the frame is const.
    std::vector<uint32_t> opaque(frame.pixels);
    for (uint32_t& p : opaque) p |= 0xFF000000u;
    return png_image_write_to_file(&image, path.c_str(), 0, opaque.data(), 0, nullptr) != 0;
}

}  // namespace game_test
