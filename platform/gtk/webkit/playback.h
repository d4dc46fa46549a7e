// What a service window does about the media its page plays: keeps the desktop awake while the
// page sounds, lets it sleep once it stops, and silences the page the moment the window goes.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/webkit/window_part.h"

typedef struct _WebKitWebView WebKitWebView;

namespace torvel::platform::gtk {

// What it pauses, and has the engine look at again, is every media element within the
// program's reach (page/media_reach.js): those in the document, in its open shadow trees and in
// its frames of the same origin, and, on the service's pages, every one the page has played, in
// its document or not (a `new Audio()`, say; page/media_hand_over.js).
class Playback : WindowPart {
 public:
  explicit Playback(ServiceWindow& window);
  ~Playback();

 private:
  void onAudioChanged();
  void endEngineInhibition(WebKitWebView* view);
  void silence();
  void keepScreenAwake();
  void letScreenSleep();

  // The application's idle inhibition while the page sounds; 0 when none is taken.
  unsigned inhibition = 0;
  GtkApplication* inhibitor = nullptr;
  bool silenced = false;
};

}  // namespace torvel::platform::gtk
