// The folder through which the programs of one user on one machine see each other: their
// windows' records and their named claims. DORIZ_WINDOW_REGISTRY=DIR picks it ("off" or empty:
// none). Without it the scripted host has none: each scripted run is a machine of its own.
#pragma once

#include <string>

namespace win32 {

// Empty when the programs of this machine share none.
std::string SharedObjectsFolder();

}  // namespace win32
