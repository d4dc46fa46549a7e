#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app_id.h"

namespace torvel::platform::gtk {

// Names the application to the desktop and names its folders.
inline constexpr const char* applicationId = TORVEL_APP_ID;

// Resources compiled into the binary live under this path.
inline constexpr const char* resourcePrefix = "/tv/torvel/Launcher/";

// Runs `work` from the GLib main loop, on a later turn, never inside the caller.
void postToLoop(std::function<void()> work);

void addCss(GdkDisplay* display, const char* css);

// Debian enables the GTK Inspector's key bindings in every GTK 4 window; viewers must not land
// in it by a stray Ctrl+Shift+I or Ctrl+Shift+D.
void blockInspector(GtkWindow* window);

// Whether drawing with OpenGL on `display` reaches a graphics card. Without one (a virtual
// machine, a remote or headless X server) OpenGL is a software rasteriser, which draws the
// same pictures more slowly, and in more memory, than the toolkit's and the engine's own
// software paths.
bool hasHardwareGl(GdkDisplay* display);

}  // namespace torvel::platform::gtk
