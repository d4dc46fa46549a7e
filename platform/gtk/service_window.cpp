#include "platform/gtk/service_window.h"

#include <gdk/x11/gdkx.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "platform/gtk/gtk_util.h"
#include "platform/gtk/web_policy.h"
#include "platform/gtk/webkit_windows.h"

namespace torvel::platform::gtk {

namespace {

// Shown behind the page until it paints, so a video service never flashes white.
constexpr GdkRGBA darkBackground{0.043f, 0.043f, 0.063f, 1.0f};
constexpr GdkRGBA lightBackground{1.0f, 1.0f, 1.0f, 1.0f};

// A front-end that accepts the connection and then never answers would otherwise leave the
// viewer in front of an empty window for minutes.
constexpr guint loadTimeoutSeconds = 30;

// A page whose process dies this often is not reloaded again: the viewer gets the error page.
constexpr std::size_t crashesBeforeGivingUp = 3;
constexpr gint64 crashWindowMicroseconds = 30 * G_USEC_PER_SEC;

// The zoom levels browsers step through.
constexpr std::array zoomLevels{0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

WebKitWindow* self(gpointer data) {
  return static_cast<WebKitWindow*>(data);
}

}  // namespace

WebKitWindow::WebKitWindow(WebKitWindows& owner, GtkWindow* window, WebKitWebView* view,
                           handoff::ServiceWindowSettings settings, bool ownDisplay)
    : owner(owner),
      window(window),
      view(view),
      settings(std::move(settings)),
      ownDisplay(ownDisplay) {
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&this->window));
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&this->view));
}

WebKitWindow::~WebKitWindow() {
  disarmLoadTimer();
  if (destroyTimer != 0) {
    g_source_remove(destroyTimer);
  }
  // Whatever the view or the window still emit while the engine tears them down must not
  // reach this adapter once it has gone.
  if (view) {
    g_signal_handlers_disconnect_by_data(view, this);
  }
  if (window) {
    g_signal_handlers_disconnect_by_data(window, this);
  }
  if (keys) {
    g_object_remove_weak_pointer(G_OBJECT(keys), reinterpret_cast<gpointer*>(&keys));
    if (window) {
      gtk_widget_remove_controller(GTK_WIDGET(window), keys);
    }
  }
  if (view) {
    g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  if (window) {
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
}

void WebKitWindow::open(ServiceWindowMaker::Ready ready) {
  connectSignals();
  created = std::move(ready);
  // Answered at the map itself: the viewer sees the window from here on, and the hand-off's
  // delay counts from it. Posted, the answer would wait behind the engine's own start-up
  // work, which runs at a higher priority, for a twentieth of a second.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     if (auto ready = std::exchange(self(data)->created, nullptr)) {
                       ready(self(data)->shared_from_this(), {});
                     }
                   }),
                   this);
  gtk_window_present(window);
}

void WebKitWindow::openWhenReady() {
  connectSignals();
  g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     if (GtkWindow* w = self(data)->liveWindow()) {
                       gtk_window_present(w);
                     }
                   }),
                   this);
}

void WebKitWindow::connectSignals() {
  selfWhileOpen = shared_from_this();
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { self(data)->onDestroyed(); }), this);
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                     self(data)->onCloseRequested();
                     return TRUE;
                   }),
                   this);

  // A page's window.close() closes the window, as in a browser.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     if (GtkWindow* w = self(data)->liveWindow()) {
                       gtk_window_close(w);
                     }
                   }),
                   this);

  g_signal_connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        return GTK_WIDGET(self(data)->createPopup(action));
      }),
      this);

  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     self(data)->onLoadChanged(event);
                   }),
                   this);
  g_signal_connect(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                     gpointer data) -> gboolean { return self(data)->onLoadFailed(uri, error); }),
      this);
  g_signal_connect(view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate*,
                                  GTlsCertificateFlags, gpointer data) -> gboolean {
                     // Never bypassed: the viewer gets an explanation instead of the page.
                     self(data)->tlsFailedAddress = uri ? uri : "";
                     self(data)->showErrorPage(static_cast<int>(LoadProblem::insecure),
                                               self(data)->tlsFailedAddress, {});
                     return TRUE;
                   }),
                   this);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       return FALSE;
                     }
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
                     if (target && isNavigable(target)) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);

  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer data) { self(data)->onWebProcessGone(reason); }),
                   this);

  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     // Unhandled, the engine fullscreens the window, which is what a
                     // player's fullscreen button should do.
                     self(data)->pageFullscreen = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     self(data)->pageFullscreen = false;
                     return FALSE;
                   }),
                   this);

  // Camera, microphone, location and notifications are not needed to watch, and a prompt
  // inside a video window is easy to accept by mistake: every request is refused.
  g_signal_connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      nullptr);

  // Capture phase: the window's keys work whatever the page does with key events.
  auto* shortcuts = GTK_SHORTCUT_CONTROLLER(gtk_shortcut_controller_new());
  keys = GTK_EVENT_CONTROLLER(shortcuts);
  g_object_add_weak_pointer(G_OBJECT(keys), reinterpret_cast<gpointer*>(&keys));
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  using Command = void (WebKitWindow::*)();
  struct Binding {
    WebKitWindow* window;
    Command command;
  };
  const std::pair<const char*, Command> bindings[] = {
      {"<Control>r|F5", &WebKitWindow::reload},
      {"F11", &WebKitWindow::toggleFullscreen},
      {"<Control>plus|<Control>equal|<Control>KP_Add", &WebKitWindow::zoomIn},
      {"<Control>minus|<Control>KP_Subtract", &WebKitWindow::zoomOut},
      {"<Control>0|<Control>KP_0", &WebKitWindow::zoomReset},
  };
  for (const auto& [triggers, command] : bindings) {
    GtkShortcutAction* action = gtk_callback_action_new(
        +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
          auto* b = static_cast<Binding*>(data);
          (b->window->*b->command)();
          return TRUE;
        },
        new Binding{this, command}, +[](gpointer data) { delete static_cast<Binding*>(data); });
    gtk_shortcut_controller_add_shortcut(
        shortcuts, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(triggers), action));
  }
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

void WebKitWindow::onCloseRequested() {
  if (closed) {
    return;
  }
  // Gone for the viewer at once, and closed for everything that waits on it; the page itself
  // stays a moment longer, so that what it stored last reaches the disk.
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  finishClosing();
  destroyTimer = g_timeout_add(
      pageSaveMs,
      +[](gpointer data) -> gboolean {
        self(data)->destroyTimer = 0;
        if (GtkWindow* w = self(data)->anyWindow()) {
          gtk_window_destroy(w);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebKitWindow::onDestroyed() {
  destroyed = true;
  if (destroyTimer != 0) {
    g_source_remove(destroyTimer);
    destroyTimer = 0;
  }
  finishClosing();
  // Last: this may delete the adapter.
  auto keep = std::move(selfWhileOpen);
}

void WebKitWindow::finishClosing() {
  if (closed) {
    return;
  }
  closed = true;
  disarmLoadTimer();
  if (auto ready = std::exchange(created, nullptr)) {
    postToLoop([ready] {
      ready(nullptr, std::make_exception_ptr(
                         std::runtime_error("the service window closed before it was shown")));
    });
  }
  for (auto& action : closedActions) {
    postToLoop(std::move(action));
  }
  closedActions.clear();
}

void WebKitWindow::setAppearance(Appearance wanted) {
  if (!liveWindow() || !view) {
    return;
  }
  appearance = wanted;
  const bool dark = wanted == Appearance::dark;
  if (ownDisplay) {
    // Reaches the page's prefers-color-scheme and the window's theme, not the launcher. Set
    // only when it changes: each change restyles every window on the display.
    GtkSettings* display = gtk_settings_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
    gboolean current = FALSE;
    g_object_get(display, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (static_cast<bool>(current) != dark) {
      g_object_set(display, "gtk-application-prefer-dark-theme", dark, nullptr);
    }
  }
  webkit_web_view_set_background_color(view, dark ? &darkBackground : &lightBackground);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    gdk_x11_surface_set_theme_variant(surface, dark ? "dark" : nullptr);
  }
}

void WebKitWindow::load(std::string_view address) {
  if (liveWindow() && view) {
    home = address;
    webkit_web_view_load_uri(view, home.c_str());
  }
}

void WebKitWindow::runScript(std::string_view source) {
  if (liveWindow() && view) {
    webkit_web_view_evaluate_javascript(view, source.data(), static_cast<gssize>(source.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    // A reload or the next page would otherwise run without it.
    owner.keepScript(source);
  }
}

void WebKitWindow::onClosed(std::function<void()> action) {
  if (closed) {
    postToLoop(std::move(action));
  } else {
    closedActions.push_back(std::move(action));
  }
}

WebKitWebView* WebKitWindow::createPopup(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = target ? target : "";
  // A blank popup is the service's own: it is filled in by the page that opened it, as
  // payment and sign-in flows do.
  const bool blank = address.empty() || address == "about:blank";
  if (!blank && !sameOrigin(address, home)) {
    owner.openExternally(address);
    return nullptr;
  }
  auto popup = owner.makeWindow(settings, view);
  popup->home = home;
  if (appearance) {
    popup->setAppearance(*appearance);
  }
  popup->openWhenReady();
  return popup->view;
}

void WebKitWindow::onLoadChanged(int event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      loadTimedOut = false;
      disarmLoadTimer();
      loadTimer = g_timeout_add_seconds(
          loadTimeoutSeconds,
          +[](gpointer data) -> gboolean {
            auto* me = self(data);
            me->loadTimer = 0;
            if (me->view) {
              me->loadTimedOut = true;
              webkit_web_view_stop_loading(me->view);
            }
            return G_SOURCE_REMOVE;
          },
          this);
      break;
    case WEBKIT_LOAD_COMMITTED:
      pageStarted = true;
      disarmLoadTimer();
      showingErrorPage = std::exchange(errorPagePending, false);
      break;
    case WEBKIT_LOAD_FINISHED:
      disarmLoadTimer();
      break;
    default:
      break;
  }
}

bool WebKitWindow::onLoadFailed(const char* failingUri, const GError* error) {
  pageStarted = true;
  const std::string uri = failingUri ? failingUri : "";
  if (loadTimedOut) {
    loadTimedOut = false;
    showErrorPage(static_cast<int>(LoadProblem::timedOut), uri, {});
    return true;
  }
  if (!tlsFailedAddress.empty() && uri == tlsFailedAddress) {
    // The certificate page is showing already.
    tlsFailedAddress.clear();
    return true;
  }
  if (!isReportableLoadError(error)) {
    return false;
  }
  showErrorPage(static_cast<int>(classifyLoadError(error)), uri, error ? error->message : "");
  return true;
}

void WebKitWindow::onWebProcessGone(int reason) {
  pageStarted = true;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !view) {
    return;
  }
  pageFullscreen = false;
  const gint64 now = g_get_monotonic_time();
  crashes.push_back(now);
  while (!crashes.empty() && now - crashes.front() > crashWindowMicroseconds) {
    crashes.pop_front();
  }
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  if (crashes.size() >= crashesBeforeGivingUp) {
    g_printerr("TORVEL Launcher: the page's process %s %zu times within %d s; not reloading.\n",
               memory ? "ran out of memory" : "crashed", crashes.size(),
               static_cast<int>(crashWindowMicroseconds / G_USEC_PER_SEC));
    crashes.clear();
    const char* current = webkit_web_view_get_uri(view);
    showErrorPage(static_cast<int>(LoadProblem::crashed), current ? current : home, {});
    return;
  }
  g_printerr("TORVEL Launcher: the page's process %s; reloading the page.\n",
             memory ? "ran out of memory" : "crashed");
  // Without this the window stays blank; the profile lives in other processes and survives.
  webkit_web_view_reload(view);
}

void WebKitWindow::showErrorPage(int problem, const std::string& failingUri,
                                 const std::string& detail) {
  if (!view) {
    return;
  }
  failedAddress = isWebAddress(failingUri) ? failingUri : home;
  const std::string html = errorPageHtml(static_cast<LoadProblem>(problem), failedAddress, detail);
  errorPagePending = true;
  webkit_web_view_load_alternate_html(view, html.c_str(), failingUri.c_str(), nullptr);
}

void WebKitWindow::retry() {
  if (view && showingErrorPage && !failedAddress.empty()) {
    webkit_web_view_load_uri(view, failedAddress.c_str());
  }
}

void WebKitWindow::toggleFullscreen() {
  GtkWindow* w = liveWindow();
  if (!w) {
    return;
  }
  if (!gtk_window_is_fullscreen(w)) {
    gtk_window_fullscreen(w);
  } else if (pageFullscreen && view) {
    // Let the page leave its own fullscreen, so that its player's state stays right; the
    // engine then restores the window.
    static constexpr std::string_view leave =
        "document.fullscreenElement && document.exitFullscreen()";
    webkit_web_view_evaluate_javascript(view, leave.data(), static_cast<gssize>(leave.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } else {
    gtk_window_unfullscreen(w);
  }
}

void WebKitWindow::reload() {
  if (view) {
    webkit_web_view_reload(view);
  }
}

void WebKitWindow::zoomIn() {
  zoom(+1);
}
void WebKitWindow::zoomOut() {
  zoom(-1);
}

void WebKitWindow::zoomReset() {
  if (view) {
    webkit_web_view_set_zoom_level(view, 1.0);
  }
}

void WebKitWindow::zoom(int direction) {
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
}

void WebKitWindow::disarmLoadTimer() {
  if (loadTimer != 0) {
    g_source_remove(loadTimer);
    loadTimer = 0;
  }
}

}  // namespace torvel::platform::gtk
