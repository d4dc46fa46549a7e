#include "platform/gtk/webkit/service_display.h"

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/dark.h"
#include "platform/gtk/webkit/page_files.h"
#include "platform/gtk/window_setup.h"

namespace torvel::platform::gtk {

GdkDisplay* ServiceDisplay::get() {
  if (display) {
    return display;
  }
  // The engine takes the page's colour scheme from the GTK settings of the default display,
  // and the launcher must stay light: service windows get a second connection to the same
  // display, made the default one while the engine makes its views (makeDefault()), so that it
  // reads its settings, while the launcher keeps its own connection and settings.
  launcherDisplay = gdk_display_get_default();
  display = openDisplayAsApplication(gdk_display_get_name(launcherDisplay));
  if (!display) {
    report(
        "cannot open a second connection to the display; service pages follow the desktop's "
        "colour scheme");
    display = launcherDisplay;
    shared = true;
  } else {
    // Dark from the start, as service windows are: switching it restyles every window on
    // the display, which would hold up the first page's load.
    g_object_set(gtk_settings_get_for_display(display), "gtk-theme-name", "Adwaita",
                 "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  addCss(display, inDarkColours(pageFile("service_window.css")).c_str());
  // The program's decision (gl_path.cpp), on this connection.
  softwareDrawing = drawsInSoftwareOn && drawsInSoftwareOn(display);
  return display;
}

void ServiceDisplay::makeDefault() {
  if (get() != gdk_display_get_default()) {
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  }
}

void ServiceDisplay::giveDefaultBack() {
  if (launcherDisplay) {
    gdk_display_manager_set_default_display(gdk_display_manager_get(), launcherDisplay);
  }
}

}  // namespace torvel::platform::gtk
