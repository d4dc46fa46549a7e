// What each part of a service window has: the window it belongs to, and signal handlers that
// go when the part goes.
#pragma once

#include "platform/gtk/glib_handles.h"

namespace torvel::platform::gtk {

class ServiceWindow;

class WindowPart {
 protected:
  explicit WindowPart(ServiceWindow& window) : window(window) {}

  ServiceWindow& window;
  SignalConnections signals;
};

}  // namespace torvel::platform::gtk
