#include "platform/gtk/webkit/webkit_engine.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/dark.h"
#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/media_check.h"
#include "platform/gtk/webkit/page_files.h"
#include "platform/gtk/webkit/profile.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/web_policy.h"
#include "platform/gtk/window_setup.h"
#include "platform/gtk/x11.h"

namespace torvel::platform::gtk {

namespace {

// The largest area a window of the display may take: the work area of an X11 monitor, which the
// desktop's panels leave free; under Wayland, which tells a program no such thing, the whole
// monitor. Of several monitors, the largest: where a new window goes is the desktop's choice,
// unknown until it is shown, and a window kept from the large one stays as large there.
std::optional<GdkRectangle> largestWorkArea(GdkDisplay* display) {
  std::optional<GdkRectangle> largest;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0, count = g_list_model_get_n_items(monitors); i < count; ++i) {
    g_autoptr(GdkMonitor) monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor)) {
      area = x11::workArea(monitor);
    } else
#endif
    {
      gdk_monitor_get_geometry(monitor, &area);
    }
    if (area.width > 0 && area.height > 0 &&
        (!largest || long{area.width} * area.height > long{largest->width} * largest->height)) {
      largest = area;
    }
  }
  return largest;
}

}  // namespace

WebKitEngine::WebKitEngine(const EngineHost& host)
    : app(host.app),
      drawsInSoftwareOn(host.drawsInSoftware),
      dataHomeProblem(host.dataHomeProblem) {
  // When the connection comes back, windows showing the error page try again by themselves.
  networkWatch.connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                         if (!available) {
                           return;
                         }
                         for (auto& weak : static_cast<WebKitEngine*>(data)->windows) {
                           if (auto w = weak.lock();
                               w && w->openWindow() && w->recovery().showsErrorPage()) {
                             w->recovery().retry();
                           }
                         }
                       }),
                       this);
}

WebKitEngine::~WebKitEngine() {
  closeAll();
  pageScripts.reset();
  if (content) {
    g_object_unref(content);
  }
  if (session) {
    g_object_unref(session);
  }
  // The service windows' display connection is left to the process's end, which the engine's
  // own lasts until: closed here, it has the engine set up OpenGL on its way out only to tear
  // it down (EGL, seen in the sanitized build's leaks at exit).
}

GdkDisplay* WebKitEngine::serviceDisplay() {
  if (display) {
    return display;
  }
  // The engine takes the page's colour scheme from the GTK settings of the default display,
  // and the launcher must stay light: service windows get a second connection to the same
  // display, made the default one while the engine makes its views (serviceDisplayAsDefault()),
  // so that it reads its settings, while the launcher keeps its own connection and settings.
  launcherDisplay = gdk_display_get_default();
  display = openDisplayAsApplication(gdk_display_get_name(launcherDisplay));
  if (!display) {
    report(
        "cannot open a second connection to the display; service pages follow the desktop's "
        "colour scheme");
    display = launcherDisplay;
    sharesLauncherDisplay = true;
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

WebKitNetworkSession* WebKitEngine::networkSession(const ServiceWindowSettings& settings) {
  if (!session) {
    session = openProfile(settings.userDataFolder, dataHomeProblem);
  }
  return session;
}

void WebKitEngine::create(const ServiceWindowSettings& settings, Ready ready) {
  makeWindow(settings, nullptr, WindowKind::handOff)->present(std::move(ready));
}

void WebKitEngine::prepare(const ServiceWindowSettings& settings) {
  if (preparedView || !windows.empty()) {
    return;
  }
  networkSession(settings);
  keptState(settings);
  userContent();
  if (preparedViewCrashes(gdk_display_get_default())) {
    // Workaround "wayland-prepared-view" (engine_faults.cpp): the click starts its own page
    // process. Nor is the service windows' display connection made here: under Wayland, made the
    // default one, it would take a desktop's activation token meant for the launcher while that
    // shows.
    return;
  }
  // The service windows' display is the default one only while the engine starts on it: until
  // the click, the launcher's stays the default, where a second start's startup id goes, for
  // the launcher it brings forward.
  serviceDisplayAsDefault();
  preparedView = WEBKIT_WEB_VIEW(g_object_ref_sink(newView(settings, nullptr)));
  preparedSettings = settings;
  preparedViewUsed = preparedViewStarted = false;
  g_signal_connect(preparedView, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer engine) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       static_cast<WebKitEngine*>(engine)->preparedViewHasStarted();
                     }
                   }),
                   this);
  g_signal_connect(
      preparedView, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer engine) {
        static_cast<WebKitEngine*>(engine)->preparedViewHasStarted();
      }),
      this);
  // The engine starts its page process, and its network process, with the first load; an
  // empty page needs neither the network nor the service.
  webkit_web_view_load_uri(preparedView, "about:blank");
  gdk_display_manager_set_default_display(gdk_display_manager_get(), launcherDisplay);
}

void WebKitEngine::serviceDisplayAsDefault() {
  if (serviceDisplay() != gdk_display_get_default()) {
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  }
}

void WebKitEngine::preparedViewHasStarted() {
  preparedViewStarted = true;
  if (preparedViewUsed) {
    // Not from within the view's own signal.
    preparedViewDrop.soon(G_PRIORITY_DEFAULT, [this] { dropPreparedView(); });
  }
}

void WebKitEngine::usePreparedView() {
  preparedViewUsed = true;
  // Let go of it only once its process is past starting up: given up half-way (the first window
  // may close at once, or go to a process of its own), the process would find its connections
  // cut and log criticals.
  if (preparedViewStarted) {
    dropPreparedView();
  }
}

void WebKitEngine::dropPreparedView() {
  preparedViewDrop.cancel();
  if (preparedView) {
    g_signal_handlers_disconnect_by_data(preparedView, this);
    g_clear_object(&preparedView);
  }
}

WebKitWebView* WebKitEngine::newView(const ServiceWindowSettings& settings,
                                     WebKitWebView* related) {
  // The display first: it tells whether the engine may draw with OpenGL.
  serviceDisplay();
  auto* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             userContent(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(settings),
                             "user-content-manager", userContent(), nullptr));
  WebKitSettings* web = webkit_web_view_get_settings(view);
  blockDeveloperTools(G_OBJECT(web));
  // Back and forward with two fingers on a touchpad, as in a browser.
  webkit_settings_set_enable_back_forward_navigation_gestures(web, TRUE);
  if (softwareDrawing) {
    // The engine's own software drawing, not its compositor on a software rasteriser.
    webkit_settings_set_hardware_acceleration_policy(web,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // What the view shows until the page paints, so nothing flashes white.
  webkit_web_view_set_background_color(view, &serviceDarkRgba);
  return view;
}

KeptWindowState& WebKitEngine::keptState(const ServiceWindowSettings& settings) {
  if (!kept) {
    kept.emplace(windowStatePath(), WindowState{settings.width, settings.height, false, 1.0});
  }
  return *kept;
}

WindowState WebKitEngine::startState(const ServiceWindowSettings& settings, WindowKind kind) {
  WindowState start = keptState(settings).state();
  if (kind == WindowKind::pages) {
    start.width = settings.width;
    start.height = settings.height;
    start.maximized = false;
  }
  if (auto area = largestWorkArea(serviceDisplay())) {
    start = fittedInto(start, area->width, area->height);
  }
  return start;
}

void WebKitEngine::keepStateOf(const ServiceWindow& window) {
  if (window.kind() != WindowKind::handOff || !kept) {
    return;
  }
  if (auto state = window.normalState()) {
    kept->keepWindow(state->width, state->height, state->maximized);
    stateKept = true;
  }
}

void WebKitEngine::keepZoom(double zoom) {
  if (kept) {
    kept->keepZoom(zoom);
  }
}

std::shared_ptr<ServiceWindow> WebKitEngine::makeWindow(const ServiceWindowSettings& settings,
                                                        WebKitWebView* related, WindowKind kind) {
  serviceDisplayAsDefault();
  const WindowState start = startState(settings, kind);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_display(window, serviceDisplay());
  gtk_window_set_application(window, app);
  gtk_window_set_title(window, settings.title.c_str());
  // The size the window has when not maximized: leaving the maximized state, it comes back to
  // this one.
  gtk_window_set_default_size(window, start.width, start.height);
  if (start.maximized) {
    gtk_window_maximize(window);
  }
  gtk_widget_add_css_class(GTK_WIDGET(window), "torvel-service");
  blockDeveloperTools(window);
  // A title bar of height 0 means no strip of our own: the window manager's frame is the title
  // bar. Only a non-zero height would ask for a custom one.
  if (settings.titleBarHeight > 0) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_widget_set_size_request(bar, -1, settings.titleBarHeight);
    gtk_window_set_titlebar(window, bar);
  }

  // The first window's view shares the page process of the view prepared for it, if that was
  // made for these settings, and so finds it running. A view of its own, not that one: the
  // empty page it started on would be a step back in the window's history.
  const bool prepared =
      !related && preparedView && !preparedViewUsed && preparedSettings == settings;
  WebKitWebView* view = newView(settings, prepared ? preparedView : related);
  if (preparedView) {
    usePreparedView();
  }
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     for (GList* it = webkit_context_menu_get_items(menu); it;) {
                       auto* item = static_cast<WebKitContextMenuItem*>(it->data);
                       it = it->next;
                       if (webkit_context_menu_item_get_stock_action(item) ==
                           WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
                         webkit_context_menu_remove(menu, item);
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  // The view under the bar that names other sites, which SiteBar puts above it, and over both
  // the notice of a page that does not answer (FrozenPage).
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_top(column, settings.titleBarTopPadding);
  gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
  gtk_box_append(GTK_BOX(column), GTK_WIDGET(view));
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), column);
  gtk_window_set_child(window, overlay);

  auto adapter = std::make_shared<ServiceWindow>(*this, window, view, settings, kind,
                                                 start.maximized, !sharesLauncherDisplay);
  // Once the window's parts follow the view: the bar's words zoom with the page.
  if (start.zoom != webkit_web_view_get_zoom_level(view)) {
    webkit_web_view_set_zoom_level(view, start.zoom);
  }
  std::erase_if(windows, [](const auto& w) { return w.expired(); });
  windows.push_back(adapter);
  return adapter;
}

void WebKitEngine::openExternally(const std::string& address) {
  // Only web addresses: a page must not be able to start whatever handles other schemes.
  if (!isWebAddress(address)) {
    return;
  }
  g_autoptr(GAppLaunchContext) context =
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(serviceDisplay()));
  g_app_info_launch_default_for_uri_async(
      address.c_str(), context, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          // The message may carry the page's address: quoted, it cannot forge log lines.
          g_autofree char* quoted = g_strescape(error->message, nullptr);
          report("cannot open an address in the desktop's browser (\"%s\")", quoted);
        }
      },
      nullptr);
}

WebKitUserContentManager* WebKitEngine::userContent() {
  if (!content) {
    content = webkit_user_content_manager_new();
    pageScripts = std::make_unique<PageScripts>(content, serviceScope);
    const ScriptReceiver receivers[] = {
        unplayableMediaReceiver(),
        miniPlayerReceiver(),
        linkClickReceiver(
            +[](const char* address, void* engine) {
              static_cast<WebKitEngine*>(engine)->lastLinkClick = {address, g_get_monotonic_time()};
            },
            this),
    };
    pageScripts->addTable(engineFaults(), receivers);
  }
  return content;
}

bool WebKitEngine::takeLinkClick(std::string_view address) {
  // The click's report comes just before the navigation it starts; an older one is of a click
  // whose navigation the page stopped.
  constexpr gint64 freshMicroseconds = 2 * G_USEC_PER_SEC;
  const LinkClick click = std::exchange(lastLinkClick, {});
  return !click.address.empty() && click.address == address &&
         g_get_monotonic_time() - click.time < freshMicroseconds;
}

PageScripts& WebKitEngine::scripts() {
  userContent();
  return *pageScripts;
}

void WebKitEngine::serve(std::string_view home) {
  if (home != serviceScope.home()) {
    serviceScope = ServiceScope(home);
    scripts().scopeChanged();
  }
}

void WebKitEngine::landed(std::string_view address) {
  if (serviceScope.addLanding(address)) {
    scripts().scopeChanged();
  }
}

GtkWindow* WebKitEngine::newest() const {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto w = it->lock(); w && w->openWindow()) {
      return w->openWindow();
    }
  }
  return nullptr;
}

bool WebKitEngine::pagesStarted() const {
  return (!preparedView || preparedViewStarted) &&
         std::all_of(windows.begin(), windows.end(), [](const auto& weak) {
           auto w = weak.lock();
           return !w || !w->windowUntilDestroyed() || w->recovery().pageHasStarted();
         });
}

void WebKitEngine::hideAll() {
  // Ending with a hand-off's window still open (a signal, the session ending): the oldest is what
  // the next run opens. Taken before the windows are hidden, which may change their state.
  if (!stateKept) {
    for (auto& weak : windows) {
      if (auto w = weak.lock(); w && w->openWindow() && w->kind() == WindowKind::handOff) {
        keepStateOf(*w);
        break;
      }
    }
  }
  for (auto& weak : windows) {
    if (auto w = weak.lock(); w && w->windowUntilDestroyed()) {
      gtk_widget_set_visible(GTK_WIDGET(w->windowUntilDestroyed()), FALSE);
    }
  }
  // Written once a run, as it ends, with the windows off the screen already.
  if (kept) {
    kept->save();
  }
}

void WebKitEngine::closeAll() {
  stateKept = false;
  dropPreparedView();
  auto open = std::move(windows);
  for (auto& weak : open) {
    if (auto w = weak.lock(); w && w->windowUntilDestroyed()) {
      gtk_window_destroy(w->windowUntilDestroyed());
    }
  }
}

}  // namespace torvel::platform::gtk
