// The toolkit's X11 calls the program needs. GTK 4.18 marks its whole X11 API deprecated, with
// nothing in its place: X11 stays a supported display there, and these calls remain the only way
// to reach it. The deprecation is set aside here, for these calls alone; every other deprecated
// call still fails the build. Workaround "x11-deprecated" (webkit/engine_faults.cpp).
#pragma once

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace torvel::platform::gtk::x11 {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The Xlib connection under an X11 display of GDK's.
inline Display* xlibDisplay(GdkDisplay* display) {
  return gdk_x11_display_get_xdisplay(display);
}

// Asks the window manager for the light or dark variant of its frame around `surface`.
inline void setThemeVariant(GdkSurface* surface, bool dark) {
  gdk_x11_surface_set_theme_variant(surface, dark ? "dark" : nullptr);
}

// Names `surface`'s program for the window manager (WM_CLASS), whatever the program's name.
inline void setWindowClass(GdkSurface* surface, const char* name) {
  XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
  XSetClassHint(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                gdk_x11_surface_get_xid(surface), &hint);
}

// The X window under `surface`.
inline ::Window xid(GdkSurface* surface) {
  return gdk_x11_surface_get_xid(surface);
}

// The part of an X11 monitor that the desktop's panels and docks leave to windows.
inline GdkRectangle workArea(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_x11_monitor_get_workarea(monitor, &area);
  return area;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace torvel::platform::gtk::x11
#endif
