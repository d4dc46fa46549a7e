#include "platform/gtk/webkit/window_keys.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/state_keeper.h"
#include "platform/gtk/webkit/window_state.h"

namespace torvel::platform::gtk {

namespace {

WindowKeys* self(gpointer data) {
  return static_cast<WindowKeys*>(data);
}

}  // namespace

WindowKeys::WindowKeys(ServiceWindow& window, SiteBar& bar, FrozenPage& frozen,
                       PageDialogs& dialogs, StateKeeper& kept, MiniPlayer& mini)
    : WindowPart(window), bar(bar), frozen(frozen), dialogs(dialogs), kept(kept), mini(mini) {
  WebKitWebView* view = window.webView();
  signals.connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                    // Unhandled, the engine fullscreens the window, which is what a
                    // player's fullscreen button should do.
                    self(data)->pageFullscreen = true;
                    return FALSE;
                  }),
                  this);
  signals.connect(view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                    self(data)->pageFullscreen = false;
                    return FALSE;
                  }),
                  this);
  // A page whose process has gone, however, has left its fullscreen with it.
  signals.connect(view, "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    self(data)->pageFullscreen = false;
                  }),
                  this);

  // Capture phase: the window's keys work whatever the page does with key events.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  using Command = void (WindowKeys::*)();
  struct Binding {
    WindowKeys* keys;
    Command command;
  };
  const std::pair<const char*, Command> bindings[] = {
      {"<Control>r|F5", &WindowKeys::reload},
      {"F11", &WindowKeys::toggleFullscreen},
      // Free in browsers and players alike: the page's own keys stay its own.
      {"F2", &WindowKeys::toggleMiniPlayer},
      {"<Control>plus|<Control>equal|<Control>KP_Add", &WindowKeys::zoomIn},
      {"<Control>minus|<Control>KP_Subtract", &WindowKeys::zoomOut},
      {"<Control>0|<Control>KP_0", &WindowKeys::zoomReset},
      // As in a browser, to the bar above the page.
      {"F6", &WindowKeys::focusSiteBar},
      {"<Alt>Left|Back", &WindowKeys::goBack},
      {"<Alt>Right|Forward", &WindowKeys::goForward},
      {"<Control>w", &WindowKeys::closeWindow},
      {"<Control>q", &WindowKeys::quit},
  };
  for (const auto& [triggers, command] : bindings) {
    GtkShortcutAction* action = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
          auto* b = static_cast<Binding*>(data);
          (b->keys->*b->command)();
          return TRUE;
        },
        new Binding{this, command}, +[](gpointer data) { delete static_cast<Binding*>(data); });
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(triggers), action));
  }
  // Its actions point here: it goes with this.
  controllers.add(GTK_WIDGET(window.windowUntilDestroyed()), keys);

  // The mouse's side buttons, which the engine leaves alone: taken before the page sees them.
  const auto sideButton = [this](guint button, GCallback pressed) {
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), button);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    signals.connect(click, "pressed", pressed, this);
    gtk_widget_add_controller(GTK_WIDGET(this->window.windowUntilDestroyed()),
                              GTK_EVENT_CONTROLLER(click));
  };
  sideButton(8, G_CALLBACK(+[](GtkGesture* click, int, double, double, gpointer data) {
               gtk_gesture_set_state(click, GTK_EVENT_SEQUENCE_CLAIMED);
               self(data)->goBack();
             }));
  sideButton(9, G_CALLBACK(+[](GtkGesture* click, int, double, double, gpointer data) {
               gtk_gesture_set_state(click, GTK_EVENT_SEQUENCE_CLAIMED);
               self(data)->goForward();
             }));
}

void WindowKeys::toggleFullscreen() {
  GtkWindow* w = window.windowWhileOpen();
  if (!w) {
    return;
  }
  WebKitWebView* view = window.webView();
  if (!gtk_window_is_fullscreen(w)) {
    gtk_window_fullscreen(w);
  } else if (pageFullscreen && view) {
    // Let the page leave its own fullscreen, so that its player's state stays right; the
    // engine then restores the window (page/leave_fullscreen.js).
    runPageScript(view, PageScriptName::leaveFullscreen);
  } else {
    gtk_window_unfullscreen(w);
  }
}

void WindowKeys::toggleMiniPlayer() {
  mini.toggle();
}

void WindowKeys::focusSiteBar() {
  bar.focus();
}

void WindowKeys::reload() {
  if (frozen.frozen()) {
    // A page that does not answer would keep a reload waiting behind it.
    frozen.reload();
  } else if (WebKitWebView* view = window.webView()) {
    dialogs.leave([view] { webkit_web_view_reload(view); });
  }
}

void WindowKeys::goBack() {
  if (WebKitWebView* view = window.webView(); view && webkit_web_view_can_go_back(view)) {
    dialogs.leave([view] { webkit_web_view_go_back(view); });
  }
}

void WindowKeys::goForward() {
  if (WebKitWebView* view = window.webView(); view && webkit_web_view_can_go_forward(view)) {
    dialogs.leave([view] { webkit_web_view_go_forward(view); });
  }
}

void WindowKeys::closeWindow() {
  if (GtkWindow* w = window.windowWhileOpen()) {
    gtk_window_close(w);
  }
}

void WindowKeys::quit() {
  // The host's way to end the program, as closing its window does: every window goes at once,
  // and the pages are kept a moment to write out what they stored.
  if (GtkWindow* w = window.windowWhileOpen()) {
    if (GtkApplication* app = gtk_window_get_application(w)) {
      g_action_group_activate_action(G_ACTION_GROUP(app), quitAction, nullptr);
    }
  }
}

void WindowKeys::zoomIn() {
  zoom(+1);
}

void WindowKeys::zoomOut() {
  zoom(-1);
}

void WindowKeys::zoomReset() {
  if (WebKitWebView* view = window.webView()) {
    webkit_web_view_set_zoom_level(view, 1.0);
    kept.keepZoom(1.0);
  }
}

void WindowKeys::zoom(int direction) {
  WebKitWebView* view = window.webView();
  if (!view) {
    return;
  }
  const double current = webkit_web_view_get_zoom_level(view);
  double next = current;
  if (direction > 0) {
    auto it = std::upper_bound(zoomLevels.begin(), zoomLevels.end(), current + 1e-6);
    next = it != zoomLevels.end() ? *it : zoomLevels.back();
  } else {
    auto it = std::lower_bound(zoomLevels.begin(), zoomLevels.end(), current - 1e-6);
    next = it != zoomLevels.begin() ? *std::prev(it) : zoomLevels.front();
  }
  webkit_web_view_set_zoom_level(view, next);
  kept.keepZoom(next);
}

}  // namespace torvel::platform::gtk
