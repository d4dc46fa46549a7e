// Whether the program is on a Wayland display: asked of the display itself, in one place, by the
// program and the engine module alike (a compositor shows a window only with its first frame,
// chooses the graphics card, is reached by a socket's name, and takes an activation token in a
// way of its own). Nothing here keeps state: both sides compile it.
#pragma once

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace torvel::platform::gtk {

// Whether `display` (null: none yet) is a connection to a Wayland compositor.
inline bool onWayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

}  // namespace torvel::platform::gtk
