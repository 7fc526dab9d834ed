// Starting SDL's video on a display someone can see. When no display answers, SDL falls back
// on its own to a driver that draws into memory, and a program would then run where nobody
// sees it: the drivers without a screen start only when SDL_VIDEODRIVER names them.
#pragma once

namespace host::sdl_video {

// Starts SDL's video and event subsystems: on the driver SDL_VIDEODRIVER names, or else on the
// first of SDL's drivers with a screen that starts. False when none does; stderr then says why
// and what to do.
bool Start();

}  // namespace host::sdl_video
