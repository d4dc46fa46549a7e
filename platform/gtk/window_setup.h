// What every window of the program gets from the toolkit, the launcher's and the service
// windows alike. Nothing here keeps state: both the program and the engine module compile it.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// Adds the program's style sheet `css` to every window on `display`, above the theme's.
void addCss(GdkDisplay* display, const char* css);

// How the desktop's screen readers name the program: GTK gives them the program's name
// (g_get_prgname()), which is otherwise the application id.
inline constexpr const char* screenReaderName = "TORVEL";

// Opens a connection to the display `name` as the application id: GTK names what it makes for a
// connection (an X11 leader window) after the program's name, and the desktop matches that to the
// desktop entry by the application id.
GdkDisplay* openDisplayAsApplication(const char* name);

// Debian enables the GTK Inspector's key bindings in every GTK 4 window; viewers must not land
// in it by a stray Ctrl+Shift+I or Ctrl+Shift+D.
void blockInspector(GtkWindow* window);

}  // namespace torvel::platform::gtk
