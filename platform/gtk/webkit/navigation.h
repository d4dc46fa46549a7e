// Where a service window's pages may go: what they may navigate to, which popups open as
// service windows and which go to the desktop's browser, and what they may ask for.
#pragma once

#include "platform/gtk/webkit/window_part.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace torvel::platform::gtk {

class WebKitEngine;

class Navigation : WindowPart {
 public:
  Navigation(ServiceWindow& window, WebKitEngine& engine);

 private:
  WebKitWebView* openPopup(WebKitNavigationAction* action);

  WebKitEngine& engine;
};

}  // namespace torvel::platform::gtk
