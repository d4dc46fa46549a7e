// What a service window is made of, as widgets: the window with its title and size, its view
// with the developer tools kept out, the column the bar above other sites' pages goes in, and
// the overlay over both for the notices and dialogs.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/webkit/window_state.h"
#include "platform/web_view_window.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

// A view for a service window, or the one prepared ahead of it, not in a window yet (floating).
// With `related`, it shares the related view's profile and engine, as a popup must for the page
// that opened it to reach it; otherwise it is made on `session`. `software`: the engine draws
// without OpenGL (ServiceDisplay::drawsInSoftware()).
WebKitWebView* newServiceView(WebKitNetworkSession* session, WebKitWebView* related,
                              WebKitUserContentManager* content, bool software);

// A service window on `display`, in `app`, not shown yet, at the size and maximized state of
// `start`.
GtkWindow* newServiceWindow(GtkApplication* app, GdkDisplay* display,
                            const ServiceWindowSettings& settings, const WindowState& start);

// Puts `view` in `window`: in a vertical box (SiteBar puts its bar above the view there), under
// the overlay that is the window's child (FrozenPage's notice and PageDialogs' card go over it).
// "Inspect Element" is taken out of the view's context menu.
void placeView(GtkWindow* window, WebKitWebView* view, const ServiceWindowSettings& settings);

}  // namespace torvel::platform::gtk
