// What the SDL host asks the X server itself, where SDL keeps the answer to itself: whether a
// window manager will make a window full screen, and whether OpenGL can reach a graphics card;
// and how it hears of a window destroyed or a connection lost behind SDL's back.
// Xlib stays in this file's source, so that its macros do not meet the host's names.
#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

namespace host::x11 {

// The connection behind an SDL window; nullptr when the window is not on X11.
void* DisplayOf(SDL_Window* window);

// A running window manager that takes the full-screen state of a window. Without one, SDL's
// full screen only tells SDL the window is the size of the screen; the window keeps its size.
bool WindowManagerMakesFullScreen(void* display);

// The server offers direct rendering to a graphics card (DRI2, DRI3, or a vendor's own GLX).
// Without it OpenGL on this server draws on the CPU, as under Xvfb or a VNC server.
bool OffersDirectRendering(void* display);

// The window's id on the server; 0 when the window is not on X11.
unsigned long WindowIdOf(SDL_Window* window);

// The window that a display server event says is destroyed; 0 for any other event.
unsigned long DestroyedWindow(const SDL_SysWMmsg* message);

// Xlib's own handlers end the process on any request that fails and on a lost connection. Once
// this has run, a failed request is written to stderr and the program goes on (a window that
// another program destroyed fails every request until the library has closed it), and a lost
// connection is only noted for ConnectionLost(): the display's requests then do nothing.
void KeepErrorsFromEndingTheProcess(void* display);

// The connection of a display given to KeepErrorsFromEndingTheProcess is gone.
bool ConnectionLost();

// The X server that DISPLAY names takes the connection but neither opens nor refuses it within
// `milliseconds` (a stopped server, a network that drops the packets). SDL would wait on it for
// ever, with Ctrl-C caught by its own handlers.
bool ServerSilent(int milliseconds);

}  // namespace host::x11
