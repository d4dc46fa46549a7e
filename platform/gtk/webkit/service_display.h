// The service windows' display: a second connection to the launcher's display, dark while the
// launcher stays light, and whether the engine draws on it without OpenGL.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

class ServiceDisplay {
 public:
  // `drawsInSoftwareOn`: the program's OpenGL path decision (EngineHost), asked of the
  // connection once it is made; null where the program has none.
  explicit ServiceDisplay(bool (*drawsInSoftwareOn)(GdkDisplay* display))
      : drawsInSoftwareOn(drawsInSoftwareOn) {}
  // The connection is left to the process's end, which the engine's own lasts until: closed
  // here, it has the engine set up OpenGL on its way out only to tear it down (EGL, seen in the
  // sanitized build's leaks at exit).
  ~ServiceDisplay() = default;
  ServiceDisplay(const ServiceDisplay&) = delete;
  ServiceDisplay& operator=(const ServiceDisplay&) = delete;

  // The connection, made the first time it is asked for.
  GdkDisplay* get();
  // Makes the connection the default display: the engine takes the pages' colour scheme from
  // the default display's settings when it makes a view.
  void makeDefault();
  // Gives the default display back to the launcher's connection.
  void giveDefaultBack();
  // Whether no second connection could be made and the service windows share the launcher's,
  // whose theme settings are then not theirs to change.
  bool sharesLauncherDisplay() {
    get();
    return shared;
  }
  // Whether pages are drawn without OpenGL: the program's decision on this connection.
  bool drawsInSoftware() {
    get();
    return softwareDrawing;
  }

 private:
  bool (*drawsInSoftwareOn)(GdkDisplay* display);
  GdkDisplay* display = nullptr;
  GdkDisplay* launcherDisplay = nullptr;
  bool shared = false;
  bool softwareDrawing = false;
};

}  // namespace torvel::platform::gtk
