// What every window of the program gets from the toolkit, the launcher's and the service
// windows alike. Nothing here keeps state: both the program and the engine module compile it.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// Adds the program's style sheet `css` to every window on `display`, above the theme's.
void addCss(GdkDisplay* display, const char* css);

// Debian enables the GTK Inspector's key bindings in every GTK 4 window; viewers must not land
// in it by a stray Ctrl+Shift+I or Ctrl+Shift+D.
void blockInspector(GtkWindow* window);

}  // namespace torvel::platform::gtk
