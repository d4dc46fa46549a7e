// The engine's page processes run in a sandbox that sees only part of the file system: the
// display must be reachable from in there, or the engine aborts the whole program at its first
// page. Used by the program before the engine starts.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace torvel::platform::gtk {

// Makes the display that `display` is connected to reachable by the page processes: a Wayland
// display given as a socket's path is named in the runtime folder instead.
void letPagesReachDisplay(GdkDisplay* display);

// Empty when the page processes can reach the display, else why not.
std::string pagesDisplayProblem();

}  // namespace torvel::platform::gtk
