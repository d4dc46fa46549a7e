// A service window's keys: fullscreen (F11, and a player's own fullscreen button), reload,
// zoom, and F6 to the bar above another site's page, as in a browser.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/webkit/window_part.h"

namespace torvel::platform::gtk {

class WindowKeys : WindowPart {
 public:
  explicit WindowKeys(ServiceWindow& window);
  ~WindowKeys();

 private:
  void reload();
  void focusSiteBar();
  void toggleFullscreen();
  void zoomIn();
  void zoomOut();
  void zoomReset();
  void zoom(int direction);

  // Whether the page, not the viewer's F11, made the window fullscreen.
  bool pageFullscreen = false;
  // The window's shortcut controller, whose actions point here.
  GWeakRef shortcuts{};
};

}  // namespace torvel::platform::gtk
