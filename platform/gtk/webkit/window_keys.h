// A service window's keys and mouse buttons, as in a browser: fullscreen (F11, and a player's own
// fullscreen button), reload, zoom, back and forward (Alt+Left and Alt+Right, the keyboard's
// and the mouse's own back and forward buttons), F6 to the bar above another site's page, and
// Ctrl+W and Ctrl+Q, which close the window and end the program as the window's close button
// does.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/webkit/window_part.h"

namespace torvel::platform::gtk {

class FrozenPage;
class MiniPlayer;
class PageDialogs;
class SiteBar;
class StateKeeper;

class WindowKeys : WindowPart {
 public:
  // F6 goes to `bar`; reload, back and forward leave the page through `dialogs`, and reload a
  // frozen page through `frozen`; the zoom the viewer chooses is kept in `kept`; F2 puts the film
  // in `mini`, made after the keys and used only once the viewer presses it.
  WindowKeys(ServiceWindow& window, SiteBar& bar, FrozenPage& frozen, PageDialogs& dialogs,
             StateKeeper& kept, MiniPlayer& mini);

 private:
  void reload();
  void focusSiteBar();
  void toggleFullscreen();
  void toggleMiniPlayer();
  void zoomIn();
  void zoomOut();
  void zoomReset();
  void zoom(int direction);
  void goBack();
  void goForward();
  void closeWindow();
  void quit();

  SiteBar& bar;
  FrozenPage& frozen;
  PageDialogs& dialogs;
  StateKeeper& kept;
  MiniPlayer& mini;
  // Whether the page, not the viewer's F11, made the window fullscreen.
  bool pageFullscreen = false;
};

}  // namespace torvel::platform::gtk
