// What the SDL host asks the X server itself, where SDL keeps the answer to itself: whether a
// window manager will make a window full screen, and whether OpenGL can reach a graphics card.
// Xlib stays in this file's source, so that its macros do not meet the host's names.
#pragma once

struct SDL_Window;

namespace host::x11 {

// The connection behind an SDL window; nullptr when the window is not on X11.
void* DisplayOf(SDL_Window* window);

// A running window manager that takes the full-screen state of a window. Without one, SDL's
// full screen only tells SDL the window is the size of the screen; the window keeps its size.
bool WindowManagerMakesFullScreen(void* display);

// The server offers direct rendering to a graphics card (DRI2, DRI3, or a vendor's own GLX).
// Without it OpenGL on this server draws on the CPU, as under Xvfb or a VNC server.
bool OffersDirectRendering(void* display);

}  // namespace host::x11
